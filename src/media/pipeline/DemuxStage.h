#pragma once

// Demuxer stage: reads one opened input's packets on a thread of the scheduler's into a bounded
// packet queue, which the worker thread (decoding) empties. The input's format context belongs
// to that thread from Start until the thread ended: nobody else reads its streams meanwhile
// (what the others need of them is taken before Start).

#include "Scheduler.h"

#include <QString>
#include <atomic>
#include <string>

class TDemuxStage {
public:
    // ctx: the opened input; streams: how many of its streams are known (packets of streams
    // that appear later are dropped); interrupt: set by Stop; the reading thread's entry in the
    // interrupt registry answers it, so that a read that blocks (a silent pipe) ends.
    TDemuxStage(AVFormatContext* ctx, unsigned streams, std::atomic<bool>* interrupt);
    TDemuxStage(const TDemuxStage&) = delete;
    TDemuxStage& operator=(const TDemuxStage&) = delete;

    // Worker thread: reads on a thread of the scheduler's, at most queuePackets ahead.
    void Start(TScheduler& scheduler, size_t queuePackets, const std::string& threadName);
    // Worker thread: the next packet, which the caller frees (*pkt). 0; AVERROR_EOF at the
    // input's end; the read's error; AVERROR_EXIT once the stage was stopped or the task was
    // cancelled.
    int Next(AVPacket** pkt);
    // Worker thread: no more packets are wanted; the reading thread ends (a read under way is
    // interrupted).
    void Stop();

private:
    bool Loop();
    int Read(AVPacket* pkt);

    AVFormatContext* const FCtx;
    const unsigned FStreams;
    std::atomic<bool>* const FInterrupt;
    TScheduler* FScheduler = nullptr;
    TPacketQueue* FQueue = nullptr; // owned by the scheduler
    int FError = 0;                 // the reading thread's last result; read after the end item
    bool FEnded = false;            // worker thread: the end item was taken
};
