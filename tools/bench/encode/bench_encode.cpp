// Converts one 60 s 720p H.264 + AAC source into four outputs with the encoder component and
// with the ffmpeg program, same settings, one after the other, and prints the wall times.
//
//   bench_media_encode [work folder] [rounds] [name filter]
//
// Each round runs every output with both converters, alternating which goes first; the best
// time of each is reported. Goal: ours / ffmpeg <= 1.05 for every output.

#include "../common/X264Args.h"
#include "FFEncode.h"
#include "FFLoad.h"
#include "Presets.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <time.h>

namespace {

// CPU seconds used so far by this process, and by its finished children.
double SelfCpu() {
    // Counts the CPU time of every thread in this process, which includes the encoder's worker
    // threads.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}
double ChildCpu() {
    // Adds user and system time of the children that have ended and been waited for. Callers take
    // the difference across one ffmpeg run.
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
// Written by Ours and Theirs on a successful measurement. main reads it right after each call,
// before the next call overwrites it.
double gLastCpu = 0; // CPU seconds of the last run measured

struct Case {
    const char* Name;
    const char* File;
    TOutputOptions Options;
    QStringList FFmpegArgs; // the same settings for the ffmpeg program
};

// Each case states the same settings twice, as TOutputOptions for the encoder and as ffmpeg
// arguments. A change to one must be made to the other, or the timings no longer compare like with
// like.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    {
        TOutputOptions o; // AVI preset 2
        o.VideoCodec = "mpeg4";
        o.VideoTag = "XVID";
        o.VideoBitrate = 2500000;
        o.AudioCodec = "libmp3lame";
        o.AudioChannels = 2;
        o.AudioSampleRate = 44100;
        o.AudioBitrate = 256000;
        cases.push_back({"MPEG-4 + MP3 in AVI",
                         "out.avi",
                         o,
                         {"-c:v", "mpeg4", "-vtag", "XVID", "-b:v", "2500000", "-c:a", "libmp3lame",
                          "-ac", "2", "-ar", "44100", "-b:a", "256000"}});
    }
    {
        TOutputOptions o; // iPod preset 0
        o.VideoCodec = "libx264";
        o.FrameSize = "640x480";
        o.FrameRate = "30";
        o.VideoBitrate = 2500000;
        o.AudioCodec = "libfaac";
        o.AudioChannels = 2;
        o.AudioSampleRate = 48000;
        o.AudioBitrate = 160000;
        o.ExtOptions = quillet::kTextA; // the H.264 presets' own option text
        cases.push_back(
            {"H.264 + AAC in MP4", "out.mp4", o,
             QStringList{"-c:v", "libx264", "-s", "640x480", "-r", "30", "-b:v", "2500000"} +
                 kX264PresetArgs +
                 QStringList{"-c:a", "aac", "-ac", "2", "-ar", "48000", "-b:a", "160000"}});
    }
    {
        TOutputOptions o; // WMV preset 1
        o.VideoCodec = "wmv2";
        o.FrameSize = "1280x720";
        o.FrameRate = "30000/1001";
        o.VideoBitrate = 7000000;
        o.AudioCodec = "wmav2";
        o.AudioChannels = 2;
        o.AudioSampleRate = 48000;
        o.AudioBitrate = 384000;
        cases.push_back({"WMV2 + WMA2 in ASF",
                         "out.wmv",
                         o,
                         {"-c:v", "wmv2", "-s", "1280x720", "-r", "30000/1001", "-b:v", "7000000",
                          "-c:a", "wmav2", "-ac", "2", "-ar", "48000", "-b:a", "384000"}});
    }
    {
        TOutputOptions o; // MP3 preset 1
        // Matches -vn in the ffmpeg arguments, so neither converter writes a video stream.
        o.DisableVideo = true;
        o.AudioCodec = "libmp3lame";
        o.AudioChannels = 2;
        o.AudioSampleRate = 48000;
        o.AudioBitrate = 128000;
        cases.push_back(
            {"MP3 audio only",
             "out.mp3",
             o,
             {"-vn", "-c:a", "libmp3lame", "-ac", "2", "-ar", "48000", "-b:a", "128000"}});
    }
    return cases;
}

// ffmpeg's stderr goes straight to this process's stderr, while stdout stays captured. The result
// is false on a start failure, a crash or a non-zero exit code.
bool Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Seconds for the encoder component, from adding the task to the batch end; -1 on failure.
double Ours(const QString& source, const QString& output, const TOutputOptions& options) {
    // The output is deleted before timing, so neither a leftover file nor its removal affects the
    // measured run.
    QFile::remove(output);
    const double cpu0 = SelfCpu();
    QElapsedTimer timer;
    timer.start();
    TFFEncoder encoder;
    // The flags are atomic, so the polling loop below sees them whichever thread the callback runs
    // on. The mutex guards the error string, which is not atomic.
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    QString error;
    encoder.SetOnTerminate([&](QObject*, const TTerminateInfo& info) {
        // A TaskIndex of -1 is taken as the end of the whole batch and stops the wait. A per-task
        // report that is not Finished records the failure and its message.
        if (info.TaskIndex == -1) {
            done = true;
        } else if (!info.Finished) {
            std::lock_guard<std::mutex> lock(mutex);
            failed = true;
            error = info.ErrorMessage;
        }
    });
    const int task = encoder.AddTask(source);
    // A negative task index or a rejected output setting fails before any encoding starts. In that
    // case gLastCpu is left unchanged.
    if (task < 0 || !encoder.SetOutputFile(task, output, options)) {
        std::fprintf(stderr, "ours: %s\n", qPrintable(encoder.LastErrorText()));
        return -1;
    }
    encoder.StartTask(1);
    // Events are processed in slices of at most 50 ms, with a 5 ms sleep between them, until the
    // batch end arrives. So the wall time can include up to about 5 ms of polling delay.
    while (!done.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    // gLastCpu is set before the failure check, so a failed run still overwrites it. main discards
    // that value because the returned -1 stops the case.
    gLastCpu = SelfCpu() - cpu0;
    if (failed.load()) {
        std::fprintf(stderr, "ours: %s\n", qPrintable(error));
        return -1;
    }
    return seconds;
}

double Theirs(const QString& source, const QString& output, const QStringList& settings) {
    QFile::remove(output);
    QElapsedTimer timer;
    timer.start();
    const QStringList args =
        QStringList{"-v", "error", "-nostdin", "-nostats", "-y", "-i", source} + settings +
        QStringList{output};
    // The CPU baseline is taken after the timer starts, and only successful runs update gLastCpu.
    const double cpu0 = ChildCpu();
    if (!Run("ffmpeg", args))
        return -1;
    gLastCpu = ChildCpu() - cpu0;
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The arguments are positional: work folder, rounds, name filter. A non-numeric rounds value
    // gives 0 from atoi and is raised to 1.
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    // The filter is a case-sensitive substring of the case Name; for example "MP4" selects only
    // "H.264 + AAC in MP4".
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    QDir().mkpath(work);
    const QString source = QDir(work).filePath("source720p60s.mp4");
    if (!QFile::exists(source)) {
        std::printf("making the 60 s 720p source...\n");
        if (!Run("ffmpeg", {"-v",       "error",
                            "-nostdin", "-y",
                            "-f",       "lavfi",
                            "-i",       "testsrc2=size=1280x720:rate=30:duration=60",
                            "-f",       "lavfi",
                            "-i",       "sine=frequency=440:sample_rate=48000:duration=60",
                            "-ac",      "2",
                            "-c:v",     "libx264",
                            "-preset",  "veryfast",
                            "-b:v",     "4M",
                            "-pix_fmt", "yuv420p",
                            "-c:a",     "aac",
                            "-b:a",     "192k",
                            source})) {
            std::fprintf(stderr, "could not make the source\n");
            return 1;
        }
    }
    // The media libraries must load before the first Ours call. Without them nothing is timed and
    // the program exits with 1.
    if (!TFFLoader::Instance().LoadLibrarySet(RequiredLibraries())) {
        std::fprintf(stderr, "%s\n", qPrintable(TFFLoader::Instance().LastLoadError()));
        return 1;
    }
    std::printf("%-22s %10s %10s %8s %10s %10s\n", "output", "ours s", "ffmpeg s", "ratio",
                "ours cpu", "ffmpeg cpu");
    bool allOk = true;
    for (const Case& c : Cases()) {
        if (!only.isEmpty() && !QString::fromLatin1(c.Name).contains(only))
            continue;
        const QString ours = QDir(work).filePath(QStringLiteral("ours_") + c.File);
        const QString theirs = QDir(work).filePath(QStringLiteral("ffmpeg_") + c.File);
        // 1e18 marks that no round has succeeded yet. The CPU figures belong to the fastest round,
        // not to an average.
        double bestOurs = 1e18, bestTheirs = 1e18, cpuOurs = 0, cpuTheirs = 0;
        for (int r = 0; r < rounds; ++r) {
            double a, b;
            double ca, cb;
            // Even rounds run ours first and odd rounds run ffmpeg first, so neither converter
            // always gets the warmer or colder start.
            if (r % 2 == 0) {
                a = Ours(source, ours, c.Options);
                ca = gLastCpu;
                b = Theirs(source, theirs, c.FFmpegArgs);
                cb = gLastCpu;
            } else {
                b = Theirs(source, theirs, c.FFmpegArgs);
                cb = gLastCpu;
                a = Ours(source, ours, c.Options);
                ca = gLastCpu;
            }
            // One failure ends this case's rounds and makes the exit status 1. The best times from
            // earlier successful rounds are still printed.
            if (a < 0 || b < 0) {
                allOk = false;
                break;
            }
            // The comparison is made before the minimum is updated, so only a strictly faster
            // round replaces the recorded CPU time. A tie keeps the earlier round's value.
            if (a < bestOurs)
                cpuOurs = ca;
            if (b < bestTheirs)
                cpuTheirs = cb;
            bestOurs = std::min(bestOurs, a);
            bestTheirs = std::min(bestTheirs, b);
        }
        // This is reached only when the very first round failed, so no time was ever recorded.
        if (bestOurs >= 1e18 || bestTheirs >= 1e18) {
            std::printf("%-22s failed\n", c.Name);
            continue;
        }
        std::printf("%-22s %10.2f %10.2f %8.3f %10.2f %10.2f\n", c.Name, bestOurs, bestTheirs,
                    bestOurs / bestTheirs, cpuOurs, cpuTheirs);
        std::fflush(stdout);
    }
    // The exit status reports only whether every run succeeded. It does not check the ratio goal.
    return allOk ? 0 : 1;
}
