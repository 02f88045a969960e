// The media probe on files made at test time, each property checked against ffprobe.

#include "FFDecode.h"
#include "FFInterrupt.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FFThread.h"
#include "MediaFixtures.h"
#include "MediaTestSupport.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Fixture that opens media with one TFFDecoder and records, as "level:text", every log message
// whose sender is that decoder; messages from other senders are ignored.
class MediaProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once for the suite, so every test here assumes the library set is loaded.
        // MediaProbeLibraries.OpenWithoutLibrariesRaises unloads it and loads it again before it
        // ends.
        ASSERT_TRUE(TFFLoader::Instance().LoadLibrarySet(RequiredLibraries()))
            << TFFLoader::Instance().LastLoadError().toStdString();
    }
    void SetUp() override {
        // A fresh logger for each test, so no handler from an earlier test can add to FMessages.
        FLogger = std::make_unique<TFFLogger>();
        FLogger->SetLogLevel(llInfo);
        // With main-thread delivery off, the handler can append to FMessages at once, so a test
        // can compare the list right after the call that logged.
        FLogger->SetTriggerEventInMainThread(false);
        FLogger->SetOnLog([this](QObject* sender, uint32_t, TLogLevel level, const QString& text) {
            // Only the probe's own messages are kept. A test can then expect an exact list, such
            // as two "3:no video stream." entries, without noise from other senders.
            if (sender == &FProbe)
                FMessages << QStringLiteral("%1:%2").arg(int(level)).arg(text);
        });
    }
    void TearDown() override {
        // Closes the probe before the logger goes, so any message that closing logs still has a
        // logger to reach.
        FProbe.CloseMedia();
        FLogger.reset();
    }

    std::unique_ptr<TFFLogger> FLogger;
    TFFDecoder FProbe;
    // The level is written as an int, so "3:..." means a message logged at the level whose value
    // is 3.
    QStringList FMessages; // "level:text" of the probe's messages
};

// Turns ffprobe's seconds text into whole microseconds, the unit the probe reports. For example
// "2.000000" gives 2000000, and a value ffprobe leaves out gives -1.
int64_t Micro(const QJsonValue& seconds) {
    if (seconds.isUndefined())
        return -1;
    // Rounding rather than truncating keeps values such as "0.033333" from falling one microsecond
    // short.
    return std::llround(seconds.toString().toDouble() * 1000000.0);
}
// Reads a number that ffprobe writes either as a JSON string ("size", "bit_rate") or as a JSON
// number ("start_pts", "duration_ts"). A missing key gives the caller's `missing` value.
int64_t Int(const QJsonValue& v, int64_t missing) {
    if (v.isUndefined())
        return missing;
    return v.isString() ? v.toString().toLongLong() : v.toInteger();
}
// Gives the ffprobe stream object at a stream index. ffprobe lists streams in container order, so
// its index matches the probe's stream numbers.
QJsonObject Stream(const QJsonObject& probe, int index) {
    return probe["streams"].toArray()[index].toObject();
}
// "30000/1001" as a pair.
std::pair<int, int> Fraction(const QJsonValue& v) {
    // Splits on '/' or ':', so "30000/1001" gives {30000, 1001} and a sample aspect ratio "1:1"
    // gives {1, 1}. A missing part reads as 0, so "0/0" or an absent key gives {0, 0}.
    const QStringList parts = v.toString().split(QRegularExpression("[/:]"));
    return {parts.value(0).toInt(), parts.value(1).toInt()};
}

