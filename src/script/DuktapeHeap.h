#pragma once

// The allocator under the script engine's Duktape heap. Every block carries its size, so the
// heap's use is counted exactly (THeapAccount) and an allocation that would pass the limit is
// refused: Duktape then raises an out-of-memory error inside the script instead of the
// process growing without bound. While such an error is reported, a reserve above the limit
// is open so that the report itself can be built. The functions take the account as
// Duktape's user data pointer.

#include "script/DuktapeEngine.h"

#include <cstddef>
#include <duktape.h>

namespace quillet::duktapeheap {

// Room above the limit for building the report of an out-of-memory error.
inline constexpr size_t kErrorReserve = size_t(256) << 10;

void* Alloc(void* account, duk_size_t size);
void* Realloc(void* account, void* ptr, duk_size_t size);
void Free(void* account, void* ptr);
// Reached only by an error outside every protected call; it does not return.
[[noreturn]] void Fatal(void* account, const char* message);

} // namespace quillet::duktapeheap
