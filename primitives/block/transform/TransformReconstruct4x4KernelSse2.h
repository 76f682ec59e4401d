#pragma once
// The 128-bit one-block chain of the SSE2 and SSE3 slots: the residual two
// rows a register, then the slot's 4x4 kernels inline.
#include "block/transform/Transform4x4KernelMmx.h"
#include "block/transform/Transform4x4KernelSse2.h"
#include "block/transform/TransformReconstruct4x4.h"

#include <cstring>
#include <emmintrin.h>

namespace {

// The block's residual in one 16-byte store a row pair (the forward kernel
// loads it so at once).
inline void ResidualSse2(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep, int16_t* residual,
                         int32_t) {
    __m128i* rows = reinterpret_cast<__m128i*>(residual);
    _mm_storeu_si128(rows, ResidualRowPair(src, srcStep, pred, predStep));
    _mm_storeu_si128(rows + 1, ResidualRowPair(src + 2 * srcStep, srcStep, pred + 2 * predStep, predStep));
}

}  // namespace
