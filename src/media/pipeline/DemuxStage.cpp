// Demuxer stage (see DemuxStage.h).
#include "DemuxStage.h"

#include "FFFunctions.h"

#include <chrono>

namespace {
// A source that has nothing yet (a device, a non-blocking stream) is asked again after this.
constexpr std::chrono::milliseconds kRetry{10};
} // namespace

TDemuxStage::TDemuxStage(AVFormatContext* ctx, unsigned streams, std::atomic<bool>* interrupt)
    : FCtx(ctx), FStreams(streams), FInterrupt(interrupt) {}

void TDemuxStage::Start(TScheduler& scheduler, size_t queuePackets, const std::string& threadName) {
    FScheduler = &scheduler;
    FQueue = scheduler.NewPacketQueue(queuePackets);
    FInterrupt->store(false);
    scheduler.Start(
        threadName, [this](QString*) { return Loop(); }, FInterrupt);
}

// 0, AVERROR(EAGAIN) (nothing yet), AVERROR_EOF or the read's error.
int TDemuxStage::Read(AVPacket* pkt) {
    const int ret = FF.av_read_frame(FCtx, pkt);
    if (ret >= 0 || ret == AVERROR(EAGAIN))
        return ret;
    if (ret == AVERROR_EOF || (FCtx->pb && FCtx->pb->eof_reached && ret == AVERROR(EIO)))
        return AVERROR_EOF;
    return ret;
}

// The reading thread. It never fails the task itself: the worker takes its end or error from
// the queue and decides.
bool TDemuxStage::Loop() {
    AVPacket* pkt = FF.av_packet_alloc();
    int ret = pkt ? 0 : AVERROR(ENOMEM);
    while (ret >= 0) {
        ret = Read(pkt);
        if (ret == AVERROR(EAGAIN)) {
            ret = FInterrupt->load() || FScheduler->WaitCancelled(kRetry) ? AVERROR_EXIT : 0;
            continue;
        }
        if (ret < 0)
            break;
        if (pkt->stream_index < 0 || static_cast<unsigned>(pkt->stream_index) >= FStreams) {
            FF.av_packet_unref(pkt); // a stream that appeared after the input was set up
            continue;
        }
        AVPacket* item = pkt;
        pkt = FF.av_packet_alloc();
        if (!FQueue->Push(item))
            break; // stopped or cancelled
        if (!pkt)
            ret = AVERROR(ENOMEM);
    }
    FF.av_packet_free(&pkt);
    if (ret < 0) {
        FError = ret; // published by the end item's push
        FQueue->Push(nullptr);
    }
    return true;
}

int TDemuxStage::Next(AVPacket** pkt) {
    if (FEnded)
        return FError < 0 ? FError : AVERROR_EOF;
    AVPacket* item = nullptr;
    if (!FQueue->Pop(&item))
        return AVERROR_EXIT;
    if (!item) {
        FEnded = true;
        return FError < 0 ? FError : AVERROR_EOF;
    }
    *pkt = item;
    return 0;
}

void TDemuxStage::Stop() {
    FInterrupt->store(true);
    if (FQueue)
        FQueue->Close();
}
