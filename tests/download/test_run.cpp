// The download run end to end against the video site emulation, reached through the proxy
// setting: pages, info texts, the stream-map script, the quality fallback, files on disk.
#include "DownloadRun.h"
#include "Log.h"
#include "QtPrint.h"
#include "RecordingView.h"
#include "Settings.h"
#include "UserFile.h"
#include "VideoSite.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

using namespace quillet;
using namespace downloadtest;

namespace {

// One stream format for the site emulation: its itag number and the byte size it serves. The tests
// compare that size with SizeOf to tell which format was saved.
QJsonObject Fmt(int itag, int size) {
    return QJsonObject{{"itag", itag}, {"size", size}};
}

// A video entry with a title and its formats. Tests add further keys such as page_status, cut or
// info_bytes to the returned object.
QJsonObject Video(const QString& title, const QJsonArray& formats) {
    return QJsonObject{{"title", title}, {"formats", formats}};
}

// One run: the logic with its script host, a recording view and a download folder.
struct Harness {
    RecordingView view;
    TSettings settings;
    // Each harness gets its own fresh temporary folder, removed when the harness is destroyed, so
    // Files() sees only this run's output.
    QTemporaryDir dir;
    // The run is built from view and settings, so those members must be declared before it;
    // members are initialised in declaration order.
    TDownloadRun run{view, settings};
    QStringList log; // the run's log lines

    Harness() {
        // By default the quality order is used, and the pause after the script is kept short.
        // Tests that want the single default format set preferYouTubeQuality to false.
        settings.preferYouTubeQuality = true;
        run.PauseMs = 100;
        // The sink lambda captures this. The destructor clears the sink so that log lines after
        // the harness is gone are not written into a destroyed object.
        SetLogSink([this](const QString& line) { log << line; });
    }
    ~Harness() { SetLogSink(nullptr); }
    ::testing::AssertionResult Run(const QStringList& links) {
        if (!run.BeginDownload(links, dir.path()))
            return ::testing::AssertionFailure() << "the download did not begin";
        return WAIT_UNTIL(view.ended);
    }
    QStringList Files() const {
        // Hidden files are listed so that partial files starting with "." are seen. The list is
        // sorted because directory order is not fixed; for example, "title(1).flv" sorts before
        // "title.flv" because '(' comes before '.'.
        QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        return files;
    }
    // A missing file gives size 0 here, so a size check also fails when the file is absent.
    qint64 SizeOf(const QString& name) const { return QFileInfo(dir.filePath(name)).size(); }
};

} // namespace

// v2's watch page answers 404, which fails only that link while v1 and v3 finish. The titles come
// back entity-decoded: "&amp;" becomes "&" and "&#39;" becomes "'", so the files are saved under
// the plain characters.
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
    // Only row 0 is watched. The tick count is taken when its URL first shows the info address,
    // and the ticks since then are taken when it first reaches kStatusAnalyzed. So ticksInPause
    // counts the ticks delivered from the info step to the analyzed status.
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
    // A link whose page failed keeps the link text as its row name.
    EXPECT_EQ(h.view.rows[1].Name, VideoSite::Link("v2")); // never got its title
    EXPECT_EQ(h.view.rows[2].Name, "Third 'one'");
    EXPECT_EQ(h.Files(), QStringList({"First & best.mp4", "Third 'one'.mp4"}));
    // 1800 is format 18's size, which shows the mp4 came from 18 and not from format 5.
    EXPECT_EQ(h.SizeOf("First & best.mp4"), 1800);
    EXPECT_EQ(h.run.DownloadedFiles(),
              QStringList({h.dir.filePath("First & best.mp4"), h.dir.filePath("Third 'one'.mp4")}));
    EXPECT_GE(ticksInPause, 30); // about 75 ticks of 20 ms in 1500 ms
    EXPECT_TRUE(h.log.filter("Stream map").isEmpty()) << h.log.join('\n').toStdString();
}

// The default order starts with 18, so 18 is taken although 34 is offered too. The site log has
// one "id itag status" entry for each stream request.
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

// The best-available order starts with 37. With 37 absent, the quality label records the failure
// and moves on to 22, and the 2200-byte size confirms that 22 was saved.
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

