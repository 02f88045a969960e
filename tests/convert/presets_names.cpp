// Output names: named after the input with the format's extension, unique in the output
// folder, and unique among the outputs of one run.
#include "OutputNames.h"
#include "Presets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillet;

namespace {

void Touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

const TPresetIdentity kAvi{fcVideo, 0, 3};
const TPresetIdentity kMp4{fcVideo, 1, 3};
const TPresetIdentity kMp3{fcAudio, 1, 2};

QString FileNameOf(const std::optional<TOutputOptions>& o) {
    return o ? QFileInfo(o->FileName).fileName() : QStringLiteral("<none>");
}

} // namespace

TEST(PresetOutputNames, NamedAfterTheInputAndNumberedWhenTaken) {
    QTemporaryDir dir;
    const QString out = dir.path() + "/Out"; // no trailing separator: one is added
    ASSERT_TRUE(QDir().mkpath(out));
    auto build = [&] {
        TOutputNameReserver run; // a run of its own each time
        return BuildFileOutputOptions(kAvi, out, "/clips/Holiday.MOV", -1, run);
    };
    EXPECT_EQ(build()->FileName, out + "/Holiday.avi");
    Touch(out + "/Holiday.avi");
    EXPECT_EQ(build()->FileName, out + "/Holiday(1).avi");
    Touch(out + "/Holiday(1).avi");
    EXPECT_EQ(build()->FileName, out + "/Holiday(2).avi");
    EXPECT_EQ(build()->FileExt, ".avi");
}

TEST(PresetOutputNames, ReplaceOnlyTheLastExtension) {
    struct Case {
        const char* input;
        const char* name;
    };
    const Case cases[] = {
        {"/a/Holiday.MOV", "Holiday.avi"},
        {"/a/archive.tar.gz", "archive.tar.avi"},
        {"/a/README", "README.avi"},
        {"/a/.hidden", ".hidden.avi"},
        {"/dir.with.dots/clip", "clip.avi"},
        {"relative.mkv", "relative.avi"},
        {"/a/name with blanks (2).mp4", "name with blanks (2).avi"},
        {"/a/ends.with.dot.", "ends.with.dot.avi"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutputFileNameFor(c.input, ".avi"), c.name) << c.input;
}

TEST(PresetOutputNames, InputsOfOneRunNeverShareAnOutput) {
    QTemporaryDir dir;
    TOutputNameReserver run;
    // a.mov and a.mp4 both map to a.mp4: the second gets the next free number.
    EXPECT_EQ(FileNameOf(BuildFileOutputOptions(kMp4, dir.path(), "/x/a.mov", -1, run)), "a.mp4");
    EXPECT_EQ(FileNameOf(BuildFileOutputOptions(kMp4, dir.path(), "/y/a.mp4", -1, run)),
              "a(1).mp4");
    // Names on disk and names of the run both count.
    Touch(dir.path() + "/b.mp4");
    Touch(dir.path() + "/b(2).mp4");
    EXPECT_EQ(FileNameOf(BuildFileOutputOptions(kMp4, dir.path(), "/x/b.avi", -1, run)),
              "b(1).mp4");
    EXPECT_EQ(FileNameOf(BuildFileOutputOptions(kMp4, dir.path(), "/y/b.mkv", -1, run)),
              "b(3).mp4");
    // The same name in another folder is a different output.
    QTemporaryDir other;
    EXPECT_EQ(FileNameOf(BuildFileOutputOptions(kMp4, other.path(), "/z/a.webm", -1, run)),
              "a.mp4");
    EXPECT_EQ(run.count(), 5);
    // A new run starts from what is on disk.
    run.Clear();
    EXPECT_EQ(FileNameOf(BuildFileOutputOptions(kMp4, dir.path(), "/x/a.mov", -1, run)), "a.mp4");
}

TEST(PresetOutputNames, JoinOutputIsOutputMergeMadeUnique) {
    QTemporaryDir dir;
    TOutputNameReserver run;
    EXPECT_EQ(JoinOutputFileName(kMp3, dir.path(), run), dir.path() + "/Output_Merge.mp3");
    TOutputNameReserver next;
    Touch(dir.path() + "/Output_Merge.mp3");
    EXPECT_EQ(JoinOutputFileName(kMp3, dir.path(), next), dir.path() + "/Output_Merge(1).mp3");
    // A class or format outside the catalogue adds no extension.
    TOutputNameReserver none;
    EXPECT_EQ(JoinOutputFileName({fcAudio, 9, 0}, dir.path(), none), dir.path() + "/Output_Merge");
}

TEST(PresetOutputNames, ADanglingLinkIsNotReused) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link(dir.path() + "/missing-target", dir.path() + "/c.mp3"));
    TOutputNameReserver run;
    EXPECT_EQ(FileNameOf(BuildFileOutputOptions(kMp3, dir.path(), "/in/c.wav", -1, run)),
              "c(1).mp3");
}

TEST(PresetOutputNames, NoFreeNameFailsTheFileInsteadOfOverwriting) {
    QTemporaryDir dir;
    Touch(dir.path() + "/full.avi");
    for (int i = 1; i <= 32767; ++i)
        Touch(dir.path() + QStringLiteral("/full(%1).avi").arg(i));
    TOutputNameReserver run;
    QString error;
    const auto o = BuildFileOutputOptions(kAvi, dir.path(), "/in/full.mp4", -1, run, &error);
    EXPECT_FALSE(o.has_value());
    EXPECT_TRUE(error.contains("full.avi")) << error.toStdString();
    EXPECT_EQ(run.count(), 0);
}
