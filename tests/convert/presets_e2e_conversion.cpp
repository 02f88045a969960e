// Every preset of every format, end to end: a short generated source is opened with the probe,
// the option records are built by the same builders the window uses, the encoder converts it,
// and ffprobe checks the output's container, codecs, picture size, frame rate, sample rate,
// channels and duration against what the preset (or its target, or the container's default)
// says.
#include "Catalogue.h"
#include "FFDecode.h"
#include "FFEncode.h"
#include "FFLoad.h"
#include "Presets.h"
#include "Programs.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

using namespace quillet;

// Failure messages show texts, not bytes.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

QTemporaryDir& WorkDir() {
    static QTemporaryDir dir;
    return dir;
}

bool Run(const QString& program, const QStringList& args, QByteArray* out, QString* why) {
    const ProgramResult r = ExecuteProgram(program, args);
    if (!r.Ok) {
        *why = program + " " + args.join(' ') + ": " + QString::fromLocal8Bit(r.Errors);
        return false;
    }
    *out = r.Output;
    return true;
}

QJsonObject Probe(const QString& path) {
    QByteArray out;
    QString why;
    if (!Run("ffprobe", {"-v", "error", "-of", "json", "-show_format", "-show_streams", path}, &out,
             &why)) {
        ADD_FAILURE() << why.toStdString();
        return {};
    }
    return QJsonDocument::fromJson(out).object();
}

// The sources, made once per process: 2 s of 320x240 at 25 fps with 44.1 kHz stereo sound,
// and 2 s of 44.1 kHz stereo MP3 at 128 kbit/s for the audio formats.
QString Source(bool audioOnly) {
    const QString path = WorkDir().path() + (audioOnly ? "/tone.mp3" : "/clip.mkv");
    if (QFileInfo::exists(path))
        return path;
    QStringList args = {"-v", "error", "-nostdin", "-y"};
    if (audioOnly) {
        args << "-f"
             << "lavfi"
             << "-i"
             << "sine=frequency=440:sample_rate=44100:duration=2"
             << "-ac"
             << "2"
             << "-c:a"
             << "libmp3lame"
             << "-b:a"
             << "128k";
    } else {
        args << "-f"
             << "lavfi"
             << "-i"
             << "testsrc=size=320x240:rate=25:duration=2"
             << "-f"
             << "lavfi"
             << "-i"
             << "sine=frequency=440:sample_rate=44100:duration=2"
             << "-ac"
             << "2"
             << "-c:v"
             << "mpeg4"
             << "-q:v"
             << "4"
             << "-c:a"
             << "pcm_s16le";
    }
    QByteArray out;
    QString why;
    if (!Run("ffmpeg", args << path, &out, &why))
        ADD_FAILURE() << why.toStdString();
    return path;
}

// The container's duration; for containers that keep none (SWF), the end of the last packet.
double Seconds(const QString& path, const QJsonObject& probe) {
    const QString duration = probe["format"].toObject()["duration"].toString();
    if (!duration.isEmpty())
        return duration.toDouble();
    QByteArray out;
    QString why;
    if (!Run("ffprobe",
             {"-v", "error", "-show_entries", "packet=pts_time,duration_time", "-of", "csv", path},
             &out, &why)) {
        ADD_FAILURE() << why.toStdString();
        return -1;
    }
    double end = -1;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> f = line.split(',');
        if (f.size() >= 3)
            end = std::max(end, f[1].toDouble() + f[2].toDouble());
    }
    return end;
}

// The AAC encoder takes only the standard MPEG-4 rates; a preset rate between them (22500,
// 44800) comes out as the nearest one.
int AacRate(int rate) {
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    int best = rates[0];
    for (int r : rates)
        if (std::abs(r - rate) < std::abs(best - rate))
            best = r;
    return best;
}

double Rate(const QString& fraction) {
    const QStringList parts = fraction.split('/');
    if (parts.size() != 2)
        return parts.value(0).toDouble();
    const double den = parts[1].toDouble();
    return den == 0 ? 0 : parts[0].toDouble() / den;
}

