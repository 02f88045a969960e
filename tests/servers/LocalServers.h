#pragma once
// The local HTTP servers of the tests.
//
// A server is one of the python3 scripts beside this header, run on 127.0.0.1 with a port the
// system chooses (ServerProcess.h). Tests wait for its answers with WaitUntil
// (tests/support/WaitUntil.h).

#include "../support/WaitUntil.h"
#include "ServerProcess.h"

#include <QString>
#include <QStringList>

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

} // namespace quillettest
