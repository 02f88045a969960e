#pragma once

#include "FFBase.h"
#include "FFHeaders.h"
#include "FFLog.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

// The container's properties. Times in microseconds; -1 (and empty texts) when not set.
struct TFileStreamInfo {
    int64_t StartTime = -1;
    int64_t Duration = -1;
    int32_t BitRate = -1;
    int64_t Timestamp = -1;
    int32_t Year = -1;
    int32_t Track = -1;
    QString Title, Author, Copyright, Comment, Album, Genre;
};

// What every stream record holds. Times in microseconds unless said otherwise; -1 (and empty
// texts) when not set.
struct TStreamFacts {
    QString Language;
    QString CodecName;
    int64_t StreamStartTime = -1; // in the stream's time base, as the container gives it
    int64_t StartTime = -1;
    int64_t StreamDuration = -1; // in the stream's time base, as the container gives it
    int64_t Duration = -1;
    int32_t BitRate = -1;
};

struct TAudioStreamInfo : TStreamFacts {
    int32_t Channels = -1;
    int32_t SampleRate = -1;
    int32_t SampleFormat = -1; // AVSampleFormat
};

// Height comes before width, as in the records the rest of the program copies.
struct TVideoStreamInfo : TStreamFacts {
    int32_t Height = -1;
    int32_t Width = -1;
    float DisplayAspectRatio = -1.0f;
    int32_t PixelFormat = -1; // AVPixelFormat
    int32_t FrameRateNum = -1;
    int32_t FrameRateDen = -1;
};

// A decoded picture as 24-bit pixels in blue, green, red byte order, rows top to bottom, each
// row Stride bytes long (a multiple of 4).
struct TBitmap24 {
    int Width = 0;
    int Height = 0;
    int Stride = 0;
    std::vector<uint8_t> Bits;
};

// Raised for misuse the caller cannot recover from by looking at a result: the media
// libraries are not loaded, or a seek on a context the probe did not open.
class TMediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens one media file at a time and answers questions about it. Not thread-safe: one thread
// uses a probe; Cancel alone may be called from another thread.
class TCustomDecoder : public TFFBaseComponent {
    Q_OBJECT
public:
    explicit TCustomDecoder(QObject* owner = nullptr);
    ~TCustomDecoder() override;

    // How much OpenMedia reads to learn the streams' parameters.
    enum class TProbeDepth {
        // FFmpeg's full analysis (avformat_find_stream_info): reads and decodes the first
        // packets of every stream.
        Full,
        // The container's header alone where it states every fact a file list shows (the
        // duration, and each stream's codec, size, aspect ratio, frame rate, bit rate,
        // channels and sample rate) in a container whose header FFmpeg's analysis keeps as it
        // is; otherwise the full analysis. No decoder is opened on the quick way, so the
        // pixel and sample formats stay unknown (-1) there.
        ListFacts
    };

    // Opens a file (closing the current one). formatName forces an input format; empty
    // detects it. Raises TMediaError when the media libraries are not loaded.
    bool OpenMedia(const QString& fileName, const QString& formatName = QString(),
                   TProbeDepth depth = TProbeDepth::Full);
    // Whether the open file's streams went through the full analysis (false: its header
    // alone gave the facts of a ListFacts open).
    bool FullyAnalysed() const { return FFullyAnalysed; }
    // Attaches a context someone else opened; it is never seeked nor closed by the probe.
    void AttachMedia(AVFormatContext* context, const QString& fileName);
    virtual void CloseMedia();

    QString GetFileName();
    bool GetFileInfo(TFileStreamInfo& info);
    bool GetAudioInfo(int streamIndex, TAudioStreamInfo& info);
    bool GetVideoInfo(int streamIndex, TVideoStreamInfo& info);

    // Makes the current or next blocking read give up; cleared by the next OpenMedia.
    void Cancel() { FCancel = true; }
    // How long a read may find no data before it gives up (default 10 s).
    void SetReadTimeout(int milliseconds) { FReadTimeoutMs = milliseconds; }

