#include "Handover.h"

#include "ThreadMarks.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

struct Handoff {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    bool Ran = false;
};

std::atomic<int> gPending{0};

QEvent::Type CallEventType() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// One handed-over call. When a thread waits for it, its destruction, after delivery or when
// it is discarded unrun, releases that thread.
class CallEvent : public QEvent {
public:
    CallEvent(QObject* context, std::function<void()> call, std::shared_ptr<Handoff> shared)
        : QEvent(CallEventType()), Context(context), Call(std::move(call)),
          Shared(std::move(shared)) {
        ++gPending;
    }
    ~CallEvent() override {
        // A call discarded undelivered is destroyed without passing through event().
        QUILLET_TSAN_ACQUIRE(this);
        --gPending;
        if (!Shared)
            return;
        std::lock_guard<std::mutex> lock(Shared->Mutex);
        Shared->Finished = true;
        Shared->Ran = Ran;
        Shared->Done.notify_all();
    }
    CallEvent(const CallEvent&) = delete;
    CallEvent& operator=(const CallEvent&) = delete;

    QPointer<QObject> Context; // the call is skipped once this is gone
    std::function<void()> Call;
    std::shared_ptr<Handoff> Shared; // none when nobody waits
    bool Ran = false;
};

// Receives the calls for one thread and runs them there.
class CallTarget : public QObject {
public:
    bool event(QEvent* e) override {
        QUILLET_TSAN_ACQUIRE(e); // before the first read of the event, its type included
        if (e->type() != CallEventType())
            return QObject::event(e);
        auto* c = static_cast<CallEvent*>(e);
        if (c->Context) {
            c->Ran = true;
            // An exception must not unwind through the event loop; callers catch their own.
            try {
                c->Call();
            } catch (...) {
            }
        }
        return true;
    }
};

// The receiver on the application's main thread, made on first use and kept for the
// process's life.
CallTarget* MainThreadTarget() {
    static CallTarget* const target = [] {
        auto* t = new CallTarget;
        t->moveToThread(QCoreApplication::instance()->thread());
        return t;
    }();
    return target;
}

} // namespace

bool InvokeAndWait(QObject* context, std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!context || !app || context->thread() == QThread::currentThread()) {
        call();
        return true;
    }
    if (context->thread() != app->thread()) {
        // Not used by this program: objects of other threads get Qt's own blocking call.
        return QMetaObject::invokeMethod(context, std::move(call), Qt::BlockingQueuedConnection);
    }
    auto shared = std::make_shared<Handoff>();
    auto* event = new CallEvent(context, std::move(call), shared);
    QUILLET_TSAN_RELEASE(event);
    QCoreApplication::postEvent(MainThreadTarget(), event);
    std::unique_lock<std::mutex> lock(shared->Mutex);
    shared->Done.wait(lock, [&] { return shared->Finished; });
    return shared->Ran;
}

void InvokeLater(QObject* context, std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!context || !app)
        return;
    if (context->thread() != app->thread()) {
        QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
        return;
    }
    auto* event = new CallEvent(context, std::move(call), nullptr);
    QUILLET_TSAN_RELEASE(event);
    QCoreApplication::postEvent(MainThreadTarget(), event);
}

int PendingHandovers() {
    return gPending.load();
}
