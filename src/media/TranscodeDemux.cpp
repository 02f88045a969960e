// Inputs: opening them safely (and again for a queued task), choosing their streams, and
// setting up their demuxer and decoder stages.
#include "FFErrors.h"
#include "FFFunctions.h"
#include "FFInterrupt.h"
#include "FFReader.h"
#include "FFThread.h"
#include "Transcode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace {

constexpr size_t kDemuxQueuePackets = 16;

// Returning 1 makes FFmpeg abort the blocking call in progress. That happens when the transcoder's
// cancel flag or this input's ReadStop is set. Otherwise the engine-wide callback decides.
int InputInterrupt(void* opaque) {
    auto* in = static_cast<TInputFile*>(opaque);
    if (in && ((in->Cancel && in->Cancel->load()) || in->ReadStop.load()))
        return 1;
    return EngineInterruptCallback(nullptr);
}

// Nested opens: only the pictures of an image sequence, only from its own folder, never for
// writing and never through another protocol.
int InputIoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                AVDictionary** /*options*/) {
    // opaque is the TInputFile that OpenInputContext stored in the context. *pb is cleared first,
    // so a refused open never leaves a context behind.
    auto* in = static_cast<TInputFile*>(s->opaque);
    *pb = nullptr;
    if (!in || !url || (flags & AVIO_FLAG_WRITE) || !IsImageSequence(s))
        return AVERROR(EPERM);
    std::string path = url;
    // "file:/seq/img001.png" becomes "/seq/img001.png".
    if (path.rfind("file:", 0) == 0)
        path.erase(0, 5);
    else if (const size_t colon = path.find(':'); colon != std::string::npos) {
        const size_t slash = path.find('/');
        if (slash == std::string::npos || slash > colon)
            return AVERROR(EPERM);
    }
    const QFileInfo info(QFile::decodeName(path.c_str()));
    if (!info.exists())
        return AVERROR(ENOENT);
    // The canonical path resolves links, and section() drops the file name. So "/seq/img001.png"
    // must sit in the canonical folder recorded in in->Dir. A link that leads out of that folder
    // fails here.
    if (QFile::encodeName(info.canonicalFilePath().section('/', 0, -2)).toStdString() != in->Dir)
        return AVERROR(EPERM);
    // Each picture is read with the same cancel flag and stall timeout as the input itself.
    TReaderOptions options;
    options.Cancel = in->Cancel;
    options.StallTimeoutMs = in->StallTimeoutMs;
    return OpenMediaReader(path, options, pb);
}

int InputIoClose(AVFormatContext*, AVIOContext* pb) {
    CloseMediaReader(&pb);
    return 0;
}

// Video needs positive width and height, and audio a positive sample rate and channel count. Every
// other kind is never suitable, so ChosenStream returns -1 for it.
bool SuitableStream(const AVStream* st, int kind) {
    const AVCodecParameters* par = st->codecpar;
    switch (kind) {
    case mkVideo:
        // A cover picture (an MP3's art, for instance) is not a video to convert.
        return par->codec_type == AVMEDIA_TYPE_VIDEO &&
               !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) && par->width > 0 &&
               par->height > 0;
    case mkAudio:
        return par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 &&
               par->ch_layout.nb_channels > 0;
    default:
        return false; // subtitles are not converted
    }
}

} // namespace

bool TTranscoder::OpenInput(const TFileSettings& settings, QString* error) {
    auto in = std::make_unique<TInputFile>();
    in->Settings = settings;
    in->FileName = QString::fromStdString(settings.FileName);
    // On failure, the unique_ptr drops the half-built input and FInputs is left unchanged.
    if (!OpenInputContext(*in, error))
        return false;
    // These codec ids are what ReopenInputs later compares against, stream by stream.
    for (unsigned i = 0; i < in->Ctx->nb_streams; ++i)
        in->StreamCodecs.push_back(in->Ctx->streams[i]->codecpar->codec_id);
    // An unknown duration (-1) never raises the expected duration.
    if (in->Duration > FExpectedDuration)
        FExpectedDuration = in->Duration;
    FInputs.push_back(std::move(in));
    if (HasJoiningOutput()) {
        // A joining output plays every input: it lasts as long as all of them together.
        int64_t sum = 0;
        for (const auto& i : FInputs)
            sum += i->Duration > 0 ? i->Duration : 0;
        // For example, inputs of 10 s, unknown and 5 s give 15 s. If every duration is unknown,
        // the result is -1.
        FExpectedDuration = sum > 0 ? sum : -1;
    }
    return true;
}

