// Every track of a file kept where the output's container holds it, and named where it does
// not: quillet-cli converts a generated MKV with two sound tracks (English, and German marked
// as the default, with a title), two subtitle tracks (SubRip, ASS), three named chapters and
// tags, and a FLAC with a cover picture and tags; ffprobe checks each output and GStreamer
// plays it to its end.
#include "FFFdOutput.h"
#include "FFFunctions.h"
#include "FFLoad.h"
#include "Programs.h"
#include "TrackChoice.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

namespace {

QTemporaryDir& WorkDir() {
    static QTemporaryDir dir;
    return dir;
}

void WriteText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

void Ffmpeg(const QStringList& args) {
    const ProgramResult r =
        ExecuteProgram("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y"} + args);
    ASSERT_TRUE(r.Ok) << "ffmpeg " << args.join(' ').toStdString() << ": "
                      << r.Errors.toStdString();
}

// The film: H.264; AAC "eng" (silence) and AAC "deu" (a tone, the default, titled); SubRip
// "eng" and ASS "fre"; three named chapters; title and artist tags. The German track is the
// only one that makes a sound, so an output of one sound track shows which it took.
QString Film() {
    const QString dir = WorkDir().path();
    const QString path = dir + "/clip.mkv";
    if (QFile::exists(path))
        return path;
    WriteText(dir + "/meta.txt",
              ";FFMETADATA1\ntitle=Trip\nartist=Someone\n"
              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=700\ntitle=Opening\n"
              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=700\nEND=1400\ntitle=Middle\n"
              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1400\nEND=2000\ntitle=Closing\n");
    WriteText(dir + "/en.srt", "1\n00:00:00,200 --> 00:00:01,000\nHello\n\n"
                               "2\n00:00:01,200 --> 00:00:01,800\nWorld\n");
    WriteText(dir + "/fr.ass",
              "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
              "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
              "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
              "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
              "MarginV, Encoding\nStyle: Default,DejaVu Sans,16,&H00FFFFFF,&H000000FF,&H00000000,"
              "&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
              "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
              "Effect, Text\n"
              "Dialogue: 0,0:00:00.30,0:00:01.10,Default,,0,0,0,,Bonjour\n"
              "Dialogue: 0,0:00:01.20,0:00:01.90,Default,,0,0,0,,Monde\n");
    Ffmpeg({"-f",
            "lavfi",
            "-i",
            "testsrc=s=160x120:r=25:d=2",
            "-f",
            "lavfi",
            "-i",
            "anullsrc=r=44100:cl=stereo:d=2",
            "-f",
            "lavfi",
            "-i",
            "sine=f=660:r=44100:d=2",
            "-i",
            dir + "/en.srt",
            "-i",
            dir + "/fr.ass",
            "-i",
            dir + "/meta.txt",
            "-map",
            "0:v",
            "-map",
            "1:a",
            "-map",
            "2:a",
            "-map",
            "3",
            "-map",
            "4",
            "-map_metadata",
            "5",
            "-map_chapters",
            "5",
            "-c:v",
            "libx264",
            "-pix_fmt",
            "yuv420p",
            "-c:a",
            "aac",
            "-c:s",
            "copy",
            "-metadata:s:a:0",
            "language=eng",
            "-metadata:s:a:1",
            "language=deu",
            "-metadata:s:a:1",
            "title=Deutsch",
            "-metadata:s:s:0",
            "language=eng",
            "-metadata:s:s:1",
            "language=fre",
            "-disposition:a:0",
            "0",
            "-disposition:a:1",
            "default",
            path});
    return path;
}

// A song: FLAC with a PNG cover and the tags an audio container holds.
QString Song() {
    const QString dir = WorkDir().path();
    const QString path = dir + "/song.flac";
    if (QFile::exists(path))
        return path;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x64:d=1", "-frames:v", "1", dir + "/cover.png"});
    Ffmpeg({"-f",
            "lavfi",
            "-i",
            "sine=f=440:d=2",
            "-i",
            dir + "/cover.png",
            "-map",
            "0:a",
            "-map",
            "1",
            "-c:a",
            "flac",
            "-c:v",
            "png",
            "-disposition:v",
            "attached_pic",
            "-metadata",
            "title=Song",
            "-metadata",
            "artist=Band",
            "-metadata",
            "album=Record",
            "-metadata",
            "genre=Rock",
            "-metadata",
            "date=2020",
            path});
    return path;
}

// A clip with a font attached as Matroska attaches the fonts of styled subtitles.
QString FontClip() {
    const QString path = WorkDir().path() + "/fonts.mkv";
    if (QFile::exists(path))
        return path;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=1", "-f", "lavfi", "-i",
            "sine=f=440:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-attach",
            "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "-metadata:s:t",
            "mimetype=application/x-truetype-font", path});
    return path;
}

