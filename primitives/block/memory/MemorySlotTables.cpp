#include "block/memory/Memory.h"

// Allocation has nothing to gain from SIMD: one release for every slot, and
// only the SSE3 allocator adds a prefetch.
const AllocAlignedEntry AllocAlignedSlotTable[kCpuSlotCount] = {
    AllocAligned_Generic, AllocAligned_Generic, AllocAligned_Generic, AllocAligned_SSE3};
const FreeAlignedEntry FreeAlignedSlotTable[kCpuSlotCount] = {
    FreeAligned_Generic, FreeAligned_Generic, FreeAligned_Generic, FreeAligned_Generic};
const ZeroBytesEntry ZeroBytesSlotTable[kCpuSlotCount] = {
    ZeroBytes_Generic, ZeroBytes_SSE, ZeroBytes_SSE2, ZeroBytes_SSE3};
const FillBytesEntry FillBytesSlotTable[kCpuSlotCount] = {
    FillBytes_Generic, FillBytes_SSE, FillBytes_SSE2, FillBytes_SSE3};
