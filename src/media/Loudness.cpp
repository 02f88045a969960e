// Loudness normalisation (see Loudness.h).
#include "Loudness.h"

#include "FFErrors.h"
#include "FFFunctions.h"
#include "FFInterrupt.h"
#include "FFLog.h"
#include "FFReader.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The limiter's attack (its lookahead) and release, in milliseconds.
constexpr double kLimiterAttackMs = 5.0;
constexpr double kLimiterReleaseMs = 50.0;
// Passes over limited sound at the most, and how near the target (LU) ends them.
constexpr int kLimitedPasses = 4;
constexpr double kLoudnessCloseEnough = 0.3;

// Tells FFmpeg to abort (1) once the cancel flag is set. Otherwise it answers whatever the
// engine's own interrupt callback answers, called with a null opaque. A null cancel pointer leaves
// only the engine's callback in charge.
int MeasureInterrupt(void* opaque) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(opaque);
    if (cancel && cancel->load())
        return 1;
    return EngineInterruptCallback(nullptr);
}

// The measurement reads one file: nothing it names is opened.
int RefuseIoOpen(AVFormatContext*, AVIOContext** pb, const char*, int, AVDictionary**) {
    *pb = nullptr;
    // Clears pb and answers EPERM, so a demuxer that follows a name inside the file (a playlist
    // entry, a reference) gets no context and fails.
    return AVERROR(EPERM);
}

// A layout of unspecified order carries only a channel count, so it is described as the default
// layout for that count, e.g. two such channels read as stereo. The buffer starts zeroed, so an
// undescribed layout yields an empty string.
std::string Describe(const AVChannelLayout& layout) {
    char text[128] = {0};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        AVChannelLayout def{};
        FF.av_channel_layout_default(&def, layout.nb_channels);
        FF.av_channel_layout_describe(&def, text, sizeof text);
        FF.av_channel_layout_uninit(&def);
    } else {
        FF.av_channel_layout_describe(&layout, text, sizeof text);
    }
    return text;
}

// One filter graph from a buffer source through `chain` to a buffer sink.
class TAudioGraph {
public:
    ~TAudioGraph() { Free(); }
    // Frees any earlier graph first, so Open can rebuild. It links the chain between an abuffer
    // named "in" and an abuffersink named "out": the parse's open output "in" is the source's pad
    // and its open input "out" is the sink's. On any failure ret is negative (ENOMEM when an
    // allocation failed), the graph is freed and false is returned.
    bool Open(const std::string& sourceArgs, const std::string& chain, int* ret) {
        Free();
        FGraph = FF.avfilter_graph_alloc();
        if (!FGraph) {
            *ret = AVERROR(ENOMEM);
            return false;
        }
        *ret = FF.avfilter_graph_create_filter(&FSrc, FF.avfilter_get_by_name("abuffer"), "in",
                                               sourceArgs.c_str(), nullptr, FGraph);
        if (*ret >= 0)
            *ret = FF.avfilter_graph_create_filter(
                &FSink, FF.avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, FGraph);
        AVFilterInOut* outputs = FF.avfilter_inout_alloc();
        AVFilterInOut* inputs = FF.avfilter_inout_alloc();
        if (*ret >= 0 && outputs && inputs) {
            outputs->name = FF.av_strdup("in");
            outputs->filter_ctx = FSrc;
            inputs->name = FF.av_strdup("out");
            inputs->filter_ctx = FSink;
            *ret = FF.avfilter_graph_parse_ptr(FGraph, chain.c_str(), &inputs, &outputs, nullptr);
            if (*ret >= 0)
                *ret = FF.avfilter_graph_config(FGraph, nullptr);
        } else if (*ret >= 0) {
            *ret = AVERROR(ENOMEM);
        }
        // Both lists are freed whether or not the parse ran, because the parse may leave either of
        // them in place.
        FF.avfilter_inout_free(&inputs);
        FF.avfilter_inout_free(&outputs);
        if (*ret < 0)
            Free();
        return *ret >= 0;
    }
    // Can be called again. The filter contexts belong to the graph, so their pointers are cleared
    // with it.
    void Free() {
        if (FGraph)
            FF.avfilter_graph_free(&FGraph);
        FSrc = FSink = nullptr;
    }
    bool IsOpen() const { return FGraph != nullptr; }
    AVFilterContext* Src() const { return FSrc; }
    AVFilterContext* Sink() const { return FSink; }

private:
    AVFilterGraph* FGraph = nullptr;
    AVFilterContext* FSrc = nullptr;
    AVFilterContext* FSink = nullptr;
};

