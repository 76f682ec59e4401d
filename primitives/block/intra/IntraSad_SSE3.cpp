// SSE3 slot of the intra SADs: the shared body of IntraSadKernelsSse2.h with
// unaligned loads by lddqu.
#include <cstdint>
#include <pmmintrin.h>

namespace {
inline __m128i LoadU(const uint8_t* p) { return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p)); }
}  // namespace

#include "block/intra/IntraSadKernelsSse2.h"
#include "block/intra/IntraChromaPredictAndCostSse2.h"
#include "block/intra/IntraLumaPredictAndCostSse2.h"

PRIM_DEFINE_INTRA_SAD_SSE2_FAMILY(SSE3)
PRIM_DEFINE_PREDICT_AND_COST_INTRA_CHROMA_SSE2(SSE3)
PRIM_DEFINE_PREDICT_AND_COST_INTRA_16X16_SSE2(SSE3)
