// Probing a batch of files with their middle-frame pictures, the way the input list does it,
// in one process; and the same work with the ffprobe and ffmpeg programs, two processes per
// file. Prints both times and their ratio.
//
//   bench_media_probe [folder] [rounds]
//
// The folder receives 50 files of 854x480 H.264 + AAC, 10 s each (made with ffmpeg when
// missing; ten different sources, each copied five times).

#include "FFDecode.h"
#include "FFLoad.h"
#include "FFLog.h"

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

// Starts the program and waits up to 600000 ms (ten minutes); a timeout, a failed start or a
// nonzero exit code prints the program's stderr and returns false, and stdout is read into out
// only on success and only when out is given.
bool Run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     p.readAllStandardError().constData());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// Encodes clip<i>-0.mp4 for each of the ten sources only when it is missing, then fills clip<i>-1
// to clip<i>-4 with copies of it, so a second run on a kept folder encodes nothing; returns the 50
// paths in order, or an empty list as soon as one encode fails.
QStringList MakeFiles(const QString& folder) {
    const char* sources[] = {"testsrc2",           "testsrc",    "smptebars",
                             "rgbtestsrc",         "mandelbrot", "life=s=854x480:mold=10:r=25",
                             "cellauto=s=854x480", "yuvtestsrc", "smptehdbars",
                             "pal100bars"};
    QStringList files;
    QDir().mkpath(folder);
    for (int i = 0; i < 10; ++i) {
        const QString first = QDir(folder).filePath(QStringLiteral("clip%1-0.mp4").arg(i));
        if (!QFile::exists(first)) {
            QString source = QString::fromLatin1(sources[i]);
            // Sources that already carry options, such as life and cellauto, keep their own; the
            // others get size and rate added, so "testsrc2" becomes "testsrc2=s=854x480:r=25".
            if (!source.contains('='))
                source += "=s=854x480:r=25";
            std::printf("making %s\n", qPrintable(first));
            std::fflush(stdout);
            // Muxes the lavfi picture with a 440 Hz sine tone for 10 s; the scale filter forces
            // 854x480 yuv420p, and -g 50 puts a keyframe every 2 s at r=25.
            if (!Run("ffmpeg", {"-v",   "error",   "-nostdin", "-y",
                                "-f",   "lavfi",   "-i",       source,
                                "-f",   "lavfi",   "-i",       "sine=f=440",
                                "-t",   "10",      "-vf",      "scale=854:480,format=yuv420p",
                                "-c:v", "libx264", "-preset",  "veryfast",
                                "-g",   "50",      "-c:a",     "aac",
                                "-b:a", "128k",    first}))
                return {};
        }
        for (int k = 0; k < 5; ++k) {
            const QString file =
                QDir(folder).filePath(QStringLiteral("clip%1-%2.mp4").arg(i).arg(k));
            if (k > 0 && !QFile::exists(file))
                QFile::copy(first, file);
            files << file;
        }
    }
    return files;
}

// The input list's calls for one file; returns false when anything failed.
bool ProbeOne(TFFDecoder& probe, const QString& file) {
    if (!probe.OpenMedia(file))
        return false;
    // Without a video stream ok is false, and the && chains below then skip seeking, decoding and
    // the stream queries.
    bool ok = probe.FirstVideoStream() >= 0;
    TFileStreamInfo info;
    probe.GetFileInfo(info);
    TBitmap24 bitmap;
    // Seeks to half the container's duration, decodes one frame of the first video stream and
    // converts it to a 24-bit bitmap; the first failing step ends the chain.
    ok = ok && probe.SeekTo(0, info.Duration / 2) &&
         probe.DecodeVideoFrame(probe.FirstVideoStream()) && probe.FrameToBitmap(bitmap);
    TVideoStreamInfo video;
    TAudioStreamInfo audio;
    probe.GetFileInfo(info);
    // A bitmap width equal to the stream width shows that the frame was converted at full size.
    ok = ok && probe.GetVideoInfo(probe.FirstVideoStream(), video) &&
         probe.GetAudioInfo(probe.FirstAudioStream(), audio) && bitmap.Width == video.Width;
    // Runs whether or not a step failed, so the one decoder passed in can open the next file.
    probe.CloseMedia();
    return ok;
}

// Returns milliseconds for the whole batch, or -1 on the first failure. The libraries load only
// when not yet loaded, so the first round alone pays that cost, and one decoder serves every file.
double Ours(const QStringList& files) {
    QElapsedTimer timer;
    timer.start();
    if (!TFFLoader::Instance().AreLibrariesLoaded(RequiredLibraries()) &&
        !TFFLoader::Instance().LoadLibrarySet(RequiredLibraries())) {
        std::fprintf(stderr, "%s\n", qPrintable(TFFLoader::Instance().LastLoadError()));
        return -1;
    }
    TFFDecoder probe;
    for (const QString& f : files) {
        if (!ProbeOne(probe, f)) {
            std::fprintf(stderr, "probe failed on %s: %s\n", qPrintable(f),
                         qPrintable(probe.LastErrorText()));
            return -1;
        }
    }
    return timer.nsecsElapsed() / 1e6;
}

double Theirs(const QStringList& files) {
    QElapsedTimer timer;
    timer.start();
    for (const QString& f : files) {
        QByteArray json;
        // The JSON is captured only to match the work of a real prober; it is not examined.
        if (!Run("ffprobe", {"-v", "error", "-of", "json", "-show_format", "-show_streams", f},
                 &json))
            return -1;
        // The middle of a 10 s file, as the probe seeks to the container's duration / 2.
        if (!Run("ffmpeg", {"-v", "error", "-nostdin", "-ss", "5", "-i", f, "-frames:v", "1", "-f",
                            "rawvideo", "-pix_fmt", "bgr24", "-"}))
            return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

// Takes a copy and sorts it; with an even count the upper middle wins, so for four rounds index 2,
// the third smallest, is returned. It needs at least one value, which rounds >= 1 ensures.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    // The default folder is deleted when temp goes out of scope, so the clips are made again on
    // every run unless a folder is given.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    // A nonnumeric or zero argument makes atoi give 0, which is raised to 1 round.
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const QStringList files = MakeFiles(folder);
    // Ten sources times five copies; any other count means making the files failed.
    if (files.size() != 50)
        return 1;
    TFFLogger logger; // quiet: no handler
    logger.SetLogLevel(llError);

    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        const double a = Ours(files);
        const double b = Theirs(files);
        // A -1 from either side ends the whole run with exit code 1.
        if (a < 0 || b < 0)
            return 1;
        ours.push_back(a);
        theirs.push_back(b);
        std::printf("round %d: quillet %.1f ms, ffprobe+ffmpeg %.1f ms\n", r + 1, a, b);
    }
    // A ratio below 1 means the one-process probe was faster: 500 ms against 2500 ms gives 0.200,
    // which meets the goal.
    const double a = Median(ours), b = Median(theirs);
    std::printf("files: %lld\nquillet (one process): %.1f ms (%.2f ms per file)\n"
                "ffprobe + ffmpeg (two processes per file): %.1f ms (%.2f ms per file)\n"
                "ratio: %.3f (goal: at most 0.25)\n",
                static_cast<long long>(files.size()), a, a / files.size(), b, b / files.size(),
                a / b);
    return 0;
}