// Every field the program reads, and the stream layout, against ffprobe's answer.
void ExpectMatchesFFprobe(TFFDecoder& probe, const QString& path) {
    // Each failing expectation below then names the file it came from.
    SCOPED_TRACE(path.toStdString());
    const QJsonObject ff = FFprobe(path);
    const QJsonObject format = ff["format"].toObject();
    const QJsonArray streams = ff["streams"].toArray();

    // ffprobe writes the size as a string. When it is absent, -1 is expected, which is also what
    // the probe returns with no file loaded.
    EXPECT_EQ(probe.FileSize(), Int(format["size"], -1));
    int firstAudio = -1, firstVideo = -1;
    // The first audio and first video streams are found by scanning ffprobe's list in order. This
    // is the same rule the probe's FirstAudioStream and FirstVideoStream are expected to follow.
    for (int i = 0; i < streams.size(); ++i) {
        const QString type = streams[i].toObject()["codec_type"].toString();
        if (type == "audio" && firstAudio < 0)
            firstAudio = i;
        if (type == "video" && firstVideo < 0)
            firstVideo = i;
    }
    EXPECT_EQ(probe.StreamCount(), streams.size());
    EXPECT_EQ(probe.FirstAudioStream(), firstAudio);
    EXPECT_EQ(probe.FirstVideoStream(), firstVideo);

    TFileStreamInfo file;
    ASSERT_TRUE(probe.GetFileInfo(file));
    EXPECT_EQ(file.Duration, Micro(format["duration"]));
    EXPECT_EQ(file.StartTime, Micro(format["start_time"]));
    // A missing bit rate is expected as 0, unlike the durations and times, which default to -1
    // through Micro.
    EXPECT_EQ(file.BitRate, Int(format["bit_rate"], 0));
    const QJsonObject tags = format["tags"].toObject();
    EXPECT_EQ(file.Title, tags["title"].toString());
    EXPECT_EQ(file.Album, tags["album"].toString());
    EXPECT_EQ(file.Comment, tags["comment"].toString());

    if (firstVideo >= 0) {
        const QJsonObject s = Stream(ff, firstVideo);
        TVideoStreamInfo v;
        // Passing -1 asks for the first video stream, the same one as firstVideo.
        ASSERT_TRUE(probe.GetVideoInfo(-1, v));
        // The probe's codec text is the short name followed by the long name in brackets, for
        // example "h264(H.264 / AVC / ...)".
        EXPECT_EQ(v.CodecName,
                  s["codec_name"].toString() + "(" + s["codec_long_name"].toString() + ")");
        EXPECT_EQ(v.Width, s["width"].toInt());
        EXPECT_EQ(v.Height, s["height"].toInt());
        EXPECT_EQ(v.BitRate, Int(s["bit_rate"], 0));
        EXPECT_STREQ(FF.av_get_pix_fmt_name(static_cast<AVPixelFormat>(v.PixelFormat)),
                     s["pix_fmt"].toString().toUtf8().constData());
        const auto avg = Fraction(s["avg_frame_rate"]);
        const auto real = Fraction(s["r_frame_rate"]);
        // The average frame rate is used unless either of its parts is 0 (ffprobe writes "0/0"
        // when it has none). In that case r_frame_rate is expected.
        const auto rate = avg.first && avg.second ? avg : real;
        EXPECT_EQ(v.FrameRateNum, rate.first);
        EXPECT_EQ(v.FrameRateDen, rate.second);
        const auto sar = Fraction(s["sample_aspect_ratio"]);
        // The display ratio is the sample aspect ratio times width over height. For example SAR
        // 1:1 at 320x240 gives 1.3333. With no usable SAR, 0 is expected.
        const float dar = sar.first && sar.second
                              ? float(double(sar.first) / sar.second * v.Width / v.Height)
                              : 0.0f;
        EXPECT_FLOAT_EQ(v.DisplayAspectRatio, dar);
        // start_pts and duration_ts are in stream time-base units, not microseconds. When ffprobe
        // omits them, AV_NOPTS_VALUE is expected.
        EXPECT_EQ(v.StreamStartTime, Int(s["start_pts"], AV_NOPTS_VALUE));
        EXPECT_EQ(v.StartTime, Micro(s["start_time"]));
        EXPECT_EQ(v.StreamDuration, Int(s["duration_ts"], AV_NOPTS_VALUE));
        EXPECT_EQ(v.Duration, Micro(s["duration"]));
    }
    if (firstAudio >= 0) {
        const QJsonObject s = Stream(ff, firstAudio);
        TAudioStreamInfo a;
        ASSERT_TRUE(probe.GetAudioInfo(-1, a));
        // The decoder's name may differ from the codec's ("mp3float" for "mp3").
        EXPECT_TRUE(a.CodecName.endsWith("(" + s["codec_long_name"].toString() + ")"))
            << a.CodecName.toStdString();
        EXPECT_EQ(a.BitRate, Int(s["bit_rate"], 0));
        EXPECT_EQ(a.Channels, s["channels"].toInt());
        EXPECT_EQ(a.SampleRate, Int(s["sample_rate"], -1));
        EXPECT_STREQ(FF.av_get_sample_fmt_name(static_cast<AVSampleFormat>(a.SampleFormat)),
                     s["sample_fmt"].toString().toUtf8().constData());
        EXPECT_EQ(a.Language, s["tags"].toObject()["language"].toString());
        EXPECT_EQ(a.StartTime, Micro(s["start_time"]));
        EXPECT_EQ(a.Duration, Micro(s["duration"]));
    }
}

