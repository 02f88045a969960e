// Damaged inputs, made at test time by flipping bytes of generated files past their headers:
// every file that the ffmpeg program converts at the same settings converts here with the same
// duration, and every file it rejects fails here with a reason that names the input.

#include "FFEncode.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "MediaFixtures.h"
#include "MediaTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>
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
    const char* Decoder; // the decoder a rejection names; null when any reason does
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
    args << "-c:a" << c.AudioCodec << dir + "/reference_" + c.Output;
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
    for (int i = 0; i < 6000; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!ends.empty() && ends.back().TaskIndex == -1)
                break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20); // the logger's lines
        QThread::msleep(5);
    }
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(ends.size(), 2u);
    const TTerminateInfo& end = ends.front();
    if (reference.Ok) {
        ASSERT_FALSE(end.ErrorOccurred) << end.ErrorMessage.toStdString();
        EXPECT_NEAR(Duration(output), Duration(dir + "/reference_" + c.Output), 0.3);
    } else {
        ASSERT_TRUE(end.ErrorOccurred)
            << "the ffmpeg program refused it: " << reference.Errors.toStdString();
        EXPECT_FALSE(QFile::exists(output));
        EXPECT_TRUE(end.ErrorMessage.contains(input)) << end.ErrorMessage.toStdString();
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
};

INSTANTIATE_TEST_SUITE_P(BitErrors, DamagedInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Damaged>& p) {
                             QString name = p.param.Name;
                             return name.replace('.', '_').toStdString();
                         });

} // namespace
