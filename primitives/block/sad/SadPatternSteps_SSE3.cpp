// SSE3 slot of the whole pattern steps (see SadPatternStep): the shared body
// of SadKernelsSse2.h with unaligned loads by lddqu, in a file of their own
// for the compile options they alone take (primitives/CMakeLists.txt).
#include <cstdint>
#include <pmmintrin.h>

namespace {
inline __m128i LoadU(const uint8_t* p) { return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p)); }
}  // namespace

#include "block/sad/SadKernelsSse2.h"

PRIM_DEFINE_PATTERN_STEPS(SSE3, PatternStepSse2)
