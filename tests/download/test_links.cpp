// Links that are not watch links, end to end against the local media server: media files
// under the server's or the URL's name, HLS playlists and DASH manifests copied into one file
// (checked with ffprobe), pages that are not media, and resumed downloads.
#include "DashDownload.h"
#include "DownloadRun.h"
#include "FFFunctions.h"
#include "FFLoad.h"
#include "FFRemux.h"
#include "HlsDownload.h"
#include "Log.h"
#include "Programs.h"
#include "QtPrint.h"
#include "RecordingView.h"
#include "Settings.h"
#include "VideoSite.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>

using namespace quillet;
using namespace downloadtest;

namespace {

bool Ffmpeg(const QStringList& args) {
    return ExecuteProgram("ffmpeg", QStringList{"-v", "error", "-y"} + args).Ok;
}

// Two seconds of picture and tone, as the server's files.
QStringList Sources(const QString& size, int bitrateK = 0) {
    QStringList args{
        "-f",       "lavfi",   "-i",      "testsrc=size=" + size + ":rate=25:duration=2",
        "-f",       "lavfi",   "-i",      "sine=frequency=440:duration=2",
        "-c:v",     "libx264", "-preset", "ultrafast",
        "-g",       "25",      "-c:a",    "aac",
        "-shortest"};
    if (bitrateK > 0)
        args << "-b:v" << QString::number(bitrateK) + "k";
    return args;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The media server's files, made once for the suite: a clip, a larger clip, three HLS
// variants (one more whose segments are missing), two master playlists and a DASH manifest.
class MediaFiles {
public:
    static MediaFiles& Get() {
        static MediaFiles files;
        return files;
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    QString Root() const { return dir_.path(); }
    bool ok = false;

private:
    MediaFiles() {
        const QString d = dir_.path();
        bool good = Ffmpeg(Sources("320x240") + QStringList{d + "/clip.mp4"}) &&
                    Ffmpeg(Sources("320x240", 6000) + QStringList{d + "/large.mp4"});
        const char* sizes[] = {"160x120", "240x180", "320x240"};
        for (int v = 0; v < 3 && good; ++v) {
            const QString folder = d + QStringLiteral("/v%1").arg(v);
            QDir().mkpath(folder);
            good = Ffmpeg(Sources(sizes[v]) +
                          QStringList{"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                                      "-hls_segment_filename", folder + "/seg%d.ts",
                                      folder + "/index.m3u8"});
        }
        QDir().mkpath(d + "/vonly");
        QDir().mkpath(d + "/dash");
        good = good && Ffmpeg(Sources("320x240") + QStringList{"-f", "dash", "-seg_duration", "1",
                                                               d + "/dash/manifest.mpd"});
        // VP8 in WebM segments: codecs an MP4 file cannot hold.
        QDir().mkpath(d + "/webm");
        good = good && Ffmpeg({"-f",        "lavfi",
                               "-i",        "testsrc=size=320x240:rate=25:duration=2",
                               "-f",        "lavfi",
                               "-i",        "sine=frequency=440:duration=2",
                               "-c:v",      "libvpx",
                               "-deadline", "realtime",
                               "-g",        "25",
                               "-c:a",      "libopus",
                               "-shortest", "-f",
                               "dash",      "-dash_segment_type",
                               "webm",      "-seg_duration",
                               "1",         d + "/webm/manifest.mpd"});
        // Today's usual layout: video-only variants, the sound in audio renditions of their
        // own, one per language (the English one a 440 Hz tone, the German one 880 Hz).
        good =
            good && Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v",
                            "libx264", "-preset", "ultrafast", "-g", "25", "-f", "hls", "-hls_time",
                            "1", "-hls_playlist_type", "vod", "-hls_segment_filename",
                            d + "/vonly/seg%d.ts", d + "/vonly/index.m3u8"});
        for (const char* lang : {"en", "de"}) {
            const QString folder = d + "/audio_" + lang;
            QDir().mkpath(folder);
            const QString tone = QString(lang) == "en" ? "440" : "880";
            good = good &&
                   Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=" + tone + ":duration=2", "-c:a",
                           "aac", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                           "-hls_segment_filename", folder + "/seg%d.ts", folder + "/index.m3u8"});
        }
        // AES-128 encrypted segments (the key beside them), fMP4 segments with an
        // initialisation section, and byte ranges of one file.
        for (const char* f : {"aes", "fmp4", "ranges"})
            QDir().mkpath(d + "/" + f);
        WriteText(d + "/aes/enc.key", QByteArray::fromHex("00112233445566778899aabbccddeeff"));
        WriteText(d + "/aes/keyinfo", ("enc.key\n" + d + "/aes/enc.key\n").toUtf8());
        const QStringList hls{"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod"};
        good = good &&
               Ffmpeg(Sources("320x240") + hls +
                      QStringList{"-hls_key_info_file", d + "/aes/keyinfo", "-hls_segment_filename",
                                  d + "/aes/seg%d.ts", d + "/aes/index.m3u8"}) &&
               Ffmpeg(Sources("320x240") + hls +
                      QStringList{"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename",
                                  "init.mp4", "-hls_segment_filename", d + "/fmp4/seg%d.m4s",
                                  d + "/fmp4/index.m3u8"}) &&
               Ffmpeg(Sources("320x240") + hls +
                      QStringList{"-hls_flags", "single_file", d + "/ranges/index.m3u8"});
        // Ten segments of a fifth of a second, for an interrupted download.
        QDir().mkpath(d + "/many");
        good = good && Ffmpeg(Sources("160x120") +
                              QStringList{"-g", "5", "-f", "hls", "-hls_time", "0.2",
                                          "-hls_playlist_type", "vod", "-hls_segment_filename",
                                          d + "/many/seg%d.ts", d + "/many/index.m3u8"});
        // The same as DASH, video and audio in sets of their own.
        QDir().mkpath(d + "/dash_many");
        good = good && Ffmpeg(Sources("160x120") +
                              QStringList{"-g", "5", "-f", "dash", "-seg_duration", "0.2",
                                          "-adaptation_sets", "id=0,streams=v id=1,streams=a",
                                          d + "/dash_many/manifest.mpd"});
        good = good && MakeDash(d);
        if (!good)
            return;
        // A variant whose segments all answer 404.
        QDir().mkpath(d + "/v3");
        WriteText(d + "/v3/index.m3u8", ReadAll(d + "/v2/index.m3u8").replace("seg", "gone"));
        // The default (first listed) variant is the middle one; the best is the largest.
        WriteText(d + "/master.m3u8", "#EXTM3U\n"
                                      "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=240x180\n"
                                      "v1/index.m3u8\n"
                                      "#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x120\n"
                                      "v0/index.m3u8\n"
                                      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x240\n"
                                      "v2/index.m3u8\n");
        WriteText(d + "/broken.m3u8", "#EXTM3U\n"
                                      "#EXT-X-STREAM-INF:BANDWIDTH=400000\n"
                                      "v1/index.m3u8\n"
                                      "#EXT-X-STREAM-INF:BANDWIDTH=900000\n"
                                      "v3/index.m3u8\n"
                                      "#EXT-X-STREAM-INF:BANDWIDTH=800000\n"
                                      "v2/index.m3u8\n");
        const QByteArray renditions =
            "#EXTM3U\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\","
            "DEFAULT=YES,URI=\"audio_en/index.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Deutsch\",LANGUAGE=\"de\","
            "URI=\"audio_de/index.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240,AUDIO=\"aud\"\n"
            "vonly/index.m3u8\n";
        WriteText(d + "/altaudio.m3u8", renditions);
        // The English rendition's segments answer 404; one master also has a variant whose
        // sound is in its own segments.
        QDir().mkpath(d + "/audio_gone");
        WriteText(d + "/audio_gone/index.m3u8",
                  ReadAll(d + "/audio_en/index.m3u8").replace("seg", "../audio_en/gone"));
        QByteArray gone = renditions;
        gone.replace("audio_en/index.m3u8", "audio_gone/index.m3u8");
        WriteText(d + "/altaudio_gone.m3u8", gone);
        WriteText(d + "/altaudio_gone_fallback.m3u8",
                  gone + "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=240x180\n"
                         "v1/index.m3u8\n");
        // WebVTT subtitle renditions beside the alternate audio, written by hand: the ffmpeg
        // program writes no timestamp map. German in two segments whose maps differ (cues on
        // the video's clock at 0.5, 0.9 and 1.5 s; the second segment repeats the cue that
        // crosses into it, with CRLF line ends), English in one segment without a map (timed
        // from the start, 0.1 s), and a forced German track listed first whose playlist is
        // missing, which is never the one taken.
        const qint64 v = qint64(
            std::llround(RunProgram("ffprobe", {"-v", "error", "-show_entries", "format=start_time",
                                                "-of", "csv=p=0", d + "/vonly/seg0.ts"})
                             .trimmed()
                             .toDouble() *
                         90000));
        QDir().mkpath(d + "/subs");
        WriteText(d + "/subs/de0.vtt",
                  "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:" + QByteArray::number(v + 45000) +
                      ",LOCAL:00:00:00.000\n\nNOTE made by hand\n\n"
                      "00:00:00.000 --> 00:00:00.400\nEins\n\n"
                      "z\n00:00:00.400 --> 00:00:00.800 line:80%\nZwei\n");
        WriteText(d + "/subs/de1.vtt",
                  "\xEF\xBB\xBFWEBVTT\r\nX-TIMESTAMP-MAP=LOCAL:00:00:10.000,MPEGTS:" +
                      QByteArray::number(v + 90000) +
                      "\r\n\r\nz\r\n00:09.900 --> 00:10.300 line:80%\r\nZwei\r\n\r\n"
                      "00:10.500 --> 00:10.800\r\nDrei\r\n");
        WriteText(d + "/subs/en0.vtt", "WEBVTT\n\n00:00.100 --> 00:00.500\nOne\n");
        const QByteArray vttHead = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n";
        WriteText(d + "/subs/de.m3u8", vttHead + "#EXTINF:1.0,\nde0.vtt\n#EXTINF:1.0,\nde1.vtt\n"
                                                 "#EXT-X-ENDLIST\n");
        WriteText(d + "/subs/en.m3u8", vttHead + "#EXTINF:2.0,\nen0.vtt\n#EXT-X-ENDLIST\n");
        QByteArray subtitled = renditions;
        subtitled.replace("AUDIO=\"aud\"", "AUDIO=\"aud\",SUBTITLES=\"subs\"");
        subtitled.replace(
            "#EXT-X-STREAM-INF",
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch (forced)\","
            "LANGUAGE=\"de\",AUTOSELECT=YES,FORCED=YES,URI=\"subs/gone.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",LANGUAGE=\"en\","
            "DEFAULT=YES,AUTOSELECT=YES,URI=\"subs/en.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",LANGUAGE=\"de\","
            "AUTOSELECT=YES,URI=\"subs/de.m3u8\"\n"
            "#EXT-X-STREAM-INF");
        WriteText(d + "/subtitles.m3u8", subtitled);
        // Every subtitle rendition missing.
        WriteText(d + "/subtitles_gone.m3u8", QByteArray(subtitled)
                                                  .replace("subs/en.m3u8", "subs/gone.m3u8")
                                                  .replace("subs/de.m3u8", "subs/gone.m3u8"));
        ok = true;
    }
    // DASH as the ffmpeg program writes it, video and audio in adaptation sets of their own:
    // SegmentTemplate with a SegmentTimeline (dash_tl), with $Number$ and a fixed duration
    // (dash_num), a SegmentList of byte ranges (dash_list), two audio sets in English and German
    // (dash_lang; gone.mpd: the German one's segments answer 404); and by hand over fragmented MP4
    // files with their index (sidx): SegmentBase with BaseURLs on several levels (dash_base.mpd)
    // and one representation carrying picture and sound (dash_muxed.mpd).
    static bool MakeDash(const QString& d) {
        const QStringList dash{"-f",
                               "dash",
                               "-seg_duration",
                               "1",
                               "-adaptation_sets",
                               "id=0,streams=v id=1,streams=a"};
        bool good = true;
        for (const auto& [folder, options] :
             {std::pair<QString, QStringList>{"dash_tl", {"-use_timeline", "1"}},
              {"dash_num", {"-use_timeline", "0"}},
              {"dash_list", {"-single_file", "1"}}}) {
            QDir().mkpath(d + "/" + folder);
            good = good && Ffmpeg(Sources("320x240") + dash + options +
                                  QStringList{d + "/" + folder + "/manifest.mpd"});
        }
        QDir().mkpath(d + "/dash_lang");
        good = good && Ffmpeg({"-f",
                               "lavfi",
                               "-i",
                               "testsrc=size=320x240:rate=25:duration=2",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=440:duration=2",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=880:duration=2",
                               "-map",
                               "0:v",
                               "-map",
                               "1:a",
                               "-map",
                               "2:a",
                               "-c:v",
                               "libx264",
                               "-preset",
                               "ultrafast",
                               "-g",
                               "25",
                               "-c:a",
                               "aac",
                               "-metadata:s:a:0",
                               "language=eng",
                               "-metadata:s:a:1",
                               "language=ger",
                               "-shortest",
                               "-f",
                               "dash",
                               "-seg_duration",
                               "1",
                               "-adaptation_sets",
                               "id=0,streams=v id=1,streams=1 id=2,streams=2",
                               d + "/dash_lang/manifest.mpd"});
        QDir().mkpath(d + "/dash_sb");
        good = good &&
               Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v",
                       "libx264", "-preset", "ultrafast", "-g", "25", "-movflags",
                       "+frag_keyframe+global_sidx+dash", "-f", "mp4", d + "/dash_sb/v.mp4"}) &&
               Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac",
                       "-frag_duration", "1000000", "-movflags", "+global_sidx+dash", "-f", "mp4",
                       d + "/dash_sb/a.mp4"});
        if (!good)
            return false;
        // Only the German set's segments are missing.
        QByteArray lang = ReadAll(d + "/dash_lang/manifest.mpd");
        const qsizetype german = lang.indexOf("lang=\"ger\"");
        WriteText(d + "/dash_lang/gone.mpd",
                  lang.left(german) + lang.mid(german).replace("media=\"chunk", "media=\"gone"));
        // A better video representation whose segments all answer 404, listed second.
        QByteArray timeline = ReadAll(d + "/dash_tl/manifest.mpd");
        const qsizetype from = timeline.indexOf("<Representation id=\"0\"");
        const qsizetype to = timeline.indexOf("</Representation>", from) + 17;
        QString missing = QString::fromUtf8(timeline.mid(from, to - from));
        missing.replace("id=\"0\"", "id=\"9\"")
            .replace("chunk-stream", "gone-stream")
            .replace(QRegularExpression("bandwidth=\"\\d+\""), "bandwidth=\"9000000\"");
        WriteText(d + "/dash_tl/broken.mpd", timeline.insert(to, "\n" + missing.toUtf8()));
        // The index of each file and what comes before it (the initialisation section).
        auto index = [&](const QString& file) {
            const QByteArray bytes = ReadAll(d + "/dash_sb/" + file);
            qint64 at = 0;
            while (at + 8 <= bytes.size() && bytes.mid(at + 4, 4) != "sidx")
                at += qFromBigEndian<quint32>(bytes.constData() + at);
            const qint64 size = qFromBigEndian<quint32>(bytes.constData() + at);
            return QStringLiteral("%1-%2").arg(at).arg(at + size - 1).toUtf8();
        };
        const QByteArray video = index("v.mp4"), audio = index("a.mp4");
        WriteText(d + "/dash_base.mpd",
                  "<?xml version=\"1.0\"?>\n"
                  "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                  "mediaPresentationDuration=\"PT2.0S\">\n"
                  " <BaseURL>./</BaseURL>\n"
                  " <Period><BaseURL>dash_sb/</BaseURL>\n"
                  "  <AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">\n"
                  "   <Representation id=\"v\" codecs=\"avc1.64000d\" bandwidth=\"200000\" "
                  "width=\"320\" height=\"240\"><BaseURL>v.mp4</BaseURL>\n"
                  "    <SegmentBase indexRange=\"" +
                      video + "\"><Initialization range=\"0-" +
                      QByteArray::number(video.split('-')[0].toLongLong() - 1) +
                      "\"/></SegmentBase>\n"
                      "   </Representation>\n"
                      "  </AdaptationSet>\n"
                      "  <AdaptationSet contentType=\"audio\" mimeType=\"audio/mp4\" lang=\"en\">\n"
                      "   <BaseURL>./</BaseURL>\n"
                      "   <Representation id=\"a\" codecs=\"mp4a.40.2\" bandwidth=\"69000\">"
                      "<BaseURL>a.mp4</BaseURL>\n"
                      "    <SegmentBase indexRange=\"" +
                      audio +
                      "\"/>\n"
                      "   </Representation>\n"
                      "  </AdaptationSet>\n"
                      " </Period>\n"
                      "</MPD>\n");
        // The fMP4 HLS segments again, each carrying picture and sound.
        WriteText(d + "/dash_muxed.mpd",
                  "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                  "mediaPresentationDuration=\"PT2S\"><Period>\n"
                  " <AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.64000d,mp4a.40.2\">\n"
                  "  <SegmentTemplate timescale=\"1\" duration=\"1\" startNumber=\"0\" "
                  "initialization=\"init.mp4\" media=\"seg$Number$.m4s\"/>\n"
                  "  <Representation id=\"av\" bandwidth=\"300000\" width=\"320\" "
                  "height=\"240\"><BaseURL>fmp4/</BaseURL></Representation>\n"
                  " </AdaptationSet>\n"
                  "</Period></MPD>\n");
        return true;
    }
    QTemporaryDir dir_;
};

