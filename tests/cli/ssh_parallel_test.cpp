// quillet-cli as a worker of GNU parallel on other machines, the README's recipe: a batch
// spread with parallel --sshlogin over SSH (to an sshd the test starts on 127.0.0.1, with keys
// made here), each file sent, converted there and its output returned; a file that cannot be
// converted is one failed job with quillet-cli's exit status, and the rest still arrive.
#include "Programs.h"
#include "WaitUntil.h"
#include "inputlist_fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A port that was free a moment ago on 127.0.0.1.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// An sshd of the test's own on 127.0.0.1: its host key, the client's key and the configuration
// are made in a scratch folder; ended when the object goes.
class LocalSshd {
public:
    LocalSshd() {
        const QString d = dir.path();
        bool ok = true;
        RunProgram("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", d + "/host_key"}, &ok);
        if (ok)
            RunProgram("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", d + "/client_key"},
                       &ok);
        if (!ok) {
            why = "ssh-keygen failed";
            return;
        }
        QFile::copy(d + "/client_key.pub", d + "/authorized_keys");
        // sshd, started as root, wants its privilege separation folder (systemd makes it).
        if (::geteuid() == 0)
            ::mkdir("/run/sshd", 0755);
        for (int attempt = 0; attempt < 5 && port < 0; ++attempt) {
            const int candidate = FreePort();
            QFile config(d + "/sshd_config");
            if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                why = "cannot write the sshd configuration";
                return;
            }
            config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/host_key\n"
                                        "AuthorizedKeysFile %2/authorized_keys\n"
                                        "PasswordAuthentication no\nKbdInteractiveAuthentication "
                                        "no\nUsePAM no\nStrictModes no\nPidFile none\n"
                                        "PermitRootLogin prohibit-password\n")
                             .arg(candidate)
                             .arg(d)
                             .toUtf8());
            config.close();
            m_pid = SpawnProgram("/usr/sbin/sshd",
                                 {"-D", "-e", "-f", d + "/sshd_config", "-E", d + "/sshd.log"},
                                 nullptr, nullptr);
            if (m_pid <= 0) {
                why = "/usr/sbin/sshd cannot be started (apt-get install openssh-server)";
                return;
            }
            (void)quillettest::WaitUntil(
                [&] { return Accepts(candidate) || WaitForExit(m_pid, 0); }, "sshd to listen",
                30000);
            if (Accepts(candidate)) {
                port = candidate;
            } else {
                ::kill(m_pid, SIGTERM);
                WaitForExit(m_pid, 30000);
                m_pid = -1;
                QFile log(d + "/sshd.log");
                why = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll())
                                                    : QStringLiteral("sshd did not listen");
            }
        }
    }
    ~LocalSshd() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            WaitForExit(m_pid, 30000);
        }
    }
    // The ssh command with which parallel reaches this server.
    QString Login() const {
        return QStringLiteral("ssh -F /dev/null -p %1 -i %2/client_key -o BatchMode=yes "
                              "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                              "-o LogLevel=ERROR 127.0.0.1")
            .arg(port)
            .arg(dir.path());
    }

    QTemporaryDir dir;
    int port = -1;
    QString why;

private:
    int m_pid = -1;
};

TEST(CliOverSsh, ParallelSpreadsABatchOverSsh) {
    fixtures::LoadLibraries();
    LocalSshd sshd;
    if (sshd.port < 0)
        GTEST_SKIP() << "no sshd could be started: " << sshd.why.toStdString();

    // Here: the batch, by relative names (as parallel sends and returns them). There: a
    // working folder of the job's own.
    QTemporaryDir local, remote, state, home;
    QStringList names;
    for (int i = 1; i <= 4; ++i) {
        names << QStringLiteral("clip%1.mp4").arg(i);
        ASSERT_TRUE(QFile::copy(fixtures::Video(), local.filePath(names.last())));
    }
    ASSERT_TRUE(QFile::copy(fixtures::Damaged(), local.filePath("broken.mp4")));
    names << "broken.mp4";
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/no-system-bus");

    const QString joblog = local.filePath("jobs.log");
    const QString script = QStringLiteral(
        "cd \"$1\" && HOME=\"$2\" && shift 2 && exec parallel --will-cite \"$@\" 2>&1");
    QStringList args{"-c",
                     script,
                     "sh",
                     local.path(),
                     home.path(), // parallel's own files, not the user's
                     "--sshlogin",
                     "2/" + sshd.Login(),
                     "--workdir",
                     remote.path(),
                     "--env",
                     "XDG_STATE_HOME",
                     "--env",
                     "DBUS_SYSTEM_BUS_ADDRESS",
                     "--joblog",
                     joblog,
                     "--resume",
                     "--transferfile",
                     "{}",
                     "--return",
                     "converted/{.}.avi",
                     "--cleanup",
                     QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
                     "convert",
                     "--format",
                     "AVI",
                     "--preset",
                     "3",
                     "--output",
                     "converted",
                     "{}",
                     ":::"};
    args += names;
    const auto parallel = [&](int* status) {
        int out = -1;
        const int pid = SpawnProgram("sh", args, nullptr, &out);
        EXPECT_GT(pid, 0);
        QByteArray text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        ::close(out);
        EXPECT_EQ(::waitpid(pid, status, 0), pid);
        return text;
    };
    int status = 0;
    const QByteArray text = parallel(&status);

    // parallel's status is the number of failed jobs: the damaged file alone.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << text.toStdString();
    QFile log(joblog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList jobs = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(jobs.size(), 1 + names.size()) << jobs.join('\n').toStdString();
    for (const QString& job : jobs.mid(1)) {
        // Seq Host Starttime JobRuntime Send Receive Exitval Signal Command
        const QStringList f = job.split('\t');
        ASSERT_GE(f.size(), 9) << job.toStdString();
        EXPECT_TRUE(f[1].contains("127.0.0.1")) << job.toStdString();
        EXPECT_EQ(f[6], f[8].endsWith("broken.mp4") ? "1" : "0") << job.toStdString();
    }
    // Every good file came back converted, under its own name; the remote side is clean.
    EXPECT_EQ(QDir(local.filePath("converted")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"clip1.avi", "clip2.avi", "clip3.avi", "clip4.avi"}))
        << text.toStdString();
    for (int i = 1; i <= 4; ++i) {
        const QString output = local.filePath(QStringLiteral("converted/clip%1.avi").arg(i));
        EXPECT_NEAR(fixtures::DurationSeconds(output), 2.0, 0.2) << output.toStdString();
    }
    EXPECT_TRUE(text.contains("File load error")) << text.toStdString();
    EXPECT_TRUE(
        QDir(remote.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    // The same line again: the job log says every job ran, so nothing is converted twice.
    int again = 0;
    const QByteArray second = parallel(&again);
    EXPECT_EQ(QDir(local.filePath("converted")).entryList(QDir::Files | QDir::Hidden).size(), 4)
        << second.toStdString();
    log.seek(0);
    EXPECT_EQ(QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts).size(), jobs.size());
    qunsetenv("XDG_STATE_HOME");
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

} // namespace
