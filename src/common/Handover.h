#pragma once

// Calls handed from worker threads to the main thread.

#include <functional>

class QObject;

// Runs `call` on the thread of `context` through its event queue and waits until it has run.
// Called on that thread itself, it runs `call` at once. The wait ends as well when the event is
// discarded unrun (its receiver was destroyed, or its thread's queue was torn down), so the
// caller can never be left waiting; the result says whether `call` ran.
//
// Qt's blocking queued connection does the same, but waits on a semaphore of Qt's own that
// thread checkers cannot see, so every hand-over through it looks like a data race there; this
// one waits on a standard condition variable.
bool InvokeAndWait(QObject* context, std::function<void()> call);

// Queues `call` to run later on the thread of `context` and returns at once; the call is
// skipped when `context` is gone by then. Like a queued invokeMethod, but visible to thread
// checkers for the same reason as InvokeAndWait.
void InvokeLater(QObject* context, std::function<void()> call);

// Calls handed over by InvokeAndWait and InvokeLater that have been queued and not yet run or
// discarded.
int PendingHandovers();
