#pragma once

// Encoder stage: one output stream's encoder. Frames (in the encoder's format and time base)
// come in through Submit; the packets go, in the output stream's time base, to the muxer.
// Started on the scheduler it encodes on a thread of its own, fed by a bounded frame queue;
// otherwise Submit encodes inline on the caller's thread.

#include "Scheduler.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <cstdio>

class TEncodeStage {
public:
    // enc: an open encoder, owned by the caller and used by this stage alone until Finish
    // returned (or the scheduler's Wait, when started). streamIndex / streamTimeBase: the
    // muxer's stream. passLog: where a first pass writes the encoder's statistics (or null).
    // what: names the stream in errors ("<file>: error while encoding video (encoder x)").
    TEncodeStage(AVCodecContext* enc, int streamIndex, AVRational streamTimeBase,
                 std::FILE* passLog, QString what, TPacketSink* sink);
    ~TEncodeStage();
    TEncodeStage(const TEncodeStage&) = delete;
    TEncodeStage& operator=(const TEncodeStage&) = delete;

    // Worker thread, before the first Submit: encode on a thread of the scheduler, fed by a
    // queue of at most queueFrames frames.
    void Start(TScheduler& scheduler, size_t queueFrames, const std::string& threadName);
    bool Threaded() const { return FQueue != nullptr; }

    // Worker thread. Takes the frame's contents over (the frame is left empty); null ends the
    // stream (the encoder is flushed). False with *error set when encoding failed; on a
    // threaded stage, the failure of any stage of the task.
    bool Submit(AVFrame* frame, QString* error);

    // Any thread: the last picture's quality (-1 before the first) and the bits of all packets
    // so far.
    float Quality() const { return FQuality.load(std::memory_order_relaxed); }
    int64_t Bits() const { return FBits.load(std::memory_order_relaxed); }

private:
    bool Encode(AVFrame* frame, QString* error);
    bool Loop(QString* error);

    AVCodecContext* FEnc;
    const int FStreamIndex;
    const AVRational FStreamTimeBase;
    std::FILE* FPassLog;
    const QString FWhat;
    TPacketSink* FSink;
    AVPacket* FPacket = nullptr; // the encoding thread's
    TFrameQueue* FQueue = nullptr; // owned by the scheduler
    TScheduler* FScheduler = nullptr;
    bool FFlushed = false;
    std::atomic<float> FQuality{-1.0f};
    std::atomic<int64_t> FBits{0};
};
