// The input list without a window: texts of the rows, adding files through the probe, the
// drop filter and the action rules.

#include "FFEncode.h"
#include "InputList.h"
#include "InputReader.h"
#include "Log.h"
#include "ProbeItem.h"
#include "WaitUntil.h"
#include "inputlist_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

using namespace quillet;

TEST(FormatDuration, FieldsTruncateAndHoursGrow) {
    const struct {
        int64_t us;
        const char* text;
    } cases[] = {
        {0, "00:00:00.000"},
        {999, "00:00:00.000"},
        {1000, "00:00:00.001"},
        {3723456789LL, "01:02:03.456"},
        {100LL * 3600 * 1000000, "100:00:00.000"},
        {59999999, "00:00:59.999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.us), QString::fromLatin1(c.text)) << c.us;
    EXPECT_EQ(DurationText(-1), "Duration is not preseted");
}

TEST(BitRateText, KilobitsOrNotPresent) {
    EXPECT_EQ(BitRateText(999), "0 Kbps");
    EXPECT_EQ(BitRateText(1000), "1 Kbps");
    EXPECT_EQ(BitRateText(128000), "128 Kbps");
    EXPECT_EQ(BitRateText(0), "Bit rate is not preseted");
    EXPECT_EQ(BitRateText(-1), "Bit rate is not preseted");
}

TEST(CodecDisplayName, LongNameWithoutTheDecoderName) {
    const std::pair<const char*, const char*> rows[] = {
        {"mp3float(MP3 (MPEG audio layer 3))", "MP3 (MPEG audio layer 3)"},
        {"h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)",
         "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10"},
        {"mpeg2ts", "mpeg2ts"},
        {"XVID / 0x4449", "XVID / 0x4449"},
        {"0x0001", "0x0001"},
        {"weird()", "weird()"},
        {"", ""},
    };
    for (const auto& [text, shown] : rows)
        EXPECT_EQ(CodecDisplayName(text), shown) << text;
}

TEST(IsMediaExtension, FixedListInAnyCase) {
    for (const char* yes : {".mp3", ".MP4", ".Avi", ".rmvb", ".swf", ".dts", ".ts"})
        EXPECT_TRUE(IsMediaExtension(QString::fromLatin1(yes))) << yes;
    // The dialog offers ".mpeg" and ".webm"; a drop does not take them.
    for (const char* no : {".webm", ".mpeg", ".txt", "", "mp3", ".mp"})
        EXPECT_FALSE(IsMediaExtension(QString::fromLatin1(no))) << no;
    EXPECT_EQ(FileExtension("/a.b/c"), "");
    EXPECT_EQ(FileExtension("/x/y.tar.MP4"), ".MP4");
}

TEST(AddFilesDialogFilter, FourGroupsWithBothCases) {
    const QStringList groups = AddFilesDialogFilter().split(";;");
    ASSERT_EQ(groups.size(), 4);
    EXPECT_TRUE(groups[0].startsWith("All Supported Formats (*.AVI *.avi "));
    EXPECT_TRUE(groups[0].contains("*.WEBM *.webm"));
    EXPECT_TRUE(groups[0].contains("*.DTS *.dts)"));
    EXPECT_TRUE(groups[1].startsWith("All Video Formats (all types) ("));
    EXPECT_FALSE(groups[1].contains("*.MP3"));
    EXPECT_TRUE(groups[2].startsWith("All Audio Formats (all types) (*.MP3"));
    EXPECT_EQ(groups[3], "All Files (*)");
    EXPECT_TRUE(AddFilesFilterGroups()[0].startsWith("All Supported Formats|*.AVI;*.AVM;"));
}

TEST(FilterDroppedFiles, FoldersTextAndWebmAreLeftOut) {
    const QString dir = QDir(fixtures::Dir()).filePath("drop");
    QDir().mkpath(dir + "/folder.mp4");
    QFile text(dir + "/notes.txt");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    const QStringList dropped = {dir + "/folder.mp4", dir + "/notes.txt", dir + "/film.webm",
                                 dir + "/b.MKV", dir + "/a.mp3"};
    EXPECT_EQ(FilterDroppedFiles(dropped), (QStringList{dir + "/b.MKV", dir + "/a.mp3"}));
    EXPECT_TRUE(FilterDroppedFiles(dropped.mid(0, 3)).isEmpty());
}

TEST(FileListActions, EnabledRules) {
    struct Case {
        int rows, selected;
        bool remove, clear, up, down, play;
    } cases[] = {
        {0, -1, false, false, false, false, false}, {3, -1, false, true, false, false, false},
        {3, 0, true, true, false, true, true},      {3, 1, true, true, true, true, true},
        {3, 2, true, true, true, false, true},      {1, 0, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        const TFileListActions a = FileListActionsFor(c.rows, c.selected);
        EXPECT_TRUE(a.add);
        EXPECT_EQ(a.remove, c.remove) << c.rows << "/" << c.selected;
        EXPECT_EQ(a.clear, c.clear) << c.rows << "/" << c.selected;
        EXPECT_EQ(a.moveUp, c.up) << c.rows << "/" << c.selected;
        EXPECT_EQ(a.moveDown, c.down) << c.rows << "/" << c.selected;
        EXPECT_EQ(a.play, c.play) << c.rows << "/" << c.selected;
    }
    EXPECT_EQ(RowAfterDelete(1, 3), 1); // the row now at the same place
    EXPECT_EQ(RowAfterDelete(2, 3), 1); // the last row was removed: the new last
    EXPECT_EQ(RowAfterDelete(0, 1), -1);
}

namespace {

class RecordingHost : public TAddFilesHost {
public:
    QList<TInputItem> rows;
    QList<QStringList> failedShown;
    int updates = 0;
    void beginUpdate() override { ++updates; }
    void endUpdate() override { --updates; }
    void appendRow(const TInputItem& item) override {
        EXPECT_EQ(updates, 1) << "rows arrive while repainting is suspended";
        rows << item;
    }
    void showFailed(const QStringList& failed) override { failedShown << failed; }
};

class InputListProbe : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::LoadLibraries();
        SetLogSink([this](const QString& line) { log << line; });
    }
    void TearDown() override { SetLogSink(nullptr); }
    TFFEncoder encoder;
    QStringList log;
};

} // namespace

TEST_F(InputListProbe, DamagedFilesAmongGoodOnesKeepTheOrder) {
    RecordingHost host;
    const QStringList names = {fixtures::Video(), fixtures::Damaged(), fixtures::Audio(),
                               fixtures::Missing(), fixtures::RawH264()};
    const QStringList failed = AddFiles(names, host);

    ASSERT_EQ(host.rows.size(), 3);
    EXPECT_EQ(host.rows[0].fullPath, fixtures::Video());
    EXPECT_EQ(host.rows[1].fullPath, fixtures::Audio());
    EXPECT_EQ(host.rows[2].fullPath, fixtures::RawH264());
    ASSERT_EQ(failed.size(), 2);
    EXPECT_TRUE(failed[0].startsWith(fixtures::Damaged())) << failed[0].toStdString();
    EXPECT_TRUE(failed[1].startsWith(fixtures::Missing())) << failed[1].toStdString();
    ASSERT_EQ(host.failedShown.size(), 1);
    EXPECT_EQ(host.failedShown[0], failed);
    EXPECT_EQ(host.updates, 0);
    EXPECT_EQ(log.filter("File load error: "),
              (QStringList{"File load error: " + failed[0], "File load error: " + failed[1]}));
}

TEST_F(InputListProbe, NothingToAddDoesNothing) {
    RecordingHost host;
    EXPECT_TRUE(AddFiles({}, host).isEmpty());
    EXPECT_TRUE(host.rows.isEmpty());
    // Good files only: no failure window.
    AddFiles({fixtures::Audio()}, host);
    EXPECT_TRUE(host.failedShown.isEmpty());
    EXPECT_EQ(host.rows.size(), 1);
}

TEST_F(InputListProbe, RowTextsOfVideoAudioAndUnknownDuration) {
    RecordingHost host;
    // The audio-only file comes first: the video file after it still gets the video lines.
    AddFiles({fixtures::Audio(), fixtures::Video(), fixtures::RawH264()}, host, true);
    ASSERT_EQ(host.rows.size(), 3);
    const TInputItem& audio = host.rows[0];
    const TInputItem& video = host.rows[1];
    const TInputItem& raw = host.rows[2];

    EXPECT_TRUE(audio.audioOnly);
    EXPECT_EQ(audio.bitRateLine, "Audio Bit rate: 128 Kbps");
    // The codec's long name, without FFmpeg's decoder name ("mp3float(...)").
    EXPECT_EQ(audio.dimensionLine, "Audio Encoder: MP3 (MPEG audio layer 3)");
    EXPECT_EQ(audio.columnText(icAudioChannels), "Channels: 1");
    EXPECT_EQ(audio.columnText(icAudioSampleRate), "Sample rate: 44100 Hz");
    EXPECT_EQ(audio.columnText(icWidth), "-1");
    EXPECT_EQ(audio.picture.Width, 0);

    EXPECT_FALSE(video.audioOnly);
    EXPECT_EQ(video.durationLine, "Duration: " + FormatDuration(video.durationUs));
    EXPECT_NEAR(static_cast<double>(video.durationUs) / 1e6,
                fixtures::DurationSeconds(fixtures::Video()), 0.001);
    EXPECT_TRUE(video.bitRateLine.startsWith("Bit rate: ")) << video.bitRateLine.toStdString();
    EXPECT_TRUE(video.bitRateLine.endsWith(" Kbps")) << video.bitRateLine.toStdString();
    EXPECT_EQ(video.dimensionLine, "Dimension: 320 x 240");
    EXPECT_EQ(video.columnText(icVideoEncoder),
              "Video encoder: H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10");
    EXPECT_EQ(video.columnText(icAudioEncoder), "Audio encoder: AAC (Advanced Audio Coding)");
    EXPECT_EQ(video.columnText(icAudioBitrate).left(10), "Bit rate: ");
    EXPECT_EQ(video.columnText(icFrameRate), "Frame rate: 25.00");
    EXPECT_EQ(video.columnText(icRealDuration), QString::number(video.durationUs));
    EXPECT_EQ(video.columnText(icFileSize),
              QStringLiteral("File size: %1 M").arg(QFileInfo(fixtures::Video()).size()));
    EXPECT_EQ(video.columnText(icAspectRatio), "1.33333337306976");
    // The picture from the middle of the file, at the video's own size.
    EXPECT_EQ(video.picture.Width, 320);
    EXPECT_EQ(video.picture.Height, 240);

    EXPECT_EQ(raw.durationLine, "Duration: Duration is not preseted");
    EXPECT_EQ(raw.columnText(icRealDuration), "0");
    EXPECT_EQ(raw.bitRateLine, "Bit rate: Bit rate is not preseted");
    EXPECT_EQ(raw.columnText(icAudioChannels), "Channels: -1");
}

// The thumbnail is the picture nearest the middle, also when the file has no keyframe after
// the middle (one keyframe at the start): red, green and blue thirds give a green picture. An
// ordinary file (a keyframe every 12 pictures) takes the keyframe after the middle.
namespace {

// Everything a row and the probe's callers take from an open file, as "name=value" lines: the
// row's texts and values, the stream counts, and the records of the first video and audio
// streams (the pixel and sample formats excepted: no row shows them, and only the decoder
// knows them).
QStringList ListFactLines(TFFDecoder& probe) {
    TInputItem item;
    FillInputItemTexts(probe, item);
    TFileStreamInfo file;
    TVideoStreamInfo v;
    TAudioStreamInfo a;
    probe.GetFileInfo(file);
    probe.GetVideoInfo(probe.FirstVideoStream(), v);
    probe.GetAudioInfo(probe.FirstAudioStream(), a);
    QStringList lines;
    for (int c = icDuration; c < kInputColumnCount; ++c)
        lines << QString::fromLatin1(InputColumnName(c)) + "=" + item.columnText(c);
    lines << QStringLiteral("audioOnly=%1").arg(item.audioOnly)
          << QStringLiteral("streams=%1 video=%2 audio=%3 subtitles=%4 first=%5,%6")
                 .arg(probe.StreamCount())
                 .arg(probe.VideoStreamCount())
                 .arg(probe.AudioStreamCount())
                 .arg(probe.SubtitleStreamCount())
                 .arg(probe.FirstVideoStream())
                 .arg(probe.FirstAudioStream())
          << QStringLiteral("size=%1 duration=%2 title=%3")
                 .arg(probe.FileSize())
                 .arg(file.Duration)
                 .arg(file.Title)
          << QStringLiteral("video %1 %2x%3 dar=%4 rate=%5/%6 bitrate=%7 start=%8 duration=%9")
                 .arg(v.CodecName)
                 .arg(v.Width)
                 .arg(v.Height)
                 .arg(double(v.DisplayAspectRatio), 0, 'g', 9)
                 .arg(v.FrameRateNum)
                 .arg(v.FrameRateDen)
                 .arg(v.BitRate)
                 .arg(v.StartTime)
                 .arg(v.Duration)
          << QStringLiteral("audio %1 channels=%2 rate=%3 bitrate=%4 start=%5 duration=%6 %7")
                 .arg(a.CodecName)
                 .arg(a.Channels)
                 .arg(a.SampleRate)
                 .arg(a.BitRate)
                 .arg(a.StartTime)
                 .arg(a.Duration)
                 .arg(a.Language);
    return lines;
}

} // namespace

// The file list reads only the header of a container that states every fact of a row; the
// facts are then exactly those of FFmpeg's full analysis, over the containers and layouts
// the list meets (the MP4 family in its variants, where the header is read alone, and others,
// which are always analysed in full).
TEST_F(InputListProbe, HeaderFactsAreThoseOfTheFullAnalysis) {
    const QStringList video = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"};
    const QStringList audio = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
    const QStringList h264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "12"};
    const struct {
        QString path;
        bool headerAlone; // the quick way is expected
    } cases[] = {
        {fixtures::Video(), true},
        // MPEG-4 part 2 and H.263 pictures leave the size to the analysis, PCM its bit rate.
        {fixtures::Make("pcm.mov",
                        video + audio + QStringList{"-c:v", "mpeg4", "-c:a", "pcm_s16le"}),
         false},
        {fixtures::Make("tone.m4a", audio + QStringList{"-c:a", "aac", "-b:a", "64k"}), true},
        {fixtures::Make("wide.mp4", video + h264 + QStringList{"-vf", "setsar=4/3", "-an"}), true},
        {fixtures::Make("late.mp4", video + audio + h264 +
                                        QStringList{"-c:a", "aac", "-output_ts_offset", "1.5"}),
         true},
        // Audio twice as long as the pictures.
        {fixtures::Make("longaudio.mp4", QStringList{"-f", "lavfi", "-i",
                                                     "testsrc=size=160x120:rate=25:duration=1"} +
                                             audio + h264 + QStringList{"-c:a", "aac"}),
         true},
        {fixtures::Make(
             "phone.3gp",
             QStringList{"-f", "lavfi", "-i", "testsrc=size=176x144:rate=15:duration=2"} + audio +
                 QStringList{"-c:v", "h263", "-c:a", "aac", "-ar", "8000", "-ac", "1"}),
         false},
        // Fragments: the header holds no duration.
        {fixtures::Make("frag.mp4",
                        video + h264 + QStringList{"-an", "-movflags", "frag_keyframe+empty_moov"}),
         false},
        {fixtures::Make("clip.mkv", video + audio + h264 + QStringList{"-c:a", "aac"}), false},
        {fixtures::Make("clip.avi",
                        video + audio + QStringList{"-c:v", "mpeg4", "-c:a", "libmp3lame"}),
         false},
        {fixtures::Audio(), false},
        {fixtures::RawH264(), false},
    };
    TFFDecoder probe;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ASSERT_TRUE(probe.OpenMedia(c.path, QString(), TFFDecoder::TProbeDepth::Full))
            << probe.LastErrorText().toStdString();
        EXPECT_TRUE(probe.FullyAnalysed());
        const QStringList full = ListFactLines(probe);
        ASSERT_TRUE(probe.OpenMedia(c.path, QString(), TFFDecoder::TProbeDepth::ListFacts))
            << probe.LastErrorText().toStdString();
        EXPECT_EQ(!probe.FullyAnalysed(), c.headerAlone);
        EXPECT_EQ(ListFactLines(probe), full);
        probe.CloseMedia();
    }
}