QJsonObject StreamOf(const QJsonObject& probe, const QString& type) {
    for (const QJsonValue& s : probe["streams"].toArray()) {
        if (s.toObject()["codec_type"].toString() == type)
            return s.toObject();
    }
    return {};
}

// ffprobe's name for what an encoder writes.
QString CodecWritten(const QString& encoder) {
    static const std::map<QString, QString> names = {{"libx264", "h264"},
                                                     {"libmp3lame", "mp3"},
                                                     {"libfaac", "aac"},
                                                     {"libvorbis", "vorbis"},
                                                     {"libtheora", "theora"},
                                                     {"libx265", "hevc"},
                                                     {"libaom-av1", "av1"},
                                                     {"libsvtav1", "av1"},
                                                     {"libvpx-vp9", "vp9"},
                                                     {"libopus", "opus"}};
    const auto it = names.find(encoder);
    return it == names.end() ? encoder : it->second;
}

// What a container writes when no codec is named.
struct ContainerDefaults {
    const char* video;
    const char* audio;
};
ContainerDefaults DefaultsOf(const QString& ext) {
    static const std::map<QString, ContainerDefaults> defaults = {
        // 3GP's own default, AMR-NB, has no encoder in Debian's FFmpeg; the engine stands in
        // AAC for it.
        {".flv", {"flv1", "mp3"}}, {".swf", {"flv1", "mp3"}}, {".3gp", {"h263", "aac"}},
        {".m4a", {"h264", "aac"}}, {".mp2", {"", "mp2"}},     {".rm", {"rv10", "ac3"}}};
    const auto it = defaults.find(ext);
    return it == defaults.end() ? ContainerDefaults{"", ""} : it->second;
}

// ffprobe's format name for an extension.
QString ContainerOf(const QString& ext) {
    static const std::map<QString, QString> names = {
        {".avi", "avi"},
        {".mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
        {".flv", "flv"},
        {".swf", "swf"},
        {".mpg", "mpeg"},
        {".rm", "rm"},
        {".wmv", "asf"},
        {".mov", "mov,mp4,m4a,3gp,3g2,mj2"},
        {".3gp", "mov,mp4,m4a,3gp,3g2,mj2"},
        {".wav", "wav"},
        {".mp3", "mp3"},
        {".wma", "asf"},
        {".ogg", "ogg"},
        {".aac", "aac"},
        {".m4a", "mov,mp4,m4a,3gp,3g2,mj2"},
        {".flac", "flac"},
        {".mp2", "mp3"}, // an MPEG audio stream reads as "mp3"
        {".mkv", "matroska,webm"},
        {".webm", "matroska,webm"},
        {".opus", "ogg"}};
    return names.at(ext);
}

// The picture size and frame rate of the standard targets (type, norm).
struct TargetPicture {
    int width, height;
    double fps;
};
TargetPicture TargetOf(int type, int norm) {
    const bool ntsc = norm == 2;
    const double fps = ntsc ? 30000.0 / 1001.0 : 25.0;
    switch (type) {
    case 1:
        return {352, ntsc ? 240 : 288, fps};
    case 2:
        return {480, ntsc ? 480 : 576, fps};
    default:
        return {720, ntsc ? 480 : 576, fps};
    }
}

// The lowest H.264 level whose frame size and macroblock rate take the picture (table A-1).
int LowestH264Level(int width, int height, double fps) {
    static const struct {
        int idc, maxFs, maxMbps;
    } levels[] = {{10, 99, 1485},     {11, 396, 3000},    {12, 396, 6000},   {13, 396, 11880},
                  {20, 396, 11880},   {21, 792, 19800},   {22, 1620, 20250}, {30, 1620, 40500},
                  {31, 3600, 108000}, {32, 5120, 216000}, {40, 8192, 245760}};
    const double mbs = std::ceil(width / 16.0) * std::ceil(height / 16.0);
    for (const auto& l : levels)
        if (mbs <= l.maxFs && mbs * fps <= l.maxMbps)
            return l.idc;
    return 51;
}

struct Case {
    TPresetIdentity id;
    std::string name;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Case> AllPresets() {
    std::vector<Case> cases;
    for (int c = 0; c < kFormatClassCount; ++c)
        for (int f = 0; f < FormatCount(c); ++f) {
            const TFormatInfo* info = FindFormat(c, f);
            for (int p = 0; p < static_cast<int>(info->presets.size()); ++p) {
                // "Same as source" encodes nothing: SameAsSource below covers it.
                if (IsStreamCopy(BuildPresetOptions({c, f, p})))
                    continue;
                cases.push_back({{c, f, p}, std::string(info->name) + "_" + std::to_string(p)});
            }
        }
    return cases;
}

// The formats and presets added after the first 25 formats: their outputs are also played by
// a second media stack.
bool LaterPreset(const TPresetIdentity& id) {
    const TFormatInfo* info = FindFormat(id.formatClass, id.format);
    const QString name = info ? QString::fromLatin1(info->name) : QString();
    return name == "MKV" || name == "WebM" || name == "Opus" || (name == "MP4" && id.preset >= 19);
}

// GStreamer's playbin plays the file to its end, with sinks that do not wait for the clock.
void ExpectPlaysToEnd(const QString& path) {
    const ProgramResult r = ExecuteProgram(
        "gst-launch-1.0", {"playbin", "uri=" + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded),
                           "video-sink=\"fakesink sync=false\"",
                           "audio-sink=\"fakesink sync=false\""});
    EXPECT_TRUE(r.Ok && r.Output.contains("Got EOS"))
        << path.toStdString() << " did not play to its end:\n"
        << r.Output.toStdString() << r.Errors.toStdString();
}

class PresetConversion : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(LoadEngineLibraries(QCoreApplication::applicationDirPath() + "/"))
            << TFFLoader::Instance().LastLoadError().toStdString();
    }
};

