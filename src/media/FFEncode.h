#pragma once

// The encoder component: a list of transcoding tasks run on worker threads, with progress,
// preview and termination events.
//
// Public API (used by the conversion run and the command-line front end):
//   LoadLibraries / LibrariesLoaded     the FFmpeg libraries (before anything else)
//   AddTask, AddInputFile, SetOutputFile build tasks (results: index / bool + LastErrorText)
//   StartTask(n)                        n > 0: at most n tasks at a time, each on a worker
//                                       thread, the call returns at once (n = 1: one after
//                                       another); n <= 0: every task on the caller's thread.
//                                       A task opens its files when it starts and frees
//                                       everything it used when it ends.
//   StopTasks(wait)                     stops the batch; every task and the batch end are
//                                       still reported
//   ClearTasks                          frees the tasks and ends the working state
//   SetOnProgress / SetOnTerminate / SetOnPreview
//
// Threads: all operations on the thread that owns the component (the main Qt thread), except
// LatestProgress and SetTaskPreview (any thread). The owner may hand the idle component to
// another thread to queue tasks (AddTask ... SetOutputFile, RemoveTask), calling none of its
// operations meanwhile, and take it back before StartTask. The engine never waits for the
// main thread:
//   - progress: each report is published at once (LatestProgress). With an OnProgress handler
//     and TriggerEventInMainThread, the handler runs on the main thread through one coalesced
//     queued call that hands it each task's latest report (a report the main thread was too
//     busy to see is replaced by the next one, never queued up); without the switch it runs on
//     the transcoding thread.
//   - termination: in threaded mode every OnTerminate call runs on the component's one event
//     thread, in the order the tasks ended, and the batch end (TaskIndex -1) comes after every
//     task's call has returned; a handler must only record and notify (it must not wait for
//     the main thread). With n <= 0 the calls run on the caller's thread.
//   - preview pictures are queued to the main thread, never waited for.
// StopTasks(true), ClearTasks and the destructor wait for the workers on a condition variable:
// no worker ever waits for the main thread, so they need not keep its events flowing.
//
// Errors: operations report failure by their result and LastErrorText. Calling AddTask,
// AddInputFile, SetOutputFile, RemoveTask or StartTask while the component is working raises
// EEncoderError("Cannot <operation> while working."); a batch ends the working state only
// through ClearTasks.

#include "FFBase.h"
#include "FFDecode.h"
#include "FFOptions.h"
#include "Transcode.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

struct TProgressInfo {
    int32_t TaskIndex = 0;
    int32_t InputIndex = 0;   // the input being read (changes in join mode); -1 in the last report
    int32_t FrameNumber = -1; // frames written to the first video output stream; -1 without video
    int32_t FPS = 0;          // frames per second since the task started; 0 in the first second
    float Quality = -1.0f;    // the video encoder's quantizer; -1 when not available
    float BitRate = 0.0f;     // average output bit rate so far, kbit/s
    int64_t CurrentSize = 0;  // bytes written to the first output
    int64_t CurrentDuration = 0; // time position of the output, microseconds
    int64_t TotalDuration = -1;  // expected duration, microseconds; -1 when unknown
};
using PProgressInfo = TProgressInfo*;

struct TTerminateInfo {
    int32_t TaskIndex = -1; // -1: the end of the whole batch
    bool Finished = false;  // ran to its end without being stopped (true for the batch end)
    bool ErrorOccurred = false;
    QString ErrorMessage;
    // The first output's file name as actually written: when the name asked for was taken
    // by the time the task finished, the numbered name the file got instead.
    QString OutputFileName;
};

// Raised for misuse of a working component.
class EEncoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TProgressEvent = std::function<void(QObject* sender, PProgressInfo info)>;
using TTerminateEvent = std::function<void(QObject* sender, const TTerminateInfo& info)>;
// A preview picture of a running task (at most ten a second), on the main thread.
using TPreviewEvent =
    std::function<void(QObject* sender, int taskIndex, const TPreviewPicture& picture)>;

class TFFEncoder;

// Priority of the worker threads. Linux lets a thread lower its priority (a higher nice
// value) but not raise it without privileges, so the levels above normal run as normal.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// One task: inputs, outputs and its run state. Owned by the component.
class TFFmpeg {
public:
    explicit TFFmpeg(QObject* sender) : Transcoder(sender) {}