// The picture ffmpeg gives for the frame at `seconds`, as packed BGR.
QByteArray FFmpegPicture(const QString& path, double seconds) {
    // The select filter keeps the first frame at or after `seconds`, with half a millisecond of
    // slack. Without it, a PTS that became a rounded decimal could land just past the frame's own
    // time and skip it. The comma is escaped so the filter parser does not split the expression
    // there.
    return RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", path, "-vf",
                                 QStringLiteral("select=gte(t\\,%1)").arg(seconds - 0.0005),
                                 "-frames:v", "1", "-pix_fmt", "bgr24", "-f", "rawvideo", "-"});
}

} // namespace

TEST_F(MediaProbe, VideoWithAudioMatchesFFprobeAndGivesTheMiddlePicture) {
    const QString path = VideoWithAudio();
    // OpenMedia is the first call, and the tests below read stream indexes and info only after it
    // has returned true.
    ASSERT_TRUE(FProbe.OpenMedia(path)) << FProbe.LastErrorText().toStdString();
    ExpectMatchesFFprobe(FProbe, path);
    EXPECT_EQ(FProbe.GetFileName(), path);
    TFileStreamInfo file;
    FProbe.GetFileInfo(file);
    // These tag values are the ones the VideoWithAudio fixture writes.
    EXPECT_EQ(file.Year, 2009);
    EXPECT_EQ(file.Track, 3);

    // The input list's order of calls: seek to the middle, decode, convert.
    ASSERT_TRUE(FProbe.SeekTo(0, file.Duration / 2)) << FProbe.LastErrorText().toStdString();
    ASSERT_TRUE(FProbe.DecodeVideoFrame(FProbe.FirstVideoStream()));
    // Allows the decoded picture to begin up to 40000 microseconds (40 ms) before the seek target,
    // since the seek is expected to land on a frame at or just before it.
    EXPECT_GE(FProbe.PicturePts(), file.Duration / 2 - 40000);
    TBitmap24 bitmap;
    ASSERT_TRUE(FProbe.FrameToBitmap(bitmap));
    EXPECT_EQ(bitmap.Width, 320);
    EXPECT_EQ(bitmap.Height, 240);
    // 960 is 320 pixels times 3 bytes of BGR, so the rows carry no padding. The comparison still
    // indexes the bitmap through Stride.
    EXPECT_EQ(bitmap.Stride, 960);

    // ffmpeg is asked for the frame at the probe's own PTS, converted from microseconds to
    // seconds, so both pictures come from the same frame.
    const QByteArray expected = FFmpegPicture(path, FProbe.PicturePts() / 1e6);
    ASSERT_EQ(expected.size(), 320 * 240 * 3);
    double difference = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 960; ++x)
            difference += std::abs(int(uint8_t(expected[y * 960 + x])) -
                                   int(bitmap.Bits[size_t(y) * size_t(bitmap.Stride) + size_t(x)]));
    // The mean absolute difference per byte must stay below 2, which leaves room for small
    // differences in scaling and rounding while still catching a wrong frame or a wrong channel
    // order.
    EXPECT_LT(difference / (320 * 240 * 3), 2.0) << "the picture differs from ffmpeg's";

    // Seeking to the start (backward first) gives the first picture again.
    ASSERT_TRUE(FProbe.SeekTo(0, 0));
    // A seek drops the held picture, so the next DecodeVideoFrame has to read again.
    EXPECT_FALSE(FProbe.PictureReady());
    ASSERT_TRUE(FProbe.DecodeVideoFrame(-1));
    EXPECT_EQ(FProbe.PicturePts(), 0);
}