// A clip with a QuickTime timecode track, a data stream.
QString TimecodeClip() {
    const QString path = WorkDir().path() + "/timecode.mp4";
    if (QFile::exists(path))
        return path;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=1", "-f", "lavfi", "-i",
            "sine=f=440:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-timecode",
            "01:02:03:04", path});
    return path;
}

// Three subtitle events made of pictures (DVD subtitles) in a Matroska file of their own. The
// ffmpeg program cannot draw text into pictures, so the events are coded here, through the same
// libraries, from bitmaps of four colours.
void WritePictureSubtitles(const QString& path, int events) {
    ASSERT_TRUE(TFFLoader::Instance().LoadLibrarySet(RequiredLibraries()))
        << TFFLoader::Instance().LastLoadError().toStdString();
    const AVCodec* codec = FF.avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* enc = FF.avcodec_alloc_context3(codec);
    ASSERT_NE(enc, nullptr);
    enc->width = 160;
    enc->height = 120;
    enc->time_base = AVRational{1, 1000};
    ASSERT_GE(FF.avcodec_open2(enc, codec, nullptr), 0);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    int fd = file.handle();
    AVFormatContext* oc = nullptr;
    ASSERT_GE(FF.avformat_alloc_output_context2(&oc, nullptr, "matroska", nullptr), 0);
    oc->pb = OpenFdOutput(&fd);
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* st = FF.avformat_new_stream(oc, nullptr);
    ASSERT_TRUE(oc->pb && st);
    ASSERT_GE(FF.avcodec_parameters_from_context(st->codecpar, enc), 0);
    st->time_base = enc->time_base;
    FF.av_dict_set(&st->metadata, "language", "ger", 0);
    ASSERT_GE(FF.avformat_write_header(oc, nullptr), 0);

    // A 64x16 bar: transparent around, white with a black stripe whose place moves per event.
    std::vector<uint8_t> pixels(64 * 16);
    const uint32_t palette[4] = {0x00000000, 0xffffffff, 0xff000000, 0xff808080};
    AVPacket* pkt = FF.av_packet_alloc();
    for (int e = 0; e < events; ++e) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64; ++x)
                pixels[size_t(y * 64 + x)] =
                    y < 2 || y > 13 ? 0 : (x / 8 == e + 2 ? 2 : (x % 8 == 0 ? 3 : 1));
        AVSubtitleRect rect{};
        rect.x = 48;
        rect.y = 96;
        rect.w = 64;
        rect.h = 16;
        rect.nb_colors = 4;
        rect.type = SUBTITLE_BITMAP;
        rect.data[0] = pixels.data();
        rect.linesize[0] = 64;
        rect.data[1] = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(palette));
        rect.linesize[1] = 4;
        AVSubtitleRect* rects[] = {&rect};
        AVSubtitle sub{};
        sub.num_rects = 1;
        sub.rects = rects;
        sub.start_display_time = 0;
        sub.end_display_time = 400;
        sub.pts = (200 + e * 600) * 1000LL; // microseconds
        ASSERT_GE(FF.av_new_packet(pkt, 1 << 16), 0);
        const int size = FF.avcodec_encode_subtitle(enc, pkt->data, pkt->size, &sub);
        ASSERT_GT(size, 0);
        FF.av_shrink_packet(pkt, size);
        pkt->pts = pkt->dts = FF.av_rescale_q(sub.pts, AVRational{1, 1000000}, st->time_base);
        pkt->duration = FF.av_rescale_q(400, AVRational{1, 1000}, st->time_base);
        pkt->flags |= AV_PKT_FLAG_KEY;
        pkt->stream_index = 0;
        ASSERT_GE(FF.av_interleaved_write_frame(oc, pkt), 0);
    }
    ASSERT_GE(FF.av_write_trailer(oc), 0);
    FF.av_packet_free(&pkt);
    CloseFdOutput(&oc->pb);
    FF.avformat_free_context(oc);
    FF.avcodec_free_context(&enc);
}

