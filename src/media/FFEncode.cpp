#include "FFEncode.h"

#include "FFDecode.h"
#include "FFFunctions.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FFThread.h"
#include "Handover.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <sys/resource.h>

namespace {

// Taken when Preview changes, so that every running task sees the new value at once.
std::mutex gPreviewLock;

constexpr auto kWaitSlice = std::chrono::milliseconds(20);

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
    // Terminating threads may still be returning from a handler.
    WaitPumping([this] {
        std::lock_guard<std::mutex> lock(FGateLock);
        return FLiveThreads == 0;
    });
    { std::lock_guard<std::mutex> lock(FTerminateLock); }
    { std::lock_guard<std::mutex> lock(FProgressLock); }
    JoinWorkers();
    FTasks.clear();
    FDecoder.reset();
}

bool TFFEncoder::OnMainThread() const {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Waits until done() holds. On the main thread the events keep flowing meanwhile, so that a
// worker waiting for the main thread (a progress report, a log line) cannot dead-lock it.
void TFFEncoder::WaitPumping(const std::function<bool()>& done) {
    while (!done()) {
        if (OnMainThread() && QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void TFFEncoder::JoinWorkers() {
    WaitPumping([this] {
        for (const auto& t : FTasks) {
            if (t->Started.load() && !t->Done.load())
                return false;
        }
        return true;
    });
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
            // The input's own probe, attached to the opened context (it cannot seek it).
            auto probe = std::make_unique<TFFDecoder>();
            probe->AttachMedia(task.Transcoder.InputContext(slot), record.FileName);
            task.Probes.push_back(std::move(probe));
            return true;
        }
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
    }
    FLastErrorText = error;
    return false;
}

int TFFEncoder::AddTask(const QString& fileName, const std::optional<TInputOptions>& options) {
    CheckIdle("AddTask");
    auto task = std::make_unique<TFFmpeg>(this);
    task->Transcoder.Preview = FPreview.load();
    if (!OpenTaskInput(*task, 0, fileName, options))
        return -1;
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
            return true;
        }
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
    }
    FLastErrorText = error;
    return false;
}

void TFFEncoder::RemoveTask(int taskIndex) {
    CheckIdle("RemoveTask");
    if (!Task(taskIndex))
        return;
    auto& task = FTasks[static_cast<size_t>(taskIndex)];
    if (task->Worker.joinable())
        task->Worker.join();
    FTasks.erase(FTasks.begin() + taskIndex);
}

void TFFEncoder::ClearTasks() {
    if (FWorking.load() && !FAllTerminated.load())
        throw EEncoderError("Cannot ClearTasks while working.");
    JoinWorkers();
    FTasks.clear();
    FLastErrorText.clear();
    std::lock_guard<std::mutex> lock(FTerminateLock);
    FFinishedCount = 0;
    FNextTask = -1;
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
    FPendingCount = count;
    FAllTerminated = false;
    FSequential = parallelCount > 0;
    FWorking = true;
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

    if (transcoder.OutputCount() == 0 || transcoder.InputCount() == 0) {
        task->ErrorOccurred = true;
        task->ErrorText = transcoder.OutputCount() == 0
                              ? QStringLiteral("At least one output file must be specified")
                              : QStringLiteral("At least one input file must be specified");
        EngineLogger()->LogText(this, llError, task->ErrorText);
    } else {
        task->Running = true;
        QString error;
        const bool ok = transcoder.Run(&error);
        task->Finished = ok && !transcoder.Stopped();
        task->ErrorOccurred = !ok;
        task->ErrorText = ok ? QString() : error;
        task->OutputFileName = transcoder.OutputFileName(0);
        if (!ok)
            EngineLogger()->LogText(this, llError, error);
        task->Running = false;
    }
    Terminate(index);
    task->Done = true;
}