TEST_F(MediaProbe, FailedSeeksSayWhere) {
    ASSERT_TRUE(FProbe.OpenMedia(VideoWithAudio()));
    FMessages.clear();
    // Mode 0 takes the position in microseconds. 100000000 is written in the message as "100.000
    // seconds".
    EXPECT_FALSE(FProbe.SeekTo(0, 100000000)); // 100 s into a 2 s file
    EXPECT_EQ(FProbe.LastErrorText(), "could not seek to position 100.000 seconds");
    EXPECT_FALSE(FProbe.SeekTo(2, 1000)); // MP4 has no byte seeking
    EXPECT_EQ(FProbe.LastErrorText(), "could not seek to position 1000 bytes");
    // Both failures are logged at level 3 and in order. The error text and the log message are the
    // same string.
    EXPECT_EQ(FMessages, QStringList({"3:could not seek to position 100.000 seconds",
                                      "3:could not seek to position 1000 bytes"}));
    // The file is still usable.
    EXPECT_TRUE(FProbe.SeekTo(0, 1000000));
    // The failed seeks leave the file open and its read position usable.
    EXPECT_TRUE(FProbe.DecodeVideoFrame(-1));
}

TEST_F(MediaProbe, AudioOnlyFile) {
    const QString path = AudioOnly();
    ASSERT_TRUE(FProbe.OpenMedia(path)) << FProbe.LastErrorText().toStdString();
    ExpectMatchesFFprobe(FProbe, path);
    EXPECT_EQ(FProbe.FirstVideoStream(), -1);

    FMessages.clear();
    TVideoStreamInfo v;
    // Width is set to a value the probe never gives, so the check below proves that a failed
    // GetVideoInfo resets the fields to -1, "" and -1.0.
    v.Width = 99;
    EXPECT_FALSE(FProbe.GetVideoInfo(-1, v));
    EXPECT_EQ(v.Width, -1);
    EXPECT_EQ(v.CodecName, "");
    EXPECT_EQ(v.DisplayAspectRatio, -1.0f);
    EXPECT_EQ(FProbe.LastErrorText(), "no video stream.");
    // DecodeVideoFrame on a file with no video logs "no video stream." again, which is why that
    // text appears twice in the expected list.
    EXPECT_FALSE(FProbe.DecodeVideoFrame(-1));
    // Stream 0 exists but is audio, which gives a different text from an index that is out of
    // range.
    EXPECT_FALSE(FProbe.GetVideoInfo(0, v));
    EXPECT_EQ(FProbe.LastErrorText(), "stream #0 is not video stream.");
    TAudioStreamInfo a;
    EXPECT_FALSE(FProbe.GetAudioInfo(5, a));
    EXPECT_EQ(a.SampleRate, -1);
    EXPECT_EQ(FProbe.LastErrorText(), "stream index #5 is invalid.");
    EXPECT_EQ(FMessages,
              QStringList({"3:no video stream.", "3:no video stream.",
                           "3:stream #0 is not video stream.", "3:stream index #5 is invalid."}));
}

TEST_F(MediaProbe, StreamWithoutContainerDuration) {
    const QString path = NoDuration();
    ASSERT_TRUE(FProbe.OpenMedia(path)) << FProbe.LastErrorText().toStdString();
    ExpectMatchesFFprobe(FProbe, path);
    TFileStreamInfo file;
    FProbe.GetFileInfo(file);
    // With no container duration the probe reports -1, the same value Micro gives for ffprobe's
    // missing "duration". Decoding still works without it.
    EXPECT_EQ(file.Duration, -1);
    ASSERT_TRUE(FProbe.DecodeVideoFrame(-1));
    TBitmap24 bitmap;
    EXPECT_TRUE(FProbe.FrameToBitmap(bitmap));
}

TEST_F(MediaProbe, ImageSequenceIsNotSeekedAndKeepsItsPicture) {
    const QString path = ImageSequence();
    ASSERT_TRUE(FProbe.OpenMedia(path)) << FProbe.LastErrorText().toStdString();
    EXPECT_EQ(FProbe.InputFormatName(), "image2");
    // ffprobe is given the numbered-file pattern in the image's folder. section('/', 0, -2) drops
    // the last path part, so "/x/y/img001.png" becomes "/x/y".
    ExpectMatchesFFprobe(FProbe, path.section('/', 0, -2) + "/img%03d.png");
    FMessages.clear();
    EXPECT_FALSE(FProbe.SeekTo(0, 500000));
    // Refusing to seek is logged at level 5, not at the level 3 used for a failed seek.
    EXPECT_EQ(FMessages, QStringList({"5:\"image2\" format cannot to be seeked."}));
    ASSERT_TRUE(FProbe.DecodeVideoFrame(-1));
    // While a picture is held, DecodeVideoFrame returns true without reading, so the PTS stays
    // that of the first image.
    ASSERT_TRUE(FProbe.DecodeVideoFrame(-1)); // ready: no further reading
    EXPECT_EQ(FProbe.PicturePts(), 0);
    TBitmap24 bitmap;
    ASSERT_TRUE(FProbe.FrameToBitmap(bitmap));
    EXPECT_EQ(bitmap.Width, 160);
    // 480 is 160 pixels times 3 bytes.
    EXPECT_EQ(bitmap.Stride, 480);
}