class MediaSite {
public:
    MediaSite()
        : server_(QStringLiteral(QUILLET_SOURCE_DIR "/tests/servers/media_site.py"),
                  {"--root", MediaFiles::Get().Root()}) {}
    QString Url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.Port()).arg(path);
    }
    // "PATH RANGE STATUS BYTES" per request so far.
    QStringList Log() const {
        return QString::fromUtf8(RunProgram("curl", {"-s", "-m", "10", Url("/_log")}))
            .split('\n', Qt::SkipEmptyParts);
    }
    // The same, each line followed by the request's User-Agent.
    QStringList LogWithAgents() const {
        return QString::fromUtf8(RunProgram("curl", {"-s", "-m", "10", Url("/_log?agent=1")}))
            .split('\n', Qt::SkipEmptyParts);
    }
    void ArmCut(qint64 at) const { Arm("cut=" + QString::number(at)); }
    void SlowDown(int ms) const { Arm("delay=" + QString::number(ms)); }
    int Port() const { return server_.Port(); }

private:
    void Arm(const QString& what) const {
        RunProgram("curl", {"-s", "-m", "10", Url("/_arm?" + what)});
    }
    quillettest::ServerProcess server_;
};

struct Probe {
    QStringList codecs;
    QStringList languages; // per stream; "" without a tag
    QString size;
    double duration = -1;
};