void TFFEncoder::DeliverProgress(int index, const TTranscodeProgress& p) {
    TProgressEvent handler;
    {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        handler = FOnProgress;
    }
    if (!handler)
        return;
    std::lock_guard<std::mutex> lock(FProgressLock);
    FProgressInfo.TaskIndex = index;
    FProgressInfo.InputIndex = p.InputIndex;
    FProgressInfo.FrameNumber = p.FrameNumber;
    FProgressInfo.FPS = p.FPS;
    FProgressInfo.Quality = p.Quality;
    FProgressInfo.BitRate = p.BitRate;
    FProgressInfo.CurrentSize = p.CurrentSize;
    FProgressInfo.CurrentDuration = p.CurrentDuration;
    FProgressInfo.TotalDuration = p.TotalDuration;
    auto call = [this, &handler] {
        // A handler's exception ends here: it must not break the conversion.
        try {
            handler(this, &FProgressInfo);
        } catch (...) {
        }
    };
    if (FTriggerInMainThread && !OnMainThread())
        InvokeAndWait(this, call);
    else
        call();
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

// Runs the handler for info on a short-lived thread. Per-task calls take turns in the order
// their termination sequences ran (so a handler never sees task 2 end before task 1); the
// batch end first waits until every per-task call has returned, so it always comes last.
void TFFEncoder::SpawnTerminate(TTerminateInfo info, bool batchEnd) {
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(FGateLock);
        ++FLiveThreads;
        if (!batchEnd) {
            ++FOutstandingEvents;
            ticket = FNextTicket++;
        }
    }
    std::thread([this, info = std::move(info), batchEnd, ticket] {
        {
            std::unique_lock<std::mutex> lock(FGateLock);
            if (batchEnd)
                FGateChanged.wait(lock, [this] { return FOutstandingEvents == 0; });
            else
                FGateChanged.wait(lock, [this, ticket] { return FServedTicket == ticket; });
        }
        TTerminateEvent handler;
        {
            std::lock_guard<std::mutex> lock(FHandlerLock);
            handler = FOnTerminate;
        }
        if (handler) {
            try {
                handler(this, info);
            } catch (...) {
            }
        }
        std::lock_guard<std::mutex> lock(FGateLock);
        if (!batchEnd) {
            --FOutstandingEvents;
            ++FServedTicket;
        }
        --FLiveThreads;
        FGateChanged.notify_all();
    }).detach();
}

// The termination sequence of a task, on the thread that ends it.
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
    auto callDirect = [this](const TTerminateInfo& info) {
        TTerminateEvent handler;
        {
            std::lock_guard<std::mutex> handlerLock(FHandlerLock);
            handler = FOnTerminate;
        }
        if (handler) {
            try {
                handler(this, info);
            } catch (...) {
            }
        }
    };
    if (hasHandler) {
        TTerminateInfo info{index, task->Finished, task->ErrorOccurred, task->ErrorText,
                            task->OutputFileName};
        if (threaded)
            SpawnTerminate(info, false);
        else
            callDirect(info);
    }
    ++FFinishedCount;
    if (FPendingCount < 1 && FFinishedCount >= TaskCount()) {
        TTerminateInfo batch{-1, true, false, QString(), QString()};
        if (hasHandler) {
            if (threaded)
                SpawnTerminate(batch, true);
            else
                callDirect(batch);
        }
        FAllTerminated = true;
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
                task->Started = true; // now owned by its terminating thread
                notStarted.push_back(i);
            }
        }
    }
    // Tasks that never ran are terminated on short-lived threads of their own.
    for (int i : notStarted) {
        {
            std::lock_guard<std::mutex> lock(FGateLock);
            ++FLiveThreads;
        }
        std::thread([this, i] {
            Terminate(i);
            FTasks[static_cast<size_t>(i)]->Done = true;
            std::lock_guard<std::mutex> lock(FGateLock);
            --FLiveThreads;
            FGateChanged.notify_all();
        }).detach();
    }
    if (wait) {
        WaitPumping([this] {
            for (const auto& t : FTasks) {
                if (t->Started.load() && !t->Done.load())
                    return false;
            }
            return true;
        });
    }
}
