/*
 * Feeds made-up CPUID answers to the dispatch code and checks the processor type, dispatch slot,
 * status and feature record that come out. MakeCpu turns a vendor, a family and a set of Feature
 * flags into a FakeCpu, and a ScopedFakeCpu has to be in place before the code under test is
 * called. The slot lives in the global g_cpuDispatchSlot, which outlasts a test, so the tests that
 * change it hold a ScopedSlot. The last test uses no fake and asks the real processor.
 */
#include "PrimitiveTestHarness.h"

#include "dispatch/CpuDispatch.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using primtest::FakeCpu;
using primtest::ScopedFakeCpu;

// Flags private to these tests, one bit each so that they can be ORed; MakeCpu maps them to the
// CPUID register bits, whose positions differ.
enum Feature : uint32_t { MMX = 1, SSE = 2, SSE2 = 4, SSE3 = 8, SSSE3 = 16, EM64T = 32, HTT_BIT = 64, TWO_LOGICAL = 128 };

FakeCpu MakeCpu(const char* vendor, uint32_t family, uint32_t features) {
    FakeCpu cpu;
    cpu.vendor = vendor;
    cpu.leaf1Eax = (family & 15) << 8 | 0x0a5;  // model and stepping must not matter
    if (features & MMX) cpu.leaf1Edx |= 1u << 23;
    if (features & SSE) cpu.leaf1Edx |= 1u << 25;
    if (features & SSE2) cpu.leaf1Edx |= 1u << 26;
    if (features & HTT_BIT) cpu.leaf1Edx |= 1u << 28;
    // Bits 16 to 23 of leaf 1 EBX hold the number of logical processors. It is 1 unless
    // TWO_LOGICAL is given, so HTT_BIT by itself describes a package with the HTT flag but a
    // single logical processor.
    cpu.leaf1Ebx = (features & TWO_LOGICAL ? 2u : 1u) << 16;
    if (features & SSE3) cpu.leaf1Ecx |= 1u;
    if (features & SSSE3) cpu.leaf1Ecx |= 1u << 9;
    if (features & EM64T) cpu.extendedEdx |= 1u << 29;
    return cpu;
}

struct ClassificationCase {
    const char* vendor;
    uint32_t family;
    uint32_t features;
    CpuType type;
    CpuDispatchSlot slot;
    PrimStatus initStatus;
};

constexpr const char* kIntel = "GenuineIntel";
constexpr const char* kOther = "AuthenticAMD";

