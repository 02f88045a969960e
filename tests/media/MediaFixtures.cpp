/*
 * Builds media test fixtures inside one temporary folder per process, mostly by running ffmpeg
 * once per name and reusing the file on later calls. Damaged variants (zeroed WAV sizes, a cut
 * MP4, random bytes, an empty file) are derived by rewriting bytes of generated or fresh files.
 * ZeroSizeWav first builds source.wav and TruncatedMp4 first builds VideoWithAudio's file, so
 * either can be called first. FFprobe reports on any of these files as parsed JSON.
 */
#include "MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

QString FixtureDir() {
    // The static folder is created on the first call and kept until the process ends, so every
    // fixture made in it is shared by all later tests of that process.
    static QTemporaryDir dir;
    return dir.path();
}

QString MakeFixture(const QString& name, const QStringList& args) {
    const QString path = QDir(FixtureDir()).filePath(name);
    // ffmpeg numbers a picture pattern from 1, so "seq/img%03d.png" counts as made once
    // "seq/img001.png" exists.
    QString first = path; // for a picture pattern, its first picture
    first.replace(QLatin1String("%03d"), QLatin1String("001"));
    if (!QFile::exists(first)) {
        // Names may hold a subfolder, such as "seq/", which ffmpeg does not create itself.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The output path goes last, after the caller's inputs and codec options; "-y" lets ffmpeg
        // overwrite a file left half-written.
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
                                  "artist=Test artist",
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
        // Bytes 4 to 7 of a RIFF file hold its size after the first 8 bytes.
        data.replace(4, 4, zero); // RIFF size
        // The chunk's 4-byte size follows its "data" tag, so it is zeroed at offset chunk + 4; the
        // tag is never at offset 0, which holds "RIFF".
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
    // Opening for writing with no existence check truncates the file to zero bytes on every call.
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
        // Integer arithmetic keeps the first 60 %, for example 100000 bytes become 60000.
        out.write(data.left(data.size() * 6 / 10));
    }
    return path;
}

QString RandomBytes() {
    const QString path = QDir(FixtureDir()).filePath("random.mp4");
    if (!QFile::exists(path)) {
        QByteArray data(64 * 1024, '\0');
        // A fixed seed makes the 65536 bytes, each 0 to 255, the same in every run.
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
    // Output that is not valid JSON gives an empty object.
    return QJsonDocument::fromJson(json).object();
}
