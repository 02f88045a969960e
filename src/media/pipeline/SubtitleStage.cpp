/*
 * Re-encodes subtitle events from one codec to another. Open finds a decoder for the source
 * parameters and an encoder for the target codec, gives the encoder a millisecond time base and a
 * copy of the decoder's subtitle header, and opens both. Rewrite then decodes one packet into an
 * AVSubtitle, moves its display start into a microsecond pts shifted by the caller's offset,
 * encodes the event into a packet and stamps it in the caller's time base. Open must succeed
 * before Rewrite; the destructor frees both contexts.
 */
#include "SubtitleStage.h"

#include "FFErrors.h"
#include "FFFunctions.h"

#include <cstring>

namespace {

constexpr AVRational kMicroseconds{1, 1000000};
constexpr AVRational kMilliseconds{1, 1000};
// Room for one encoded subtitle event (as the converter allows).
constexpr int kMaxEventBytes = 1 << 20;

} // namespace

TSubtitleStage::~TSubtitleStage() {
    FF.avcodec_free_context(&FDec);
    FF.avcodec_free_context(&FEnc);
}

bool TSubtitleStage::Open(const AVCodecParameters* source, AVRational sourceTimeBase,
                          AVCodecID target, const QString& fileName, QString* error) {
    FFileName = fileName;
    FSourceTb = sourceTimeBase;
    const AVCodec* decoder = FF.avcodec_find_decoder(source->codec_id);
    const AVCodec* encoder = FF.avcodec_find_encoder(target);
    // The error names the side that is missing. When only the encoder is missing, the codec named
    // is the target.
    if (!decoder || !encoder) {
        *error =
            QStringLiteral("%1: no %2 for the subtitle codec '%3'")
                .arg(fileName, decoder ? QStringLiteral("encoder") : QStringLiteral("decoder"),
                     QString::fromUtf8(FF.avcodec_get_name(decoder ? target : source->codec_id)));
        return false;
    }
    FDec = FF.avcodec_alloc_context3(decoder);
    FEnc = FF.avcodec_alloc_context3(encoder);
    // If either allocation fails, ret is ENOMEM and every later step is skipped by its ret check.
    int ret = FDec && FEnc ? FF.avcodec_parameters_to_context(FDec, source) : AVERROR(ENOMEM);
    if (ret >= 0) {
        FDec->pkt_timebase = sourceTimeBase;
        ret = FF.avcodec_open2(FDec, decoder, nullptr);
    }
    if (ret >= 0) {
        // The encoder starts from the decoder's styles (an ASS header, which every text
        // decoder gives).
        FEnc->time_base = kMilliseconds;
        if (FDec->subtitle_header && FDec->subtitle_header_size > 0) {
            // One extra byte, zeroed by av_mallocz, ends the copied header with a terminator.
            FEnc->subtitle_header =
                static_cast<uint8_t*>(FF.av_mallocz(FDec->subtitle_header_size + 1));
            if (!FEnc->subtitle_header) {
                ret = AVERROR(ENOMEM);
            } else {
                std::memcpy(FEnc->subtitle_header, FDec->subtitle_header,
                            FDec->subtitle_header_size);
                FEnc->subtitle_header_size = FDec->subtitle_header_size;
            }
        }
    }
    if (ret >= 0)
        ret = FF.avcodec_open2(FEnc, encoder, nullptr);
    if (ret < 0) {
        *error = QStringLiteral("%1: cannot rewrite the subtitle codec '%2' as '%3': %4")
                     .arg(fileName, QString::fromUtf8(FF.avcodec_get_name(source->codec_id)),
                          QString::fromUtf8(encoder->name), FFErrorText(ret));
        // Both contexts are freed and set to null on failure, so the destructor's calls do nothing
        // more.
        FF.avcodec_free_context(&FDec);
        FF.avcodec_free_context(&FEnc);
        return false;
    }
    return true;
}

bool TSubtitleStage::Rewrite(const AVPacket* pkt, int64_t tsOffsetUs, AVRational tb, AVPacket* out,
                             bool* got, int64_t* startUs, int64_t* endUs, QString* error) {
    *got = false;
    AVSubtitle sub{};
    int gotSub = 0;
    // The decoder reads the packet only.
    const int ret = FF.avcodec_decode_subtitle2(FDec, &sub, &gotSub, const_cast<AVPacket*>(pkt));
    // A packet that yields no event returns true with *got false, so the caller just goes on.
    if (ret < 0 || !gotSub)
        return true; // a damaged event is passed over, as the converter does
    int64_t pts = sub.pts;
    if (pts == AV_NOPTS_VALUE) {
        // Without an event time, the packet's PTS, else its DTS, is rescaled to microseconds; a
        // packet with neither starts at 0.
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        pts = ts == AV_NOPTS_VALUE ? 0 : FF.av_rescale_q(ts, FSourceTb, kMicroseconds);
    }
    // Times as the converter writes them: the event starts at its display start and lasts
    // until its display end.
    pts += FF.av_rescale_q(sub.start_display_time, kMilliseconds, kMicroseconds) + tsOffsetUs;
    // Example: sub.pts 5,000,000 µs, display 500 to 2500 ms, offset 0. The pts becomes 5,500,000,
    // the end time becomes 2000 ms from a start of 0, and *endUs is 7,500,000.
    sub.end_display_time -= sub.start_display_time;
    sub.start_display_time = 0;
    sub.pts = pts;
    *startUs = pts;
    *endUs = pts + FF.av_rescale_q(sub.end_display_time, kMilliseconds, kMicroseconds);
    if (sub.num_rects == 0) {
        FF.avsubtitle_free(&sub);
        return true; // an event that only clears the screen: the next one's time does that
    }
    // A 1 MiB buffer takes the encoded event, then the packet is shrunk to the bytes written.
    int r = FF.av_new_packet(out, kMaxEventBytes);
    if (r >= 0) {
        r = FF.avcodec_encode_subtitle(FEnc, out->data, out->size, &sub);
        if (r >= 0)
            FF.av_shrink_packet(out, r);
    }
    FF.avsubtitle_free(&sub);
    if (r < 0) {
        FF.av_packet_unref(out);
        *error = QStringLiteral("%1: error while encoding subtitles (encoder %2): %3")
                     .arg(FFileName, QString::fromUtf8(FEnc->codec->name), FFErrorText(r));
        return false;
    }
    // An encoder that wrote nothing gives no packet; this is not an error.
    if (out->size == 0) {
        FF.av_packet_unref(out);
        return true;
    }
    // DTS equals PTS for subtitles, and the duration is the event's microsecond length rescaled
    // into tb.
    out->pts = out->dts = FF.av_rescale_q(pts, kMicroseconds, tb);
    out->duration = FF.av_rescale_q(*endUs - pts, kMicroseconds, tb);
    out->flags |= AV_PKT_FLAG_KEY;
    *got = true;
    return true;
}
