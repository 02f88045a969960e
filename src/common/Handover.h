#pragma once

// Calls handed from worker threads to the main thread.

#include <functional>

class QObject;

// Runs `call` on the main thread (the thread of `context`, which must live there) through its
// event queue and waits until it has run. Called on that thread itself, it runs `call` at once.
// A call whose `context` is gone by the time it is delivered is skipped, and one discarded
// undelivered (the queue torn down) releases the caller as well, so the caller is never left
// waiting for a call that will not run; the result says whether `call` ran.
//
// Qt's blocking queued connection does the same, but waits on a semaphore of Qt's own that
// thread checkers cannot see, so every hand-over through it looks like a data race there; this
// one waits on a standard condition variable.
bool InvokeAndWait(QObject* context, std::function<void()> call);

// Queues `call` to run later on the main thread (the thread of `context`) and returns at
// once; the call is skipped when `context` is gone by then. Calls queued by one thread run in
// the order they were queued. Like a queued invokeMethod, but visible to thread
// checkers for the same reason as InvokeAndWait.
void InvokeLater(QObject* context, std::function<void()> call);

// Calls handed over by InvokeAndWait and InvokeLater that have been queued and not yet run or
// discarded.
int PendingHandovers();
