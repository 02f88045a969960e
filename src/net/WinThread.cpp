#include "WinThread.h"

#include "Handover.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <array>
#include <atomic>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

// Everything a worker thread touches. Shared by the thread and its TEventWinThread object, so
// that an abandoned thread can finish unwinding after the object is gone.
struct TWorkerState : std::enable_shared_from_this<TWorkerState> {
    std::atomic<bool> terminated{false};
    std::atomic<bool> running{false};
    std::atomic<bool> abandoned{false}; // by the main thread, or the worker ended itself
    std::atomic<bool> dropped{false};   // abandoned by the main thread: its posted calls go
    std::atomic<bool> finished{false};
    std::atomic<int> priority{int(TThreadPriority::tpNormal)};
    // Set before the thread starts and not changed afterwards.
    std::function<void()> onExecute;
    std::function<void()> onException;
    std::function<void()> onFinish;
    std::shared_ptr<QObject> handOff;
};

namespace {

// One object serves all workers; it exists while any worker object or worker thread holds it.
std::mutex g_handOffLock;         // guards g_handOff
std::weak_ptr<QObject> g_handOff; // guarded by g_handOffLock
thread_local TWorkerState* t_current = nullptr;
std::atomic<int> g_liveThreads{0};

bool OnMainThread() {
    const auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

std::shared_ptr<QObject> AcquireHandOff() {
    std::lock_guard<std::mutex> lock(g_handOffLock);
    if (auto existing = g_handOff.lock())
        return existing;
    auto* obj = new QObject;
    obj->setObjectName(QStringLiteral("TWinThreadWindow"));
    if (auto* app = QCoreApplication::instance())
        obj->moveToThread(app->thread());
    std::shared_ptr<QObject> ptr(obj, [](QObject* o) {
        // The last holder may be a worker thread that is just ending.
        if (OnMainThread() || QCoreApplication::instance() == nullptr)
            delete o;
        else
            o->deleteLater();
    });
    g_handOff = ptr;
    return ptr;
}

// Thread niceness for each priority; raising above normal needs privileges and is then
// silently refused by the system.
constexpr std::array<int, 7> kNice = {19, 10, 5, 0, -5, -10, -20};

void ApplyPriority(int priority) {
    if (priority < 0 || priority >= int(kNice.size()))
        return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice[size_t(priority)]);
}

void ThreadBody(std::shared_ptr<TWorkerState> st) {
    t_current = st.get();
    if (st->priority != int(TThreadPriority::tpNormal))
        ApplyPriority(st->priority);
    if (st->abandoned) {
        st->running = false; // abandoned before it began: the work never runs
    } else {
        try {
            if (st->onExecute && !st->abandoned)
                st->onExecute();
        } catch (...) {
            // Exceptions never leave the worker; the component reports them on the main thread.
            if (st->onException)
                TEventWinThread::Post(st, st->onException);
        }
        if (st->onFinish && !st->abandoned && st->handOff && !OnMainThread()) {
            // The finish step runs on the main thread after every call the work posted; the
            // worker stays running (Busy) until it has returned there. A worker dropped by
            // then raises nothing, but still counts as finished for a waiting Start.
            InvokeLater(st->handOff.get(), [st] {
                if (!st->dropped) {
                    try {
                        st->onFinish();
                    } catch (...) {
                        if (st->onException && !st->dropped)
                            st->onException();
                    }
                    if (!st->dropped)
                        st->running = false;
                }
                st->finished = true;
            });
            t_current = nullptr;
            --g_liveThreads;
            return;
        }
        // A worker that stopped itself keeps reporting running until the next start replaces
        // it, as the stopping work expects.
        if (!st->abandoned)
            st->running = false;
    }
    st->finished = true;
    // Wake a waiting Start: its event pump returns once this arrives.
    if (st->handOff && QCoreApplication::instance() != nullptr)
        InvokeLater(st->handOff.get(), [] {});
    t_current = nullptr;
    --g_liveThreads;
}

} // namespace

TEventWinThread::TEventWinThread(TCustomWinThread* /*Owner*/)
    : state_(std::make_shared<TWorkerState>()) {
    state_->handOff = AcquireHandOff();
}

TEventWinThread::~TEventWinThread() {
    state_->terminated = true;
    // Never block the main thread on a worker: a running one is abandoned and detached.
    if (state_->running) {
        state_->abandoned = true;
        state_->dropped = true;
    }
    // The thread (if any) keeps its own reference to the state and with it to the hand-off
    // object; neither is touched here, since that thread may be reading them.
}

void TEventWinThread::Resume() {
    if (resumed_)
        return;
    resumed_ = true;
    state_->onExecute = OnExecute;
    state_->onException = OnException;
    state_->onFinish = OnFinish;
    // Busy from here on, so that a stop right after the start is not lost.
    state_->running = true;
    // The thread holds its own references; nothing waits for it.
    ++g_liveThreads;
    std::thread(ThreadBody, state_).detach();
}

void TEventWinThread::Terminate() {
    state_->terminated = true;
}

void TEventWinThread::Abandon() {
    state_->terminated = true;
    state_->abandoned = true;
    state_->dropped = true;
}

