#pragma once
#include "dispatch/PrimStatus.h"

#include <atomic>
#include <cstdint>

// The primitives are compiled for a 16-byte aligned stack on entry. A
// function that the module's other code calls by name rather than through a
// stub (dispatch/DispatchStub.h) realigns it once on entry.
#define PRIM_STACK_ENTRY __attribute__((force_align_arg_pointer))

// The processor variant every dispatch stub runs; also the index into every
// operation's slot table.
enum CpuDispatchSlot : uint32_t {
    CPU_SLOT_GENERIC = 0,  // no SIMD instructions
    CPU_SLOT_SSE = 1,      // MMX registers with the SSE integer instructions
    CPU_SLOT_SSE2 = 2,
    CPU_SLOT_SSE3 = 3,     // SSE2 with lddqu for unaligned loads
};
constexpr int kCpuSlotCount = 4;

// Generic from load until the first selection. Written without a lock: every
// writer on one machine stores the same value, so relaxed ordering suffices.
extern std::atomic<CpuDispatchSlot> g_cpuDispatchSlot;

using CpuType = int32_t;
constexpr CpuType CPU_TYPE_NONE = 0;
constexpr CpuType CPU_TYPE_FAMILY5 = 1;
constexpr CpuType CPU_TYPE_FAMILY5_MMX = 2;
constexpr CpuType CPU_TYPE_FAMILY6 = 3;
constexpr CpuType CPU_TYPE_FAMILY6_MMX = 4;
constexpr CpuType CPU_TYPE_FAMILY6_SSE = 5;
constexpr CpuType CPU_TYPE_FAMILY15_SSE2 = 6;
constexpr CpuType CPU_TYPE_FAMILY15_SSE2_HT = 7;
constexpr CpuType CPU_TYPE_FAMILY15_SSE3 = 8;
constexpr CpuType CPU_TYPE_FAMILY6_SSE2 = 9;
constexpr CpuType CPU_TYPE_FAMILY6_SSE3 = 0x0a;
constexpr CpuType CPU_TYPE_FAMILY7 = 0x10;
constexpr CpuType CPU_TYPE_FAMILY15_NO_SSE2 = 0x11;
constexpr CpuType CPU_TYPE_FAMILY15_SSE3_EM64T = 0x20;
constexpr CpuType CPU_TYPE_SSSE3 = 0x21;
constexpr CpuType CPU_TYPE_OTHER_SSE = 0x40;
constexpr CpuType CPU_TYPE_OTHER_SSE2 = 0x41;
constexpr CpuType CPU_TYPE_OTHER_SSE3 = 0x42;

struct CpuFeatureRecord {
    uint32_t family;             // bits 8..11 of leaf 1 eax (base family only)
    uint32_t stepping;
    uint32_t model;
    uint32_t featureWord;        // leaf 1 edx
    uint32_t cacheDescriptors1;  // leaf 2 eax
    uint32_t cacheDescriptors2;  // leaf 2 edx
    uint32_t mmx;
    uint32_t sse;
    uint32_t sse2;
    uint32_t htt;                // bit 28 and more than one logical processor
    uint32_t sse3;
    uint32_t em64t;
    uint32_t ssse3;
    uint32_t coresPerPackage;
};

PRIM_STACK_ENTRY PrimStatus InitCpuDispatch();
CpuType GetCpuType();
PrimStatus SetCpuDispatchByType(CpuType code);
int IsCpuidSupported();
int IsGenuineIntelCpu();
PRIM_STACK_ENTRY void GetCpuFeatureRecord(CpuFeatureRecord* record);

// The slot of a CpuType code; false for codes without one.
bool CpuDispatchSlotForType(CpuType code, CpuDispatchSlot* slot);

// Every cpuid answer the primitives use goes through this probe, so that
// tests can stand in for processors the build machine is not.
struct CpuidRegisters {
    uint32_t eax, ebx, ecx, edx;
};
struct CpuidProbe {
    int (*isSupported)();
    CpuidRegisters (*query)(uint32_t leaf, uint32_t subleaf);
};
CpuidRegisters QueryCpuid(uint32_t leaf, uint32_t subleaf = 0);
// Null restores the processor's own answers. For tests only.
void SetCpuidProbeForTesting(const CpuidProbe* probe);
