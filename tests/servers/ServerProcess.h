#pragma once
// A local test server run as a python3 child process. The server prints the port it
// listens on (127.0.0.1, chosen by the system) as its first line; it ends when its
// standard input closes, and is killed if it does not.
//
// Started with posix_spawn, not QProcess: Qt's vfork-style start runs the child's set-up code
// in this process's memory behind ThreadSanitizer's back and corrupts its view of our threads.

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quillettest {

class ServerProcess {
public:
    // script: the server's path; 0 from Port() means it did not come up.
    ServerProcess(const QString& script, const QStringList& arguments = {}) {
        std::vector<QByteArray> storage{"python3", QFile::encodeName(script)};
        for (const QString& a : arguments)
            storage.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_t pid = -1;
        if (::posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ) == 0)
            m_pid = pid;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0]; // kept open, so later output cannot break the server's pipe
        if (m_pid > 0)
            m_port = ReadPort(m_stdout);
    }
    ~ServerProcess() {
        if (m_stdin >= 0)
            ::close(m_stdin); // the server's signal to end
        if (m_pid > 0 && !WaitForExit(3000)) {
            ::kill(m_pid, SIGKILL);
            WaitForExit(3000);
        }
        if (m_stdout >= 0)
            ::close(m_stdout);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int Port() const { return m_port; }

private:
    // The first line of the server's output, as a number; 0 after 10 s without one.
    static int ReadPort(int fd) {
        std::string line;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char c;
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || c == '\n')
                break;
            line += c;
        }
        return QString::fromStdString(line).trimmed().toInt();
    }
    bool WaitForExit(int ms) {
        QElapsedTimer t;
        t.start();
        do {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid || (r < 0 && errno == ECHILD))
                return true;
            ::usleep(10000);
        } while (t.elapsed() < ms);
        return false;
    }

    int m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_port = 0;
};

} // namespace quillettest
