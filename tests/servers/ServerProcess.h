#pragma once
// A local test server run as a python3 child process. The server prints the port it
// listens on (127.0.0.1, chosen by the system) as its first line; it ends when its
// standard input closes, and is killed if it does not.
//
// Started with SpawnProgram (posix_spawn), not QProcess: Qt's vfork-style start runs the
// child's set-up code in this process's memory behind ThreadSanitizer's back and corrupts its
// view of our threads.

#include "../support/Programs.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace quillettest {

class ServerProcess {
public:
    // script: the server's path; 0 from Port() means it did not come up.
    ServerProcess(const QString& script, const QStringList& arguments = {}) {
        m_pid = SpawnProgram(QStringLiteral("python3"), QStringList{script} + arguments, &m_stdin,
                             &m_stdout);
        if (m_pid > 0)
            m_port = ReadPort(m_stdout); // the pipe stays open: later output cannot break it
    }
    ~ServerProcess() {
        if (m_stdin >= 0)
            ::close(m_stdin); // the server's signal to end
        if (m_pid > 0 && !WaitForExit(m_pid, 3000)) {
            ::kill(m_pid, SIGKILL);
            WaitForExit(m_pid, 3000);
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

    int m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_port = 0;
};

} // namespace quillettest