Probe FfprobeFile(const QString& path) {
    const QByteArray out = RunProgram(
        "ffprobe", {"-v", "error", "-show_entries",
                    "stream=codec_name,width,height:stream_tags=language:format=duration", "-of",
                    "json", path});
    const QJsonObject root = QJsonDocument::fromJson(out).object();
    Probe p;
    for (const auto& s : root["streams"].toArray()) {
        const QJsonObject st = s.toObject();
        p.codecs << st["codec_name"].toString();
        p.languages << st["tags"].toObject()["language"].toString();
        if (st.contains("width"))
            p.size = QStringLiteral("%1x%2").arg(st["width"].toInt()).arg(st["height"].toInt());
    }
    p.duration = root["format"].toObject()["duration"].toString().toDouble();
    return p;
}

struct Harness {
    RecordingView view;
    TSettings settings;
    QTemporaryDir dir;
    TDownloadRun run{view, settings};
    QStringList log;

    Harness() {
        settings.preferYouTubeQuality = true;
        SetLogSink([this](const QString& line) { log << line; });
    }
    ~Harness() { SetLogSink(nullptr); }
    ::testing::AssertionResult Run(const QStringList& links) {
        if (!run.BeginDownload(links, dir.path()))
            return ::testing::AssertionFailure() << "the download did not begin";
        return ::quillettest::WaitUntil([&] { return view.ended; }, "the run to end", 120000);
    }
    QStringList Files() const {
        QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        return files;
    }
};

