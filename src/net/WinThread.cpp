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
struct TWorkerState {
    std::atomic<bool> terminated{false};
    std::atomic<bool> running{false};
    std::atomic<bool> abandoned{false};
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
                TEventWinThread::HandOver(*st, st->onException);
        }
        if (st->onFinish && !st->abandoned) {
            TWorkerState* raw = st.get();
            TEventWinThread::HandOver(*st, [raw] {
                try {
                    raw->onFinish();
                } catch (...) {
                    if (raw->onException && !raw->abandoned)
                        raw->onException();
                }
            });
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
    if (state_->running)
        state_->abandoned = true;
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

bool TEventWinThread::HandOver(TWorkerState& State, const std::function<void()>& Method) {
    if (State.abandoned)
        return false;
    if (OnMainThread() || !State.handOff) {
        try {
            Method();
        } catch (...) {
        }
        return true;
    }
    // The main thread is the only writer of `abandoned` after the start, so the check where
    // the call runs is exact: a call of an abandoned worker never runs. Exceptions are dropped
    // there, and the worker continues as if the call had returned normally.
    TWorkerState* state = &State;
    InvokeAndWait(State.handOff.get(), [state, &Method] {
        if (!state->abandoned)
            Method();
    });
    return !State.abandoned;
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

bool TCustomWinThread::Start() {
    ForcedStop();
    worker_->OnExecute = OnExecute;
    worker_->OnException = OnException;
    worker_->OnFinish = OnFinish;
    worker_->Resume();
    if (!WaitThread)
        return true;

    const std::shared_ptr<TWorkerState> st = worker_->State();
    QPointer<TCustomWinThread> self(this);
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
    for (;;) {
        if (st->finished)
            return true;
        if (WaitTimeout > 0)
            timer.start(WaitTimeout); // each wait gets the full timeout again
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (st->finished || self.isNull() || QCoreApplication::closingDown())
            return true;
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

bool TCustomWinThread::HandOverFromCurrentWorker(const std::function<void()>& Method) {
    TWorkerState* self = TEventWinThread::CurrentState();
    if (self == nullptr) {
        Method();
        return true;
    }
    return TEventWinThread::HandOver(*self, Method);
}

bool TCustomWinThread::RunInMainThread(const std::function<void()>& Method) {
    TWorkerState* self = TEventWinThread::CurrentState();
    if (self == nullptr) {
        // Not on a worker: the caller is already where the call must run.
        Method();
        return true;
    }
    return TEventWinThread::HandOver(*self, Method);
}
