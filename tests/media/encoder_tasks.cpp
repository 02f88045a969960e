// The encoder component on FFmpeg's real libraries: conversions checked with ffprobe, join,
// stop, event order and threads, working-state errors, failing inputs and outputs.

#include "FFEncode.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "MediaFixtures.h"
#include "MediaTestSupport.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets failure messages show QStrings as text.
inline std::ostream& operator<<(std::ostream& os, const QString& s) {
    return os << s.toStdString();
}

namespace {

struct Event {
    TTerminateInfo Info;
    bool OnMainThread;
};

QString Source(const QString& name, const QString& video, const QString& audio,
               const QStringList& extra = {}) {
    QStringList args{"-f", "lavfi", "-i", video};
    if (!audio.isEmpty())
        args += QStringList{"-f", "lavfi", "-i", audio};
    return MakeFixture(name, args + extra);
}

// 320x240, 25 fps, stereo 44.1 kHz, 2 s.
QString Clip() {
    return Source("clip.mkv", "testsrc=size=320x240:rate=25:duration=2",
                  "sine=frequency=440:sample_rate=44100:duration=2",
                  {"-ac", "2", "-c:v", "mpeg4", "-q:v", "4", "-c:a", "pcm_s16le"});
}

QJsonObject StreamOf(const QJsonObject& probe, const QString& type) {
    for (const QJsonValue& v : probe.value("streams").toArray()) {
        if (v.toObject().value("codec_type").toString() == type)
            return v.toObject();
    }
    return {};
}

double Seconds(const QJsonObject& o) {
    return o.value("duration").toString().toDouble();
}

class MediaEncoder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureCoreApplication();
        ASSERT_TRUE(TFFLoader::Instance().LoadLibrarySet(RequiredLibraries()))
            << TFFLoader::Instance().LastLoadError().toStdString();
    }

    void SetUp() override {
        // Engine messages help when a conversion fails; QUILLET_TEST_LOG=1 shows them.
        if (qEnvironmentVariableIsSet("QUILLET_TEST_LOG")) {
            Logger = std::make_unique<TFFLogger>();
            Logger->SetOnLog([](QObject*, uint32_t, TLogLevel level, const QString& text) {
                if (level <= llWarning)
                    std::fprintf(stderr, "log: %s\n", text.toLocal8Bit().constData());
            });
        }
        Encoder = std::make_unique<TFFEncoder>();
        Encoder->SetOnTerminate([this](QObject*, const TTerminateInfo& info) {
            const bool main = QThread::currentThread() == QCoreApplication::instance()->thread();
            std::lock_guard<std::mutex> lock(Mutex);
            Events.push_back({info, main});
        });
    }
    void TearDown() override {
        Encoder.reset();
        Logger.reset();
    }

    std::vector<Event> Snapshot() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Events;
    }
    // Handles the main thread's events until the batch end arrives.
    ::testing::AssertionResult WaitForBatchEnd() {
        return quillettest::WaitUntil(
            [&] {
                const auto events = Snapshot();
                return !events.empty() && events.back().Info.TaskIndex == -1;
            },
            "the batch's end", 120000);
    }
    QString Out(const QString& name) { return QDir(Dir.path()).filePath(name); }

    QTemporaryDir Dir;
    std::unique_ptr<TFFLogger> Logger;
    std::unique_ptr<TFFEncoder> Encoder;
    std::mutex Mutex;
    std::vector<Event> Events;
};

struct Conversion {
    const char* Name;
    const char* Source; // "clip" or "odd"
    TOutputOptions Options;
    const char* VideoCodec; // nullptr: no video stream
    int Width, Height;
    const char* Rate;
    const char* AudioCodec;
    int SampleRate, Channels;
};

TOutputOptions Make(std::function<void(TOutputOptions&)> fill) {
    TOutputOptions o;
    fill(o);
    return o;
}

