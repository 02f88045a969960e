// Damaged inputs, made at test time by flipping bytes of generated files past their headers:
// every file that the ffmpeg program converts at the same settings converts here with the same
// duration, and every file it rejects fails here with a reason that names the input.

#include "FFEncode.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "MediaFixtures.h"
#include "MediaTestSupport.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QThread>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>

namespace {

// A copy of `source` with every `stride`-th run of `count` bytes from `start` on inverted
// (XOR 0x5A). `start` < 0 counts from the end of the first "mdat" box header instead.
QString Damage(const QString& source, const QString& name, qsizetype start, int stride, int count) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << source.toStdString();
        return {};
    }
    QByteArray bytes = in.readAll();
    if (start < 0)
        start = bytes.indexOf("mdat") + 4;
    for (qsizetype i = start; i < bytes.size(); i += stride) {
        for (int k = 0; k < count && i + k < bytes.size(); ++k)
            bytes[i + k] = static_cast<char>(bytes[i + k] ^ 0x5A);
    }
    const QString path = QDir(FixtureDir()).filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

QString Mp3() {
    return MakeFixture("tone.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac",
                                    "2", "-c:a", "libmp3lame", "-b:a", "128k"});
}
QString Mp4() {
    return MakeFixture("clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                                    "-f", "lavfi", "-i", "sine=duration=2", "-c:v", "libx264",
                                    "-c:a", "aac", "-movflags", "+faststart"});
}
QString WebM() {
    return MakeFixture("clip.webm", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                                     "-f", "lavfi", "-i", "sine=duration=2", "-c:v", "libvpx",
                                     "-b:v", "300k", "-c:a", "libvorbis"});
}

// Three seconds of 32-bit float mono samples in WAV where every thousand samples start with
// 50 NaN, 50 infinite and 50 enormous values: bytes no decoder rejects, numbers no encoder can
// take.
QString NonNumberWav() {
    const QString path = QDir(FixtureDir()).filePath("nonnumbers.wav");
    if (QFile::exists(path))
        return path;
    const int rate = 44100;
    const int count = rate * 3;
    QByteArray data;
    data.reserve(count * 4);
    for (int i = 0; i < count; ++i) {
        const int r = i % 1000;
        const float v = r < 50    ? std::numeric_limits<float>::quiet_NaN()
                        : r < 100 ? (r % 2 ? 1 : -1) * std::numeric_limits<float>::infinity()
                        : r < 150 ? 1e30f
                                  : static_cast<float>(std::sin(i * 0.05) * 0.5);
        data.append(reinterpret_cast<const char*>(&v), 4);
    }
    QByteArray wav("RIFF");
    auto u32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + data.size());
    wav.append("WAVEfmt ");
    u32(16);
    u16(3); // IEEE float
    u16(1);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(32);
    wav.append("data");
    u32(data.size());
    wav.append(data);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(wav) != wav.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// How much media a file holds: the longest stream's packet durations added up. (A header's
// duration can say more: after timestamps were mended, AVI counts the raised ones.)
double Duration(const QString& path) {
    const QByteArray csv =
        RunProgram("ffprobe", {"-v", "error", "-show_entries", "packet=stream_index,duration_time",
                               "-of", "csv=p=0", path});
    std::map<int, double> sums;
    for (const QByteArray& line : csv.split('\n')) {
        const QList<QByteArray> f = line.split(',');
        if (f.size() >= 2)
            sums[f[0].toInt()] += f[1].toDouble();
    }
    double longest = 0;
    for (const auto& [stream, sum] : sums)
        longest = std::max(longest, sum);
    return longest;
}

struct Damaged {
    const char* Name; // the damaged file's name
    QString (*Source)();
    qsizetype Start; // -1: from the media data of an MP4
    int Stride, Count;
    const char* Output; // the output file's name; its extension picks the container
    const char* VideoCodec;
    const char* AudioCodec;
    const char* Decoder;          // the decoder a rejection names; null when any reason does
    const char* Reason = nullptr; // a text an encoder's rejection gives (it names the output)
    // The ffmpeg program dies on it (an encoder's assertion); the engine must convert it whole.
    double AbortedReferenceSeconds = 0;
    const char* SampleFmt = nullptr; // the samples the encoder is asked to take
};

