// Loudness normalisation end to end: quillet-cli convert --loudness on quiet recordings made
// with the ffmpeg program, the outputs measured by the ffmpeg program's ebur128 filter.

#include "Programs.h"
#include "inputlist_fixtures.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Loudness {
    double integrated = 0; // LUFS
    double truePeak = 0;   // dBTP
};

// The ebur128 filter's summary of a file (or of `seconds` of it from `start`).
Loudness Measure(const QString& path, double start = 0, double seconds = 0) {
    QStringList args{"-hide_banner", "-nostats", "-nostdin"};
    if (start > 0)
        args << "-ss" << QString::number(start);
    if (seconds > 0)
        args << "-t" << QString::number(seconds);
    args << "-i" << path << "-af" << "ebur128=peak=true" << "-f" << "null" << "-";
    const ProgramResult r = ExecuteProgram("ffmpeg", args);
    EXPECT_TRUE(r.Ok) << path.toStdString();
    const QString text = QString::fromUtf8(r.Errors);
    const QString summary = text.mid(text.lastIndexOf("Summary:"));
    Loudness l;
    const auto i = QRegularExpression(R"(I:\s+(-?[0-9.]+) LUFS)").match(summary);
    const auto p = QRegularExpression(R"(True peak:\s+Peak:\s+(-?[0-9.inf]+) dBFS)").match(summary);
    EXPECT_TRUE(i.hasMatch() && p.hasMatch()) << summary.toStdString();
    l.integrated = i.captured(1).toDouble();
    l.truePeak = p.captured(1) == "-inf" ? -200 : p.captured(1).toDouble();
    return l;
}

int Cli(const QStringList& args, QString* out) {
    QProcess p;
    p.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"), args);
    if (!p.waitForFinished(240000) || p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "quillet-cli " << args.join(' ').toStdString() << " did not end";
        return -1;
    }
    *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitCode();
}

// Pink noise at about -35 LUFS (the level of a distant recording), two seconds.
QString QuietNoise() {
    return fixtures::Make("quiet-noise.wav", {"-f", "lavfi", "-i",
                                              "anoisesrc=color=pink:amplitude=0.095:d=2:seed=11",
                                              "-ac", "2", "-ar", "44100"});
}

// The same at about -31 LUFS with a click every half second that peaks near -3 dBTP: a gain
// alone would lift the clicks far over the ceiling.
QString QuietWithClicks() {
    return fixtures::Make(
        "quiet-clicks.wav",
        {"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.09:d=2:seed=11", "-f", "lavfi",
         "-i", "aevalsrc='if(lt(mod(t,0.5),0.0003),0.8,0)':s=48000:d=2", "-filter_complex",
         "[0][1]amix=inputs=2:normalize=0", "-ac", "2", "-ar", "48000"});
}

// About 11 LU quieter than QuietNoise, at another sample rate.
QString QuieterNoise() {
    return fixtures::Make("quieter-noise.wav", {"-f", "lavfi", "-i",
                                                "anoisesrc=color=pink:amplitude=0.03:d=2:seed=12",
                                                "-ac", "2", "-ar", "22050"});
}

QString QuietVideo() {
    return fixtures::Make("quiet-clip.mkv",
                          {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f",
                           "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.095:d=2:seed=11",
                           "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "flac", "-ac", "2",
                           "-shortest"});
}

} // namespace

// Each case: a quiet input through a format's encoder; the output is at -16 +- 1 LUFS with its
// true peak at -1 dBTP or under, whether a gain alone did it or the limiter had to hold peaks.
TEST(CliLoudness, QuietRecordingsReachTheTargetUnderTheCeiling) {
    fixtures::LoadLibraries();
    const struct {
        const char* what;
        QString input;
        QString format;
        QString output;
    } cases[] = {
        {"noise to MP3 (gain alone)", QuietNoise(), "MP3", "quiet-noise.mp3"},
        {"clicks to Opus (limited)", QuietWithClicks(), "Opus", "quiet-clicks.opus"},
        {"clicks to MP3 (limited)", QuietWithClicks(), "MP3", "quiet-clicks.mp3"},
        {"video with quiet sound to MKV", QuietVideo(), "MKV", "quiet-clip.mkv"},
    };
    const Loudness quiet = Measure(QuietNoise());
    ASSERT_NEAR(quiet.integrated, -35, 1.5);
    const Loudness clicks = Measure(QuietWithClicks());
    ASSERT_GT(clicks.truePeak + (-16 - clicks.integrated), 3.0); // a gain alone would clip
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir out;
        QString text;
        ASSERT_EQ(Cli({"convert", "--format", c.format, "--loudness", "-16", "--output",
                       out.path(), c.input},
                      &text),
                  0)
            << text.toStdString();
        const Loudness l = Measure(out.filePath(c.output));
        EXPECT_NEAR(l.integrated, -16, 1.0);
        EXPECT_LE(l.truePeak, -1.0);
    }
}

// Two inputs of different loudness and sample rates joined: the whole is at the target, and
// the quieter part stays as much quieter as it was (one gain over the join, not one a piece).
TEST(CliLoudness, AJoinIsNormalisedAsOne) {
    fixtures::LoadLibraries();
    const double first = Measure(QuietNoise()).integrated;
    const double second = Measure(QuieterNoise()).integrated;
    ASSERT_GT(first - second, 8.0);
    QTemporaryDir out;
    QString text;
    ASSERT_EQ(Cli({"convert", "--join", "--format", "MP3", "--loudness", "-16", "--output",
                   out.path(), QuietNoise(), QuieterNoise()},
                  &text),
              0)
        << text.toStdString();
    const QString joined = out.filePath("Output_Merge.mp3");
    const Loudness whole = Measure(joined);
    EXPECT_NEAR(whole.integrated, -16, 1.0);
    EXPECT_LE(whole.truePeak, -1.0);
    const double head = Measure(joined, 0.2, 1.6).integrated;
    const double tail = Measure(joined, 2.3, 1.6).integrated;
    EXPECT_NEAR(head - tail, first - second, 1.5);
}

// Silence has no loudness to bring anywhere: it converts and stays silent. An output whose
// sound is copied cannot be normalised and is refused before anything is written; bad values
// are usage errors.
TEST(CliLoudness, SilenceCopiesAndBadValues) {
    fixtures::LoadLibraries();
    const QString silence = fixtures::Make(
        "silence.wav", {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "2"});
    QTemporaryDir out;
    QString text;
    ASSERT_EQ(Cli({"convert", "--format", "MP3", "--loudness", "-16", "--output", out.path(),
                   silence},
                  &text),
              0)
        << text.toStdString();
    EXPECT_LE(Measure(out.filePath("silence.mp3")).integrated, -69.9);

    const struct {
        QStringList args;
        const char* message;
    } refused[] = {
        {{"--format", "MKV", "--preset", "0", "--loudness", "-16"}, "copies it as it is"},
        {{"--format", "MP3", "--loudness", "-2"}, "--loudness needs a loudness in LUFS"},
        {{"--format", "MP3", "--loudness", "loud"}, "--loudness needs a loudness in LUFS"},
        {{"--format", "MP3", "--loudness"}, "--loudness needs a loudness in LUFS"},
    };
    for (const auto& c : refused) {
        QTemporaryDir empty;
        const QStringList args = QStringList{"convert", "--output", empty.path()} + c.args +
                                 (c.args.last() == "--loudness" ? QStringList{}
                                                                : QStringList{QuietNoise()});
        EXPECT_EQ(Cli(args, &text), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.message))) << text.toStdString();
        EXPECT_TRUE(QDir(empty.path()).isEmpty());
    }
}
