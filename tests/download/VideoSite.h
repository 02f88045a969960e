#pragma once
// The video site emulation (tests/servers/video_site.py) for the download tests: writes the
// videos' description, starts the server on 127.0.0.1 with port 0 and points this process's
// proxy setting at it, so that links keep the site's own domain.

#include "../servers/ServerProcess.h"
#include "Programs.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace downloadtest {

class VideoSite {
public:
    // videos: {"ID": {"title": ..., "formats": [{"itag": 18, "size": 3000}, ...]}, ...}
    explicit VideoSite(const QJsonObject& videos)
        : server_(QStringLiteral(QUILLET_SOURCE_DIR "/tests/servers/video_site.py"),
                  {"--config", WriteConfig(dir_, videos)}) {
        qputenv("http_proxy", Proxy().toUtf8());
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        qunsetenv("all_proxy");
        qunsetenv("ALL_PROXY");
    }
    ~VideoSite() { qunsetenv("http_proxy"); }
    int Port() const { return server_.Port(); }
    QString Proxy() const { return QStringLiteral("http://127.0.0.1:%1").arg(Port()); }
    static QString Link(const QString& id) {
        return QStringLiteral("http://www.youtube.com/watch?v=") + id;
    }
    // The stream requests so far: "ID itag status" lines.
    QStringList Log() const {
        const ProgramResult curl =
            ExecuteProgram("curl", {"-s", "-m", "10", "-x", Proxy(), "http://youtube.com/_log"});
        return QString::fromUtf8(curl.Output).split('\n', Qt::SkipEmptyParts);
    }

private:
    // The videos' description for the server, in the given folder.
    static QString WriteConfig(const QTemporaryDir& dir, const QJsonObject& videos) {
        const QString config = dir.filePath("site.json");
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            f.write(QJsonDocument(QJsonObject{{"videos", videos}}).toJson());
        return config;
    }

    QTemporaryDir dir_; // before server_: the description must exist when the server starts
    quillettest::ServerProcess server_;
};

} // namespace downloadtest