TEST_F(MediaProbe, ZeroSizeContainerTakesTheFileSystemSize) {
    const QString path = ZeroSizeWav();
    ASSERT_TRUE(FProbe.OpenMedia(path)) << FProbe.LastErrorText().toStdString();
    ExpectMatchesFFprobe(FProbe, path);
    // The container states a size of zero, so the probe is expected to fall back to the size on
    // disk. ExpectMatchesFFprobe has already checked that ffprobe reports the same.
    EXPECT_EQ(FProbe.FileSize(), QFileInfo(path).size());
}

TEST_F(MediaProbe, FilesThatCannotBeOpened) {
    const struct {
        QString Path;
        QString Reason;
    } cases[] = {
        {ZeroByteFile(), "Invalid argument / Invalid data found when processing input"},
        {RandomBytes(), "Invalid argument / Invalid data found when processing input"},
        {FixtureDir() + "/missing.mp4", "No such file or directory"},
        {FixtureDir(), "Is a directory"},
    };
    for (const auto& c : cases) {
        bool ffprobeOk = true;
        // Each case is first shown to fail in ffprobe too, so the probe is not expected to open a
        // file that ffprobe cannot.
        RunProgram("ffprobe", {"-v", "quiet", c.Path}, &ffprobeOk);
        EXPECT_FALSE(ffprobeOk) << c.Path.toStdString();
        FMessages.clear();
        EXPECT_FALSE(FProbe.OpenMedia(c.Path));
        // The error text is the path, ": ", then the reason, for example "/x/missing.mp4: No such
        // file or directory".
        EXPECT_EQ(FProbe.LastErrorText(), c.Path + ": " + c.Reason);
        EXPECT_EQ(FMessages, QStringList({"3:" + c.Path + ": " + c.Reason}));
        // After a failed open, the queries answer as if no file had been loaded: FileSize and the
        // stream indexes give -1 and the file name is empty.
        EXPECT_EQ(FProbe.FileSize(), -1);
        EXPECT_EQ(FProbe.FirstVideoStream(), -1);
        EXPECT_EQ(FProbe.GetFileName(), "");
        // One of the queries on the unloaded probe replaces the open's error text with "file not
        // loaded.".
        EXPECT_EQ(FProbe.LastErrorText(), "file not loaded.");
    }
    // The second argument names the input format, and a name the library does not know fails
    // before the file is read.
    EXPECT_FALSE(FProbe.OpenMedia(VideoWithAudio(), "no-such-format"));
    EXPECT_EQ(FProbe.LastErrorText(), "Unknown input format: no-such-format");
}

TEST_F(MediaProbe, TruncatedFileEndsInAnErrorText) {
    const QString path = TruncatedMp4();
    ASSERT_TRUE(FProbe.OpenMedia(path)) << FProbe.LastErrorText().toStdString();
    TFileStreamInfo file;
    FProbe.GetFileInfo(file);
    EXPECT_EQ(file.Duration, Micro(FFprobe(path)["format"].toObject()["duration"]));
    // Pictures until the data ends, then the end-of-file answer, and it stays.
    int pictures = 0;
    // The cap of 100 keeps the loop finite if the end-of-file answer never comes.
    while (FProbe.DecodeVideoFrame(-1) && pictures < 100)
        ++pictures;
    EXPECT_GT(pictures, 5);
    EXPECT_LT(pictures, 50);
    EXPECT_EQ(FProbe.LastErrorText(), "stream eof reached.");
    // Once the end is reached, a further decode still fails instead of starting over.
    EXPECT_FALSE(FProbe.DecodeVideoFrame(-1));
    // A seek clears it.
    EXPECT_TRUE(FProbe.SeekTo(0, 0));
    EXPECT_TRUE(FProbe.DecodeVideoFrame(-1));
}

