#pragma once
// Helpers shared by the primitive checks: run code in each dispatch slot,
// random and guarded buffers, and a stand-in processor for cpuid answers.
#include "dispatch/CpuDispatch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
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

// Runs body(slot) once per slot with the slot selected and named in failures.
template <typename Body>
void ForEachSlot(Body body) {
    for (CpuDispatchSlot slot : kAllSlots) {
        SCOPED_TRACE(SlotName(slot));
        ScopedSlot selected(slot);
        body(slot);
    }
}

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