// One batch of single-file tasks, each output checked with ffprobe.
TEST_F(MediaEncoder, SingleTaskConversionsPlayWithTheRequestedParameters) {
    const QString clip = Clip();
    // An odd picture size, which neither H.264 nor RealVideo 2 take as it is.
    const QString odd = Source("odd.mkv", "testsrc=size=321x241:rate=25:duration=2",
                               "sine=sample_rate=22050:duration=2",
                               {"-c:v", "ffv1", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
    const QString textA = "flags=+loop\r\ncmp=+chroma\r\ndeblockalpha=0\r\ndeblockbeta=0\r\n"
                          "crf=24\r\nrefs=1\r\ncoder=0\r\nme_range=16\r\nsubq=5\r\n"
                          "partitions=+parti4x4+parti8x8+partp8x8\r\ng=250\r\nkeyint_min=25\r\n"
                          "level=30\r\nqmin=10\r\nqmax=51\r\ntrellis=2\r\nsc_threshold=40\r\n"
                          "i_qfactor=0.71\r\n";
    const std::vector<Conversion> cases = {
        {"xvid.avi", "clip", Make([](TOutputOptions& o) {
             o.VideoCodec = "mpeg4";
             o.VideoTag = "XVID";
             o.FrameSize = "160x120";
             o.VideoBitrate = 768000;
             o.AudioCodec = "libmp3lame";
             o.AudioChannels = 2;
             o.AudioSampleRate = 44100;
             o.AudioBitrate = 96000;
         }),
         "mpeg4", 160, 120, "25/1", "mp3", 44100, 2},
        {"ipod.mp4", "clip", Make([&](TOutputOptions& o) {
             o.VideoCodec = "libx264";
             o.FrameSize = "176x144";
             o.FrameRate = "30";
             o.VideoBitrate = 500000;
             o.AudioCodec = "libfaac";
             o.AudioChannels = 2;
             o.AudioSampleRate = 48000;
             o.AudioBitrate = 128000;
             o.ExtOptions = textA;
         }),
         "h264", 176, 144, "30/1", "aac", 48000, 2},
        {"x264default.mov", "clip", Make([](TOutputOptions& o) {
             o.VideoCodec = "libx264";
             o.VideoPreset = "libx264-default";
             o.VideoBitrate = 1200000;
             o.AudioCodec = "libfaac";
             o.AudioChannels = 2;
             o.AudioSampleRate = 48000;
             o.AudioBitrate = 320000;
         }),
         "h264", 320, 240, "25/1", "aac", 48000, 2},
        {"clip.wmv", "clip", Make([](TOutputOptions& o) {
             o.VideoCodec = "wmv2";
             o.FrameSize = "192x144";
             o.FrameRate = "20";
             o.VideoBitrate = 176000;
             o.AudioCodec = "wmav2";
             o.AudioChannels = 2;
             o.AudioSampleRate = 32000;
             o.AudioBitrate = 48000;
         }),
         "wmv2", 192, 144, "20/1", "wmav2", 32000, 2},
        {"audio.mp3", "clip", Make([](TOutputOptions& o) {
             o.DisableVideo = true;
             o.AudioCodec = "libmp3lame";
             o.AudioChannels = 2;
             o.AudioSampleRate = 48000;
             o.AudioBitrate = 128000;
         }),
         nullptr, 0, 0, nullptr, "mp3", 48000, 2},
        {"odd.aac", "clip", Make([](TOutputOptions& o) {
             o.DisableVideo = true;
             o.AudioCodec = "libfaac";
             o.AudioChannels = 1;
             o.AudioSampleRate = 22500;
             o.AudioBitrate = 112000;
         }),
         nullptr, 0, 0, nullptr, "aac", 22050, 1},
        {"odd.m4a", "clip", Make([](TOutputOptions& o) {
             o.DisableVideo = true;
             o.AudioChannels = 2;
             o.AudioSampleRate = 44800;
             o.AudioBitrate = 256000;
         }),
         nullptr, 0, 0, nullptr, "aac", 44100, 2},
        {"phone.3gp", "clip", Make([](TOutputOptions& o) {
             o.VideoCodec = "h263";
             o.FrameSize = "176x144";
             o.FrameRate = "12";
             o.VideoBitrate = 240000;
             o.AudioChannels = 1;
             o.AudioSampleRate = 8000;
             o.AudioBitrate = 12200;
         }),
         "h263", 176, 144, "12/1", "aac", 8000, 1},
        {"odd.mp4", "odd", Make([](TOutputOptions& o) {
             o.VideoCodec = "libx264";
             o.VideoPreset = "libx264-default";
             o.VideoBitrate = 400000;
         }),
         "h264", 320, 240, "25/1", "aac", 22050, 1},
        {"odd.rm", "odd", Make([](TOutputOptions& o) {
             o.VideoCodec = "rv20";
             o.VideoBitrate = 256000;
         }),
         "rv20", 320, 240, "25/1", "ac3", 32000, 1}, // AC-3 has no 22.05 kHz
        {"dvd.mpg", "clip", Make([](TOutputOptions& o) {
             o.TargetType = 3;
             o.TargetNorm = 2;
             o.FrameRate = "30000/1001";
             o.AspectRatio = "4:3";
             o.VideoBitrate = 4000000;
             o.AudioCodec = "mp2";
             o.AudioChannels = 2;
             o.AudioSampleRate = 48000;
             o.AudioBitrate = 224000;
         }),
         "mpeg2video", 720, 480, "30000/1001", "mp2", 48000, 2},
        {"vorbis.ogg", "clip", Make([](TOutputOptions& o) {
             o.DisableVideo = true;
             o.AudioCodec = "libvorbis";
             o.VideoCodec = "libtheora";
             o.AudioSampleRate = 44100;
             o.ExtOptions = "aq=4.97";
         }),
         nullptr, 0, 0, nullptr, "vorbis", 44100, 2},
        {"level5.flac", "clip", Make([](TOutputOptions& o) {
             o.DisableVideo = true;
             o.AudioCodec = "flac";
             o.ExtOptions = "compression_level=5";
         }),
         nullptr, 0, 0, nullptr, "flac", 44100, 2},
    };
    for (const Conversion& c : cases) {
        const int task = Encoder->AddTask(QString::fromLatin1(c.Source) == "odd" ? odd : clip);
        ASSERT_GE(task, 0) << Encoder->LastErrorText();
        ASSERT_TRUE(Encoder->SetOutputFile(task, Out(c.Name), c.Options))
            << c.Name << ": " << Encoder->LastErrorText().toStdString();
    }
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Conversion& c = cases[i];
        const TTerminateInfo& info = events[i].Info;
        EXPECT_TRUE(info.Finished && !info.ErrorOccurred)
            << c.Name << ": " << info.ErrorMessage.toStdString();
        const QJsonObject probe = FFprobe(Out(c.Name));
        const QJsonObject v = StreamOf(probe, "video");
        const QJsonObject a = StreamOf(probe, "audio");
        if (c.VideoCodec) {
            EXPECT_EQ(v.value("codec_name").toString(), c.VideoCodec) << c.Name;
            EXPECT_EQ(v.value("width").toInt(), c.Width) << c.Name;
            EXPECT_EQ(v.value("height").toInt(), c.Height) << c.Name;
            EXPECT_EQ(v.value("r_frame_rate").toString(), c.Rate) << c.Name;
        } else {
            EXPECT_TRUE(v.isEmpty()) << c.Name;
        }
        EXPECT_EQ(a.value("codec_name").toString(), c.AudioCodec) << c.Name;
        EXPECT_EQ(a.value("sample_rate").toString().toInt(), c.SampleRate) << c.Name;
        EXPECT_EQ(a.value("channels").toInt(), c.Channels) << c.Name;
        // Two seconds, within one frame (audio-only: within one 40 ms step as well).
        const double duration = Seconds(probe.value("format").toObject());
        const double frame = c.Rate ? 1.0 / (QString(c.Rate).section('/', 0, 0).toDouble() /
                                             QString(c.Rate).section('/', 1, 1).toDouble())
                                    : 0.04;
        const QString name = QString::fromLatin1(c.Name);
        if (name.endsWith(".aac")) {
            // ADTS stores no duration: ffprobe estimates it from the bit rate, as it does for
            // the ffmpeg program's own output (2.09 s here). Count the samples instead.
            const QByteArray packets = RunProgram(
                "ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                            "stream=nb_read_packets", "-of", "default=nw=1:nk=1", Out(c.Name)});
            // AAC adds one frame of encoder delay and pads the last frame.
            EXPECT_NEAR(packets.trimmed().toInt() * 1024.0 / c.SampleRate, 2.0,
                        2 * 1024.0 / c.SampleRate + 1e-6);
        } else if (!name.endsWith(".wmv")) { // ASF adds its preroll to the container's time
            EXPECT_NEAR(duration, 2.0, frame + 0.03) << c.Name;
        }
        if (c.VideoCodec) {
            const QByteArray frames =
                RunProgram("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                       "-show_entries", "stream=nb_read_frames", "-of",
                                       "default=nw=1:nk=1", Out(c.Name)});
            EXPECT_NEAR(frames.trimmed().toDouble() * frame, 2.0, frame + 1e-6) << c.Name;
        }
    }
    EXPECT_TRUE(
        QDir(Dir.path()).entryList({"*.quillet-part"}, QDir::Hidden | QDir::Files).isEmpty());
}

// Variable frame rate, as the converter's automatic mode treats it: containers without
// per-frame times get a constant rate (the gap filled with repeated pictures), AVI and
// Matroska keep the pictures as they come.
TEST_F(MediaEncoder, VariableFrameRateFollowsTheContainer) {
    const QString vfr =
        Source("vfr.mkv", "testsrc=size=160x120:rate=25:duration=2", "",
               {"-vf", "select='not(between(n\\,10\\,29))'", "-vsync", "vfr", "-c:v", "mpeg4"});
    const std::pair<const char*, int> cases[] = {
        {"vfr.mp4", 50}, {"vfr.mpg", 50}, {"vfr.avi", 30}, {"vfr_out.mkv", 30}};
    for (const auto& [name, frames] : cases) {
        const int task = Encoder->AddTask(vfr);
        ASSERT_GE(task, 0) << Encoder->LastErrorText();
        TOutputOptions o;
        o.VideoCodec = "mpeg4";
        ASSERT_TRUE(Encoder->SetOutputFile(task, Out(name), o)) << Encoder->LastErrorText();
    }
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    for (const auto& [name, frames] : cases) {
        const QByteArray counted = RunProgram(
            "ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames", "-of", "default=nw=1:nk=1", Out(name)});
        EXPECT_EQ(counted.trimmed().toInt(), frames) << name;
        EXPECT_NEAR(Seconds(FFprobe(Out(name)).value("format").toObject()), 2.0, 0.045) << name;
    }
}

