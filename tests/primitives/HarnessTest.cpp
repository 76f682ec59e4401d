// Checks of the checker itself: the misaligned stacks really reach the code
// under test, the stub hands the entry an aligned stack, and slots are judged
// from the processor's own answers.
#include "PrimitiveTestHarness.h"

#include "dispatch/DispatchStub.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using primtest::ForEachSlot;

template <int Slot>
__attribute__((noinline)) PrimStatus ProbeEntry(uint32_t* residue) {
    *residue = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + 4) % 16);
    return Slot;
}
using StackProbeOpEntry = PrimStatus (*)(uint32_t* residue);
extern const StackProbeOpEntry StackProbeOpSlotTable[kCpuSlotCount];
const StackProbeOpEntry StackProbeOpSlotTable[kCpuSlotCount] = {ProbeEntry<0>, ProbeEntry<1>, ProbeEntry<2>,
                                                                ProbeEntry<3>};
PRIM_DISPATCH_STUB(StackProbeOp);

TEST(Harness, ShiftedStackGivesTheStatedResidueAtTheCalleesEntry) {
    for (uint32_t shift : primtest::kStackShifts) {
        uint32_t residue = 99;
        auto probe = [&] { residue = primtest::EntryStackResidue(); };
        primtest::RunOnShiftedStack(shift, probe);
        // 12 is the ABI's aligned case (call made with esp % 16 == 0).
        EXPECT_EQ(residue, (12 + 16 - shift) % 16) << "shift " << shift;
    }
}

TEST(Harness, ForEachSlotShiftsTheStackFourWaysAndTheStubRealignsItForTheEntry) {
    std::set<uint32_t> bodies[kCpuSlotCount], entries[kCpuSlotCount];
    ForEachSlot([&](CpuDispatchSlot slot) {
        bodies[slot].insert(primtest::EntryStackResidue());
        uint32_t residue = 99;
        EXPECT_EQ(StackProbeOp(&residue), static_cast<PrimStatus>(slot));
        entries[slot].insert(residue);
    });
    for (int slot = 0; slot < kCpuSlotCount; ++slot) {
        if (!primtest::SlotRunsOnThisProcessor(static_cast<CpuDispatchSlot>(slot))) continue;
        EXPECT_EQ(bodies[slot], (std::set<uint32_t>{0, 4, 8, 12})) << "slot " << slot;
        // The entries are compiled for an aligned stack; the stub gives them one.
        EXPECT_EQ(entries[slot], (std::set<uint32_t>{12})) << "slot " << slot;
    }
}

TEST(Harness, SlotsAreJudgedFromTheProcessorsOwnAnswers) {
    EXPECT_TRUE(primtest::SlotRunsOnThisProcessor(CPU_SLOT_GENERIC));
    // The module requires SSE2; a build machine without it cannot run the suite.
    EXPECT_TRUE(primtest::SlotRunsOnThisProcessor(CPU_SLOT_SSE2));
    // A stand-in processor without SSE3 does not change the judgement.
    const bool sse3 = primtest::SlotRunsOnThisProcessor(CPU_SLOT_SSE3);
    primtest::FakeCpu cpu;
    cpu.leaf1Edx = 1u << 23;
    primtest::ScopedFakeCpu fake(cpu);
    EXPECT_EQ(QueryCpuid(1).ecx & 1, 0u);
    EXPECT_EQ(primtest::SlotRunsOnThisProcessor(CPU_SLOT_SSE3), sse3);
}

}  // namespace