TEST_P(PresetConversion, OutputMatchesThePreset) {
    const TPresetIdentity id = GetParam().id;
    const bool audioClass = id.formatClass == fcAudio;
    const QString source = Source(audioClass);
    const QJsonObject in = Probe(source);
    ASSERT_FALSE(in.isEmpty());

    // The window's path: the choice in the settings record, the file opened with the probe.
    TSettings settings;
    settings.outputFormatClass = static_cast<std::uint8_t>(id.formatClass);
    settings.*FormatClasses()[static_cast<size_t>(id.formatClass)].formatField =
        static_cast<std::uint8_t>(id.format);
    *PresetField(settings, id.formatClass, id.format) = id.preset;
    settings.outputFileDir = WorkDir().path() + "/" + QString::fromStdString(GetParam().name);
    ASSERT_TRUE(QDir().mkpath(settings.outputFileDir));

    TFFDecoder probe;
    ASSERT_TRUE(probe.OpenMedia(source)) << probe.LastErrorText().toStdString();
    TOutputNameReserver names;
    QString error;
    const std::optional<TOutputOptions> output =
        BuildFileOutputOptions(settings, probe, names, &error);
    ASSERT_TRUE(output.has_value()) << error.toStdString();
    const TInputOptions input = BuildInputOptions(probe);
    probe.CloseMedia();
    EXPECT_EQ(input.FileName, source);
    EXPECT_EQ(input.FileFormat, QString()); // opened without a format name
    if (id == TPresetIdentity{fcAudio, 2, 4}) {
        // WMA preset 4 takes the source's audio bit rate, as the probe reports it.
        EXPECT_EQ(output->AudioBitrate, StreamOf(in, "audio")["bit_rate"].toString().toInt());
        EXPECT_EQ(output->AudioBitrate, 128000);
    }

    TFFEncoder encoder;
    encoder.SetTriggerEventInMainThread(false);
    std::atomic<bool> batchEnded{false}; // written by the encoder's event thread
    TTerminateInfo taskEnd;
    encoder.SetOnTerminate([&](QObject*, const TTerminateInfo& info) {
        if (info.TaskIndex < 0)
            batchEnded = true;
        else
            taskEnd = info;
    });
    const int task = encoder.AddTask(input.FileName, input);
    ASSERT_GE(task, 0) << encoder.LastErrorText().toStdString();
    ASSERT_TRUE(encoder.SetOutputFile(task, output->FileName, *output))
        << encoder.LastErrorText().toStdString();
    encoder.StartTask(0);
    const ::testing::AssertionResult waited =
        quillettest::WaitUntil([&] { return batchEnded.load(); }, "the batch's end", 180000);
    encoder.ClearTasks();
    ASSERT_TRUE(waited);
    ASSERT_FALSE(taskEnd.ErrorOccurred) << taskEnd.ErrorMessage.toStdString();
    ASSERT_TRUE(taskEnd.Finished);

    const QJsonObject out = Probe(output->FileName);
    ASSERT_FALSE(out.isEmpty());
    const QString ext = output->FileExt;
    EXPECT_EQ(out["format"].toObject()["format_name"].toString(), ContainerOf(ext));
    EXPECT_NEAR(Seconds(output->FileName, out), Seconds(source, in), 0.2);
    const ContainerDefaults defaults = DefaultsOf(ext);

    const QJsonObject video = StreamOf(out, "video");
    if (audioClass) {
        EXPECT_TRUE(video.isEmpty()) << "audio formats drop the picture";
    } else {
        ASSERT_FALSE(video.isEmpty());
        QString codec = output->VideoCodec.isEmpty() ? QString::fromLatin1(defaults.video)
                                                     : CodecWritten(output->VideoCodec);
        int width = 320, height = 240;
        double fps = 25;
        if (output->TargetType != 0) {
            const TargetPicture t = TargetOf(output->TargetType, output->TargetNorm);
            codec = output->TargetType == 1 ? "mpeg1video" : "mpeg2video";
            width = t.width;
            height = t.height;
            fps = t.fps;
        }
        if (!output->FrameSize.isEmpty()) {
            width = output->FrameSize.section('x', 0, 0).toInt();
            height = output->FrameSize.section('x', 1, 1).toInt();
        }
        if (!output->FrameRate.isEmpty())
            fps = Rate(output->FrameRate);
        EXPECT_EQ(video["codec_name"].toString(), codec);
        EXPECT_EQ(video["width"].toInt(), width);
        EXPECT_EQ(video["height"].toInt(), height);
        // Containers with millisecond clocks report the rate through one of the two fields.
        const double r = Rate(video["r_frame_rate"].toString());
        const double avg = Rate(video["avg_frame_rate"].toString());
        EXPECT_TRUE(std::abs(r - fps) < fps * 0.01 || std::abs(avg - fps) < fps * 0.01)
            << "expected " << fps << " fps, r_frame_rate " << r << ", avg_frame_rate " << avg;
        // The device texts: Baseline (text A) or Main (text B), at a level the picture fits.
        const QString profile = video["profile"].toString();
        if (output->ExtOptions == QLatin1String(kTextA)) {
            EXPECT_TRUE(profile == "Constrained Baseline" || profile == "Baseline")
                << profile.toStdString();
        } else if (output->ExtOptions == QLatin1String(kTextB)) {
            EXPECT_EQ(profile, "Main");
        }
        if (codec == "h264" && !output->ExtOptions.isEmpty()) {
            EXPECT_GE(video["level"].toInt(), LowestH264Level(width, height, fps));
        }
        // HEVC in MP4 is tagged the way Apple's players want it.
        if (output->VideoTag == "hvc1") {
            EXPECT_EQ(video["codec_tag_string"].toString(), "hvc1");
        }
        // The later presets ask for 8-bit 4:2:0 pictures whatever the source has.
        if (LaterPreset(id)) {
            EXPECT_EQ(video["pix_fmt"].toString(), "yuv420p");
        }
    }

    const QJsonObject audio = StreamOf(out, "audio");
    ASSERT_FALSE(audio.isEmpty());
    const QString audioCodec = output->AudioCodec.isEmpty() ? QString::fromLatin1(defaults.audio)
                                                            : CodecWritten(output->AudioCodec);
    EXPECT_EQ(audio["codec_name"].toString(), audioCodec);
    const int rate = output->AudioSampleRate > 0 ? output->AudioSampleRate : 44100;
    EXPECT_EQ(audio["sample_rate"].toString().toInt(), audioCodec == "aac" ? AacRate(rate) : rate);
    EXPECT_EQ(audio["channels"].toInt(), output->AudioChannels > 0 ? output->AudioChannels : 2);
    if (LaterPreset(id))
        ExpectPlaysToEnd(output->FileName);
}