// Some rows set just the bits a decision should depend on: family 15 with SSE2 alone, without MMX
// or SSE, must still give the SSE2 slot. A foreign vendor turns the status into a warning, yet the
// slot still follows the features. SSSE3 has a type of its own but shares the SSE3 slot.
const ClassificationCase kClassification[] = {
    {kIntel, 5, 0, CPU_TYPE_FAMILY5, CPU_SLOT_GENERIC, PRIM_OK},
    {kIntel, 5, MMX, CPU_TYPE_FAMILY5_MMX, CPU_SLOT_GENERIC, PRIM_OK},
    {kIntel, 6, 0, CPU_TYPE_FAMILY6, CPU_SLOT_GENERIC, PRIM_OK},
    {kIntel, 6, MMX, CPU_TYPE_FAMILY6_MMX, CPU_SLOT_GENERIC, PRIM_OK},
    {kIntel, 6, MMX | SSE, CPU_TYPE_FAMILY6_SSE, CPU_SLOT_SSE, PRIM_OK},
    {kIntel, 6, MMX | SSE | SSE2, CPU_TYPE_FAMILY6_SSE2, CPU_SLOT_SSE2, PRIM_OK},
    {kIntel, 6, MMX | SSE | SSE2 | SSE3, CPU_TYPE_FAMILY6_SSE3, CPU_SLOT_SSE3, PRIM_OK},
    {kIntel, 7, 0, CPU_TYPE_FAMILY7, CPU_SLOT_SSE, PRIM_OK},  // no feature test at all
    {kIntel, 15, MMX | SSE, CPU_TYPE_FAMILY15_NO_SSE2, CPU_SLOT_SSE, PRIM_OK},
    {kIntel, 15, SSE2, CPU_TYPE_FAMILY15_SSE2, CPU_SLOT_SSE2, PRIM_OK},
    {kIntel, 15, SSE2 | HTT_BIT, CPU_TYPE_FAMILY15_SSE2, CPU_SLOT_SSE2, PRIM_OK},  // one logical processor
    {kIntel, 15, SSE2 | HTT_BIT | TWO_LOGICAL, CPU_TYPE_FAMILY15_SSE2_HT, CPU_SLOT_SSE2, PRIM_OK},
    {kIntel, 15, SSE2 | SSE3, CPU_TYPE_FAMILY15_SSE3, CPU_SLOT_SSE3, PRIM_OK},
    {kIntel, 15, SSE2 | SSE3 | EM64T, CPU_TYPE_FAMILY15_SSE3_EM64T, CPU_SLOT_SSE3, PRIM_OK},
    {kIntel, 15, SSE2 | SSE3 | EM64T | SSSE3, CPU_TYPE_SSSE3, CPU_SLOT_SSE3, PRIM_OK},
    {kIntel, 4, MMX | SSE | SSE2, CPU_TYPE_OTHER_SSE2, CPU_SLOT_SSE2, PRIM_OK},  // fallback, still Intel
    {kIntel, 14, SSE2 | SSE3, CPU_TYPE_OTHER_SSE3, CPU_SLOT_SSE3, PRIM_OK},
    {kOther, 6, MMX | SSE, CPU_TYPE_OTHER_SSE, CPU_SLOT_SSE, PRIM_WRN_CPU_VENDOR},
    {kOther, 15, SSE | SSE2, CPU_TYPE_OTHER_SSE2, CPU_SLOT_SSE2, PRIM_WRN_CPU_VENDOR},
    {kOther, 15, SSE2 | SSE3, CPU_TYPE_OTHER_SSE3, CPU_SLOT_SSE3, PRIM_WRN_CPU_VENDOR},
    {kOther, 15, SSE2 | SSE3 | SSSE3, CPU_TYPE_SSSE3, CPU_SLOT_SSE3, PRIM_WRN_CPU_VENDOR},
    {kOther, 5, MMX, CPU_TYPE_NONE, CPU_SLOT_GENERIC, PRIM_WRN_CPU_VENDOR},
};

TEST(CpuDispatch, ClassifiesProcessorsFromTheirCpuidAnswers) {
    for (const ClassificationCase& c : kClassification) {
        SCOPED_TRACE(testing::Message() << c.vendor << " family " << c.family << " features 0x" << std::hex
                                        << c.features);
        const FakeCpu cpu = MakeCpu(c.vendor, c.family, c.features);
        ScopedFakeCpu fake(cpu);
        primtest::ScopedSlot restore(CPU_SLOT_GENERIC);
        EXPECT_EQ(GetCpuType(), c.type);
        EXPECT_EQ(InitCpuDispatch(), c.initStatus);
        EXPECT_EQ(g_cpuDispatchSlot.load(), c.slot);
    }
}

TEST(CpuDispatch, WithoutCpuidTheGenericSlotStaysAndInitWarns) {
    // These features would earn the SSE3 slot if they were read, so the generic result expected
    // below has to come from hasCpuid.
    FakeCpu cpu = MakeCpu(kIntel, 6, MMX | SSE | SSE2 | SSE3);
    cpu.hasCpuid = false;
    ScopedFakeCpu fake(cpu);
    primtest::ScopedSlot restore(CPU_SLOT_SSE2);
    EXPECT_EQ(GetCpuType(), CPU_TYPE_NONE);
    EXPECT_EQ(InitCpuDispatch(), PRIM_WRN_CPU_VENDOR);
    EXPECT_EQ(g_cpuDispatchSlot.load(), CPU_SLOT_GENERIC);
}

