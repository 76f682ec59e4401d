/*
 * Checks the byte fill and zero routines, and the 16-bit zero routine, for exact coverage of the
 * range and for their error codes. Most tests go through ExpectFilled, which runs one call on a
 * padded buffer and looks at both the range and the bytes around it. ForEachSlot repeats the work
 * per dispatch slot, while Zero16 is called by variant directly. Fake processors, in force only
 * for their scope, drive the cache threshold lookup and the large-range paths.
 */
#include "PrimitiveTestHarness.h"

#include "block/memory/CacheThreshold.h"
#include "block/memory/Memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using primtest::ForEachSlot;
using primtest::PaddedArea;

// Sizes around every branch of every kernel: overlapping small stores,
// alignment heads, 64-byte runs, the SSE streaming switch and the SSE2
// non-temporal limit.
const size_t kSizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 70, 127, 128, 129,
                         20479, 20480, 20481, 262144, 262145};

// With zero set the call takes no value, so the caller must pass value 0 for the comparison to
// hold. Wrong bytes are summed into one count, so a broken fill of 262145 bytes gives one failure
// instead of thousands.
void ExpectFilled(uint8_t value, size_t n, size_t offset, bool zero) {
    SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset << " value " << int(value));
    PaddedArea area(n, offset);
    const PrimStatus status = zero ? ZeroBytes(area.data(), static_cast<int32_t>(n))
                                   : FillBytes(value, area.data(), static_cast<int32_t>(n));
    ASSERT_EQ(status, PRIM_OK);
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i) wrong += area.data()[i] != value;
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(area.SurroundingsIntact());
}

TEST(ZeroFill, EverySlotWritesExactlyTheRange) {
    ForEachSlot([](CpuDispatchSlot) {
        for (size_t n : kSizes) {
            const size_t offsets = n < 300 ? 32 : 3;  // every alignment for small ranges
            for (size_t offset = 0; offset < offsets; ++offset) {
                ExpectFilled(0, n, offset, true);
                ExpectFilled(0x80, n, offset, false);
                ExpectFilled(0xff, n, offset, false);
            }
        }
    });
}

