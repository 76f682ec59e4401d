/*
 * Builds the SSE3 slot's 8x8 functions from the shared kernels, with lddqu for their unaligned
 * loads.
 */
#include <pmmintrin.h>

namespace {
struct UnalignedLoad {
    static __m128i Load(const void* p) { return _mm_lddqu_si128(static_cast<const __m128i*>(p)); }
};
}  // namespace

#include "block/transform/Transform8x8KernelSse2.h"

DEFINE_TRANSFORM8X8_SSE2_SLOT(SSE3)