TEST_F(MediaProbe, MessagesWithoutAFileAndWithoutAPicture) {
    TFileStreamInfo file;
    EXPECT_FALSE(FProbe.GetFileInfo(file));
    EXPECT_FALSE(FProbe.SeekTo(0, 0));
    EXPECT_FALSE(FProbe.DecodeVideoFrame(-1));
    // Each call without a file logs "file not loaded." at level 4. That is a different level from
    // the level 3 used by the failed-open messages.
    EXPECT_EQ(FMessages,
              QStringList({"4:file not loaded.", "4:file not loaded.", "4:file not loaded."}));
    ASSERT_TRUE(FProbe.OpenMedia(VideoWithAudio()));
    TBitmap24 bitmap;
    EXPECT_FALSE(FProbe.FrameToBitmap(bitmap));
    EXPECT_EQ(FProbe.LastErrorText(), "picture not ready, please decode first");
    FProbe.CloseMedia();
    // CloseMedia leaves the last error text as it was. It does reset the stream indexes to -1.
    EXPECT_EQ(FProbe.LastErrorText(), "picture not ready, please decode first");
    EXPECT_EQ(FProbe.FirstAudioStream(), -1);
}

TEST_F(MediaProbe, AttachedContextCannotBeSeeked) {
    AVFormatContext* ctx = nullptr;
    // The context is opened outside the probe and find_stream_info is not called. The probe still
    // finds stream 0 as the first video stream.
    ASSERT_EQ(FF.avformat_open_input(&ctx, QFile::encodeName(VideoWithAudio()).constData(), nullptr,
                                     nullptr),
              0);
    FProbe.AttachMedia(ctx, VideoWithAudio());
    EXPECT_EQ(FProbe.FirstVideoStream(), 0);
    try {
        // On an attached context, SeekTo throws TMediaError instead of returning false, so the
        // test catches it.
        FProbe.SeekTo(0, 0);
        ADD_FAILURE() << "no error raised";
    } catch (const TMediaError& e) {
        EXPECT_STREQ(e.what(), "file cannot be seeked, handle is readonly.");
    }
    FProbe.CloseMedia(); // does not close a context it did not open
    // The context is still valid after CloseMedia, so nb_streams can be read. The test then closes
    // it itself.
    EXPECT_GT(ctx->nb_streams, 0u);
    FF.avformat_close_input(&ctx);
}

TEST_F(MediaProbe, CodecTextAndDamagedStreamFields) {
    // A real context, its stream fields then set the way damaged or unusual files give them.
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(FF.avformat_open_input(&ctx, QFile::encodeName(VideoWithAudio()).constData(), nullptr,
                                     nullptr),
              0);
    // Stream info is filled in first, so codecpar holds real values before the test overwrites
    // some of them.
    ASSERT_GE(FF.avformat_find_stream_info(ctx, nullptr), 0);
    FProbe.AttachMedia(ctx, VideoWithAudio());
    AVStream* st = ctx->streams[FProbe.FirstVideoStream()];
    TVideoStreamInfo v;

    const struct {
        AVCodecID Id;
        uint32_t Tag;
        const char* Expected;
    } cases[] = {
        {AV_CODEC_ID_MPEG2TS, 0, "mpeg2ts"},
        {AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 'D'), "XVID / 0x44495658"},
        {AV_CODEC_ID_NONE, 0x01020304, "0x1020304"},
        {AV_CODEC_ID_NONE, 0x7f, "0x007f"},
    };
    for (const auto& c : cases) {
        st->codecpar->codec_id = c.Id;
        st->codecpar->codec_tag = c.Tag;
        ASSERT_TRUE(FProbe.GetVideoInfo(-1, v));
        EXPECT_EQ(v.CodecName, c.Expected);
    }

    // No sample aspect ratio: 0. A zero time-base denominator is repaired before rescaling.
    st->sample_aspect_ratio = AVRational{0, 1};
    st->codecpar->sample_aspect_ratio = AVRational{0, 1};
    // A zero denominator is the damaged case. The probe changes it to 1, and the times then scale
    // as whole seconds. For example a start_time of 2 would give 2000000.
    st->time_base = AVRational{1, 0};
    ASSERT_TRUE(FProbe.GetVideoInfo(-1, v));
    EXPECT_EQ(v.DisplayAspectRatio, 0.0f);
    EXPECT_EQ(st->time_base.den, 1);
    EXPECT_EQ(v.StartTime, st->start_time * 1000000);
    EXPECT_EQ(v.Duration, st->duration * 1000000);

    FProbe.CloseMedia();
    FF.avformat_close_input(&ctx);
}