// A clip with a picture subtitle track: H.264, AAC, and the three events above.
QString PictureSubtitleClip() {
    const QString dir = WorkDir().path();
    const QString path = dir + "/pictures.mkv";
    if (QFile::exists(path))
        return path;
    WritePictureSubtitles(dir + "/dvdsub.mkv", 3);
    Ffmpeg({"-f",       "lavfi",
            "-i",       "testsrc=s=160x120:r=25:d=2",
            "-f",       "lavfi",
            "-i",       "sine=f=440:d=2",
            "-i",       dir + "/dvdsub.mkv",
            "-map",     "0",
            "-map",     "1",
            "-map",     "2",
            "-c:v",     "libx264",
            "-pix_fmt", "yuv420p",
            "-c:a",     "aac",
            "-c:s",     "copy",
            path});
    return path;
}

// The number of packets of the output's first subtitle stream.
int SubtitlePackets(const QString& path) {
    const ProgramResult r = ExecuteProgram(
        "ffprobe", {"-v", "error", "-select_streams", "s:0", "-count_packets", "-show_entries",
                    "stream=nb_read_packets", "-of", "csv=p=0", path});
    return r.Ok ? QString::fromUtf8(r.Output).trimmed().toInt() : -1;
}

struct Cli {
    bool ok = false;
    QString out, err;
};

// quillet-cli converts one file (or, with join, joins several) into a folder of its own; the
// output's path is its line "NAME -> PATH" ("Joined -> PATH").
Cli Convert(const QStringList& sources, const QString& format, int preset, QString* output,
            bool join = false) {
    static int calls = 0;
    const QString dir =
        WorkDir().path() + "/" + format + QString::number(preset) + "-" + QString::number(++calls);
    QDir().mkpath(dir);
    QStringList args = {"convert",  "--format", format, "--preset", QString::number(preset),
                        "--output", dir};
    if (join)
        args << "--join";
    const ProgramResult r =
        ExecuteProgram(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"), args + sources);
    Cli c{r.Ok, QString::fromUtf8(r.Output), QString::fromUtf8(r.Errors)};
    const QRegularExpressionMatch m =
        QRegularExpression(" -> (.+)$", QRegularExpression::MultilineOption).match(c.out);
    *output = m.hasMatch() ? m.captured(1) : QString();
    return c;
}

QJsonObject Probe(const QString& path) {
    const ProgramResult r = ExecuteProgram("ffprobe", {"-v", "error", "-of", "json", "-show_format",
                                                       "-show_streams", "-show_chapters", path});
    EXPECT_TRUE(r.Ok) << r.Errors.toStdString();
    return QJsonDocument::fromJson(r.Output).object();
}

QList<QJsonObject> Streams(const QJsonObject& probe, const QString& type) {
    QList<QJsonObject> list;
    for (const QJsonValue& v : probe["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        if (s["codec_type"].toString() == type &&
            s["disposition"].toObject()["attached_pic"].toInt() == 0)
            list << s;
    }
    return list;
}

QStringList Values(const QList<QJsonObject>& streams,
                   const std::function<QString(const QJsonObject&)>& f) {
    QStringList out;
    for (const QJsonObject& s : streams)
        out << f(s);
    return out;
}

// A tag's value whatever the container's spelling of its name ("ARTIST", "artist").
QString TagOf(const QJsonObject& owner, const QString& key) {
    const QJsonObject tags = owner["tags"].toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    }
    return {};
}

void ExpectPlaysToEnd(const QString& path) {
    const ProgramResult r = ExecuteProgram(
        "gst-launch-1.0",
        {"playbin", "uri=" + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded),
         "video-sink=\"fakesink sync=false\"", "audio-sink=\"fakesink sync=false\""});
    EXPECT_TRUE(r.Ok && r.Output.contains("Got EOS"))
        << path.toStdString() << " did not play to its end:\n"
        << r.Output.toStdString() << r.Errors.toStdString();
}