TEST_F(InputListProbe, ThumbnailComesFromTheMiddle) {
    const QString thirds = "color=c=red:s=64x48:r=25:d=1.5[a];color=c=lime:s=64x48:r=25:d=1[b];"
                           "color=c=blue:s=64x48:r=25:d=1.5[c];[a][b][c]concat=n=3";
    struct Case {
        const char* name;
        const char* keyframes;
    } cases[] = {{"onekey.mp4", "1000"}, {"gop12.mp4", "12"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = fixtures::Make(
            c.name, {"-f", "lavfi", "-i", thirds, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g",
                     c.keyframes, "-keyint_min", c.keyframes, "-sc_threshold", "0"});
        TInputItem item;
        QString error;
        ASSERT_TRUE(ProbeInputItem(*encoder.Decoder(), path, item, &error)) << error.toStdString();
        ASSERT_EQ(item.picture.Width, 64);
        ASSERT_EQ(item.picture.Height, 48);
        // Blue, green, red bytes of the centre pixel.
        const uint8_t* px = item.picture.Bits.data() + 24 * item.picture.Stride + 32 * 3;
        EXPECT_LT(px[0], 60);
        EXPECT_GT(px[1], 200);
        EXPECT_LT(px[2], 60);

        // The list's picture: the same one, made at the size it is shown, proportions kept.
        TBitmap24 small;
        ASSERT_TRUE(ProbeMiddlePicture(*encoder.Decoder(), path, small, 32, 32));
        ASSERT_EQ(small.Width, 32);
        ASSERT_EQ(small.Height, 24);
        EXPECT_EQ(small.Bits.size(), size_t(small.Stride) * 24);
        const uint8_t* spx = small.Bits.data() + 12 * small.Stride + 16 * 3;
        EXPECT_GT(spx[1], 200);
        EXPECT_LT(spx[2], 60);
    }
    // No picture from a file without one.
    TBitmap24 none;
    EXPECT_FALSE(ProbeMiddlePicture(*encoder.Decoder(), fixtures::Audio(), none, 32, 32));
    EXPECT_FALSE(ProbeMiddlePicture(*encoder.Decoder(), fixtures::Damaged(), none, 32, 32));
}

// Many files on several threads: the rows and errors come in the order given, each adding's
// failed list once at its end, also for an adding made while the first is still read.
TEST_F(InputListProbe, ReaderKeepsTheOrderOfManyFilesOnManyThreads) {
    QStringList first, second;
    for (int i = 0; i < 24; ++i)
        first << (i % 7 == 3 ? fixtures::Damaged() : i % 2 ? fixtures::Audio() : fixtures::Video());
    second << fixtures::Missing() << fixtures::RawH264();
    QStringList failedInOrder;
    struct Host : RecordingHost {
        QStringList* failed = nullptr;
        void rowFailed(const QString& reason) override { *failed << reason; }
    } h;
    h.failed = &failedInOrder;
    TInputReader reader(h, 4);
    QEventLoop loop;
    QObject::connect(&reader, &TInputReader::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(60000);
    reader.Add(first);
    reader.Add(second);
    EXPECT_TRUE(reader.Reading());
    loop.exec();
    ASSERT_FALSE(reader.Reading());
    QCoreApplication::sendPostedEvents();

    QStringList expected;
    for (const QString& f : first + second)
        if (f != fixtures::Damaged() && f != fixtures::Missing())
            expected << f;
    QStringList got;
    for (const TInputItem& row : h.rows)
        got << row.fullPath;
    EXPECT_EQ(got, expected);
    // 3, 10 and 17 are damaged: three failures in the first adding, one in the second.
    ASSERT_EQ(failedInOrder.size(), 4);
    ASSERT_EQ(h.failedShown.size(), 2);
    EXPECT_EQ(h.failedShown[0], failedInOrder.mid(0, 3));
    EXPECT_EQ(h.failedShown[1], failedInOrder.mid(3));
    EXPECT_TRUE(failedInOrder[3].startsWith(fixtures::Missing()));
    EXPECT_EQ(reader.LastFailed(), failedInOrder.mid(3));
}

// Clear while files are read: nothing of them arrives afterwards, and files added after it
// are read as usual.
TEST_F(InputListProbe, ReaderClearedWhileReading) {
    RecordingHost host;
    TInputReader reader(host, 2);
    QStringList many;
    for (int i = 0; i < 60; ++i)
        many << (i % 10 == 9 ? fixtures::Damaged() : fixtures::Video());
    reader.Add(many);
    ASSERT_TRUE(WAIT_UNTIL(!host.rows.isEmpty() || !reader.Reading()));
    ASSERT_FALSE(host.rows.isEmpty());
    reader.Clear();
    EXPECT_FALSE(reader.Reading());
    const int kept = static_cast<int>(host.rows.size());
    reader.Add({fixtures::Audio()});
    ASSERT_TRUE(WAIT_UNTIL(!reader.Reading()));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(host.rows.size(), kept + 1);
    EXPECT_EQ(host.rows.last().fullPath, fixtures::Audio());
    // The failed list of the cleared adding is never shown.
    EXPECT_TRUE(host.failedShown.isEmpty());
}

int main(int argc, char** argv) {
    // The reader hands its results over through this thread's event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