    QString LastErrorText() const { return FLastErrorText; }
    QString FormatName() const { return FFormatName; }
    int64_t FileSize() const { return FFileSize; }
    int FirstAudioStream() const { return FFirstAudioStream; }
    int FirstVideoStream() const { return FFirstVideoStream; }
    int FirstSubtitleStream() const { return FFirstSubtitleStream; }
    int StreamCount() const { return FStreamCount; }
    int AudioStreamCount() const { return FAudioCount; }
    int VideoStreamCount() const { return FVideoCount; }
    int SubtitleStreamCount() const { return FSubtitleCount; }
    // The name of the input format FFmpeg chose ("mov,mp4,m4a,3gp,3g2,mj2", "image2", ...).
    QString InputFormatName() const;

protected:
    // A message of the probe: to the engine logger at the level, and kept as LastErrorText.
    void Report(TLogLevel level, const QString& text);
    // A message without a level: kept as LastErrorText only.
    void Keep(const QString& text) { FLastErrorText = text; }
    // A line for the engine logger only.
    void Debug(const QString& text);
    bool CheckOpen();
    // Resolves a stream index for a query of the given kind; -1 after reporting why not.
    int ResolveStream(int streamIndex, AVMediaType kind);
    QString CodecText(const AVCodecParameters* par) const;
    void ComputeDerivedState();

    friend int ProbeInterrupt(void* opaque);
    friend int ProbeIoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                           AVDictionary** options);

    AVFormatContext* FContext = nullptr;
    bool FOwnsContext = false;
    AVIOContext* FReader = nullptr; // the main file's reader, when the probe opened it
    QString FFileName;
    QString FLastErrorText;
    QString FFormatName;
    int64_t FFileSize = -1;
    int FStreamCount = -1;
    int FAudioCount = -1, FVideoCount = -1, FSubtitleCount = -1;
    int FFirstAudioStream = -1, FFirstVideoStream = -1, FFirstSubtitleStream = -1;
    int FSeekStream = -1;
    int64_t FSeekStartTime = 0;
    std::atomic<bool> FCancel{false};
    bool FFullyAnalysed = false;
    int FReadTimeoutMs = 10000;
    std::string FInputDir; // nested opens (image sequences) must stay in this folder
};

// Adds seeking, decoding of one video frame and its conversion to a 24-bit bitmap.
class TFFDecoder : public TCustomDecoder {
    Q_OBJECT
public:
    explicit TFFDecoder(QObject* owner = nullptr);
    ~TFFDecoder() override;

    void CloseMedia() override;

    // flags: 1 seek backward, 2 position is a byte offset (else microseconds from the start).
    bool SeekTo(uint8_t flags, int64_t position);
    // Decodes until a picture of the video stream is ready (negative: the stream used last,
    // else the first video stream).
    bool DecodeVideoFrame(int streamIndex = -1);
    // At the picture's own size, or, given a box, scaled down to fit in it (proportions kept):
    // a list's small picture never needs the full-size one.
    bool FrameToBitmap(TBitmap24& bitmap, int fitWidth = 0, int fitHeight = 0);

    bool PictureReady() const { return FPictureReady; }
    // Presentation time of the ready picture in microseconds; -1 when unknown.
    int64_t PicturePts() const { return FPicturePts; }

private:
    AVCodecContext* OpenDecoder(int streamIndex);
    bool TakeFrame(int streamIndex, const AVPacket* packet);
    void ResetPicture();

    std::map<int, AVCodecContext*> FDecoders;
    AVFrame* FPicture = nullptr;
    AVFrame* FScratch = nullptr;
    AVPacket* FPacket = nullptr;
    bool FPictureReady = false;
    int64_t FPicturePts = -1;
    bool FEof = false;
    int FDecodeStream = -1;
    SwsContext* FToRGB = nullptr;
};