// The loudest sample of the output's sound, in dB (ffmpeg's volumedetect).
double MaxVolume(const QString& path) {
    const ProgramResult r = ExecuteProgram("ffmpeg", {"-nostdin", "-i", path, "-map", "0:a:0",
                                                      "-af", "volumedetect", "-f", "null", "-"});
    const QRegularExpressionMatch m =
        QRegularExpression("max_volume: (-?[0-9.]+|-inf) dB").match(QString::fromUtf8(r.Errors));
    return m.hasMatch() && m.captured(1) != "-inf" ? m.captured(1).toDouble() : -1000.0;
}

struct MultiCase {
    const char* format;
    int preset;
    const char* audioCodec;
    const char* subtitleCodecs[2];
    // German as the output names it: QuickTime files take the bibliographic code.
    const char* german = "deu";
    // Where the German track's title shows: QuickTime files name a track by its handler.
    const char* titleTag = "title";
};

class KeptTracks : public ::testing::TestWithParam<MultiCase> {};

TEST_P(KeptTracks, EveryTrackChapterAndTagIsKept) {
    const MultiCase c = GetParam();
    const QString source = Film();
    ASSERT_TRUE(QFile::exists(source));
    QString output;
    const Cli r = Convert({source}, c.format, c.preset, &output);
    ASSERT_TRUE(r.ok) << r.out.toStdString() << r.err.toStdString();
    ASSERT_FALSE(output.isEmpty()) << r.out.toStdString();
    // Nothing was left out, so nothing is said.
    EXPECT_FALSE(r.out.contains("left out")) << r.out.toStdString();

    const QJsonObject probe = Probe(output);
    EXPECT_EQ(Streams(probe, "video").size(), 1);
    const QList<QJsonObject> audio = Streams(probe, "audio");
    ASSERT_EQ(audio.size(), 2);
    EXPECT_EQ(Values(audio, [](const QJsonObject& s) { return s["codec_name"].toString(); }),
              QStringList({c.audioCodec, c.audioCodec}));
    EXPECT_EQ(Values(audio, [](const QJsonObject& s) { return TagOf(s, "language"); }),
              QStringList({"eng", c.german}));
    EXPECT_EQ(Values(audio,
                     [](const QJsonObject& s) {
                         return QString::number(s["disposition"].toObject()["default"].toInt());
                     }),
              QStringList({"0", "1"}));
    const QList<QJsonObject> subtitles = Streams(probe, "subtitle");
    EXPECT_EQ(Values(subtitles, [](const QJsonObject& s) { return s["codec_name"].toString(); }),
              QStringList({c.subtitleCodecs[0], c.subtitleCodecs[1]}));
    const QJsonArray chapters = probe["chapters"].toArray();
    QStringList titles;
    for (const QJsonValue& ch : chapters)
        titles << TagOf(ch.toObject(), "title");
    EXPECT_EQ(titles, QStringList({"Opening", "Middle", "Closing"}));
    EXPECT_EQ(TagOf(probe["format"].toObject(), "title"), "Trip");
    EXPECT_EQ(TagOf(probe["format"].toObject(), "artist"), "Someone");
    EXPECT_EQ(TagOf(audio[1], c.titleTag), "Deutsch");
    if (QString(c.format) == "MKV") {
        // Matroska keeps the subtitles' languages too.
        EXPECT_EQ(Values(subtitles, [](const QJsonObject& s) { return TagOf(s, "language"); }),
                  QStringList({"eng", "fre"}));
    }
    ExpectPlaysToEnd(output);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, KeptTracks,
    ::testing::Values(MultiCase{"MKV", 2, "aac", {"subrip", "ass"}},
                      MultiCase{"WebM", 1, "opus", {"webvtt", "webvtt"}},
                      MultiCase{"MP4", 15, "aac", {"mov_text", "mov_text"}, "deu", "handler_name"},
                      MultiCase{"MOV", 1, "aac", {"mov_text", "mov_text"}, "ger", "handler_name"}),
    [](const auto& param) { return std::string(param.param.format); });

