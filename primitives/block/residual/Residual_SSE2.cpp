// SSE2 slot of the residuals: the 64-bit 4x4 kernel (the same code as the SSE
// slot, own copy, ending with _mm_empty()) and the 128-bit 8x8 and 16x16
// kernels with unaligned loads by movdqu.
#include <cstdint>
#include <emmintrin.h>

namespace {
inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
}  // namespace

#include "block/residual/ResidualKernelsMmx.h"
#include "block/residual/ResidualKernelsSse2.h"

PRIM_DEFINE_RESIDUAL_MMX_KERNELS(SSE2)
PRIM_DEFINE_RESIDUAL_CHROMA_SSE2_FAMILY(SSE2)
PRIM_DEFINE_RESIDUAL_16X16_SSE2_FAMILY(SSE2)
PRIM_DEFINE_RESIDUAL_SADS_SSE2(SSE2)
