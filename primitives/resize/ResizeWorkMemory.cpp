/*
 * Wraps the allocators and the free call of the resize engines with shared atomic counters, so
 * that a test can force one failure and check for leaks.
 */
#include "resize/ResizeWorkMemory.h"

#include "block/memory/Memory.h"

#include <atomic>

namespace {
std::atomic<int32_t> g_failCountdown{-1};
std::atomic<int32_t> g_liveBlocks{0};
std::atomic<int32_t> g_allocations{0};
}  // namespace

void* ResizeAllocWork(void* (*allocator)(int32_t), int32_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // Armed with 2, the countdown lets two calls pass, fails the third and ends at -1, which
    // disarms it.
    if (g_failCountdown.load(std::memory_order_relaxed) >= 0 &&
        g_failCountdown.fetch_sub(1, std::memory_order_relaxed) == 0)
        return nullptr;
    void* block = allocator(n);
    // Failed allocations are not counted, matching the early return for null in ResizeFreeWork.
    if (block) g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void ResizeFreeWork(void* block) {
    if (!block) return;
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    FreeAligned_Generic(block);
}

namespace resize_test_seam {
void FailAllocation(int32_t nth) { g_failCountdown.store(nth < 0 ? -1 : nth); }
int32_t LiveBlocks() { return g_liveBlocks.load(); }
int32_t AllocationCount() { return g_allocations.load(); }
}  // namespace resize_test_seam