// Opens in.Settings' file into in (format, streams, start position). On failure nothing of
// it stays open.
bool TTranscoder::OpenInputContext(TInputFile& inRef, QString* error) {
    // This address goes into the context's opaque and interrupt callback. It holds while the input
    // lives in FInputs, because FInputs stores unique_ptrs.
    TInputFile* in = &inRef;
    const TFileSettings& settings = in->Settings;
    in->Cancel = &Break;
    // Cleared here, a reopened input is not interrupted by a stop left over from its previous run.
    in->ReadStop.store(false);
    in->StallTimeoutMs = FIoTimeoutMs;
    const QString& name = in->FileName;

    const AVInputFormat* format = nullptr;
    // An empty Format lets FFmpeg probe the file.
    if (!settings.Format.empty()) {
        format = FF.av_find_input_format(settings.Format.c_str());
        if (!format) {
            *error = QStringLiteral("Unknown input format: %1")
                         .arg(QString::fromStdString(settings.Format));
            return false;
        }
    }
    const QByteArray path = QFile::encodeName(name);
    const QFileInfo info(name);
    in->Dir = QFile::encodeName(info.absoluteDir().canonicalPath()).toStdString();
    // A name that does not exist and contains '%' (for example "img%03d.png") is a picture
    // pattern. No reader is opened for it, and its pictures are opened through InputIoOpen
    // instead.
    const bool pattern = !info.exists() && name.contains(QLatin1Char('%'));
    if (!pattern) {
        TReaderOptions options;
        options.Cancel = in->Cancel;
        options.StallTimeoutMs = FIoTimeoutMs;
        const int ret = OpenMediaReader(path.toStdString(), options, &in->Reader);
        if (ret < 0) {
            *error = name + QStringLiteral(": ") + FFErrorText(ret);
            return false;
        }
    }
    AVFormatContext* ctx = FF.avformat_alloc_context();
    if (!ctx) {
        // Every failure path from here on closes the reader, so nothing of this input stays open.
        CloseMediaReader(&in->Reader);
        *error = name + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
        return false;
    }
    ctx->opaque = in;
    ctx->interrupt_callback = AVIOInterruptCB{&InputInterrupt, in};
    // Every nested open and close the demuxer makes goes through InputIoOpen and InputIoClose.
    ctx->io_open = &InputIoOpen;
    ctx->io_close2 = &InputIoClose;
    ctx->pb = in->Reader;
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : settings.FormatOptions)
        FF.av_dict_set(&options, key.c_str(), value.c_str(), 0);
    // The safe options are applied after the settings' own format options.
    SetSafeInputOptions(&options);
    int ret = FF.avformat_open_input(&ctx, path.constData(), format, &options);
    FF.av_dict_free(&options);
    // avformat_open_input frees the context itself on failure, so only the reader is left to
    // close.
    if (ret < 0) {
        CloseMediaReader(&in->Reader);
        *error = name + QStringLiteral(": ") + FFErrorText(ret);
        return false;
    }
    in->Ctx = ctx;

    std::vector<AVDictionary*> streamOptions(ctx->nb_streams, nullptr);
    // One dictionary per stream caps the picture size the probing decoders accept. The
    // dictionaries are freed whatever the result.
    for (AVDictionary*& d : streamOptions)
        FF.av_dict_set_int(&d, "max_pixels", kInputMaxPixels, 0);
    ret = FF.avformat_find_stream_info(ctx, ctx->nb_streams ? streamOptions.data() : nullptr);
    for (AVDictionary*& d : streamOptions)
        FF.av_dict_free(&d);
    if (ret < 0) {
        FF.avformat_close_input(&in->Ctx);
        CloseMediaReader(&in->Reader);
        *error = QStringLiteral("%1: could not find codec parameters").arg(name);
        return false;
    }
    // A negative ProgramId keeps every stream. Otherwise, streams listed by any other program are
    // discarded, so ChosenStream and AudioStreams pass them over. Failing to find the id closes
    // the input.
    if (settings.ProgramId >= 0) {
        bool found = false;
        for (unsigned i = 0; i < ctx->nb_programs; ++i) {
            const AVProgram* p = ctx->programs[i];
            if (p->id != settings.ProgramId) {
                for (unsigned j = 0; j < p->nb_stream_indexes; ++j)
                    ctx->streams[p->stream_index[j]]->discard = AVDISCARD_ALL;
            } else {
                found = true;
            }
        }
        if (!found) {
            FF.avformat_close_input(&in->Ctx);
            CloseMediaReader(&in->Reader);
            *error = QStringLiteral("Specified program id not found");
            return false;
        }
    }

    // Timestamps start at 0 (as the converter shifts every input), then "itsoffset".
    const int64_t start = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    // Times are in microseconds. For example, with start_time 1.4 s, CopyTs off and itsoffset 2 s,
    // TsOffset is 0.6 s.
    in->TsOffset = (settings.CopyTs ? 0 : -start) + settings.TsOffset;
    if (settings.StartTime != kNoTime && settings.StartTime > 0) {
        // The target lies on the file's own timeline, and the seek lands at or before it. Frames
        // before the start are dropped by decoders created with skipBeforeStart. A failed seek is
        // only logged, and TsOffset is still shifted.
        const int64_t target = settings.StartTime + start;
        if (FF.avformat_seek_file(ctx, -1, INT64_MIN, target, target, 0) < 0)
            Log(AV_LOG_WARNING, QStringLiteral("%1: could not seek to position %2")
                                    .arg(name)
                                    .arg(static_cast<double>(settings.StartTime) / 1e6, 0, 'f', 3));
        // Continuing the example with StartTime 10 s: TsOffset becomes -9.4 s. The frame at 11.4 s
        // (1.4 + 10) then maps to 2 s, which is exactly the itsoffset.
        in->TsOffset -= settings.StartTime;
    }
    in->Duration = ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0 ? ctx->duration : -1;
    if (in->Duration > 0 && settings.StartTime != kNoTime && settings.StartTime > 0)
        in->Duration = std::max<int64_t>(0, in->Duration - settings.StartTime);
    // The decoder slots, time bases and audio flags are rebuilt in stream order, so a reopened
    // input starts with empty decoder slots.
    in->Decoders.clear();
    in->Decoders.resize(ctx->nb_streams);
    in->TimeBases.clear();
    in->AudioStreams.clear();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        in->TimeBases.push_back(ctx->streams[i]->time_base);
        in->AudioStreams.push_back(ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO);
    }
    return true;
}

