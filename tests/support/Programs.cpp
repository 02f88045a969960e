/*
 * Starts helper programs with posix_spawnp and reaps them. Each standard stream goes to a pipe or
 * to /dev/null. ExecuteProgram runs a program to its end and collects both output streams within
 * 120 s, and RunProgram turns its outcome into a test assertion. SpawnProgram, StartPrivateBus and
 * BackgroundProgram leave children running, for WaitForExit or the destructor to reap. Pipes are
 * made O_CLOEXEC, and the dup2 file actions give the child its stream without that flag.
 */
#include "Programs.h"

#include "WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The argument vector of a program call; `storage` owns the texts `argv` points at.
struct ArgumentVector {
    // argv is built only after storage has stopped growing, so its pointers stay valid while the
    // struct lives.
    ArgumentVector(const QString& program, const QStringList& args) {
        storage.push_back(QFile::encodeName(program));
        for (const QString& a : args)
            storage.push_back(a.toLocal8Bit());
        for (QByteArray& a : storage)
            argv.push_back(a.data());
        // The exec-style argument vector must end with a null pointer.
        argv.push_back(nullptr);
    }
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
};

} // namespace

int SpawnProgram(const QString& program, const QStringList& args, int* stdinWrite,
                 int* stdoutRead) {
    ArgumentVector a(program, args);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // A pipe is made only for a stream the caller asked for. If one fails, the ends already opened
    // are closed.
    if ((stdinWrite && ::pipe2(in, O_CLOEXEC) != 0) ||
        (stdoutRead && ::pipe2(out, O_CLOEXEC) != 0)) {
        for (int fd : {in[0], in[1]})
            if (fd >= 0)
                ::close(fd);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinWrite)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutRead)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH for the program. It returns an error number rather than setting
    // errno.
    const bool started =
        ::posix_spawnp(&pid, a.argv[0], &actions, nullptr, a.argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends belong to the child now; ours go to the caller, or are closed when
    // the start failed.
    for (int fd : {in[0], out[1]})
        if (fd >= 0)
            ::close(fd);
    // When the start failed, our end is closed and -1 is stored, so the caller never holds a
    // dangling pipe.
    if (stdinWrite)
        *stdinWrite = started ? in[1] : (::close(in[1]), -1);
    if (stdoutRead)
        *stdoutRead = started ? out[0] : (::close(out[0]), -1);
    return started ? pid : -1;
}

// Polls waitpid with WNOHANG. ECHILD also counts as ended, since the child is then no longer ours
// to reap. Events::Hold makes WaitUntil sleep 1 ms between looks instead of running events.
bool WaitForExit(int pid, int ms) {
    const auto ended = [pid] {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    };
    return bool(quillettest::WaitUntil(ended, "the program's exit", ms, quillettest::Events::Hold));
}

BackgroundProgram::BackgroundProgram(const QString& program, const QStringList& args)
    : Pid(SpawnProgram(program, args, nullptr, nullptr)) {}

// Pid <= 0 means it never started. The blocking waitpid, retried on EINTR, leaves no zombie
// behind.
BackgroundProgram::~BackgroundProgram() {
    if (Pid <= 0)
        return;
    ::kill(Pid, SIGKILL);
    int status = 0;
    while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
}

ProgramResult ExecuteProgram(const QString& program, const QStringList& args) {
    ArgumentVector a(program, args);
    char** argv = a.argv.data();

    // The -1 values let the final close loop skip pipes that were never opened.
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    QByteArray stdOut, stdErr;
    bool good = false;
    if (::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // Closing our copies of the write ends lets reads reach end of file once the child exits.
        // The -1 stops the final loop from closing them twice.
        out[1] = err[1] = -1;
        if (rc != 0) {
            stdErr = QByteArray("cannot start: ") + std::strerror(rc);
        } else {
            // Both pipes are drained together so a chatty child cannot block on a full one.
            QElapsedTimer timer;
            timer.start();
            pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
            int open = 2;
            while (open > 0 && timer.elapsed() < 120000) {
                if (::poll(fds, 2, 1000) < 0 && errno != EINTR)
                    break;
                for (pollfd& f : fds) {
                    // Setting fd to -1 makes poll ignore that entry from then on.
                    if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    char buffer[65536];
                    const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
                    if (n > 0) {
                        (f.fd == out[0] ? stdOut : stdErr).append(buffer, n);
                    } else if (n == 0 || errno != EINTR) {
                        f.fd = -1;
                        --open;
                    }
                }
            }
            // A stream still open at the deadline means the child is killed. The waitpid below
            // reaps it, and the kill makes good false.
            if (open > 0) {
                ::kill(pid, SIGKILL);
                stdErr += "\n(killed after 120 s)";
            }
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            // Good needs both streams ended and a normal exit with status 0.
            good = open == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    } else {
        stdErr = QByteArray("pipe: ") + std::strerror(errno);
    }
    for (int fd : {out[0], out[1], err[0], err[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    return {good, stdOut, stdErr};
}

QByteArray RunProgram(const QString& program, const QStringList& args, bool* ok) {
    const ProgramResult r = ExecuteProgram(program, args);
    if (ok)
        *ok = r.Ok;
    else
        EXPECT_TRUE(r.Ok) << program.toStdString() << " " << args.join(' ').toStdString() << "\n"
                          << r.Errors.toStdString();
    return r.Output;
}

QCoreApplication* EnsureCoreApplication() {
    // Static because QCoreApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "quillet-test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    return QCoreApplication::instance();
}

QString StartPrivateBus(int* pid) {
    int out = -1;
    *pid = SpawnProgram("dbus-daemon", {"--session", "--nofork", "--print-address"}, nullptr, &out);
    if (*pid <= 0)
        return {};
    // The daemon prints its address once it listens.
    QByteArray line;
    char c = 0;
    pollfd p{out, POLLIN, 0};
    // Reads byte by byte until a newline. Each byte waits at most 30 s. trimmed() drops the
    // newline.
    while (!line.endsWith('\n') && ::poll(&p, 1, 30000) > 0 && ::read(out, &c, 1) == 1)
        line.append(c);
    ::close(out);
    return QString::fromUtf8(line.trimmed());
}
