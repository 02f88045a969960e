#include "FFEncode.h"

#include "FFDecode.h"
#include "FFFunctions.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FFStreamCopy.h"
#include "FFThread.h"
#include "Handover.h"
#include "TrackChoice.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <malloc.h>
#include <sys/resource.h>

using quillet::CopiedStreams;
using quillet::CopyStreams;
using quillet::StreamCopyMisfit;
using quillet::TStreamCopyRequest;
using quillet::TStreamCopyResult;

namespace {

// Taken when Preview changes, so that every running task sees the new value at once, and when
// the task list changes, since SetPreview walks it while another thread may be queuing tasks.
std::mutex gPreviewLock;

} // namespace

TFFEncoder::TFFEncoder(QObject* owner) : TFFBaseComponent(owner) {
    FAbout = QStringLiteral("Encoder component of the media engine");
    FVersion = QStringLiteral("3.9");
    FDecoder = std::make_unique<TFFDecoder>();
}

TFFEncoder::~TFFEncoder() {
    {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        FOnProgress = nullptr;
        FOnTerminate = nullptr;
        FOnPreview = nullptr;
    }
    if (FWorking.load())
        StopTasks(true);
    JoinWorkers();
    // Events still queued go nowhere now; a call being delivered is let finish.
    {
        std::lock_guard<std::mutex> lock(FEventLock);
        FEventQuit = true;
    }
    FEventReady.notify_all();
    if (FEventThread.joinable())
        FEventThread.join();
    FTasks.clear();
    FDecoder.reset();
}

