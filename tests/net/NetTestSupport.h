#pragma once
// Shared pieces of the net tests: the local HTTP server and an event pump for the main thread.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace nettest {

// tests/servers/http_server.py on 127.0.0.1 with an ephemeral port.
class LocalServer {
public:
    LocalServer() {
        proc_.setProgram(QStringLiteral("python3"));
        proc_.setArguments({QStringLiteral(QUILLET_SOURCE_DIR "/tests/servers/http_server.py")});
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start();
        if (!proc_.waitForStarted(10000))
            return;
        QElapsedTimer t;
        t.start();
        while (!proc_.canReadLine() && t.elapsed() < 10000)
            proc_.waitForReadyRead(200);
        port_ = proc_.readLine().trimmed().toInt();
    }
    ~LocalServer() {
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(3000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
    int Port() const { return port_; }
    QString Url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }

private:
    QProcess proc_;
    int port_ = 0;
};

// Pumps the main thread's events until Done() or the limit (ms) passes; false on the limit.
inline bool RunUntil(const std::function<bool()>& Done, int LimitMs = 15000) {
    QTimer tick; // keeps the blocking pump waking up
    tick.start(10);
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > LimitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Pumps events for a while (to see that nothing more arrives).
inline void Pump(int Ms) {
    RunUntil([] { return false; }, Ms);
}

inline bool OnMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace nettest