// The two stages of a measurement: a graph per piece that turns its sound into the target's
// rate and layout (rebuilt when a piece's sound changes), and one meter graph over the whole.
class TMeter {
public:
    // The frames may be null here; Start reports that as ENOMEM. The target is held by reference
    // and must outlive the meter.
    TMeter(const TLoudnessTarget& target, const std::string& chain, QString* error)
        : FTarget(target), FChain(chain), FError(error) {
        FOut = FF.av_frame_alloc();
        FConverted = FF.av_frame_alloc();
    }
    ~TMeter() {
        FF.av_frame_free(&FOut);
        FF.av_frame_free(&FConverted);
    }

    // The meter graph takes samples already in the target's rate, dbl format and layout, with
    // time_base 1/rate so pts counts samples. A non-empty chain runs before ebur128, so the
    // measurement sees the processed sound. For example "volume=3.00dB:precision=double" becomes
    // "volume=3.00dB:precision=double,ebur128=peak=true:metadata=1".
    bool Start() {
        if (!FOut || !FConverted)
            return Fail(QString(), AVERROR(ENOMEM));
        char args[256];
        std::snprintf(args, sizeof args,
                      "time_base=1/%d:sample_rate=%d:sample_fmt=dbl:channel_layout=%s",
                      FTarget.SampleRate, FTarget.SampleRate, FTarget.Layout.c_str());
        const std::string chain = (FChain.empty() ? "" : FChain + ",") +
                                  "ebur128=peak=true:metadata=1";
        int ret = 0;
        if (!FMeter.Open(args, chain, &ret))
            return Fail(QStringLiteral("error in the filter graph \"%1\": ")
                            .arg(QString::fromStdString(chain)),
                        ret);
        return true;
    }

    // A decoded frame of the current piece.
    bool Feed(AVFrame* frame) {
        // A change of rate, format or channel count rebuilds the converter. EndPiece first flushes
        // the old graph so its buffered samples still reach the meter.
        const int channels = frame->ch_layout.nb_channels;
        if (!FConvert.IsOpen() || frame->sample_rate != FInRate || frame->format != FInFormat ||
            channels != FInChannels) {
            if (!EndPiece() || !OpenConvert(frame))
                return false;
        }
        // Timestamps restart for each piece and count samples on the converter's 1/rate clock;
        // frames of 1024 samples get pts 0, 1024, 2048.
        frame->pts = FPieceSamples;
        FPieceSamples += frame->nb_samples;
        const int ret = FF.av_buffersrc_add_frame_flags(FConvert.Src(), frame, 0);
        if (ret < 0)
            return Fail(QStringLiteral("error while measuring the loudness: "), ret);
        return DrainConvert();
    }

    // The piece's sound ends: what its graph holds goes on to the meter.
    bool EndPiece() {
        // With no converter open there is nothing to flush. Otherwise a null frame marks EOF and
        // the rest is drained. The graph is freed and the piece counter reset even when the drain
        // fails.
        if (!FConvert.IsOpen())
            return true;
        int ret = FF.av_buffersrc_add_frame_flags(FConvert.Src(), nullptr, 0);
        const bool ok = ret >= 0 ? DrainConvert()
                                 : Fail(QStringLiteral("error while measuring the loudness: "), ret);
        FConvert.Free();
        FPieceSamples = 0;
        return ok;
    }

    // Flushes the last piece, then sends EOF to the meter so ebur128 emits its final values. The
    // linear peak becomes dB, e.g. 0.5 gives about -6.02. A zero peak gives the -200 floor.
    bool Finish(TLoudnessLevel* level) {
        if (!EndPiece())
            return false;
        const int ret = FF.av_buffersrc_add_frame_flags(FMeter.Src(), nullptr, 0);
        if (ret < 0 || !DrainMeter())
            return ret < 0 ? Fail(QStringLiteral("error while measuring the loudness: "), ret)
                           : false;
        level->Integrated = FIntegrated;
        level->TruePeak = FPeak > 0 ? 20.0 * std::log10(FPeak) : -200.0;
        // The meter's gate is -70 LUFS: at or under it nothing was loud enough to count.
        level->Valid = FSeen && FIntegrated > -69.95;
        return true;
    }

private:
    // Always returns false, so callers can return its result directly.
    bool Fail(const QString& what, int ret) {
        *FError = what + FFErrorText(ret);
        return false;
    }

