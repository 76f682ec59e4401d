// SSE slot: two 8-byte halves per row on MMX registers; ends with _mm_empty().
// The right neighbours come from shifts of the two halves, so no load reaches
// past column 15.
// Built without SSE2, headers included: with it, the compiler moves the
// 64-bit values through xmm registers and the stack.
#pragma GCC push_options
#pragma GCC target("no-sse2")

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
// The larger of the absolute differences of row to right and to next, as the
// SSE2 kernel finds it: the one-sided differences from row against the smaller
// neighbour, those towards it from the larger.
inline __m64 LargerNeighbourDifference(__m64 row, __m64 right, __m64 next) {
    return _mm_max_pu8(_mm_subs_pu8(row, _mm_min_pu8(right, next)), _mm_subs_pu8(_mm_max_pu8(right, next), row));
}

// With limit 0 any counted sample answers: each column keeps its largest
// difference over the rows, tested after every 5 rows, with no count.
uint8_t AnyEdge(const uint8_t* src, int32_t step, __m64 thr) {
    const __m64 columns7 = _mm_srli_si64(_mm_set1_pi8(-1), 8);  // columns 8..14 of the right half
    const __m64 zero = _mm_setzero_si64();
    __m64 largestLeft = zero, largestRight = zero;
    __m64 left = Load8(src), right = Load8(src + 8);
#pragma GCC unroll 15
    for (int y = 0; y < 15; ++y) {
        const uint8_t* below = src + static_cast<ptrdiff_t>(y + 1) * step;
        const __m64 nextLeft = Load8(below), nextRight = Load8(below + 8);
        const __m64 leftNeighbours = _mm_or_si64(_mm_srli_si64(left, 8), _mm_slli_si64(right, 56));
        const __m64 rightNeighbours = _mm_srli_si64(right, 8);
        largestLeft = _mm_max_pu8(largestLeft, LargerNeighbourDifference(left, leftNeighbours, nextLeft));
        largestRight = _mm_max_pu8(largestRight, LargerNeighbourDifference(right, rightNeighbours, nextRight));
        left = nextLeft;
        right = nextRight;
        if (y % 5 == 4) {
            const __m64 past = _mm_or_si64(_mm_subs_pu8(largestLeft, thr),
                                           _mm_and_si64(_mm_subs_pu8(largestRight, thr), columns7));
            if (_mm_movemask_pi8(_mm_cmpeq_pi8(past, zero)) != 0xFF) return 1;
        }
    }
    return 0;
}

}  // namespace

// A sample counts when the larger of its right and lower absolute
// differences, less the threshold (saturating), is not zero. Each column adds
// its counted rows in a byte; the rows are summed only after a row that
// counted any sample.
uint8_t DetectEdges16x16Kernel_SSE(const uint8_t* src, int32_t step, uint8_t threshold, uint8_t limit) {
    const __m64 thr = _mm_set1_pi8(static_cast<char>(threshold));
    if (limit == 0) {
        const uint8_t answer = AnyEdge(src, step, thr);
        _mm_empty();
        return answer;
    }
    const __m64 ones = _mm_set1_pi8(1);
    const __m64 ones7 = _mm_srli_si64(ones, 8);  // drops column 15
    const __m64 zero = _mm_setzero_si64();
    __m64 countsLeft = zero, countsRight = zero;
    uint8_t answer = 0;
    __m64 left = Load8(src), right = Load8(src + 8);
    for (int y = 0; y < 15; ++y) {
        const uint8_t* below = src + static_cast<ptrdiff_t>(y + 1) * step;
        const __m64 nextLeft = Load8(below), nextRight = Load8(below + 8);
        // Right neighbours: columns 1..8 and 9..15 (the lane of column 15 is dropped).
        const __m64 leftNeighbours = _mm_or_si64(_mm_srli_si64(left, 8), _mm_slli_si64(right, 56));
        const __m64 rightNeighbours = _mm_srli_si64(right, 8);
        const __m64 countedLeft =
            _mm_min_pu8(_mm_subs_pu8(LargerNeighbourDifference(left, leftNeighbours, nextLeft), thr), ones);
        const __m64 countedRight =
            _mm_min_pu8(_mm_subs_pu8(LargerNeighbourDifference(right, rightNeighbours, nextRight), thr), ones7);
        left = nextLeft;
        right = nextRight;
        if (_mm_movemask_pi8(_mm_cmpeq_pi8(_mm_or_si64(countedLeft, countedRight), zero)) == 0xFF) continue;
        countsLeft = _mm_add_pi8(countsLeft, countedLeft);
        countsRight = _mm_add_pi8(countsRight, countedRight);
        const uint32_t total = static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_sad_pu8(countsLeft, zero))) +
                               static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_sad_pu8(countsRight, zero)));
        if (total > limit) {
            answer = 1;
            break;
        }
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

#pragma GCC pop_options
