#pragma once

// Marks for ThreadSanitizer where threads hand data over through Qt's event queue: posting an
// event synchronises inside QtCore, which the sanitizer does not see, so the poster releases
// the event's address and the receiver acquires it. Nothing in other builds.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define QUILLET_TSAN_RELEASE(addr) __tsan_release(addr)
#define QUILLET_TSAN_ACQUIRE(addr) __tsan_acquire(addr)
#else
#define QUILLET_TSAN_RELEASE(addr) ((void)(addr))
#define QUILLET_TSAN_ACQUIRE(addr) ((void)(addr))
#endif
