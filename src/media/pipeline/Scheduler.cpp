// The task's threads and queues (see Scheduler.h).
#include "Scheduler.h"

#include "FFFunctions.h"
#include "FFInterrupt.h"
#include "FFThread.h"

#include <pthread.h>

namespace {

// What a thread's entry in the interrupt registry asks: the task's stop, and its own stage's.
struct TStopFlags {
    const std::atomic<bool>* Task;
    const std::atomic<bool>* Stage; // may be null
};

// The interrupt callback for the thread's entry: it is true once the task's flag is set, or the
// stage's flag when there is one.
bool StopRequested(void* argument) {
    const auto* flags = static_cast<const TStopFlags*>(argument);
    return flags->Task->load() || (flags->Stage && flags->Stage->load());
}

} // namespace

// Passed as TFrameQueue's Free parameter; the queue calls it for items it drops or refuses.
void FreeQueuedFrame(AVFrame** frame) {
    FF.av_frame_free(frame);
}

void FreeQueuedPacket(AVPacket** packet) {
    FF.av_packet_free(packet);
}

TFrameRef MakeFrameRef(AVFrame* frame) {
    // The deleter takes its own copy of the pointer, because av_frame_free needs an address to
    // clear.
    return TFrameRef(frame, [](AVFrame* f) { FF.av_frame_free(&f); });
}

// With capacity 4, FLowWater is 3: a Post that finds 4 tasks sleeps until the runner takes one.
// The runner is signalled only while it sleeps.
bool TBranch::Post(TTask task) {
    std::unique_lock lock(FMutex);
    if (!FClosed && FTasks.size() >= FCapacity) {
        FPosterWaits = true;
        FNotFull.wait(lock, [&] { return FClosed || FTasks.size() <= FLowWater; });
        FPosterWaits = false;
    }
    if (FClosed)
        return false;
    FTasks.push_back(std::move(task));
    if (FRunnerWaits)
        FWork.notify_one();
    return true;
}

bool TBranch::WaitIdle() {
    std::unique_lock lock(FMutex);
    // Idle means no queued task and none running. Because FBusy is set in the same critical
    // section as the pop, there is no moment where a taken task looks finished.
    if (!FClosed && (!FTasks.empty() || FBusy)) {
        FIdleWaits = true;
        FIdle.wait(lock, [&] { return FClosed || (FTasks.empty() && !FBusy); });
        FIdleWaits = false;
    }
    return !FClosed;
}

void TBranch::End() {
    std::lock_guard lock(FMutex);
    FEnded = true;
    FWork.notify_all();
}

// Tasks are moved out under the lock and destroyed when dropped goes out of scope, after the lock
// is released. The frames their TFrameRefs hold are then freed without the branch's mutex held.
void TBranch::Close() {
    std::deque<TTask> dropped;
    {
        std::lock_guard lock(FMutex);
        FClosed = true;
        dropped.swap(FTasks);
        FNotFull.notify_all();
        FIdle.notify_all();
        FWork.notify_all();
    }
    // The dropped tasks free what they hold here, outside the lock.
}

bool TBranch::Run(QString* error) {
    for (;;) {
        TTask task;
        {
            std::unique_lock lock(FMutex);
            if (!FClosed && !FEnded && FTasks.empty()) {
                FRunnerWaits = true;
                FWork.wait(lock, [&] { return FClosed || FEnded || !FTasks.empty(); });
                FRunnerWaits = false;
            }
            // After End, remaining tasks still run, and the loop returns only once FTasks is
            // empty. After Close it returns at once.
            if (FClosed || FTasks.empty())
                return true;
            task = std::move(FTasks.front());
            FTasks.pop_front();
            FBusy = true;
            if (FPosterWaits && FTasks.size() <= FLowWater)
                FNotFull.notify_one();
        }
        const bool ok = task(error);
        // Destroys the task and the frames it captured before FBusy clears, so a WaitIdle that
        // returns finds them released.
        task = nullptr;
        {
            std::lock_guard lock(FMutex);
            FBusy = false;
            if (FIdleWaits && FTasks.empty())
                FIdle.notify_one();
        }
        if (!ok)
            return false;
    }
}

TScheduler::~TScheduler() {
    // Wait clears FThreads, so only a scheduler that was never waited for cancels and joins here,
    // dropping any error.
    if (!FThreads.empty()) {
        Cancel();
        QString ignored;
        Wait(&ignored);
    }
}

TFrameQueue* TScheduler::NewFrameQueue(size_t capacity) {
    return Adopt(std::make_unique<TFrameQueue>(capacity));
}

TPacketQueue* TScheduler::NewPacketQueue(size_t capacity) {
    return Adopt(std::make_unique<TPacketQueue>(capacity));
}

TBranch* TScheduler::NewBranch(const std::string& name, size_t capacity) {
    TBranch* raw = Adopt(std::make_unique<TBranch>(capacity));
    // The branch is owned by FQueues, and threads are joined in Wait or the destructor before the
    // branch goes away.
    Start(name, [raw](QString* error) { return raw->Run(error); });
    return raw;
}

void TScheduler::Start(const std::string& name, std::function<bool(QString* error)> body,
                       const std::atomic<bool>* stageStop) {
    FThreads.emplace_back([this, name, body = std::move(body), stageStop] {
        // Thread names are at most 15 characters.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        const uint32_t thread = CurrentThreadId();
        // flags lives on the thread's own stack. It is registered for the body's run and removed
        // before the thread ends.
        TStopFlags flags{FStop, stageStop};
        TInterruptCB::Instance().AddInterrupt(thread, &StopRequested, &flags);
        QString error;
        if (!body(&error))
            Fail(error);
        TInterruptCB::Instance().RemoveInterrupt(thread, &StopRequested, &flags);
    });
}

void TScheduler::Fail(const QString& error) {
    {
        std::lock_guard lock(FMutex);
        // Only the first failure is kept and cancels. Later ones return early, since that first
        // call already cancelled everything.
        if (FFailed)
            return;
        FFailed = true;
        FError = error;
    }
    Cancel();
}

void TScheduler::Cancel() {
    // Queue pointers are copied under the scheduler's lock, and the queues are closed outside it.
    // Each Close takes the queue's own lock and frees items, so no two locks are held together.
    std::vector<TQueueBase*> queues;
    {
        std::lock_guard lock(FMutex);
        FCancelled = true;
        for (const auto& q : FQueues)
            queues.push_back(q.get());
    }
    FCancelledChanged.notify_all();
    for (TQueueBase* q : queues)
        q->Close();
}

bool TScheduler::Wait(QString* error) {
    for (std::thread& t : FThreads) {
        if (t.joinable())
            t.join();
    }
    // Clearing the list tells the destructor there is nothing left to cancel or join.
    FThreads.clear();
    std::lock_guard lock(FMutex);
    if (FFailed)
        *error = FError;
    return !FFailed;
}

bool TScheduler::WaitCancelled(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FMutex);
    FCancelledChanged.wait_for(lock, timeout, [&] { return FCancelled || FStop->load(); });
    return FCancelled || FStop->load();
}

bool TScheduler::Failed() const {
    std::lock_guard lock(FMutex);
    return FFailed;
}

QString TScheduler::FirstError() const {
    std::lock_guard lock(FMutex);
    return FError;
}
