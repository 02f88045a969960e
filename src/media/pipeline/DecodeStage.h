#pragma once

// Decoder stage: one input stream's decoder. Packets go in; each decoded frame comes out with
// its time on the task's clock (microseconds, the input's offset applied: its start, "ss",
// "itsoffset"), repaired where the decoder gave none. A damaged packet is counted and passed
// over, as the converter does; the counts decide whether the input is too damaged.

#include "Scheduler.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

// What the decoders of one input met (the decode-error rule is the input's).
struct TDecodeCounts {
    int Errors = 0;      // packets or frames a decoder refused
    int64_t Frames = 0;  // frames decoded
    QString LastError;   // the last refusal's reason
    QString LastDecoder; // the decoder that gave it
};

class TDecodeStage {
public:
    // frame: the decoded frame (the handler may reference it; it is unreferenced afterwards);
    // ptsUs: its time; audio: it carries sound. False with *error stops decoding.
    using TFrameFn = std::function<bool(AVFrame* frame, int64_t ptsUs, QString* error)>;

    // st: the stream (its parameters and time base); counts: the input's, shared by its
    // streams; skipBeforeStart: frames that end before the start are decoded only to reach it.
    TDecodeStage(const AVStream* st, int64_t tsOffsetUs, bool skipBeforeStart,
                 TDecodeCounts* counts);
    ~TDecodeStage();
    TDecodeStage(const TDecodeStage&) = delete;
    TDecodeStage& operator=(const TDecodeStage&) = delete;

    // forcedDecoder: a decoder asked for by name (empty: the stream's own); threads: the
    // decoder's threads (0: automatic). False with *error set.
    bool Open(const std::string& forcedDecoder, int threads, const QString& fileName,
              int streamIndex, QString* error);

    // Decodes a packet (null: flushes the decoder) and hands every frame to onFrame.
    bool Decode(const AVPacket* pkt, const TFrameFn& onFrame, QString* error);

private:
    void Refused(int ret);

    const AVStream* FStream; // read by Open only
    const AVRational FTimeBase;
    const int64_t FTsOffset;
    const bool FSkipBeforeStart;
    TDecodeCounts* FCounts;
    AVCodecContext* FDec = nullptr;
    AVFrame* FFrame = nullptr;
    int64_t FNextPts = AV_NOPTS_VALUE; // us: where the next frame is expected
};
