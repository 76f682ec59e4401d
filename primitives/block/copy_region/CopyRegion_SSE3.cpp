/*
 * Supplies the SSE3 slot by handing a kernel built here from the shared row code to
 * CopyRegionSse2, which does all checks.
 */
#include "block/copy_region/CopyRegionKernelSse2.h"

void CopyRegionKernel_SSE3(const uint8_t* src, uint8_t* dst, size_t length, bool nonTemporal) {
    CopyRegionRowSse2(src, dst, length, nonTemporal);
}

PrimStatus CopyRegion_SSE3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                           int32_t width, int32_t height) {
    return CopyRegionSse2(CopyRegionKernel_SSE3, src, srcStep, dst, dstStep, width, height);
}