INSTANTIATE_TEST_SUITE_P(EveryPreset, PresetConversion, ::testing::ValuesIn(AllPresets()),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

// Three join inputs that differ in picture size, frame rate, sample rate and channels, with
// sample counts that are no multiple of any encoder's frame size; the middle one has no sound.
struct JoinInput {
    const char* name;
    const char* video; // lavfi video source
    const char* audio; // lavfi audio source with its trim, or null
    double seconds;
};
const JoinInput kJoinInputs[] = {
    {"join1.mkv", "testsrc=size=320x240:rate=25,trim=end_frame=35",
     "sine=frequency=440:sample_rate=44100,atrim=end_sample=61741", 1.4},
    {"join2.mkv", "testsrc2=size=176x144:rate=15,trim=end_frame=18", nullptr, 1.2},
    {"join3.mkv", "smptebars=size=240x180:rate=30,trim=end_frame=34",
     "sine=frequency=660:sample_rate=22050,atrim=end_sample=24989", 34.0 / 30},
};

QString JoinSource(const JoinInput& input) {
    const QString path = WorkDir().path() + "/" + input.name;
    if (QFileInfo::exists(path))
        return path;
    QStringList args = {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", input.video};
    if (input.audio)
        args << "-f"
             << "lavfi"
             << "-i" << input.audio << "-c:a"
             << "pcm_s16le";
    args << "-c:v"
         << "mpeg4"
         << "-q:v"
         << "5" << path;
    QByteArray out;
    QString why;
    if (!Run("ffmpeg", args, &out, &why))
        ADD_FAILURE() << why.toStdString();
    return path;
}

// The end of each kind of stream (last packet's time plus its duration), from the packets.
std::map<QString, double> StreamEnds(const QString& path) {
    std::map<QString, double> ends;
    QByteArray out;
    QString why;
    if (!Run("ffprobe",
             {"-v", "error", "-show_entries",
              "stream=index,codec_type:packet=stream_index,pts_time,"
              "duration_time",
              "-of", "json", path},
             &out, &why)) {
        ADD_FAILURE() << why.toStdString();
        return ends;
    }
    const QJsonObject probe = QJsonDocument::fromJson(out).object();
    // MPEG program streams start their clock late; times count from the container's start.
    const double start = Probe(path)["format"].toObject()["start_time"].toString().toDouble();
    std::map<int, QString> kinds;
    for (const QJsonValue& st : probe["streams"].toArray())
        kinds[st.toObject()["index"].toInt()] = st.toObject()["codec_type"].toString();
    for (const QJsonValue& p : probe["packets"].toArray()) {
        const QJsonObject packet = p.toObject();
        const QString kind = kinds[packet["stream_index"].toInt()];
        const double end = packet["pts_time"].toString().toDouble() +
                           packet["duration_time"].toString().toDouble() - start;
        ends[kind] = std::max(ends.count(kind) ? ends[kind] : 0.0, end);
    }
    return ends;
}

std::vector<Case> DefaultPresets() {
    std::vector<Case> cases;
    for (int c = 0; c < kFormatClassCount; ++c)
        for (int f = 0; f < FormatCount(c); ++f) {
            const TFormatInfo* info = FindFormat(c, f);
            cases.push_back({{c, f, info->defaultPreset}, info->name});
        }
    return cases;
}

class JoinConversion : public PresetConversion {};

// The default preset of every format joins the three inputs: the output lasts as long as they
// do together, and its sound ends with its pictures (the silent input keeps them in step).
TEST_P(JoinConversion, JoinsInputsOfEveryShape) {
    const TPresetIdentity id = GetParam().id;
    QStringList sources;
    double total = 0;
    for (const JoinInput& input : kJoinInputs) {
        sources << JoinSource(input);
        total += input.seconds;
    }
    const QString folder = WorkDir().path() + "/join_" + QString::fromStdString(GetParam().name);
    ASSERT_TRUE(QDir().mkpath(folder));
    TOutputNameReserver names;
    const std::optional<QString> name = JoinOutputFileName(id, folder + "/", names);
    ASSERT_TRUE(name.has_value());

    TFFEncoder encoder;
    encoder.SetTriggerEventInMainThread(false);
    std::atomic<bool> batchEnded{false}; // written by the encoder's event thread
    TTerminateInfo taskEnd;
    encoder.SetOnTerminate([&](QObject*, const TTerminateInfo& info) {
        if (info.TaskIndex < 0)
            batchEnded = true;
        else
            taskEnd = info;
    });
    ASSERT_EQ(encoder.AddTask(sources[0], TInputOptions()), 0);
    for (int i = 1; i < sources.size(); ++i) {
        ASSERT_TRUE(encoder.AddInputFile(0, sources[i], TInputOptions()))
            << encoder.LastErrorText().toStdString();
    }
    ASSERT_TRUE(encoder.SetOutputFile(0, *name, BuildJoinOutputOptions(id)))
        << encoder.LastErrorText().toStdString();
    encoder.StartTask(0);
    const ::testing::AssertionResult waited =
        quillettest::WaitUntil([&] { return batchEnded.load(); }, "the batch's end", 180000);
    encoder.ClearTasks();
    ASSERT_TRUE(waited);
    ASSERT_FALSE(taskEnd.ErrorOccurred) << taskEnd.ErrorMessage.toStdString();

    const QJsonObject out = Probe(*name);
    ASSERT_FALSE(out.isEmpty());
    const std::map<QString, double> ends = StreamEnds(*name);
    // A raw ADTS stream has no duration of its own (ffprobe guesses it from the bit rate).
    if (!name->endsWith(".aac")) {
        EXPECT_NEAR(Seconds(*name, out), total, 0.3);
    }
    ASSERT_TRUE(ends.count("audio"));
    EXPECT_NEAR(ends.at("audio"), total, 0.3);
    if (id.formatClass != fcAudio) {
        ASSERT_TRUE(ends.count("video"));
        EXPECT_NEAR(ends.at("audio"), ends.at("video"), 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(DefaultPresetOfEveryFormat, JoinConversion,
                         ::testing::ValuesIn(DefaultPresets()),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

// Converts `source` with a preset into its own folder; the task's end event.
TTerminateInfo ConvertWithPreset(const TPresetIdentity& id, const QString& source,
                                 const QString& folderName, QString* outputName) {
    TTerminateInfo taskEnd;
    const QString folder = WorkDir().path() + "/" + folderName;
    if (!QDir().mkpath(folder)) {
        ADD_FAILURE() << "cannot make " << folder.toStdString();
        return taskEnd;
    }
    TOutputNameReserver names;
    const std::optional<TOutputOptions> output =
        BuildFileOutputOptions(id, folder, source, -1, names);
    if (!output) {
        ADD_FAILURE() << "no output name";
        return taskEnd;
    }
    *outputName = output->FileName;
    TFFEncoder encoder;
    encoder.SetTriggerEventInMainThread(false);
    std::atomic<bool> batchEnded{false}; // written by the encoder's event thread
    encoder.SetOnTerminate([&](QObject*, const TTerminateInfo& info) {
        if (info.TaskIndex < 0)
            batchEnded = true;
        else
            taskEnd = info;
    });
    const int task = encoder.AddTask(source, TInputOptions());
    // As the conversion run does: "Same as source" copies, everything else transcodes.
    const bool queued = task >= 0 && (IsStreamCopy(*output)
                                          ? encoder.SetCopyOutput(task, output->FileName)
                                          : encoder.SetOutputFile(task, output->FileName, *output));
    if (!queued) {
        ADD_FAILURE() << encoder.LastErrorText().toStdString();
        return taskEnd;
    }
    encoder.StartTask(0);
    const ::testing::AssertionResult waited =
        quillettest::WaitUntil([&] { return batchEnded.load(); }, "the batch's end", 180000);
    encoder.ClearTasks();
    EXPECT_TRUE(waited);
    return taskEnd;
}

QString Generated(const QString& name, const QString& video) {
    const QString path = WorkDir().path() + "/" + name;
    if (!QFileInfo::exists(path)) {
        QByteArray out;
        QString why;
        if (!Run("ffmpeg",
                 {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                  "sine=duration=0.4", "-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le", path},
                 &out, &why))
            ADD_FAILURE() << why.toStdString();
    }
    return path;
}

// Every RM preset takes a noisy 720p picture: each frame stays within the container's 64 KB.
// Pure noise, which no rate can bring under it, fails with a message that says so.
TEST_F(PresetConversion, RmPresetsKeepNoisy720pFramesWithinTheContainersLimit) {
    const QString noisy = Generated(
        "noisy720.mkv", "testsrc2=size=1280x720:rate=25,noise=alls=40:allf=t,trim=end_frame=10");
    int rm = -1;
    for (int f = 0; f < FormatCount(fcVideo); ++f)
        if (QString(FindFormat(fcVideo, f)->extension) == ".rm")
            rm = f;
    ASSERT_GE(rm, 0);
    for (int p = 0; p < static_cast<int>(FindFormat(fcVideo, rm)->presets.size()); ++p) {
        QString name;
        const TTerminateInfo end =
            ConvertWithPreset({fcVideo, rm, p}, noisy, QString("rm720_%1").arg(p), &name);
        EXPECT_FALSE(end.ErrorOccurred) << p << ": " << end.ErrorMessage.toStdString();
        EXPECT_EQ(StreamOf(Probe(name), "video")["width"].toInt(), 1280) << p;
    }
    const QString noise = Generated(
        "noise720.mkv", "nullsrc=size=1280x720:rate=25,geq=random(1)*255:128:128,trim=end_frame=3");
    QString name;
    const TTerminateInfo end = ConvertWithPreset({fcVideo, rm, 0}, noise, "rmnoise", &name);
    EXPECT_TRUE(end.ErrorOccurred);
    EXPECT_TRUE(end.ErrorMessage.contains("64 KB")) << end.ErrorMessage.toStdString();
    EXPECT_FALSE(QFileInfo::exists(name));
}

// SVQ1 has no rate control of its own; its presets still land near their bit rate on a
// picture with detail everywhere (a moving pattern with grain).
TEST_F(PresetConversion, Svq1PresetsHoldTheirBitRate) {
    const QString grainy = WorkDir().path() + "/grainy.mkv";
    if (!QFileInfo::exists(grainy)) {
        QByteArray out;
        QString why;
        ASSERT_TRUE(::Run("ffmpeg",
                          {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                           "testsrc2=size=320x240:rate=25:duration=2,noise=alls=12:allf=t", "-f",
                           "lavfi", "-i", "sine=duration=2", "-c:v", "mpeg4", "-q:v", "2", "-c:a",
                           "pcm_s16le", grainy},
                          &out, &why))
            << why.toStdString();
    }
    int mov = -1;
    for (int f = 0; f < FormatCount(fcVideo); ++f)
        if (QString(FindFormat(fcVideo, f)->extension) == ".mov")
            mov = f;
    ASSERT_GE(mov, 0);
    for (int p : {8, 9}) {
        const TOutputOptions preset = BuildPresetOptions({fcVideo, mov, p});
        ASSERT_EQ(preset.VideoCodec, "svq1");
        QString name;
        const TTerminateInfo end =
            ConvertWithPreset({fcVideo, mov, p}, grainy, QString("svq1_%1").arg(p), &name);
        ASSERT_FALSE(end.ErrorOccurred) << end.ErrorMessage.toStdString();
        const double rate = StreamOf(Probe(name), "video")["bit_rate"].toString().toDouble();
        EXPECT_NEAR(rate, preset.VideoBitrate, preset.VideoBitrate * 0.3) << "preset " << p;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Packets per stream, in stream order, as "codec_type:count".
QStringList PacketCounts(const QString& path) {
    QByteArray out;
    QString why;
    if (!Run("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                         "stream=codec_type,nb_read_packets", "-of", "csv=p=0", path},
             &out, &why)) {
        ADD_FAILURE() << why.toStdString();
        return {};
    }
    QStringList counts;
    for (const QByteArray& line : out.trimmed().split('\n'))
        counts << QString::fromLatin1(line.trimmed()).replace(',', ':');
    return counts;
}

// "Same as source" of MKV and MP4: every stream's packets as they were, as many as the ffmpeg
// program's "-map 0 -c copy" writes, with the same codecs and duration, and a file that plays.
// A codec the container cannot hold fails the file with a reason that names both.
TEST_F(PresetConversion, SameAsSource) {
    // H.264 with AAC, a second sound track in Opus and, for MKV, subtitles.
    const QString source = WorkDir().path() + "/copy_src.mkv";
    QByteArray out;
    QString why;
    const QString subtitles = WorkDir().path() + "/copy_src.srt";
    {
        QFile srt(subtitles);
        ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
        srt.write("1\n00:00:00,200 --> 00:00:01,000\nHello\n\n2\n00:00:01,200 --> "
                  "00:00:01,800\nWorld\n");
    }
    ASSERT_TRUE(::Run("ffmpeg",
                    {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=2", "-f", "lavfi", "-i",
                     "sine=frequency=660:duration=2", "-i", subtitles, "-map", "0", "-map", "1",
                     "-map", "2", "-map", "3", "-c:v", "libx264", "-preset", "ultrafast", "-g",
                     "10", "-c:a:0", "aac", "-c:a:1", "libopus", "-c:s", "srt", source},
                    &out, &why))
        << why.toStdString();
    const QString noSubtitles = WorkDir().path() + "/copy_src_nosub.mkv";
    ASSERT_TRUE(::Run("ffmpeg",
                    {"-v", "error", "-nostdin", "-y", "-i", source, "-map", "0:v", "-map", "0:a",
                     "-c", "copy", noSubtitles},
                    &out, &why))
        << why.toStdString();

    struct CopyCase {
        const char* format;
        int preset;
        QString source;
    };
    const CopyCase cases[] = {{"MKV", 0, source}, {"MP4", 19, noSubtitles}};
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.format);
        TPresetIdentity id;
        for (int f = 0; f < FormatCount(fcVideo); ++f)
            if (qstrcmp(FindFormat(fcVideo, f)->name, c.format) == 0)
                id = {fcVideo, f, c.preset};
        ASSERT_TRUE(IsStreamCopy(BuildPresetOptions(id)));
        QString output;
        const TTerminateInfo end =
            ConvertWithPreset(id, c.source, QStringLiteral("copy_") + c.format, &output);
        ASSERT_TRUE(end.Finished) << end.ErrorMessage.toStdString();
        EXPECT_EQ(end.OutputFileName, output);

        const QString reference = output + ".ref" + QFileInfo(output).suffix().prepend('.');
        ASSERT_TRUE(::Run("ffmpeg",
                        {"-v", "error", "-nostdin", "-y", "-i", c.source, "-map", "0", "-c", "copy",
                         reference},
                        &out, &why))
            << why.toStdString();
        const QStringList counts = PacketCounts(output);
        EXPECT_EQ(counts, PacketCounts(reference));
        EXPECT_EQ(counts, PacketCounts(c.source));
        const QJsonObject in = Probe(c.source), got = Probe(output);
        ASSERT_EQ(got["streams"].toArray().size(), in["streams"].toArray().size());
        for (int i = 0; i < in["streams"].toArray().size(); ++i)
            EXPECT_EQ(got["streams"].toArray()[i].toObject()["codec_name"],
                      in["streams"].toArray()[i].toObject()["codec_name"]);
        EXPECT_NEAR(Seconds(output, got), Seconds(reference, Probe(reference)), 0.05);
        ExpectPlaysToEnd(output);
    }

    // Subtitles in SubRip and PCM sound have no place in MP4: the file is refused, by name.
    TFFEncoder encoder;
    for (const QString& misfit : {source, Source(false)}) {
        const int task = encoder.AddTask(misfit, TInputOptions());
        ASSERT_GE(task, 0);
        EXPECT_FALSE(encoder.SetCopyOutput(task, WorkDir().path() + "/refused.mp4"));
        const QString reason = encoder.LastErrorText();
        EXPECT_TRUE(reason.contains("MP4") &&
                    (reason.contains("subrip") || reason.contains("pcm_s16le")))
            << reason.toStdString();
        encoder.RemoveTask(task);
    }
    EXPECT_FALSE(QFileInfo::exists(WorkDir().path() + "/refused.mp4"));
}
