#pragma once
// The local HTTP servers of the tests and the one way tests wait for them.
//
// A server is one of the python3 scripts beside this header, run on 127.0.0.1 with a port the
// system chooses (ServerProcess.h). A test waits for a condition with WaitUntil, which pumps
// the main thread's events (the answers of the code under test are posted there) until the
// condition holds, and fails naming the condition when its deadline passes first. The deadline
// only bounds a hang: it is never what a test measures.

#include "ServerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace quillettest {

// One of the scripts of tests/servers, named without its folder ("http_server.py"), speaking
// https when asked to (the script then gets its certificate among the arguments).
class LocalServer {
public:
    explicit LocalServer(const QString& script, const QStringList& arguments = {},
                         bool https = false)
        : server_(QStringLiteral(QUILLET_SOURCE_DIR "/tests/servers/") + script, arguments),
          https_(https) {}
    int Port() const { return server_.Port(); }
    QString Url(const QString& path) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(https_ ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(Port())
            .arg(path);
    }

private:
    ServerProcess server_;
    bool https_ = false;
};

// Pumps the main thread's events until done() holds. Fails, naming `what`, when limitMs pass
// first; the limit is generous, since it only keeps a broken test from hanging.
inline ::testing::AssertionResult WaitUntil(const std::function<bool()>& done,
                                            const std::string& what, int limitMs = 60000) {
    QTimer tick; // keeps the blocking pump waking up to look at the condition
    tick.start(10);
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return ::testing::AssertionFailure()
                   << "waited " << limitMs << " ms in vain for: " << what;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return ::testing::AssertionSuccess();
}

} // namespace quillettest

// Waits until the expression holds, naming it when it does not in time.
#define WAIT_UNTIL(...) ::quillettest::WaitUntil([&] { return bool(__VA_ARGS__); }, #__VA_ARGS__)
