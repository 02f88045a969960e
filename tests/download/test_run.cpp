// The download run end to end against the video site emulation, reached through the proxy
// setting: pages, info texts, the stream-map script, the quality fallback, files on disk.
#include "DownloadRun.h"
#include "UserFile.h"
#include "QtPrint.h"
#include "RecordingView.h"
#include "Settings.h"
#include "VideoSite.h"
#include "script/MainScriptHost.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillet;
using namespace downloadtest;

namespace {

QJsonObject Fmt(int itag, int size) {
    return QJsonObject{{"itag", itag}, {"size", size}};
}

QJsonObject Video(const QString& title, const QJsonArray& formats) {
    return QJsonObject{{"title", title}, {"formats", formats}};
}

// One run: the logic with its script host, a recording view and a download folder.
struct Harness {
    RecordingView view;
    TSettings settings;
    QObject form;
    QTemporaryDir dir;
    TDownloadRun run{view, settings};
    QStringList scriptErrors;

    Harness() {
        settings.preferYouTubeQuality = true;
        run.PauseMs = 100;
        run.SetScriptHost(CreateMainScriptHost(
            &form, 0, [this](const QString& text) { run.ParseStreamLines(text); },
            [this](quint32 line, const QString& d) {
                scriptErrors << ScriptErrorMessage(line, d);
            }));
    }
    bool Run(const QStringList& links) {
        if (!run.BeginDownload(links, dir.path()))
            return false;
        return RunUntil([&] { return view.ended; }, 60000);
    }
    QStringList Files() const {
        QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        return files;
    }
    qint64 SizeOf(const QString& name) const { return QFileInfo(dir.filePath(name)).size(); }
};

} // namespace

TEST(DownloadRun, SecondPageFailsAndTheRunGoesOn) {
    VideoSite site(QJsonObject{
        {"v1", Video("First &amp; best", {Fmt(5, 1000), Fmt(18, 1800)})},
        {"v2", QJsonObject{{"title", "gone"}, {"page_status", 404}}},
        {"v3", Video("Third &#39;one&#39;", {Fmt(5, 1003), Fmt(18, 1803)})},
    });
    Harness h;
    QElapsedTimer clock;
    // The pause after the script runs on a timer: events keep flowing meanwhile.
    h.run.PauseMs = 1500;
    int ticks = 0, ticksAtInfo = -1, ticksInPause = -1;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    h.view.onRow = [&](int index, const TDownloadRow& row) {
        if (index != 0)
            return;
        if (row.URL.contains("get_video_info") && ticksAtInfo < 0)
            ticksAtInfo = ticks;
        if (row.Status == kStatusAnalyzed && ticksInPause < 0)
            ticksInPause = ticks - ticksAtInfo;
    };
    ASSERT_TRUE(h.Run({VideoSite::Link("v1"), VideoSite::Link("v2"), VideoSite::Link("v3")}));
    EXPECT_EQ(h.view.Statuses(), QStringList({"Finish.", "Failed.", "Finish."}));
    EXPECT_EQ(h.view.total, 3);
    EXPECT_EQ(h.view.succeeded, 2);
    EXPECT_EQ(h.view.rows[0].Name, "First & best");
    EXPECT_EQ(h.view.rows[0].URL, "http://youtube.com/get_video_info?video_id=v1");
    EXPECT_EQ(h.view.rows[1].Name, VideoSite::Link("v2")); // never got its title
    EXPECT_EQ(h.view.rows[2].Name, "Third 'one'");
    EXPECT_EQ(h.Files(), QStringList({"First & best.mp4", "Third 'one'.mp4"}));
    EXPECT_EQ(h.SizeOf("First & best.mp4"), 1800);
    EXPECT_EQ(h.run.DownloadedFiles(),
              QStringList({h.dir.filePath("First & best.mp4"), h.dir.filePath("Third 'one'.mp4")}));
    EXPECT_GE(ticksInPause, 30); // about 75 ticks of 20 ms in 1500 ms
    EXPECT_TRUE(h.scriptErrors.isEmpty()) << h.scriptErrors.join('\n').toStdString();
}