bool TFFEncoder::OnMainThread() const {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// The thread that ended a task lets go of it; after this it touches the task no more.
void TFFEncoder::MarkDone(TFFmpeg& task) {
    std::lock_guard<std::mutex> lock(FDoneLock);
    task.Done = true;
    FDoneChanged.notify_all();
}

// Waits until every task handed to a thread has been let go of. No worker waits for the
// calling thread, so nothing needs to be pumped meanwhile.
void TFFEncoder::WaitForWorkers() {
    std::unique_lock<std::mutex> lock(FDoneLock);
    FDoneChanged.wait(lock, [this] {
        for (const auto& t : FTasks) {
            if (t->Started.load() && !t->Done.load())
                return false;
        }
        return true;
    });
}

void TFFEncoder::JoinWorkers() {
    WaitForWorkers();
    for (const auto& t : FTasks) {
        if (t->Worker.joinable())
            t->Worker.join();
    }
}

bool TFFEncoder::LibrariesLoaded() const {
    return TFFLoader::Instance().AreLibrariesLoaded(RequiredLibraries());
}

bool TFFEncoder::LoadLibraries(const QString& folder) {
    TFFLoader& loader = TFFLoader::Instance();
    loader.SetLibraryPath(folder);
    if (loader.LoadLibrarySet(RequiredLibraries()))
        return true;
    FLastErrorText = loader.LastLoadError();
    return false;
}

void TFFEncoder::CheckIdle(const char* operation) const {
    if (FWorking.load())
        throw EEncoderError(QStringLiteral("Cannot %1 while working.")
                                .arg(QString::fromLatin1(operation))
                                .toStdString());
}

TFFmpeg* TFFEncoder::Task(int index) const {
    if (index < 0 || index >= TaskCount())
        return nullptr;
    return FTasks[static_cast<size_t>(index)].get();
}

bool TFFEncoder::OpenTaskInput(TFFmpeg& task, int slot, const QString& fileName,
                               const std::optional<TInputOptions>& options) {
    TInputOptions record = options.value_or(TInputOptions());
    QString error;
    try {
        TFileSettings settings;
        TOptionTarget target{settings, false, FStrict, this, {}};
        ApplyInputOptions(target, record, fileName);
        if (settings.FileName.empty())
            settings.FileName = fileName.toStdString();
        task.Transcoder.SetIoTimeout(FIoTimeoutMs);
        if (task.Transcoder.OpenInput(settings, &error)) {
            if (static_cast<int>(task.InputOptions.size()) <= slot)
                task.InputOptions.resize(static_cast<size_t>(slot) + 1);
            task.InputOptions[static_cast<size_t>(slot)] = record;
            AttachProbes(task);
            return true;
        }
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
    }
    FLastErrorText = error;
    return false;
}

// Every open input gets its own probe, attached to the opened context (it cannot seek it).
void TFFEncoder::AttachProbes(TFFmpeg& task) {
    task.Probes.clear();
    if (!task.Transcoder.InputsOpen())
        return;
    for (int i = 0; i < task.Transcoder.InputCount(); ++i) {
        auto probe = std::make_unique<TFFDecoder>();
        const QString name = i < static_cast<int>(task.InputOptions.size())
                                 ? task.InputOptions[static_cast<size_t>(i)].FileName
                                 : QString();
        probe->AttachMedia(task.Transcoder.InputContext(i), name);
        task.Probes.push_back(std::move(probe));
    }
}

// A queued task keeps no file open: its inputs are closed once its output is set and opened
// again when it starts (or when it is changed before that).
void TFFEncoder::CloseTaskInputs(TFFmpeg& task) {
    task.Probes.clear();
    task.Transcoder.CloseInputs(false);
}

bool TFFEncoder::ReopenTaskInputs(TFFmpeg& task, QString* error) {
    if (task.Transcoder.InputsOpen())
        return true;
    task.Transcoder.SetIoTimeout(FIoTimeoutMs);
    if (!task.Transcoder.ReopenInputs(error))
        return false;
    AttachProbes(task);
    return true;
}

int TFFEncoder::AddTask(const QString& fileName, const std::optional<TInputOptions>& options) {
    CheckIdle("AddTask");
    auto task = std::make_unique<TFFmpeg>(this);
    task->Transcoder.Preview = FPreview.load();
    if (!OpenTaskInput(*task, 0, fileName, options))
        return -1;
    std::lock_guard<std::mutex> lock(gPreviewLock); // SetPreview walks the list
    FTasks.push_back(std::move(task));
    return TaskCount() - 1;
}

bool TFFEncoder::AddInputFile(int taskIndex, const QString& fileName,
                              const std::optional<TInputOptions>& options) {
    CheckIdle("AddInputFile");
    TFFmpeg* task = Task(taskIndex);
    if (!task) {
        FLastErrorText = QStringLiteral("Invalid task index %1").arg(taskIndex);
        return false;
    }
    const int slot = task->Transcoder.InputCount();
    if (slot >= kMaxFilesPerTask) {
        FLastErrorText = QStringLiteral("max input files %1 reached").arg(kMaxFilesPerTask);
        return false;
    }
    QString reopenError;
    if (!ReopenTaskInputs(*task, &reopenError)) {
        FLastErrorText = reopenError;
        return false;
    }
    if (!OpenTaskInput(*task, slot, fileName, options)) {
        if (static_cast<int>(task->InputOptions.size()) > slot)
            task->InputOptions[static_cast<size_t>(slot)] = TInputOptions();
        return false;
    }
    return true;
}

bool TFFEncoder::SetOutputFile(int taskIndex, const QString& fileName,
                               const std::optional<TOutputOptions>& options) {
    CheckIdle("SetOutputFile");
    TFFmpeg* task = Task(taskIndex);
    if (!task) {
        FLastErrorText = QStringLiteral("Invalid task index %1").arg(taskIndex);
        return false;
    }
    if (task->Transcoder.OutputCount() >= kMaxFilesPerTask) {
        FLastErrorText = QStringLiteral("max output files %1 reached").arg(kMaxFilesPerTask);
        return false;
    }
    TOutputOptions record = options.value_or(TOutputOptions());
    QString error;
    if (!ReopenTaskInputs(*task, &error)) {
        FLastErrorText = error;
        return false;
    }
    try {
        TFileSettings settings;
        TTranscoder& transcoder = task->Transcoder;
        TOptionTarget target{settings, true, FStrict, this,
                             [&transcoder] { return transcoder.FirstVideoFrameRate(); }};
        const QStringList kept = ApplyOutputOptions(target, record, fileName);
        if (settings.FileName.empty())
            settings.FileName = fileName.toStdString();
        if (transcoder.OpenOutput(settings, &error)) {
            // Further streams of one kind are not built: an output has one stream per kind.
            for (const QString& line : kept)
                EngineLogger()->LogText(this, llWarning,
                                        QStringLiteral("%1: option - %2 is not supported, ignored")
                                            .arg(fileName, line));
            task->OutputOptions.push_back(record);
            CloseTaskInputs(*task);
            return true;
        }
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
    }
    FLastErrorText = error;
    return false;
}

bool TFFEncoder::SetCopyOutput(int taskIndex, const QString& fileName) {
    CheckIdle("SetCopyOutput");
    TFFmpeg* task = Task(taskIndex);
    if (!task) {
        FLastErrorText = QStringLiteral("Invalid task index %1").arg(taskIndex);
        return false;
    }
    if (task->Transcoder.InputCount() != 1 || task->Transcoder.OutputCount() > 0 ||
        !task->CopyFileName.isEmpty()) {
        FLastErrorText = QStringLiteral("A stream copy takes one input file into one output file");
        return false;
    }
    QString error;
    if (!ReopenTaskInputs(*task, &error)) {
        FLastErrorText = error;
        return false;
    }
    const AVFormatContext* ic = task->Transcoder.InputContext(0);
    const AVOutputFormat* format =
        FF.av_guess_format(nullptr, fileName.toUtf8().constData(), nullptr);
    const std::vector<int> streams = CopiedStreams(ic, format);
    const QString misfit = StreamCopyMisfit(ic, streams, format);
    // A copy keeps the chapters too (CopyFileTags); what it leaves out is named as a
    // transcode's output names it.
    TTrackOutcome outcome{ClassifyStreams(ic), streams, static_cast<int>(ic->nb_chapters), true};
    for (int i : RewrittenTimecodes(ic, streams, format))
        outcome.Kept.push_back(i);
    const QString input =
        task->InputOptions.empty() || task->InputOptions.front().FileName.isEmpty()
            ? QString::fromUtf8(ic->url)
            : task->InputOptions.front().FileName;
    const QString line = TrackReport(QFileInfo(input).fileName(), outcome);
    CloseTaskInputs(*task);
    if (!misfit.isEmpty()) {
        FLastErrorText = misfit;
        return false;
    }
    task->CopyFileName = fileName;
    task->CopyTrackLines = line.isEmpty() ? QStringList() : QStringList{line};
    return true;
}

QStringList TFFEncoder::TrackLines(int taskIndex) const {
    const TFFmpeg* task = Task(taskIndex);
    if (task && !task->CopyFileName.isEmpty())
        return task->CopyTrackLines;
    if (!task || task->Transcoder.OutputCount() == 0)
        return {};
    return task->Transcoder.TrackLines(0);
}

void TFFEncoder::RemoveTask(int taskIndex) {
    CheckIdle("RemoveTask");
    if (!Task(taskIndex))
        return;
    auto& task = FTasks[static_cast<size_t>(taskIndex)];
    if (task->Worker.joinable())
        task->Worker.join();
    std::lock_guard<std::mutex> lock(gPreviewLock); // SetPreview walks the list
    FTasks.erase(FTasks.begin() + taskIndex);
}

void TFFEncoder::ClearTasks() {
    if (FWorking.load() && !FAllTerminated.load())
        throw EEncoderError("Cannot ClearTasks while working.");
    JoinWorkers();
    {
        std::lock_guard<std::mutex> lock(gPreviewLock); // SetPreview walks the list
        FTasks.clear();
    }
    FLastErrorText.clear();
    std::lock_guard<std::mutex> lock(FTerminateLock);
    FFinishedCount = 0;
    FNextTask = -1;
    FReapedTasks = 0;
    FPendingCount = 0;
    FAllTerminated = false;
    FSequential = false;
    FWorking = false;
}

void TFFEncoder::SetProgressInterval(int milliseconds) {
    FProgressInterval = milliseconds <= 100 ? 100 : milliseconds;
}

void TFFEncoder::SetPreview(bool on) {
    std::lock_guard<std::mutex> lock(gPreviewLock);
    FPreview = on;
    for (const auto& t : FTasks)
        t->Transcoder.Preview = on;
}

void TFFEncoder::SetTaskPreview(int taskIndex, bool on) {
    std::lock_guard<std::mutex> lock(gPreviewLock);
    if (TFFmpeg* task = Task(taskIndex))
        task->Transcoder.Preview = on;
}

void TFFEncoder::SetOnProgress(TProgressEvent handler) {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    FOnProgress = std::move(handler);
}

void TFFEncoder::SetOnTerminate(TTerminateEvent handler) {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    FOnTerminate = std::move(handler);
}

void TFFEncoder::SetOnPreview(TPreviewEvent handler) {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    FOnPreview = std::move(handler);
}

void TFFEncoder::StartTask(int parallelCount) {
    CheckIdle("StartTask");
    const int count = TaskCount();
    std::unique_lock<std::mutex> lock(FTerminateLock);
    FFinishedCount = 0;
    FNextTask = 0;
    FReapedTasks = 0;
    FPendingCount = count;
    FAllTerminated = false;
    FSequential = parallelCount > 0;
    FWorking = true;
    // Tasks running side by side share the cores: each gets its part for the codecs whose
    // thread count is left automatic. One task at a time keeps the codecs' own choice.
    const int running = std::min(parallelCount, count);
    FTaskCodecThreads = running > 1 ? std::max(1, QThread::idealThreadCount() / running) : 0;
    if (count == 0)
        return; // nothing starts and no event follows
    if (parallelCount > 0) {
        for (int i = 0; i < parallelCount && FPendingCount > 0; ++i) {
            const int index = FNextTask++;
            --FPendingCount;
            StartOne(index);
        }
        return;
    }
    lock.unlock();
    // Every task on this thread, one after another.
    while (true) {
        int index;
        {
            std::lock_guard<std::mutex> guard(FTerminateLock);
            if (FPendingCount <= 0)
                break;
            index = FNextTask++;
            --FPendingCount;
        }
        FTasks[static_cast<size_t>(index)]->Started = true;
        RunTask(index);
    }
}

// Called with FTerminateLock held.
void TFFEncoder::StartOne(int index) {
    // Workers of ended tasks are joined as new ones start, so that a long batch does not
    // keep a stack for every task it ran.
    const std::thread::id self = std::this_thread::get_id();
    for (; FReapedTasks < index; ++FReapedTasks) {
        TFFmpeg* ended = FTasks[static_cast<size_t>(FReapedTasks)].get();
        if (!ended->Done.load() || ended->Worker.get_id() == self)
            break;
        if (ended->Worker.joinable())
            ended->Worker.join();
    }
    TFFmpeg* task = FTasks[static_cast<size_t>(index)].get();
    task->Started = true;
    task->Worker = std::thread([this, index] { RunTask(index); });
}

void TFFEncoder::RunTask(int index) {
    TFFmpeg* task = FTasks[static_cast<size_t>(index)].get();
    if (!OnMainThread()) {
        static const int kNice[] = {19, 10, 5, 0, 0, 0, 0};
        if (const int nice = kNice[FThreadPriority]; nice > 0)
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), nice);
    }
    TTranscoder& transcoder = task->Transcoder;
    transcoder.SetProgressInterval(static_cast<int64_t>(FProgressInterval) * 1000);
    // With a handler the reports are published (LatestProgress) and handed on; the transcoder
    // calls this from its own threads, and it only records and notifies. Without one the
    // transcoder writes each report to the engine log instead.
    bool hasProgress;
    {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        hasProgress = static_cast<bool>(FOnProgress);
    }
    if (hasProgress)
        transcoder.SetProgressHandler(
            [this, index](const TTranscodeProgress& p) { DeliverProgress(index, p); });
    transcoder.SetPreviewHandler(
        [this, index](TPreviewPicture&& picture) { DeliverPreview(index, std::move(picture)); });

    const bool copy = !task->CopyFileName.isEmpty();
    if ((transcoder.OutputCount() == 0 && !copy) || transcoder.InputCount() == 0) {
        task->ErrorOccurred = true;
        task->ErrorText = transcoder.OutputCount() == 0
                              ? QStringLiteral("At least one output file must be specified")
                              : QStringLiteral("At least one input file must be specified");
        EngineLogger()->LogText(this, llError, task->ErrorText);
    } else {
        task->Running = true;
        QString error;
        transcoder.SetCodecThreads(FTaskCodecThreads);
        // The task's files are opened now, not while it waited in the queue; an open cut
        // short by StopTasks is a stop, not a failure.
        bool ok = false, stopped = false;
        if (ReopenTaskInputs(*task, &error)) {
            if (copy) {
                ok = RunCopy(*task, index, hasProgress, &error, &stopped);
            } else {
                ok = transcoder.Run(&error);
                stopped = transcoder.Stopped();
            }
            // A stop that lands inside a read or a write ends that call with the interrupt's
            // error ("Immediate exit requested"): the task was stopped, it did not fail.
            if (!ok && transcoder.Break.load()) {
                ok = stopped = true;
                error.clear();
            }
        } else if (transcoder.Break.load()) {
            ok = stopped = true;
            error.clear();
        }
        task->Finished = ok && !stopped;
        task->ErrorOccurred = !ok;
        task->ErrorText = ok ? QString() : error;
        if (!copy)
            task->OutputFileName = transcoder.OutputFileName(0);
        if (!ok)
            EngineLogger()->LogText(this, llError, error);
        // Decoders, filter graphs, encoders, frames and files go the moment the task ends,
        // not when the batch does.
        task->Probes.clear();
        transcoder.Release();
        // What the task freed goes back to the system now: otherwise every new worker thread's
        // heap keeps its own high-water mark and a long batch grows with the tasks it ran.
        ::malloc_trim(0);
        task->Running = false;
    }
    Terminate(index);
    MarkDone(*task);
}

