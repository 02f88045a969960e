#pragma once

// The transcoding loop of one encoder task: read the inputs, decode, filter (scale, rate,
// aspect, rotation, pixel and sample formats, sample rate, channel layout), encode and mux,
// with the semantics of FFmpeg's command-line converter.
//
// TranscodeDemux.cpp opens inputs and sets up their reading, TranscodePrepare.cpp prepares
// outputs and their encoders, TranscodeFilter.cpp fits filtered frames to the encoders,
// TranscodeEncode.cpp writes headers and trailers and regroups sound, Transcode.cpp runs the
// loop. The stages themselves (pipeline/DemuxStage, DecodeStage, FilterStage, EncodeStage,
// MuxStage) are joined by the task's scheduler (pipeline/Scheduler.h, which says which thread
// runs what). Opening (OpenInput, OpenOutput) happens on the thread that builds the task; Run
// reads each input on a thread of the scheduler's, decodes on the task's worker thread, and
// filters and encodes each stream on threads of the scheduler's. Only the fields marked "any
// thread" are read or written from elsewhere.

#include "FFHeaders.h"
#include "FFOptions.h"
#include "UserFile.h"
#include "pipeline/DecodeStage.h"
#include "pipeline/DemuxStage.h"
#include "pipeline/EncodeStage.h"
#include "pipeline/FilterStage.h"
#include "pipeline/MuxStage.h"
#include "pipeline/SubtitleStage.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A picture for the preview: 24-bit pixels in blue, green, red byte order, rows top to bottom.
struct TPreviewPicture {
    int Width = 0;
    int Height = 0;
    int Stride = 0;
    int64_t Time = -1; // output time in microseconds; -1 when unknown
    QByteArray Bits;
};

// One progress report of a running task (see TProgressInfo of the encoder component).
struct TTranscodeProgress {
    int InputIndex = 0;   // -1 in the last report
    int FrameNumber = -1; // frames written to the first video output stream; -1 without video
    int FPS = 0;
    float Quality = -1.0f;
    float BitRate = 0.0f; // kbit/s
    int64_t CurrentSize = 0;
    int64_t CurrentDuration = 0;
    int64_t TotalDuration = -1;
    int Dup = 0, Drop = 0;
};

// One input file, opened through the engine's guarded reader.
struct TInputFile {
    TFileSettings Settings;
    QString FileName;
    AVFormatContext* Ctx = nullptr;
    AVIOContext* Reader = nullptr;
    std::string Dir;                     // nested opens (image sequences) must stay in this folder
    int64_t Duration = -1;               // microseconds
    int64_t TsOffset = 0;                // added to every timestamp (us): -start, + itsoffset
    std::vector<AVCodecID> StreamCodecs; // per stream, as first opened
    // Per stream of the open context, taken when it was opened: what the worker needs of the
    // streams while the demuxer's thread reads the context.
    std::vector<AVRational> TimeBases;
    std::vector<bool> AudioStreams;
    // The demuxer while the task runs (its thread alone then uses Ctx); ReadStop ends a read
    // under way once no more packets are wanted.
    std::unique_ptr<TDemuxStage> Demux;
    std::atomic<bool> ReadStop{false};
    // Per stream; null until used (worker thread).
    std::vector<std::unique_ptr<TDecodeStage>> Decoders;
    TDecodeCounts Decoding;      // what the decoders met, for the decode-error rule
    int64_t LastDts = INT64_MIN; // us, for reading several inputs in step
    bool Eof = false;
    std::atomic<bool>* Cancel = nullptr;
    int StallTimeoutMs = 10000;
};

// What the progress report reads of a stream whose filter graph runs on a branch thread of its
// own: published by that thread after each frame (and by the worker thread after the branch
// was waited for), read by the worker thread.
struct TStreamPublished {
    std::atomic<int64_t> EndUs{0};
    std::atomic<int64_t> Frames{0};
    std::atomic<int> Drop{0};
    std::atomic<bool> Finished{false};
};

