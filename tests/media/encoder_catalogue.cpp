// Every preset of the format catalogue, with the option records the conversion run builds
// for it (the real builders of the preset tables), is accepted with strict options and gives
// a file that FFmpeg decodes without an error. Each format is a test of its own, its presets
// the tasks of one batch.

#include "Catalogue.h"
#include "FFEncode.h"
#include "FFLoad.h"
#include "MediaFixtures.h"
#include "MediaTestSupport.h"
#include "Presets.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

using namespace quillet;

namespace {

struct FormatCase {
    int formatClass;
    int format;
    std::string name;
};
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<FormatCase> EveryFormat() {
    std::vector<FormatCase> cases;
    for (int c = 0; c < kFormatClassCount; ++c)
        for (int f = 0; f < FormatCount(c); ++f)
            cases.push_back({c, f, FindFormat(c, f)->name});
    return cases;
}

// The WMA preset that takes the source's audio bit rate gets this one.
constexpr int32_t kSourceAudioBitRate = 128000;

class MediaEncoderCatalogue : public ::testing::TestWithParam<FormatCase> {};

TEST_P(MediaEncoderCatalogue, EveryPresetGivesAFileThatDecodes) {
    EnsureCoreApplication();
    ASSERT_TRUE(TFFLoader::Instance().LoadLibrarySet(RequiredLibraries()));
    const FormatCase& format = GetParam();
    const TFormatInfo* info = FindFormat(format.formatClass, format.format);
    ASSERT_NE(info, nullptr);
    const bool audioClass = format.formatClass == fcAudio;
    // An awkward but ordinary source: odd picture size, NTSC rate, mono 22.05 kHz.
    const QString source = MakeFixture(
        "awkward.mkv", {"-f", "lavfi", "-i", "testsrc=size=321x241:rate=30000/1001:duration=2",
                        "-f", "lavfi", "-i", "sine=sample_rate=22050:duration=2", "-c:v", "ffv1",
                        "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
    QTemporaryDir dir;
    TFFEncoder encoder;
    std::mutex mutex;
    std::vector<TTerminateInfo> events;
    encoder.SetOnTerminate([&](QObject*, const TTerminateInfo& end) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(end);
    });
    // "Same as source" presets copy instead of encoding; what they keep and refuse is checked
    // by the end-to-end preset tests.
    std::vector<QString> outputs;
    std::vector<int> encoded;
    for (int p = 0; p < static_cast<int>(info->presets.size()); ++p) {
        if (IsStreamCopy(BuildPresetOptions({format.formatClass, format.format, p}, 0)))
            continue;
        encoded.push_back(p);
        const int task = encoder.AddTask(source);
        ASSERT_GE(task, 0) << encoder.LastErrorText().toStdString();
        const QString out = QDir(dir.path())
                                .filePath(QStringLiteral("%1%2%3")
                                              .arg(info->name)
                                              .arg(p)
                                              .arg(QLatin1String(info->extension)));
        const TOutputOptions options =
            BuildPresetOptions({format.formatClass, format.format, p}, kSourceAudioBitRate);
        ASSERT_TRUE(encoder.SetOutputFile(task, out, options))
            << "preset " << p << ": " << encoder.LastErrorText().toStdString();
        outputs.push_back(out);
    }
    const int presets = static_cast<int>(encoded.size());
    encoder.StartTask(1);
    ASSERT_TRUE(quillettest::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !events.empty() && events.back().TaskIndex == -1;
        },
        "the batch's end", 600000));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(events.size(), size_t(presets) + 1);
    for (int i = 0; i < presets; ++i) {
        SCOPED_TRACE("preset " + std::to_string(encoded[size_t(i)]));
        EXPECT_TRUE(events[size_t(i)].Finished) << events[size_t(i)].ErrorMessage.toStdString();
        // FFmpeg reads the whole file back without an error.
        const ProgramResult decode = ExecuteProgram(
            "ffmpeg", {"-v", "error", "-nostdin", "-i", outputs[size_t(i)], "-f", "null", "-"});
        EXPECT_TRUE(decode.Ok);
        // Lines of the checker's own null output (timestamps that its millisecond time base
        // rounds together, as with the ffmpeg program's own FLV and RM files) do not count.
        QStringList problems;
        for (const QString& line : QString::fromUtf8(decode.Errors).split('\n')) {
            if (!line.trimmed().isEmpty() && !line.startsWith("[null @"))
                problems << line;
        }
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        const QJsonObject probe = FFprobe(outputs[size_t(i)]);
        bool video = false, audio = false;
        for (const QJsonValue& s : probe.value("streams").toArray()) {
            video = video || s.toObject().value("codec_type").toString() == "video";
            audio = audio || s.toObject().value("codec_type").toString() == "audio";
        }
        EXPECT_EQ(video, !audioClass);
        EXPECT_TRUE(audio);
        // SWF stores no duration (nor does the ffmpeg program's SWF output).
        if (QLatin1String(info->extension) != QLatin1String(".swf")) {
            EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(),
                        2.0, 0.3);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, MediaEncoderCatalogue, ::testing::ValuesIn(EveryFormat()),
                         [](const ::testing::TestParamInfo<FormatCase>& p) {
                             return p.param.name;
                         });

} // namespace
