#pragma once
// Helpers shared by the primitive checks: run code in each dispatch slot,
// random and guarded buffers, and a stand-in processor for cpuid answers.
#include "dispatch/CpuDispatch.h"

#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace primtest {

constexpr CpuDispatchSlot kAllSlots[kCpuSlotCount] = {CPU_SLOT_GENERIC, CPU_SLOT_SSE, CPU_SLOT_SSE2,
                                                      CPU_SLOT_SSE3};
const char* SlotName(CpuDispatchSlot slot);

// Sets g_cpuDispatchSlot for a scope, so stubs run that slot's entry.
class ScopedSlot {
public:
    explicit ScopedSlot(CpuDispatchSlot slot);
    ~ScopedSlot();
    ScopedSlot(const ScopedSlot&) = delete;
    ScopedSlot& operator=(const ScopedSlot&) = delete;

private:
    CpuDispatchSlot previous_;
};

// --- Misaligned stacks ------------------------------------------------------
// i686 Windows promises only 4-byte stack alignment. RunOnShiftedStack calls
// fn(arg) with the stack pointer at the call 16-aligned minus shift bytes, so
// that the callee's entry sees esp % 16 == (12 - shift) % 16 (shift 0 is the
// aligned case); every frame in between keeps that offset.
constexpr uint32_t kStackShifts[] = {0, 4, 8, 12};
extern "C" void primtest_CallOnShiftedStack(void (*fn)(void*), void* arg, uint32_t shift)
    __asm__("primtest_call_on_shifted_stack");

template <typename Fn>
void RunOnShiftedStack(uint32_t shift, Fn& fn) {
    primtest_CallOnShiftedStack([](void* p) { (*static_cast<Fn*>(p))(); }, &fn, shift);
}

// A probe for the harness's own check: esp % 16 at its entry.
uint32_t EntryStackResidue();

// The entries and kernels expect the aligned stack the encoder keeps: only
// the dispatch stubs realign (dispatch/DispatchStub.h). A body that runs on
// a shifted stack calls an entry by name through this.
template <typename Result, typename... Params, typename... Args>
__attribute__((force_align_arg_pointer, noinline)) Result CallOnAlignedStack(Result (*fn)(Params...),
                                                                             Args... args) {
    return fn(args...);
}

// --- Slots the processor lacks ------------------------------------------------
// Judged from the processor's own cpuid answers, read once before any test
// installs a stand-in processor.
bool SlotRunsOnThisProcessor(CpuDispatchSlot slot);

// Runs body(slot) once per slot with the slot selected and named in failures,
// and each time on every stack shift of kStackShifts. A slot the processor
// cannot run is not run; it is reported: the test ends as skipped with the
// slots named (a failure of another slot still fails it).
template <typename Body>
void ForEachSlot(Body body) {
    std::string skipped;
    for (CpuDispatchSlot slot : kAllSlots) {
        if (!SlotRunsOnThisProcessor(slot)) {
            skipped += std::string(skipped.empty() ? "" : ", ") + SlotName(slot);
            continue;
        }
        SCOPED_TRACE(SlotName(slot));
        ScopedSlot selected(slot);
        for (uint32_t shift : kStackShifts) {
            SCOPED_TRACE(testing::Message() << "stack misaligned by " << shift);
            auto run = [&] { body(slot); };
            RunOnShiftedStack(shift, run);
        }
    }
    if (!skipped.empty()) {
        testing::Test::RecordProperty("skipped_slots", skipped);
        GTEST_SKIP() << "not checked, the processor lacks: " << skipped;
    }
}

// A block whose last byte is the last readable byte before a no-access page
// (guardBefore: whose first byte follows a no-access page instead). rows of
// width bytes, step apart (step >= width).
class GuardedBlock {
public:
    GuardedBlock(int32_t rows, int32_t width, int32_t step, bool guardBefore = false);
    uint8_t* data() { return buffer_.data(); }
    size_t size() const { return buffer_.size(); }

private:
    testsupport::GuardedBuffer buffer_;
};

// Deterministic pseudo-random bytes (fixed seed per call site).
void FillRandom(uint8_t* p, size_t n, uint32_t seed);
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

// A destination area with known bytes on both sides, to prove that an
// operation writes exactly [data(), data() + size()) and nothing around it.
class PaddedArea {
public:
    static constexpr size_t kPadding = 64;
    static constexpr uint8_t kPattern = 0xa5;
    // offset: distance of data() past a multiple of 64, for alignment cases.
    PaddedArea(size_t size, size_t offset);
    uint8_t* data() { return storage_.data() + start_; }
    size_t size() const { return size_; }
    // True when no byte outside the area changed.
    bool SurroundingsIntact() const;

private:
    std::vector<uint8_t> storage_;
    size_t start_ = 0;
    size_t size_ = 0;
};

// A processor described by its cpuid answers; installed with ScopedFakeCpu.
struct FakeCpu {
    bool hasCpuid = true;
    const char* vendor = "GenuineIntel";
    uint32_t maxLeaf = 4;
    uint32_t leaf1Eax = 0, leaf1Ebx = 0, leaf1Ecx = 0, leaf1Edx = 0;
    uint32_t maxExtendedLeaf = 0x80000001;
    uint32_t extendedEdx = 0;
    CpuidRegisters leaf2{0, 0, 0, 0};
    uint32_t leaf4Eax = 0;
};

class ScopedFakeCpu {
public:
    explicit ScopedFakeCpu(const FakeCpu& cpu);
    ~ScopedFakeCpu();
    ScopedFakeCpu(const ScopedFakeCpu&) = delete;
    ScopedFakeCpu& operator=(const ScopedFakeCpu&) = delete;
};

}  // namespace primtest