// Only formats 5 and 43 are offered, and neither is among the eight in the order.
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
        // Eight failed attempts produce seven "try next" labels. The last one goes from 34 to 37
        // because 37 ends the default order; after that the link fails without trying format 5.
        EXPECT_EQ(tries.size(), 7); // eight attempts
        EXPECT_EQ(tries.last(), "[HQ34] failed, try next: [HQ37]");
        EXPECT_EQ(h.view.Statuses(), QStringList({"Failed."}));
        EXPECT_EQ(h.view.succeeded, 0);
        EXPECT_TRUE(h.Files().isEmpty());
    }
    {
        VideoSite site(videos);
        Harness h;
        // Without the quality order, only the default format 5 is fetched, so the same video
        // succeeds as an flv of 1000 bytes.
        h.settings.preferYouTubeQuality = false;
        ASSERT_TRUE(h.Run({VideoSite::Link("low")}));
        EXPECT_EQ(h.view.labels[TDownloadLabel::Quality].first(), QString(kDefaultDescription));
        EXPECT_EQ(h.Files(), QStringList({"low.flv"}));
        EXPECT_EQ(h.SizeOf("low.flv"), 1000);
    }
}

// The second video with the same title gets the counter "(1)". The sizes show that the first link
// kept the plain name.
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

// Forbidden characters become '_', as does a leading '.'. For example, "../../etc/passwd" turns
// into "_._.._etc_passwd". Both untitled videos are named "_", and the second gets "_(1)".
// "&#8364;" decodes to the euro sign.
TEST(DownloadRun, TitlesBecomeSafeNames) {
    VideoSite site(QJsonObject{
        {"u", Video("日本語の動画 — видео", {Fmt(5, 1000)})},
        {"c", Video("What: now? 100%", {Fmt(5, 1000)})},
        {"d", Video("../../etc/passwd", {Fmt(5, 1000)})},
        {"e", Video("Price &#8364;5", {Fmt(5, 1000)})},
        {"n", QJsonObject{{"formats", QJsonArray{Fmt(5, 1000)}}}}, // no title element
        {"m", QJsonObject{{"formats", QJsonArray{Fmt(5, 1000)}}}},
    });
    Harness h;
    h.settings.preferYouTubeQuality = false;
    ASSERT_TRUE(h.Run({VideoSite::Link("u"), VideoSite::Link("c"), VideoSite::Link("d"),
                       VideoSite::Link("e"), VideoSite::Link("n"), VideoSite::Link("m")}));
    EXPECT_EQ(h.Files(),
              QStringList({"Price €5.flv", "What_ now_ 100%.flv", "_(1).flv",
                           "_._.._etc_passwd.flv", "_.flv", "日本語の動画 — видео.flv"}));
}

TEST(DownloadRun, FailedStreamsLeaveNothingBehind) {
    // The emulated stream stops at 50000 of its 100000 bytes. The next format answers 403 instead
    // of serving.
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
    // Each failing link made exactly one request, and neither the cut nor the refused stream left
    // a file, partial or whole.
    EXPECT_EQ(site.Log(), QStringList({"cut 5 200", "403 5 403", "ok 5 200"}));
}

TEST(DownloadRun, UnwritableFolderFailsTheLinkOnce) {
    VideoSite site(QJsonObject{{"a", Video("a", {Fmt(18, 1000), Fmt(22, 1000)})}});
    Harness h;
    // The folder exists when BeginDownload accepts it and is removed straight after, so only the
    // file write fails.
    const QString gone = h.dir.filePath("removed");
    ASSERT_TRUE(QDir().mkpath(gone));
    ASSERT_TRUE(h.run.BeginDownload({VideoSite::Link("a")}, gone));
    QDir(gone).removeRecursively();
    ASSERT_TRUE(WAIT_UNTIL(h.view.ended));
    EXPECT_EQ(h.view.Statuses(), QStringList({"Failed."}));
    // A file that cannot be written is not a reason to try other formats.
    EXPECT_EQ(site.Log(), QStringList({"a 18 200"}));
}

