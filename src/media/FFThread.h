#pragma once

#include <cstdint>
#include <unistd.h>

// The kernel's id of the calling thread: small, stable for the thread's life and the same
// number that tools like top and gdb show, which makes "#<thread id>" log lines traceable.
inline uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(::gettid());
}
