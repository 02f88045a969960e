/*
 * Opens a media file through FFmpeg for probing and decoding. The file is read with the probe's
 * own reader, and FFmpeg's interrupt and nested-open callbacks lead back to this object.
 * TCustomDecoder holds the format context and runs the stream analysis only when the header leaves
 * facts open. It derives stream counts, first stream indices and the seek stream, and answers
 * file, audio and video queries once OpenMedia or AttachMedia has succeeded. TFFDecoder adds a
 * cached decoder per decoded stream, seeking, and decoding one picture per call into FPicture.
 * FrameToBitmap converts that picture, so it needs a successful DecodeVideoFrame first.
 */
#include "FFDecode.h"

#include "FFErrors.h"
#include "FFFunctions.h"
#include "FFInterrupt.h"
#include "FFLoad.h"
#include "FFReader.h"
#include "FFThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The unit of every time this file reports and of SeekTo's position.
constexpr AVRational kMicroseconds{1, 1000000};

// A time base with a zero denominator is repaired in place so that rescaling stays finite.
void RepairTimeBase(AVRational& tb) {
    // A zero denominator takes the numerator, or 1 if that is zero too; a zero numerator then
    // becomes 1. So {0,0} and {1,0} give {1,1}, and {0,25} gives {1,25}. Callers pass a stream's
    // own time base, so the stream keeps the repaired value.
    if (tb.den == 0)
        tb.den = tb.num != 0 ? tb.num : 1;
    if (tb.num == 0)
        tb.num = 1;
}

int64_t ToMicroseconds(int64_t value, AVRational& tb) {
    // An unknown time gives -1. Example: 90000 in a time base of 1/90000 gives 1000000.
    if (value == AV_NOPTS_VALUE)
        return -1;
    RepairTimeBase(tb);
    return FF.av_rescale_q(value, tb, kMicroseconds);
}

// Saturates 64-bit bit rates at the 32-bit limits instead of wrapping them.
int32_t ClampToInt32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

QString Tag(AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* e = FF.av_dict_get(metadata, key, nullptr, 0);
    return e && e->value ? QString::fromUtf8(e->value) : QString();
}

// The leading decimal number of a tag ("2009-05-01" gives 2009, "3/12" gives 3); -1 if none.
int32_t LeadingNumber(const QString& text) {
    // Only the leading digits are converted. No digits, or a number beyond int's range, gives -1,
    // so "abc" and "99999999999" both give -1.
    int i = 0;
    while (i < text.size() && text[i].isDigit())
        ++i;
    bool ok = false;
    const int value = text.left(i).toInt(&ok);
    return ok ? value : -1;
}

// "file:" is the only scheme a nested open may use; anything else that looks like a URL
// scheme ("http:", "concat:", "subfile:") is refused.
bool StripFileScheme(std::string& url) {
    if (url.rfind("file:", 0) == 0) {
        url.erase(0, 5);
        return true;
    }
    const size_t colon = url.find(':');
    if (colon == std::string::npos)
        return true;
    const size_t slash = url.find('/');
    return slash != std::string::npos && slash < colon;
}

// Closes a reader that ProbeIoOpen gave FFmpeg, and always reports success.
int ProbeIoClose(AVFormatContext*, AVIOContext* pb) {
    CloseMediaReader(&pb);
    return 0;
}

} // namespace

// FFmpeg polls this during blocking work: the probe's own cancel flag, then the thread's
// entry in the interrupt registry.
int ProbeInterrupt(void* opaque) {
    // opaque is the decoder that OpenMedia registered with the interrupt callback; a nonzero
    // result makes FFmpeg abandon the blocking call.
    auto* probe = static_cast<TCustomDecoder*>(opaque);
    if (probe && probe->FCancel.load())
        return 1;
    return EngineInterruptCallback(nullptr);
}

