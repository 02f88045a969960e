// Decoder stage (see DecodeStage.h).
#include "DecodeStage.h"

#include "FFErrors.h"
#include "FFFunctions.h"
#include "FFReader.h"

namespace {
// Time base of the task's clock: av_rescale_q converts stream ticks into it, and the Decode
// arithmetic below assumes it is microseconds.
constexpr AVRational kMicroseconds{1, 1000000};
} // namespace

// The time base is copied here, so Decode reads FTimeBase and never reaches back into FStream;
// counts is kept as a pointer and must outlive the stage.
TDecodeStage::TDecodeStage(const AVStream* st, int64_t tsOffsetUs, bool skipBeforeStart,
                           TDecodeCounts* counts)
    : FStream(st), FTimeBase(st->time_base), FTsOffset(tsOffsetUs),
      FSkipBeforeStart(skipBeforeStart), FCounts(counts) {}

// Both free functions accept a pointer to null, so a stage whose Open failed or never ran is
// destroyed the same way.
TDecodeStage::~TDecodeStage() {
    FF.avcodec_free_context(&FDec);
    FF.av_frame_free(&FFrame);
}

bool TDecodeStage::Open(const std::string& forcedDecoder, int threads, const QString& fileName,
                        int streamIndex, QString* error) {
    const AVCodec* codec = nullptr;
    // A name that matches no decoder leaves codec null, and the stream's own decoder is used
    // instead without an error.
    if (!forcedDecoder.empty())
        codec = FF.avcodec_find_decoder_by_name(forcedDecoder.c_str());
    if (!codec)
        codec = FF.avcodec_find_decoder(FStream->codecpar->codec_id);
    if (!codec) {
        *error = QStringLiteral("Unsupported codec (id=%1) for input file stream #%2")
                     .arg(static_cast<int>(FStream->codecpar->codec_id))
                     .arg(streamIndex);
        return false;
    }
    FDec = FF.avcodec_alloc_context3(codec);
    FFrame = FF.av_frame_alloc();
    // A null FFrame is not freed here; the destructor takes care of it.
    if (!FDec || !FFrame || FF.avcodec_parameters_to_context(FDec, FStream->codecpar) < 0) {
        FF.avcodec_free_context(&FDec);
        *error = fileName + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
        return false;
    }
    // The decoder reads packet times in the stream's time base, which is also the base of
    // best_effort_timestamp that Decode rescales.
    FDec->pkt_timebase = FStream->time_base;
    FDec->framerate = FStream->avg_frame_rate;
    AVDictionary* opts = nullptr;
    // A non-positive count lets the library choose the thread count.
    FF.av_dict_set(&opts, "threads", threads > 0 ? std::to_string(threads).c_str() : "auto", 0);
    FF.av_dict_set_int(&opts, "max_pixels", kInputMaxPixels, 0);
    const int ret = FF.avcodec_open2(FDec, codec, &opts);
    FF.av_dict_free(&opts);
    if (ret < 0) {
        FF.avcodec_free_context(&FDec);
        *error =
            QStringLiteral("Error while opening codec for input file stream #%1").arg(streamIndex);
        return false;
    }
    return true;
}

// Reads FDec->codec, so only an opened stage may report a refusal; the counts are shared with the
// input's other streams.
void TDecodeStage::Refused(int ret) {
    ++FCounts->Errors;
    FCounts->LastError = FFErrorText(ret);
    FCounts->LastDecoder = QString::fromUtf8(FDec->codec->name);
}

bool TDecodeStage::Decode(const AVPacket* pkt, const TFrameFn& onFrame, QString* error) {
    // A null packet starts draining; EAGAIN and EOF from sending still fall through to receiving,
    // so buffered frames come out.
    int ret = FF.avcodec_send_packet(FDec, pkt);
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        // A damaged packet: the converter goes on with the next one.
        Refused(ret);
        return true;
    }
    const bool audio = FDec->codec_type == AVMEDIA_TYPE_AUDIO;
    // Runs until the decoder wants more input (EAGAIN) or is fully drained (EOF); a failed receive
    // is counted like a damaged packet.
    for (;;) {
        ret = FF.avcodec_receive_frame(FDec, FFrame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            Refused(ret);
            return true;
        }
        ++FCounts->Frames;
        int64_t ptsUs = 0;
        // Example: best_effort_timestamp 90000 in 1/90000 becomes 1000000 us, plus the input's
        // offset.
        if (FFrame->best_effort_timestamp != AV_NOPTS_VALUE)
            ptsUs = FF.av_rescale_q(FFrame->best_effort_timestamp, FTimeBase, kMicroseconds) +
                    FTsOffset;
        else if (FNextPts != AV_NOPTS_VALUE)
            ptsUs = FNextPts;
        int64_t durationUs = 0;
        // Audio length comes from its samples: 1024 samples at 48000 Hz give 21333 us.
        if (audio && FFrame->sample_rate > 0)
            durationUs = int64_t(FFrame->nb_samples) * 1000000 / FFrame->sample_rate;
        else if (FFrame->pkt_duration > 0)
            durationUs = FF.av_rescale_q(FFrame->pkt_duration, FTimeBase, kMicroseconds);
        FNextPts = ptsUs + durationUs;
        // Before the input's start time ("ss"): decoded only to reach it.
        if (FSkipBeforeStart && ptsUs + durationUs <= 0) {
            FF.av_frame_unref(FFrame);
            continue;
        }
        // The frame is unreferenced whether or not the handler succeeds; false stops decoding with
        // *error set.
        const bool ok = onFrame(FFrame, ptsUs, error);
        FF.av_frame_unref(FFrame);
        if (!ok)
            return false;
    }
}
