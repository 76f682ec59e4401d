// The SSE3 slot runs the SSE2 kernel set: no luma kernel gains from SSE3.
#include "mc/MotionCompensation.h"

PrimStatus InterpolateLuma_SSE3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx,
                                int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateLumaArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    const LumaInterpKernelArgs args{src, srcStep, dst, dstStep, dx, dy, width, height};
    LumaInterpKernels_SSE2[dx * 16 + dy * 4 + width / 8](&args, height);
    return PRIM_OK;
}
