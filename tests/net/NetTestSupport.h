#pragma once
// Shared pieces of the net tests: the local HTTP server and an event pump for the main thread.

#include "../servers/ServerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace nettest {

// tests/servers/http_server.py on 127.0.0.1 with an ephemeral port.
class LocalServer {
public:
    LocalServer() : server_(QStringLiteral(QUILLET_SOURCE_DIR "/tests/servers/http_server.py")) {}
    int Port() const { return server_.Port(); }
    QString Url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path);
    }

private:
    quillettest::ServerProcess server_;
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
