#include "MediaFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

QString FixtureDir() {
    static QTemporaryDir dir;
    return dir.path();
}

namespace {

// The argument vector of a program call; `storage` owns the texts `argv` points at.
struct ArgumentVector {
    ArgumentVector(const QString& program, const QStringList& args) {
        storage.push_back(QFile::encodeName(program));
        for (const QString& a : args)
            storage.push_back(a.toLocal8Bit());
        for (QByteArray& a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
    }
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
};

} // namespace

BackgroundProgram::BackgroundProgram(const QString& program, const QStringList& args) {
    ArgumentVector a(program, args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, a.argv[0], &actions, nullptr, a.argv.data(), environ) == 0)
        Pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundProgram::~BackgroundProgram() {
    if (Pid <= 0)
        return;
    ::kill(Pid, SIGKILL);
    int status = 0;
    while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
}

QByteArray RunProgram(const QString& program, const QStringList& args, bool* ok) {
    ArgumentVector a(program, args);
    char** argv = a.argv.data();

    int out[2], err[2];
    QByteArray stdOut, stdErr;
    bool good = false;
    if (::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (rc != 0) {
            stdErr = QByteArray("cannot start: ") + std::strerror(rc);
        } else {
            // Both pipes are drained together so a chatty child cannot block on a full one.
            QElapsedTimer timer;
            timer.start();
            pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
            int open = 2;
            while (open > 0 && timer.elapsed() < 120000) {
                if (::poll(fds, 2, 1000) < 0 && errno != EINTR)
                    break;
                for (pollfd& f : fds) {
                    if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    char buffer[65536];
                    const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
                    if (n > 0) {
                        (f.fd == out[0] ? stdOut : stdErr).append(buffer, n);
                    } else if (n == 0 || errno != EINTR) {
                        f.fd = -1;
                        --open;
                    }
                }
            }
            if (open > 0) {
                ::kill(pid, SIGKILL);
                stdErr += "\n(killed after 120 s)";
            }
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            good = open == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        ::close(out[0]);
        ::close(err[0]);
    } else {
        stdErr = QByteArray("pipe: ") + std::strerror(errno);
    }
    if (ok)
        *ok = good;
    else
        EXPECT_TRUE(good) << program.toStdString() << " " << args.join(' ').toStdString() << "\n"
                          << stdErr.toStdString();
    return stdOut;
}

QString MakeFixture(const QString& name, const QStringList& args) {
    const QString path = QDir(FixtureDir()).filePath(name);
    QString first = path; // for a picture pattern, its first picture
    first.replace(QLatin1String("%03d"), QLatin1String("001"));
    if (!QFile::exists(first)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        RunProgram("ffmpeg",
                   QStringList{"-v", "error", "-nostdin", "-y"} + args + QStringList{path});
    }
    return path;
}

QString VideoWithAudio() {
    return MakeFixture("av.mp4", {"-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=size=320x240:rate=25:duration=2",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440:duration=2",
                                  "-c:v",
                                  "libx264",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-g",
                                  "12",
                                  "-c:a",
                                  "aac",
                                  "-b:a",
                                  "96k",
                                  "-metadata",
                                  "title=Test title",
                                  "-metadata",
                                  "album=Test album",
                                  "-metadata",
                                  "comment=Made at test time",
                                  "-metadata",
                                  "date=2009",
                                  "-metadata",
                                  "track=3",
                                  "-metadata:s:a:0",
                                  "language=eng",
                                  "-movflags",
                                  "+faststart"});
}

QString AudioOnly() {
    return MakeFixture("audio.mp3", {"-f", "lavfi", "-i", "sine=frequency=330:duration=2", "-c:a",
                                     "libmp3lame", "-b:a", "128k"});
}

QString NoDuration() {
    return MakeFixture("raw.h264", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                                    "-c:v", "libx264", "-g", "12", "-f", "h264"});
}

QString ImageSequence() {
    return MakeFixture("seq/img%03d.png",
                       {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5:duration=2"});
}

QString ZeroSizeWav() {
    const QString path = QDir(FixtureDir()).filePath("zero.wav");
    if (!QFile::exists(path)) {
        const QString source = MakeFixture(
            "source.wav", {"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "pcm_s16le"});
        QFile in(source);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray data = in.readAll();
        const QByteArray zero(4, '\0');
        data.replace(4, 4, zero); // RIFF size
        const qsizetype chunk = data.indexOf("data");
        EXPECT_GT(chunk, 0);
        data.replace(chunk + 4, 4, zero); // data chunk size
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data);
    }
    return path;
}

QString ZeroByteFile() {
    const QString path = QDir(FixtureDir()).filePath("empty.mp4");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return path;
}

QString TruncatedMp4() {
    const QString path = QDir(FixtureDir()).filePath("truncated.mp4");
    if (!QFile::exists(path)) {
        QFile in(VideoWithAudio());
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray data = in.readAll();
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data.left(data.size() * 6 / 10));
    }
    return path;
}

QString RandomBytes() {
    const QString path = QDir(FixtureDir()).filePath("random.mp4");
    if (!QFile::exists(path)) {
        QByteArray data(64 * 1024, '\0');
        QRandomGenerator generator(4);
        for (char& c : data)
            c = static_cast<char>(generator.bounded(256));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data);
    }
    return path;
}

QJsonObject FFprobe(const QString& path) {
    const QByteArray json = RunProgram(
        "ffprobe", {"-v", "error", "-of", "json", "-show_format", "-show_streams", path});
    return QJsonDocument::fromJson(json).object();
}
