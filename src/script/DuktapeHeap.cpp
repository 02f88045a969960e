/*
 * Implements Duktape's allocation callbacks over malloc. Each block starts with a header holding
 * its requested size, so Free and Realloc subtract exactly what Alloc counted. Admit checks every
 * growth against the account's limit, and Used and Peak change only after the C allocator
 * succeeds.
 */
#include "script/DuktapeHeap.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace quillet::duktapeheap {

namespace {

// Aligned to max_align_t so that block + 1 keeps the alignment malloc gives.
struct alignas(alignof(std::max_align_t)) TBlockHeader {
    size_t Size;
};

using THeapAccount = TDuktapeEngine::THeapAccount;

bool Admit(THeapAccount& heap, size_t oldSize, size_t newSize) {
    // Shrinking is always admitted, so Duktape can release memory even when the heap is over its
    // limit.
    if (newSize <= oldSize)
        return true;
    const size_t limit = heap.Limit + (heap.ReserveOpen ? kErrorReserve : 0);
    // Used already includes oldSize, so the subtraction cannot wrap. Example: with Limit 1000 and
    // Used 900, a resize from 50 to 200 gives 1050 and is refused; with the reserve open the same
    // resize passes.
    if (heap.Used - oldSize + newSize > limit) {
        heap.Refused = true;
        return false;
    }
    return true;
}

} // namespace

void* Alloc(void* udata, duk_size_t size) {
    auto& heap = *static_cast<THeapAccount*>(udata);
    if (!Admit(heap, 0, size))
        return nullptr;
    // A malloc failure returns null without setting Refused.
    auto* block = static_cast<TBlockHeader*>(std::malloc(sizeof(TBlockHeader) + size));
    if (!block)
        return nullptr;
    block->Size = size;
    heap.Used += size;
    if (heap.Used > heap.Peak)
        heap.Peak = heap.Used;
    return block + 1;
}

void Free(void* udata, void* ptr) {
    if (!ptr)
        return;
    auto& heap = *static_cast<THeapAccount*>(udata);
    TBlockHeader* block = static_cast<TBlockHeader*>(ptr) - 1;
    heap.Used -= block->Size;
    std::free(block);
}

void* Realloc(void* udata, void* ptr, duk_size_t size) {
    if (!ptr)
        return Alloc(udata, size);
    if (size == 0) {
        Free(udata, ptr);
        return nullptr;
    }
    auto& heap = *static_cast<THeapAccount*>(udata);
    TBlockHeader* block = static_cast<TBlockHeader*>(ptr) - 1;
    const size_t oldSize = block->Size;
    // On refusal the old block stays valid and counted, and Duktape keeps using it.
    if (!Admit(heap, oldSize, size))
        return nullptr;
    auto* grown = static_cast<TBlockHeader*>(std::realloc(block, sizeof(TBlockHeader) + size));
    if (!grown)
        return nullptr;
    grown->Size = size;
    heap.Used = heap.Used - oldSize + size;
    if (heap.Used > heap.Peak)
        heap.Peak = heap.Used;
    return grown + 1;
}

// Reached only by an error outside every protected call, which the engine never
// makes; Duktape requires the handler not to return.
[[noreturn]] void Fatal(void*, const char* message) {
    std::fprintf(stderr, "Script engine fatal error: %s\n", message ? message : "");
    std::abort();
}

} // namespace quillet::duktapeheap