// Not a fixture test: it changes the process-wide loader, and it ends by loading the full library
// set again for the tests that follow.
TEST(MediaProbeLibraries, OpenWithoutLibrariesRaises) {
    TFFLoader::Instance().UnloadLibrarySet(RequiredLibraries());
    TFFDecoder probe;
    try {
        probe.OpenMedia("/nonexistent.mp4");
        FAIL() << "no error raised";
    } catch (const TMediaError& e) {
        EXPECT_STREQ(e.what(), "LibAVCodec not loaded.");
    }
    // The first library missing in the order avcodec, avformat, avutil, swscale is named.
    ASSERT_TRUE(TFFLoader::Instance().LoadLibrarySet(LibrarySet({TFFLibrary::avcodec})));
    // Only avcodec is loaded now, so the error is expected to name avformat, the next library in
    // the checked order.
    EXPECT_THROW(probe.OpenMedia("/nonexistent.mp4"), TMediaError);
    try {
        probe.OpenMedia("/nonexistent.mp4");
    } catch (const TMediaError& e) {
        EXPECT_STREQ(e.what(), "LibAVFormat not loaded.");
    }
    ASSERT_TRUE(TFFLoader::Instance().LoadLibrarySet(RequiredLibraries()));
}

// ---- hostile inputs ---------------------------------------------------------------------

