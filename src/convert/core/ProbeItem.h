#pragma once

// One row of the input list: what the probe found out about a media file, as the texts the
// file list shows and the values the conversion run reads back. The command line's "probe"
// prints the same texts.

#include "FFDecode.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace quillet {

// Microseconds as "%.2d:%.2d:%.2d.%.3d" (hours not limited to two digits). Integer
// divisions that truncate toward zero, as the list and the conversion list show it.
QString FormatDuration(int64_t microseconds);

inline constexpr const char* kDurationNotPresent = "Duration is not preseted";
inline constexpr const char* kBitRateNotPresent = "Bit rate is not preseted";

// "%d Kbps" of bitRate / 1000, or "Bit rate is not preseted" below 1.
QString BitRateText(int32_t bitRate);
// FormatDuration, or "Duration is not preseted" when the duration is unknown (-1).
QString DurationText(int64_t microseconds);
// The probe's codec text as the grid shows it: the codec's long name alone for
// "decoder(long name)" (users know the format, not FFmpeg's decoder, e.g. "mp3float"); any
// other text as it is.
QString CodecDisplayName(const QString& codecText);

// Columns of the list, in order. Columns 0 to 4 are shown, the others hold values.
enum TInputColumn : int {
    icMainImage = 0,
    icFileMinName,
    icDuration,
    icBitrate,
    icDimension,
    icFileFullName,
    icFileSize,
    icVideoEncoder,
    icAudioChannels,
    icAudioSampleRate,
    icAudioBitrate,
    icAudioEncoder,
    icFrameRate,
    icRealDuration,
    icWidth,
    icHeight,
    icAspectRatio,
    kInputColumnCount
};

// The component names of the columns ("NxTextColumnDuration", ...).
const char* InputColumnName(int column);

struct TInputItem {
    QString fullPath; // exactly as it was added
    bool audioOnly = false;
    // The picture nearest the middle of the file (empty when none could be decoded); audio-only
    // files show the window's audio picture instead.
    TBitmap24 picture;
    // Texts of columns 2 to 12.
    QString durationLine, bitRateLine, dimensionLine;
    QString fileSizeLine, videoEncoderLine, channelsLine, sampleRateLine, audioBitRateLine,
        audioEncoderLine, frameRateLine;
    int64_t durationUs = -1; // the container's duration; -1 when unknown
    int32_t width = -1;
    int32_t height = -1;
    float aspectRatio = -1.0f;

    // Column 13: the duration in microseconds as decimal text, "0" when unknown.
    QString realDurationText() const;
    // The text of a column (1: the full path, unshortened; 0: empty).
    QString columnText(int column) const;
};

// Opens the file with the probe, takes the picture from the middle of the file (video files
// only, and only withPicture; fitted into fitWidth x fitHeight when they are given) and fills
// the item; closes the file again. Without the picture, only the container's header is read
// where it states every fact of the row (TProbeDepth::ListFacts). False with *error set to the
// probe's LastErrorText when the file cannot be opened. Raises TMediaError when the media
// libraries are not loaded.
bool ProbeInputItem(TFFDecoder& probe, const QString& path, TInputItem& item, QString* error,
                    bool withPicture = true, int fitWidth = 0, int fitHeight = 0);

// Only the picture from the middle of a video file, fitted into the box (0: its own size);
// false when the file cannot be opened or has no picture to give. Raises TMediaError when
// the media libraries are not loaded.
bool ProbeMiddlePicture(TFFDecoder& probe, const QString& path, TBitmap24& picture,
                        int fitWidth = 0, int fitHeight = 0);

// Fills the item from the file open in the probe (picture excepted).
void FillInputItemTexts(TCustomDecoder& probe, TInputItem& item);

} // namespace quillet