void TTranscoder::CloseInputContext(TInputFile& in) {
    // The decoders were built from this context's streams, so they are released before the context
    // closes.
    for (auto& d : in.Decoders)
        d.reset();
    FF.avformat_close_input(&in.Ctx);
    CloseMediaReader(&in.Reader);
}

void TTranscoder::RemoveLastInput() {
    if (FInputs.empty())
        return;
    CloseInputContext(*FInputs.back());
    FInputs.pop_back();
}

// With all false, only regular files are closed; those are the inputs ReopenInputs opens again.
void TTranscoder::CloseInputs(bool all) {
    for (auto& in : FInputs) {
        // A pipe or a device cannot be read again from its start: it stays open.
        if (all || QFileInfo(in->FileName).isFile())
            CloseInputContext(*in);
    }
}

// An empty input list counts as open.
bool TTranscoder::InputsOpen() const {
    for (const auto& in : FInputs) {
        if (!in->Ctx)
            return false;
    }
    return true;
}

// Only inputs whose context is closed are reopened. On any failure, every regular-file input is
// closed again, including those reopened earlier in this loop.
bool TTranscoder::ReopenInputs(QString* error) {
    for (auto& in : FInputs) {
        if (in->Ctx)
            continue;
        // The streams were chosen from what the file held when it was added: the file must
        // still hold the same ones.
        if (!OpenInputContext(*in, error)) {
            CloseInputs(false);
            return false;
        }
        // For example, a file added with h264 and aac streams that now holds three streams, or
        // holds them in another order, counts as changed.
        bool same = in->Ctx->nb_streams == in->StreamCodecs.size();
        for (unsigned i = 0; same && i < in->Ctx->nb_streams; ++i)
            same = in->Ctx->streams[i]->codecpar->codec_id == in->StreamCodecs[i];
        if (!same) {
            CloseInputs(false);
            *error = in->FileName + QStringLiteral(": the file changed since it was added");
            return false;
        }
    }
    return true;
}