// The task's worker: copies the input's streams into the task's file (a "Same as source"
// task). Progress goes out as a transcode's does; StopTasks stops it through Break.
bool TFFEncoder::RunCopy(TFFmpeg& task, int index, bool withProgress, QString* error,
                         bool* stopped) {
    AVFormatContext* ic = task.Transcoder.InputContext(0);
    const QString& path = task.CopyFileName;
    const qsizetype slash = path.lastIndexOf(u'/');
    TStreamCopyRequest request;
    request.Input = ic;
    request.Format = FF.av_guess_format(nullptr, path.toUtf8().constData(), nullptr);
    request.Streams = CopiedStreams(ic, request.Format);
    request.Folder = slash < 0 ? QStringLiteral(".") : path.left(slash + 1);
    request.Name = path.mid(slash + 1);
    request.CopyFileTags = true;
    request.Stop = &task.Transcoder.Break;
    if (withProgress)
        request.Progress = [this, index](int64_t done, int64_t total, int64_t bytes) {
            TTranscodeProgress p;
            p.CurrentDuration = done;
            p.TotalDuration = total;
            p.CurrentSize = bytes;
            DeliverProgress(index, p);
        };
    const TStreamCopyResult result = CopyStreams(request);
    *stopped = result.Stopped;
    if (result.Ok) {
        task.OutputFileName = result.SavedPath;
        return true;
    }
    if (result.Stopped)
        return true; // a stop, not a failure (as a transcode reports it)
    *error = path + QStringLiteral(": ") + result.Error;
    return false;
}

