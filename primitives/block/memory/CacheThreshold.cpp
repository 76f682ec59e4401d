/*
 * Reads the processor's cache descriptors from cpuid leaf 2 and derives two byte counts: the
 * largest cache found, and that size split by the core count from leaf 4. The second function
 * builds on the first and fails with it. Neither writes its output on failure.
 */
#include "block/memory/CacheThreshold.h"

#include "dispatch/CpuDispatch.h"

const CacheDescriptor CacheDescriptorTable[25] = {
    {0x47, 0x15},
    {0x49, 0x14}, {0x29, 0x14}, {0x46, 0x14},
    {0x25, 0x13}, {0x7d, 0x13}, {0x85, 0x13}, {0x45, 0x13},
    {0x23, 0x12}, {0x87, 0x12}, {0x7c, 0x12}, {0x78, 0x12}, {0x84, 0x12}, {0x44, 0x12},
    {0x22, 0x11}, {0x7b, 0x11}, {0x86, 0x11}, {0x7f, 0x11}, {0x83, 0x11}, {0x43, 0x11},
    {0x7a, 0x10}, {0x82, 0x10}, {0x3c, 0x10}, {0x42, 0x10},
    {0, 0},
};

bool GetLargestCacheSize(size_t* bytes) {
    if (!IsGenuineIntelCpu()) return false;
    const CpuidRegisters r = QueryCpuid(2);
    if ((r.eax & 0xff) != 1) return false;  // the first answer must be complete

    uint8_t descriptors[15];
    int count = 0;
    const uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
    for (int w = 0; w < 4; ++w) {
        if (words[w] & 0x80000000u) continue;  // register holds no descriptors
        for (int b = (w == 0 ? 1 : 0); b < 4; ++b)
            descriptors[count++] = static_cast<uint8_t>(words[w] >> (8 * b));
    }
    // Table order decides, not register order, so the largest listed cache wins. Size code 0x14
    // gives 1 << (4 + 18), or 4 MiB.
    for (const CacheDescriptor* d = CacheDescriptorTable; d->descriptor != 0; ++d) {
        for (int i = 0; i < count; ++i) {
            if (descriptors[i] == d->descriptor) {
                *bytes = static_cast<size_t>(d->sizeCode >> 4) << ((d->sizeCode & 15) + 18);
                return true;
            }
        }
    }
    return false;
}

bool GetCacheShareThreshold(size_t* bytes) {
    size_t size;
    if (!GetLargestCacheSize(&size)) return false;
    // Leaf 4 keeps cores minus one in its top six bits: a 3 there means 4 cores.
    const uint32_t cores =
        static_cast<int32_t>(QueryCpuid(0).eax) >= 4 ? (QueryCpuid(4, 0).eax >> 26) + 1 : 1;
    *bytes = size / cores;
    return true;
}
