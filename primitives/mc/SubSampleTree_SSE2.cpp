// SSE2 slot of the refinement tree: the shared body with unaligned loads by
// movdqu.
#include <cstdint>
#include <emmintrin.h>

namespace {
inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
}  // namespace

#include "mc/SubSampleTreeKernelSse2.h"

PRIM_DEFINE_SUB_SAMPLE_TREE_SSE2(SSE2)
