#pragma once

// The threads and queues of one transcoding task: the one header the stage files share.
//
// A task is a set of stages (demuxer, decoder, filter graph, encoder, muxer) joined by bounded
// queues. Every encoded stream of an output is a branch of its own: decoded frames posted to its
// filter graph's thread, a frame queue into its encoder and the encoder's packets into the
// output's muxer (TPacketSink). Nothing here knows a media kind; a stream is added as one more
// branch, whatever it carries.
//
// Threads:
// - each input being read has a demuxer stage (TDemuxStage) with a thread of its own that
//   reads its packets into a bounded packet queue; from its start until its thread ended that
//   thread alone uses the input's format context (what the others need of the input's streams
//   is taken before). A source that has nothing yet is asked again after a short condition
//   wait that Cancel ends at once (WaitCancelled).
// - the task's worker thread (the one that calls TTranscoder::Run) takes the inputs' packets
//   and decodes them (TDecodeStage, inline: the decoders have threads of their own), passes
//   copied streams' packets to the muxer, and posts each decoded frame to the branch of every
//   output stream it feeds. It also starts the stages, waits for the branches to be idle where
//   the streams must be in step (a join's next input, the end), ends them and cancels them.
// - each encoded output stream is a branch (TBranch) with a thread of its own that runs its
//   filter stage (TFilterStage: scaling, rate, resampling) and what follows it (regrouping
//   sound into the encoder's frame size, a join's silence and still pictures), and hands the
//   frames to its encoder stage.
// - each encoder stage (TEncodeStage) started here encodes on a thread of its own, fed by a
//   bounded frame queue, and writes its packets into the output's muxer. An encoder whose
//   producer needs its answer before the next frame (a quantiser steered by the last picture's
//   size) runs inline on its branch instead; with a file size limit, which is checked after
//   every frame, a stream gets neither a branch nor an encoder thread.
// - the muxer (TMuxStage) runs on whichever thread hands it a packet (encoder threads, a
//   branch, the worker for copied streams); it locks itself.
// While the worker waits for a branch to be idle (TBranch::WaitIdle), it may work on that
// branch's stream itself; the branch's mutex orders those accesses.
//
// Locks:
// - TStageQueue::FMutex guards its items and its closed flag; it is held only to move a
//   pointer, never while a stage works.
// - TBranch::FMutex guards its tasks and its busy, ended and closed flags; it is not held
//   while a task runs.
// - TScheduler::FMutex guards the list of queues, the first error, the failure flag and the
//   cancelled flag; the thread list is touched only by the worker thread.
// - A demuxer's result (its read error) is written before it queues its end and read after
//   that end was taken: the queue's mutex orders the two.
// - TMuxStage's mutex guards its container's writing and its timestamp repair.
// - The stop flag given to the scheduler (the task's Break) is atomic. Every thread started
//   here registers it with the engine's interrupt registry, so FFmpeg's blocking I/O on that
//   thread (a muxer writing a pipe, a demuxer reading one) ends once the task is stopped; a
//   demuxer's read also ends once its stage was stopped (no more packets wanted).
//
// Memory: every queue holds at most its capacity of frames or packets, so what the pipeline
// holds does not grow with the length of an input (a container's own index still does).

#include "FFHeaders.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The common part of every queue: closing it wakes all its waiters at once.
class TQueueBase {
public:
    virtual ~TQueueBase() = default;
    virtual void Close() = 0;
};

// A bounded queue of owned FFmpeg objects (AVFrame, AVPacket) between two stages: one thread
// pushes, one pops. A null item is the end of the stream. Push waits while the queue is full,
// Pop while it is empty; both return false once the queue was closed (the task is cancelled or
// a stage failed), and what is left in it is freed.
//
// A thread is woken only when the other one sleeps. A producer that found the queue full goes
// on as soon as there is room again: waking it only once half the queue was taken saves
// context switches on a quiet machine, but on a loaded one the producer then waits for a time
// slice while its consumer runs dry (measured: a fifth longer for an MP3 at the same CPU time).
template <class TItem, void (*Free)(TItem**)>
class TStageQueue : public TQueueBase {
public:
    explicit TStageQueue(size_t capacity)
        : FCapacity(capacity > 0 ? capacity : 1), FLowWater(FCapacity - 1) {}
    ~TStageQueue() override { Drop(); }

    // Takes the item over (also when it returns false, then it is freed).
    bool Push(TItem* item) {
        std::unique_lock lock(FMutex);
        if (!FClosed && FItems.size() >= FCapacity) {
            FProducerWaits = true;
            FNotFull.wait(lock, [&] { return FClosed || FItems.size() <= FLowWater; });
            FProducerWaits = false;
        }
        if (FClosed) {
            lock.unlock();
            Free(&item);
            return false;
        }
        FItems.push_back(item);
        if (FConsumerWaits)
            FNotEmpty.notify_one();
        return true;
    }
    // The next item (null: the stream ended); false when the queue was closed.
    bool Pop(TItem** item) {
        std::unique_lock lock(FMutex);
        if (!FClosed && FItems.empty()) {
            FConsumerWaits = true;
            FNotEmpty.wait(lock, [&] { return FClosed || !FItems.empty(); });
            FConsumerWaits = false;
        }
        if (FClosed)
            return false;
        *item = FItems.front();
        FItems.pop_front();
        if (FProducerWaits && FItems.size() <= FLowWater)
            FNotFull.notify_one();
        return true;
    }
    void Close() override {
        {
            std::lock_guard lock(FMutex);
            FClosed = true;
        }
        FNotFull.notify_all();
        FNotEmpty.notify_all();
        Drop();
    }

private:
    void Drop() {
        std::deque<TItem*> items;
        {
            std::lock_guard lock(FMutex);
            items.swap(FItems);
        }
        for (TItem* i : items)
            Free(&i);
    }