    TTranscoder Transcoder;
    // A stream copy ("Same as source", SetCopyOutput): the input's streams go into this file
    // as they are, instead of through the transcoder. Empty for a transcoding task.
    QString CopyFileName;
    // What the copy leaves out of the input, for the user (TrackChoice.h); set with the file.
    QStringList CopyTrackLines;
    std::vector<TInputOptions> InputOptions;
    std::vector<TOutputOptions> OutputOptions;
    std::vector<std::unique_ptr<TFFDecoder>> Probes; // attached to the opened inputs
    std::thread Worker;
    std::atomic<bool> Started{false};    // handed to a worker (or terminated by StopTasks)
    std::atomic<bool> Running{false};    // its worker is transcoding
    std::atomic<bool> Terminated{false}; // the termination sequence has begun
    std::atomic<bool> Done{false};       // let go of by the thread that ended it (set under the
                                         // component's FDoneLock, announced on FDoneChanged)
    // The task's last progress report as published; guarded by the component's FProgressLock.
    TProgressInfo Latest;
    bool HasReport = false;   // Latest holds a report
    bool Undelivered = false; // Latest waits for the main thread's OnProgress call
    bool Finished = false;
    QString OutputFileName; // the first output's name as written (see TTerminateInfo)
    bool ErrorOccurred = false;
    QString ErrorText;
};

class TFFEncoder : public TFFBaseComponent {
    Q_OBJECT
    Q_PROPERTY(bool Preview READ Preview WRITE SetPreview)
    Q_PROPERTY(int ProgressInterval READ ProgressInterval WRITE SetProgressInterval)
    Q_PROPERTY(bool TriggerEventInMainThread READ TriggerEventInMainThread WRITE
                   SetTriggerEventInMainThread)
public:
    explicit TFFEncoder(QObject* owner = nullptr);
    ~TFFEncoder() override;

    bool LibrariesLoaded() const;
    // Loads the media libraries from the folder (then the default search path).
    bool LoadLibraries(const QString& folder);

    // A new task with this file as its first input; its index, or -1 (see LastErrorText).
    int AddTask(const QString& fileName, const std::optional<TInputOptions>& options = {});
    bool AddInputFile(int taskIndex, const QString& fileName,
                      const std::optional<TInputOptions>& options = {});
    bool SetOutputFile(int taskIndex, const QString& fileName,
                       const std::optional<TOutputOptions>& options = {});
    // Makes a task of one input a stream copy into fileName, in the container its extension
    // names: every video, audio and subtitle stream is copied without re-encoding (see
    // FFStreamCopy.h). False (see LastErrorText) when a stream's codec does not fit that
    // container, the reason naming both.
    bool SetCopyOutput(int taskIndex, const QString& fileName);
    // What the task's output leaves out of the tracks of its inputs, a line per input that
    // lost any ("clip.mkv: kept audio 2 (deu, default); left out: audio 1 (eng)"); known once
    // SetOutputFile succeeded. Not while working.
    QStringList TrackLines(int taskIndex) const;
    void RemoveTask(int taskIndex);
    void ClearTasks();
    int TaskCount() const { return static_cast<int>(FTasks.size()); }
    void StartTask(int parallelCount);
    void StopTasks(bool wait);
    // The last progress report a task has published (tasks publish while an OnProgress handler
    // was set when they started); false while the task has made none or does not exist. Any
    // thread, while the task list does not change (from StartTask until ClearTasks).
    bool LatestProgress(int taskIndex, TProgressInfo* info) const;

    // The component's own probe (null until the media probe is built into the engine).
    TFFDecoder* Decoder() const { return FDecoder.get(); }
    QString LastErrorText() const { return FLastErrorText; }
    bool Working() const { return FWorking.load(); }

    bool Preview() const { return FPreview.load(); }
    // Passes the value to every task at once, running ones included.
    void SetPreview(bool on);
    // Ends (or resumes) previewing for one task only, for a preview window the user closed;
    // the conversion goes on. Any thread.
    void SetTaskPreview(int taskIndex, bool on);
    int ProgressInterval() const { return FProgressInterval; }
    // Milliseconds; 100 or less is stored as 100.
    void SetProgressInterval(int milliseconds);
    // Accepted for compatibility; pictures go to OnPreview whenever Preview is on.
    bool PreviewBitmap() const { return FPreviewBitmap; }
    void SetPreviewBitmap(bool on) { FPreviewBitmap = on; }
    TThreadPriority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(TThreadPriority priority) { FThreadPriority = priority; }
    bool TriggerEventInMainThread() const { return FTriggerInMainThread; }
    void SetTriggerEventInMainThread(bool on) { FTriggerInMainThread = on; }
    // Options that are rejected fail the operation (on) or are logged and skipped (off).
    bool StrictOptions() const { return FStrict; }
    void SetStrictOptions(bool on) { FStrict = on; }
    // Milliseconds of no progress in reading before a task's input is abandoned.
    int IoTimeout() const { return FIoTimeoutMs; }
    void SetIoTimeout(int milliseconds) { FIoTimeoutMs = milliseconds; }

