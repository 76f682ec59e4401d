/*
 * Wraps the C heap and the aligned allocator with counting. An allocation first passes
 * AllowAllocation, which numbers the attempt and may refuse it, then Counted, which adds
 * successful blocks to the live count. The atomics hold the true counts; g_counters mirrors them
 * for tests.
 */
#include "base/SweMemory.h"

#include "block/memory/Memory.h"

#include <atomic>
#include <cstdlib>

namespace SWE {
namespace {

AllocationCounters g_counters{0, 0, 0};
std::atomic<long> g_live{0};
std::atomic<long> g_total{0};

// Counts the attempt; false when the test hook asks this one to fail.
bool AllowAllocation() {
  // With failAt 3, attempts 1 and 2 pass, 3 fails and 4 passes again.
  long attempt = ++g_total;
  g_counters.total = attempt;
  return g_counters.failAt == 0 || attempt != g_counters.failAt;
}

void* Counted(void* block) {
  if (block != nullptr) g_counters.live = ++g_live;
  return block;
}

void Uncounted(void* block) {
  if (block != nullptr) g_counters.live = --g_live;
}

}  // namespace

AllocationCounters& Allocations() {
  g_counters.live = g_live;
  g_counters.total = g_total;
  return g_counters;
}

void ResetAllocationCounters() {
  // The live count stays, because its blocks are still allocated.
  g_total = 0;
  g_counters.total = 0;
  g_counters.failAt = 0;
}

void* HeapAlloc(size_t bytes) {
  if (!AllowAllocation()) return nullptr;
  // malloc(0) may return null, which would look like a shortage.
  return Counted(std::malloc(bytes == 0 ? 1 : bytes));
}

void* HeapRealloc(void* block, size_t bytes) {
  if (block == nullptr) return HeapAlloc(bytes);
  if (!AllowAllocation()) return nullptr;
  // One block replaces another, so the live count stays.
  return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void HeapFree(void* block) {
  Uncounted(block);
  std::free(block);
}

void* AlignedAlloc(int32_t bytes) {
  if (bytes < 1 || !AllowAllocation()) return nullptr;
  return Counted(::AllocAligned(bytes));
}

void* AlignedAllocZeroed(int32_t bytes) {
  if (bytes < 1 || !AllowAllocation()) return nullptr;
  return Counted(::AllocAlignedZeroed_Generic(bytes));
}

void AlignedFree(void* block) {
  Uncounted(block);
  ::FreeAligned(block);
}

}  // namespace SWE
