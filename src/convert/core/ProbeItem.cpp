#include "ProbeItem.h"

#include <algorithm>
#include <array>

namespace quillet {

namespace {
// At most this many pictures are decoded past a keyframe to reach the middle of a file
// (about 20 s at 30 pictures a second): a bound on the time one thumbnail may take.
constexpr int kMaxPicturesToTheMiddle = 600;
} // namespace

QString FormatDuration(int64_t us) {
    const int64_t seconds = us / 1000000;
    const int64_t hours = seconds / 60 / 60;
    const int64_t minutes = (seconds / 60) % 60;
    const int64_t secs = seconds % 60;
    const int64_t millis = (us % 1000000) * 1000 / 1000000;
    // "%.2d" pads to two digits; hours keep every digit they have.
    return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", static_cast<long long>(hours),
                             static_cast<long long>(minutes), static_cast<long long>(secs),
                             static_cast<long long>(millis));
}

QString BitRateText(int32_t bitRate) {
    if (bitRate < 1)
        return QString::fromLatin1(kBitRateNotPresent);
    return QStringLiteral("%1 Kbps").arg(bitRate / 1000);
}

QString DurationText(int64_t us) {
    return us == -1 ? QString::fromLatin1(kDurationNotPresent) : FormatDuration(us);
}

const char* InputColumnName(int column) {
    static constexpr std::array<const char*, kInputColumnCount> names = {
        "NxGraphicColumnMainImage",    "NxTextColumnFileMinName",  "NxTextColumnDuration",
        "NxTextColumnBitrate",         "NxTextColumnDimension",    "NxTextColumnFileFullName",
        "NxTextColumnFileSize",        "NxTextColumnVideoEncoder", "NxTextColumnAudioChannels",
        "NxTextColumnAudioSampleRate", "NxTextColumnAudioBitrate", "NxTextColumnAudioEncoder",
        "NxTextColumnFrameRate",       "NxTextColumnRealDuration", "NxTextColumnWidth",
        "NxTextColumnHeight",          "NxTextColumnAspectRatio"};
    return column >= 0 && column < kInputColumnCount ? names[static_cast<size_t>(column)] : "";
}

QString TInputItem::realDurationText() const {
    return QString::number(durationUs == -1 ? 0 : durationUs);
}

QString TInputItem::columnText(int column) const {
    switch (column) {
    case icFileMinName:
    case icFileFullName:
        return fullPath;
    case icDuration:
        return durationLine;
    case icBitrate:
        return bitRateLine;
    case icDimension:
        return dimensionLine;
    case icFileSize:
        return fileSizeLine;
    case icVideoEncoder:
        return videoEncoderLine;
    case icAudioChannels:
        return channelsLine;
    case icAudioSampleRate:
        return sampleRateLine;
    case icAudioBitrate:
        return audioBitRateLine;
    case icAudioEncoder:
        return audioEncoderLine;
    case icFrameRate:
        return frameRateLine;
    case icRealDuration:
        return realDurationText();
    case icWidth:
        return QString::number(width);
    case icHeight:
        return QString::number(height);
    case icAspectRatio:
        return QString::number(static_cast<double>(aspectRatio), 'g', 15);
    default:
        return {};
    }
}

QString CodecDisplayName(const QString& codecText) {
    const qsizetype open = codecText.indexOf(QLatin1Char('('));
    if (open <= 0 || !codecText.endsWith(QLatin1Char(')')) ||
        codecText.left(open).contains(QLatin1Char(' ')))
        return codecText;
    const QString longName = codecText.mid(open + 1, codecText.size() - open - 2).trimmed();
    return longName.isEmpty() ? codecText : longName;
}