    // The source arguments describe the incoming frame. FTarget.Before is prepended as it stands,
    // so when it is not empty it must end with a comma. Every piece then leaves through aformat in
    // dbl at the target's rate and layout, which is the only format the meter graph accepts.
    bool OpenConvert(const AVFrame* frame) {
        char args[384];
        std::snprintf(args, sizeof args,
                      "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
                      frame->sample_rate, frame->sample_rate,
                      FF.av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)),
                      Describe(frame->ch_layout).c_str());
        const std::string chain = FTarget.Before +
                                  "aformat=sample_fmts=dbl:sample_rates=" +
                                  std::to_string(FTarget.SampleRate) +
                                  ":channel_layouts=" + FTarget.Layout;
        int ret = 0;
        if (!FConvert.Open(args, chain, &ret))
            return Fail(QStringLiteral("error in the filter graph \"%1\": ")
                            .arg(QString::fromStdString(chain)),
                        ret);
        // Remembered for Feed's test of whether the next frame still fits this graph.
        FInRate = frame->sample_rate;
        FInFormat = frame->format;
        FInChannels = frame->ch_layout.nb_channels;
        return true;
    }

    // Pulls every converted frame and restamps it on FSamples, the meter's single clock across all
    // pieces. Each piece's own count starts at 0, but the meter needs one rising timeline. The
    // meter is drained after each frame, so its output never piles up. EAGAIN or EOF ends the loop
    // with success.
    bool DrainConvert() {
        for (;;) {
            const int ret = FF.av_buffersink_get_frame(FConvert.Sink(), FConverted);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return true;
            if (ret < 0)
                return Fail(QStringLiteral("error while measuring the loudness: "), ret);
            // The pieces follow one another on the meter's clock.
            FConverted->pts = FSamples;
            FSamples += FConverted->nb_samples;
            const int sent = FF.av_buffersrc_add_frame_flags(FMeter.Src(), FConverted, 0);
            FF.av_frame_unref(FConverted);
            if (sent < 0)
                return Fail(QStringLiteral("error while measuring the loudness: "), sent);
            if (!DrainMeter())
                return false;
        }
    }

    // Reads the metadata of every frame the meter gives back. Integrated loudness is cumulative,
    // so the last value read wins, while the peak keeps the largest value seen.
    bool DrainMeter() {
        for (;;) {
            const int ret = FF.av_buffersink_get_frame(FMeter.Sink(), FOut);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return true;
            if (ret < 0)
                return Fail(QStringLiteral("error while measuring the loudness: "), ret);
            // The meter writes its running values into the frames that end one of its blocks:
            // the integrated loudness so far and the highest true peak so far (linear).
            if (const AVDictionaryEntry* e =
                    FF.av_dict_get(FOut->metadata, "lavfi.r128.I", nullptr, 0)) {
                FIntegrated = std::strtod(e->value, nullptr);
                FSeen = true;
            }
            if (const AVDictionaryEntry* e =
                    FF.av_dict_get(FOut->metadata, "lavfi.r128.true_peak", nullptr, 0))
                FPeak = std::max(FPeak, std::strtod(e->value, nullptr));
            FF.av_frame_unref(FOut);
        }
    }

    // Held by reference: see the constructor.
    const TLoudnessTarget& FTarget;
    const std::string FChain;
    QString* const FError;
    TAudioGraph FConvert, FMeter;
    AVFrame* FOut = nullptr;
    AVFrame* FConverted = nullptr;
    // The input sound the converter was built for. FInFormat starts at -1, which is no sample
    // format.
    int FInRate = 0, FInFormat = -1, FInChannels = 0;
    // FPieceSamples counts samples fed in the current piece; FSamples counts samples sent to the
    // meter over all pieces.
    int64_t FPieceSamples = 0, FSamples = 0;
    // FSeen stays false until the meter reports an integrated value; Finish needs it for Valid.
    double FIntegrated = -70.0, FPeak = 0.0;
    bool FSeen = false;
};

