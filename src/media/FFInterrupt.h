#pragma once

#include "FFHeaders.h"

#include <cstdint>
#include <mutex>
#include <vector>

// Lets a running job stop FFmpeg's blocking input and output. A job registers a callback for
// its thread; every FFmpeg context the engine opens carries an AVIOInterruptCB that asks the
// registry about the thread FFmpeg calls it on.
class TInterruptCB {
public:
    // True means: the blocking operation is to stop.
    using TCallback = bool (*)(void* argument);

    static TInterruptCB& Instance();

    // Adds an entry unless the same (thread, callback, argument) is registered already.
    void AddInterrupt(uint32_t threadId, TCallback callback, void* argument);
    // Removes the first entry equal to (thread, callback, argument).
    void RemoveInterrupt(uint32_t threadId, TCallback callback, void* argument);
    // The answer of the thread's first entry; false when the thread has none.
    bool QueryInterrupt(uint32_t threadId);
    void ClearInterrupts();

private:
    struct TEntry {
        uint32_t ThreadId;
        TCallback Callback;
        void* Argument;
    };
    std::mutex FMutex; // guards FEntries
    std::vector<TEntry> FEntries;
};

// The AVIOInterruptCB callback: asks the registry about the calling thread.
int EngineInterruptCallback(void* opaque);

// An AVIOInterruptCB for a context the engine opens.
inline AVIOInterruptCB EngineInterrupt() {
    return AVIOInterruptCB{&EngineInterruptCallback, nullptr};
}