TEST(DownloadRun, DefaultOrderTakesFormat18First) {
    VideoSite site(
        QJsonObject{{"only", Video("clip", {Fmt(5, 1000), Fmt(34, 2000), Fmt(18, 3000)})}});
    Harness h;
    ASSERT_TRUE(h.Run({VideoSite::Link("only")}));
    EXPECT_EQ(h.Files(), QStringList({"clip.mp4"}));
    EXPECT_EQ(h.SizeOf("clip.mp4"), 3000);
    EXPECT_EQ(site.Log(), QStringList({"only 18 200"}));
    EXPECT_EQ(h.view.labels[TDownloadLabel::Quality].first(),
              "[HQ18] - (MP4(H.264), 640 x 360, Stereo 44KHz AAC)");
}

TEST(DownloadRun, BestAvailableFallsBackFrom37To22) {
    VideoSite site(
        QJsonObject{{"hd", Video("hd clip", {Fmt(5, 1000), Fmt(18, 3000), Fmt(22, 2200)})}});
    Harness h;
    h.settings.preferYouTube = kBestAvailableOrder;
    ASSERT_TRUE(h.Run({VideoSite::Link("hd")}));
    EXPECT_TRUE(h.view.labels[TDownloadLabel::Quality].contains("[HQ37] failed, try next: [HQ22]"));
    EXPECT_EQ(h.view.labels[TDownloadLabel::Quality].last(),
              "[HQ22] - (MP4(H.264), 1280 x 720, Stereo 44KHz AAC)");
    EXPECT_EQ(h.Files(), QStringList({"hd clip.mp4"}));
    EXPECT_EQ(h.SizeOf("hd clip.mp4"), 2200);
}

TEST(DownloadRun, NoneOfTheEightFormats) {
    const QJsonObject videos{{"low", Video("low", {Fmt(5, 1000), Fmt(43, 4300)})}};
    {
        VideoSite site(videos);
        Harness h;
        ASSERT_TRUE(h.Run({VideoSite::Link("low")}));
        QStringList tries;
        for (const QString& t : h.view.labels[TDownloadLabel::Quality])
            if (t.contains("failed, try next"))
                tries << t;
        EXPECT_EQ(tries.size(), 7); // eight attempts
        EXPECT_EQ(tries.last(), "[HQ34] failed, try next: [HQ37]");
        EXPECT_EQ(h.view.Statuses(), QStringList({"Failed."}));
        EXPECT_EQ(h.view.succeeded, 0);
        EXPECT_TRUE(h.Files().isEmpty());
    }
    {
        VideoSite site(videos);
        Harness h;
        h.settings.preferYouTubeQuality = false;
        ASSERT_TRUE(h.Run({VideoSite::Link("low")}));
        EXPECT_EQ(h.view.labels[TDownloadLabel::Quality].first(), QString(kDefaultDescription));
        EXPECT_EQ(h.Files(), QStringList({"low.flv"}));
        EXPECT_EQ(h.SizeOf("low.flv"), 1000);
    }
}

TEST(DownloadRun, SameTitleTwiceGetsACounter) {
    VideoSite site(
        QJsonObject{{"a", Video("title", {Fmt(5, 1000)})}, {"b", Video("title", {Fmt(5, 2000)})}});
    Harness h;
    h.settings.preferYouTubeQuality = false;
    ASSERT_TRUE(h.Run({VideoSite::Link("a"), VideoSite::Link("b")}));
    EXPECT_EQ(h.Files(), QStringList({"title(1).flv", "title.flv"}));
    EXPECT_EQ(h.SizeOf("title.flv"), 1000);
    EXPECT_EQ(h.SizeOf("title(1).flv"), 2000);
}