// One stream of an output file and the chain that feeds it. Once the task runs, a stream with
// a Branch is worked on by that branch's thread alone (the decoded frames are posted to it),
// except while the worker thread waits for the branch to be idle (TBranch::WaitIdle).
struct TOutputStream {
    int Kind = mkVideo;
    bool Copy = false; // the source's packets are passed on as they are ("copy" codec)
    // A cover picture (Kind mkVideo, copied): not a video, so neither progress nor the preview
    // look at it. Attachment: the container stores it as an attached file (MKV), written with
    // the header, so the source's packet is not passed on; an attached file of the source (a
    // font) is one too (Kind mkSubtitle, copied).
    bool Cover = false;
    bool Attachment = false;
    // A text subtitle rewritten in the container's text format (worker thread, inline).
    std::unique_ptr<TSubtitleStage> Subtitle;
    const AVCodec* Codec = nullptr;
    AVCodecContext* Enc = nullptr;
    AVStream* St = nullptr;
    AVDictionary* EncOptions = nullptr; // what avcodec_open2 gets (worker thread)
    int SourceInput = -1;               // the input feeding it now
    int SourceStream = -1;              // stream index in that input
    // A join that keeps several sound tracks: this stream takes the sound track of this
    // ordinal (0-based) of every input; -1: each input's chosen stream of its kind.
    int TrackOrdinal = -1;
    // Encoder parameters fixed when the output is prepared.
    int Width = 0, Height = 0;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    AVRational Sar{0, 1};
    AVRational FrameRate{0, 0};
    bool ConstantRate =
        true; // frames duplicated or dropped to FrameRate (else passed as they come)
    int SampleRate = 0;
    AVSampleFormat SampleFmt = AV_SAMPLE_FMT_NONE;
    AVChannelLayout Layout{};
    // The filter graph (from the task's start) and what it needs of its current source,
    // taken before that source is read.
    std::unique_ptr<TFilterStage> Filter;
    TFilterSource Source;
    std::string Loudness; // the loudness normalisation's filters (PlanLoudness), or empty
    // Running state.
    int64_t LastPts = AV_NOPTS_VALUE; // encoder time base
    int64_t Frames = 0;
    int64_t EndUs = 0; // largest end time handed to the encoder, us
    int64_t JoinOffsetUs = 0;
    bool Finished = false;
    float Quality = -1.0f; // the encoder's last quality, kept when its stage ends
    int Drop = 0;
    std::FILE* PassLog = nullptr; // first pass: where the encoder's statistics go
    // Sound on its way to the encoder: whatever the graphs give out (a graph rebuilt for a
    // join's next input or a format change ends with a short frame) is regrouped into frames
    // of exactly the encoder's frame size.
    AVAudioFifo* Fifo = nullptr;
    int64_t FifoPts = AV_NOPTS_VALUE; // encoder time base: the first sample waiting in Fifo
    AVFrame* LastPicture = nullptr;   // the last picture encoded; a join repeats it over gaps
    // The encoder stage (while the task runs): the encoder's frames go through it.
    std::unique_ptr<TEncodeStage> Stage;
    // The thread of the scheduler's that filters this stream's frames (null: the worker's).
    TBranch* Branch = nullptr;
    std::unique_ptr<TStreamPublished> Published = std::make_unique<TStreamPublished>();
    AVFrame* Filtered = nullptr; // a repeated picture on its way to the encoder
    AVFrame* AudioOut = nullptr; // sound regrouped for the encoder
    // Quantiser steering for an encoder without rate control (see SteeredQuality).
    double RateQ = 0;
    int64_t RateFrames = 0;   // pictures given a steered quantiser
    int64_t RateBits = 0;     // bits the encoder gave back for them
    int64_t RateLastBits = 0; // of those, since the last picture was sent
};

struct TOutputFile {
    TFileSettings Settings;
    QString FileName; // as asked for; once the task succeeded, the name actually claimed
    // A file in a folder is written through the shared writer (the muxer writes its
    // descriptor) and named when the task succeeds; an existing device or pipe of that name
    // (not a link) is written in place.
    std::unique_ptr<quillet::TUserFile> Writer;
    int WriterFd = -1; // the writer's descriptor, which the muxer's I/O context writes
    bool Regular = true;
    const AVOutputFormat* Format = nullptr;
    AVFormatContext* Ctx = nullptr;
    std::vector<TOutputStream> Streams;
    bool HeaderWritten = false;
    // What the output leaves out of its inputs' tracks, a line per input (TrackChoice.h).
    QStringList TrackLines;
    // The chapters of the first input go into the output (a container of several tracks).
    bool KeepChapters = false;
    // The muxer stage, from the header on: every stream's packets go through it.
    std::unique_ptr<TMuxStage> Mux;
    int64_t Bytes() const { return Mux ? Mux->Bytes() : 0; }
};

