#include "PrimitiveTestHarness.h"

#include "block/memory/Memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <malloc.h>

namespace {

using primtest::ForEachSlot;

// The block is 32-aligned, the word before it holds the allocation that
// contains it (the runtime's _msize accepts it and reports the size asked
// for), and all n bytes are usable.
void ExpectAlignedBlock(void* block, int32_t n, size_t elementSize) {
    ASSERT_NE(block, nullptr);
    const uintptr_t a = reinterpret_cast<uintptr_t>(block);
    EXPECT_EQ(a % 32, 0u);
    void* allocation = static_cast<void**>(block)[-1];
    const uintptr_t p = reinterpret_cast<uintptr_t>(allocation);
    EXPECT_GE(a, p + 4);
    EXPECT_LE(a, p + 35);
    const size_t wanted = static_cast<size_t>(n) * elementSize;
    EXPECT_EQ(_msize(allocation), wanted + 36);
    EXPECT_LE(a + wanted, p + _msize(allocation));
    std::memset(block, 0x5a, wanted);
}

TEST(AlignedAlloc, EverySlotReturnsAlignedBlocksThatFreeAlignedReleases) {
    ForEachSlot([](CpuDispatchSlot) {
        for (int32_t n : {1, 2, 31, 32, 33, 1000, 1 << 20}) {
            SCOPED_TRACE(n);
            void* block = AllocAligned(n);
            ExpectAlignedBlock(block, n, 1);
            FreeAligned(block);
        }
    });
}

TEST(AlignedAlloc, TypedAllocatorsKeepTheSameLayout) {
    struct Allocator {
        const char* name;
        void* (*allocate)(int32_t);
        size_t elementSize;
    };
    const Allocator allocators[] = {
        {"32 Generic", AllocAligned32_Generic, 4}, {"32 SSE3", AllocAligned32_SSE3, 4},
        {"16 Generic", AllocAligned16_Generic, 2}, {"16 SSE3", AllocAligned16_SSE3, 2},
        {"zeroed", AllocAlignedZeroed_Generic, 1},
    };
    for (const Allocator& allocator : allocators) {
        SCOPED_TRACE(allocator.name);
        for (int32_t n : {1, 7, 8, 4097}) {
            void* block = allocator.allocate(n);
            ExpectAlignedBlock(block, n, allocator.elementSize);
            FreeAligned_Generic(block);
        }
        EXPECT_EQ(allocator.allocate(0), nullptr);
        EXPECT_EQ(allocator.allocate(-1), nullptr);
    }
}

// Every byte is zero, in memory that a block freed just before had filled
// (the runtime hands it out again) as in memory new from the system.
TEST(AlignedAlloc, ZeroedBlocksHoldOnlyZeroes) {
    for (int32_t n : {1, 33, 1000, 70000, 4 << 20}) {
        SCOPED_TRACE(n);
        for (int round = 0; round < 3; ++round) {
            void* dirty = AllocAligned_Generic(n);
            ASSERT_NE(dirty, nullptr);
            std::memset(dirty, 0x5a, static_cast<size_t>(n));
            FreeAligned_Generic(dirty);
            auto* block = static_cast<const uint8_t*>(AllocAlignedZeroed_Generic(n));
            ASSERT_NE(block, nullptr);
            int32_t nonZero = 0;
            for (int32_t i = 0; i < n; ++i) nonZero += block[i] != 0;
            EXPECT_EQ(nonZero, 0);
            FreeAligned_Generic(const_cast<uint8_t*>(block));
        }
    }
}

TEST(AlignedAlloc, CountsBelowOneGiveNull) {
    ForEachSlot([](CpuDispatchSlot) {
        EXPECT_EQ(AllocAligned(0), nullptr);
        EXPECT_EQ(AllocAligned(-1), nullptr);
        EXPECT_EQ(AllocAligned(INT_MIN), nullptr);
    });
}

// n * element size + 36 must not wrap around into a small allocation.
TEST(AlignedAlloc, RequestsBeyondTheAddressSpaceFailInsteadOfWrapping) {
    EXPECT_EQ(AllocAligned32_Generic(INT_MAX), nullptr);
    EXPECT_EQ(AllocAligned32_SSE3(0x40000000), nullptr);
    EXPECT_EQ(AllocAligned16_Generic(INT_MAX), nullptr);
}

}  // namespace