// Every file FFmpeg opens besides the one the probe opened comes through here. Only the
// pictures of an image sequence may be opened, and only from the sequence's own folder: a
// playlist, a reference movie or a concat list cannot make the probe read other files or the
// network.
int ProbeIoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                AVDictionary** /*options*/) {
    // s->opaque is set by OpenMedia. *pb is cleared first, so every refusal below hands FFmpeg no
    // reader. Writes are refused, and so is any open for a context that is no image sequence.
    auto* probe = static_cast<TCustomDecoder*>(s->opaque);
    *pb = nullptr;
    if (!probe || !url || (flags & AVIO_FLAG_WRITE) || !IsImageSequence(s))
        return AVERROR(EPERM);
    std::string path = url;
    if (!StripFileScheme(path))
        return AVERROR(EPERM);
    // A missing picture is reported as ENOENT, not as a refusal.
    const QFileInfo info(QFile::decodeName(path.c_str()));
    if (!info.exists())
        return AVERROR(ENOENT);
    // The canonical path resolves links and "..". A name that leads out of FInputDir, the
    // canonical folder of the main file, is refused even when it is spelled as a name inside it.
    if (QFile::encodeName(info.canonicalFilePath().section('/', 0, -2)).toStdString() !=
        probe->FInputDir)
        return AVERROR(EPERM);
    // Nested readers share the probe's cancel flag and stall timeout, so a cancel stops them like
    // the main reader.
    TReaderOptions options;
    options.Cancel = &probe->FCancel;
    options.StallTimeoutMs = probe->FReadTimeoutMs;
    return OpenMediaReader(path, options, pb);
}

TCustomDecoder::TCustomDecoder(QObject* owner) : TFFBaseComponent(owner) {}

TCustomDecoder::~TCustomDecoder() {
    TCustomDecoder::CloseMedia();
}

// Report keeps the text as the last error and logs it; Debug only logs.
void TCustomDecoder::Report(TLogLevel level, const QString& text) {
    FLastErrorText = text;
    EngineLogger()->LogText(this, level, text);
}

void TCustomDecoder::Debug(const QString& text) {
    EngineLogger()->LogText(this, llDebug, text);
}

// A file counts as open while FContext is set, by OpenMedia or AttachMedia.
bool TCustomDecoder::CheckOpen() {
    if (FContext)
        return true;
    Report(llWarning, QStringLiteral("file not loaded."));
    return false;
}

QString TCustomDecoder::InputFormatName() const {
    return FContext && FContext->iformat ? QString::fromUtf8(FContext->iformat->name) : QString();
}

namespace {

// Containers whose header FFmpeg's full analysis leaves as it is where the header states a
// fact: what the header gives there is what the full analysis would give. Checked against the
// full analysis by the probe tests; any other container is always analysed in full.
bool HeaderIsFinal(const AVInputFormat* format) {
    return format && format->name && std::strcmp(format->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
}

bool Known(AVRational r) {
    return r.num > 0 && r.den > 0;
}

// Whether the header of the context just opened states every fact a file list shows, so that
// the full analysis (which decodes the first pictures of every stream) can be skipped. Facts
// the analysis would work out itself (a duration estimated from the bit rate, an aspect ratio
// only the pictures carry, a bit rate measured from the packets) send the file to it.
bool HeaderGivesListFacts(const AVFormatContext* ctx) {
    // The full analysis is needed when there are no streams, when streams may still appear later
    // (AVFMTCTX_NOHEADER), or when the duration is unknown or not positive. A video stream needs a
    // codec, a size, an aspect ratio, both frame rates and a bit rate. An audio stream needs a
    // codec, a sample rate, channels and a bit rate. Subtitle and data streams need nothing, and
    // any other stream type sends the file to the analysis.
    if (!HeaderIsFinal(ctx->iformat) || (ctx->ctx_flags & AVFMTCTX_NOHEADER) ||
        ctx->nb_streams == 0 || ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0)
        return false;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        const AVCodecParameters* par = st->codecpar;
        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            // A cover picture has no rate of its own; the analysis decides about it.
            if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
                par->codec_id == AV_CODEC_ID_NONE || par->width <= 0 || par->height <= 0 ||
                !Known(st->sample_aspect_ratio) || !Known(st->avg_frame_rate) ||
                !Known(st->r_frame_rate) || par->bit_rate <= 0)
                return false;
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (par->codec_id == AV_CODEC_ID_NONE || par->sample_rate <= 0 ||
                par->ch_layout.nb_channels <= 0 || par->bit_rate <= 0)
                return false;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
        case AVMEDIA_TYPE_DATA:
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

bool TCustomDecoder::OpenMedia(const QString& fileName, const QString& formatName,
                               TProbeDepth depth) {
    const TFFLoader& loader = TFFLoader::Instance();
    const struct {
        TFFLibrary Library;
        const char* Text;
    } kChecks[] = {{TFFLibrary::avcodec, "LibAVCodec not loaded."},
                   {TFFLibrary::avformat, "LibAVFormat not loaded."},
                   {TFFLibrary::avutil, "LibAVUtil not loaded."},
                   {TFFLibrary::swscale, "LibSwScale not loaded."}};
    // A missing library throws TMediaError before anything is closed, so a file opened earlier
    // stays open.
    for (const auto& check : kChecks) {
        if (!loader.IsLibraryLoaded(check.Library))
            throw TMediaError(check.Text);
    }

    // The cancel flag is cleared only after the previous file is closed, so a cancel set before
    // this call does not stop this open.
    CloseMedia();
    FCancel = false;

    const AVInputFormat* format = nullptr;
    // An empty name leaves the format to FFmpeg's detection; an unknown name ends the open before
    // any file is touched.
    if (!formatName.isEmpty()) {
        format = FF.av_find_input_format(formatName.toUtf8().constData());
        if (!format) {
            Keep(QStringLiteral("Unknown input format: %1").arg(formatName));
            return false;
        }
    }

    const QByteArray path = QFile::encodeName(fileName);
    const QFileInfo info(fileName);
    FInputDir = QFile::encodeName(info.absoluteDir().canonicalPath()).toStdString();

    // The file is read through the probe's own reader. A name that is no file but a picture
    // pattern ("frame%03d.png") is left to the image sequence reader, whose opens come back
    // through ProbeIoOpen.
    AVIOContext* reader = nullptr;
    // For a pattern no reader is opened and ctx->pb stays null, so FFmpeg opens each picture
    // itself through ProbeIoOpen.
    const bool pattern = !info.exists() && fileName.contains(QLatin1Char('%'));
    if (!pattern) {
        TReaderOptions options;
        options.Cancel = &FCancel;
        options.StallTimeoutMs = FReadTimeoutMs;
        const int error = OpenMediaReader(path.toStdString(), options, &reader);
        if (error < 0) {
            Report(llError, fileName + QStringLiteral(": ") + FFErrorText(error));
            return false;
        }
    }

    AVFormatContext* ctx = FF.avformat_alloc_context();
    if (!ctx) {
        CloseMediaReader(&reader);
        Report(llError, fileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM)));
        return false;
    }
    // opaque and the interrupt callback both point to this object, which ProbeIoOpen and
    // ProbeInterrupt read back, so the decoder must outlive the context.
    ctx->opaque = this;
    ctx->interrupt_callback = AVIOInterruptCB{&ProbeInterrupt, this};
    ctx->io_open = &ProbeIoOpen;
    ctx->io_close2 = &ProbeIoClose;
    ctx->pb = reader; // marks the context as having custom I/O: FFmpeg will not close it

