#pragma once

// Muxer stage: hands the packets of every stream of one output to the container, with the
// converter's timestamp repair, and follows the bytes written. Any thread may write: the
// encoders of the output's streams each hand their packets over from their own threads, so
// one lock orders them; the container interleaves them by time.

#include "Scheduler.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class TMuxStage : public TPacketSink {
public:
    // ctx: the output's container, its header written; the stage writes its packets until
    // Finish. videoStreams[i]: stream i carries pictures (its repairs are warned about).
    // sender: the task's log sender.
    TMuxStage(AVFormatContext* ctx, std::vector<bool> videoStreams, QString fileName,
              QObject* sender);

    // Any thread.
    bool Write(AVPacket* packet, QString* error) override;
    int64_t Bytes() const { return FBytes.load(std::memory_order_relaxed); }

    // Worker thread, once every stream's packets were written: the trailer. The I/O context
    // stays open for its owner.
    bool Finish(QString* error);

private:
    void Log(int level, const QString& text) const;

    AVFormatContext* const FCtx;
    const std::vector<bool> FVideo;
    const QString FFileName;
    QObject* const FSender;
    std::mutex FMutex;               // guards FCtx's writing and FLastDts
    std::vector<int64_t> FLastDts;   // per stream, stream time base: the last DTS written
    std::atomic<int64_t> FBytes{0};
};