void PrintTo(const Damaged& d, std::ostream* os) {
    *os << d.Name << " -> " << d.Output;
}

class DamagedInput : public ::testing::TestWithParam<Damaged> {
protected:
    static void SetUpTestSuite() {
        EnsureCoreApplication();
        ASSERT_TRUE(TFFLoader::Instance().LoadLibrarySet(RequiredLibraries()))
            << TFFLoader::Instance().LastLoadError().toStdString();
    }
};

TEST_P(DamagedInput, ConvertsOrFailsAsTheFfmpegProgramDoes) {
    const Damaged& c = GetParam();
    const QString input = Damage(c.Source(), c.Name, c.Start, c.Stride, c.Count);
    ASSERT_FALSE(input.isEmpty());
    const QString dir = QDir(FixtureDir()).filePath(QString("out_") + c.Name);
    ASSERT_TRUE(QDir().mkpath(dir));

    // The ffmpeg program at the same settings.
    QStringList args{"-v", "error", "-nostdin", "-y", "-i", input};
    if (c.VideoCodec)
        args << "-c:v" << c.VideoCodec;
    else
        args << "-vn";
    args << "-c:a" << c.AudioCodec;
    if (c.SampleFmt)
        args << "-sample_fmt" << c.SampleFmt;
    args << dir + "/reference_" + c.Output;
    const ProgramResult reference = ExecuteProgram("ffmpeg", args);

    // Engine messages help when a conversion differs; QUILLET_TEST_LOG=1 shows them.
    std::unique_ptr<TFFLogger> logger;
    if (qEnvironmentVariableIsSet("QUILLET_TEST_LOG")) {
        logger = std::make_unique<TFFLogger>();
        logger->SetOnLog([](QObject*, uint32_t, TLogLevel level, const QString& text) {
            if (level <= llWarning)
                std::fprintf(stderr, "log: %s\n", text.toLocal8Bit().constData());
        });
    }
    TFFEncoder encoder;
    encoder.SetTriggerEventInMainThread(false);
    std::mutex mutex;
    std::vector<TTerminateInfo> ends;
    encoder.SetOnTerminate([&](QObject*, const TTerminateInfo& info) {
        std::lock_guard<std::mutex> lock(mutex);
        ends.push_back(info);
    });
    TOutputOptions o;
    o.VideoCodec = c.VideoCodec ? c.VideoCodec : "";
    o.DisableVideo = c.VideoCodec == nullptr;
    o.AudioCodec = c.AudioCodec;
    if (c.SampleFmt)
        o.ExtOptions = QString("sample_fmt=") + c.SampleFmt;
    const QString output = dir + "/" + c.Output;
    const int task = encoder.AddTask(input);
    if (task < 0) {
        // Refused when opened: the ffmpeg program must refuse it too.
        EXPECT_FALSE(reference.Ok)
            << "opened by the ffmpeg program; here: " << encoder.LastErrorText().toStdString();
        EXPECT_TRUE(encoder.LastErrorText().contains(input))
            << encoder.LastErrorText().toStdString();
        return;
    }
    ASSERT_TRUE(encoder.SetOutputFile(task, output, o)) << encoder.LastErrorText().toStdString();
    encoder.StartTask(1);
    // The logger's lines arrive on this thread meanwhile.
    EXPECT_TRUE(quillettest::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !ends.empty() && ends.back().TaskIndex == -1;
        },
        "the batch's end", 120000));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(ends.size(), 2u);
    const TTerminateInfo& end = ends.front();
    if (c.AbortedReferenceSeconds > 0) {
        EXPECT_FALSE(reference.Ok);
        EXPECT_TRUE(reference.Errors.contains("Assertion")) << reference.Errors.toStdString();
        ASSERT_FALSE(end.ErrorOccurred) << end.ErrorMessage.toStdString();
        EXPECT_NEAR(Duration(output), c.AbortedReferenceSeconds, 0.1);
    } else if (reference.Ok) {
        ASSERT_FALSE(end.ErrorOccurred) << end.ErrorMessage.toStdString();
        EXPECT_NEAR(Duration(output), Duration(dir + "/reference_" + c.Output), 0.3);
    } else {
        ASSERT_TRUE(end.ErrorOccurred)
            << "the ffmpeg program refused it: " << reference.Errors.toStdString();
        EXPECT_FALSE(QFile::exists(output));
        if (c.Reason) {
            EXPECT_TRUE(end.ErrorMessage.contains(output)) << end.ErrorMessage.toStdString();
            EXPECT_TRUE(end.ErrorMessage.contains(c.Reason)) << end.ErrorMessage.toStdString();
        } else {
            EXPECT_TRUE(end.ErrorMessage.contains(input)) << end.ErrorMessage.toStdString();
        }
        if (c.Decoder) {
            EXPECT_TRUE(end.ErrorMessage.contains(QString("decoder ") + c.Decoder))
                << end.ErrorMessage.toStdString();
        }
    }
}

