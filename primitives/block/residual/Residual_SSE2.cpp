// SSE2 slot of the residuals: the 128-bit 4x4, 8x8 and 16x16 kernels with
// unaligned loads by movdqu.
#include <cstdint>
#include <emmintrin.h>

namespace {
inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
}  // namespace

#include "block/residual/ResidualKernelsMmx.h"
#include "block/residual/ResidualKernelsSse2.h"

PRIM_DEFINE_RESIDUAL_4X4_SSE2(SSE2)
PRIM_DEFINE_RESIDUAL_CHROMA_SSE2_FAMILY(SSE2)
PRIM_DEFINE_RESIDUAL_16X16_SSE2_FAMILY(SSE2)
PRIM_DEFINE_RESIDUAL_SADS_SSE2(SSE2)
PRIM_DEFINE_RESIDUAL_SPREADS_SSE2(SSE2)
