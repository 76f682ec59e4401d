/*
 * Checks how calls are routed through per-slot function tables, and two promises about the entries
 * reached: a null required pointer gives an error, and x87 arithmetic still works afterwards. A
 * recording operation defined here writes its slot and arguments to globals, which the tests read
 * back after calling its stub. For the real operations the tables are compared by entry address,
 * or the stubs are called with a slot selected. One test depends on no slot having been selected
 * yet in its process.
 */
#include "PrimitiveTestHarness.h"

#include "block/copy_region/CopyRegion.h"
#include "block/memory/Memory.h"
#include "block/residual/Residual.h"
#include "block/sad/Sad.h"
#include "dispatch/DispatchStub.h"
#include "dispatch/NotYetAvailable.h"

#include <gtest/gtest.h>

namespace {

using primtest::ForEachSlot;

// A stand-in operation whose entries record which one ran and what it got.
int g_ranSlot = -1;
int g_receivedA = 0;
const uint8_t* g_receivedP = nullptr;
// The result differs per slot too, so slot 2 must both record 2 and return 102; that checks the
// stub's return path separately from the globals.
template <int Slot>
PrimStatus RecordingEntry(int a, const uint8_t* p) {
    g_ranSlot = Slot;
    g_receivedA = a;
    g_receivedP = p;
    return 100 + Slot;
}
using RecordingOpEntry = PrimStatus (*)(int a, const uint8_t* p);
extern const RecordingOpEntry RecordingOpSlotTable[kCpuSlotCount];
// Entries stand in slot order, so the recorded number is also the table index the stub used.
const RecordingOpEntry RecordingOpSlotTable[kCpuSlotCount] = {RecordingEntry<0>, RecordingEntry<1>,
                                                              RecordingEntry<2>, RecordingEntry<3>};
PRIM_DISPATCH_STUB(RecordingOp);

TEST(DispatchStub, RunsTheEntryOfTheCurrentSlotWithTheCallersArguments) {
    const uint8_t byte = 0;
    ForEachSlot([&](CpuDispatchSlot slot) {
        // -1 is no slot, so the check below passes only if an entry ran in this pass.
        g_ranSlot = -1;
        EXPECT_EQ(RecordingOp(-12345, &byte), 100 + static_cast<int>(slot));
        EXPECT_EQ(g_ranSlot, static_cast<int>(slot));
        EXPECT_EQ(g_receivedA, -12345);
        EXPECT_EQ(g_receivedP, &byte);
    });
}

// Each test runs in a process of its own, so this sees the value at load.
TEST(DispatchStub, BeforeAnySelectionEveryStubRunsGeneric) {
    // This must stay ahead of anything that selects a slot, since it reads the initial value.
    EXPECT_EQ(g_cpuDispatchSlot.load(), CPU_SLOT_GENERIC);
    g_ranSlot = -1;
    RecordingOp(1, nullptr);
    EXPECT_EQ(g_ranSlot, 0);
    EXPECT_EQ(AllocAlignedSlotTable[g_cpuDispatchSlot], AllocAligned_Generic);
    EXPECT_EQ(ZeroBytesSlotTable[g_cpuDispatchSlot], ZeroBytes_Generic);
    EXPECT_EQ(FillBytesSlotTable[g_cpuDispatchSlot], FillBytes_Generic);
    EXPECT_EQ(CopyRegionSlotTable[g_cpuDispatchSlot], CopyRegion_Generic);
    EXPECT_EQ(FreeAlignedSlotTable[g_cpuDispatchSlot], FreeAligned_Generic);
}

// Aligned allocation has its own entry only in slot 3, while freeing shares one entry across the
// slots.
TEST(DispatchStub, SlotTablesHoldEachSlotsEntryAndTheSharedOnes) {
    EXPECT_EQ(AllocAlignedSlotTable[0], AllocAligned_Generic);
    EXPECT_EQ(AllocAlignedSlotTable[1], AllocAligned_Generic);
    EXPECT_EQ(AllocAlignedSlotTable[2], AllocAligned_Generic);
    EXPECT_EQ(AllocAlignedSlotTable[3], AllocAligned_SSE3);
    for (int slot = 0; slot < kCpuSlotCount; ++slot) EXPECT_EQ(FreeAlignedSlotTable[slot], FreeAligned_Generic);
    // The expected arrays are in slot order. Comparing addresses tells two entries apart even when
    // both would produce the same bytes.
    const ZeroBytesEntry zero[] = {ZeroBytes_Generic, ZeroBytes_SSE, ZeroBytes_SSE2, ZeroBytes_SSE3};
    const FillBytesEntry fill[] = {FillBytes_Generic, FillBytes_SSE, FillBytes_SSE2, FillBytes_SSE3};
    const CopyRegionEntry copy[] = {CopyRegion_Generic, CopyRegion_SSE, CopyRegion_SSE2, CopyRegion_SSE3};
    for (int slot = 0; slot < kCpuSlotCount; ++slot) {
        EXPECT_EQ(ZeroBytesSlotTable[slot], zero[slot]);
        EXPECT_EQ(FillBytesSlotTable[slot], fill[slot]);
        EXPECT_EQ(CopyRegionSlotTable[slot], copy[slot]);
    }
}

TEST(DispatchStub, NullRequiredPointerGivesNullPointerInEverySlot) {
    uint8_t byte = 0;
    ForEachSlot([&](CpuDispatchSlot) {
        EXPECT_EQ(ZeroBytes(nullptr, 16), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(FillBytes(1, nullptr, 16), PRIM_ERR_NULL_POINTER);
        // Source and destination are null in turn, with the other pointer valid, so a check on
        // just one of them fails here.
        EXPECT_EQ(CopyRegion(nullptr, 1, &byte, 1, 1, 1), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(CopyRegion(&byte, 1, nullptr, 1, 1, 1), PRIM_ERR_NULL_POINTER);
        FreeAligned(nullptr);  // ignored, not a crash
    });
}

// Entries on MMX registers must leave the x87 stack empty; with MMX state
// left behind, x87 arithmetic gives NaN.
double X87Sum(double a, double b) {
    // Where long double is the 80-bit x87 type, adding it uses the registers that MMX shares;
    // plain double may be added in SSE registers and miss the leftover state.
    long double x = a, y = b;
    volatile long double sum = x + y;
    return static_cast<double>(sum);
}

TEST(DispatchStub, SseSlotEntriesLeaveFloatingPointUsable) {
    std::vector<uint8_t> src = primtest::RandomBytes(40000, 3), dst(40000);
    primtest::ScopedSlot sse(CPU_SLOT_SSE);
    // All three values are exact in binary, so plain equality works, and a NaN equals nothing and
    // fails.
    const auto check = [] { EXPECT_EQ(X87Sum(1.5, 2.25), 3.75); };
    for (int32_t n : {1, 100, 30000}) {
        SCOPED_TRACE(n);
        ZeroBytes(dst.data(), n);
        // Checking after each call names the entry at fault and keeps a later entry from clearing
        // the state first.
        check();
        FillBytes(7, dst.data(), n);
        check();
        CopyRegion(src.data(), n, dst.data(), n, n, 1);
        check();
        CopyBytes_SSE(src.data(), dst.data(), n);
        check();
        // The + 1 keeps the count above zero: n of 1, 100 and 30000 gives 1, 51 and 15001.
        Zero16_SSE(dst.data(), n / 2 + 1);
        check();
    }
}

// The block costs, the edge test and the residuals: MMX registers in the SSE
// slot, and in the 64-bit residual kernels of the SSE2 and SSE3 slots too.
TEST(DispatchStub, BlockEntriesOnMmxRegistersLeaveFloatingPointUsable) {
    std::vector<uint8_t> a = primtest::RandomBytes(17 * 32, 4), b = primtest::RandomBytes(17 * 32, 5);
    for (CpuDispatchSlot slot : {CPU_SLOT_SSE, CPU_SLOT_SSE2, CPU_SLOT_SSE3}) {
        SCOPED_TRACE(primtest::SlotName(slot));
        primtest::ScopedSlot selected(slot);
        const auto check = [] { EXPECT_EQ(X87Sum(1.5, 2.25), 3.75); };
        uint32_t sad;
        uint16_t split[16];
        int16_t residual[256], dc[16];
        uint8_t edge;
        for (uint32_t mode : {0u, 4u, 8u, 12u}) {
            ComputeSad16x16(a.data(), 32, b.data(), 32, &sad, mode);
            check();
            ComputeSad8x8(a.data(), 32, b.data(), 32, &sad, mode);
            check();
        }
        ComputeSad4x4(a.data(), 32, b.data(), 32, &sad, 0);
        check();
        ComputeSadSplit8x8(a.data(), 32, b.data(), 32, split, 0);
        check();
        ComputeSadSplit4x4(a.data(), 32, b.data(), 32, split, 0);
        check();
        // At most 15 x 15 = 225 samples can count, so limit 255 is never exceeded; only the
        // register state afterwards matters here.
        DetectEdges16x16(a.data(), 32, 10, 255, &edge);
        check();
        ComputeResidual4x4(a.data(), 32, b.data(), 32, residual, 8, 0, 0, 0, 0);
        check();
        ComputeChromaResidual8x8(a.data(), 32, b.data(), 32, dc, residual);
        check();
        // The same call without a residual output, so both forms are followed by a check.
        ComputeChromaResidual8x8(a.data(), 32, b.data(), 32, dc, nullptr);
        check();
        ComputeLumaResidual16x16(a.data(), 32, b.data(), 32, dc, residual);
        check();
        ComputeLumaResidual16x16(a.data(), 32, b.data(), 32, dc, nullptr);
        check();
    }
}

TEST(DispatchStub, NotYetAvailableEntriesReportAnErrorNotSuccess) {
    using SomeEntry = PrimStatus (*)(const uint8_t*, int32_t, double);
    // The template takes the entry's pointer type, so the placeholder has the exact signature its
    // table needs.
    const SomeEntry entry = NotYetAvailable<SomeEntry>::Entry;
    // Only the sign is tested, which leaves the particular error code open.
    EXPECT_LT(entry(nullptr, 0, 0.0), 0);
}

}  // namespace