// On a transcoding thread (or the caller's thread in non-threaded mode): publishes the report,
// then hands it to OnProgress, on the main thread through one coalesced queued call.
void TFFEncoder::DeliverProgress(int index, const TTranscodeProgress& p) {
    const TProgressInfo info{index,     p.InputIndex,  p.FrameNumber,     p.FPS,          p.Quality,
                             p.BitRate, p.CurrentSize, p.CurrentDuration, p.TotalDuration};
    TProgressEvent handler;
    {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        handler = FOnProgress;
    }
    const bool toMain = handler && FTriggerInMainThread && !OnMainThread();
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(FProgressLock);
        TFFmpeg* task = FTasks[static_cast<size_t>(index)].get();
        task->Latest = info;
        task->HasReport = true;
        if (toMain) {
            task->Undelivered = true;
            post = !FProgressPosted;
            FProgressPosted = true;
        }
    }
    if (!handler)
        return;
    if (toMain) {
        // Queued after every earlier event of this task (its end is queued later), so the
        // main thread sees a task's last report before its end.
        if (post)
            InvokeLater(this, [this] { DeliverPublishedProgress(); });
        return;
    }
    std::lock_guard<std::mutex> lock(FProgressCallLock);
    FProgressInfo = info;
    // A handler's exception ends here: it must not break the conversion.
    try {
        handler(this, &FProgressInfo);
    } catch (...) {
    }
}

