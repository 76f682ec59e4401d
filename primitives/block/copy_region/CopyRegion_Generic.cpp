/*
 * Holds the table of the four slot entries and the plain C++ entry, which copies row by row with
 * memcpy once CopySmallRegion declines.
 */
#include "block/copy_region/CopyRegion.h"

#include <cstring>

// Order matters: Generic, SSE, SSE2, SSE3. Slots beyond these four would hold null pointers.
const CopyRegionEntry CopyRegionSlotTable[kCpuSlotCount] = {
    CopyRegion_Generic, CopyRegion_SSE, CopyRegion_SSE2, CopyRegion_SSE3};

PrimStatus CopyRegion_Generic(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              int32_t width, int32_t height) {
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    if (width < 1 || height < 1) return PRIM_ERR_SIZE;
    // The encoder's small blocks: a fixed-size move a row, not a library call.
    if (CopySmallRegion(src, srcStep, dst, dstStep, width, height)) return PRIM_OK;
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep)
        std::memcpy(dst, src, static_cast<size_t>(width));
    return PRIM_OK;
}
