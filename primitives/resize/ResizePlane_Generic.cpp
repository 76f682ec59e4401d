// Entry and general engine of the Generic slot.
#include "block/memory/Memory.h"
#include "resize/ResizeEngine.h"


namespace {

// Filled by position, so the order must follow the members of ResizeGeneralOps; the two allocators
// share a signature, and swapping them would still compile.
const ResizeGeneralOps kOps = {AllocAligned32_Generic, AllocAligned16_Generic, MakeLanczosWeights_Generic, ResizeLinearHorC1U8_Generic, ResizeLinearVerU8_Generic};
}  // namespace

PrimStatus ResizeGeneral_Generic(RESIZE_PLANE_ARGS, RESIZE_GENERAL_TAIL) {
    return ResizeGeneralWithOps(kOps, src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight,
                                xFactor, yFactor, xShift, yShift, pixelStride, channels, dataType, planar,
                                interpolation, factorIsRatio);
}

// Handles the picture as one 8-bit plane. Super-sampling runs only when neither factor exceeds 1:
// with 0.5 and 1.2 the call goes to the general engine, interpolation still RESIZE_SUPER.
PrimStatus ResizePlane_Generic(RESIZE_PLANE_ARGS, int32_t interpolation) {
    // A NaN factor fails the test and goes to the engine.
    if (interpolation == RESIZE_SUPER && 1.0 >= xFactor && 1.0 >= yFactor)
        return ResizeSuperSample_Generic(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight,
                                    xFactor, yFactor, 1, RESIZE_LAYOUT_C1, RESIZE_TYPE_U8, 0);
    // No shift, pixel stride 1, one channel, not planar; the final 1 is factorIsRatio.
    return ResizeGeneral_Generic(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight, xFactor,
                            yFactor, 0.0, 0.0, 1, 1, RESIZE_TYPE_U8, 0, interpolation, 1);
}