    AVDictionary* options = nullptr;
    SetSafeInputOptions(&options);
    int ret = FF.avformat_open_input(&ctx, path.constData(), format, &options);
    FF.av_dict_free(&options);
    if (ret < 0) {
        // FFmpeg freed the context; the reader is still ours.
        CloseMediaReader(&reader);
        Report(llError, fileName + QStringLiteral(": ") + FFErrorText(ret));
        return false;
    }
    // From here on the object owns the context and the reader; CloseMedia releases both.
    FContext = ctx;
    FOwnsContext = true;
    FReader = reader;
    FFileName = fileName;

    // In the quick path FFullyAnalysed stays false, and the stream facts are those the header
    // gave.
    FFullyAnalysed = depth == TProbeDepth::Full || !HeaderGivesListFacts(ctx);
    if (!FFullyAnalysed) {
        ComputeDerivedState();
        FFormatName = formatName;
        return true;
    }

    // Decoders opened while probing get the pixel limit too.
    const unsigned streams = ctx->nb_streams;
    // avformat_find_stream_info takes one options dictionary per stream, in stream order, and gets
    // null when there are no streams. Any entries it leaves are freed afterwards.
    std::vector<AVDictionary*> streamOptions(streams, nullptr);
    for (AVDictionary*& d : streamOptions)
        FF.av_dict_set_int(&d, "max_pixels", kInputMaxPixels, 0);
    ret = FF.avformat_find_stream_info(ctx, streams ? streamOptions.data() : nullptr);
    for (AVDictionary*& d : streamOptions)
        FF.av_dict_free(&d);
    if (ret < 0) {
        const QString text = QStringLiteral("%1: could not find codec parameters").arg(fileName);
        // The context is closed, so a failed analysis leaves nothing open.
        CloseMedia();
        Keep(text);
        return false;
    }

    ComputeDerivedState();
    FFormatName = formatName;
    return true;
}

// The context is borrowed: with FOwnsContext false, CloseMedia does not free it and SeekTo throws.
// A null context leaves the decoder closed.
void TCustomDecoder::AttachMedia(AVFormatContext* context, const QString& fileName) {
    CloseMedia();
    if (!context)
        return;
    FContext = context;
    FOwnsContext = false;
    FFileName = fileName;
    ComputeDerivedState();
}

