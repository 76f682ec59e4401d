/*
 * Checks the byte copy kernels and Copy32 for exact results, untouched surroundings and the order
 * of their argument checks. A table lists the kernels, and ExpectCopied runs one of them for a
 * given size and pair of offsets. The tests feed it sizes around block boundaries, shifted stacks,
 * and large copies with both the real and a faked cache size.
 */
#include "PrimitiveTestHarness.h"

#include "block/memory/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using primtest::PaddedArea;

// The kernels share this signature of source, destination and byte count, so the tests call them
// directly through the table.
struct CopyVariant {
    const char* name;
    PrimStatus (*copy)(const void*, void*, int32_t);
};
const CopyVariant kCopyVariants[] = {
    {"CopyBytes_Generic", CopyBytes_Generic},
    {"CopyBytes_SSE", CopyBytes_SSE},
    {"CopyBytes_SSE2", CopyBytes_SSE2},
    {"CopyBytes_SSE3", CopyBytes_SSE3},
};

void ExpectCopied(const CopyVariant& v, size_t n, size_t srcOffset, size_t dstOffset) {
    SCOPED_TRACE(testing::Message() << v.name << " n " << n << " src+" << srcOffset << " dst+" << dstOffset);
    std::vector<uint8_t> source = primtest::RandomBytes(n + 64, static_cast<uint32_t>(n + srcOffset));
    // Moves src up to the next 64-byte boundary: an address 16 past one advances by 48, and the
    // outer remainder turns 64 into 0 for an address already on it.
    const uint8_t* src = source.data() + (64 - reinterpret_cast<uintptr_t>(source.data()) % 64) % 64;
    src += srcOffset % 16;
    // The 64 spare bytes may not cover both moves: 63 to the boundary plus an offset of 15 makes
    // 78. The copy then reads from the start of the buffer, within bounds but without the
    // requested alignment.
    if (src + n > source.data() + source.size()) src = source.data();
    PaddedArea area(n, dstOffset);
    ASSERT_EQ(v.copy(src, area.data(), static_cast<int32_t>(n)), PRIM_OK);
    EXPECT_EQ(std::memcmp(area.data(), src, n), 0);
    EXPECT_TRUE(area.SurroundingsIntact());
}

TEST(CopyBytes, EveryVariantCopiesExactlyAtEveryAlignment) {
    // Sizes lie on and next to 64, 512 and 8192. Above 600 bytes the offsets go in steps of 5,
    // which makes 16 pairs instead of 256.
    for (const CopyVariant& v : kCopyVariants)
        for (size_t n : {1u, 3u, 4u, 5u, 15u, 63u, 64u, 65u, 511u, 512u, 513u, 8191u, 8192u, 16384u, 20481u})
            for (size_t srcOffset = 0; srcOffset < 16; srcOffset += (n > 600 ? 5 : 1))
                for (size_t dstOffset = 0; dstOffset < 16; dstOffset += (n > 600 ? 5 : 1))
                    ExpectCopied(v, n, srcOffset, dstOffset);
}

// The variants are called directly here, so they get the harness's stack
// shifts by hand: a kernel that assumes a 16-aligned stack fails on i686.
TEST(CopyBytes, EveryVariantCopiesOnMisalignedStacks) {
    for (uint32_t shift : primtest::kStackShifts) {
        SCOPED_TRACE(testing::Message() << "stack misaligned by " << shift);
        for (const CopyVariant& v : kCopyVariants)
            for (size_t n : {5u, 65u, 8192u, 20481u}) {
                // Offsets 3 and 7 differ modulo 16, so source and destination cannot both be
                // brought to a 16-byte boundary by the same head copy.
                auto run = [&] { ExpectCopied(v, n, 3, 7); };
                primtest::RunOnShiftedStack(shift, run);
            }
    }
}

TEST(CopyBytes, LargeAndStreamingCopiesGiveTheSameBytes) {
    primtest::FakeCpu cpu;
    cpu.leaf2 = {0x00004201, 0, 0, 0};  // GenuineIntel with a 256 KiB cache: streaming from 128 KiB
    for (bool fake : {false, true}) {
        SCOPED_TRACE(fake ? "streaming forced" : "this machine");
        // The fake processor lasts for one pass of the loop, as the pointer gives it up when the
        // pass ends. The smallest size, 131073, is one byte more than 128 KiB.
        std::unique_ptr<primtest::ScopedFakeCpu> scoped;
        if (fake) scoped = std::make_unique<primtest::ScopedFakeCpu>(cpu);
        for (const CopyVariant& v : kCopyVariants)
            for (size_t n : {131073u, 524289u, 600000u})
                for (size_t offset : {0u, 4u, 7u}) ExpectCopied(v, n, offset, 16 - offset);
    }
}

TEST(CopyBytes, NullComesBeforeTheCountCheck) {
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {};
    for (const CopyVariant& v : kCopyVariants) {
        SCOPED_TRACE(v.name);
        // A null pointer with a count of 0 breaks both rules, and the pointer error must win.
        EXPECT_EQ(v.copy(nullptr, b, 0), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(v.copy(a, nullptr, 4), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(v.copy(a, b, 0), PRIM_ERR_SIZE);
        EXPECT_EQ(v.copy(a, b, -3), PRIM_ERR_SIZE);
        EXPECT_EQ(b[0], 0);
    }
}

TEST(Copy32, CopiesFourBytesPerValueAndChecksInOrder) {
    std::vector<uint8_t> src = primtest::RandomBytes(400, 9);
    for (int32_t n : {1, 7, 8, 9, 100}) {
        SCOPED_TRACE(n);
        // The count is in 4-byte values, so 100 of them use the whole 400-byte source. The
        // destination offset of 1 asks for an unaligned target.
        PaddedArea area(4 * static_cast<size_t>(n), 1);
        ASSERT_EQ(Copy32(src.data(), area.data(), n), PRIM_OK);
        EXPECT_EQ(std::memcmp(area.data(), src.data(), area.size()), 0);
        EXPECT_TRUE(area.SurroundingsIntact());
    }
    uint32_t dst[2] = {};
    EXPECT_EQ(Copy32(src.data(), nullptr, 0), PRIM_ERR_NULL_POINTER);
    EXPECT_EQ(Copy32(nullptr, dst, 1), PRIM_ERR_NULL_POINTER);
    EXPECT_EQ(Copy32(src.data(), dst, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(dst[0], 0u);
}

}  // namespace
