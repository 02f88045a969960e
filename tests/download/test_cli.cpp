// quillet-cli download against the site emulation: outcomes, summary, exit codes, files.
#include "QtPrint.h"
#include "VideoSite.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace downloadtest;

namespace {

struct Result {
    int code = -1;
    QString out;
    QString err;
};

// Points the child's http_proxy at the emulation and drops no_proxy, so the watch links' own
// domain reaches it. The wait is capped at 120 s, and then the exit code and both outputs are
// read.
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

// Formats keep the given order; for example, Video("t", {{5, 1000}}) describes one itag-5 stream
// of 1000 bytes.
QJsonObject Video(const QString& title, std::initializer_list<std::pair<int, int>> formats) {
    QJsonArray list;
    for (auto [itag, size] : formats)
        list << QJsonObject{{"itag", itag}, {"size", size}};
    return QJsonObject{{"title", title}, {"formats", list}};
}

// Hidden files are listed too, so a leftover hidden partial file would fail the comparisons.
QStringList Files(const QString& dir) {
    QStringList f = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    f.sort();
    return f;
}

} // namespace

// Link a has formats 5, 34 and 18, b's page answers 404, c has 5 and 22, and d has only 5.
TEST(DownloadCli, RunsLinksAndSummarises) {
    VideoSite site(QJsonObject{{"a", Video("title", {{5, 1000}, {34, 2000}, {18, 3000}})},
                               {"b", QJsonObject{{"page_status", 404}}},
                               {"c", Video("title", {{5, 1500}, {22, 2200}})},
                               {"d", Video("title", {{5, 1700}})}});
    QTemporaryDir out;
    // The folder "new" does not exist yet, so the run has to create it.
    const Result r = Cli(site, {"--output", out.path() + "/new", VideoSite::Link("a"),
                                VideoSite::Link("b"), VideoSite::Link("c")});
    // Exit code 1 means at least one link failed while the others ran.
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("[1/3] Finish. " + out.path() + "/new/title.mp4"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("[2/3] Failed. "));
    EXPECT_TRUE(r.out.contains("Total files: 3  Successed: 2  Failed: 1"));
    // Without formats 18 and 35, the default order goes on to 22.
    EXPECT_EQ(Files(out.path() + "/new"), QStringList({"title(1).mp4", "title.mp4"}));
    // 2200 bytes is c's format 22, saved under the same title and given the "(1)" suffix.
    EXPECT_EQ(QFileInfo(out.path() + "/new/title(1).mp4").size(), 2200);

    const Result plain = Cli(
        site, {"--no-prefer", "--output", out.path(), VideoSite::Link("d"), VideoSite::Link("d")});
    EXPECT_EQ(plain.code, 2); // the repeated link is refused before anything starts
    EXPECT_TRUE(plain.err.contains("This video is already in the download list."));
    // The refused run above started nothing, so this is the only file in the folder; Files ignores
    // the "new" subfolder.
    const Result one = Cli(site, {"--no-prefer", "--output", out.path(), VideoSite::Link("d")});
    EXPECT_EQ(one.code, 0) << one.err.toStdString();
    // With only format 5 and no preference, the file is saved as .flv.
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
        {{"ftp://example.com/x.mp4"}, "This is not a YouTube video link."},
        {{"--output"}, "--output needs a folder"},
        {{"--fast", VideoSite::Link("a")}, "unknown option --fast"},
        {{"--connections", "0", VideoSite::Link("a")}, "--connections needs a number from 1"},
        {{"--connections", "many", VideoSite::Link("a")}, "--connections needs a number from 1"},
        {{VideoSite::Link("a"), "--connections"}, "--connections needs a number from 1"},
        {{"--connections", "17", VideoSite::Link("a")},
         "--connections needs a number from 1 to 16"},
    };
    // Every bad argument is refused with exit code 2 before any download, and its message goes to
    // standard error.
    for (const Case& c : cases) {
        const Result r = Cli(site, c.args);
        EXPECT_EQ(r.code, 2) << c.message;
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
    // A plain file named "file" makes "file/sub" impossible to create as a folder.
    QFile blocker(out.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Result r = Cli(site, {"--output", out.filePath("file/sub"), VideoSite::Link("a")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains("Fail to create directory!"));
}

namespace {

// Reads a child's standard output to its end (a watchdog guards against a child that never
// ends; it measures nothing) and returns it with the exit status.
std::pair<QString, int> Finish(int pid, int stdoutFd) {
    QByteArray out;
    char buffer[4096];
    pollfd p{stdoutFd, POLLIN, 0};
    // Each wait for data is capped at 60 s. The loop ends at end of file, on a read error, or when
    // a wait runs out.
    while (::poll(&p, 1, 60000) == 1) {
        const ssize_t n = ::read(stdoutFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    ::close(stdoutFd);
    int status = 0;
    // Polls without blocking; a child still alive after the limit is killed and reaped so no
    // zombie stays.
    if (!quillettest::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; },
                                "quillet-cli's exit", quillettest::kWaitLimitMs,
                                quillettest::Events::Hold)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return {QString::fromUtf8(out), -1};
    }
    // A child ended by a signal gives -1, so an expected 130 means the program caught the signal
    // and exited itself.
    return {QString::fromUtf8(out), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

QStringList TempFiles(const QString& dir) {
    return QDir(dir).entryList({"*.quillet-part"}, QDir::Files | QDir::Hidden);
}

} // namespace

// SIGINT (Ctrl+C), SIGTERM and SIGHUP (terminal closed) stop the run like Cancel: the summary
// is printed, the temporary file goes, and the status tells an interrupted run.
TEST(DownloadCli, StopSignalsEndTheRunWithItsSummary) {
    // Each signal gets its own site and folder. The one large, rate-limited format keeps the
    // transfer under way when the signal is sent.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        VideoSite site(QJsonObject{
            {"a",
             QJsonObject{{"title", "slow"},
                         {"formats", QJsonArray{QJsonObject{
                                         {"itag", 5}, {"size", 4000000}, {"rate", 200000}}}}}}});
        QTemporaryDir out;
        int stdoutFd = -1;
        // The child's standard output is returned through stdoutFd and is read to its end by
        // Finish.
        const int pid =
            SpawnProgram(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
                         {"download", "--no-prefer", "--output", out.path(), VideoSite::Link("a")},
                         nullptr, &stdoutFd);
        ASSERT_GT(pid, 0);
        // The stream is arriving once its temporary file is there.
        ASSERT_TRUE(WAIT_UNTIL(!TempFiles(out.path()).isEmpty()));
        ::kill(pid, sig);
        const auto [text, status] = Finish(pid, stdoutFd);
        EXPECT_EQ(status, 130) << text.toStdString();
        EXPECT_TRUE(text.contains("Total files: 1  Successed: 0  Failed: 1")) << text.toStdString();
        // Neither the partial file nor a finished file may remain.
        EXPECT_TRUE(Files(out.path()).isEmpty()) << Files(out.path()).join(' ').toStdString();
    }
}

// A folder that cannot take the file (here a full file system) fails the link once, with the
// system's reason, and no other stream is tried into the same folder.
TEST(DownloadCli, AFullFolderFailsTheLinkOnce) {
    QTemporaryDir out;
    const ProgramResult mount =
        ExecuteProgram("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", out.path()});
    if (!mount.Ok)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): "
                     << mount.Errors.trimmed().toStdString();
    // Declared after out, so the unmount runs before QTemporaryDir removes the folder, even when
    // an assertion returns early.
    struct Unmount {
        QString path;
        ~Unmount() { ExecuteProgram("umount", {path}); }
    } unmount{out.path()};
    // Formats 18 and 34 are far larger than the 256 KB file system, and format 5 would fit.
    VideoSite site(QJsonObject{{"a", Video("big", {{5, 1000}, {18, 1000000}, {34, 1000000}})}});
    const Result r = Cli(site, {"--prefer", "--output", out.path(), VideoSite::Link("a")});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Total files: 1  Successed: 0  Failed: 1")) << r.out.toStdString();
    // The system's reason appears twice in standard error, while the failure line for the title
    // appears once.
    EXPECT_EQ(r.err.count("No space left on device"), 2) << r.err.toStdString();
    EXPECT_EQ(r.err.count("Download failed: big: "), 1) << r.err.toStdString();
    // One stream request: the first preferred one.
    EXPECT_EQ(site.Log().filter(QRegularExpression("^a ")).size(), 1)
        << site.Log().join('\n').toStdString();
    // The failed stream's partial file must be gone from the full folder.
    EXPECT_TRUE(Files(out.path()).isEmpty()) << Files(out.path()).join(' ').toStdString();
}
