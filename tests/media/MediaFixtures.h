#pragma once

// Media files made at test time with the ffmpeg program (2 s, 320x240 or smaller), and
// ffprobe's answers about them.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The folder the fixtures of this process are made in (created on first use).
QString FixtureDir();

// Runs a program and returns its standard output; fails the test when it does not exit 0.
// Programs are started with posix_spawn, not QProcess: Qt starts children with a vfork-style
// clone whose set-up code runs in the parent's memory behind ThreadSanitizer's back, which
// corrupts its view of the parent's threads and shows races that are not there.
QByteArray RunProgram(const QString& program, const QStringList& args, bool* ok = nullptr);

// A program left running in the background (standard streams on /dev/null); ended with
// SIGKILL and reaped when the object goes.
class BackgroundProgram {
public:
    BackgroundProgram(const QString& program, const QStringList& args);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;
    bool Started() const { return Pid > 0; }

private:
    int Pid = -1;
};

// Makes `name` in FixtureDir with ffmpeg (once per process) and returns its full path.
// `args` are the ffmpeg arguments between the global options and the output name.
QString MakeFixture(const QString& name, const QStringList& args);

// Fixtures the tests share.
QString VideoWithAudio(); // H.264 + AAC in MP4, tags, moov at the front
QString AudioOnly();      // MP3
QString NoDuration();     // raw H.264 elementary stream: no container duration
QString ImageSequence();  // "seq/img%03d.png", 10 pictures of 160x120
QString ZeroSizeWav();    // WAV whose RIFF and data sizes are 0
QString ZeroByteFile();
QString TruncatedMp4(); // VideoWithAudio cut at 60 %
QString RandomBytes();  // 64 KiB of pseudo-random bytes

// ffprobe -show_format -show_streams as JSON.
QJsonObject FFprobe(const QString& path);
