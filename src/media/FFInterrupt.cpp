/*
 * Keeps a mutex-guarded list of (thread, callback, argument) entries that jobs add and remove. It
 * answers FFmpeg's interrupt polls by asking the calling thread's first entry.
 * EngineInterruptCallback ignores its opaque pointer and finds the thread through CurrentThreadId,
 * so one AVIOInterruptCB serves every context.
 */
#include "FFInterrupt.h"

#include "FFThread.h"

#include <algorithm>

TInterruptCB& TInterruptCB::Instance() {
    static TInterruptCB registry;
    return registry;
}

void TInterruptCB::AddInterrupt(uint32_t threadId, TCallback callback, void* argument) {
    std::lock_guard<std::mutex> lock(FMutex);
    for (const TEntry& e : FEntries) {
        if (e.ThreadId == threadId && e.Callback == callback && e.Argument == argument)
            return;
    }
    FEntries.push_back({threadId, callback, argument});
}

void TInterruptCB::RemoveInterrupt(uint32_t threadId, TCallback callback, void* argument) {
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const TEntry& e) {
        return e.ThreadId == threadId && e.Callback == callback && e.Argument == argument;
    });
    if (it != FEntries.end())
        FEntries.erase(it);
}

bool TInterruptCB::QueryInterrupt(uint32_t threadId) {
    std::lock_guard<std::mutex> lock(FMutex);
    for (const TEntry& e : FEntries) {
        // The callback runs while FMutex is held, so it must not call back into the registry.
        if (e.ThreadId == threadId)
            return e.Callback && e.Callback(e.Argument);
    }
    return false;
}

void TInterruptCB::ClearInterrupts() {
    std::lock_guard<std::mutex> lock(FMutex);
    FEntries.clear();
}

int EngineInterruptCallback(void* /*opaque*/) {
    return TInterruptCB::Instance().QueryInterrupt(CurrentThreadId()) ? 1 : 0;
}
