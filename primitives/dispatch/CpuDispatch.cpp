/*
 * Detects the processor with cpuid and selects the slot that every dispatch stub reads.
 * InitCpuDispatch takes the path from cpuid answers to a feature record, to a CpuType code, to a
 * slot stored in g_cpuDispatchSlot; SetCpuDispatchByType enters at the code instead. All cpuid
 * queries go through g_probe, so a replaced probe changes detection only from the next
 * InitCpuDispatch on, while the stored slot stays.
 */
#include "dispatch/CpuDispatch.h"

#include <cpuid.h>

std::atomic<CpuDispatchSlot> g_cpuDispatchSlot{CPU_SLOT_GENERIC};

namespace {

// The ID flag (bit 21) of EFLAGS can be toggled only where cpuid exists.
int HardwareCpuidSupported() {
    uint32_t before, after;
    // Flips bit 21 in a copy of EFLAGS, loads it and reads it back, then restores the saved flags.
    // The two words differ only if the flip held.
    __asm__ volatile(
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl $0x200000, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "pushl %0\n\t"
        "popfl"
        : "=&r"(before), "=&r"(after)
        :
        : "cc");
    return before != after;
}

CpuidRegisters HardwareCpuid(uint32_t leaf, uint32_t subleaf) {
    CpuidRegisters r{};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

const CpuidProbe kHardwareProbe{HardwareCpuidSupported, HardwareCpuid};
// Holds the pointer, not a copy, so a test's probe must outlive its use.
std::atomic<const CpuidProbe*> g_probe{&kHardwareProbe};

uint32_t Bit(uint32_t word, int bit) { return (word >> bit) & 1u; }

}  // namespace

CpuidRegisters QueryCpuid(uint32_t leaf, uint32_t subleaf) {
    return g_probe.load(std::memory_order_relaxed)->query(leaf, subleaf);
}

void SetCpuidProbeForTesting(const CpuidProbe* probe) {
    g_probe.store(probe ? probe : &kHardwareProbe, std::memory_order_relaxed);
}

int IsCpuidSupported() { return g_probe.load(std::memory_order_relaxed)->isSupported(); }

int IsGenuineIntelCpu() {
    // Leaf 0 spreads the vendor identification over ebx, edx and ecx, in that order.
    const CpuidRegisters r = QueryCpuid(0);
    return r.ebx == 0x756e6547 && r.edx == 0x49656e69 && r.ecx == 0x6c65746e;
}

void GetCpuFeatureRecord(CpuFeatureRecord* record) {
    const CpuidRegisters leaf1 = QueryCpuid(1);
    const CpuidRegisters extMax = QueryCpuid(0x80000000);
    // The extended leaf is read only if the processor reports it; otherwise em64t is 0.
    const uint32_t em64t = extMax.eax >= 0x80000001 ? Bit(QueryCpuid(0x80000001).edx, 29) : 0;
    const CpuidRegisters leaf0 = QueryCpuid(0);
    // The top six bits of leaf 4 eax hold the core count less one, so a field of 1 means 2 cores.
    const uint32_t cores =
        static_cast<int32_t>(leaf0.eax) >= 4 ? (QueryCpuid(4, 0).eax >> 26) + 1 : 1;
    const CpuidRegisters leaf2 = QueryCpuid(2);

    record->family = (leaf1.eax >> 8) & 15;
    record->stepping = leaf1.eax & 15;
    record->model = (leaf1.eax >> 4) & 15;
    record->featureWord = leaf1.edx;
    record->cacheDescriptors1 = leaf2.eax;
    record->cacheDescriptors2 = leaf2.edx;
    record->mmx = Bit(leaf1.edx, 23);
    record->sse = Bit(leaf1.edx, 25);
    record->sse2 = Bit(leaf1.edx, 26);
    record->htt = Bit(leaf1.edx, 28) && ((leaf1.ebx >> 16) & 0xff) > 1;
    record->sse3 = Bit(leaf1.ecx, 0);
    record->em64t = em64t;
    record->ssse3 = Bit(leaf1.ecx, 9);
    record->coresPerPackage = cores;
}

CpuType GetCpuType() {
    // Must come first: cpuid is an invalid instruction on a processor without it.
    if (!IsCpuidSupported()) return CPU_TYPE_NONE;
    CpuFeatureRecord f;
    GetCpuFeatureRecord(&f);
    if (IsGenuineIntelCpu()) {
        switch (f.family) {
        case 7:
            return CPU_TYPE_FAMILY7;
        case 15:
            if (!f.sse2) return CPU_TYPE_FAMILY15_NO_SSE2;
            if (!f.sse3) return f.htt ? CPU_TYPE_FAMILY15_SSE2_HT : CPU_TYPE_FAMILY15_SSE2;
            if (!f.em64t) return CPU_TYPE_FAMILY15_SSE3;
            return f.ssse3 ? CPU_TYPE_SSSE3 : CPU_TYPE_FAMILY15_SSE3_EM64T;
        case 5:
            return f.mmx ? CPU_TYPE_FAMILY5_MMX : CPU_TYPE_FAMILY5;
        case 6:
            // Newest feature first, since a processor with SSE3 also reports the older ones. SSSE3
            // is not told apart in this family; both codes map to the SSE3 slot.
            if (f.sse2) return f.sse3 ? CPU_TYPE_FAMILY6_SSE3 : CPU_TYPE_FAMILY6_SSE2;
            if (f.sse) return CPU_TYPE_FAMILY6_SSE;
            return f.mmx ? CPU_TYPE_FAMILY6_MMX : CPU_TYPE_FAMILY6;
        default:
            break;  // other Intel families are classified by their features
        }
    }
    // Reached by other vendors and unlisted Intel families. MMX alone yields CPU_TYPE_NONE, hence
    // the Generic slot.
    if (f.ssse3) return CPU_TYPE_SSSE3;
    if (f.sse3) return CPU_TYPE_OTHER_SSE3;
    if (f.sse2) return CPU_TYPE_OTHER_SSE2;
    if (f.sse) return CPU_TYPE_OTHER_SSE;
    return CPU_TYPE_NONE;
}

bool CpuDispatchSlotForType(CpuType code, CpuDispatchSlot* slot) {
    switch (code) {
    case -1: case CPU_TYPE_NONE: case CPU_TYPE_FAMILY5: case CPU_TYPE_FAMILY5_MMX:
    case CPU_TYPE_FAMILY6: case CPU_TYPE_FAMILY6_MMX:
        *slot = CPU_SLOT_GENERIC;
        return true;
    case CPU_TYPE_FAMILY6_SSE: case CPU_TYPE_FAMILY7: case CPU_TYPE_FAMILY15_NO_SSE2:
    case CPU_TYPE_OTHER_SSE:
        *slot = CPU_SLOT_SSE;
        return true;
    case CPU_TYPE_FAMILY15_SSE2: case CPU_TYPE_FAMILY15_SSE2_HT: case CPU_TYPE_FAMILY6_SSE2:
    case CPU_TYPE_OTHER_SSE2:
        *slot = CPU_SLOT_SSE2;
        return true;
    case CPU_TYPE_FAMILY15_SSE3: case CPU_TYPE_FAMILY6_SSE3: case CPU_TYPE_FAMILY15_SSE3_EM64T:
    case CPU_TYPE_SSSE3: case CPU_TYPE_OTHER_SSE3:
        *slot = CPU_SLOT_SSE3;
        return true;
    default:
        // *slot is left unwritten, so callers must test the result before using it.
        return false;
    }
}

PrimStatus InitCpuDispatch() {
    CpuDispatchSlot slot = CPU_SLOT_GENERIC;
    if (!CpuDispatchSlotForType(GetCpuType(), &slot)) slot = CPU_SLOT_GENERIC;
    g_cpuDispatchSlot.store(slot, std::memory_order_relaxed);
    // Only a warning: the slot chosen from the features is already stored and stays in force.
    if (!IsCpuidSupported() || !IsGenuineIntelCpu()) return PRIM_WRN_CPU_VENDOR;
    return PRIM_OK;
}

PrimStatus SetCpuDispatchByType(CpuType code) {
    CpuDispatchSlot slot;
    // An unknown code keeps the current slot. A known one is not compared with the processor, so
    // the caller must choose one it can run.
    if (!CpuDispatchSlotForType(code, &slot)) return PRIM_WRN_CPU_TYPE_UNSUPPORTED;
    g_cpuDispatchSlot.store(slot, std::memory_order_relaxed);
    return PRIM_OK;
}
