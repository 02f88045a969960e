// Muxer stage (see MuxStage.h).
#include "MuxStage.h"

#include "FFErrors.h"
#include "FFFunctions.h"
#include "FFLog.h"

#include <algorithm>
#include <cstring>

namespace {
// Packets larger than this are refused before writing when the output format is named "rm".
constexpr int kRmMaxPacket = 65535; // the RealMedia muxer's limit
} // namespace

// FLastDts starts as one AV_NOPTS_VALUE per entry of videoStreams, so a stream's first packet is
// never raised; only the DTS-after-PTS guess can change it.
TMuxStage::TMuxStage(AVFormatContext* ctx, std::vector<bool> videoStreams, QString fileName,
                     QObject* sender)
    : FCtx(ctx), FVideo(std::move(videoStreams)), FFileName(std::move(fileName)),
      FSender(sender), FLastDts(FVideo.size(), AV_NOPTS_VALUE) {}

void TMuxStage::Log(int level, const QString& text) const {
    EngineLogger()->LogText(FSender, LogLevelFromFFmpeg(level), text);
}

// Timestamps are mended first as the converter does: a DTS after its PTS is replaced by the
// middle of the two and the next possible one, and a DTS that does not advance (damaged input
// after a lost frame, for instance) is raised to the previous one + 1, which strict muxers
// would refuse otherwise.
bool TMuxStage::Write(AVPacket* pkt, QString* error) {
    std::lock_guard lock(FMutex);
    const int index = pkt->stream_index;
    const bool known = index >= 0 && index < static_cast<int>(FVideo.size());
    const bool video = known && FVideo[index];
    // Packets with an index outside videoStreams, and formats without timestamps, get no repair
    // and leave FLastDts untouched.
    if (known && !(FCtx->oformat->flags & AVFMT_NOTIMESTAMPS)) {
        int64_t& last = FLastDts[index];
        if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
            Log(AV_LOG_WARNING, QStringLiteral("Invalid DTS: %1 PTS: %2 in output stream 0:%3, "
                                               "replacing by guess")
                                    .arg(pkt->dts)
                                    .arg(pkt->pts)
                                    .arg(index));
            if (last == AV_NOPTS_VALUE) {
                pkt->dts = pkt->pts;
            } else {
                // The median of the three values is their sum minus the smallest and the largest.
                // Example: pts 10, dts 14, last 11 give c 12; 36 - 10 - 14 = 12, so both PTS and
                // DTS become 12.
                const int64_t a = pkt->pts, b = pkt->dts, c = last + 1;
                pkt->pts = pkt->dts = a + b + c - std::min({a, b, c}) - std::max({a, b, c});
            }
        }
        if (pkt->dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE) {
            // Strict formats need last + 1. AVFMT_TS_NONSTRICT formats accept an equal DTS, so
            // there max is last itself.
            const int64_t max = last + !(FCtx->oformat->flags & AVFMT_TS_NONSTRICT);
            if (pkt->dts < max) {
                // A gap of more than 2, or any video repair, is a warning; small audio gaps are
                // debug only. Example: last 100 in a strict format gives max 101, and an audio DTS
                // of 100 is logged at debug.
                const int level = max - pkt->dts > 2 || video ? AV_LOG_WARNING : AV_LOG_DEBUG;
                Log(level, QStringLiteral("Non-monotonous DTS in output stream 0:%1; previous: "
                                          "%2, current: %3; changing to %4. This may result in "
                                          "incorrect timestamps in the output file.")
                               .arg(index)
                               .arg(last)
                               .arg(pkt->dts)
                               .arg(max));
                // PTS is raised only if it was not already before the DTS, so PTS stays at or
                // after the new DTS. An unset PTS (AV_NOPTS_VALUE, the smallest int64) compares
                // below and stays unset.
                if (pkt->pts >= pkt->dts)
                    pkt->pts = std::max(pkt->pts, max);
                pkt->dts = max;
            }
        }
        // Stores the repaired value, so the next packet is checked against what was actually
        // written. A packet without a DTS resets the stream as if nothing had been written.
        last = pkt->dts;
    }
    if (pkt->size > kRmMaxPacket && std::strcmp(FCtx->oformat->name, "rm") == 0) {
        *error = QStringLiteral("%1: a %2 frame of %3 bytes is larger than the 64 KB the "
                                "RealMedia container takes; the picture is too detailed for this "
                                "preset (a smaller picture size or another format will do)")
                     .arg(FFileName, QString::fromLatin1(!known ? "media"
                                                         : video ? "video"
                                                                 : "audio"))
                     .arg(pkt->size);
        // The packet is emptied on refusal too, so the caller finds it empty, as TPacketSink
        // requires.
        FF.av_packet_unref(pkt);
        return false;
    }
    const int ret = FF.av_interleaved_write_frame(FCtx, pkt);
    FF.av_packet_unref(pkt);
    if (ret < 0) {
        *error =
            FFileName + QStringLiteral(": error writing the output file: ") + FFErrorText(ret);
        return false;
    }
    if (FCtx->pb) {
        // Seeking by 0 from the current position returns the position, i.e. the bytes written so
        // far. A non-positive result keeps the last count.
        const int64_t pos = FF.avio_seek(FCtx->pb, 0, SEEK_CUR);
        if (pos > 0)
            FBytes.store(pos, std::memory_order_relaxed);
        // Buffered I/O can fail after the write call itself reported success, so the context's
        // sticky error is checked too.
        if (FCtx->pb->error < 0) {
            *error = FFileName + QStringLiteral(": ") + FFErrorText(FCtx->pb->error);
            return false;
        }
    }
    return true;
}

bool TMuxStage::Finish(QString* error) {
    std::lock_guard lock(FMutex);
    // The trailer is written under the same lock as Write, so no late packet can interleave with
    // it.
    const int ret = FF.av_write_trailer(FCtx);
    if (ret < 0) {
        *error = FFileName + QStringLiteral(": ") + FFErrorText(ret);
        return false;
    }
    if (FCtx->pb) {
        // The end position is the file size after the trailer. A failed seek (for example on a
        // pipe) keeps the last count.
        const int64_t pos = FF.avio_seek(FCtx->pb, 0, SEEK_END);
        if (pos > 0)
            FBytes.store(pos, std::memory_order_relaxed);
    }
    return true;
}