// StartTask(0): every task runs on the caller's thread, one after another, and the events
// come right there; RecordingTime ("t") cuts the output.
TEST_F(MediaEncoder, UnthreadedStartRunsOnTheCallersThread) {
    const QString clip = Clip();
    for (int i = 0; i < 2; ++i) {
        const int task = Encoder->AddTask(clip);
        TOutputOptions o;
        o.DisableVideo = true;
        o.RecordingTime = 1000000;
        ASSERT_TRUE(Encoder->SetOutputFile(task, Out(QString("cut%1.wav").arg(i)), o));
    }
    Encoder->StartTask(0);
    const auto events = Snapshot(); // all delivered before StartTask returned
    ASSERT_EQ(events.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].Info.TaskIndex, i < 2 ? i : -1);
        EXPECT_TRUE(events[i].Info.Finished) << events[i].Info.ErrorMessage;
        EXPECT_TRUE(events[i].OnMainThread);
    }
    EXPECT_NEAR(Seconds(FFprobe(Out("cut1.wav")).value("format").toObject()), 1.0, 0.03);
}

// Without join, each output takes the first suitable stream of the task's inputs: pictures
// from a silent video, sound from a separate file; and one task can write several outputs.
TEST_F(MediaEncoder, InputsOfOneTaskFeedEachOutputAndOutputsShareThem) {
    const QString silent =
        Source("silent.mkv", "testsrc=size=160x120:rate=25:duration=2", "", {"-c:v", "mpeg4"});
    const QString sound = Source("sound.wav", "sine=sample_rate=44100:duration=2", "", {});
    const int task = Encoder->AddTask(silent);
    ASSERT_TRUE(Encoder->AddInputFile(task, sound)) << Encoder->LastErrorText();
    TOutputOptions both;
    both.VideoCodec = "libx264";
    both.AudioCodec = "aac";
    ASSERT_TRUE(Encoder->SetOutputFile(task, Out("both.mp4"), both)) << Encoder->LastErrorText();
    TOutputOptions audio;
    audio.DisableVideo = true;
    ASSERT_TRUE(Encoder->SetOutputFile(task, Out("also.mp3"), audio)) << Encoder->LastErrorText();
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].Info.Finished) << events[0].Info.ErrorMessage;
    const QJsonObject probe = FFprobe(Out("both.mp4"));
    EXPECT_EQ(StreamOf(probe, "video").value("codec_name").toString(), "h264");
    EXPECT_EQ(StreamOf(probe, "audio").value("codec_name").toString(), "aac");
    EXPECT_NEAR(Seconds(StreamOf(probe, "video")), 2.0, 0.04 + 1e-6);
    EXPECT_NEAR(Seconds(StreamOf(probe, "audio")), 2.0, 0.05);
    const QJsonObject mp3 = FFprobe(Out("also.mp3"));
    EXPECT_TRUE(StreamOf(mp3, "video").isEmpty());
    EXPECT_EQ(StreamOf(mp3, "audio").value("codec_name").toString(), "mp3");
}

// Two MP3 streams back to back in one file: the sound changes its rate and channels mid-stream,
// and encoders that take frames of one fixed size only (MP2, WMA, AC-3) still get them.
TEST_F(MediaEncoder, SoundThatChangesFormatMidStreamReachesFixedSizeEncoders) {
    const QString first = Source("first.mp3", "sine=sample_rate=44100:duration=1.3", "",
                                 {"-ac", "2", "-c:a", "libmp3lame"});
    const QString second = Source("second.mp3", "sine=sample_rate=32000:duration=1.1", "",
                                  {"-ac", "1", "-c:a", "libmp3lame"});
    const QString both = QDir(FixtureDir()).filePath("changing.mp3");
    QFile out(both);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    for (const QString& part : {first, second}) {
        QFile in(part);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        out.write(in.readAll());
    }
    out.close();
    const char* const outputs[][2] = {
        {"changing.mp2", "mp2"}, {"changing.wma", "wmav2"}, {"changing.ac3", "ac3"}};
    for (const auto& [name, codec] : outputs) {
        const int task = Encoder->AddTask(both);
        ASSERT_GE(task, 0) << Encoder->LastErrorText();
        TOutputOptions o;
        o.AudioCodec = codec;
        o.AudioSampleRate = 44100;
        o.AudioChannels = 2;
        ASSERT_TRUE(Encoder->SetOutputFile(task, Out(name), o)) << Encoder->LastErrorText();
    }
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(events[i].Info.Finished && !events[i].Info.ErrorOccurred)
            << outputs[i][0] << ": " << events[i].Info.ErrorMessage;
        const QJsonObject probe = FFprobe(Out(outputs[i][0]));
        EXPECT_EQ(StreamOf(probe, "audio").value("codec_name").toString(), outputs[i][1]);
        EXPECT_NEAR(Seconds(probe.value("format").toObject()), 2.4, 0.3) << outputs[i][0];
    }
}

// The source's tags reach every container that holds them.
TEST_F(MediaEncoder, SourceTagsAreCarriedIntoTheOutput) {
    const QString source = VideoWithAudio();
    const char* const names[] = {"tags.mp4", "tags.mp3",  "tags.avi", "tags.wma",
                                 "tags.ogg", "tags.flac", "tags.mkv"};
    for (const char* name : names) {
        const int task = Encoder->AddTask(source);
        ASSERT_GE(task, 0) << Encoder->LastErrorText();
        TOutputOptions o;
        o.DisableVideo = true;
        ASSERT_TRUE(Encoder->SetOutputFile(task, Out(name), o)) << Encoder->LastErrorText();
    }
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), std::size(names) + 1);
    for (size_t i = 0; i < std::size(names); ++i) {
        ASSERT_FALSE(events[i].Info.ErrorOccurred)
            << names[i] << ": " << events[i].Info.ErrorMessage;
        const QJsonObject probe = FFprobe(Out(names[i]));
        // Ogg keeps the tags in the sound's comment header; names differ in case between
        // containers, and AVI reads its album back as "product".
        QMap<QString, QString> tags;
        for (const QJsonObject& holder :
             {probe.value("format").toObject(), StreamOf(probe, "audio")}) {
            const QJsonObject raw = holder.value("tags").toObject();
            for (auto it = raw.begin(); it != raw.end(); ++it)
                tags[it.key().toLower()] = it.value().toString();
        }
        EXPECT_EQ(tags.value("title"), "Test title") << names[i];
        EXPECT_EQ(tags.value("artist"), "Test artist") << names[i];
        EXPECT_EQ(tags.value("album", tags.value("product")), "Test album") << names[i];
        EXPECT_TRUE(tags.value("date").startsWith("2009") ||
                    tags.value("date_recorded").startsWith("2009") ||
                    tags.value("year").startsWith("2009"))
            << names[i];
    }
}

