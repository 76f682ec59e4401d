// Entry and general engine of the SSE3 slot.
#include "block/memory/Memory.h"
#include "resize/ResizeEngine.h"
#include "resize/ResizeKernelsSse2.h"

namespace {
// Binds the table from LanczosKernelTable() so that the SSE3 weight builder fits the
// three-argument slot in kOps.
void LanczosWeights(const float* t, int32_t n, float* w) { MakeLanczosWeights_SSE3(t, n, w, LanczosKernelTable()); }
// Filled by position, so the order must follow the fields of ResizeGeneralOps; both linear kernels
// are defined further down.
const ResizeGeneralOps kOps = {AllocAligned32_SSE3, AllocAligned16_SSE3, LanczosWeights, ResizeLinearHorC1U8_SSE3, ResizeLinearVerU8_SSE3};
}  // namespace

PrimStatus ResizeGeneral_SSE3(RESIZE_PLANE_ARGS, RESIZE_GENERAL_TAIL) {
    return ResizeGeneralWithOps(kOps, src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight,
                                xFactor, yFactor, xShift, yShift, pixelStride, channels, dataType, planar,
                                interpolation, factorIsRatio);
}

// Super-sampling accepts no factor above 1, so if either axis enlarges, as with 0.5 and 2.0, the
// general engine gets the call with RESIZE_SUPER unchanged. A zero or negative factor does pass
// this test, and the super-sampler answers it with an error status.
PrimStatus ResizePlane_SSE3(RESIZE_PLANE_ARGS, int32_t interpolation) {
    // A NaN factor fails the test and goes to the engine.
    if (interpolation == RESIZE_SUPER && 1.0 >= xFactor && 1.0 >= yFactor)
        return ResizeSuperSample_SSE3(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight,
                                    xFactor, yFactor, 1, RESIZE_LAYOUT_C1, RESIZE_TYPE_U8, 0);
    // Fixed here: no shift, pixel stride 1, one channel, U8, not planar, and factorIsRatio set.
    return ResizeGeneral_SSE3(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight, xFactor,
                            yFactor, 0.0, 0.0, 1, 1, RESIZE_TYPE_U8, 0, interpolation, 1);
}

void ResizeLinearVerU8_SSE3(uint8_t* dst, int32_t count, uint32_t wy, const uint16_t* row0, const uint16_t* row1) {
    LinearVerU8Sse2(dst, count, wy, row0, row1);
}

void ResizeLinearHorC1U8_SSE3(const uint8_t* src, int32_t count, const int32_t* xOffsets, const uint16_t* xWeights,
                              uint16_t* buffer) {
    LinearHorC1U8Sse2(src, count, xOffsets, xWeights, buffer);
}
