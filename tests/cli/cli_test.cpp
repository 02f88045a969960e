// quillet-cli run as a separate program: the catalogue listing, probing, converting (per
// file and joined), its exit statuses and usage errors, and what it links.

#include "Programs.h"
#include "WaitUntil.h"
#include "inputlist_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// status keeps -1 unless the program ended normally, so a check on the status fails instead of
// passing on a default 0.
struct Result {
    int status = -1;
    QString out, err;
};

// Runs quillet-cli from the build's binary folder and waits up to 240 seconds. A timeout or crash
// becomes a test failure and returns the empty Result. Output and error are read only after the
// program has ended, so each holds the whole stream.
Result Cli(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"), args);
    Result r;
    if (!p.waitForFinished(240000) || p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "quillet-cli " << args.join(' ').toStdString() << " did not end";
        return r;
    }
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

TEST(Cli, FormatsListsTheWholeCatalogue) {
    const Result r = Cli({"formats"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Class lines start with a digit and a space, format lines with two spaces, a number and "(."
    // before the extension, and preset lines with four spaces.
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.filter(QRegularExpression("^\\d ")),
              (QStringList{"0 Video", "1 Device", "2 Audio"}));
    // The 25 older formats with their 180 presets, then MKV, WebM and Opus, and the later MP4
    // presets (Same as source, H.265/HEVC, AV1): 28 formats, 211 presets.
    EXPECT_EQ(lines.filter(QRegularExpression("^  \\d+ \\S+ \\(\\.")).size(), 28);
    // Every line indented by four spaces counts as a preset, so 211 is the total across all 28
    // formats, not the count for one.
    EXPECT_EQ(lines.filter(QRegularExpression("^    ")).size(), 211);
    EXPECT_TRUE(lines.contains("  0 AVI (.avi)"));
    // Each newer format must stand on exactly one format line. escape() keeps the dots and
    // parentheses literal, and "$" rules out longer names that start the same way.
    for (const char* format : {"MKV (.mkv)", "WebM (.webm)", "Opus (.opus)"})
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^  \\d+ ") +
                                                  QRegularExpression::escape(format) + "$"))
                      .size(),
                  1)
            << format;
    // Only preset lines are searched, so a codec name that appears only in a format line would not
    // count.
    for (const char* codec : {"HEVC", "AV1", "Same as source"})
        EXPECT_FALSE(lines.filter(QRegularExpression("^    ")).filter(codec).isEmpty()) << codec;
    // The whole line is compared: the index is right-aligned after four spaces of indent, and
    // "[default]" follows two spaces after the audio part.
    EXPECT_TRUE(lines.contains(
        "     3 Video: MPEG4 (DivX, XviD), 1500 kbps, Original; Audio: MP3, 192 kbps  [default]"));
}

TEST(Cli, ProbePrintsTheListTextsAndFailsOnDamagedFiles) {
    fixtures::LoadLibraries();
    const Result good = Cli({"probe", fixtures::Video(), fixtures::Audio()});
    ASSERT_EQ(good.status, 0) << good.err.toStdString();
    const QStringList lines = good.out.split('\n');
    // Each file's path is a line of its own, followed by its indented details. The audio line must
    // come after the video one, as in the argument order.
    const int video = lines.indexOf(fixtures::Video());
    const int audio = lines.indexOf(fixtures::Audio());
    ASSERT_GE(video, 0);
    ASSERT_GT(audio, video);
    // The video fixture lasts two seconds at 320 x 240. Only the label of the bit rate is checked,
    // since its value depends on the encoding.
    EXPECT_EQ(lines[video + 1], "  Duration: 00:00:02.000");
    EXPECT_TRUE(lines[video + 2].startsWith("  Bit rate: "));
    EXPECT_EQ(lines[video + 3], "  Dimension: 320 x 240");
    // For the audio file the bit rate is the second detail line.
    EXPECT_EQ(lines[audio + 2], "  Audio Bit rate: 128 Kbps");
    // The picture lines are checked anywhere in the output, since their position among the details
    // is not fixed.
    EXPECT_TRUE(good.out.contains("  Picture: 320 x 240 from the middle of the file"));
    EXPECT_TRUE(good.out.contains("  Picture: none (audio only)"));

    // The damaged file comes first: the status is 1, yet the audio file after it is still probed
    // and printed.
    const Result bad = Cli({"probe", fixtures::Damaged(), fixtures::Audio()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.contains("File load error: " + fixtures::Damaged()))
        << bad.err.toStdString();
    EXPECT_TRUE(bad.out.contains(fixtures::Audio()));
}

// Every usage error exits with 2 and names itself on standard error. The messages are matched as
// substrings, so the preset range stops at "to ", leaving out the last index.
TEST(Cli, UsageErrors) {
    const QString file = fixtures::Audio();
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{}, "Usage: quillet-cli COMMAND"},
        {{"transmogrify"}, "unknown command \"transmogrify\""},
        {{"formats", "extra"}, "takes no arguments"},
        {{"probe"}, "no file given"},
        {{"convert", "--preset", "3", "--output", "/tmp", file}, "--format is required"},
        {{"convert", "--format", "AVI", "--preset", "3", file}, "--output is required"},
        {{"convert", "--format", "AVI", "--output", "/tmp"}, "no file given"},
        {{"convert", "--format", "DivX", "--output", "/tmp", file}, "unknown format \"DivX\""},
        {{"convert", "--format", "avi", "--preset", "99", "--output", "/tmp", file},
         "AVI has presets 0 to "},
        {{"convert", "--format", "AVI", "--preset", "x", "--output", "/tmp", file},
         "--preset needs a preset index"},
        {{"convert", "--format", "AVI", "--fast", "--output", "/tmp", file},
         "unknown option \"--fast\""},
        {{"convert", "--format", "AVI", "--output", "/dev/null/sub", file},
         "cannot create the output folder"},
    };
    for (const auto& c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.status, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message)))
            << c.args.join(' ').toStdString() << "\n"
            << r.err.toStdString();
    }
    // --help is not an error.
    EXPECT_EQ(Cli({"--help"}).status, 0);
}

