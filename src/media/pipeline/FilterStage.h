#pragma once

// Filter stage: one output stream's filter graph, from the decoded frames' properties to
// exactly what the stream's encoder was prepared with (size, aspect, pixel format, rate; sample
// format, rate and channel layout), as the converter's automatic negotiation does. The graph is
// built for the first frame and built again when the source or its frames change (a join's next
// input, a new picture size); the old graph then first gives out what it holds.
//
// The stage runs on its stream's branch thread (or the worker's, see Scheduler.h) and reads
// nothing of the input: what it needs of the source stream is handed to it as a TFilterSource,
// taken while the input was not being read.

#include "Scheduler.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

// What a graph needs of its source stream.
struct TFilterSource {
    int Id = -1;                // changes when the stream's source changes (a join's input)
    AVRational TimeBase{1, 1};  // the stream's time base (pictures' times are in it)
    AVRational FrameRate{0, 0}; // its frame rate, for a picture that has no duration
    std::string Rotation;       // autorotation filters ("transpose=clock,"), or empty
};

// What the graph gives out: the encoder's input.
struct TFilterTarget {
    bool Video = true;
    // Pictures.
    int Width = 0, Height = 0;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    AVRational Sar{0, 1};
    AVRational FrameRate{0, 0};
    bool ConstantRate = true;  // an fps filter holds FrameRate
    std::string UserFilters;   // the settings' own video filters, or empty
    std::string ScalerOptions; // "flags=bicubic", ...
    // Sound.
    int SampleRate = 0;
    AVSampleFormat SampleFmt = AV_SAMPLE_FMT_NONE;
    std::string Layout; // channel layout, as FFmpeg names it ("stereo")
    int FrameSize = 0;  // the encoder's fixed frame size (0: any)
    int Volume = 256;   // 256: unchanged
    int AudioSync = 0;  // aresample's "async" (0: off)
    std::string Loudness; // loudness normalisation (see Loudness.h), applied to the sound in the
                          // encoder's format; empty: none
};

class TFilterStage {
public:
    // Each frame the graph gives out, in the sink's time base; the handler may reference it,
    // it is unreferenced afterwards. False with *error stops filtering.
    using TFrameFn = std::function<bool(AVFrame* frame, AVRational timeBase, QString* error)>;

    // fileName: names the output in errors; sender: the task's log sender.
    TFilterStage(QString fileName, TFilterTarget target, QObject* sender);
    ~TFilterStage();
    TFilterStage(const TFilterStage&) = delete;
    TFilterStage& operator=(const TFilterStage&) = delete;

    // Filters a decoded frame (its time in source's time base; sound: 1/sample rate), first
    // building the graph when there is none for this source and these frames.
    bool Send(AVFrame* frame, const TFilterSource& source, const TFrameFn& onFrame, QString* error);
    // Ends the graph's input at the end of its last frame, hands on what it still holds and
    // frees it. Nothing happens without a graph.
    bool Close(const TFrameFn& onFrame, QString* error);
    // The source the current graph was built for (-1: no graph).
    int SourceId() const { return FGraph ? FSourceId : -1; }

private:
    bool Build(const AVFrame* frame, const TFilterSource& source, QString* error);
    bool Drain(const TFrameFn& onFrame, QString* error);
    void Free();

    const QString FFileName;
    const TFilterTarget FTarget;
    QObject* const FSender;
    AVFilterGraph* FGraph = nullptr;
    AVFilterContext* FSrc = nullptr;
    AVFilterContext* FSink = nullptr;
    AVFrame* FOut = nullptr;
    int FSourceId = -1;
    int FInWidth = 0, FInHeight = 0, FInFormat = -1, FInRate = 0, FInChannels = 0;
    int64_t FSrcEnd = AV_NOPTS_VALUE; // end of the last frame given to the graph
};
