// quillet-cli download against the site emulation: outcomes, summary, exit codes, files.
#include "QtPrint.h"
#include "VideoSite.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace downloadtest;

namespace {

struct Result {
    int code = -1;
    QString out;
    QString err;
};

Result Cli(const VideoSite& site, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("http_proxy", site.Proxy());
    env.remove("no_proxy");
    env.remove("NO_PROXY");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"), QStringList{"download"} + args);
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

QJsonObject Video(const QString& title, std::initializer_list<std::pair<int, int>> formats) {
    QJsonArray list;
    for (auto [itag, size] : formats)
        list << QJsonObject{{"itag", itag}, {"size", size}};
    return QJsonObject{{"title", title}, {"formats", list}};
}

QStringList Files(const QString& dir) {
    QStringList f = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    f.sort();
    return f;
}

} // namespace

TEST(DownloadCli, RunsLinksAndSummarises) {
    VideoSite site(QJsonObject{{"a", Video("title", {{5, 1000}, {34, 2000}, {18, 3000}})},
                               {"b", QJsonObject{{"page_status", 404}}},
                               {"c", Video("title", {{5, 1500}, {22, 2200}})},
                               {"d", Video("title", {{5, 1700}})}});
    QTemporaryDir out;
    const Result r = Cli(site, {"--output", out.path() + "/new", VideoSite::Link("a"),
                                VideoSite::Link("b"), VideoSite::Link("c")});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("[1/3] Finish. " + out.path() + "/new/title.mp4"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("[2/3] Failed. "));
    EXPECT_TRUE(r.out.contains("Total files: 3  Successed: 2  Failed: 1"));
    // Without formats 18 and 35, the default order goes on to 22.
    EXPECT_EQ(Files(out.path() + "/new"), QStringList({"title(1).mp4", "title.mp4"}));
    EXPECT_EQ(QFileInfo(out.path() + "/new/title(1).mp4").size(), 2200);

    const Result plain = Cli(
        site, {"--no-prefer", "--output", out.path(), VideoSite::Link("d"), VideoSite::Link("d")});
    EXPECT_EQ(plain.code, 2); // the repeated link is refused before anything starts
    EXPECT_TRUE(plain.err.contains("This video is already in the download list."));
    const Result one = Cli(site, {"--no-prefer", "--output", out.path(), VideoSite::Link("d")});
    EXPECT_EQ(one.code, 0) << one.err.toStdString();
    EXPECT_EQ(Files(out.path()), QStringList({"title.flv"}));
}

TEST(DownloadCli, BadArguments) {
    VideoSite site(QJsonObject{});
    QTemporaryDir out;
    struct Case {
        QStringList args;
        const char* message;
    } cases[] = {
        {{}, "no video links given"},
        {{"http://example.com/x"}, "This is not a YouTube video link."},
        {{"--output"}, "--output needs a folder"},
        {{"--fast", VideoSite::Link("a")}, "unknown option --fast"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(site, c.args);
        EXPECT_EQ(r.code, 2) << c.message;
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
    QFile blocker(out.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Result r = Cli(site, {"--output", out.filePath("file/sub"), VideoSite::Link("a")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains("Fail to create directory!"));
}
