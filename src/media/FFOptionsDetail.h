#pragma once

// Shared by the files of option handling: FFOptions.cpp (the converter's option names and their
// values), FFOptionsGeneric.cpp (names left to FFmpeg's option system) and FFOptionsRecords.cpp
// (the typed input and output records). Private to src/media.

#include "FFLog.h"
#include "FFOptions.h"

#include <initializer_list>

namespace ffopt {

void Log(TOptionTarget& t, TLogLevel level, const QString& text);
// A failure: raised in strict mode, else logged as a warning and skipped.
void Fail(TOptionTarget& t, const QString& text);
QString InvalidValue(const QString& name, const QString& value);
// A whole decimal number, nothing around it.
bool ParseInt(const QString& value, long long* out);
// Tries a codec option's value on a scratch codec context: false when FFmpeg rejects it.
bool CodecValueAccepted(const char* name, const char* value);
void AddCodecOption(TFileSettings& s, const std::string& name, const std::string& value, int kind);

// A name that is not one of the converter's own: FFmpeg's option system decides (options of
// codecs, formats and the scaler, and names this FFmpeg no longer knows).
void ApplyGeneric(TOptionTarget& t, const std::string& name, const QString& value);

// FFmpeg's standard target settings ("vcd", "svcd", "dvd") for the norm "pal", "ntsc" or "film".
void ApplyTarget(TOptionTarget& t, const std::string& type, const std::string& norm);
// The norm "auto" resolved from the first video input's frame rate; defaultNorm 1 is "pal",
// anything else "ntsc".
std::string AutoNorm(TOptionTarget& t, int defaultNorm);

// Settings shared by the option names and the record fields; a rejected value goes to Fail.
void SetCodec(TFileSettings& s, int kind, const std::string& name); // "vcodec", "acodec", "scodec"
void SetFrameRate(TOptionTarget& t, const QString& value);          // "r"
void SetFrameSize(TOptionTarget& t, const QString& value);          // "s"
void SetAspect(TOptionTarget& t, const QString& value);             // "aspect"
void SetTag(TOptionTarget& t, int kind, const QString& value);      // "vtag", "atag", "stag"

// Lines of an option text: line breaks normalised, "<CRLF>" as a line break, the whole text
// trimmed; a line is split at its first "=" and its name lower-cased, nothing else is trimmed.
std::vector<std::pair<QString, QString>> OptionLines(const QString& text);
bool IsOneOf(const QString& name, std::initializer_list<const char*> names);

} // namespace ffopt
