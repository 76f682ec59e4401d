// SSE2 slot of the edge test: the shared body of DetectEdgesKernelSse2.h with
// unaligned loads by movdqu.
#include <cstdint>
#include <emmintrin.h>

namespace {
inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
}  // namespace

#include "block/sad/DetectEdgesKernelSse2.h"

PRIM_DEFINE_DETECT_EDGES_SSE2_FAMILY(SSE2)
