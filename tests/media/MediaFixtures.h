#pragma once

// Media files made at test time with the ffmpeg program (2 s, 320x240 or smaller), and
// ffprobe's answers about them.

#include "Programs.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The folder the fixtures of this process are made in (created on first use).
QString FixtureDir();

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