TEST_F(MediaEncoder, RotatedVideoIsTurnedUpright) {
    // FFmpeg writes the rotation only when it copies the stream.
    const QString upright =
        Source("upright.mp4", "testsrc=size=320x240:rate=25:duration=2", "", {"-c:v", "libx264"});
    const QString rotated =
        MakeFixture("rotated.mp4", {"-i", upright, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    const int task = Encoder->AddTask(rotated);
    ASSERT_GE(task, 0) << Encoder->LastErrorText();
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    ASSERT_TRUE(Encoder->SetOutputFile(task, Out("upright.avi"), o)) << Encoder->LastErrorText();
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    const QJsonObject v = StreamOf(FFprobe(Out("upright.avi")), "video");
    EXPECT_EQ(v.value("width").toInt(), 240);
    EXPECT_EQ(v.value("height").toInt(), 320);
}

// "copy" passes the source's packets on unchanged: whole files, a copied stream beside an
// encoded one, a cut at the recording time, the rotation kept; and the clear refusals.
TEST_F(MediaEncoder, StreamCopyPassesPacketsOnUnchanged) {
    const QString clip = Clip(); // MPEG-4 + PCM in Matroska, 2 s
    const QString upright =
        Source("upright.mp4", "testsrc=size=320x240:rate=25:duration=2", "", {"-c:v", "libx264"});
    const QString rotated =
        MakeFixture("rotated.mp4", {"-i", upright, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    struct Case {
        const char* Name;
        QString Input;
        const char* VideoCodec;
        const char* AudioCodec;
        int64_t RecordingTime; // us, or kNoTime
        const char* VideoOut;
        const char* AudioOut; // "" without audio
        double Seconds;
    } cases[] = {
        {"copy.mkv", clip, "copy", "copy", kNoTime, "mpeg4", "pcm_s16le", 2.0},
        {"half.mp4", clip, "copy", "aac", kNoTime, "mpeg4", "aac", 2.0},
        {"cut.mkv", clip, "copy", "copy", 1000000, "mpeg4", "pcm_s16le", 1.0},
        {"turned.mp4", rotated, "copy", "", kNoTime, "h264", "", 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Encoder->ClearTasks();
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Events.clear();
        }
        const int task = Encoder->AddTask(c.Input);
        ASSERT_GE(task, 0) << Encoder->LastErrorText();
        TOutputOptions o;
        o.VideoCodec = c.VideoCodec;
        o.AudioCodec = c.AudioCodec;
        if (c.RecordingTime != kNoTime)
            o.ExtOptions = "t=1";
        ASSERT_TRUE(Encoder->SetOutputFile(task, Out(c.Name), o)) << Encoder->LastErrorText();
        Encoder->StartTask(1);
        ASSERT_TRUE(WaitForBatchEnd());
        ASSERT_TRUE(Snapshot()[0].Info.Finished) << Snapshot()[0].Info.ErrorMessage;
        const QJsonObject probe = FFprobe(Out(c.Name));
        const QJsonObject v = StreamOf(probe, "video");
        EXPECT_EQ(v.value("codec_name").toString(), c.VideoOut);
        EXPECT_EQ(StreamOf(probe, "audio").value("codec_name").toString(), c.AudioOut);
        EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(),
                    c.Seconds, 0.1);
        // The copy decodes without a single complaint.
        const ProgramResult decode = ExecuteProgram(
            "ffmpeg", {"-v", "error", "-nostdin", "-i", Out(c.Name), "-f", "null", "-"});
        EXPECT_TRUE(decode.Ok && decode.Errors.isEmpty()) << decode.Errors.toStdString();
        if (QString(c.Name) == "turned.mp4") {
            const QJsonArray side = v.value("side_data_list").toArray();
            ASSERT_FALSE(side.isEmpty());
            EXPECT_EQ(std::abs(side[0].toObject().value("rotation").toInt()), 90);
        }
    }

    // Refused with a clear text: a codec the container does not take, copy with filters, and
    // copy in a joining output.
    Encoder->ClearTasks();
    int task = Encoder->AddTask(clip);
    ASSERT_GE(task, 0);
    TOutputOptions pcmInMp4;
    pcmInMp4.VideoCodec = "copy";
    pcmInMp4.AudioCodec = "copy";
    EXPECT_FALSE(Encoder->SetOutputFile(task, Out("pcm.mp4"), pcmInMp4));
    EXPECT_EQ(Encoder->LastErrorText(),
              Out("pcm.mp4") + ": the audio codec 'pcm_s16le' cannot be copied into mp4");
    TOutputOptions filtered;
    filtered.VideoCodec = "copy";
    filtered.VideoFilters = "hflip";
    EXPECT_FALSE(Encoder->SetOutputFile(task, Out("flip.mkv"), filtered));
    EXPECT_EQ(Encoder->LastErrorText(),
              Out("flip.mkv") + ": filtering and stream copy cannot be used together");
    TOutputOptions joined;
    joined.VideoCodec = "copy";
    joined.Join = true;
    EXPECT_FALSE(Encoder->SetOutputFile(task, Out("join.mkv"), joined));
    EXPECT_EQ(Encoder->LastErrorText(),
              Out("join.mkv") + ": inputs cannot be joined with stream copy");
    EXPECT_FALSE(QFile::exists(Out("pcm.mp4")));
}

// Two passes queued in one batch: the first writes the video encoder's statistics, the second
// reads them (MPEG-4 through the encoder's statistics, x264 through its own file). A second
// pass without its statistics fails with the log's name.
TEST_F(MediaEncoder, TwoPassesInOneBatch) {
    const QString clip = Clip();
    struct Case {
        const char* Codec;
        const char* Out;
    } cases[] = {{"mpeg4", "two.avi"}, {"libx264", "two.mp4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Codec);
        Encoder->ClearTasks();
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Events.clear();
        }
        const QString prefix = Out(QStringLiteral("stats-") + c.Codec);
        for (int pass : {1, 2}) {
            const int task = Encoder->AddTask(clip);
            ASSERT_GE(task, 0) << Encoder->LastErrorText();
            TOutputOptions o;
            o.VideoCodec = c.Codec;
            o.VideoBitrate = 300000;
            o.DisableAudio = true;
            o.ExtOptions = QStringLiteral("pass=%1\r\npasslogfile=%2").arg(pass).arg(prefix);
            const QString name = pass == 1 ? QStringLiteral("first-") + c.Out : QString(c.Out);
            ASSERT_TRUE(Encoder->SetOutputFile(task, Out(name), o)) << Encoder->LastErrorText();
        }
        Encoder->StartTask(1);
        ASSERT_TRUE(WaitForBatchEnd());
        const auto events = Snapshot();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_TRUE(events[0].Info.Finished) << events[0].Info.ErrorMessage;
        EXPECT_TRUE(events[1].Info.Finished) << events[1].Info.ErrorMessage;
        EXPECT_GT(QFileInfo(prefix + "-0.log").size(), 0);
        const QJsonObject v = StreamOf(FFprobe(Out(c.Out)), "video");
        EXPECT_EQ(v.value("codec_name").toString(), c.Codec == QString("mpeg4") ? "mpeg4" : "h264");
        EXPECT_NEAR(Seconds(v), 2.0, 0.1);
    }

    Encoder->ClearTasks();
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Events.clear();
    }
    const int task = Encoder->AddTask(clip);
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    o.DisableAudio = true;
    o.ExtOptions = QStringLiteral("pass=2\r\npasslogfile=") + Out("none");
    ASSERT_TRUE(Encoder->SetOutputFile(task, Out("second.avi"), o)) << Encoder->LastErrorText();
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].Info.ErrorOccurred);
    EXPECT_TRUE(events[0].Info.ErrorMessage.startsWith("Error reading log file '" + Out("none") +
                                                       "-0.log' for pass-2 encoding"))
        << events[0].Info.ErrorMessage;
    EXPECT_FALSE(QFile::exists(Out("second.avi")));
}