// A run into a folder removes what a killed run left there, but not the file another run is
// still writing; a dangling link under the video's name is left alone and counts as taken.
TEST(DownloadRun, LeftoversOfKilledRunsGoLivingWritersAndLinksStay) {
    // Three things are set up before the run in one folder: a leftover partial file, a live
    // writer's file and a dangling link named after the video.
    VideoSite site(QJsonObject{{"a", Video("clip", {Fmt(5, 1000)})}});
    Harness h;
    h.settings.preferYouTubeQuality = false;
    // This name has the partial-file form: "." plus the target name, a dot and twelve characters,
    // then ".quillet-part".
    const QString stale = h.dir.filePath(".clip.flv.abcdefghijkl.quillet-part");
    {
        QFile f(stale);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("left by a killed run");
    }
    // The living writer's temporary file stays open for the whole test while the run clears
    // leftovers.
    TUserFile living;
    ASSERT_TRUE(living.Create(h.dir.path(), "clip.flv", nullptr));
    // "clip.flv" is a symlink to a file that does not exist. The run must treat the name as taken
    // and not write through the link.
    ASSERT_TRUE(QFile::link(h.dir.filePath("nowhere"), h.dir.filePath("clip.flv")));
    ASSERT_TRUE(h.Run({VideoSite::Link("a")}));
    EXPECT_EQ(h.view.Statuses(), QStringList({"Finish."}));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(living.TempPath()));
    EXPECT_EQ(h.run.DownloadedFiles(), QStringList({h.dir.filePath("clip(1).flv")}));
    EXPECT_EQ(h.SizeOf("clip(1).flv"), 1000);
    EXPECT_TRUE(QFileInfo(h.dir.filePath("clip.flv")).isSymLink());
    // The link target was never created, so nothing was written through the link.
    EXPECT_FALSE(QFileInfo::exists(h.dir.filePath("nowhere")));
}

// The emulated stream sends no length. The time-left label must then show kTimeLeftUnknown and
// never a negative time.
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
    // The large size and this rate keep stream b arriving long enough for the wait below to catch
    // it part-way.
    slow["rate"] = 100000;
    VideoSite site(QJsonObject{{"a", Video("one", {Fmt(5, 1000)})},
                               {"b", Video("two", {slow})},
                               {"c", Video("three", {Fmt(5, 1000)})}});
    Harness h;
    h.settings.preferYouTubeQuality = false;
    ASSERT_TRUE(h.run.BeginDownload(
        {VideoSite::Link("a"), VideoSite::Link("b"), VideoSite::Link("c")}, h.dir.path()));
    // The wait needs row 1 downloading with some bytes already counted, so the cancel lands while
    // b's stream is in flight.
    ASSERT_TRUE(WAIT_UNTIL(h.view.rows.size() == 3 && h.view.rows[1].Status == kStatusDownloading &&
                           h.view.rows[1].Size != "0 KB"));
    // The partial file is there while the stream arrives, under a name of its own.
    QStringList during = h.Files();
    ASSERT_EQ(during.size(), 2);
    EXPECT_TRUE(during.contains("one.flv"));
    during.removeAll("one.flv");
    EXPECT_TRUE(during[0].startsWith(".two.flv.") && during[0].endsWith(".quillet-part"))
        << during[0].toStdString();
    // Cancelling removes b's partial file, and c never starts. The total stays 3 with one success.
    h.run.CancelDownload();
    ASSERT_TRUE(WAIT_UNTIL(h.view.ended));
    EXPECT_EQ(h.view.total, 3);
    EXPECT_EQ(h.view.succeeded, 1);
    EXPECT_EQ(h.Files(), QStringList({"one.flv"}));
    EXPECT_EQ(h.run.DownloadedFiles(), QStringList({h.dir.filePath("one.flv")}));
}

TEST(DownloadRun, CancelDuringThePauseEndsAtOnce) {
    VideoSite site(QJsonObject{{"a", Video("one", {Fmt(5, 1000)})}});
    Harness h;
    // A minute-long pause keeps the run waiting after the script, so the cancel falls inside the
    // pause.
    h.run.PauseMs = 60000;
    ASSERT_TRUE(h.run.BeginDownload({VideoSite::Link("a")}, h.dir.path()));
    // A non-empty stream table shows that the script step has finished and the pause has begun.
    ASSERT_TRUE(WAIT_UNTIL(!h.run.StreamTable().IsEmpty()));
    h.run.CancelDownload();
    EXPECT_TRUE(h.view.ended);
    EXPECT_EQ(h.view.succeeded, 0);
    // Posted events are delivered before the checks, so a download step queued before the cancel
    // would show up as a file or a request.
    quillettest::DeliverPostedEvents();
    EXPECT_TRUE(h.Files().isEmpty());
    EXPECT_TRUE(site.Log().isEmpty());
}