// A null pointer is paired with a size that is also bad, 0 or -1, so the expected null error
// proves that the pointer is tested before the size.
TEST(ZeroFill, BadArgumentsWriteNothingAndNullComesFirst) {
    ForEachSlot([](CpuDispatchSlot) {
        PaddedArea area(16, 0);
        EXPECT_EQ(ZeroBytes(area.data(), 0), PRIM_ERR_SIZE);
        EXPECT_EQ(FillBytes(9, area.data(), -5), PRIM_ERR_SIZE);
        EXPECT_EQ(FillBytes(9, area.data(), INT32_MIN), PRIM_ERR_SIZE);
        EXPECT_EQ(ZeroBytes(nullptr, 0), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(FillBytes(9, nullptr, -1), PRIM_ERR_NULL_POINTER);
        for (size_t i = 0; i < 16; ++i) EXPECT_EQ(area.data()[i], PaddedArea::kPattern);
        EXPECT_TRUE(area.SurroundingsIntact());
    });
}

// A stand-in Intel processor whose leaf 2 reports a 256 KiB cache, so that
// large ranges take the non-temporal paths whatever the build machine has.
primtest::FakeCpu SmallCacheIntel(const char* vendor) {
    primtest::FakeCpu cpu;
    cpu.vendor = vendor;
    // CPUID leaf 1 EDX bits 23, 25 and 26 announce MMX, SSE and SSE2.
    cpu.leaf1Edx = (1u << 23) | (1u << 25) | (1u << 26);
    cpu.leaf2 = {0x00004201, 0, 0, 0};  // count byte 1, descriptor 0x42
    cpu.leaf4Eax = 1u << 26;            // two cores
    return cpu;
}

TEST(ZeroFill, CacheThresholdComesFromLeafTwoDescriptors) {
    struct Case {
        const char* name;
        const char* vendor;
        CpuidRegisters leaf2;
        uint32_t leaf4Eax;
        bool found;
        size_t threshold;
    };
    // In 0x00470001 the low byte is the count 1 and 0x47 is the descriptor for 8 MiB. The leaf 4
    // field in bits 26 and up holds cores minus one, so 3 means four cores and 8 MiB / 4 = 2 MiB.
    // In the "first table row wins" case 0x42 sits in an earlier register than 0x49, yet the
    // result is 4 MiB, so table order decides and not register order.
    const Case cases[] = {
        {"8 MiB, one core", "GenuineIntel", {0x00470001, 0, 0, 0}, 0, true, 8u << 20},
        {"8 MiB, four cores", "GenuineIntel", {0x00470001, 0, 0, 0}, 3u << 26, true, 2u << 20},
        {"first table row wins", "GenuineIntel", {0x00420001, 0, 0, 0x00000049}, 0, true, 4u << 20},
        {"descriptor in ebx", "GenuineIntel", {0x00000001, 0x00007d00, 0, 0}, 0, true, 2u << 20},
        {"register with bit 31 ignored", "GenuineIntel", {0x00000001, 0x80000047, 0, 0}, 0, false, 0},
        {"count byte not 1", "GenuineIntel", {0x00470002, 0, 0, 0}, 0, false, 0},
        {"no known descriptor", "GenuineIntel", {0x00ff0001, 0, 0, 0}, 0, false, 0},
        {"other vendor", "AuthenticAMD", {0x00470001, 0, 0, 0}, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        primtest::FakeCpu cpu;
        cpu.vendor = c.vendor;
        cpu.leaf2 = c.leaf2;
        cpu.leaf4Eax = c.leaf4Eax;
        primtest::ScopedFakeCpu fake(cpu);
        size_t threshold = 0;
        EXPECT_EQ(GetCacheShareThreshold(&threshold), c.found);
        // The threshold is compared only on success; a failed lookup promises nothing here about
        // the output.
        if (c.found) {
            EXPECT_EQ(threshold, c.threshold);
        }
    }
}

TEST(ZeroFill, NonTemporalPathsGiveTheSameBytes) {
    // The second vendor has the same leaf 2 data, but the lookup rejects it, so the fills also run
    // with no threshold found.
    for (const char* vendor : {"GenuineIntel", "AuthenticAMD"}) {
        SCOPED_TRACE(vendor);
        const primtest::FakeCpu cpu = SmallCacheIntel(vendor);
        primtest::ScopedFakeCpu fake(cpu);
        ForEachSlot([](CpuDispatchSlot) {
            // Both sizes exceed 256 KiB and leave a tail after whole 64-byte runs: 1 byte for
            // 262145 and 33 for 300001, counted from an aligned start.
            for (size_t n : {262145u, 300001u}) {
                for (size_t offset : {0u, 1u, 9u}) {
                    ExpectFilled(0, n, offset, true);
                    ExpectFilled(0x3c, n, offset, false);
                }
            }
        });
    }
}

TEST(Zero16, ClearsExactlyTwoBytesPerValue) {
    struct Variant {
        const char* name;
        PrimStatus (*zero)(void*, int32_t);
    };
    for (const Variant& v : {Variant{"Generic", Zero16_Generic}, Variant{"SSE", Zero16_SSE}}) {
        SCOPED_TRACE(v.name);
        // The count is in 16-bit values, so 10240 means 20480 bytes, and its neighbours step one
        // value to each side of that size.
        for (int32_t n : {1, 4, 16, 10239, 10240, 10241}) {
            SCOPED_TRACE(n);
            PaddedArea area(2 * static_cast<size_t>(n), 2);
            ASSERT_EQ(v.zero(area.data(), n), PRIM_OK);
            size_t wrong = 0;
            for (size_t i = 0; i < area.size(); ++i) wrong += area.data()[i] != 0;
            EXPECT_EQ(wrong, 0u);
            EXPECT_TRUE(area.SurroundingsIntact());
        }
        PaddedArea area(8, 0);
        EXPECT_EQ(v.zero(nullptr, 0), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(v.zero(area.data(), 0), PRIM_ERR_SIZE);
        EXPECT_EQ(v.zero(area.data(), -1), PRIM_ERR_SIZE);
        EXPECT_TRUE(area.SurroundingsIntact());
        EXPECT_EQ(area.data()[0], PaddedArea::kPattern);
    }
}

}  // namespace