void TCustomDecoder::ComputeDerivedState() {
    // The size comes from the probe's reader, or from the context's own reader for an attached
    // context. When that size is 0 or less, a regular file's size on disk is used. Otherwise
    // FFileSize keeps the reader's value, or -1 when there is no reader, as for a picture pattern.
    AVIOContext* pb = FReader ? FReader : FContext->pb;
    const int64_t containerSize = pb ? FF.avio_size(pb) : -1;
    if (containerSize > 0) {
        FFileSize = containerSize;
    } else {
        const QFileInfo info(FFileName);
        FFileSize = info.isFile() ? info.size() : containerSize;
    }

    FStreamCount = static_cast<int>(FContext->nb_streams);
    FAudioCount = FVideoCount = FSubtitleCount = 0;
    FFirstAudioStream = FFirstVideoStream = FFirstSubtitleStream = -1;
    for (int i = 0; i < FStreamCount; ++i) {
        switch (FContext->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            ++FAudioCount;
            if (FFirstAudioStream < 0)
                FFirstAudioStream = i;
            break;
        case AVMEDIA_TYPE_VIDEO:
            ++FVideoCount;
            if (FFirstVideoStream < 0)
                FFirstVideoStream = i;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++FSubtitleCount;
            if (FFirstSubtitleStream < 0)
                FFirstSubtitleStream = i;
            break;
        default:
            break;
        }
    }

    // The seek stream is the first video stream, else the first audio stream, and its start time
    // is in that stream's time base. With neither, FSeekStream is -1 and the context's start time
    // in microseconds is used, matching SeekTo passing microseconds unscaled then.
    FSeekStream = FFirstVideoStream >= 0 ? FFirstVideoStream : FFirstAudioStream;
    if (FSeekStream >= 0) {
        const int64_t start = FContext->streams[FSeekStream]->start_time;
        FSeekStartTime = start != AV_NOPTS_VALUE ? start : 0;
    } else {
        FSeekStartTime = FContext->start_time != AV_NOPTS_VALUE ? FContext->start_time : 0;
    }
}

void TCustomDecoder::CloseMedia() {
    if (FContext && FOwnsContext) {
        // The main reader is the probe's own; FFmpeg must not close it as one of its files.
        if (FContext->pb == FReader)
            FContext->pb = nullptr;
        // avformat_close_input frees the context and nulls FContext; a borrowed context is only
        // dropped below.
        FF.avformat_close_input(&FContext);
    }
    CloseMediaReader(&FReader);
    FContext = nullptr;
    FOwnsContext = false;
    FFileName.clear();
    FFormatName.clear();
    // Counts of -1 mark a closed decoder, while an open file with no stream of a kind has a count
    // of 0.
    FFileSize = -1;
    FStreamCount = -1;
    FAudioCount = FVideoCount = FSubtitleCount = -1;
    FFirstAudioStream = FFirstVideoStream = FFirstSubtitleStream = -1;
    FSeekStream = -1;
    FSeekStartTime = 0;
    FFullyAnalysed = false;
    FInputDir.clear();
}

QString TCustomDecoder::GetFileName() {
    if (!CheckOpen())
        return QString();
    return FFileName;
}

bool TCustomDecoder::GetFileInfo(TFileStreamInfo& info) {
    // info is reset first, so a failed call leaves the defaults. Start time and duration are in
    // microseconds, and -1 when unknown.
    info = TFileStreamInfo();
    if (!CheckOpen())
        return false;
    info.StartTime = FContext->start_time != AV_NOPTS_VALUE ? FContext->start_time : -1;
    info.Duration = FContext->duration != AV_NOPTS_VALUE ? FContext->duration : -1;
    info.BitRate = ClampToInt32(FContext->bit_rate);
    AVDictionary* tags = FContext->metadata;
    info.Title = Tag(tags, "title");
    info.Author = Tag(tags, "author");
    info.Copyright = Tag(tags, "copyright");
    info.Comment = Tag(tags, "comment");
    info.Album = Tag(tags, "album");
    info.Genre = Tag(tags, "genre");
    // Current FFmpeg keeps no separate year, track or creation time; the tags carry them.
    const QString year = Tag(tags, "year");
    // The year falls back to the leading number of the date tag.
    info.Year = LeadingNumber(year.isEmpty() ? Tag(tags, "date") : year);
    info.Track = LeadingNumber(Tag(tags, "track"));
    return true;
}