class TTranscoder {
public:
    using TProgressFn = std::function<void(const TTranscodeProgress&)>;
    using TPreviewFn = std::function<void(TPreviewPicture&&)>;

    explicit TTranscoder(QObject* sender);
    ~TTranscoder();
    TTranscoder(const TTranscoder&) = delete;
    TTranscoder& operator=(const TTranscoder&) = delete;

    // Opens an input as the converter does (forced or detected format, stream probing,
    // seeking to its start time). Returns false with *error set.
    bool OpenInput(const TFileSettings& settings, QString* error);
    // Chooses the container, creates a stream per media kind that the inputs have and the
    // container takes, and tries the encoders with their settings. Nothing is written yet.
    bool OpenOutput(const TFileSettings& settings, QString* error);
    void RemoveLastInput();
    // A queued task holds no file open: CloseInputs(false) closes every input that is a
    // regular file (keeping what is needed to open it again; pipes and devices stay open),
    // CloseInputs(true) every input, and ReopenInputs opens the closed ones again, failing
    // when a file no longer has the streams it had when it was added.
    void CloseInputs(bool all);
    bool ReopenInputs(QString* error);
    bool InputsOpen() const;
    // Frees what a run used (decoders, filter graphs, encoders, frames, the open inputs and
    // outputs) once the task has ended; the task keeps only its settings.
    void Release();

    int InputCount() const { return static_cast<int>(FInputs.size()); }
    int OutputCount() const { return static_cast<int>(FOutputs.size()); }
    AVFormatContext* InputContext(int i) const { return FInputs[i]->Ctx; }
    bool HasJoiningOutput() const;
    // Expected duration (us) for progress: the longest input, "t", or the join sum; -1.
    int64_t ExpectedDuration() const { return FExpectedDuration; }
    void SetExpectedDuration(int64_t us) { FExpectedDuration = us; }
    // The first video input's frame rate (0/0 without video), for targets with norm "auto".
    AVRational FirstVideoFrameRate() const;

    // Runs the whole task on the calling (worker) thread. Returns false with *error set when
    // the task failed; true when it ran to its end or was stopped (see Stopped).
    bool Run(QString* error);
    bool Stopped() const { return FStopped; }
    // The output's file name: once Run succeeded, the name the file actually got (a numbered
    // one when the name was taken meanwhile).
    QString OutputFileName(int i) const { return FOutputs[i]->FileName; }
    // What output i leaves out of the tracks of its inputs, a line per input that lost any
    // (see TrackChoice.h); known once the output is open.
    QStringList TrackLines(int i) const { return FOutputs[i]->TrackLines; }

