#pragma once
#include <cstdint>

// Every work array of both resize engines is allocated and freed here, so a
// test can make any one allocation fail and see that nothing stays allocated.
void* ResizeAllocWork(void* (*allocator)(int32_t), int32_t n);
void ResizeFreeWork(void* block);

namespace resize_test_seam {
// The nth allocation from now fails (0: the next one); negative: none fails.
void FailAllocation(int32_t nth);
// Work arrays allocated and not yet freed, and allocations made so far.
int32_t LiveBlocks();
int32_t AllocationCount();
}  // namespace resize_test_seam