class DirectLinks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(LoadEngineLibraries(QStringLiteral(QUILLET_BIN_DIR "/")))
            << TFFLoader::Instance().LastLoadError().toStdString();
    }
    void SetUp() override {
        ASSERT_TRUE(MediaFiles::Get().ok) << "the ffmpeg program could not make the fixtures";
        ASSERT_GT(site.Port(), 0);
    }
    MediaSite site;
};

} // namespace

TEST_F(DirectLinks, MediaFilesKeepTheServersOrTheUrlsName) {
    Harness h;
    const QString dispo = QStringLiteral("?cd=") + QUrl::toPercentEncoding("Episode: one.mp4");
    ASSERT_TRUE(h.Run({
        site.Url("/files/clip.mp4"),
        site.Url("/files/clip.mp4" + dispo),
        // A redirect to a TS segment sent as an octet stream: the bytes tell it is media, and
        // the name comes from where the redirect led.
        site.Url("/redirect?to=/files/v2/seg0.ts%3Fct%3Dapplication/octet-stream"),
        site.Url("/files/clip.mp4?cd=../../escape.mp4"),
    }));
    EXPECT_EQ(h.view.Statuses(), QStringList(4, kStatusFinish))
        << h.log.join(QChar(10)).toStdString();
    EXPECT_EQ(h.Files(), QStringList({"Episode_ one.mp4", "clip.mp4", "escape.mp4", "seg0.ts"}));
    const QByteArray clip = ReadAll(MediaFiles::Get().Path("clip.mp4"));
    for (const char* name : {"clip.mp4", "Episode_ one.mp4", "escape.mp4"})
        EXPECT_EQ(ReadAll(h.dir.filePath(name)), clip) << name;
    EXPECT_EQ(ReadAll(h.dir.filePath("seg0.ts")), ReadAll(MediaFiles::Get().Path("v2/seg0.ts")));
    EXPECT_EQ(h.run.DownloadedFiles().size(), 4);
    // The run shows the name as the row's Name and reports progress.
    EXPECT_EQ(h.view.rows[0].Name, "clip.mp4");
    EXPECT_TRUE(h.view.labels[TDownloadLabel::Percent].contains("100%"));
}

