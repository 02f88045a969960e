/*
 * Builds media test files on demand in one temporary folder per process and reads their properties
 * back through ffprobe. Make, Damaged and CopyAs create a file only when it is not already there,
 * so later calls return the same path without doing the work again. Probe parses ffprobe's JSON
 * output, and the accessors read single fields from that result. When ffprobe fails, the accessors
 * give 0, an empty string or an empty list.
 */
#include "inputlist_fixtures.h"

#include "FFLoad.h"
#include "Programs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace fixtures {

QString Dir() {
    // The static QTemporaryDir is created on the first call and removed at process exit, so every
    // fixture shares one folder.
    static QTemporaryDir dir;
    return dir.path();
}

QString Make(const QString& name, const QStringList& args) {
    const QString path = QDir(Dir()).filePath(name);
    // Skips ffmpeg when the file exists, so each name is generated at most once per process.
    if (!QFile::exists(path)) {
        // Global options come first and the output path last; -y overwrites and -nostdin keeps
        // ffmpeg from reading the console.
        RunProgram("ffmpeg",
                   QStringList{"-v", "error", "-nostdin", "-y"} + args + QStringList{path});
    }
    return path;
}

QString Video() {
    return Make("clip.mp4",
                {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi",
                 "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                 "-g", "12", "-c:a", "aac", "-b:a", "96k", "-shortest"});
}

QString Audio() {
    return Make("tone.mp3", {"-f", "lavfi", "-i", "sine=frequency=330:duration=2", "-c:a",
                             "libmp3lame", "-b:a", "128k", "-ar", "44100"});
}

QString RawH264() {
    return Make("raw.h264", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v",
                             "libx264", "-pix_fmt", "yuv420p", "-g", "12", "-f", "h264"});
}

QString Damaged() {
    const QString path = QDir(Dir()).filePath("damaged.avi");
    if (!QFile::exists(path)) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes(32768, '\0');
        // The fixed seed gives the same bytes on every run, so the damaged file is reproducible.
        QRandomGenerator gen(7);
        for (char& c : bytes)
            c = static_cast<char>(gen.bounded(256));
        f.write(bytes);
    }
    return path;
}

QString Missing() {
    return QDir(Dir()).filePath("no such file.mp4");
}

QString CopyAs(const QString& source, const QString& sub, const QString& name) {
    QDir(Dir()).mkpath(sub);
    // The sub folder lets copies with the same file name sit side by side.
    const QString path = QDir(Dir()).filePath(sub + "/" + name);
    if (!QFile::exists(path)) {
        EXPECT_TRUE(QFile::copy(source, path));
    }
    return path;
}

void LoadLibraries() {
    ASSERT_TRUE(TFFLoader::Instance().LoadLibrarySet(RequiredLibraries()))
        << TFFLoader::Instance().LastLoadError().toStdString();
}

QJsonObject Probe(const QString& path) {
    const ProgramResult r = ExecuteProgram(
        "ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    // A failed run yields an empty object, so the accessors below see missing keys.
    if (!r.Ok)
        return {};
    return QJsonDocument::fromJson(r.Output).object();
}

double DurationSeconds(const QString& path) {
    // ffprobe writes duration as a JSON string: "2.000000" gives 2.0, and a missing field gives 0.
    return Probe(path)["format"].toObject()["duration"].toString().toDouble();
}

QString FormatName(const QString& path) {
    return Probe(path)["format"].toObject()["format_name"].toString();
}

QStringList Codecs(const QString& path) {
    QStringList codecs;
    for (const QJsonValue& s : Probe(path)["streams"].toArray())
        codecs << s.toObject()["codec_name"].toString();
    return codecs;
}

} // namespace fixtures