TEST(DownloadRun, HandOverOfDownloadedFiles) {
    // The second video's page answers 500, so only "one" is ever downloaded.
    VideoSite site(
        QJsonObject{{"a", Video("one", {Fmt(5, 1000)})}, {"b", QJsonObject{{"page_status", 500}}}});
    RecordingDialogs dialogs;
    QStringList handed;
    {
        Harness h;
        h.settings.preferYouTubeQuality = false;
        // The callback receives the list of downloaded files when ConvertDownloaded is called.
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
        // With no file downloaded, the callback is not called and the user gets a notice instead.
        ASSERT_TRUE(h.Run({VideoSite::Link("b")}));
        h.run.ConvertDownloaded(dialogs);
        EXPECT_TRUE(handed.isEmpty());
        EXPECT_EQ(dialogs.notices, QStringList({"No file downloaded! Please try again."}));
    }
}

// A stream URL from the info text is fetched only over http or https: any other scheme is
// refused before a request, logged with the URL, and counts as a failed attempt, so the next
// preferred stream (35 after 18 in the default order) is downloaded.
TEST(DownloadRun, NonWebStreamUrlsFailTheirAttempt) {
    // The refused addresses cover other schemes in both letter cases, a data URL and a host
    // without any scheme.
    const QStringList refused = {"file:///etc/passwd?",
                                 "FILE:///proc/self/environ?",
                                 "ftp://127.0.0.1/pub/x",
                                 "gopher://127.0.0.1:70/1",
                                 "dict://127.0.0.1/d:word",
                                 "scp://user@127.0.0.1/etc/passwd",
                                 "smb://127.0.0.1/share/x",
                                 "data:text/plain,hostile",
                                 "v1.cache.youtube.com/videoplayback?id=x&itag=18"};
    QJsonObject videos;
    QStringList links;
    for (int i = 0; i < refused.size(); ++i) {
        QJsonObject bad = Fmt(18, 1800);
        bad["url"] = refused[i];
        const QString id = QStringLiteral("v%1").arg(i);
        // Each video lists the bad address as format 18 and a working format 35. The next
        // preferred format in the default order is therefore what gets saved.
        videos[id] = Video(QStringLiteral("clip %1").arg(i), {bad, Fmt(35, 3500)});
        links << VideoSite::Link(id);
    }
    VideoSite site(videos);
    Harness h;
    ASSERT_TRUE(h.Run(links));
    EXPECT_EQ(h.view.succeeded, int(refused.size()));
    QStringList expectedFiles, expectedLog;
    for (int i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(refused[i].toStdString());
        const QString file = QStringLiteral("clip %1.flv").arg(i);
        expectedFiles << file;
        expectedLog << QStringLiteral("v%1 35 200").arg(i);
        EXPECT_EQ(h.SizeOf(file), 3500);
        // The logged URL carries "&signature=" after the listed text, so the filter matches on
        // that prefix. Exactly one refusal line is expected per video.
        EXPECT_EQ(h.log.filter("Refused the stream URL \"" + refused[i] + "&signature=").size(), 1)
            << h.log.join('\n').toStdString();
    }
    expectedFiles.sort();
    EXPECT_EQ(h.Files(), expectedFiles); // nothing else was written
    EXPECT_EQ(site.Log(), expectedLog);  // no request for a refused stream
}

// A watch page past kMaxPageBytes and an info body without end fail their link with the cap's
// error; the run goes on.
TEST(DownloadRun, OversizedPageAndEndlessInfoFailWithTheCap) {
    QJsonObject hugePage = Video("huge", {Fmt(5, 1000)});
    // 200 MiB is 209715200 bytes of watch page, more than the page cap allows.
    hugePage["page_bytes"] = 200 * 1024 * 1024;
    QJsonObject endless = Video("endless", {Fmt(5, 1000)});
    // The info body never ends, so only the info cap can end its fetch.
    endless["info_endless"] = true;
    VideoSite site(
        QJsonObject{{"p", hugePage}, {"i", endless}, {"ok", Video("fine", {Fmt(5, 1000)})}});
    Harness h;
    h.settings.preferYouTubeQuality = false;
    ASSERT_TRUE(h.Run({VideoSite::Link("p"), VideoSite::Link("i"), VideoSite::Link("ok")}));
    EXPECT_EQ(h.view.Statuses(), QStringList({"Failed.", "Failed.", "Finish."}));
    EXPECT_EQ(h.Files(), QStringList({"fine.flv"}));
    // The failures are logged in link order: the page cap first, then the info cap.
    const QStringList failures = h.log.filter("Download failed");
    ASSERT_EQ(failures.size(), 2) << h.log.join('\n').toStdString();
    EXPECT_TRUE(failures[0].contains("the watch page could not be fetched") &&
                failures[0].contains(QStringLiteral("larger than %1 bytes").arg(kMaxPageBytes)))
        << failures[0].toStdString();
    EXPECT_TRUE(failures[1].contains("the info text could not be fetched") &&
                failures[1].contains(QStringLiteral("larger than %1 bytes").arg(kMaxInfoBytes)))
        << failures[1].toStdString();
}