// A format of one sound track takes the default (German) one, and says what it left out.
TEST(OneSoundTrack, TakesTheDefaultTrackAndNamesWhatWasLeftOut) {
    const QString source = Film();
    ASSERT_TRUE(QFile::exists(source));
    // AVI, and the MP4 format's device presets (iPhone), hold one sound track.
    for (const auto& [format, preset] : {std::pair{"AVI", 3}, std::pair{"MP4", 3}}) {
        SCOPED_TRACE(format);
        QString output;
        const Cli r = Convert({source}, format, preset, &output);
        ASSERT_TRUE(r.ok) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("clip.mkv: kept audio 2 (deu, default); left out: audio 1 "
                                   "(eng), 2 subtitle tracks, 3 chapters\n"))
            << r.out.toStdString();
        const QJsonObject probe = Probe(output);
        EXPECT_EQ(Streams(probe, "audio").size(), 1);
        EXPECT_TRUE(Streams(probe, "subtitle").isEmpty());
        // The English track is silence; the German one a tone.
        EXPECT_GT(MaxVolume(output), -30.0);
        ExpectPlaysToEnd(output);
    }
}

// A join keeps the first file's sound tracks when the others have as many, and says so when
// they do not.
TEST(Join, KeepsTheTrackLayoutWhereTheFilesMatch) {
    const QString film = Film();
    ASSERT_TRUE(QFile::exists(film));
    const QString second = WorkDir().path() + "/second.mkv";
    ASSERT_TRUE(QFile::copy(film, second));
    const QString mono = WorkDir().path() + "/mono.mkv";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=1", "-f", "lavfi", "-i",
            "sine=f=300:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", mono});

    QString output;
    Cli r = Convert({film, second}, "MKV", 2, &output, true);
    ASSERT_TRUE(r.ok) << r.out.toStdString() << r.err.toStdString();
    QList<QJsonObject> audio = Streams(Probe(output), "audio");
    EXPECT_EQ(Values(audio, [](const QJsonObject& s) { return TagOf(s, "language"); }),
              QStringList({"eng", "deu"}));
    EXPECT_FALSE(r.out.contains("do not match")) << r.out.toStdString();
    ExpectPlaysToEnd(output);

    r = Convert({film, mono}, "MKV", 2, &output, true);
    ASSERT_TRUE(r.ok) << r.out.toStdString() << r.err.toStdString();
    audio = Streams(Probe(output), "audio");
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(TagOf(audio[0], "language"), "deu");
    EXPECT_TRUE(r.out.contains("The joined files' sound tracks do not match (clip.mkv: 2, "
                               "mono.mkv: 1): one sound track of each file was kept\n"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("clip.mkv: kept audio 2 (deu, default); left out: audio 1 (eng)"))
        << r.out.toStdString();
    ExpectPlaysToEnd(output);
}

