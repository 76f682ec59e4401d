#pragma once
#include <cstddef>
#include <cstdint>

// (cpuid leaf-2 descriptor byte, size code) pairs, largest caches first,
// ended by a zero descriptor. Size of a code c: (c >> 4) << ((c & 15) + 18).
struct CacheDescriptor {
    uint8_t descriptor;
    uint8_t sizeCode;
};
extern const CacheDescriptor CacheDescriptorTable[25];

// Size in bytes of the largest cache that leaf 2 reports (GenuineIntel only);
// false when there is none. Asked anew on every call.
bool GetLargestCacheSize(size_t* bytes);

// Largest cache divided by the cores per package: the range above which the
// zero and fill kernels write past the caches. False when unknown.
bool GetCacheShareThreshold(size_t* bytes);