int TCustomDecoder::ResolveStream(int streamIndex, AVMediaType kind) {
    const bool audio = kind == AVMEDIA_TYPE_AUDIO;
    // A negative index picks the first stream of the kind. An index past the last stream, or one
    // of another type, is reported and gives -1.
    if (streamIndex < 0) {
        streamIndex = audio ? FFirstAudioStream : FFirstVideoStream;
        if (streamIndex < 0) {
            Report(llError,
                   audio ? QStringLiteral("no audio stream.") : QStringLiteral("no video stream."));
            return -1;
        }
    }
    if (streamIndex >= FStreamCount) {
        Report(llError, QStringLiteral("stream index #%1 is invalid.").arg(streamIndex));
        return -1;
    }
    if (FContext->streams[streamIndex]->codecpar->codec_type != kind) {
        Report(llError, QStringLiteral("stream #%1 is not %2 stream.")
                            .arg(streamIndex)
                            .arg(audio ? QStringLiteral("audio") : QStringLiteral("video")));
        return -1;
    }
    return streamIndex;
}

QString TCustomDecoder::CodecText(const AVCodecParameters* par) const {
    // With a decoder the text is "name(long name)", or the name alone when the long name is empty.
    if (const AVCodec* decoder = FF.avcodec_find_decoder(par->codec_id)) {
        const QString longName =
            decoder->long_name ? QString::fromUtf8(decoder->long_name).trimmed() : QString();
        const QString name = QString::fromUtf8(decoder->name);
        return longName.isEmpty() ? name : QStringLiteral("%1(%2)").arg(name, longName);
    }
    if (par->codec_id == AV_CODEC_ID_MPEG2TS)
        return QStringLiteral("mpeg2ts");
    // Without a decoder, FFmpeg's name for the codec id stands for the name a stream carries.
    if (par->codec_id != AV_CODEC_ID_NONE) {
        const QString name = QString::fromUtf8(FF.avcodec_get_name(par->codec_id)).trimmed();
        if (!name.isEmpty())
            return name;
    }
    // The last fallback shows the codec tag's four bytes, lowest first. When all four are
    // printable ASCII they come with the hex value: the bytes 'a', 'b', 'c', 'd' give "abcd /
    // 0x64636261". Otherwise only the hex is shown, at least four digits, so a tag of 0 gives
    // "0x0000".
    const uint32_t tag = par->codec_tag;
    const char c[4] = {static_cast<char>(tag & 0xFF), static_cast<char>((tag >> 8) & 0xFF),
                       static_cast<char>((tag >> 16) & 0xFF), static_cast<char>(tag >> 24)};
    bool printable = true;
    for (char ch : c)
        printable = printable && ch >= 0x20 && ch < 0x7F;
    if (printable)
        return QString::asprintf("%c%c%c%c / 0x%04X", c[0], c[1], c[2], c[3], tag);
    return QString::asprintf("0x%04x", tag);
}

namespace {

// The fields the audio and video records share, read from one stream.
void FillStreamInfo(AVStream* st, const QString& codecText, TStreamFacts& info) {
    const AVCodecParameters* par = st->codecpar;
    info.Language = Tag(st->metadata, "language");
    info.CodecName = codecText;
    // The Stream fields keep the raw values in the stream's time base; StartTime and Duration are
    // in microseconds, and -1 when unknown.
    info.StreamStartTime = st->start_time;
    info.StartTime = ToMicroseconds(st->start_time, st->time_base);
    info.StreamDuration = st->duration;
    info.Duration = ToMicroseconds(st->duration, st->time_base);
    info.BitRate = ClampToInt32(par->bit_rate);
}

} // namespace

bool TCustomDecoder::GetAudioInfo(int streamIndex, TAudioStreamInfo& info) {
    info = TAudioStreamInfo();
    if (!CheckOpen())
        return false;
    const int index = ResolveStream(streamIndex, AVMEDIA_TYPE_AUDIO);
    if (index < 0)
        return false;
    AVStream* st = FContext->streams[index];
    const AVCodecParameters* par = st->codecpar;
    FillStreamInfo(st, CodecText(par), info);
    info.Channels = par->ch_layout.nb_channels;
    info.SampleRate = par->sample_rate;
    info.SampleFormat = par->format;
    return true;
}