// Attached fonts and data streams: kept where the container holds them, by the copy ("Same as
// source") and by a re-encoding alike, and named where it does not.
TEST(FontsAndData, KeptWhereTheContainerHoldsThemAndNamedWhereNot) {
    struct Case {
        QString source;
        const char* format;
        int preset;
        const char* leftOut;  // the line after the output's line; empty: nothing left out
        const char* keptType; // the kind of stream kept besides video and sound, or null
    };
    const QString fonts = FontClip(), timecode = TimecodeClip();
    ASSERT_TRUE(QFile::exists(fonts) && QFile::exists(timecode));
    const Case cases[] = {
        {fonts, "MKV", 0, "", "attachment"},
        {fonts, "MP4", 19, "fonts.mkv: kept audio 1; left out: 1 font attachment", nullptr},
        {fonts, "MKV", 2, "", "attachment"},
        {fonts, "WebM", 1, "fonts.mkv: kept audio 1; left out: 1 font attachment", nullptr},
        // MP4 and MOV write the timecode track again from the video's timecode.
        {timecode, "MP4", 19, "", "data"},
        {timecode, "MP4", 15, "", "data"},
        {timecode, "MKV", 0, "timecode.mp4: kept audio 1 (default); left out: 1 data track",
         nullptr},
        {timecode, "MP4", 3, "timecode.mp4: kept audio 1 (default); left out: 1 data track",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2 %3").arg(c.source).arg(c.format).arg(c.preset).toStdString());
        QString output;
        const Cli r = Convert({c.source}, c.format, c.preset, &output);
        ASSERT_TRUE(r.ok) << r.out.toStdString() << r.err.toStdString();
        if (*c.leftOut)
            EXPECT_TRUE(r.out.contains(QString(c.leftOut) + "\n")) << r.out.toStdString();
        else
            EXPECT_FALSE(r.out.contains("left out")) << r.out.toStdString();
        const QJsonObject probe = Probe(output);
        EXPECT_EQ(Streams(probe, "video").size(), 1);
        EXPECT_EQ(Streams(probe, "audio").size(), 1);
        const QList<QJsonObject> attachments = Streams(probe, "attachment");
        const QList<QJsonObject> data = Streams(probe, "data");
        EXPECT_EQ(attachments.size(), c.keptType && QString(c.keptType) == "attachment" ? 1 : 0);
        EXPECT_EQ(data.size(), c.keptType && QString(c.keptType) == "data" ? 1 : 0);
        if (!attachments.isEmpty()) {
            EXPECT_EQ(attachments[0]["codec_name"].toString(), "ttf");
            EXPECT_EQ(TagOf(attachments[0], "filename"), "DejaVuSans.ttf");
            EXPECT_EQ(TagOf(attachments[0], "mimetype"), "application/x-truetype-font");
        }
        if (!data.isEmpty()) {
            EXPECT_EQ(data[0]["codec_tag_string"].toString(), "tmcd");
            EXPECT_EQ(TagOf(data[0], "timecode"), "01:02:03:04");
        }
        if (c.keptType)
            ExpectPlaysToEnd(output);
    }
}

// A picture subtitle is copied into MKV, and left out and named by the formats that cannot
// hold it.
TEST(PictureSubtitles, KeptInMkvAndNamedElsewhere) {
    const QString source = PictureSubtitleClip();
    ASSERT_TRUE(QFile::exists(source));
    ASSERT_EQ(SubtitlePackets(source), 3);
    struct Case {
        const char* format;
        int preset;
        bool kept;
    };
    const Case cases[] = {{"MKV", 2, true},
                          {"MKV", 0, true},
                          {"MP4", 15, false},
                          {"WebM", 1, false},
                          {"AVI", 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.format).arg(c.preset).toStdString());
        QString output;
        const Cli r = Convert({source}, c.format, c.preset, &output);
        ASSERT_TRUE(r.ok) << r.out.toStdString() << r.err.toStdString();
        const QList<QJsonObject> subtitles = Streams(Probe(output), "subtitle");
        if (c.kept) {
            EXPECT_FALSE(r.out.contains("left out")) << r.out.toStdString();
            ASSERT_EQ(subtitles.size(), 1);
            EXPECT_EQ(subtitles[0]["codec_name"].toString(), "dvd_subtitle");
            EXPECT_EQ(TagOf(subtitles[0], "language"), "ger");
            EXPECT_EQ(SubtitlePackets(output), 3);
        } else {
            EXPECT_TRUE(subtitles.isEmpty());
            EXPECT_TRUE(
                r.out.contains("pictures.mkv: kept audio 1; left out: 1 picture subtitle track\n"))
                << r.out.toStdString();
        }
        ExpectPlaysToEnd(output);
    }
}

// The audio formats keep a song's cover picture and its tags.
TEST(Cover, AudioFormatsKeepTheCoverAndTags) {
    const QString source = Song();
    ASSERT_TRUE(QFile::exists(source));
    for (const auto& [format, preset] :
         {std::pair{"MP3", 1}, std::pair{"M4A", 0}, std::pair{"FLAC", 1}}) {
        SCOPED_TRACE(format);
        QString output;
        const Cli r = Convert({source}, format, preset, &output);
        ASSERT_TRUE(r.ok) << r.out.toStdString() << r.err.toStdString();
        EXPECT_FALSE(r.out.contains("left out")) << r.out.toStdString();
        const QJsonObject probe = Probe(output);
        int covers = 0;
        for (const QJsonValue& v : probe["streams"].toArray())
            covers += v.toObject()["disposition"].toObject()["attached_pic"].toInt();
        EXPECT_EQ(covers, 1);
        const QJsonObject f = probe["format"].toObject();
        for (const auto& [key, value] :
             {std::pair{"title", "Song"}, std::pair{"artist", "Band"}, std::pair{"album", "Record"},
              std::pair{"genre", "Rock"}, std::pair{"date", "2020"}})
            EXPECT_EQ(TagOf(f, key), value) << key;
        ExpectPlaysToEnd(output);
    }
}