TEST_F(MediaEncoder, JoinPlaysInputsOfDifferentSizesAndRatesBackToBack) {
    const QString a = Clip();
    const QString b =
        Source("small15.mkv", "testsrc=size=160x120:rate=15:duration=2",
               "sine=sample_rate=22050:duration=2", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"});
    const QString c =
        Source("mid30.mp4", "testsrc=size=240x180:rate=30:duration=2",
               "sine=sample_rate=48000:duration=2", {"-ac", "2", "-c:v", "libx264", "-c:a", "aac"});
    std::vector<TProgressInfo> reports;
    bool progressOnMain = true;
    Encoder->SetProgressInterval(100);
    Encoder->SetOnProgress([&](QObject*, PProgressInfo p) {
        progressOnMain =
            progressOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
        reports.push_back(*p);
    });
    const int task = Encoder->AddTask(a);
    ASSERT_GE(task, 0);
    ASSERT_TRUE(Encoder->AddInputFile(task, b)) << Encoder->LastErrorText();
    ASSERT_TRUE(Encoder->AddInputFile(task, c)) << Encoder->LastErrorText();
    TOutputOptions o;
    o.VideoCodec = "libx264";
    o.AudioCodec = "libfaac";
    o.Join = true;
    ASSERT_TRUE(Encoder->SetOutputFile(task, Out("joined.mp4"), o)) << Encoder->LastErrorText();
    TOutputOptions second;
    second.Join = true;
    EXPECT_FALSE(Encoder->SetOutputFile(task, Out("again.mp4"), second));
    EXPECT_EQ(Encoder->LastErrorText(), "Cannot join more than one output file.");
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].Info.Finished) << events[0].Info.ErrorMessage.toStdString();
    const QJsonObject probe = FFprobe(Out("joined.mp4"));
    const QJsonObject v = StreamOf(probe, "video");
    const QJsonObject au = StreamOf(probe, "audio");
    EXPECT_EQ(v.value("width").toInt(), 320);
    EXPECT_EQ(v.value("height").toInt(), 240);
    EXPECT_EQ(v.value("r_frame_rate").toString(), "25/1");
    EXPECT_NEAR(Seconds(v), 6.0, 0.04 + 1e-6);
    EXPECT_NEAR(Seconds(au), 6.0, 0.05);
    EXPECT_EQ(au.value("channels").toInt(), 2);
    EXPECT_EQ(au.value("sample_rate").toString(), "44100");
    // Progress: on the main thread, the expected duration is the sum, the last report ends it.
    ASSERT_FALSE(reports.empty());
    EXPECT_NEAR(static_cast<double>(reports.front().TotalDuration) / 1e6, 6.0, 0.1);
    EXPECT_TRUE(progressOnMain);
    EXPECT_EQ(reports.back().InputIndex, -1);
    // The H.264 encoder's quantizer, in the reports while it runs (its flush marks none).
    float quality = -1.0f;
    bool running = false;
    for (const TProgressInfo& r : reports) {
        quality = std::max(quality, r.Quality);
        running = running || r.InputIndex >= 0;
    }
    if (running) {
        EXPECT_GT(quality, 0.0f);
    }
    EXPECT_GT(reports.back().BitRate, 0.0f);
    EXPECT_GT(reports.back().FrameNumber, 140);
    EXPECT_GT(reports.back().CurrentSize, 0);
    EXPECT_NEAR(static_cast<double>(reports.back().CurrentDuration) / 1e6, 6.0, 0.1);
}

// A join input without pictures shows a black one (first) or the last one (later) for as long
// as it sounds, so the sound of every input starts with its pictures.
TEST_F(MediaEncoder, JoinInputsWithoutPicturesKeepTheirTime) {
    const QString sound = Source("sound13.wav", "sine=sample_rate=44100:duration=1.3", "", {});
    const QString clip = Clip();
    const int task = Encoder->AddTask(sound);
    ASSERT_GE(task, 0);
    ASSERT_TRUE(Encoder->AddInputFile(task, clip)) << Encoder->LastErrorText();
    ASSERT_TRUE(Encoder->AddInputFile(task, sound)) << Encoder->LastErrorText();
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    o.AudioCodec = "aac";
    o.Join = true;
    ASSERT_TRUE(Encoder->SetOutputFile(task, Out("pictureless.mp4"), o))
        << Encoder->LastErrorText();
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 2u);
    ASSERT_FALSE(events[0].Info.ErrorOccurred) << events[0].Info.ErrorMessage;
    const QJsonObject probe = FFprobe(Out("pictureless.mp4"));
    const QJsonObject v = StreamOf(probe, "video");
    ASSERT_FALSE(v.isEmpty()) << "the first input has no pictures, the second has";
    EXPECT_EQ(v.value("width").toInt(), 320);
    // 1.3 + 2 + 1.3 s of sound, and pictures for all of it.
    EXPECT_NEAR(Seconds(probe.value("format").toObject()), 4.6, 0.15);
    EXPECT_NEAR(Seconds(v), Seconds(StreamOf(probe, "audio")), 0.1);
}

// SVT-AV1 cannot be freed, nor ended, before it has been given a picture. Here no picture
// reaches it: the trial open when the output is set, then a run whose output starts after the
// clip's end. The task ends (with an output without pictures) instead of waiting for ever.
TEST_F(MediaEncoder, AnSvtAv1EncoderThatNoPictureReachedEnds) {
    const int task = Encoder->AddTask(Clip());
    ASSERT_GE(task, 0);
    TOutputOptions o;
    o.VideoCodec = "libsvtav1";
    o.DisableAudio = true;
    o.StartTime = 10 * 1000000; // the clip lasts 2 s
    ASSERT_TRUE(Encoder->SetOutputFile(task, Out("nothing.mkv"), o)) << Encoder->LastErrorText();
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].Info.ErrorOccurred) << events[0].Info.ErrorMessage;
}