TEST(DownloadRun, TitlesBecomeSafeNames) {
    VideoSite site(QJsonObject{
        {"u", Video("日本語の動画 — видео", {Fmt(5, 1000)})},
        {"c", Video("What: now? 100%", {Fmt(5, 1000)})},
        {"d", Video("../../etc/passwd", {Fmt(5, 1000)})},
        {"n", QJsonObject{{"formats", QJsonArray{Fmt(5, 1000)}}}}, // no title element
        {"m", QJsonObject{{"formats", QJsonArray{Fmt(5, 1000)}}}},
    });
    Harness h;
    h.settings.preferYouTubeQuality = false;
    ASSERT_TRUE(h.Run({VideoSite::Link("u"), VideoSite::Link("c"), VideoSite::Link("d"),
                       VideoSite::Link("n"), VideoSite::Link("m")}));
    EXPECT_EQ(h.Files(), QStringList({"What_ now_ 100%.flv", "_(1).flv", "_._.._etc_passwd.flv",
                                      "_.flv", "日本語の動画 — видео.flv"}));
}

TEST(DownloadRun, FailedStreamsLeaveNothingBehind) {
    QJsonObject cut = Fmt(5, 100000);
    cut["cut"] = 50000;
    QJsonObject forbidden = Fmt(5, 1000);
    forbidden["status"] = 403;
    VideoSite site(QJsonObject{{"cut", Video("cut", {cut})},
                               {"403", Video("forbidden", {forbidden})},
                               {"ok", Video("fine", {Fmt(5, 1000)})}});
    Harness h;
    h.settings.preferYouTubeQuality = false; // a failed default stream fails the link at once
    ASSERT_TRUE(h.Run({VideoSite::Link("cut"), VideoSite::Link("403"), VideoSite::Link("ok")}));
    EXPECT_EQ(h.view.Statuses(), QStringList({"Failed.", "Failed.", "Finish."}));
    EXPECT_EQ(h.Files(), QStringList({"fine.flv"}));
    EXPECT_EQ(site.Log(), QStringList({"cut 5 200", "403 5 403", "ok 5 200"}));
}

TEST(DownloadRun, UnwritableFolderFailsTheLinkOnce) {
    VideoSite site(QJsonObject{{"a", Video("a", {Fmt(18, 1000), Fmt(22, 1000)})}});
    Harness h;
    const QString gone = h.dir.filePath("removed");
    ASSERT_TRUE(QDir().mkpath(gone));
    ASSERT_TRUE(h.run.BeginDownload({VideoSite::Link("a")}, gone));
    QDir(gone).removeRecursively();
    ASSERT_TRUE(RunUntil([&] { return h.view.ended; }));
    EXPECT_EQ(h.view.Statuses(), QStringList({"Failed."}));
    // A file that cannot be written is not a reason to try other formats.
    EXPECT_EQ(site.Log(), QStringList({"a 18 200"}));
}

// A run into a folder removes what a killed run left there, but not the file another run is
// still writing; a dangling link under the video's name is left alone and counts as taken.
TEST(DownloadRun, LeftoversOfKilledRunsGoLivingWritersAndLinksStay) {
    VideoSite site(QJsonObject{{"a", Video("clip", {Fmt(5, 1000)})}});
    Harness h;
    h.settings.preferYouTubeQuality = false;
    const QString stale = h.dir.filePath(".clip.flv.abcdefghijkl.quillet-part");
    {
        QFile f(stale);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("left by a killed run");
    }
    TUserFile living;
    ASSERT_TRUE(living.Create(h.dir.path(), "clip.flv", nullptr));
    ASSERT_TRUE(QFile::link(h.dir.filePath("nowhere"), h.dir.filePath("clip.flv")));
    ASSERT_TRUE(h.Run({VideoSite::Link("a")}));
    EXPECT_EQ(h.view.Statuses(), QStringList({"Finish."}));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(living.TempPath()));
    EXPECT_EQ(h.run.DownloadedFiles(), QStringList({h.dir.filePath("clip(1).flv")}));
    EXPECT_EQ(h.SizeOf("clip(1).flv"), 1000);
    EXPECT_TRUE(QFileInfo(h.dir.filePath("clip.flv")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(h.dir.filePath("nowhere")));
}