TEST(CpuDispatch, FeatureRecordFieldsComeFromTheirLeaves) {
    // SSE and SSE3 are left out while their neighbours are set, so a field that reads the wrong
    // bit shows up as a wrong 0 or 1.
    FakeCpu cpu = MakeCpu(kIntel, 6, MMX | SSE2 | SSSE3 | EM64T | HTT_BIT | TWO_LOGICAL);
    cpu.leaf1Eax = 0x00000f4b;  // family 15 in bits 8..11, model 4, stepping 11
    cpu.leaf2 = {0x00000001, 0, 0, 0x002c0043};
    // Bits 26 to 31 of leaf 4 EAX hold the core count less one, so 3 must be reported as 4 cores.
    cpu.leaf4Eax = 3u << 26;
    ScopedFakeCpu fake(cpu);
    CpuFeatureRecord r;
    GetCpuFeatureRecord(&r);
    EXPECT_EQ(r.family, 15u);
    EXPECT_EQ(r.model, 4u);
    EXPECT_EQ(r.stepping, 11u);
    EXPECT_EQ(r.featureWord, cpu.leaf1Edx);
    EXPECT_EQ(r.cacheDescriptors1, 1u);
    EXPECT_EQ(r.cacheDescriptors2, 0x002c0043u);
    EXPECT_EQ(r.mmx, 1u);
    EXPECT_EQ(r.sse, 0u);
    EXPECT_EQ(r.sse2, 1u);
    EXPECT_EQ(r.htt, 1u);
    EXPECT_EQ(r.sse3, 0u);
    EXPECT_EQ(r.em64t, 1u);
    EXPECT_EQ(r.ssse3, 1u);
    EXPECT_EQ(r.coresPerPackage, 4u);

    // The fake was installed before these changes, so this part relies on it reading cpu itself
    // and not a copy. Lowering the leaf limits must hide values that are still set in cpu.
    cpu.maxLeaf = 2;             // no leaf 4: one core
    cpu.maxExtendedLeaf = 0x80000000;  // no leaf 0x80000001: no EM64T
    GetCpuFeatureRecord(&r);
    EXPECT_EQ(r.coresPerPackage, 1u);
    EXPECT_EQ(r.em64t, 0u);
}

TEST(CpuDispatch, SetByTypeMapsEveryListedCodeAndRejectsOthers) {
    struct Case {
        CpuType code;
        CpuDispatchSlot slot;
    };
    const Case listed[] = {
        {-1, CPU_SLOT_GENERIC}, {0, CPU_SLOT_GENERIC}, {1, CPU_SLOT_GENERIC}, {2, CPU_SLOT_GENERIC},
        {3, CPU_SLOT_GENERIC}, {4, CPU_SLOT_GENERIC}, {5, CPU_SLOT_SSE}, {0x10, CPU_SLOT_SSE},
        {0x11, CPU_SLOT_SSE}, {0x40, CPU_SLOT_SSE}, {6, CPU_SLOT_SSE2}, {7, CPU_SLOT_SSE2},
        {9, CPU_SLOT_SSE2}, {0x41, CPU_SLOT_SSE2}, {8, CPU_SLOT_SSE3}, {0x0a, CPU_SLOT_SSE3},
        {0x20, CPU_SLOT_SSE3}, {0x21, CPU_SLOT_SSE3}, {0x42, CPU_SLOT_SSE3},
    };
    primtest::ScopedSlot restore(CPU_SLOT_GENERIC);
    for (const Case& c : listed) {
        SCOPED_TRACE(c.code);
        // Start from a slot other than the expected one, so that a call which returns PRIM_OK
        // without storing anything fails.
        g_cpuDispatchSlot.store(c.slot == CPU_SLOT_SSE3 ? CPU_SLOT_GENERIC : CPU_SLOT_SSE3);
        EXPECT_EQ(SetCpuDispatchByType(c.code), PRIM_OK);
        EXPECT_EQ(g_cpuDispatchSlot.load(), c.slot);
    }
    // Codes next to the listed ones, such as -2 below -1 and 0x0b above 0x0a, must leave the
    // stored SSE2 slot as it was.
    for (CpuType code : {-2, 0x0b, 0x0f, 0x12, 0x22, 0x43, 0x7fffffff}) {
        SCOPED_TRACE(code);
        g_cpuDispatchSlot.store(CPU_SLOT_SSE2);
        EXPECT_EQ(SetCpuDispatchByType(code), PRIM_WRN_CPU_TYPE_UNSUPPORTED);
        EXPECT_EQ(g_cpuDispatchSlot.load(), CPU_SLOT_SSE2);
    }
}

TEST(CpuDispatch, ThisMachineSelectsAValidSlot) {
    primtest::ScopedSlot restore(CPU_SLOT_GENERIC);
    const PrimStatus status = InitCpuDispatch();
    EXPECT_TRUE(status == PRIM_OK || status == PRIM_WRN_CPU_VENDOR) << status;
    EXPECT_LT(static_cast<uint32_t>(g_cpuDispatchSlot.load()), 4u);
    EXPECT_NE(IsCpuidSupported(), 0);
    // The test machine runs every variant, so it must offer at least SSE3.
    EXPECT_EQ(g_cpuDispatchSlot.load(), CPU_SLOT_SSE3);
}

}  // namespace
