#pragma once

// Subtitle stage: rewrites one text subtitle stream in another text format (SubRip or ASS into
// WebVTT or MP4's timed text), packet by packet. Text subtitles are small and sparse, so the
// stage runs inline on the thread that hands it the source's packets (the task's worker), like
// a copied stream, and writes its packets into the output's muxer through the caller.
//
// Only the worker thread uses a stage once the task runs; it is set up on the thread that
// builds the task, from a copy of the source's parameters (the input is closed meanwhile).

#include "Scheduler.h"

#include <QString>
#include <cstdint>

class TSubtitleStage {
public:
    TSubtitleStage() = default;
    ~TSubtitleStage();
    TSubtitleStage(const TSubtitleStage&) = delete;
    TSubtitleStage& operator=(const TSubtitleStage&) = delete;

    // Opens the source's decoder and the encoder of `target`. False with *error set when
    // either cannot be opened (the decoder's styles header is what the encoder starts from).
    bool Open(const AVCodecParameters* source, AVRational sourceTimeBase, AVCodecID target,
              const QString& fileName, QString* error);
    // The open encoder, for the output stream's parameters.
    const AVCodecContext* Encoder() const { return FEnc; }

    // Decodes one packet of the source and, when it completes a subtitle, encodes that into
    // out (stream time base tb, times moved by tsOffsetUs) and sets *got. *startUs and *endUs
    // are the subtitle's times on the task's clock. False with *error set on a failure to
    // encode; a packet the decoder refuses is passed over.
    bool Rewrite(const AVPacket* pkt, int64_t tsOffsetUs, AVRational tb, AVPacket* out, bool* got,
                 int64_t* startUs, int64_t* endUs, QString* error);

private:
    AVCodecContext* FDec = nullptr;
    AVCodecContext* FEnc = nullptr;
    AVRational FSourceTb{1, 1000};
    QString FFileName;
};
