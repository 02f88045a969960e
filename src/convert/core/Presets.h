#pragma once

// The encoder parameters of every preset: one table per format, in catalogue order, and the
// builders that turn a preset identity into the encoder's option records. Every codec name,
// size, rate and bit rate of the tables is used as written; codec names this FFmpeg no
// longer has (libfaac) are mapped by the encoder when it applies the record.

#include "Catalogue.h"
#include "FFOptions.h"
#include "OutputNames.h"

#include <QString>
#include <optional>
#include <span>

class TCustomDecoder;

namespace quillet {

// Marks the WMA preset whose audio bit rate is the source's.
inline constexpr int32_t kFromSource = -2;

// One preset's settings; nullptr and -1 mean "not set" (the encoder's own default holds).
struct TPresetRow {
    const char* fileFormat = nullptr;
    const char* videoCodec = nullptr;
    const char* videoPreset = nullptr;
    const char* videoTag = nullptr;
    int32_t targetType = 0;
    int32_t targetNorm = 0;
    const char* frameSize = nullptr;
    const char* frameRate = nullptr;
    const char* aspectRatio = nullptr;
    int32_t videoBitrate = -1;
    int32_t videoMaxRate = -1;
    int32_t videoMinRate = -1;
    int32_t videoBufSize = -1;
    const char* audioCodec = nullptr;
    int32_t audioChannels = -1;
    int32_t audioSampleRate = -1;
    int32_t audioBitrate = -1; // kFromSource: the source's first audio stream
    const char* optionText = nullptr;
};

// A format's table, and what it applies even when no preset is chosen.
struct TFormatPresets {
    TPresetRow common;
    std::span<const TPresetRow> rows;
};

// The option text of the H.264 device presets ("text A"): every line ends with CR LF.
extern const char* const kTextA;
// The option text of the PSP presets ("text B"): lines joined by CR LF, none after the last.
extern const char* const kTextB;

// The table of a format; nullptr outside the catalogue.
const TFormatPresets* FindFormatPresets(int formatClass, int format);

// The class, format and preset settings of an identity (no file name, no extension, no
// Join). A preset index outside the format's table applies only the format's common
// settings. sourceAudioBitRate feeds the preset that takes its bit rate from the source;
// -1 (no audio, or unknown) sets none.
TOutputOptions BuildPresetOptions(const TPresetIdentity& id, int32_t sourceAudioBitRate = -1);

// The per-file form: FileExt, FileName (the input's name with the format's extension, made
// unique in outputFolder and within the run through names) and the preset settings.
// std::nullopt when no free name is left; *error then says why.
std::optional<TOutputOptions>
BuildFileOutputOptions(const TPresetIdentity& id, const QString& outputFolder,
                       const QString& inputFileName, int32_t sourceAudioBitRate,
                       TOutputNameReserver& names, QString* error = nullptr);
// The same for the file open in a probe, with the choice and folder of the settings record.
std::optional<TOutputOptions> BuildFileOutputOptions(const TSettings& settings,
                                                     TCustomDecoder& probe,
                                                     TOutputNameReserver& names,
                                                     QString* error = nullptr);

// The join form: the preset settings and Join, without a file name (the source's bit rate
// is never used); the caller names the file with JoinOutputFileName.
TOutputOptions BuildJoinOutputOptions(const TPresetIdentity& id);
TOutputOptions BuildJoinOutputOptions(const TSettings& settings);
// outputFolder + the first free "Output_Merge" name with the format's extension.
std::optional<QString> JoinOutputFileName(const TPresetIdentity& id, const QString& outputFolder,
                                          TOutputNameReserver& names, QString* error = nullptr);

// The input record of a file open in a probe: its file name and forced format name only.
TInputOptions BuildInputOptions(TCustomDecoder& probe);

} // namespace quillet