// Decodes the piece's stream into the meter.
bool MeasurePiece(const TLoudnessPiece& piece, TMeter& meter, const std::atomic<bool>* cancel,
                  QString* error) {
    const QString& name = piece.FileName;
    // The measurement reads the file a second time: a pipe or a device would give other
    // bytes (or none) the second time.
    if (!QFileInfo(name).isFile()) {
        *error = name + QStringLiteral(": loudness normalisation reads the input twice, and only "
                                       "a regular file can be read twice");
        return false;
    }
    // The reader gets the cancel flag too, so a stop also interrupts reading the file.
    TReaderOptions options;
    options.Cancel = cancel;
    AVIOContext* reader = nullptr;
    int ret = OpenMediaReader(QFile::encodeName(name).toStdString(), options, &reader);
    if (ret < 0) {
        *error = name + QStringLiteral(": ") + FFErrorText(ret);
        return false;
    }
    // done frees everything in reverse order. avformat_open_input frees the context and nulls it
    // when it fails, so done then skips the close.
    AVFormatContext* ctx = FF.avformat_alloc_context();
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = FF.av_packet_alloc();
    AVFrame* frame = FF.av_frame_alloc();
    auto done = [&](bool ok) {
        FF.av_frame_free(&frame);
        FF.av_packet_free(&pkt);
        FF.avcodec_free_context(&dec);
        if (ctx)
            FF.avformat_close_input(&ctx);
        CloseMediaReader(&reader);
        return ok;
    };
    auto fail = [&](int code) {
        *error = name + QStringLiteral(": error while measuring the loudness: ") +
                 FFErrorText(code);
        return done(false);
    };
    if (!ctx || !pkt || !frame)
        return fail(AVERROR(ENOMEM));
    // const is cast away only because AVIOInterruptCB takes a void pointer; MeasureInterrupt only
    // loads the flag.
    ctx->interrupt_callback =
        AVIOInterruptCB{&MeasureInterrupt, const_cast<std::atomic<bool>*>(cancel)};
    // Because pb is set, avformat_open_input does not open the path itself; the path serves only
    // as the name for probing.
    ctx->io_open = &RefuseIoOpen;
    ctx->pb = reader;
    AVDictionary* demuxOptions = nullptr;
    SetSafeInputOptions(&demuxOptions);
    const QByteArray path = QFile::encodeName(name);
    ret = FF.avformat_open_input(&ctx, path.constData(), nullptr, &demuxOptions);
    FF.av_dict_free(&demuxOptions);
    if (ret < 0)
        return fail(ret); // the context was freed
    ret = FF.avformat_find_stream_info(ctx, nullptr);
    if (ret < 0)
        return fail(ret);
    // The piece must name an existing audio stream; anything else fails as stream not found.
    if (piece.Stream < 0 || piece.Stream >= static_cast<int>(ctx->nb_streams) ||
        ctx->streams[piece.Stream]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        return fail(AVERROR_STREAM_NOT_FOUND);
    const AVStream* st = ctx->streams[piece.Stream];
    // The other streams are discarded, so the demuxer does not hand back their packets.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (static_cast<int>(i) != piece.Stream)
            ctx->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVCodec* codec = FF.avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return fail(AVERROR_DECODER_NOT_FOUND);
    dec = FF.avcodec_alloc_context3(codec);
    if (!dec)
        return fail(AVERROR(ENOMEM));
    ret = FF.avcodec_parameters_to_context(dec, st->codecpar);
    if (ret >= 0) {
        dec->pkt_timebase = st->time_base;
        ret = FF.avcodec_open2(dec, codec, nullptr);
    }
    if (ret < 0)
        return fail(ret);

    // Drains the decoder into the meter. A meter failure becomes AVERROR_EXTERNAL: *error already
    // holds the meter's message, and the caller only prefixes the file name.
    auto receive = [&]() -> int {
        for (;;) {
            const int r = FF.avcodec_receive_frame(dec, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return 0;
            if (r < 0)
                return r;
            const bool fed = meter.Feed(frame);
            FF.av_frame_unref(frame);
            if (!fed)
                return AVERROR_EXTERNAL;
        }
    };
    for (;;) {
        if (cancel && cancel->load())
            return fail(AVERROR_EXIT);
        ret = FF.av_read_frame(ctx, pkt);
        if (ret == AVERROR_EOF)
            break;
        if (ret < 0)
            return fail(ret);
        // Only a meter failure stops the loop. A refused packet or a decoder error from receive
        // leaves the loop running.
        if (pkt->stream_index == piece.Stream) {
            // A damaged packet is skipped, as the conversion itself skips it.
            if (FF.avcodec_send_packet(dec, pkt) >= 0)
                ret = receive();
        }
        FF.av_packet_unref(pkt);
        if (ret == AVERROR_EXTERNAL) {
            *error = name + QStringLiteral(": ") + *error;
            return done(false);
        }
    }
    // A null packet flushes the decoder. EndPiece then flushes the converter, while the meter
    // keeps running so the next piece follows on its clock.
    FF.avcodec_send_packet(dec, nullptr);
    if (receive() == AVERROR_EXTERNAL || !meter.EndPiece()) {
        *error = name + QStringLiteral(": ") + *error;
        return done(false);
    }
    return done(true);
}

// Two decimals and a dB suffix, as the volume filter accepts, e.g. 3.456 gives "3.46dB".
std::string Decibels(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fdB", db);
    return text;
}

} // namespace

// A single meter spans all pieces, so the result is the loudness of their concatenation. The chain
// is applied inside the meter graph. The first piece that fails ends the measurement.
bool MeasureLoudness(const std::vector<TLoudnessPiece>& pieces, const TLoudnessTarget& target,
                     const std::string& chain, const std::atomic<bool>* cancel,
                     TLoudnessLevel* level, QString* error) {
    TMeter meter(target, chain, error);
    if (!meter.Start())
        return false;
    for (const TLoudnessPiece& piece : pieces) {
        if (!MeasurePiece(piece, meter, cancel, error))
            return false;
    }
    return meter.Finish(level);
}

// Empty for invalid (silent) sound. For example target -16, level -23 and no extra gain give
// "volume=7.00dB:precision=double".
std::string LoudnessChain(const TLoudnessLevel& level, const TLoudnessTarget& target,
                          double extraGain, bool limit) {
    if (!level.Valid)
        return {};
    const double gain = target.Integrated - level.Integrated + extraGain;
    std::string chain = "volume=" + Decibels(gain) + ":precision=double";
    if (!limit)
        return chain;
    // The ceiling as alimiter takes it (linear, 1/16 at the least), under the target's peak by
    // the encoders' headroom.
    const double ceiling =
        std::clamp(std::pow(10.0, (target.TruePeak - kLoudnessCodecHeadroom) / 20.0), 0.0625, 1.0);
    char limiter[256];
    // The limiter runs at four times the rate, where it sees peaks between the original samples
    // more nearly; the last aresample returns to the target rate.
    std::snprintf(limiter, sizeof limiter,
                  ",aresample=%d,alimiter=limit=%.4f:attack=%.1f:release=%.1f:level=0:latency=1,"
                  "aresample=%d",
                  target.SampleRate * 4, ceiling, kLimiterAttackMs, kLimiterReleaseMs,
                  target.SampleRate);
    return chain + limiter;
}

// Measures the untouched sound first. For silent sound the chain stays empty and planning still
// succeeds.
bool PlanLoudness(const std::vector<TLoudnessPiece>& pieces, const TLoudnessTarget& target,
                  const std::atomic<bool>* cancel, QObject* sender, std::string* chain,
                  QString* error) {
    chain->clear();
    TLoudnessLevel level;
    if (!MeasureLoudness(pieces, target, {}, cancel, &level, error))
        return false;
    if (!level.Valid) {
        EngineLogger()->LogText(sender, llWarning,
                                QStringLiteral("The sound is silent: its loudness is left as "
                                               "it is"));
        return true;
    }
    const double gain = target.Integrated - level.Integrated;
    EngineLogger()->LogText(sender, llInfo,
                            QStringLiteral("Loudness %1 LUFS, true peak %2 dBTP: gain %3 dB")
                                .arg(level.Integrated, 0, 'f', 1)
                                .arg(level.TruePeak, 0, 'f', 1)
                                .arg(gain, 0, 'f', 1));
    // For example level -23, peak -3 and target -16/-1 give a gain of 7. A peak of 4 over the
    // ceiling goes to the limited passes.
    if (level.TruePeak + gain <= target.TruePeak - kLoudnessCodecHeadroom) {
        *chain = LoudnessChain(level, target);
        return true;
    }
    // The gain alone would lift the peaks over the ceiling: the limiter holds them. Limiting
    // takes away some loudness (much of it where short loud sounds carry it): further passes
    // measure the limited sound and raise the gain by what it lacks, until it is near the
    // target.
    double correction = 0.0;
    // Each pass measures all pieces again through the limited chain and adds what is lacking. For
    // example a limited result of -17.2 against -16 adds 1.2, so the next pass uses gain 8.2.
    // Passes end within kLoudnessCloseEnough of the target, on silence, or after kLimitedPasses.
    for (int pass = 0; pass < kLimitedPasses; ++pass) {
        TLoudnessLevel limited;
        if (!MeasureLoudness(pieces, target, LoudnessChain(level, target, correction, true),
                             cancel, &limited, error))
            return false;
        if (!limited.Valid)
            break;
        const double lacking = target.Integrated - limited.Integrated;
        EngineLogger()->LogText(sender, llInfo,
                                QStringLiteral("Peaks limited: loudness %1 LUFS, true peak %2 "
                                               "dBTP")
                                    .arg(limited.Integrated, 0, 'f', 1)
                                    .arg(limited.TruePeak, 0, 'f', 1));
        if (std::fabs(lacking) <= kLoudnessCloseEnough)
            break;
        correction += lacking;
    }
    *chain = LoudnessChain(level, target, correction, true);
    return true;
}