bool TCustomDecoder::GetVideoInfo(int streamIndex, TVideoStreamInfo& info) {
    info = TVideoStreamInfo();
    if (!CheckOpen())
        return false;
    const int index = ResolveStream(streamIndex, AVMEDIA_TYPE_VIDEO);
    if (index < 0)
        return false;
    AVStream* st = FContext->streams[index];
    const AVCodecParameters* par = st->codecpar;
    FillStreamInfo(st, CodecText(par), info);
    info.Height = par->height;
    info.Width = par->width;
    // The stream's aspect ratio wins when its numerator is set, else the codec's is used. The
    // display ratio is that ratio times width over height, so 1/1 at 1920x1080 gives about 1.778;
    // an unknown ratio gives 0.
    const AVRational sar =
        st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0 && par->height > 0)
        info.DisplayAspectRatio =
            static_cast<float>(double(sar.num) / sar.den * par->width / par->height);
    else
        info.DisplayAspectRatio = 0.0f;
    info.PixelFormat = par->format;
    // The average frame rate is used when both its parts are nonzero, else the base rate.
    const AVRational rate =
        st->avg_frame_rate.num && st->avg_frame_rate.den ? st->avg_frame_rate : st->r_frame_rate;
    info.FrameRateNum = rate.num;
    info.FrameRateDen = rate.den;
    return true;
}

// ---------------------------------------------------------------------------------------

TFFDecoder::TFFDecoder(QObject* owner) : TCustomDecoder(owner) {}

TFFDecoder::~TFFDecoder() {
    TFFDecoder::CloseMedia();
    // CloseMedia keeps the conversion context across files, so it is freed only here.
    if (FToRGB && FF.sws_freeContext)
        FF.sws_freeContext(FToRGB);
    FToRGB = nullptr;
}

// The frame's buffers are released, but the frame stays allocated for reuse.
void TFFDecoder::ResetPicture() {
    FPictureReady = false;
    FPicturePts = -1;
    if (FPicture)
        FF.av_frame_unref(FPicture);
}

void TFFDecoder::CloseMedia() {
    // Decoders, frames and the packet are freed before the base class closes the context they were
    // made for.
    for (auto& [index, ctx] : FDecoders)
        FF.avcodec_free_context(&ctx);
    FDecoders.clear();
    if (FPicture)
        FF.av_frame_free(&FPicture);
    if (FScratch)
        FF.av_frame_free(&FScratch);
    if (FPacket)
        FF.av_packet_free(&FPacket);
    FPictureReady = false;
    FPicturePts = -1;
    FEof = false;
    FDecodeStream = -1;
    TCustomDecoder::CloseMedia();
}

bool TFFDecoder::SeekTo(uint8_t flags, int64_t position) {
    if (!CheckOpen())
        return false;
    if (!FOwnsContext)
        throw TMediaError("file cannot be seeked, handle is readonly.");
    if (IsImageSequence(FContext)) {
        Report(llInfo, QStringLiteral("\"image2\" format cannot to be seeked."));
        return false;
    }
    if (position < 0)
        position = 0;

    // Bit 1 of flags makes position a byte offset, and bit 0 seeks backward. Otherwise position is
    // in microseconds, rescaled to the seek stream's time base and moved by its start time:
    // 2000000 at 1/90000 with a start of 3600 gives 180000 + 3600 = 183600.
    const bool bytes = flags & 2;
    int64_t target = position;
    if (!bytes) {
        if (FSeekStream >= 0) {
            AVRational& tb = FContext->streams[FSeekStream]->time_base;
            RepairTimeBase(tb);
            target = FF.av_rescale_q(position, kMicroseconds, tb);
        }
        if (FSeekStartTime > 0)
            target += FSeekStartTime;
    }

    // Decoders are flushed and the current picture is dropped, so the next decode gives no picture
    // from before the seek; an end of file met earlier no longer holds.
    for (auto& [index, ctx] : FDecoders)
        FF.avcodec_flush_buffers(ctx);
    ResetPicture();
    FEof = false;

    AVIOContext* pb = FContext->pb;
    if (pb) {
        // Some demuxers move the reader only at their next read; an end of file met before
        // this seek must not count as one met by it.
        pb->eof_reached = 0;
        Debug(QStringLiteral("current position %1 bytes").arg(FF.avio_seek(pb, 0, SEEK_CUR)));
    }

    const int seekFlags = ((flags & 1) ? AVSEEK_FLAG_BACKWARD : 0) | (bytes ? AVSEEK_FLAG_BYTE : 0);
    int ret;
    // A target of 0 first seeks backward to 0, and retries forward if that fails.
    if (target > 0) {
        ret = FF.av_seek_frame(FContext, FSeekStream, target, seekFlags);
    } else {
        ret = FF.av_seek_frame(FContext, FSeekStream, 0, seekFlags | AVSEEK_FLAG_BACKWARD);
        if (ret < 0)
            ret =
                FF.av_seek_frame(FContext, FSeekStream, target, seekFlags & ~AVSEEK_FLAG_BACKWARD);
    }
    if (ret < 0) {
        Report(llError, bytes ? QStringLiteral("could not seek to position %1 bytes").arg(position)
                              : QString::asprintf("could not seek to position %0.3f seconds",
                                                  double(position) / 1000000.0));
    }
    if (pb)
        Debug(QStringLiteral("seek to position %1 bytes").arg(FF.avio_seek(pb, 0, SEEK_CUR)));
    // A reader that reached the end during the seek makes the call fail and sets FEof, even when
    // the seek itself succeeded.
    if (pb && pb->eof_reached) {
        if (ret >= 0)
            Report(llInfo, QStringLiteral("stream eof reached."));
        FEof = true;
        return false;
    }
    return ret >= 0;
}