namespace {

// Ticks every 10 ms on the main thread and keeps the longest gap between two ticks.
struct Heartbeat {
    // The clock starts in the constructor and last starts at 0, so the first gap measured is the
    // time until the first tick.
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGap = 0;
    std::function<void()> onTick;
    Heartbeat() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longestGap = std::max(longestGap, now - last);
            last = now;
            // onTick runs after the gap is recorded, so work done in it counts toward the next
            // gap.
            if (onTick)
                onTick();
        });
        clock.start();
        timer.start(10);
    }
};

// A video whose info text is as large as the cap allows (about 9,000 stream entries).
QJsonObject LargestMapVideo() {
    QJsonObject video = Video("large map", {Fmt(18, 1800)});
    // The value is a double because JSON numbers are doubles. The info text ends 4096 bytes under
    // kMaxInfoBytes.
    video["info_bytes"] = double(kMaxInfoBytes - 4096);
    return video;
}

} // namespace

// The stream-map step of the largest info text the cap allows runs off the window thread:
// the heartbeat keeps ticking while the script runs, and the link ends with its file.
TEST(DownloadRun, LargestStreamMapKeepsTheWindowLive) {
    VideoSite site(QJsonObject{{"big", LargestMapVideo()}});
    Harness h;
    // With no pause, the link's time is mostly fetching and the script.
    h.run.PauseMs = 0;
    Heartbeat beat;
    int ticksWhileScript = 0;
    QElapsedTimer step;
    qint64 stepMs = -1;
    // The step timer starts at the first tick that sees the script running. stepMs is taken at the
    // first tick after it stops.
    beat.onTick = [&] {
        if (h.run.StreamMapRunning()) {
            if (!step.isValid())
                step.start();
            ++ticksWhileScript;
        } else if (step.isValid() && stepMs < 0) {
            stepMs = step.elapsed();
        }
    };
    // The row hook also sets stepMs at kStatusAnalyzed, in case the script ends between two
    // heartbeat ticks.
    h.view.onRow = [&](int, const TDownloadRow& row) {
        if (row.Status == kStatusAnalyzed && step.isValid() && stepMs < 0)
            stepMs = step.elapsed();
    };
    QElapsedTimer link;
    link.start();
    ASSERT_TRUE(h.Run({VideoSite::Link("big")}));
    const qint64 linkMs = link.elapsed();
    EXPECT_EQ(h.Files(), QStringList({"large map.mp4"}));
    EXPECT_EQ(h.SizeOf("large map.mp4"), 1800);
    EXPECT_GT(ticksWhileScript, 0); // the window thread ran while the script did
    // The figures are printed, not asserted: timings depend on the machine's load.
    std::printf("[ figures  ] stream-map step %lld ms, whole link %lld ms, longest gap "
                "between heartbeats %lld ms\n",
                (long long)stepMs, (long long)linkMs, (long long)beat.longestGap);
}

// Cancel while the script runs ends the run at once, and nothing is downloaded.
TEST(DownloadRun, CancelDuringTheStreamMapEndsAtOnce) {
    VideoSite site(QJsonObject{{"big", LargestMapVideo()}});
    Harness h;
    ASSERT_TRUE(h.run.BeginDownload({VideoSite::Link("big")}, h.dir.path()));
    // The wait ends either when the script is running or when the run has already ended. The next
    // line rejects the second case, since the cancel must land during the script.
    ASSERT_TRUE(WAIT_UNTIL(h.run.StreamMapRunning() || h.view.ended));
    ASSERT_FALSE(h.view.ended);
    QElapsedTimer cancel;
    cancel.start();
    h.run.CancelDownload();
    EXPECT_TRUE(h.view.ended); // ended inside the call: nothing waits for the script
    std::printf("[ figures  ] cancel during the stream-map step returned in %lld ms\n",
                (long long)cancel.elapsed());
    EXPECT_EQ(h.view.succeeded, 0);
    // After the cancel, the script is no longer running, no stream table is kept, and no stream
    // was requested.
    EXPECT_FALSE(h.run.StreamMapRunning());
    EXPECT_TRUE(h.run.StreamTable().IsEmpty());
    EXPECT_TRUE(h.Files().isEmpty());
    EXPECT_TRUE(site.Log().isEmpty());
}