// The line that names what an output left out, for the outcomes that matter.
TEST(TrackReportLine, NamesWhatWasLeftOut) {
    auto track = [](int index, int number, TTrackKind kind, const char* language, bool isDefault) {
        TTrackInfo t;
        t.Index = index;
        t.Number = number;
        t.Kind = kind;
        t.Language = language;
        t.Disposition = isDefault ? AV_DISPOSITION_DEFAULT : 0;
        return t;
    };
    auto attachment = [&](int index, int number, bool font) {
        TTrackInfo t = track(index, number, TTrackKind::Attachment, "", false);
        t.Font = font;
        return t;
    };
    const std::vector<TTrackInfo> film = {track(0, 1, TTrackKind::Video, "", true),
                                          track(1, 1, TTrackKind::Audio, "eng", false),
                                          track(2, 2, TTrackKind::Audio, "deu", true),
                                          track(3, 1, TTrackKind::TextSubtitle, "eng", false),
                                          track(4, 2, TTrackKind::BitmapSubtitle, "fre", false)};
    struct Case {
        std::vector<TTrackInfo> tracks;
        std::vector<int> kept;
        int chapters;
        bool chaptersKept;
        QString line;
    };
    const Case cases[] = {
        {film,
         {0, 2},
         3,
         false,
         "clip.mkv: kept audio 2 (deu, default); left out: audio 1 (eng), 1 subtitle track, 1 "
         "picture subtitle track, 3 chapters"},
        {film, {0, 1, 2, 3, 4}, 3, true, ""},
        {film,
         {0, 1, 2, 3},
         0,
         false,
         "clip.mkv: kept 2 audio tracks, 1 subtitle track; left out: 1 picture subtitle track"},
        // A video left out by an audio format is the user's choice, not a loss.
        {film, {1, 2, 3, 4}, 0, false, ""},
        {{track(0, 1, TTrackKind::Audio, "und", false),
          track(1, 1, TTrackKind::Picture, "", false)},
         {0},
         0,
         false,
         "clip.mkv: kept audio 1; left out: the cover picture"},
        {{track(0, 1, TTrackKind::Audio, "", false), track(1, 2, TTrackKind::Audio, "", false),
          track(2, 1, TTrackKind::Data, "", false)},
         {0},
         1,
         false,
         "clip.mkv: kept audio 1; left out: audio 2, 1 chapter, 1 data track"},
        {{track(0, 1, TTrackKind::Audio, "", false), track(1, 1, TTrackKind::Data, "", false),
          attachment(2, 1, true), attachment(3, 2, true), attachment(4, 3, false)},
         {0},
         0,
         false,
         "clip.mkv: kept audio 1; left out: 1 data track, 2 font attachments, 1 attachment"},
        // Kept attachments are not named.
        {{track(0, 1, TTrackKind::Audio, "", false), attachment(1, 1, true)}, {0, 1}, 0, false, ""},
    };
    for (const Case& c : cases) {
        TTrackOutcome outcome{c.tracks, c.kept, c.chapters, c.chaptersKept};
        EXPECT_EQ(TrackReport("clip.mkv", outcome).toStdString(), c.line.toStdString());
    }
    // The default-flagged sound track is the one chosen, else the first.
    EXPECT_EQ(ChosenAudioTrack(film), 2);
    EXPECT_EQ(ChosenAudioTrack({track(5, 1, TTrackKind::Audio, "", false),
                                track(6, 2, TTrackKind::Audio, "", false)}),
              5);
    EXPECT_EQ(ChosenAudioTrack({film[0]}), -1);
}

} // namespace
