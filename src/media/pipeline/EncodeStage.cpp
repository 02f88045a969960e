// Encoder stage (see EncodeStage.h).
#include "EncodeStage.h"

#include "FFErrors.h"
#include "FFFunctions.h"
#include "FFLog.h"

TEncodeStage::TEncodeStage(AVCodecContext* enc, int streamIndex, AVRational streamTimeBase,
                           std::FILE* passLog, QString what, TPacketSink* sink)
    : FEnc(enc), FStreamIndex(streamIndex), FStreamTimeBase(streamTimeBase), FPassLog(passLog),
      FWhat(std::move(what)), FSink(sink), FPacket(FF.av_packet_alloc()) {}

TEncodeStage::~TEncodeStage() {
    FF.av_packet_free(&FPacket);
}

void TEncodeStage::Start(TScheduler& scheduler, size_t queueFrames,
                         const std::string& threadName) {
    FScheduler = &scheduler;
    FQueue = scheduler.NewFrameQueue(queueFrames);
    scheduler.Start(threadName, [this](QString* error) { return Loop(error); });
}

bool TEncodeStage::Submit(AVFrame* frame, QString* error) {
    if (!FQueue)
        return Encode(frame, error);
    if (!frame) {
        if (FFlushed)
            return true;
        FFlushed = true;
    }
    AVFrame* item = nullptr;
    if (frame) {
        item = FF.av_frame_alloc();
        if (!item) {
            *error = FWhat + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
            return false;
        }
        FF.av_frame_move_ref(item, frame);
    }
    if (FQueue->Push(item))
        return true;
    // Closed: a stage failed (its error is the task's) or the task was cancelled.
    *error = FScheduler->FirstError();
    if (error->isEmpty())
        *error = FWhat + QStringLiteral(": ") + FFErrorText(AVERROR_EXIT);
    return false;
}

// The encoding thread: every frame of the queue, then the flush.
bool TEncodeStage::Loop(QString* error) {
    for (;;) {
        AVFrame* frame = nullptr;
        if (!FQueue->Pop(&frame))
            return true; // cancelled: whoever cancelled reports why
        const bool ok = Encode(frame, error);
        const bool end = frame == nullptr;
        FF.av_frame_free(&frame);
        if (!ok)
            return false;
        if (end)
            return true;
    }
}

// Sends a frame (null: flush) to the encoder and writes every packet it gives back.
bool TEncodeStage::Encode(AVFrame* frame, QString* error) {
    if (!frame && !FQueue) {
        if (FFlushed)
            return true;
        FFlushed = true;
    }
    if (!FPacket) {
        *error = FWhat + QStringLiteral(": ") + FFErrorText(AVERROR(ENOMEM));
        return false;
    }
    auto failed = [&](int ret) {
        *error = FWhat + QStringLiteral(": ") + FFErrorText(ret);
        // The encoder's own explanation, when it logged one on this thread.
        const QString why = TakeEngineError(FEnc);
        if (!why.isEmpty())
            *error += QStringLiteral(" (%1)").arg(why);
        return false;
    };
    TakeEngineError(FEnc); // only what this call logs explains its failure
    int ret = FF.avcodec_send_frame(FEnc, frame);
    if (frame)
        FF.av_frame_unref(frame);
    if (ret < 0 && ret != AVERROR_EOF)
        return failed(ret);
    for (;;) {
        ret = FF.avcodec_receive_packet(FEnc, FPacket);
        // The first pass's statistics, after each packet and once more at the end.
        if (FPassLog && FEnc->stats_out && ret != AVERROR(EAGAIN))
            std::fputs(FEnc->stats_out, FPassLog);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0)
            return failed(ret);
        size_t size = 0;
        if (const uint8_t* q =
                FF.av_packet_get_side_data(FPacket, AV_PKT_DATA_QUALITY_STATS, &size);
            q && size >= 4) {
            const int lambda = q[0] | q[1] << 8 | q[2] << 16 | q[3] << 24;
            FQuality.store(static_cast<float>(lambda) / FF_QP2LAMBDA, std::memory_order_relaxed);
        }
        FBits.fetch_add(int64_t(FPacket->size) * 8, std::memory_order_relaxed);
        FPacket->stream_index = FStreamIndex;
        FF.av_packet_rescale_ts(FPacket, FEnc->time_base, FStreamTimeBase);
        if (!FSink->Write(FPacket, error))
            return false;
    }
}