TEST(Cli, ConvertWritesEveryFileAndReportsFailures) {
    fixtures::LoadLibraries();
    QTemporaryDir out;
    // Outputs take each input's base name with the format's extension, so the two inputs give
    // clip.mp4 and tone.mp4.
    const Result r = Cli({"convert", "--format", "MP4", "--preset", "3", "--output", out.path(),
                          fixtures::Video(), fixtures::Audio()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Total files: 2\nSuccessed: 2\nFailed: 0\n")) << r.out.toStdString();
    for (const char* name : {"clip.mp4", "tone.mp4"}) {
        const QString path = out.path() + "/" + name;
        EXPECT_TRUE(r.out.contains(" -> " + path)) << r.out.toStdString();
        // The container is checked by format name, and each duration must stay within 0.2 of the
        // two-second inputs.
        EXPECT_TRUE(fixtures::FormatName(path).contains("mp4")) << name;
        EXPECT_NEAR(fixtures::DurationSeconds(path), 2.0, 0.2) << name;
    }
    // The output of the video fixture must hold two codecs.
    EXPECT_EQ(fixtures::Codecs(out.path() + "/clip.mp4").size(), 2);

    // A damaged file among them: the others are converted, the status tells of the failure,
    // and nothing already there is overwritten.
    const Result mixed = Cli({"convert", "--format", "mp4", "--preset", "3", "--output", out.path(),
                              fixtures::Damaged(), fixtures::Video()});
    // Status 1 marks a finished run with failed files. An interrupted run exits with 130 instead,
    // as shown further down.
    EXPECT_EQ(mixed.status, 1);
    EXPECT_TRUE(mixed.err.contains("File load error: " + fixtures::Damaged()));
    // Every file given counts; the unreadable one is a failure with its reason.
    EXPECT_TRUE(mixed.out.contains("Total files: 2\nSuccessed: 1\nFailed: 1\n"))
        << mixed.out.toStdString();
    // The reason also appears on standard output, on a line of its own after the summary counts.
    EXPECT_TRUE(mixed.out.contains("\nFile load error: " + fixtures::Damaged()))
        << mixed.out.toStdString();
    // A file that fails to load is counted as failed, never as cancelled.
    EXPECT_FALSE(mixed.out.contains("Cancelled")) << mixed.out.toStdString();
    // clip.mp4 is already there from the first run, so the new output becomes clip(1).mp4 rather
    // than replacing it.
    EXPECT_TRUE(QFileInfo::exists(out.path() + "/clip(1).mp4"));
}

TEST(Cli, ConvertJobsOption) {
    fixtures::LoadLibraries();
    QTemporaryDir out;
    // Three copies of one input into one folder give tone.wav, tone(1).wav and tone(2).wav.
    // Checking the duration of the third shows it was written in full. WAV is given without
    // --preset, so the preset may be left out.
    const Result one = Cli({"convert", "--format", "WAV", "--jobs", "1", "--output", out.path(),
                            fixtures::Audio(), fixtures::Audio(), fixtures::Audio()});
    ASSERT_EQ(one.status, 0) << one.err.toStdString();
    EXPECT_TRUE(one.out.contains("Total files: 3\nSuccessed: 3\nFailed: 0\n"));
    EXPECT_NEAR(fixtures::DurationSeconds(out.path() + "/tone(2).wav"), 2.0, 0.1);
    // Zero, a negative number, a word and an empty value are each a usage error that names the
    // option.
    for (const char* bad : {"0", "-2", "two", ""}) {
        const Result r = Cli({"convert", "--format", "WAV", "--output", out.path(), "--jobs", bad,
                              fixtures::Audio()});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_TRUE(r.err.contains("--jobs")) << r.err.toStdString();
    }
}

// Ctrl+C while the files are still being prepared: the run stops there, nothing is written,
// and the summary counts every file given and says that the conversion was cancelled.
TEST(Cli, InterruptWhilePreparing) {
    fixtures::LoadLibraries();
    QTemporaryDir out;
    QStringList args{"convert", "--format", "WAV", "--output", out.path()};
    // 400 inputs keep the preparation going long enough for SIGINT to arrive before it ends.
    for (int i = 0; i < 400; ++i)
        args << fixtures::Audio();
    // Both streams into one pipe: the first "added" line says that the preparation runs.
    int output = -1;
    // exec makes the shell become quillet-cli, so pid is the program itself and the signal reaches
    // it. "$0" is the binary, "$@" the arguments, and 2>&1 joins both streams into the one pipe.
    const int pid = SpawnProgram("sh",
                                 QStringList{"-c", "exec \"$0\" \"$@\" 2>&1",
                                             QStringLiteral(QUILLET_BIN_DIR "/quillet-cli")} +
                                     args,
                                 nullptr, &output);
    ASSERT_GT(pid, 0);
    QByteArray text;
    bool interrupted = false;
    char buffer[4096];
    // Reads until end of file or an error. The accumulated text is searched each time because the
    // marker line may be split across two reads. SIGINT is sent only once.
    for (;;) {
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, n);
        if (!interrupted && text.contains("File has been added to convert list.")) {
            interrupted = true;
            ::kill(pid, SIGINT);
        }
    }
    ::close(output);
    EXPECT_TRUE(WaitForExit(pid, 60000));
    ASSERT_TRUE(interrupted) << text.toStdString();
    const QString summary = QString::fromUtf8(text);
    // All 400 files count as cancelled and none as succeeded or failed.
    EXPECT_TRUE(summary.contains("Total files: 400\nSuccessed: 0\nFailed: 0\nCancelled: 400\n"))
        << summary.right(400).toStdString();
    EXPECT_TRUE(summary.contains("The conversion was cancelled.")) << summary.toStdString();
    // Hidden files are listed too, so no temporary file may be left behind either.
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(Cli, ConvertJoinsThreeInputs) {
    fixtures::LoadLibraries();
    QTemporaryDir out;
    const QString sub = out.path() + "/new/folder";
    // The output folder is two levels that do not exist yet, so the run must create them.
    const Result r = Cli({"convert", "--join", "--format", "AVI", "--preset", "3", "--output", sub,
                          fixtures::Video(), fixtures::Video(), fixtures::Video()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString output = sub + "/Output_Merge.avi";
    EXPECT_TRUE(r.out.contains("Joined -> " + output)) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Total files: 1\nSuccessed: 1\nFailed: 0\n"));
    // Three two-second inputs are joined into one output of about six seconds, counted as a single
    // file.
    EXPECT_NEAR(fixtures::DurationSeconds(output), 6.0, 0.3);
}

// Two runs at once with inputs of one name into one folder: each ends with its own complete
// output under its own name, whichever finishes first.
TEST(Cli, ConcurrentRunsIntoOneFolderKeepBothOutputs) {
    fixtures::LoadLibraries();
    // Both inputs are named same.mp4 but lie in different folders and last two and one seconds, so
    // the outputs can be told apart by their duration.
    const QString longer = fixtures::CopyAs(fixtures::Video(), "runA", "same.mp4");
    const QString shorter = fixtures::CopyAs(
        fixtures::Make("one-second.mp4",
                       {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p"}),
        "runB", "same.mp4");
    QTemporaryDir out, outside;
    // A link where a temporary file of the output could be guessed to go changes nothing.
    const QString victim = outside.filePath("victim");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("outside");
    }
    // The symbolic link takes a hidden name beside the expected output. The run must neither
    // follow it nor remove it.
    ASSERT_TRUE(QFile::link(victim, out.filePath(".same.avi.part")));
    ProgramResult results[2];
    const QString inputs[2] = {longer, shorter};
    {
        // Each thread writes only its own slot of results, so the two runs share nothing in this
        // process.
        std::thread runs[2];
        for (int i = 0; i < 2; ++i)
            runs[i] = std::thread([&, i] {
                results[i] = ExecuteProgram(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
                                            {"convert", "--format", "AVI", "--preset", "3",
                                             "--output", out.path(), inputs[i]});
            });
        for (std::thread& t : runs)
            t.join();
    }
    QStringList outputs;
    for (const ProgramResult& r : results) {
        ASSERT_TRUE(r.Ok) << r.Errors.toStdString() << r.Output.toStdString();
        // Captures the output path the program prints after "same.mp4 -> ".
        const auto m =
            QRegularExpression("same\\.mp4 -> (.*)\n").match(QString::fromUtf8(r.Output));
        ASSERT_TRUE(m.hasMatch()) << r.Output.toStdString();
        outputs << m.captured(1);
    }
    // A set, since which run gets same.avi and which gets same(1).avi depends on timing.
    EXPECT_EQ(QSet<QString>(outputs.begin(), outputs.end()),
              QSet<QString>({out.path() + "/same.avi", out.path() + "/same(1).avi"}));
    // results[0] comes from inputs[0], the two-second file, so outputs[0] must last about two
    // seconds whatever its name.
    EXPECT_NEAR(fixtures::DurationSeconds(outputs[0]), 2.0, 0.2);
    EXPECT_NEAR(fixtures::DurationSeconds(outputs[1]), 1.0, 0.2);
    // Only the untouched link and the two outputs remain; no temporary file is left.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({".same.avi.part", "same(1).avi", "same.avi"}));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), "outside");
}

// A stop signal ends the run like Cancel: the summary still comes, the unfinished output goes,
// and the status (130) tells an interrupted run from one with failed files.
TEST(Cli, ConvertStopsOnSignalsWithItsSummary) {
    fixtures::LoadLibraries();
    QStringList inputs;
    // Twenty inputs joined into one keep the run going long enough to be stopped while it writes.
    for (int i = 0; i < 20; ++i)
        inputs << fixtures::Video();
    for (const int sig : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        QTemporaryDir out;
        int stdoutFd = -1;
        const int pid = SpawnProgram(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
                                     QStringList{"convert", "--join", "--format", "AVI", "--preset",
                                                 "3", "--output", out.path()} +
                                         inputs,
                                     nullptr, &stdoutFd);
        ASSERT_GT(pid, 0);
        // The pattern matches the run's own temporary file, whose appearance shows that writing
        // has begun.
        auto temporary = [&] {
            return QDir(out.path()).entryList({"*.quillet-part"}, QDir::Files | QDir::Hidden);
        };
        // The output's temporary file shows the run is under way.
        ASSERT_TRUE(quillettest::WaitUntil([&] { return !temporary().isEmpty(); },
                                           "the output's temporary file"));
        ::kill(pid, sig);
        QByteArray text;
        char buffer[4096];
        // Standard output is read to its end before waitpid, so the summary is complete and a full
        // pipe cannot block the program.
        for (ssize_t n; (n = ::read(stdoutFd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        ::close(stdoutFd);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130) << text.toStdString();
        // A joined run counts as one file, here cancelled.
        EXPECT_TRUE(text.contains("Total files: 1\nSuccessed: 0\nFailed: 0\nCancelled: 1\n"
                                  "The conversion was cancelled.\n"))
            << text.toStdString();
        // The unfinished output has been removed, hidden files included.
        EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST(Cli, LinksNeitherTheWindowToolkitNorFFmpeg) {
    QProcess p;
    // readelf -d prints the dynamic section, including the libraries the binary needs.
    p.start("readelf", {"-d", QStringLiteral(QUILLET_BIN_DIR "/quillet-cli")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString needed = QString::fromUtf8(p.readAllStandardOutput());
    // Requiring libQt6Core first shows the listing was read, so the checks that follow cannot pass
    // on empty output.
    ASSERT_TRUE(needed.contains("libQt6Core")) << needed.toStdString();
    EXPECT_FALSE(needed.contains("libQt6Gui"));
    EXPECT_FALSE(needed.contains("libQt6Widgets"));
    // The "libav" prefix covers each of the FFmpeg libraries at once.
    EXPECT_FALSE(needed.contains("libav"));
}