AVCodecContext* TFFDecoder::OpenDecoder(int streamIndex) {
    // Each stream index keeps one decoder in FDecoders until CloseMedia. A failed open is not
    // kept, so the next call tries again.
    auto found = FDecoders.find(streamIndex);
    if (found != FDecoders.end())
        return found->second;
    AVStream* st = FContext->streams[streamIndex];
    const AVCodecParameters* par = st->codecpar;
    if (par->width == 0 || par->height == 0) {
        Report(llError, QStringLiteral("frame size of codec is invalid."));
        return nullptr;
    }
    const AVCodec* codec = FF.avcodec_find_decoder(par->codec_id);
    if (!codec) {
        Report(llError, QStringLiteral("Unsupported codec (id=%1) for input file stream #%2")
                            .arg(static_cast<int>(par->codec_id))
                            .arg(streamIndex));
        return nullptr;
    }
    AVCodecContext* ctx = FF.avcodec_alloc_context3(codec);
    bool ok = ctx && FF.avcodec_parameters_to_context(ctx, par) >= 0;
    if (ok) {
        // The packet time base gives the decoder's timestamps the stream's units, and max_pixels
        // caps the picture size the decoder accepts.
        ctx->pkt_timebase = st->time_base;
        ctx->max_pixels = kInputMaxPixels;
        ok = FF.avcodec_open2(ctx, codec, nullptr) >= 0;
    }
    if (!ok) {
        FF.avcodec_free_context(&ctx);
        Report(
            llError,
            QStringLiteral("Error while opening codec for input file stream #%1").arg(streamIndex));
        return nullptr;
    }
    FDecoders[streamIndex] = ctx;
    return ctx;
}

bool TFFDecoder::TakeFrame(int streamIndex, const AVPacket* packet) {
    // OpenDecoder must have made this stream's decoder already; otherwise operator[] would insert
    // a null entry.
    AVCodecContext* ctx = FDecoders[streamIndex];
    if (FF.avcodec_receive_frame(ctx, FScratch) < 0)
        return false;
    if (packet && EngineLogger()->LogLevel() >= llDebug) {
        Debug(QString::asprintf("pkt.st_idx=%d, dts=%lld, pts=%lld, flags=%d, pict_type=%d",
                                packet->stream_index, static_cast<long long>(packet->dts),
                                static_cast<long long>(packet->pts), packet->flags,
                                static_cast<int>(FScratch->pict_type)));
    }
    // FPicture is replaced only when a new picture has arrived, and the move leaves FScratch empty
    // for the next receive.
    FF.av_frame_unref(FPicture);
    FF.av_frame_move_ref(FPicture, FScratch);
    // The picture's best-effort timestamp in microseconds, or -1 when unknown.
    FPicturePts =
        ToMicroseconds(FPicture->best_effort_timestamp, FContext->streams[streamIndex]->time_base);
    if (EngineLogger()->LogLevel() >= llDebug)
        Debug(QString::asprintf("decode PTS: %0.3f", double(FPicturePts) / 1000000.0));
    FPictureReady = true;
    return true;
}