    const size_t FCapacity;
    const size_t FLowWater; // a waiting producer goes on once no more than this is queued
    std::mutex FMutex;      // guards FItems, FClosed, FProducerWaits and FConsumerWaits
    std::condition_variable FNotFull, FNotEmpty;
    std::deque<TItem*> FItems;
    bool FClosed = false;
    bool FProducerWaits = false; // the pushing thread sleeps in Push
    bool FConsumerWaits = false; // the popping thread sleeps in Pop
};

void FreeQueuedFrame(AVFrame** frame);
void FreeQueuedPacket(AVPacket** packet);
using TFrameQueue = TStageQueue<AVFrame, &FreeQueuedFrame>;
using TPacketQueue = TStageQueue<AVPacket, &FreeQueuedPacket>;

// Where an encoder (or a copied stream) hands its packets: the output's muxer. Write takes the
// packet's contents over (it is left empty); any thread may call it.
class TPacketSink {
public:
    virtual ~TPacketSink() = default;
    virtual bool Write(AVPacket* packet, QString* error) = 0;
};

// A branch: a thread of the scheduler's that runs the tasks posted to it one after another, in
// the order posted (a stream's filter graph and what follows it). A task that owns a frame
// captures it in a TFrameRef, freed with the task, also when the task is dropped unrun. As in
// TStageQueue, each side is woken only when it sleeps.
class TBranch : public TQueueBase {
public:
    using TTask = std::function<bool(QString* error)>;
    explicit TBranch(size_t capacity)
        : FCapacity(capacity > 0 ? capacity : 1), FLowWater(FCapacity - 1) {}

    // Worker thread. Waits while the branch holds its capacity of tasks; false once the task
    // was cancelled or a stage failed (the task is dropped).
    bool Post(TTask task);
    // Worker thread: waits until every task posted so far has run. Everything those tasks
    // wrote is then visible to the caller, and the branch stays idle until the next Post.
    // False once the task was cancelled or a stage failed.
    bool WaitIdle();
    // Worker thread: the branch's thread ends once its tasks have run.
    void End();
    void Close() override;

    // The branch's thread: runs tasks until End (true) or a task fails (false, *error set) or
    // the branch is closed (true: whoever closed it reports why).
    bool Run(QString* error);

private:
    const size_t FCapacity;
    const size_t FLowWater;
    // Guards FTasks, FBusy, FEnded, FClosed and the three "waits" flags.
    std::mutex FMutex;
    std::condition_variable FNotFull; // the worker in Post
    std::condition_variable FIdle;    // the worker in WaitIdle
    std::condition_variable FWork;    // the branch's thread in Run
    std::deque<TTask> FTasks;
    bool FBusy = false;  // the branch's thread runs a task
    bool FEnded = false; // no more tasks come
    bool FClosed = false;
    bool FPosterWaits = false; // the worker sleeps in Post
    bool FIdleWaits = false;   // the worker sleeps in WaitIdle
    bool FRunnerWaits = false; // the branch's thread sleeps in Run
};

// A frame shared by the tasks that hold it; freed with the last of them.
using TFrameRef = std::shared_ptr<AVFrame>;
TFrameRef MakeFrameRef(AVFrame* frame);

// Owns the threads of one task run and the queues between them.
class TScheduler {
public:
    // stop: the task's stop flag (set from any thread to stop the task).
    explicit TScheduler(std::atomic<bool>* stop) : FStop(stop) {}
    ~TScheduler();
    TScheduler(const TScheduler&) = delete;
    TScheduler& operator=(const TScheduler&) = delete;

    // A new queue that Cancel closes with all the others.
    TFrameQueue* NewFrameQueue(size_t capacity);
    TPacketQueue* NewPacketQueue(size_t capacity);

    // A branch with a thread of its own, running until End or Cancel.
    TBranch* NewBranch(const std::string& name, size_t capacity);

    // Runs body on a new thread. A body that returns false has failed with *error: the
    // scheduler keeps the first such error and cancels every stage. FFmpeg's blocking I/O on
    // the thread ends once the task is stopped, or once stageStop (if given) is set.
    void Start(const std::string& name, std::function<bool(QString* error)> body,
               const std::atomic<bool>* stageStop = nullptr);

    // Ends every stage at once: every queue closes, so waiting pushes and pops return false.
    // The caller sets the stop flag when the task itself is to stop.
    void Cancel();
    // Any thread: waits at most `timeout` for Cancel (or the stop flag, which is looked at
    // when the wait begins and ends); true when the task was cancelled or stopped.
    bool WaitCancelled(std::chrono::milliseconds timeout);
    // Waits for every thread. False with *error set when a stage failed.
    bool Wait(QString* error);
    // A stage failed (its error is kept until Wait).
    bool Failed() const;
    QString FirstError() const;

private:
    void Fail(const QString& error);
    // Keeps the queue among those Cancel closes and returns it.
    template <class TQueue> TQueue* Adopt(std::unique_ptr<TQueue> queue) {
        TQueue* raw = queue.get();
        std::lock_guard lock(FMutex);
        FQueues.push_back(std::move(queue));
        return raw;
    }

    std::atomic<bool>* FStop;
    mutable std::mutex FMutex; // guards FQueues, FError, FFailed and FCancelled
    std::condition_variable FCancelledChanged;
    std::vector<std::unique_ptr<TQueueBase>> FQueues;
    QString FError;
    bool FFailed = false;
    bool FCancelled = false;
    std::vector<std::thread> FThreads; // worker thread only
};
