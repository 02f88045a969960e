#pragma once

// Media files made at test time with the ffmpeg program (2 s, 320x240), the media libraries
// loaded once, and ffprobe's answers, for the input list, run and command-line tests.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <ostream>

namespace fixtures {

// The folder this process makes its files in.
QString Dir();
// ffmpeg's arguments between the global options and the output name; made once.
QString Make(const QString& name, const QStringList& args);

QString Video();   // H.264 + AAC in MP4, 320x240, 25 fps, GOP 12
QString Audio();   // MP3, 128 kbit/s, 44.1 kHz mono
QString RawH264(); // an elementary stream: no duration, no bit rate
QString Damaged(); // random bytes named .avi
QString Missing(); // a path where no file is
// A copy of a fixture at Dir()/sub/name (for inputs that share a name).
QString CopyAs(const QString& source, const QString& sub, const QString& name);

// Loads the media libraries (fails the test when they cannot be loaded).
void LoadLibraries();

// ffprobe -show_format -show_streams as JSON; empty when ffprobe fails.
QJsonObject Probe(const QString& path);
double DurationSeconds(const QString& path);
QString FormatName(const QString& path);
// Codec names of the streams in order ("h264", "aac").
QStringList Codecs(const QString& path);

} // namespace fixtures

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