TEST(DownloadRun, UnknownLengthShowsUnknownTimeLeft) {
    QJsonObject noLength = Fmt(5, 300000);
    noLength["nolen"] = true;
    noLength["rate"] = 200000;
    VideoSite site(QJsonObject{{"s", Video("stream", {noLength})}});
    Harness h;
    h.settings.preferYouTubeQuality = false;
    ASSERT_TRUE(h.Run({VideoSite::Link("s")}));
    EXPECT_EQ(h.view.Statuses(), QStringList({"Finish."}));
    EXPECT_EQ(h.SizeOf("stream.flv"), 300000);
    EXPECT_TRUE(h.view.labels[TDownloadLabel::TimeLeft].contains(kTimeLeftUnknown));
    for (const QString& t : h.view.labels[TDownloadLabel::TimeLeft])
        EXPECT_FALSE(t.startsWith('-')) << t.toStdString();
}

TEST(DownloadRun, CancelDuringTheSecondOfThree) {
    QJsonObject slow = Fmt(5, 2000000);
    slow["rate"] = 100000;
    VideoSite site(QJsonObject{{"a", Video("one", {Fmt(5, 1000)})},
                               {"b", Video("two", {slow})},
                               {"c", Video("three", {Fmt(5, 1000)})}});
    Harness h;
    h.settings.preferYouTubeQuality = false;
    ASSERT_TRUE(h.run.BeginDownload(
        {VideoSite::Link("a"), VideoSite::Link("b"), VideoSite::Link("c")}, h.dir.path()));
    ASSERT_TRUE(RunUntil([&] {
        return h.view.rows.size() == 3 && h.view.rows[1].Status == kStatusDownloading &&
               h.view.rows[1].Size != "0 KB";
    }));
    // The partial file is there while the stream arrives, under a name of its own.
    QStringList during = h.Files();
    ASSERT_EQ(during.size(), 2);
    EXPECT_TRUE(during.contains("one.flv"));
    during.removeAll("one.flv");
    EXPECT_TRUE(during[0].startsWith(".two.flv.") && during[0].endsWith(".quillet-part"))
        << during[0].toStdString();
    h.run.CancelDownload();
    ASSERT_TRUE(RunUntil([&] { return h.view.ended; }));
    EXPECT_EQ(h.view.total, 3);
    EXPECT_EQ(h.view.succeeded, 1);
    EXPECT_EQ(h.Files(), QStringList({"one.flv"}));
    EXPECT_EQ(h.run.DownloadedFiles(), QStringList({h.dir.filePath("one.flv")}));
}

TEST(DownloadRun, CancelDuringThePauseEndsAtOnce) {
    VideoSite site(QJsonObject{{"a", Video("one", {Fmt(5, 1000)})}});
    Harness h;
    h.run.PauseMs = 60000;
    ASSERT_TRUE(h.run.BeginDownload({VideoSite::Link("a")}, h.dir.path()));
    ASSERT_TRUE(RunUntil([&] { return !h.run.StreamTable().IsEmpty(); }));
    h.run.CancelDownload();
    EXPECT_TRUE(h.view.ended);
    EXPECT_EQ(h.view.succeeded, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.Files().isEmpty());
    EXPECT_TRUE(site.Log().isEmpty());
}

TEST(DownloadRun, HandOverOfDownloadedFiles) {
    VideoSite site(
        QJsonObject{{"a", Video("one", {Fmt(5, 1000)})}, {"b", QJsonObject{{"page_status", 500}}}});
    RecordingDialogs dialogs;
    QStringList handed;
    {
        Harness h;
        h.settings.preferYouTubeQuality = false;
        h.run.OnConvertDownloaded = [&](const QStringList& files) { handed = files; };
        ASSERT_TRUE(h.Run({VideoSite::Link("a"), VideoSite::Link("b")}));
        h.run.ConvertDownloaded(dialogs);
        EXPECT_EQ(handed, QStringList({h.dir.filePath("one.flv")}));
        EXPECT_TRUE(dialogs.notices.isEmpty());
    }
    {
        Harness h;
        handed.clear();
        h.run.OnConvertDownloaded = [&](const QStringList& files) { handed = files; };
        ASSERT_TRUE(h.Run({VideoSite::Link("b")}));
        h.run.ConvertDownloaded(dialogs);
        EXPECT_TRUE(handed.isEmpty());
        EXPECT_EQ(dialogs.notices, QStringList({"No file downloaded! Please try again."}));
    }
}