// Tasks into AV1 that end before SVT-AV1 has coded a picture: a video stream none of whose
// pictures decodes, a file cut short after its first pictures, and a batch stopped as soon as
// its output is open, while its first pictures are still queued for the encoder. Each task ends and is reported (a failure names its reason), and the batch end
// arrives; nothing waits for the encoder for ever.
TEST_F(MediaEncoder, AnSvtAv1TaskThatEndsBeforeItsFirstPictureIsReported) {
    const QString clip = Clip();
    // Every byte of every video packet changed: the decoder finds no picture in any.
    const QString noise = MakeFixture(
        "av1-noise.mkv", {"-i", clip, "-c", "copy", "-bsf:v", "noise=amount=1", "-map", "0"});
    QFile whole(clip);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QString cut = Out("cut.mkv");
    {
        QFile f(cut);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(whole.read(whole.size() / 20));
    }
    // A stop races with the first pictures on their way to the encoder: several rounds give
    // it more chances to land between them.
    const struct {
        const char* name;
        QString input;
        bool stop;
        int rounds;
    } cases[] = {{"noise", noise, false, 1}, {"cut", cut, false, 1}, {"stopped", clip, true, 6}};
    for (const auto& c : cases)
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(QString("%1 %2").arg(c.name).arg(round).toStdString());
            Encoder->ClearTasks();
            {
                std::lock_guard<std::mutex> lock(Mutex);
                Events.clear();
            }
            const int task = Encoder->AddTask(c.input);
            ASSERT_GE(task, 0) << Encoder->LastErrorText();
            TOutputOptions o;
            o.VideoCodec = "libsvtav1";
            o.AudioCodec = "libopus";
            o.AudioSampleRate = 48000;
            ASSERT_TRUE(Encoder->SetOutputFile(task, Out(QString("%1.mkv").arg(c.name)), o))
                << Encoder->LastErrorText();
            const QStringList before = QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden);
            Encoder->StartTask(1);
            if (c.stop) {
                // Once the output is open the first pictures are on their way to the encoder.
                EXPECT_TRUE(quillettest::WaitUntil(
                    [&] {
                        return QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden) != before ||
                               !Snapshot().empty();
                    },
                    "the output's start", 60000));
                Encoder->StopTasks(false);
            }
            ASSERT_TRUE(WaitForBatchEnd());
            const auto events = Snapshot();
            ASSERT_EQ(events.size(), 2u);
            if (c.stop) {
                EXPECT_FALSE(events[0].Info.ErrorOccurred) << events[0].Info.ErrorMessage;
            } else {
                EXPECT_TRUE(events[0].Info.Finished || events[0].Info.ErrorOccurred);
            }
            if (events[0].Info.ErrorOccurred) {
                EXPECT_FALSE(events[0].Info.ErrorMessage.isEmpty());
            }
            // What did not finish leaves nothing behind.
            if (!events[0].Info.Finished) {
                EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), before);
            }
        }
}

TEST_F(MediaEncoder, SequentialTasksReportInOrderOffTheMainThread) {
    const QString clip = Clip();
    for (int i = 0; i < 3; ++i) {
        const int task = Encoder->AddTask(clip);
        ASSERT_EQ(task, i);
        TOutputOptions o;
        o.DisableVideo = true;
        ASSERT_TRUE(Encoder->SetOutputFile(task, Out(QString("seq%1.mp3").arg(i)), o));
    }
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].Info.TaskIndex, i < 3 ? i : -1);
        EXPECT_TRUE(events[i].Info.Finished);
        EXPECT_FALSE(events[i].Info.ErrorOccurred);
        EXPECT_FALSE(events[i].OnMainThread);
    }
    EXPECT_TRUE(events[3].Info.ErrorMessage.isEmpty());
}

int OpenDescriptors() {
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
}

// Two tasks side by side. While this thread handles no events, a running task stops at its
// first progress report (it waits for this thread) but has already created its output: two
// outputs appear only when two tasks run at once. Then all three convert and are reported.
TEST_F(MediaEncoder, TwoTasksRunAtOnceAndEachIsReportedOnce) {
    const QString clip = Clip();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Encoder->AddTask(clip), i);
        TOutputOptions o;
        o.VideoCodec = "mpeg4";
        ASSERT_TRUE(Encoder->SetOutputFile(i, Out(QString("side%1.avi").arg(i)), o))
            << Encoder->LastErrorText();
    }
    Encoder->SetProgressInterval(100);
    Encoder->SetOnProgress([](QObject*, PProgressInfo) {});
    Encoder->StartTask(2);
    qsizetype outputs = 0;
    EXPECT_TRUE(quillettest::WaitUntil(
        [&] {
            outputs = QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden).size();
            return outputs >= 2;
        },
        "two outputs", quillettest::kWaitLimitMs, quillettest::Events::Hold));
    EXPECT_EQ(outputs, 2) << "the second task did not start beside the first";
    ASSERT_TRUE(WaitForBatchEnd());
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 4u);
    std::vector<int> reported;
    for (int i = 0; i < 3; ++i) {
        reported.push_back(events[i].Info.TaskIndex);
        EXPECT_TRUE(events[i].Info.Finished) << events[i].Info.ErrorMessage;
        EXPECT_FALSE(events[i].OnMainThread);
    }
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(events[3].Info.TaskIndex, -1);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject probe = FFprobe(Out(QString("side%1.avi").arg(i)));
        EXPECT_EQ(StreamOf(probe, "video").value("codec_name").toString(), "mpeg4") << i;
        EXPECT_NEAR(Seconds(probe.value("format").toObject()), 2.0, 0.2) << i;
    }
}

// Queued tasks hold no file open, and ended ones let go of theirs before the batch is
// cleared: the descriptors depend on the running tasks, not on the queued ones.
TEST_F(MediaEncoder, QueuedAndEndedTasksHoldNoFileOpen) {
    const QString clip = Clip();
    const int before = OpenDescriptors();
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(Encoder->AddTask(clip), i);
        TOutputOptions o;
        o.DisableVideo = true;
        ASSERT_TRUE(Encoder->SetOutputFile(i, Out(QString("q%1.wav").arg(i)), o));
    }
    EXPECT_EQ(OpenDescriptors(), before);
    // A file that went away after it was queued fails alone, when its task starts.
    const QString gone = Out("gone.mkv");
    ASSERT_TRUE(QFile::copy(clip, gone));
    ASSERT_EQ(Encoder->AddTask(gone), 30);
    TOutputOptions o;
    o.DisableVideo = true;
    ASSERT_TRUE(Encoder->SetOutputFile(30, Out("gone.wav"), o));
    ASSERT_TRUE(QFile::remove(gone));
    Encoder->StartTask(2);
    ASSERT_TRUE(WaitForBatchEnd());
    EXPECT_EQ(OpenDescriptors(), before);
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 32u);
    for (const Event& e : events) {
        if (e.Info.TaskIndex == 30) {
            EXPECT_TRUE(e.Info.ErrorOccurred);
            EXPECT_TRUE(e.Info.ErrorMessage.startsWith(gone + ": ")) << e.Info.ErrorMessage;
        } else {
            EXPECT_TRUE(e.Info.Finished) << e.Info.TaskIndex << " " << e.Info.ErrorMessage;
        }
    }
    EXPECT_NEAR(Seconds(FFprobe(Out("q29.wav")).value("format").toObject()), 2.0, 0.1);
    EXPECT_FALSE(QFile::exists(Out("gone.wav")));
}