// Main thread: hands OnProgress the latest report of every task that has published one since
// the last call, in task order.
void TFFEncoder::DeliverPublishedProgress() {
    std::vector<TProgressInfo> reports;
    {
        // The list may be filled by a thread the idle component was handed to.
        std::lock_guard<std::mutex> listLock(gPreviewLock);
        std::lock_guard<std::mutex> lock(FProgressLock);
        FProgressPosted = false;
        for (const auto& t : FTasks) {
            if (t->Undelivered) {
                t->Undelivered = false;
                reports.push_back(t->Latest);
            }
        }
    }
    TProgressEvent handler;
    {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        handler = FOnProgress;
    }
    if (!handler)
        return;
    for (const TProgressInfo& report : reports) {
        FProgressInfo = report;
        try {
            handler(this, &FProgressInfo);
        } catch (...) {
        }
    }
}

bool TFFEncoder::LatestProgress(int taskIndex, TProgressInfo* info) const {
    std::lock_guard<std::mutex> lock(FProgressLock);
    const TFFmpeg* task = Task(taskIndex);
    if (!task || !task->HasReport)
        return false;
    if (info)
        *info = task->Latest;
    return true;
}

void TFFEncoder::DeliverPreview(int index, TPreviewPicture&& picture) {
    std::lock_guard<std::mutex> lock(gPreviewLock);
    {
        std::lock_guard<std::mutex> handlerLock(FHandlerLock);
        if (!FOnPreview)
            return;
    }
    // Queued, not waited for: a preview never holds up the conversion.
    InvokeLater(this, [this, index, picture = std::move(picture)] {
        TPreviewEvent handler;
        {
            std::lock_guard<std::mutex> handlerLock(FHandlerLock);
            handler = FOnPreview;
        }
        if (handler && FPreview.load()) {
            try {
                handler(this, index, picture);
            } catch (...) {
            }
        }
    });
}

