// SSE3 slot of the refinement tree: the shared body with unaligned loads by
// lddqu.
#include <cstdint>
#include <pmmintrin.h>

namespace {
inline __m128i LoadU(const uint8_t* p) { return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p)); }
}  // namespace

#include "mc/SubSampleTreeKernelSse2.h"

PRIM_DEFINE_SUB_SAMPLE_TREE_SSE2(SSE3)