TEST_F(MediaEncoder, StopDuringTheFirstOfThreeTasksReportsAllThenTheBatchEnd) {
    const QString clip = Clip();
    for (int i = 0; i < 3; ++i) {
        const int task = Encoder->AddTask(clip);
        // The first task joins 20 copies (40 s): long enough to be caught running.
        for (int j = 1; i == 0 && j < 20; ++j)
            ASSERT_TRUE(Encoder->AddInputFile(task, clip));
        TOutputOptions o;
        o.VideoCodec = "mpeg4";
        o.Join = i == 0;
        ASSERT_TRUE(Encoder->SetOutputFile(task, Out(QString("stop%1.avi").arg(i)), o))
            << Encoder->LastErrorText();
    }
    Encoder->SetProgressInterval(100);
    bool stopped = false;
    Encoder->SetOnProgress([&](QObject*, PProgressInfo p) {
        if (!stopped && p->TaskIndex == 0 && p->InputIndex >= 0) {
            stopped = true;
            // The worker waits for this handler, so the stop lands while task 0 is running.
            Encoder->StopTasks(false);
            // StopTasks(true) waits for the worker, which waits for this handler: queue it.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this] { Encoder->StopTasks(true); },
                Qt::QueuedConnection);
        }
    });
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    ASSERT_TRUE(stopped);
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 4u);
    std::vector<int> indexes;
    for (int i = 0; i < 3; ++i) {
        indexes.push_back(events[i].Info.TaskIndex);
        EXPECT_FALSE(events[i].Info.Finished);
        EXPECT_FALSE(events[i].Info.ErrorOccurred) << events[i].Info.ErrorMessage.toStdString();
    }
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(events[3].Info.TaskIndex, -1);
    EXPECT_TRUE(events[3].Info.Finished);
    // Nothing that looks finished is left behind.
    EXPECT_TRUE(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}

TEST_F(MediaEncoder, WorkingStateErrorsAndLimits) {
    const QString clip = Clip();
    Encoder->SetProgressInterval(50);
    EXPECT_EQ(Encoder->ProgressInterval(), 100);

    const QString missing = Out("missing.avi");
    EXPECT_EQ(Encoder->AddTask(missing), -1);
    EXPECT_EQ(Encoder->TaskCount(), 0);
    EXPECT_TRUE(Encoder->LastErrorText().startsWith(missing)) << Encoder->LastErrorText();

    const int task = Encoder->AddTask(clip);
    ASSERT_EQ(task, 0);
    for (int i = 1; i < 20; ++i)
        ASSERT_TRUE(Encoder->AddInputFile(task, clip)) << i;
    EXPECT_FALSE(Encoder->AddInputFile(task, clip));
    EXPECT_EQ(Encoder->LastErrorText(), "max input files 20 reached");
    TOutputOptions audio;
    audio.DisableVideo = true;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(Encoder->SetOutputFile(task, Out(QString("o%1.wav").arg(i)), audio));
    EXPECT_FALSE(Encoder->SetOutputFile(task, Out("o20.wav"), audio));
    EXPECT_EQ(Encoder->LastErrorText(), "max output files 20 reached");
    Encoder->RemoveTask(task);
    EXPECT_EQ(Encoder->TaskCount(), 0);

    // Output errors.
    const int t = Encoder->AddTask(clip);
    EXPECT_FALSE(Encoder->SetOutputFile(t, Out("name.nosuchext")));
    EXPECT_EQ(
        Encoder->LastErrorText(),
        QString("Unable to find a suitable output format for '%1'").arg(Out("name.nosuchext")));
    TOutputOptions format;
    format.FileFormat = "nosuchformat";
    EXPECT_FALSE(Encoder->SetOutputFile(t, Out("x.avi"), format));
    EXPECT_EQ(Encoder->LastErrorText(),
              "Requested output format 'nosuchformat' is not a suitable output format");
    TOutputOptions bad;
    bad.ExtOptions = "nosuchoption=1";
    EXPECT_FALSE(Encoder->SetOutputFile(t, Out("x.avi"), bad));
    EXPECT_EQ(Encoder->LastErrorText(), "Unrecognized option \"nosuchoption\"");
    TOutputOptions ok;
    ok.DisableVideo = true;
    ASSERT_TRUE(Encoder->SetOutputFile(t, Out("fine.wav"), ok));

    Encoder->StartTask(1);
    for (auto call : std::vector<std::function<void()>>{
             [&] { Encoder->AddTask(clip); }, [&] { Encoder->AddInputFile(t, clip); },
             [&] { Encoder->SetOutputFile(t, Out("y.wav")); }, [&] { Encoder->RemoveTask(t); },
             [&] { Encoder->StartTask(1); }}) {
        try {
            call();
            ADD_FAILURE() << "no working-state error";
        } catch (const EEncoderError& e) {
            EXPECT_TRUE(QString(e.what()).startsWith("Cannot ") &&
                        QString(e.what()).endsWith(" while working."))
                << e.what();
        }
    }
    try {
        Encoder->AddTask(clip);
    } catch (const EEncoderError& e) {
        EXPECT_STREQ(e.what(), "Cannot AddTask while working.");
    }
    ASSERT_TRUE(WaitForBatchEnd());
    // After the batch the component stays working until ClearTasks.
    EXPECT_THROW(Encoder->AddTask(clip), EEncoderError);
    Encoder->ClearTasks();
    EXPECT_EQ(Encoder->TaskCount(), 0);
    EXPECT_GE(Encoder->AddTask(clip), 0);
}

