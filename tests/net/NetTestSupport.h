#pragma once
// Shared pieces of the net tests: the local HTTP server, waiting, and the moment after which
// nothing more can arrive.

#include "../servers/LocalServers.h"
#include "Handover.h"
#include "WinThread.h"

#include <QCoreApplication>
#include <QThread>

namespace nettest {

using quillettest::WaitUntil;

// tests/servers/http_server.py on 127.0.0.1 with an ephemeral port.
class LocalServer : public quillettest::LocalServer {
public:
    LocalServer() : quillettest::LocalServer(QStringLiteral("http_server.py")) {}
};

// Every worker thread has returned and every call it handed to the main thread has run or
// been dropped: from here on no event of a component can arrive.
inline bool Settled() {
    return TEventWinThread::LiveThreads() == 0 && PendingHandovers() == 0;
}

inline ::testing::AssertionResult WaitSettled() {
    return WaitUntil(Settled, "every worker thread to return and its hand-overs to run");
}

inline bool OnMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace nettest