    // Any thread.
    std::atomic<bool> Break{false};
    std::atomic<bool> Preview{false};
    void SetProgressInterval(int64_t microseconds) { FProgressInterval = microseconds; }
    // The handler may be called on any thread of the task's pipeline (today the worker
    // thread); it must return quickly, as the stage that calls it waits meanwhile. Set before
    // Run.
    void SetProgressHandler(TProgressFn fn) { FOnProgress = std::move(fn); }
    void SetPreviewHandler(TPreviewFn fn) { FOnPreview = std::move(fn); }
    void SetIoTimeout(int milliseconds) { FIoTimeoutMs = milliseconds; }
    // Codec threads for decoders and encoders whose settings leave the count automatic
    // (0: automatic). Set before Run.
    void SetCodecThreads(int count) { FCodecThreads = count; }
    int CodecThreads() const { return FCodecThreads; }

private:
    // Demux (TranscodeDemux.cpp).
    bool OpenInputContext(TInputFile& in, QString* error);
    void CloseInputContext(TInputFile& in);
    bool StartReading(int input, QString* error);
    TDecodeStage* Decoder(int input, int stream, QString* error);
    // The stream of that kind an output of one such stream takes: the first video, the sound
    // track marked as default (else the first); -1 when there is none.
    int ChosenStream(const TInputFile& in, int kind) const;
    // The input's sound tracks, in stream order.
    std::vector<int> AudioStreams(const TInputFile& in) const;
    // The stream of input `in` that feeds os in a join; -1 when the input has none.
    int JoinSource(const TInputFile& in, const TOutputStream& os) const;
    void AddTracks(TOutputFile& out);
    void ReportTracks(TOutputFile& out);
    // Decode and filter (Transcode.cpp, TranscodeFilter.cpp).
    bool DecodePacket(int input, const AVPacket* pkt, QString* error);
    bool CloseGraphs(int input, QString* error);
    bool SendFrame(TOutputFile& out, TOutputStream& os, AVFrame* frame, QString* error);
    TFilterStage::TFrameFn Filtered(TOutputFile& out, TOutputStream& os);
    bool TakeFiltered(TOutputFile& out, TOutputStream& os, AVFrame* frame, AVRational tb,
                      QString* error);
    TFilterSource SourceOf(int input, int stream) const;
    TFilterTarget FilterTarget(const TOutputFile& out, const TOutputStream& os) const;
    bool PlanLoudness(const TOutputFile& out, TOutputStream& os, QString* error);
    static void SettleUnusedEncoder(TOutputStream& os);
    static int SteeredQuality(TOutputStream& os);
    bool CopyPacket(TOutputFile& out, TOutputStream& os, int input, const AVPacket* pkt,
                    QString* error);
    // Encode and mux (TranscodeEncode.cpp).
    bool PrepareStream(TOutputFile& out, TOutputStream& os, QString* error);
    bool PrepareCopy(TOutputFile& out, TOutputStream& os, QString* error);
    bool PrepareSubtitle(TOutputFile& out, TOutputStream& os, QString* error);
    bool RewriteSubtitle(TOutputFile& out, TOutputStream& os, int input, const AVPacket* pkt,
                         QString* error);
    bool PreparePass(TOutputFile& out, TOutputStream& os, QString* error);
    bool WritePacket(TOutputFile& out, AVPacket* pkt, QString* error);
    bool OpenEncoders(TOutputFile& out, QString* error, bool trial = false);
    bool WriteHeader(TOutputFile& out, QString* error);
    bool Encode(TOutputFile& out, TOutputStream& os, AVFrame* frame, QString* error);
    bool StartStages(TScheduler& scheduler, QString* error);
    int64_t LargestSourcePicture() const;
    // Branches: waits until every branch has handled what was posted to it (false when the
    // task was cancelled or a stage failed, *error set), and publishes the streams' state.
    bool WaitBranches(TScheduler& scheduler, QString* error);
    static void Publish(TOutputStream& os);
    static bool StreamFinished(const TOutputStream& os);
    bool PostFrame(TOutputFile& out, TOutputStream& os, const AVFrame* frame, QString* error);
    bool QueueAudio(TOutputFile& out, TOutputStream& os, AVFrame* frame, QString* error);
    bool SendAudio(TOutputFile& out, TOutputStream& os, bool flush, QString* error);
    bool PadStream(TOutputFile& out, TOutputStream& os, int64_t endUs, QString* error);
    bool FinishOutput(TOutputFile& out, QString* error);
    void AbandonOutput(TOutputFile& out);
    int OpenFileWriter(TOutputFile& out, QString* error);
    int CloseOutputIo(TOutputFile& out);
    void FreeOutput(TOutputFile& out);
    // Loop helpers.
    void Report(bool last, int inputIndex);
    void MaybePreview(const TOutputStream& os, const AVFrame* frame, AVRational tb);
    bool AllFinished() const;
    bool SwitchJoinInput(int input, QString* error);
    void Log(int level, const QString& text) const;

    QObject* FSender;
    std::vector<std::unique_ptr<TInputFile>> FInputs;
    std::vector<std::unique_ptr<TOutputFile>> FOutputs;
    int64_t FExpectedDuration = -1;
    int64_t FProgressInterval = 500000;
    int FIoTimeoutMs = 10000;
    int FCodecThreads = 0;
    TProgressFn FOnProgress;
    TPreviewFn FOnPreview;
    bool FStopped = false;
    // Worker state.
    AVFrame* FFrame = nullptr;
    TScheduler* FScheduler = nullptr; // while Run runs
    AVPacket* FPacket = nullptr;
    int64_t FStartWall = 0;
    int64_t FLastReport = 0;
    int64_t FLastPreview = 0;
    int FCurrentInput = 0;
    SwsContext* FPreviewScaler = nullptr;
};
