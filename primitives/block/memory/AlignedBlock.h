#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Layout shared by every aligned allocator: the block starts at the first
// multiple of 32 that leaves room for one pointer, and that pointer-sized
// word holds the allocator's own address for FreeAligned.
constexpr size_t kAlignedBlockAlignment = 32;
constexpr size_t kAlignedBlockOverhead = kAlignedBlockAlignment + sizeof(void*);

// n elements of elementSize bytes, all zero when zeroed; null for n < 1, for
// a size that does not fit the address space, or when the allocator fails.
inline void* AllocateAlignedBlock(int32_t n, size_t elementSize, bool zeroed = false) {
    if (n < 1) return nullptr;
    // Computed in size_t and bounded: a request near the top of the range
    // must fail rather than wrap into a small allocation.
    if (static_cast<size_t>(n) > (SIZE_MAX - kAlignedBlockOverhead) / elementSize) return nullptr;
    const size_t bytes = static_cast<size_t>(n) * elementSize + kAlignedBlockOverhead;
    // calloc writes no byte of memory that comes new from the system, which
    // is zero already: a large block is then neither written nor touched here.
    void* p = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!p) return nullptr;
    const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + sizeof(void*) + kAlignedBlockAlignment - 1) &
                        ~static_cast<uintptr_t>(kAlignedBlockAlignment - 1);
    reinterpret_cast<void**>(a)[-1] = p;
    return reinterpret_cast<void*>(a);
}