// Video returns the first suitable stream that is not discarded. Audio prefers the first one
// marked default and otherwise falls back to the first suitable one. For example, with audio at 1
// (unmarked) and 2 (default), the result is 2. If no stream is suitable, the result is -1.
int TTranscoder::ChosenStream(const TInputFile& in, int kind) const {
    int first = -1;
    for (unsigned i = 0; i < in.Ctx->nb_streams; ++i) {
        const AVStream* st = in.Ctx->streams[i];
        if (st->discard == AVDISCARD_ALL || !SuitableStream(st, kind))
            continue;
        // Of several sound tracks, the one the file marks as default (a film's original
        // language, say) is the one meant to be heard.
        if (kind != mkAudio || (st->disposition & AV_DISPOSITION_DEFAULT))
            return static_cast<int>(i);
        if (first < 0)
            first = static_cast<int>(i);
    }
    return first;
}

// This gives the ordinals JoinSource indexes by. For example, video 0 with audio 1 and 2 yields
// {1, 2}.
std::vector<int> TTranscoder::AudioStreams(const TInputFile& in) const {
    std::vector<int> streams;
    for (unsigned i = 0; i < in.Ctx->nb_streams; ++i) {
        const AVStream* st = in.Ctx->streams[i];
        if (st->discard != AVDISCARD_ALL && SuitableStream(st, mkAudio))
            streams.push_back(static_cast<int>(i));
    }
    return streams;
}

int TTranscoder::JoinSource(const TInputFile& in, const TOutputStream& os) const {
    if (os.TrackOrdinal < 0)
        return ChosenStream(in, os.Kind);
    const std::vector<int> audio = AudioStreams(in);
    // With audio {1, 2}, ordinal 1 gives stream 2, and ordinal 2 gives -1.
    return os.TrackOrdinal < static_cast<int>(audio.size()) ? audio[os.TrackOrdinal] : -1;
}

// The first input that has a suitable video stream decides. {0, 0} means no input has one.
AVRational TTranscoder::FirstVideoFrameRate() const {
    for (const auto& in : FInputs) {
        const int s = ChosenStream(*in, mkVideo);
        if (s >= 0)
            return FF.av_guess_frame_rate(in->Ctx, in->Ctx->streams[s], nullptr);
    }
    return AVRational{0, 0};
}

// Starts reading input `input`: what the filter graphs fed by it need of its streams is taken,
// and their decoders are opened, before its demuxer's thread starts and from then on alone
// uses the input's context.
bool TTranscoder::StartReading(int input, QString* error) {
    TInputFile& in = *FInputs[input];
    for (auto& out : FOutputs) {
        for (TOutputStream& os : out->Streams) {
            // Only output streams fed by this input with a chosen source stream are prepared.
            // Copied and subtitle streams need no decoder.
            if (os.SourceInput != input || os.SourceStream < 0)
                continue;
            os.Source = SourceOf(input, os.SourceStream);
            if (!os.Copy && !os.Subtitle && !Decoder(input, os.SourceStream, error))
                return false;
        }
    }
    // The stage shares ReadStop, which InputInterrupt also checks.
    in.Demux = std::make_unique<TDemuxStage>(in.Ctx, in.Ctx->nb_streams, &in.ReadStop);
    // A few packets read ahead keep the decoder busy while the reader waits for the disk.
    in.Demux->Start(*FScheduler, kDemuxQueuePackets, "demux-" + std::to_string(input));
    return true;
}

TDecodeStage* TTranscoder::Decoder(int input, int stream, QString* error) {
    TInputFile& in = *FInputs[input];
    // Decoders are cached per stream. A failed Open leaves the slot empty, so a later call tries
    // again.
    if (in.Decoders[stream])
        return in.Decoders[stream].get();
    const AVStream* st = in.Ctx->streams[stream];
    // Any stream that is not video is decoded with the audio settings.
    const int kind = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? mkVideo : mkAudio;
    const bool skipBeforeStart = in.Settings.StartTime != kNoTime && in.Settings.StartTime > 0;
    // TsOffset is taken as it stands when the decoder is created.
    auto dec = std::make_unique<TDecodeStage>(st, in.TsOffset, skipBeforeStart, &in.Decoding);
    // The input's own thread count overrides the transcoder's default.
    const int threads = in.Settings.Threads > 0 ? in.Settings.Threads : FCodecThreads;
    if (!dec->Open(in.Settings.CodecName[kind], threads, in.FileName, stream, error))
        return nullptr;
    in.Decoders[stream] = std::move(dec);
    return in.Decoders[stream].get();
}