bool TEventWinThread::Terminated() const {
    return state_->terminated;
}
bool TEventWinThread::Running() const {
    return state_->running;
}
bool TEventWinThread::Suspended() const {
    return !resumed_;
}
bool TEventWinThread::Finished() const {
    return state_->finished;
}
TThreadPriority TEventWinThread::GetPriority() const {
    return TThreadPriority(state_->priority.load());
}
void TEventWinThread::SetPriority(TThreadPriority Priority) {
    state_->priority = int(Priority);
}

bool TEventWinThread::Post(const std::shared_ptr<TWorkerState>& State,
                           std::function<void()> Method) {
    if (State->abandoned)
        return false;
    if (OnMainThread() || !State->handOff) {
        try {
            Method();
        } catch (...) {
        }
        return true;
    }
    // Only the main thread drops a worker, so the check where the call runs is exact: no call
    // of a dropped worker runs. The call holds the state, and with it the hand-off object.
    InvokeLater(State->handOff.get(), [State, Method = std::move(Method)] {
        if (!State->dropped)
            Method();
    });
    return true;
}

TWorkerState* TEventWinThread::CurrentState() {
    return t_current;
}

int TEventWinThread::LiveThreads() {
    return g_liveThreads.load();
}

bool TEventWinThread::HandOffAlive() {
    std::lock_guard<std::mutex> lock(g_handOffLock);
    return !g_handOff.expired();
}

// ---------------------------------------------------------------------------------------------

TCustomWinThread::TCustomWinThread(QObject* Owner)
    : QObject(Owner), worker_(std::make_unique<TEventWinThread>(this)) {}

TCustomWinThread::~TCustomWinThread() {
    if (worker_->Running())
        worker_->Abandon();
}

void TCustomWinThread::ForcedStop() {
    if (TWorkerState* self = TEventWinThread::CurrentState()) {
        // Called by the worker itself: it ends here; the next Start replaces it.
        self->terminated = true;
        self->abandoned = true;
        return;
    }
    if (worker_->Running())
        worker_->Abandon();
    auto fresh = std::make_unique<TEventWinThread>(this);
    fresh->SetPriority(worker_->GetPriority());
    worker_ = std::move(fresh);
}

void TCustomWinThread::Continue() {
    const bool wait = WaitThread;
    WaitThread = false;
    Start();
    WaitThread = wait;
    continued_ = worker_->State();
}

bool TCustomWinThread::Start() {
    continued_.reset();
    ForcedStop();
    worker_->OnExecute = OnExecute;
    worker_->OnException = OnException;
    worker_->OnFinish = OnFinish;
    worker_->Resume();
    if (!WaitThread)
        return true;

    std::shared_ptr<TWorkerState> st = worker_->State();
    QPointer<TCustomWinThread> self(this);
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
    for (;;) {
        if (st->finished && continued_ && continued_ != st && continued_ == worker_->State()) {
            st = continued_; // the run goes on in the worker that continues it
            continue;
        }
        if (st->finished)
            return true;
        if (WaitTimeout > 0)
            timer.start(WaitTimeout); // each wait gets the full timeout again
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (self.isNull() || QCoreApplication::closingDown())
            return true;
        if (st->finished)
            continue;
        if (timedOut) {
            bool terminate = true;
            if (OnWaitTimeoutExpired)
                OnWaitTimeoutExpired(this, terminate);
            if (self.isNull())
                return !terminate;
            if (terminate && worker_->State() == st)
                ForcedStop();
            return !terminate;
        }
    }
}

void TCustomWinThread::Stop(bool Forced) {
    if (Forced)
        ForcedStop();
    else if (TWorkerState* self = TEventWinThread::CurrentState())
        self->terminated = true;
    else
        worker_->Terminate();
}

bool TCustomWinThread::Busy() const {
    return worker_->Running();
}

bool TCustomWinThread::Terminated() const {
    if (TWorkerState* self = TEventWinThread::CurrentState())
        return self->terminated || self->abandoned;
    return worker_->Terminated();
}

bool TCustomWinThread::Suspended() const {
    if (TEventWinThread::CurrentState() != nullptr)
        return false;
    return worker_->Suspended();
}

TThreadPriority TCustomWinThread::Priority() const {
    return worker_->GetPriority();
}

void TCustomWinThread::SetPriority(TThreadPriority Priority) {
    worker_->SetPriority(Priority);
}

bool TCustomWinThread::CurrentWorkerStopped() {
    TWorkerState* self = TEventWinThread::CurrentState();
    return self != nullptr && (self->terminated || self->abandoned);
}

bool TCustomWinThread::CurrentWorkerAbandoned() {
    TWorkerState* self = TEventWinThread::CurrentState();
    return self != nullptr && self->abandoned;
}

void TCustomWinThread::EndCurrentWorker() {
    if (TWorkerState* self = TEventWinThread::CurrentState()) {
        self->terminated = true;
        self->abandoned = true;
    }
}

bool TCustomWinThread::PostFromCurrentWorker(std::function<void()> Method) {
    TWorkerState* self = TEventWinThread::CurrentState();
    if (self == nullptr) {
        // Not on a worker: the caller is already where the call must run.
        Method();
        return true;
    }
    return TEventWinThread::Post(self->shared_from_this(), std::move(Method));
}
