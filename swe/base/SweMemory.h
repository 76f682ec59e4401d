#pragma once
#include <cstddef>
#include <cstdint>

namespace SWE {

// Every allocation of the software encoder goes through these functions, so
// that a shortage can be reported as a status and tests can count live blocks
// and make a chosen allocation fail.
void* HeapAlloc(size_t bytes);                  // null on failure
void* HeapRealloc(void* block, size_t bytes);   // null on failure, block kept
void HeapFree(void* block);                     // null is ignored
void* AlignedAlloc(int32_t bytes);              // 32-byte aligned; null on failure
void* AlignedAllocZeroed(int32_t bytes);        // the same, every byte zero
void AlignedFree(void* block);                  // null is ignored

// Test hook: live blocks, and a countdown that fails one allocation.
struct AllocationCounters {
  long live;          // blocks allocated and not yet freed
  long total;         // allocations attempted since the last reset
  long failAt;        // 1-based attempt that fails; 0 = never
};
AllocationCounters& Allocations();
void ResetAllocationCounters();

// Runs a constructor in memory of the hook; null when memory is short.
template <typename T, typename... Args>
T* NewObject(Args&&... args) {
  void* memory = HeapAlloc(sizeof(T));
  if (memory == nullptr) return nullptr;
  return new (memory) T(static_cast<Args&&>(args)...);
}

template <typename T>
void DeleteObject(T* object) {
  if (object == nullptr) return;
  object->~T();
  HeapFree(object);
}

}  // namespace SWE

#include <new>