TEST_F(DirectLinks, PagesAndErrorsFailClearly) {
    Harness h;
    ASSERT_TRUE(
        h.Run({site.Url("/page.html"), site.Url("/files/none.mp4"), site.Url("/files/clip.mp4")}));
    EXPECT_EQ(h.view.Statuses(), QStringList({kLinkFailed, kLinkFailed, kStatusFinish}));
    EXPECT_EQ(h.view.succeeded, 1);
    const QString log = h.log.join('\n');
    EXPECT_TRUE(log.contains(site.Url("/page.html") + ": No media found at this link"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("HTTP status 404")) << log.toStdString();
    EXPECT_EQ(h.Files(), QStringList({"clip.mp4"}));
}

TEST_F(DirectLinks, HlsVariantsByPreferenceWithFallback) {
    const double expected = FfprobeFile(MediaFiles::Get().Path("v2/index.m3u8")).duration;
    ASSERT_GT(expected, 1.5);
    struct Case {
        const char* playlist;
        bool prefer;
        const char* size;
        const char* savedAs;
    } cases[] = {
        {"/files/master.m3u8", true, "320x240", "master.mp4"},
        {"/files/master.m3u8", false, "240x180", "master.mp4"},
        // The best variant's segments answer 404: the next best is copied.
        {"/files/broken.m3u8", true, "320x240", "broken.mp4"},
    };
    for (const Case& c : cases) {
        Harness h;
        h.settings.preferYouTubeQuality = c.prefer;
        ASSERT_TRUE(h.Run({site.Url(c.playlist)}));
        ASSERT_EQ(h.view.Statuses(), QStringList({kStatusFinish}))
            << h.log.join('\n').toStdString();
        EXPECT_EQ(h.Files(), QStringList({c.savedAs}));
        const Probe p = FfprobeFile(h.dir.filePath(c.savedAs));
        EXPECT_EQ(p.codecs, QStringList({"h264", "aac"})) << c.playlist;
        EXPECT_EQ(p.size, c.size) << c.playlist << " prefer " << c.prefer;
        EXPECT_NEAR(p.duration, expected, 0.1) << c.playlist;
    }
    // The fallback is in the log, and the missing segments were asked for.
    Harness h;
    ASSERT_TRUE(h.Run({site.Url("/files/broken.m3u8")}));
    EXPECT_TRUE(h.log.join('\n').contains("v3/index.m3u8 failed"))
        << h.log.join(QChar(10)).toStdString();
    const QStringList requests = site.Log().filter("/files/v3/gone0.ts ");
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_TRUE(requests.first().contains(" 404 ")) << requests.first().toStdString();
}

// Video-only variants with the sound in renditions per language: the video and the audio of
// the preferred language (the locale's, else the DEFAULT one) are joined into one file. A
// rendition that cannot be had never ends as a silent success: the next variant with sound is
// taken, and without one the link fails naming the audio.
TEST_F(DirectLinks, AlternateAudioRenditionsAreJoinedNeverDropped) {
    const double expected = FfprobeFile(MediaFiles::Get().Path("vonly/index.m3u8")).duration;
    struct Case {
        const char* locale;
        const char* playlist;
        const char* status;
        QStringList codecs;
        const char* language; // of the audio track
        const char* size;
    } cases[] = {
        {"de_DE", "/files/altaudio.m3u8", kStatusFinish, {"h264", "aac"}, "ger", "320x240"},
        {"fr_FR", "/files/altaudio.m3u8", kStatusFinish, {"h264", "aac"}, "eng", "320x240"},
        {"en_US",
         "/files/altaudio_gone_fallback.m3u8",
         kStatusFinish,
         {"h264", "aac"},
         "",
         "240x180"},
        {"en_US", "/files/altaudio_gone.m3u8", kLinkFailed, {}, "", ""},
    };
    for (const Case& c : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        Harness h;
        ASSERT_TRUE(h.Run({site.Url(c.playlist)}));
        QLocale::setDefault(QLocale::system());
        const QString log = h.log.join('\n');
        ASSERT_EQ(h.view.Statuses(), QStringList({c.status})) << c.playlist << "\n"
                                                              << log.toStdString();
        if (c.codecs.isEmpty()) {
            EXPECT_TRUE(h.Files().isEmpty()) << h.Files().join(' ').toStdString();
            EXPECT_TRUE(log.contains("the audio rendition \"English\" (en) cannot be had"))
                << log.toStdString();
            continue;
        }
        const QString saved = QUrl(site.Url(c.playlist)).fileName().replace(".m3u8", ".mp4");
        ASSERT_EQ(h.Files(), QStringList({saved})) << log.toStdString();
        const Probe p = FfprobeFile(h.dir.filePath(saved));
        EXPECT_EQ(p.codecs, c.codecs) << c.playlist;
        if (*c.language) {
            EXPECT_EQ(p.languages.value(1), c.language) << c.playlist << " " << c.locale;
        }
        EXPECT_EQ(p.size, c.size) << c.playlist;
        EXPECT_NEAR(p.duration, expected, 0.1) << c.playlist;
    }
}

// A WebVTT subtitle rendition, chosen by language as the audio is, becomes a subtitle track
// of an MKV file with its language and its cues where the timestamp maps put them on the
// video's clock. Subtitles that cannot be had leave the video saved without them, as MP4.
TEST_F(DirectLinks, SubtitleRenditionsBecomeATrackOnTheVideosClock) {
    const double expected = FfprobeFile(MediaFiles::Get().Path("vonly/index.m3u8")).duration;
    struct Case {
        const char* locale;
        const char* playlist;
        const char* savedAs;
        QStringList codecs;
        const char* language;     // of the subtitle track
        std::vector<double> cues; // seconds from the video's start
    } cases[] = {
        {"de_DE",
         "/files/subtitles.m3u8",
         "subtitles.mkv",
         {"h264", "aac", "webvtt"},
         "ger",
         {0.5, 0.9, 1.5}},
        {"fr_FR",
         "/files/subtitles.m3u8",
         "subtitles.mkv",
         {"h264", "aac", "webvtt"},
         "eng",
         {0.1}},
        {"de_DE", "/files/subtitles_gone.m3u8", "subtitles_gone.mp4", {"h264", "aac"}, "", {}},
    };
    for (const Case& c : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        Harness h;
        ASSERT_TRUE(h.Run({site.Url(c.playlist)}));
        QLocale::setDefault(QLocale::system());
        const QString log = h.log.join('\n');
        ASSERT_EQ(h.view.Statuses(), QStringList({kStatusFinish})) << log.toStdString();
        ASSERT_EQ(h.Files(), QStringList({c.savedAs})) << log.toStdString();
        const QString path = h.dir.filePath(c.savedAs);
        const Probe p = FfprobeFile(path);
        EXPECT_EQ(p.codecs, c.codecs) << c.playlist << " " << c.locale;
        EXPECT_NEAR(p.duration, expected, 0.1) << c.playlist;
        if (c.cues.empty()) {
            EXPECT_TRUE(log.contains("the subtitles \"Deutsch\" of variant")) << log.toStdString();
            EXPECT_TRUE(log.contains("the video is saved without them")) << log.toStdString();
            continue;
        }
        EXPECT_EQ(p.languages.value(2), c.language) << c.locale;
        auto times = [&](const char* stream, const char* entry) {
            std::vector<double> out;
            for (const QByteArray& t :
                 RunProgram("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                        entry, "-of", "csv=p=0", path})
                     .split('\n'))
                // A packet's side data (a cue's identifier, settings) follows it after a comma.
                if (!t.trimmed().isEmpty())
                    out.push_back(t.split(',').first().trimmed().toDouble());
            return out;
        };
        const std::vector<double> video = times("v", "stream=start_time");
        ASSERT_EQ(video.size(), 1u);
        // Without a map the cues are timed from the start of the file.
        const double origin = c.cues.size() > 1 ? video[0] : 0.0;
        const std::vector<double> cues = times("s", "packet=pts_time");
        ASSERT_EQ(cues.size(), c.cues.size()) << c.locale;
        for (size_t i = 0; i < cues.size(); ++i)
            EXPECT_NEAR(cues[i] - origin, c.cues[i], 0.002) << c.locale << " cue " << i;
    }
}

// The layouts of today's HLS, each saved whole: encrypted segments, fMP4 segments and byte
// ranges of one file.
TEST_F(DirectLinks, EncryptedFragmentedAndRangedHls) {
    const double expected = FfprobeFile(MediaFiles::Get().Path("v2/index.m3u8")).duration;
    struct Case {
        const char* playlist;
        const char* savedAs;
        QStringList codecs;
    } cases[] = {
        {"/files/aes/index.m3u8", "index.mp4", {"h264", "aac"}},
        {"/files/fmp4/index.m3u8", "index.mp4", {"h264", "aac"}},
        {"/files/ranges/index.m3u8", "index.mp4", {"h264", "aac"}},
    };
    for (const Case& c : cases) {
        Harness h;
        ASSERT_TRUE(h.Run({site.Url(c.playlist)}));
        ASSERT_EQ(h.view.Statuses(), QStringList({kStatusFinish}))
            << c.playlist << "\n"
            << h.log.join(QChar(10)).toStdString();
        ASSERT_EQ(h.Files(), QStringList({c.savedAs}))
            << c.playlist << ": " << h.Files().join(' ').toStdString();
        const Probe p = FfprobeFile(h.dir.filePath(c.savedAs));
        EXPECT_EQ(p.codecs, c.codecs) << c.playlist << ": " << p.codecs.join(' ').toStdString();
        EXPECT_NEAR(p.duration, expected, 0.1) << c.playlist;
    }
    // The byte ranges were asked for as ranges, the key from the playlist's server.
    const QStringList log = site.Log();
    EXPECT_FALSE(
        log.filter(QRegularExpression("^/files/ranges/index.ts bytes=\\d+-\\d+ 206 ")).isEmpty())
        << log.join('\n').toStdString();
    EXPECT_FALSE(log.filter("/files/aes/enc.key - 200 16").isEmpty());
}

// quillet-cli killed outright during a playlist download (HLS, DASH): the next run of the link
// fetches only the segments that had not been kept, and saves the whole playlist.
TEST_F(DirectLinks, KilledPlaylistDownloadFetchesOnlyWhatIsMissing) {
    const QString root = MediaFiles::Get().Root();
    struct Case {
        QString link;
        QString workName;
        QString keptPattern;    // segment files in the work folder
        int segments;           // how many the playlist or manifest lists
        QString requestPattern; // the server log's lines of segments
        QString saved;
        double duration;
    } cases[] = {
        {site.Url("/files/many/index.m3u8"), HlsWorkFolderName(site.Url("/files/many/index.m3u8")),
         "*.ts", int(ReadAll(MediaFiles::Get().Path("many/index.m3u8")).count("#EXTINF")),
         "/seg\\d+\\.ts ", "index.mp4",
         FfprobeFile(MediaFiles::Get().Path("many/index.m3u8")).duration},
        {site.Url("/files/dash_many/manifest.mpd"),
         DashWorkFolderName(site.Url("/files/dash_many/manifest.mpd")), "*.m4s",
         int(QDir(root + "/dash_many").entryList({"chunk-*.m4s"}, QDir::Files).size()),
         "/chunk-stream\\d+-\\d+\\.m4s ", "manifest.mp4",
         FfprobeFile(MediaFiles::Get().Path("clip.mp4")).duration},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        const QString link = c.link;
        const int segments = c.segments;
        ASSERT_GE(segments, 6);
        QTemporaryDir out;
        const QString work = out.filePath(c.workName);
        auto kept = [&] { return QDir(work).entryList({c.keptPattern}, QDir::Files).size(); };
        site.SlowDown(300);
        const int pid = SpawnProgram(
            QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
            {"download", "--connections", "1", "--output", out.path(), link}, nullptr, nullptr);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WAIT_UNTIL(kept() >= segments / 3));
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(WaitForExit(pid, 10000));
        site.SlowDown(0);
        const qsizetype keptCount = kept();
        ASSERT_LT(keptCount, segments);
        const qsizetype before = site.Log().size();

        const ProgramResult again = ExecuteProgram(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
                                                   {"download", "--output", out.path(), link});
        ASSERT_TRUE(again.Ok) << again.Errors.toStdString();
        // The segments asked for since (the transfer the kill cut short may be logged late: it
        // is asked for again, so paths count once).
        QStringList second;
        for (const QString& line :
             site.Log().mid(before).filter(QRegularExpression(c.requestPattern)))
            second << line.section(' ', 0, 0);
        second.removeDuplicates();
        EXPECT_EQ(second.size(), segments - keptCount) << second.join('\n').toStdString();
        EXPECT_NEAR(FfprobeFile(out.filePath(c.saved)).duration, c.duration, 0.1);
        // The kept segments went with the saved file.
        EXPECT_FALSE(QFileInfo::exists(work));
    }
}

TEST_F(DirectLinks, DashManifestsAreCopiedIntoMp4OrMkv) {
    const double expected = FfprobeFile(MediaFiles::Get().Path("clip.mp4")).duration;
    struct Case {
        const char* manifest;
        const char* savedAs;
        QStringList codecs;
    } cases[] = {
        {"/files/dash/manifest.mpd", "manifest.mp4", {"h264", "aac"}},
        {"/files/webm/manifest.mpd", "manifest.mkv", {"vp8", "opus"}},
    };
    for (const Case& c : cases) {
        Harness h;
        ASSERT_TRUE(h.Run({site.Url(c.manifest)}));
        ASSERT_EQ(h.view.Statuses(), QStringList({kStatusFinish}))
            << h.log.join(QChar(10)).toStdString();
        EXPECT_EQ(h.Files(), QStringList({c.savedAs}));
        const Probe p = FfprobeFile(h.dir.filePath(c.savedAs));
        EXPECT_EQ(p.codecs, c.codecs) << c.manifest;
        EXPECT_EQ(p.size, "320x240");
        EXPECT_NEAR(p.duration, expected, 0.1) << c.manifest;
    }
}

int PacketCount(const QString& path) {
    const QByteArray out = RunProgram("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                                                  "stream=nb_read_packets", "-of", "json", path});
    int total = 0;
    for (const auto& stream : QJsonDocument::fromJson(out).object()["streams"].toArray())
        total += stream.toObject()["nb_read_packets"].toString().toInt();
    return total;
}

// DASH read by the program itself, in the layouts the ffmpeg program writes and by hand: the
// picture and the sound of the preferred language are saved whole (every packet the manifest's
// streams have, the full duration), and every segment was fetched by the program's own fetcher,
// never by FFmpeg's reader (whose requests carry its User-Agent). Sound that cannot be had is
// never a silent success.
TEST_F(DirectLinks, DashIsFetchedByTheProgramAndSavedWhole) {
    const double expected = FfprobeFile(MediaFiles::Get().Path("clip.mp4")).duration;
    // Every packet the encoder wrote: the fixtures' streams are encoded as clip.mp4 is.
    const int packets = PacketCount(MediaFiles::Get().Path("clip.mp4"));
    struct Case {
        const char* manifest;
        const char* locale;
        const char* audioLanguage;
        // Packets past the manifest's end: the ffmpeg program writes the last audio packet
        // (starting after 2 s) into a third segment, which a fixed duration over 2 s leaves out.
        int beyond = 0;
    } cases[] = {
        {"dash_tl/manifest.mpd", "en_US", "und"},   {"dash_num/manifest.mpd", "en_US", "und", 1},
        {"dash_list/manifest.mpd", "en_US", "und"}, {"dash_base.mpd", "de_DE", "eng"},
        {"dash_muxed.mpd", "en_US", "und"},         {"dash_lang/manifest.mpd", "de_DE", "ger"},
        {"dash_lang/manifest.mpd", "fr_FR", "eng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.manifest) + " " + c.locale);
        const qsizetype before = site.Log().size();
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        Harness h;
        ASSERT_TRUE(h.Run({site.Url("/files/" + QString(c.manifest))}));
        QLocale::setDefault(QLocale::system());
        ASSERT_EQ(h.view.Statuses(), QStringList({kStatusFinish}))
            << h.log.join(QChar(10)).toStdString();
        const QString saved = QFileInfo(c.manifest).completeBaseName() + ".mp4";
        ASSERT_EQ(h.Files(), QStringList({saved}));
        const Probe p = FfprobeFile(h.dir.filePath(saved));
        EXPECT_EQ(p.codecs, QStringList({"h264", "aac"}));
        EXPECT_EQ(p.size, "320x240");
        EXPECT_EQ(p.languages.value(1), c.audioLanguage);
        EXPECT_NEAR(p.duration, expected, 0.1);
        EXPECT_EQ(PacketCount(h.dir.filePath(saved)), packets - c.beyond);
        // Segments (and indexes) asked for by the program: none by FFmpeg, none twice.
        const QStringList requests = site.LogWithAgents().mid(before);
        QStringList segments;
        for (const QString& line : requests) {
            EXPECT_FALSE(line.contains("Lavf")) << line.toStdString();
            if (!line.contains(".mpd "))
                segments << line.section(' ', 0, 1);
        }
        EXPECT_GE(segments.size(), 3) << requests.join('\n').toStdString();
        EXPECT_EQ(segments.size(), QSet<QString>(segments.begin(), segments.end()).size())
            << requests.join('\n').toStdString();
    }
    // The best video representation fails: the next one is saved; without the preference the
    // first listed one is taken and the failing one never asked for.
    for (bool prefer : {true, false}) {
        SCOPED_TRACE(prefer);
        const qsizetype before = site.Log().size();
        Harness h;
        h.settings.preferYouTubeQuality = prefer;
        ASSERT_TRUE(h.Run({site.Url("/files/dash_tl/broken.mpd")}));
        ASSERT_EQ(h.view.Statuses(), QStringList({kStatusFinish}))
            << h.log.join(QChar(10)).toStdString();
        const Probe p = FfprobeFile(h.dir.filePath("broken.mp4"));
        EXPECT_EQ(p.codecs, QStringList({"h264", "aac"}));
        EXPECT_NEAR(p.duration, expected, 0.1);
        const QStringList gone = site.Log().mid(before).filter("/gone-stream");
        EXPECT_EQ(gone.isEmpty(), !prefer) << gone.join('\n').toStdString();
        EXPECT_EQ(h.log.join('\n').contains("representation \"9\" (video 320x240, 9000000 bit/s) "
                                            "failed: cannot fetch"),
                  prefer)
            << h.log.join('\n').toStdString();
    }
    // The German sound's segments are missing: the link fails naming it, and saves nothing.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    Harness h;
    ASSERT_TRUE(h.Run({site.Url("/files/dash_lang/gone.mpd")}));
    QLocale::setDefault(QLocale::system());
    EXPECT_EQ(h.view.Statuses(), QStringList({kLinkFailed}));
    EXPECT_TRUE(h.Files().isEmpty()) << h.Files().join(' ').toStdString();
    const QString log = h.log.join('\n');
    EXPECT_TRUE(log.contains("the audio \"ger\" (de) cannot be had")) << log.toStdString();
    EXPECT_TRUE(log.contains("HTTP status 404")) << log.toStdString();
}

// Manifests that cannot be downloaded each fail with their reason, leave nothing behind and
// end: no repeat count or duration makes the reader spin or list segments without bound.
TEST_F(DirectLinks, BadDashManifestsFailClearly) {
    const QString root = MediaFiles::Get().Root();
    auto mpd = [](const QByteArray& mpdAttributes, const QByteArray& representation) {
        return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" " +
               mpdAttributes +
               ">\n<Period>\n<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">\n"
               "<Representation id=\"0\" bandwidth=\"1000\" width=\"320\" height=\"240\">\n" +
               representation + "\n</Representation>\n</AdaptationSet>\n</Period>\n</MPD>\n";
    };
    const QByteArray statik = "type=\"static\" mediaPresentationDuration=\"PT2S\"";
    auto timeline = [](const QByteArray& s) {
        return "<SegmentTemplate timescale=\"1000\" media=\"dash_tl/chunk-stream0-$Number$.m4s\">"
               "<SegmentTimeline>" +
               s + "</SegmentTimeline></SegmentTemplate>";
    };
    QByteArray huge = "<MPD type=\"static\">";
    while (huge.size() <= kMaxPlaylistBytes)
        huge += "<!-- " + QByteArray(1000, 'x') + " -->\n";
    const QByteArray twoPeriods =
        mpd(statik, timeline("<S d=\"1000\"/>")).replace("</Period>", "</Period><Period/>");
    struct Case {
        const char* name;
        QByteArray text;
        const char* error;
    } cases[] = {
        {"live.mpd", mpd("type=\"dynamic\"", timeline("<S d=\"1000\"/>")),
         "it is a live stream, which is not downloaded"},
        {"repeats.mpd", mpd(statik, timeline("<S t=\"0\" d=\"1\" r=\"999999999999\"/>")),
         "it lists more than 200000 segments"},
        {"tiny.mpd",
         mpd("type=\"static\" mediaPresentationDuration=\"PT1000000H\"",
             timeline("<S t=\"0\" d=\"1\" r=\"-1\"/>")),
         "it lists more than 200000 segments"},
        {"forever.mpd", mpd("type=\"static\"", timeline("<S t=\"0\" d=\"1\" r=\"-1\"/>")),
         "repeats up to the end of a period of unknown length"},
        {"no_d.mpd", mpd(statik, timeline("<S t=\"0\"/>")),
         "an S of its SegmentTimeline has no duration (d)"},
        {"no_media.mpd", mpd(statik, "<SegmentTemplate duration=\"1\"/>"),
         "its SegmentTemplate has no media pattern"},
        {"pattern.mpd",
         mpd(statik, "<SegmentTemplate duration=\"1\" media=\"$Number$-$Frame$.m4s\"/>"),
         "its media pattern \"$Number$-$Frame$.m4s\" is not valid"},
        {"same.mpd", mpd(statik, "<SegmentTemplate duration=\"1\" media=\"clip.mp4\"/>"),
         "its media pattern \"clip.mp4\" names neither $Number$ nor $Time$"},
        {"nothing.mpd", mpd(statik, "<BaseURL>clip.mp4</BaseURL>"),
         "it gives no SegmentTemplate, SegmentList or SegmentBase"},
        {"local.mpd",
         mpd(statik, "<BaseURL>file:///etc/</BaseURL><SegmentTemplate duration=\"1\" "
                     "media=\"passwd\"/>"),
         "its BaseURL file:///etc/ is not an http or https address"},
        {"not_index.mpd",
         mpd(statik, "<BaseURL>dash_sb/v.mp4</BaseURL>"
                     "<SegmentBase indexRange=\"0-31\"/>"),
         "its index range holds no segment index (sidx)"},
        {"periods.mpd", twoPeriods,
         "it lists 2 periods; only a manifest of one period is downloaded"},
        {"broken.mpd", "<MPD type=\"static\"><Period>", "it is not a well-formed manifest"},
        {"huge.mpd", huge, "the most a playlist may have"},
    };
    QStringList links;
    for (const Case& c : cases) {
        WriteText(root + "/" + c.name, c.text);
        links << site.Url(QStringLiteral("/files/") + c.name);
    }
    Harness h;
    ASSERT_TRUE(h.Run(links));
    EXPECT_EQ(h.view.Statuses(), QStringList(int(links.size()), kLinkFailed));
    EXPECT_TRUE(h.Files().isEmpty()) << h.Files().join(' ').toStdString();
    const QString log = h.log.join('\n');
    for (const Case& c : cases)
        EXPECT_TRUE(log.contains(c.error)) << c.name << "\n" << log.toStdString();
}

namespace {

// The server's log lines of one file, without the probes of its first bytes.
QStringList Transfers(const MediaSite& site, const QString& path) {
    QStringList out;
    for (const QString& line : site.Log())
        if (line.startsWith(path + ' ') && !line.contains("bytes=0-65535"))
            out << line;
    return out;
}

QStringList KeptFiles(const Harness& h) {
    return h.Files().filter(QRegularExpression("^\\.quillet-resume-"));
}

} // namespace

TEST_F(DirectLinks, CutDownloadContinuesWhereItStopped) {
    const QString source = MediaFiles::Get().Path("large.mp4");
    const QByteArray bytes = ReadAll(source);
    ASSERT_GT(bytes.size(), 2 * 65536);
    const qint64 cut = bytes.size() * 6 / 10;
    Harness h;
    site.ArmCut(cut);
    ASSERT_TRUE(h.Run({site.Url("/files/large.mp4")}));
    EXPECT_EQ(h.view.Statuses(), QStringList({kLinkFailed}));
    // Nothing that looks complete: only the kept part and its record, both hidden.
    EXPECT_EQ(KeptFiles(h).size(), 2) << h.Files().join(' ').toStdString();
    EXPECT_EQ(h.Files().size(), 2);

    Harness again;
    again.run.BeginDownload({site.Url("/files/large.mp4")}, h.dir.path());
    ASSERT_TRUE(
        ::quillettest::WaitUntil([&] { return again.view.ended; }, "the run to end", 120000));
    EXPECT_EQ(again.view.Statuses(), QStringList({kStatusFinish}))
        << again.log.join(QChar(10)).toStdString();
    EXPECT_EQ(ReadAll(h.dir.filePath("large.mp4")), bytes);
    EXPECT_EQ(h.Files(), QStringList({"large.mp4"}));
    // The first transfer stopped at the cut; the second asked for, and got, only the rest.
    const QStringList transfers = Transfers(site, "/files/large.mp4");
    ASSERT_EQ(transfers.size(), 2) << transfers.join('\n').toStdString();
    EXPECT_EQ(transfers[0], QStringLiteral("/files/large.mp4 - 200 %1").arg(cut));
    EXPECT_EQ(transfers[1],
              QStringLiteral("/files/large.mp4 bytes=%1- 206 %2").arg(cut).arg(bytes.size() - cut));
}

TEST_F(DirectLinks, ChangedFileStartsOver) {
    const QString served = MediaFiles::Get().Path("changing.mp4");
    QFile::remove(served);
    ASSERT_TRUE(QFile::copy(MediaFiles::Get().Path("large.mp4"), served));
    const qint64 size = QFileInfo(served).size();
    Harness h;
    site.ArmCut(size * 6 / 10);
    ASSERT_TRUE(h.Run({site.Url("/files/changing.mp4")}));
    ASSERT_EQ(KeptFiles(h).size(), 2);

    // Same length, other bytes: the validators differ, so nothing kept may be reused.
    QByteArray changed = ReadAll(served);
    changed[changed.size() / 3] = char(changed[changed.size() / 3] ^ 0x55);
    WriteText(served, changed);
    Harness again;
    again.run.BeginDownload({site.Url("/files/changing.mp4")}, h.dir.path());
    ASSERT_TRUE(
        ::quillettest::WaitUntil([&] { return again.view.ended; }, "the run to end", 120000));
    EXPECT_EQ(again.view.Statuses(), QStringList({kStatusFinish}));
    EXPECT_EQ(ReadAll(h.dir.filePath("changing.mp4")), changed);
    EXPECT_EQ(h.Files(), QStringList({"changing.mp4"}));
    EXPECT_TRUE(again.log.join('\n').contains("no longer matches"))
        << again.log.join(QChar(10)).toStdString();
    const QStringList transfers = Transfers(site, "/files/changing.mp4");
    ASSERT_EQ(transfers.size(), 2);
    EXPECT_EQ(transfers[1], QStringLiteral("/files/changing.mp4 - 200 %1").arg(size));
}

TEST_F(DirectLinks, PlaylistsAreHeldToTheNetworkAndACap) {
    const QString root = MediaFiles::Get().Root();
    // Segments outside the network (a local file, a concatenation list) are never opened.
    WriteText(root + "/local.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                    "file://" +
                                        root.toUtf8() +
                                        "/v2/seg0.ts\n"
                                        "#EXTINF:1,\nconcat:" +
                                        root.toUtf8() +
                                        "/v2/seg1.ts\n"
                                        "#EXT-X-ENDLIST\n");
    // A playlist that never ends is refused once it passes the cap.
    QByteArray huge = "#EXTM3U\n";
    while (huge.size() <= kMaxPlaylistBytes)
        huge += "#EXT-X-COMMENT:" + QByteArray(1000, 'x') + "\n";
    WriteText(root + "/huge.m3u8", huge);
    // A live playlist (no end) is refused.
    WriteText(
        root + "/live.m3u8",
        ReadAll(root + "/v2/index.m3u8").replace("#EXT-X-ENDLIST", "").replace("seg", "v2/seg"));
    Harness h;
    ASSERT_TRUE(h.Run({site.Url("/files/local.m3u8"), site.Url("/files/huge.m3u8"),
                       site.Url("/files/live.m3u8")}));
    EXPECT_EQ(h.view.Statuses(), QStringList({kLinkFailed, kLinkFailed, kLinkFailed}));
    EXPECT_TRUE(h.Files().isEmpty()) << h.Files().join(' ').toStdString();
    const QString log = h.log.join('\n');
    EXPECT_TRUE(log.contains("the most a playlist may have")) << log.toStdString();
    EXPECT_TRUE(log.contains("live.m3u8 is a live stream, which is not downloaded"))
        << log.toStdString();
}

TEST_F(DirectLinks, CommandLineTakesTheSameLinks) {
    QTemporaryDir out;
    const ProgramResult good =
        ExecuteProgram(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
                       {"download", "--no-prefer", "--output", out.path(),
                        site.Url("/files/clip.mp4"), site.Url("/files/master.m3u8")});
    EXPECT_TRUE(good.Ok) << good.Errors.toStdString();
    const QString text = QString::fromUtf8(good.Output);
    EXPECT_TRUE(text.contains("[1/2] Finish. " + out.filePath("clip.mp4"))) << text.toStdString();
    EXPECT_TRUE(text.contains("[2/2] Finish. " + out.filePath("master.mp4"))) << text.toStdString();
    EXPECT_TRUE(text.contains("Total files: 2  Successed: 2  Failed: 0"));
    EXPECT_EQ(FfprobeFile(out.filePath("master.mp4")).size, "240x180"); // the first variant

    const ProgramResult page =
        ExecuteProgram(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
                       {"download", "--output", out.path(), site.Url("/page.html")});
    EXPECT_FALSE(page.Ok); // a failed link: a non-zero status
    EXPECT_TRUE(QString::fromUtf8(page.Output).contains("Total files: 1  Successed: 0  Failed: 1"));
    EXPECT_TRUE(QString::fromUtf8(page.Errors).contains("No media found at this link"));
}

TEST_F(DirectLinks, CancelDuringAPlaylistCopyLeavesNothing) {
    site.SlowDown(1000); // the copy takes four answers or more: seconds
    Harness h;
    ASSERT_TRUE(h.run.BeginDownload({site.Url("/files/master.m3u8")}, h.dir.path()));
    // The copy has begun once the row is named after the playlist.
    ASSERT_TRUE(WAIT_UNTIL(h.view.rows[0].Name == "master"));
    h.run.CancelDownload();
    ASSERT_TRUE(WAIT_UNTIL(h.view.ended));
    site.SlowDown(0);
    EXPECT_EQ(h.view.succeeded, 0);
    EXPECT_TRUE(h.run.DownloadedFiles().isEmpty());
    // The run ended only after the copy had stopped and taken its temporary file away.
    EXPECT_TRUE(h.Files().isEmpty()) << h.Files().join(' ').toStdString();
}
