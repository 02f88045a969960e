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

// The codec name of "Same as source": the streams are copied, not encoded.
inline constexpr const char* kStreamCopyCodec = "copy";

// The source's picture as far as a preset needs it (a size cap); -1 when unknown.
struct TSourcePicture {
    int32_t width = -1;
    int32_t height = -1;
};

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
    // The picture's shorter side is brought down to this many pixels when it is longer,
    // keeping the picture's shape (1080: "up to 1080p"); 0 keeps the source's size.
    int32_t shortSideCap = 0;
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

// True for the options of a "Same as source" preset: the file's streams are copied into the
// new container without re-encoding (TFFEncoder::SetCopyOutput), not transcoded.
bool IsStreamCopy(const TOutputOptions& options);

// The frame size ("WxH", both even) of a picture whose shorter side is capped at cap pixels;
// empty when the picture is unknown or already within the cap.
QString CappedFrameSize(const TSourcePicture& picture, int32_t cap);

// The table of a format; nullptr outside the catalogue.
const TFormatPresets* FindFormatPresets(int formatClass, int format);

// The class, format and preset settings of an identity (no file name, no extension, no
// Join). A preset index outside the format's table applies only the format's common
// settings. sourceAudioBitRate feeds the preset that takes its bit rate from the source;
// -1 (no audio, or unknown) sets none. picture feeds the presets that cap the picture's size.
TOutputOptions BuildPresetOptions(const TPresetIdentity& id, int32_t sourceAudioBitRate = -1,
                                  const TSourcePicture& picture = {});

// The per-file form: FileExt, FileName (the input's name with the format's extension, made
// unique in outputFolder and within the run through names) and the preset settings.
// std::nullopt when no free name is left; *error then says why.
std::optional<TOutputOptions>
BuildFileOutputOptions(const TPresetIdentity& id, const QString& outputFolder,
                       const QString& inputFileName, int32_t sourceAudioBitRate,
                       TOutputNameReserver& names, QString* error = nullptr,
                       const TSourcePicture& picture = {});
// The same for the file open in a probe, with the choice and folder of the settings record.
std::optional<TOutputOptions> BuildFileOutputOptions(const TSettings& settings,
                                                     TCustomDecoder& probe,
                                                     TOutputNameReserver& names,
                                                     QString* error = nullptr);

// The join form: the preset settings and Join, without a file name (the source's bit rate
// is never used; a size cap applies to the first input's picture); the caller names the file
// with JoinOutputFileName.
TOutputOptions BuildJoinOutputOptions(const TPresetIdentity& id,
                                      const TSourcePicture& firstPicture = {});
TOutputOptions BuildJoinOutputOptions(const TSettings& settings,
                                      const TSourcePicture& firstPicture = {});
// outputFolder + the first free "Output_Merge" name with the format's extension.
std::optional<QString> JoinOutputFileName(const TPresetIdentity& id, const QString& outputFolder,
                                          TOutputNameReserver& names, QString* error = nullptr);

// The input record of a file open in a probe: its file name and forced format name only.
TInputOptions BuildInputOptions(TCustomDecoder& probe);

} // namespace quillet
