#pragma once
// A local test server run as a python3 child process. The server prints the port it
// listens on (127.0.0.1, chosen by the system) as its first line; it ends when its
// standard input closes, and is killed if it does not.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace quillettest {

class ServerProcess {
public:
    // script: the server's path; 0 from Port() means it did not come up.
    ServerProcess(const QString& script, const QStringList& arguments = {}) {
        m_proc.setProgram(QStringLiteral("python3"));
        m_proc.setArguments(QStringList{script} + arguments);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start();
        if (!m_proc.waitForStarted(10000))
            return;
        QElapsedTimer t;
        t.start();
        while (!m_proc.canReadLine() && t.elapsed() < 10000)
            m_proc.waitForReadyRead(200);
        m_port = m_proc.readLine().trimmed().toInt();
    }
    ~ServerProcess() {
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(3000)) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int Port() const { return m_port; }

private:
    QProcess m_proc;
    int m_port = 0;
};

} // namespace quillettest
