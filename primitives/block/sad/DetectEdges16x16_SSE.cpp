// SSE slot: two 8-byte halves per row on MMX registers; ends with _mm_empty().
// The right neighbours come from shifts of the two halves, so no load reaches
// past column 15.
#include "block/sad/Sad.h"

#include <cstddef>
#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

namespace {
inline __m64 Load8(const uint8_t* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}
// Bytes of |a - b| above threshold (0xff), from saturating differences,
// clamped to 127 and compared signed.
inline __m64 Counted(__m64 a, __m64 b, __m64 clamp, __m64 threshold) {
    const __m64 d = _mm_min_pu8(_mm_or_si64(_mm_subs_pu8(a, b), _mm_subs_pu8(b, a)), clamp);
    return _mm_cmpgt_pi8(d, threshold);
}
}  // namespace

uint8_t DetectEdges16x16Kernel_SSE(const uint8_t* src, int32_t step, uint8_t threshold, uint8_t limit) {
    const __m64 clamp = _mm_set1_pi8(0x7f);
    const __m64 thr = _mm_set1_pi8(static_cast<char>(threshold));
    const __m64 keep7 = _mm_set_pi8(0, -1, -1, -1, -1, -1, -1, -1);  // drops column 15
    const uint32_t bound = 255u * limit;
    uint32_t sum = 0;
    uint8_t answer = 0;
    __m64 left = Load8(src), right = Load8(src + 8);
    for (int y = 0; y < 15; ++y) {
        const uint8_t* below = src + static_cast<ptrdiff_t>(y + 1) * step;
        const __m64 nextLeft = Load8(below), nextRight = Load8(below + 8);
        // Right neighbours: columns 1..8 and 9..15 (the lane of column 15 is dropped).
        const __m64 leftNeighbours = _mm_or_si64(_mm_srli_si64(left, 8), _mm_slli_si64(right, 56));
        const __m64 rightNeighbours = _mm_srli_si64(right, 8);
        const __m64 maskLeft = _mm_or_si64(Counted(left, leftNeighbours, clamp, thr), Counted(left, nextLeft, clamp, thr));
        const __m64 maskRight = _mm_and_si64(
            _mm_or_si64(Counted(right, rightNeighbours, clamp, thr), Counted(right, nextRight, clamp, thr)), keep7);
        sum += static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_sad_pu8(maskLeft, _mm_setzero_si64())));
        sum += static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_sad_pu8(maskRight, _mm_setzero_si64())));
        if (sum > bound) {
            answer = 1;
            break;
        }
        left = nextLeft;
        right = nextRight;
    }
    _mm_empty();
    return answer;
}

PrimStatus DetectEdges16x16_SSE(const uint8_t* src, int32_t step, uint8_t threshold, uint8_t limit,
                                uint8_t* result) {
    if (!src || !result) return PRIM_ERR_NULL_POINTER;
    *result = DetectEdges16x16Kernel_SSE(src, step, threshold, limit);
    return PRIM_OK;
}