void FillInputItemTexts(TCustomDecoder& probe, TInputItem& item) {
    TFileStreamInfo file;
    TVideoStreamInfo video;
    TAudioStreamInfo audio;
    probe.GetFileInfo(file);
    probe.GetVideoInfo(probe.FirstVideoStream(), video);
    probe.GetAudioInfo(probe.FirstAudioStream(), audio);

    item.audioOnly = probe.FirstVideoStream() < 0;
    item.durationUs = file.Duration < 0 ? -1 : file.Duration;
    item.durationLine = QStringLiteral("Duration: ") + DurationText(item.durationUs);
    if (item.audioOnly) {
        item.bitRateLine = QStringLiteral("Audio Bit rate: ") + BitRateText(audio.BitRate);
        item.dimensionLine = QStringLiteral("Audio Encoder: ") + CodecDisplayName(audio.CodecName);
    } else {
        item.bitRateLine = QStringLiteral("Bit rate: ") + BitRateText(video.BitRate);
        item.dimensionLine =
            QStringLiteral("Dimension: %1 x %2").arg(video.Width).arg(video.Height);
    }
    // The number is the size in bytes, whatever the "M" suggests.
    item.fileSizeLine = QStringLiteral("File size: %1 M").arg(probe.FileSize());
    item.videoEncoderLine = QStringLiteral("Video encoder: ") + CodecDisplayName(video.CodecName);
    item.channelsLine = QStringLiteral("Channels: %1").arg(audio.Channels);
    item.sampleRateLine = QStringLiteral("Sample rate: %1 Hz").arg(audio.SampleRate);
    item.audioBitRateLine = QStringLiteral("Bit rate: ") + BitRateText(audio.BitRate);
    item.audioEncoderLine = QStringLiteral("Audio encoder: ") + CodecDisplayName(audio.CodecName);
    // A zero denominator has no rate to show.
    item.frameRateLine =
        video.FrameRateDen == 0
            ? QStringLiteral("Frame rate: N/A")
            : QString::asprintf("Frame rate: %.2f", static_cast<double>(video.FrameRateNum) /
                                                        static_cast<double>(video.FrameRateDen));
    item.width = video.Width;
    item.height = video.Height;
    item.aspectRatio = video.DisplayAspectRatio;
}

namespace {

// The picture nearest the middle of the file open in the probe, into bitmap (fitted into the
// box when one is given). Leaves the bitmap empty when no picture can be decoded.
void TakeMiddlePicture(TFFDecoder& probe, TBitmap24& bitmap, int fitWidth, int fitHeight) {
    const int stream = probe.FirstVideoStream();
    if (stream < 0)
        return;
    TFileStreamInfo file;
    probe.GetFileInfo(file);
    // An unknown duration (-1) halves to 0: the picture then comes from the start.
    const int64_t middle = std::max<int64_t>(file.Duration / 2, 0);
    // The quick way is the first keyframe at or after the middle. A file with no keyframe
    // there (a single keyframe at the start, long groups of pictures) is read from the
    // keyframe before the middle and decoded on to it, within a bound; should that seek
    // fail too, the decoder still tries from where the reader stands.
    const bool atKeyframe = middle == 0 || probe.SeekTo(0, middle);
    const bool decodeOn = !atKeyframe && probe.SeekTo(1, middle);
    if (probe.DecodeVideoFrame(stream)) {
        const int64_t target = std::max<int64_t>(file.StartTime, 0) + middle;
        for (int i = 0; decodeOn && i < kMaxPicturesToTheMiddle && probe.PicturePts() >= 0 &&
                        probe.PicturePts() < target;
             ++i) {
            if (!probe.DecodeVideoFrame(stream))
                break; // the last picture decoded stays
        }
        probe.FrameToBitmap(bitmap, fitWidth, fitHeight);
    }
}

} // namespace

bool ProbeInputItem(TFFDecoder& probe, const QString& path, TInputItem& item, QString* error,
                    bool withPicture, int fitWidth, int fitHeight) {
    item = TInputItem();
    item.fullPath = path;
    // A row without its picture needs only the facts, which many containers state in their
    // header; the picture needs the decoder, and with it the full analysis.
    const auto depth =
        withPicture ? TFFDecoder::TProbeDepth::Full : TFFDecoder::TProbeDepth::ListFacts;
    if (!probe.OpenMedia(path, QString(), depth)) {
        if (error)
            *error = probe.LastErrorText();
        return false;
    }
    if (withPicture)
        TakeMiddlePicture(probe, item.picture, fitWidth, fitHeight);
    FillInputItemTexts(probe, item);
    probe.CloseMedia();
    return true;
}

bool ProbeMiddlePicture(TFFDecoder& probe, const QString& path, TBitmap24& picture, int fitWidth,
                        int fitHeight) {
    picture = TBitmap24();
    if (!probe.OpenMedia(path, QString()))
        return false;
    TakeMiddlePicture(probe, picture, fitWidth, fitHeight);
    probe.CloseMedia();
    return picture.Width > 0;
}

} // namespace quillet