    void SetOnProgress(TProgressEvent handler);
    void SetOnTerminate(TTerminateEvent handler);
    void SetOnPreview(TPreviewEvent handler);

    static constexpr int kMaxFilesPerTask = 20;
    static constexpr int kIoTimeoutMs = 10000;

private:
    void CheckIdle(const char* operation) const;
    TFFmpeg* Task(int index) const;
    bool OpenTaskInput(TFFmpeg& task, int slot, const QString& fileName,
                       const std::optional<TInputOptions>& options);
    void AttachProbes(TFFmpeg& task);
    void CloseTaskInputs(TFFmpeg& task);
    bool ReopenTaskInputs(TFFmpeg& task, QString* error);
    void StartOne(int index);
    void RunTask(int index);
    bool RunCopy(TFFmpeg& task, int index, bool withProgress, QString* error, bool* stopped);
    void Terminate(int index);
    void PostTerminate(TTerminateInfo info);
    void CallTerminateHandler(const TTerminateInfo& info);
    void EventLoop();
    void DeliverProgress(int index, const TTranscodeProgress& progress);
    void DeliverPublishedProgress();
    void DeliverPreview(int index, TPreviewPicture&& picture);
    void MarkDone(TFFmpeg& task);
    void WaitForWorkers();
    void JoinWorkers();
    bool OnMainThread() const;

    std::vector<std::unique_ptr<TFFmpeg>> FTasks; // changed only while not working (main thread)
    std::unique_ptr<TFFDecoder> FDecoder;
    QString FLastErrorText;
    bool FStrict = true;
    int FProgressInterval = 500;
    int FIoTimeoutMs = kIoTimeoutMs;
    bool FTriggerInMainThread = true;
    bool FPreviewBitmap = false;
    TThreadPriority FThreadPriority = tpNormal;
    std::atomic<bool> FPreview{false};

    // Batch state; written under FTerminateLock (and by StartTask/ClearTasks while no worker
    // runs).
    std::mutex FTerminateLock;
    std::atomic<int> FFinishedCount{0};
    std::atomic<int> FNextTask{-1};
    std::atomic<int> FPendingCount{0};
    std::atomic<bool> FAllTerminated{false};
    std::atomic<bool> FSequential{false};
    std::atomic<bool> FWorking{false};
    int FTaskCodecThreads = 0; // codec threads per task of this batch; 0: automatic
    int FReapedTasks = 0;      // tasks before this one have had their workers joined

    // Handlers: set on the main thread, copied under FHandlerLock by the threads that call them.
    mutable std::mutex FHandlerLock;
    TProgressEvent FOnProgress;
    TTerminateEvent FOnTerminate;
    TPreviewEvent FOnPreview;
    // Guards every task's Latest, HasReport and Undelivered, and FProgressPosted; held only to
    // copy, never while a handler runs.
    mutable std::mutex FProgressLock;
    bool FProgressPosted = false; // a DeliverPublishedProgress call is queued and not yet begun
    std::mutex FProgressCallLock; // one OnProgress call at a time when called on the workers
    TProgressInfo FProgressInfo;  // the record handed to OnProgress (main thread, or under
                                  // FProgressCallLock)

    // Workers announce the end of their tasks here (TFFmpeg::Done).
    std::mutex FDoneLock;
    std::condition_variable FDoneChanged;

    // The event thread: delivers OnTerminate in threaded mode, one call at a time, in the order
    // the termination sequences queued them. Started with the first such event, ended by the
    // destructor. FEvents, FEventQuit under FEventLock.
    std::mutex FEventLock;
    std::condition_variable FEventReady;
    std::deque<TTerminateInfo> FEvents;
    bool FEventQuit = false;
    std::thread FEventThread;
};
