// The SSE slot's one-block chain: its 64-bit kernels inline.
// Built without SSE2, headers included: with it, the compiler moves the
// 64-bit values through xmm registers and the stack.
#pragma GCC push_options
#pragma GCC target("no-sse2")

#include "block/residual/ResidualKernelsMmx.h"
#include "block/transform/Transform4x4KernelMmx.h"
#include "block/transform/TransformReconstruct4x4.h"

namespace {

inline void ResidualMmx(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep, int16_t* residual,
                        int32_t residualStep) {
    Residual4x4Mmx(src, srcStep, pred, predStep, residual, residualStep);
    _mm_empty();  // the forward path may end without touching the 64-bit registers again
}

}  // namespace

DEFINE_TRANSFORM_RECONSTRUCT_4X4_SLOT(SSE, ResidualMmx, ForwardTransformQuant4x4OneMmx, DequantInverseTransformAdd4x4Mmx)

#pragma GCC pop_options
