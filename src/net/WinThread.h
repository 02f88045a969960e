#pragma once
// Worker thread component: runs one unit of work at a time on a worker thread and lets the
// work hand calls to the main (Qt) thread. The worker only posts them (through
// common/Handover): it never waits for the main thread, which runs them in the order posted.
//
// Threads: the main thread creates, starts, stops and destroys the component and runs every
// handed-over call, the finish step last. One worker thread per component runs the work. A forced
// stop does not kill the thread (Linux cannot do that safely): it abandons it. The abandoned thread
// is detached, every later hand-over of it is skipped, and it touches nothing of the component; the
// work routine notices the abandonment through Terminated() and returns.

#include <QObject>
#include <functional>
#include <memory>

enum class TThreadPriority {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

struct TWorkerState;
class TCustomWinThread;

// One worker: owns at most one thread, started once by Resume. Never restarted: the component
// replaces it on every start and every forced stop.
class TEventWinThread {
public:
    explicit TEventWinThread(TCustomWinThread* Owner);
    ~TEventWinThread();
    TEventWinThread(const TEventWinThread&) = delete;
    TEventWinThread& operator=(const TEventWinThread&) = delete;

    // Starts the thread (work step, then finish step). Only the first call has an effect.
    void Resume();
    // Cooperative stop: sets the terminated flag that the work polls.
    void Terminate();
    // Abandons a running thread: no further hand-over, finish step or state write of it.
    void Abandon();

    bool Terminated() const;
    bool Running() const;
    // True until Resume: a worker made by the constructor or a forced stop stays suspended.
    bool Suspended() const;
    bool Finished() const;
    TThreadPriority GetPriority() const;
    void SetPriority(TThreadPriority Priority);

    // Handlers, copied into the thread when it is resumed.
    std::function<void()> OnExecute;   // worker thread
    std::function<void()> OnException; // main thread, after the work raised
    std::function<void()> OnFinish;    // main thread, after the work returned

    std::shared_ptr<TWorkerState> State() const { return state_; }

    // Queues Method to run on the main thread after the calls State's worker posted before; runs
    // it directly when called on the main thread. Exceptions raised by Method are dropped. False,
    // queuing nothing, when the worker has been abandoned or ended itself; a queued call is
    // skipped when the main thread abandons the worker before it runs.
    static bool Post(const std::shared_ptr<TWorkerState>& State, std::function<void()> Method);
    // The state of the worker whose thread is calling, or nullptr on any other thread.
    static TWorkerState* CurrentState();
    // Whether the process-wide hand-off object exists (it lives while any worker lives).
    static bool HandOffAlive();
    // Worker threads of the process that have not returned yet, abandoned ones included.
    static int LiveThreads();

private:
    std::shared_ptr<TWorkerState> state_;
    bool resumed_ = false;
};

// The component: owns the current worker and replaces it whenever work starts.
class TCustomWinThread : public QObject {
    Q_OBJECT
public:
    using TWinThreadWaitTimeoutExpired =
        std::function<void(TCustomWinThread* Sender, bool& TerminateThread)>;

    explicit TCustomWinThread(QObject* Owner = nullptr);
    ~TCustomWinThread() override;

    // Starts the work on a fresh worker (abandoning one that is still running, even one that
    // is delivering the event from which Start is called). With WaitThread, pumps the main
    // thread's events until the work ends; when WaitTimeout ms pass without any event,
    // OnWaitTimeoutExpired decides: TerminateThread left true abandons the work and Start
    // returns false; set to false, Start returns true and the work keeps running.
    bool Start();
    // From the finish step: starts the work again on a fresh worker as the continuation of the
    // same run (a retry). A waiting Start follows the new worker to its end.
    void Continue();
    // Forced false: ask the work to stop (Terminated becomes true). Forced true: abandon a
    // running worker at once and put a fresh idle one in its place. Called on the worker
    // thread itself, a forced stop abandons the caller; the next Start replaces it.
    void Stop(bool Forced);

    // True from Start until the finish step has returned.
    bool Busy() const;
    // The stop flag the work polls; on a worker thread it refers to that thread's own worker
    // and is also true once that worker was abandoned.
    bool Terminated() const;
    bool Suspended() const;
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority Priority);

    // For work routines, which must not reach their component once abandoned: these refer to
    // the worker whose thread calls them (false / no effect on any other thread).
    static bool CurrentWorkerStopped(); // a stop was requested or the worker was abandoned
    static bool CurrentWorkerAbandoned();
    static void EndCurrentWorker(); // the calling worker abandons itself
    // Queues Method for the main thread (see TEventWinThread::Post); runs it at once on any
    // other thread than a worker's.
    static bool PostFromCurrentWorker(std::function<void()> Method);

    bool WaitThread = false;
    int WaitTimeout = 0; // ms; 0 waits without limit
    TWinThreadWaitTimeoutExpired OnWaitTimeoutExpired;

    // Installed once by the owning component; copied into every replacement worker.
    std::function<void()> OnExecute;
    std::function<void()> OnException;
    std::function<void()> OnFinish;

private:
    void ForcedStop();

    std::unique_ptr<TEventWinThread> worker_;
    std::shared_ptr<TWorkerState> continued_; // the worker Continue started last
};