// Queues info for the event thread (started with the first event). Called under
// FTerminateLock, so events are queued in the order the termination sequences ran.
void TFFEncoder::PostTerminate(TTerminateInfo info) {
    std::lock_guard<std::mutex> lock(FEventLock);
    FEvents.push_back(std::move(info));
    if (!FEventThread.joinable())
        FEventThread = std::thread([this] { EventLoop(); });
    FEventReady.notify_one();
}

// The event thread: one OnTerminate call at a time, in queue order, so a handler never sees
// task 2 end before task 1 and the batch end comes after every task's call has returned.
void TFFEncoder::EventLoop() {
    std::unique_lock<std::mutex> lock(FEventLock);
    for (;;) {
        FEventReady.wait(lock, [this] { return FEventQuit || !FEvents.empty(); });
        if (FEventQuit)
            return;
        TTerminateInfo info = std::move(FEvents.front());
        FEvents.pop_front();
        lock.unlock();
        CallTerminateHandler(info);
        lock.lock();
    }
}

// Calls the termination handler as it is set now; a handler's exception ends at this call,
// so that the thread delivering the event goes on.
void TFFEncoder::CallTerminateHandler(const TTerminateInfo& info) {
    TTerminateEvent handler;
    {
        std::lock_guard<std::mutex> handlerLock(FHandlerLock);
        handler = FOnTerminate;
    }
    if (!handler)
        return;
    try {
        handler(this, info);
    } catch (...) {
    }
}

