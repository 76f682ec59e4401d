// SSE slot: the 64-bit kernels, and a 16x16 entry that computes itself on
// the same 8-wide bands. Every path ends with _mm_empty().
// Built without SSE2, headers included: with it, the compiler moves the
// 64-bit values through xmm registers and the stack.
#pragma GCC push_options
#pragma GCC target("no-sse2")

#include "block/residual/ResidualKernelsMmx.h"

PRIM_DEFINE_RESIDUAL_MMX_KERNELS(SSE)
PRIM_DEFINE_RESIDUAL_CHROMA_MMX_KERNELS(SSE)
PRIM_DEFINE_RESIDUAL_SADS_MMX(SSE)
PRIM_DEFINE_RESIDUAL_SPREADS_MMX(SSE)

PrimStatus ComputeLumaResidual16x16_SSE(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                                        int16_t* dcSums, int16_t* residual) {
    if (!src || !pred || !dcSums) return PRIM_ERR_NULL_POINTER;
    if (residual) BlockSplitMmx<true, 4>(src, srcStep, pred, predStep, dcSums, residual);
    else BlockSplitMmx<false, 4>(src, srcStep, pred, predStep, dcSums, nullptr);
    _mm_empty();
    return PRIM_OK;
}

#pragma GCC pop_options