// From a few bit errors (decodable, timestamps going backwards after a bad frame) to damage
// that defeats the decoders (the ffmpeg program's decode-error rule).
const Damaged kCases[] = {
    {"light.mp3", &Mp3, 1500, 401, 1, "light.wav", nullptr, "pcm_s16le", nullptr},
    {"light_avi.mp3", &Mp3, 1500, 401, 1, "light.avi", nullptr, "libmp3lame", nullptr},
    {"backwards.mp3", &Mp3, 1500, 151, 1, "backwards.wav", nullptr, "pcm_s16le", nullptr},
    {"backwards_avi.mp3", &Mp3, 1500, 151, 1, "backwards.avi", nullptr, "libmp3lame", nullptr},
    {"medium.mp3", &Mp3, 1500, 37, 3, "medium.wav", nullptr, "pcm_s16le", nullptr},
    {"medium_avi.mp3", &Mp3, 1500, 101, 2, "medium.avi", nullptr, "libmp3lame", nullptr},
    {"heavy.mp3", &Mp3, 1500, 7, 3, "heavy.wav", nullptr, "pcm_s16le", "mp3float"},
    {"light.mp4", &Mp4, -1, 401, 1, "light.avi", "mpeg4", "libmp3lame", nullptr},
    {"heavy.mp4", &Mp4, -1, 37, 3, "heavy.avi", "mpeg4", "libmp3lame", nullptr},
    {"light.webm", &WebM, 8000, 401, 1, "light.avi", "mpeg4", "libmp3lame", nullptr},
    {"broken.webm", &WebM, 8000, 37, 3, "broken.avi", "mpeg4", "libmp3lame", nullptr},
    // Not damaged bytes but samples that are no numbers: the encoders that check say why.
    {"nonnumbers_aac.wav", &NonNumberWav, 1 << 30, 1, 0, "nonnumbers.m4a", nullptr, "aac", nullptr,
     "NaN"},
    {"nonnumbers_wma.wav", &NonNumberWav, 1 << 30, 1, 0, "nonnumbers.wma", nullptr, "wmav2",
     nullptr, "NaN"},
    // LAME asserts on such samples when it is handed floats (which would end the whole
    // program); the engine hands it integers, also where floats are asked for.
    {"nonnumbers_mp3.wav", &NonNumberWav, 1 << 30, 1, 0, "nonnumbers.mp3", nullptr, "libmp3lame",
     nullptr, nullptr, 3.0},
    {"nonnumbers_mp3_fltp.wav", &NonNumberWav, 1 << 30, 1, 0, "nonnumbers_fltp.mp3", nullptr,
     "libmp3lame", nullptr, nullptr, 3.0, "fltp"},
};

INSTANTIATE_TEST_SUITE_P(BitErrors, DamagedInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Damaged>& p) {
                             QString name = p.param.Name;
                             return name.replace('.', '_').toStdString();
                         });

} // namespace