namespace {

// A FIFO with a writer that never writes: a read on it would block for good.
struct SilentFifo {
    // Dir is declared before Path, so Path's initializer runs after the temporary folder exists.
    QTemporaryDir Dir;
    QString Path = Dir.filePath("stalled.mp4");
    int WriterFd = -1;
    SilentFifo() {
        EXPECT_EQ(::mkfifo(QFile::encodeName(Path).constData(), 0600), 0);
        // Opening the FIFO read-write and non-blocking gives it a writer that stays open (Linux
        // allows this). The probe's own open then does not block, but any read waits for data that
        // never comes.
        WriterFd = ::open(QFile::encodeName(Path).constData(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(WriterFd, 0);
    }
    // Closing the writer last means the FIFO has a writer for the whole life of the test.
    ~SilentFifo() { ::close(WriterFd); }
};

// An interrupt callback that always asks for the blocking operation to stop.
bool Yes(void*) {
    return true;
}

// Bitwise CRC-32 with the reflected polynomial, starting from all ones and inverted at the end, as
// PNG uses for its chunks.
uint32_t Crc32(const QByteArray& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace

TEST_F(MediaProbe, StalledInputGivesUpAfterTheReadTimeout) {
    SilentFifo fifo;
    // The open waits at most the read timeout, 300 here, and then fails with "Connection timed
    // out" instead of blocking on the FIFO.
    FProbe.SetReadTimeout(300);
    EXPECT_FALSE(FProbe.OpenMedia(fifo.Path));
    EXPECT_EQ(FProbe.LastErrorText(), fifo.Path + ": Connection timed out");
}

TEST_F(MediaProbe, CancelEndsABlockedOpen) {
    SilentFifo fifo;
    // The timeout is far longer than the wait limit, so only a cancel can end this open in time.
    FProbe.SetReadTimeout(60000);
    // Cancels again and again until the open gives up: the open clears a cancel that came
    // before it began, so a single one could miss it on a busy machine.
    std::atomic<bool> returned{false};
    std::thread canceller([&] {
        (void)quillettest::WaitUntil(
            [&] {
                // Cancel is called on every poll until the main thread sets `returned`.
                // kWaitLimitMs bounds the loop if the open never returns.
                FProbe.Cancel();
                return returned.load();
            },
            "the open to give up", quillettest::kWaitLimitMs, quillettest::Events::Hold);
    });
    EXPECT_FALSE(FProbe.OpenMedia(fifo.Path));
    returned = true;
    canceller.join();
    EXPECT_EQ(FProbe.LastErrorText(), fifo.Path + ": Immediate exit requested");

    // The interrupt registry entry of the calling thread stops it too.
    TInterruptCB::Instance().AddInterrupt(CurrentThreadId(), &Yes, nullptr);
    EXPECT_FALSE(FProbe.OpenMedia(fifo.Path));
    TInterruptCB::Instance().RemoveInterrupt(CurrentThreadId(), &Yes, nullptr);
    EXPECT_EQ(FProbe.LastErrorText(), fifo.Path + ": Immediate exit requested");
}

TEST_F(MediaProbe, HugePictureIsRefusedByThePixelLimit) {
    // A small PNG whose header claims 16000 x 16000 pixels.
    QFile small(
        MakeFixture("small.png", {"-f", "lavfi", "-i", "testsrc=size=16x16", "-frames:v", "1"}));
    ASSERT_TRUE(small.open(QIODevice::ReadOnly));
    QByteArray png = small.readAll();
    // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and its type at
    // bytes 12 to 15. Width and height follow as big-endian 32-bit values at bytes 16 to 23.
    ASSERT_EQ(png.mid(12, 4), "IHDR");
    // 0x3E80 is 16000, written big-endian for both width and height.
    const char size[8] = {0, 0, 0x3E, char(0x80), 0, 0, 0x3E, char(0x80)}; // 16000, 16000
    png.replace(16, 8, QByteArray(size, 8));
    // The CRC covers the chunk type and its 13 data bytes (17 bytes from offset 12) and is stored
    // big-endian right after them, at byte 29. Without the new CRC the header chunk would no
    // longer check out.
    const uint32_t crc = Crc32(png.mid(12, 17));
    const char crcBytes[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    png.replace(29, 4, QByteArray(crcBytes, 4));
    const QString path = QDir(FixtureDir()).filePath("huge.png");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(png);
    out.close();

    // ffprobe spends 800 MB on this file. The probe's decoders refuse the picture while
    // probing, so the stream is left without a size and nothing is decoded.
    ASSERT_TRUE(FProbe.OpenMedia(path)) << FProbe.LastErrorText().toStdString();
    TVideoStreamInfo v;
    EXPECT_TRUE(FProbe.GetVideoInfo(-1, v));
    // GetVideoInfo still succeeds, but the width is 0 because the decoders refused the picture.
    EXPECT_EQ(v.Width, 0);
    EXPECT_FALSE(FProbe.DecodeVideoFrame(-1));
    EXPECT_EQ(FProbe.LastErrorText(), "frame size of codec is invalid.");
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in kilobytes, so the limit is 400 MB. One 16000x16000 picture at 3 bytes per
    // pixel would already be 768000000 bytes.
    EXPECT_LT(usage.ru_maxrss, 400 * 1024) << "kB at most; a decoded 16000x16000 needs far more";
}

TEST_F(MediaProbe, PlaylistsCannotReachOtherFiles) {
    // A good movie in another folder, and lists in this folder that name it.
    const QString movie = VideoWithAudio();
    // The segment is made in a fixture folder outside the lists' temporary folder, and the lists
    // name it by absolute path or as a file: URL.
    const QString ts =
        MakeFixture("elsewhere/seg.ts", {"-i", movie, "-c", "copy", "-bsf:v", "h264_mp4toannexb"});
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("sub"));
    // The ffconcat list names this copy by a path relative to the list's own folder.
    ASSERT_TRUE(QFile::copy(movie, dir.filePath("sub/av.mp4")));
    const struct {
        const char* Name;
        QString Text;
    } lists[] = {
        {"list.ffconcat", "ffconcat version 1.0\nfile sub/av.mp4\n"},
        {"list.m3u8",
         "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + ts + "\n#EXT-X-ENDLIST\n"},
        {"ref.m3u8",
         "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfile:" + ts + "\n#EXT-X-ENDLIST\n"},
    };
    for (const auto& l : lists) {
        const QString path = dir.filePath(l.Name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(l.Text.toUtf8());
        f.close();
        // ffprobe itself would read the movie through these lists ...
        bool ok = false;
        RunProgram("ffprobe", {"-v", "quiet", path}, &ok);
        EXPECT_TRUE(ok) << l.Name;
        // ... the probe does not.
        const bool opened = FProbe.OpenMedia(path);
        // The probe passes either by refusing the list or by opening it without reaching any video
        // stream.
        EXPECT_TRUE(!opened || FProbe.FirstVideoStream() < 0)
            << l.Name << " " << FProbe.InputFormatName().toStdString();
        // Closing between lists means each OpenMedia starts without a file loaded.
        FProbe.CloseMedia();
    }
}
