// Wall time of "quillet-cli convert" against the ffmpeg program given the same settings, on a
// 60 s 1280x720 25 fps source with stereo audio. Each round runs both once, alternating which
// goes first; the report gives every time, the medians and the ratio quillet / ffmpeg.
//
// Usage: bench_convert [ROUNDS (default 3)] [WORK DIR (default a temporary folder)]

#include "../common/X264Args.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Returns the wall time in seconds from starting the program to its exit. There is no timeout. A
// crash, a start failure or a non-zero exit code prints the program's captured stderr and ends the
// whole benchmark with status 1, so later code never sees a failed run.
double Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(program),
                     p.readAllStandardError().constData());
        std::exit(1);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Takes the vector by value, so sorting leaves the caller's list of times in run order. With an
// even count it averages the two middle values, for example {1.0, 2.0, 3.0, 4.0} gives 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Returns ffprobe's compact output, one line per stream. The exit status is not checked, so a
// missing file or a failed probe yields an empty string rather than an error.
QString Probe(const QString& path) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries",
                        "stream=codec_name,width,height,r_frame_rate,sample_rate,channels,bit_rate",
                        "-of", "compact", path});
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One output format. format is passed to quillet-cli's --format and also names the output files,
// together with extension.
struct Case {
    const char* format;
    const char* extension;
    QStringList ffmpegArgs; // between the input and the output
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A non-numeric or non-positive ROUNDS is parsed as at most 0 and raised to 1 round.
    const int rounds = args.size() > 1 ? std::max(1, args[1].toInt()) : 3;
    // The temporary folder is created even when a WORK DIR is given, and is deleted when main
    // returns. A given WORK DIR keeps its source for later runs.
    QTemporaryDir temp;
    const QString work = args.size() > 2 ? args[2] : temp.path();
    QDir().mkpath(work);
    const QString source = work + "/source720p.mp4";
    // An existing source is reused as it is, even if it was made with other settings.
    if (!QFile::exists(source)) {
        std::printf("making %s\n", qPrintable(source));
        Run("ffmpeg",
            {"-v",      "error",    "-nostdin", "-y",
             "-f",      "lavfi",    "-i",       "testsrc2=size=1280x720:rate=25:duration=60",
             "-f",      "lavfi",    "-i",       "sine=frequency=440:duration=60:sample_rate=48000",
             "-ac",     "2",        "-c:v",     "libx264",
             "-preset", "veryfast", "-pix_fmt", "yuv420p",
             "-c:a",    "aac",      "-b:a",     "128k",
             source});
    }

    // The presets' settings, as the ffmpeg program spells them.
    const std::vector<Case> cases = {
        {"AVI",
         ".avi",
         {"-c:v", "mpeg4", "-vtag", "XVID", "-b:v", "1500k", "-c:a", "libmp3lame", "-ac", "2",
          "-ar", "44100", "-b:a", "192k"}},
        {"MP4", ".mp4",
         QStringList{"-c:v", "libx264", "-s", "640x420", "-r", "30", "-b:v", "640k"} +
             kX264PresetArgs +
             QStringList{"-c:a", "aac", "-ac", "2", "-ar", "44100", "-b:a", "128k"}},
    };

    for (const Case& c : cases) {
        const QString qDir = work + "/quillet_" + c.format;
        const QString fOut = work + "/ffmpeg_" + c.format + c.extension;
        std::vector<double> q, f;
        for (int i = 0; i < rounds; ++i) {
            // quillet-cli's output folder is cleared before each round so every run writes from
            // scratch. ffmpeg instead overwrites its single file through -y.
            QDir(qDir).removeRecursively();
            auto runQuillet = [&] {
                q.push_back(Run(QUILLET_CLI, {"convert", "--format", c.format, "--preset", "3",
                                              "--output", qDir, source}));
            };
            auto runFFmpeg = [&] {
                f.push_back(
                    Run("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y", "-i", source} +
                                      c.ffmpegArgs + QStringList{fOut}));
            };
            if (i % 2 == 0) {
                runQuillet();
                runFFmpeg();
            } else {
                runFFmpeg();
                runQuillet();
            }
            std::printf("%s round %d: quillet-cli %.2f s, ffmpeg %.2f s\n", c.format, i + 1,
                        q.back(), f.back());
            std::fflush(stdout);
        }
        const double mq = Median(q), mf = Median(f);
        std::printf("%s preset 3: median quillet-cli %.2f s, ffmpeg %.2f s, ratio %.3f\n", c.format,
                    mq, mf, mq / mf);
        // The probed path assumes quillet-cli names its output after the source's base name plus
        // the format's extension.
        std::printf("  quillet-cli output: %s\n",
                    qPrintable(Probe(qDir + "/source720p" + c.extension).replace('\n', " | ")));
        std::printf("  ffmpeg output:      %s\n", qPrintable(Probe(fOut).replace('\n', " | ")));
        std::fflush(stdout);
    }
    return 0;
}