bool TFFDecoder::DecodeVideoFrame(int streamIndex) {
    if (!CheckOpen())
        return false;
    // With no index, the stream decoded last is used, else the first video stream; switching
    // streams drops the current picture.
    int index = streamIndex;
    if (index < 0)
        index = FDecodeStream >= 0 ? FDecodeStream : FFirstVideoStream;
    if (index < 0) {
        Report(llError, QStringLiteral("no video stream."));
        return false;
    }
    index = ResolveStream(index, AVMEDIA_TYPE_VIDEO);
    if (index < 0)
        return false;
    if (index != FDecodeStream) {
        ResetPicture();
        FDecodeStream = index;
    }
    // Once a picture is ready, an image sequence gives that same picture to every later call.
    if (FPictureReady && IsImageSequence(FContext))
        return true;
    // FEof stays set until a seek or CloseMedia clears it, so every call after the end fails at
    // once.
    if (FEof) {
        Report(llInfo, QStringLiteral("stream eof reached."));
        return false;
    }

    if (!FPicture)
        FPicture = FF.av_frame_alloc();
    if (!FScratch)
        FScratch = FF.av_frame_alloc();
    if (!FPacket)
        FPacket = FF.av_packet_alloc();
    if (!FPicture || !FScratch || !FPacket) {
        Report(llError, FFErrorText(AVERROR(ENOMEM)));
        return false;
    }
    AVCodecContext* ctx = OpenDecoder(index);
    if (!ctx)
        return false;

    // A packet can hold more than one picture: those still in the decoder come first.
    if (TakeFrame(index, nullptr))
        return true;
    for (;;) {
        const int ret = FF.av_read_frame(FContext, FPacket);
        if (ret < 0) {
            // EAGAIN from the reader returns false without marking the end, so the caller may try
            // again.
            if (ret == AVERROR(EAGAIN)) {
                Report(llInfo, QStringLiteral("no data, please try again."));
                return false;
            }
            // A read error after the reader has met the file's end counts as the end too.
            if (ret == AVERROR_EOF || (FContext->pb && FContext->pb->eof_reached)) {
                // The decoder may still hold pictures (reordering delay, frame threads): a
                // file with a single picture must give that picture.
                FF.avcodec_send_packet(ctx, nullptr);
                if (TakeFrame(index, nullptr))
                    return true;
                FEof = true;
                Report(llInfo, QStringLiteral("stream eof reached."));
                return false;
            }
            // Any other read error ends this call with its code, while FEof stays clear.
            Report(llInfo, QStringLiteral("unknown error #%1.").arg(ret));
            return false;
        }
        if (FPacket->stream_index != index) {
            FF.av_packet_unref(FPacket);
            continue;
        }
        // A packet the decoder rejects (damaged data) completes no picture; reading goes on.
        const int sent = FF.avcodec_send_packet(ctx, FPacket);
        const bool got = (sent >= 0 || sent == AVERROR(EAGAIN)) && TakeFrame(index, FPacket);
        FF.av_packet_unref(FPacket);
        if (got)
            return true;
    }
}

bool TFFDecoder::FrameToBitmap(TBitmap24& bitmap, int fitWidth, int fitHeight) {
    if (!FPictureReady) {
        Report(llError, QStringLiteral("picture not ready, please decode first"));
        return false;
    }
    // The picture is only ever scaled down, keeping its aspect ratio, to fit fitWidth by
    // fitHeight; a limit of 0 or less, or a picture already inside, keeps the source size. The
    // cross products pick the side that binds: for 1920x1080 into 320x240, 460800 >= 345600, so
    // the width is 320 and the height is 1080 * 320 / 1920 = 180. No side drops below 1.
    const int sourceWidth = FPicture->width;
    const int sourceHeight = FPicture->height;
    int width = sourceWidth;
    int height = sourceHeight;
    if (fitWidth > 0 && fitHeight > 0 && sourceWidth > 0 && sourceHeight > 0 &&
        (width > fitWidth || height > fitHeight)) {
        if (int64_t(sourceWidth) * fitHeight >= int64_t(sourceHeight) * fitWidth) {
            width = fitWidth;
            height = int(std::max<int64_t>(1, int64_t(sourceHeight) * fitWidth / sourceWidth));
        } else {
            height = fitHeight;
            width = int(std::max<int64_t>(1, int64_t(sourceWidth) * fitHeight / sourceHeight));
        }
    }
    bitmap.Width = width;
    bitmap.Height = height;
    // Rows are padded to a multiple of 4 bytes: width 321 needs 963 bytes and gets a stride of
    // 964. The bits start zeroed.
    bitmap.Stride = (width * 3 + 3) & ~3;
    bitmap.Bits.assign(static_cast<size_t>(bitmap.Stride) * static_cast<size_t>(height), 0);

    // The cached context is reused while sizes and formats stay the same, and replaced otherwise.
    FToRGB = FF.sws_getCachedContext(FToRGB, sourceWidth, sourceHeight,
                                     static_cast<AVPixelFormat>(FPicture->format), width, height,
                                     AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!FToRGB) {
        Keep(QStringLiteral("Cannot initialize the toRGB conversion context"));
        return false;
    }
    uint8_t* dst[4] = {bitmap.Bits.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {bitmap.Stride, 0, 0, 0};
    FF.sws_scale(FToRGB, FPicture->data, FPicture->linesize, 0, sourceHeight, dst, dstStride);
    return true;
}