TEST_F(MediaEncoder, FailuresEndTheirTaskAndTheBatchGoesOn) {
    // An MP4 whose media data is overwritten: it opens, but nothing in it decodes.
    const QString good =
        MakeFixture("intact.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2",
                                   "-c:v", "libx264", "-movflags", "+faststart"});
    const QString corrupt = Out("corrupt.mp4");
    {
        QFile in(good);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray data = in.readAll();
        const qsizetype mdat = data.indexOf("mdat");
        ASSERT_GT(mdat, 0);
        for (qsizetype i = mdat + 4; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 7919) & 0xff);
        QFile out(corrupt);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data);
    }
    const int t0 = Encoder->AddTask(corrupt);
    ASSERT_GE(t0, 0) << Encoder->LastErrorText();
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    ASSERT_TRUE(Encoder->SetOutputFile(t0, Out("fromcorrupt.avi"), o));
    // A full disk: /dev/full refuses every write with ENOSPC.
    const int t1 = Encoder->AddTask(Clip());
    TOutputOptions wav;
    wav.DisableVideo = true;
    wav.FileFormat = "wav";
    ASSERT_TRUE(Encoder->SetOutputFile(t1, "/dev/full", wav)) << Encoder->LastErrorText();
    // A task without an output.
    const int t2 = Encoder->AddTask(Clip());
    const int t3 = Encoder->AddTask(Clip());
    ASSERT_TRUE(Encoder->SetOutputFile(t3, Out("after.wav"), wav));
    ASSERT_EQ(t2, 2);
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(events[0].Info.ErrorOccurred);
    EXPECT_FALSE(events[0].Info.Finished);
    EXPECT_TRUE(events[0].Info.ErrorMessage.startsWith(corrupt)) << events[0].Info.ErrorMessage;
    EXPECT_FALSE(QFile::exists(Out("fromcorrupt.avi")));
    EXPECT_TRUE(events[1].Info.ErrorOccurred);
    EXPECT_TRUE(events[1].Info.ErrorMessage.contains("No space left on device"))
        << events[1].Info.ErrorMessage;
    EXPECT_TRUE(QFile::exists("/dev/full"));
    EXPECT_TRUE(events[2].Info.ErrorOccurred);
    EXPECT_EQ(events[2].Info.ErrorMessage, "At least one output file must be specified");
    EXPECT_TRUE(events[3].Info.Finished) << events[3].Info.ErrorMessage;
    EXPECT_EQ(events[3].Info.OutputFileName, Out("after.wav"));
    EXPECT_EQ(StreamOf(FFprobe(Out("after.wav")), "audio").value("codec_name").toString(),
              "pcm_s16le");
    EXPECT_EQ(events[4].Info.TaskIndex, -1);
}

// An input that stops delivering data (a pipe whose writer went silent) is given up after the
// I/O timeout; the task fails with a clear message and leaves no output.
TEST_F(MediaEncoder, StalledInputEndsAfterTheIoTimeout) {
    const QString wav = MakeFixture(
        "stall.wav", {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=2", "-ac", "2"});
    const QString fifo = Out("stall.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The writer hands over the first 100 kB, then keeps the pipe open without writing.
    BackgroundProgram writer(
        "python3", {"-c",
                    "import sys,time\n"
                    "data=open(sys.argv[1],'rb').read()[:100000]\n"
                    "f=open(sys.argv[2],'wb')\nf.write(data)\nf.flush()\ntime.sleep(30)\n",
                    wav, fifo});
    ASSERT_TRUE(writer.Started());
    // Hold a reading end open so the writer can connect; wait until its data is there.
    const int holder = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    pollfd p{holder, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    Encoder->SetIoTimeout(500);
    TInputOptions input;
    input.FileFormat = "wav";
    const int task = Encoder->AddTask(fifo, input);
    ASSERT_GE(task, 0) << Encoder->LastErrorText();
    TOutputOptions o;
    o.DisableVideo = true;
    ASSERT_TRUE(Encoder->SetOutputFile(task, Out("stalled.wav"), o)) << Encoder->LastErrorText();
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    ::close(holder);
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].Info.ErrorOccurred);
    EXPECT_EQ(events[0].Info.ErrorMessage, fifo + ": connecting/reading/writing timeout");
    EXPECT_FALSE(QFile::exists(Out("stalled.wav")));
}

TEST_F(MediaEncoder, PreviewPicturesAreBgrAtMostTenASecond) {
    std::vector<TPreviewPicture> pictures;
    bool onMain = true;
    bool fromClosed = false;
    Encoder->SetOnPreview([&](QObject*, int taskIndex, const TPreviewPicture& p) {
        onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
        fromClosed = fromClosed || taskIndex == 1;
        pictures.push_back(p);
    });
    Encoder->SetPreview(true);
    const int task = Encoder->AddTask(Clip());
    const int closed = Encoder->AddTask(Clip()); // its preview window was closed
    TOutputOptions quiet;
    quiet.VideoCodec = "mpeg4";
    ASSERT_TRUE(Encoder->SetOutputFile(closed, Out("closed.avi"), quiet));
    Encoder->SetTaskPreview(closed, false);
    TOutputOptions o;
    o.VideoCodec = "libx264";
    o.FrameSize = "160x120";
    o.ExtOptions = "preset=veryslow";
    ASSERT_TRUE(Encoder->SetOutputFile(task, Out("preview.mp4"), o));
    QElapsedTimer timer;
    timer.start();
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    quillettest::DeliverPostedEvents();
    ASSERT_FALSE(pictures.empty());
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(fromClosed);
    EXPECT_LE(static_cast<double>(pictures.size()), timer.elapsed() / 100.0 + 1);
    const TPreviewPicture& p = pictures.front();
    EXPECT_EQ(p.Width, 160);
    EXPECT_EQ(p.Height, 120);
    EXPECT_EQ(p.Stride, 480);
    ASSERT_EQ(p.Bits.size(), 480 * 120);
    // testsrc's top-left corner is not black; the picture carries real pixels.
    bool any = false;
    for (char c : p.Bits)
        any = any || c != 0;
    EXPECT_TRUE(any);
}

} // namespace

// Decoding, filtering and encoding run on threads of their own; the file they make must not
// depend on how those threads happen to take turns. The same work done twice (plain, and a
// join whose second input has no pictures) gives the same bytes.
TEST_F(MediaEncoder, ThreadedStagesGiveTheSameBytesEveryRun) {
    const QString clip = Clip();
    const QString tone =
        Source("tone.wav", "sine=frequency=330:sample_rate=22050:duration=1", {}, {"-ac", "1"});
    TOutputOptions wmv;
    wmv.VideoCodec = "wmv2";
    wmv.AudioCodec = "wmav2";
    wmv.VideoBitrate = 568000;
    wmv.AudioBitrate = 128000;
    wmv.AudioSampleRate = 44100;
    wmv.AudioChannels = 2;
    TOutputOptions join = wmv;
    join.Join = true;
    for (int run = 0; run < 2; ++run) {
        const int plain = Encoder->AddTask(clip);
        ASSERT_TRUE(Encoder->SetOutputFile(plain, Out(QString("plain%1.wmv").arg(run)), wmv))
            << Encoder->LastErrorText();
        const int joined = Encoder->AddTask(clip);
        ASSERT_TRUE(Encoder->AddInputFile(joined, tone)) << Encoder->LastErrorText();
        ASSERT_TRUE(Encoder->SetOutputFile(joined, Out(QString("joined%1.wmv").arg(run)), join))
            << Encoder->LastErrorText();
    }
    Encoder->StartTask(1);
    ASSERT_TRUE(WaitForBatchEnd());
    const auto events = Snapshot();
    ASSERT_EQ(events.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(events[i].Info.Finished) << events[i].Info.ErrorMessage;
    auto bytes = [&](const QString& name) {
        QFile f(Out(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    for (const char* name : {"plain", "joined"}) {
        const QByteArray first = bytes(QString("%1%2.wmv").arg(name).arg(0));
        ASSERT_GT(first.size(), 10000) << name;
        EXPECT_TRUE(first == bytes(QString("%1%2.wmv").arg(name).arg(1))) << name;
    }
    EXPECT_NEAR(Seconds(FFprobe(Out("joined0.wmv")).value("format").toObject()), 3.0, 0.1);
}