// The termination sequence of a task, on the thread that ends it: its worker, the caller's
// thread in non-threaded mode, or the caller of StopTasks for a task that never started. In
// threaded mode it only queues the events; the event thread delivers them.
void TFFEncoder::Terminate(int index) {
    std::lock_guard<std::mutex> lock(FTerminateLock);
    TFFmpeg* task = FTasks[static_cast<size_t>(index)].get();
    if (task->Terminated.exchange(true))
        return;
    const bool threaded = FSequential.load() || !FWorking.load();
    bool hasHandler;
    {
        std::lock_guard<std::mutex> handlerLock(FHandlerLock);
        hasHandler = static_cast<bool>(FOnTerminate);
    }
    if (hasHandler) {
        TTerminateInfo info{index, task->Finished, task->ErrorOccurred, task->ErrorText,
                            task->OutputFileName};
        if (threaded)
            PostTerminate(std::move(info));
        else
            CallTerminateHandler(info);
    }
    ++FFinishedCount;
    if (FPendingCount < 1 && FFinishedCount >= TaskCount()) {
        TTerminateInfo batch{-1, true, false, QString(), QString()};
        if (threaded) {
            // Set before the event is queued: its handler may have the tasks cleared at once.
            FAllTerminated = true;
            if (hasHandler)
                PostTerminate(std::move(batch));
        } else {
            if (hasHandler)
                CallTerminateHandler(batch);
            FAllTerminated = true;
        }
    } else if (FPendingCount > 0 && FSequential.load()) {
        const int next = FNextTask++;
        --FPendingCount;
        StartOne(next);
    }
}

void TFFEncoder::StopTasks(bool wait) {
    std::vector<int> notStarted;
    {
        std::lock_guard<std::mutex> lock(FTerminateLock);
        FPendingCount = 0;
        if (!FWorking.load())
            return;
        for (int i = 0; i < TaskCount(); ++i) {
            TFFmpeg* task = FTasks[static_cast<size_t>(i)].get();
            if (task->Started.load()) {
                task->Transcoder.Break = true;
            } else if (!task->Terminated.load()) {
                task->Started = true; // now owned by this call, which terminates it below
                notStarted.push_back(i);
            }
        }
    }
    // Tasks that never ran are terminated right here: in threaded mode that only queues their
    // events for the event thread.
    for (int i : notStarted) {
        TFFmpeg* task = FTasks[static_cast<size_t>(i)].get();
        Terminate(i);
        MarkDone(*task);
    }
    if (wait)
        WaitForWorkers();
}
