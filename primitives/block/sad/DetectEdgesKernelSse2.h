#pragma once
// One edge test for the SSE2 and SSE3 slots, compiled into each slot's own
// file; the including file defines LoadU (a 16-byte unaligned load).
#include "block/sad/Sad.h"

#include <cstddef>
#include <emmintrin.h>

namespace {

// The larger of the absolute differences of row to right and to next. A
// saturating difference falls as what is taken away grows and rises with
// what it is taken from, so the two one-sided differences from row are one
// against the smaller neighbour and the two towards it one from the larger:
// four operations where the two absolute differences take six.
inline __m128i LargerNeighbourDifference(__m128i row, __m128i right, __m128i next) {
    return _mm_max_epu8(_mm_subs_epu8(row, _mm_min_epu8(right, next)), _mm_subs_epu8(_mm_max_epu8(right, next), row));
}

// With limit 0 any counted sample answers: each column keeps its largest
// difference over the rows, tested after every 5 rows, with no count.
inline uint8_t AnyEdgeSse2(const uint8_t* src, int32_t step, __m128i thr) {
    const __m128i columns15 = _mm_srli_si128(_mm_set1_epi8(-1), 1);  // columns 0..14
    const __m128i zero = _mm_setzero_si128();
    __m128i largest = zero;
    __m128i row = LoadU(src);
#pragma GCC unroll 15
    for (int y = 0; y < 15; ++y) {
        const __m128i next = LoadU(src + static_cast<ptrdiff_t>(y + 1) * step);
        largest = _mm_max_epu8(largest, LargerNeighbourDifference(row, _mm_srli_si128(row, 1), next));
        row = next;
        if (y % 5 == 4) {
            const __m128i past = _mm_and_si128(_mm_subs_epu8(largest, thr), columns15);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(past, zero)) != 0xFFFF) return 1;
        }
    }
    return 0;
}

// A sample counts when the larger of its right and lower absolute
// differences passes the threshold, that is when that difference less the
// threshold (saturating) is not zero. The right neighbours are the row
// shifted by one byte (no load reaches column 16); column 15 is dropped.
// Each column adds its counted rows in a byte (at most 15); the rows are
// summed only after a row that counted any sample.
inline uint8_t DetectEdgesSse2(const uint8_t* src, int32_t step, uint8_t threshold, uint8_t limit) {
    const __m128i thr = _mm_set1_epi8(static_cast<char>(threshold));
    if (limit == 0) return AnyEdgeSse2(src, step, thr);
    const __m128i ones15 = _mm_srli_si128(_mm_set1_epi8(1), 1);  // 1 in columns 0..14
    const __m128i zero = _mm_setzero_si128();
    __m128i counts = zero;
    __m128i row = LoadU(src);
    for (int y = 0; y < 15; ++y) {
        const __m128i next = LoadU(src + static_cast<ptrdiff_t>(y + 1) * step);
        const __m128i larger = LargerNeighbourDifference(row, _mm_srli_si128(row, 1), next);
        const __m128i counted = _mm_min_epu8(_mm_subs_epu8(larger, thr), ones15);
        row = next;
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(counted, zero)) == 0xFFFF) continue;
        counts = _mm_add_epi8(counts, counted);
        const __m128i sums = _mm_sad_epu8(counts, zero);
        const uint32_t total = static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        if (total > limit) return 1;
    }
    return 0;
}

}  // namespace

#define PRIM_DEFINE_DETECT_EDGES_SSE2_FAMILY(Slot)                                                        \
    uint8_t DetectEdges16x16Kernel_##Slot(const uint8_t* src, int32_t step, uint8_t threshold, uint8_t limit) { \
        return DetectEdgesSse2(src, step, threshold, limit);                                              \
    }                                                                                                     \
    PrimStatus DetectEdges16x16_##Slot(const uint8_t* src, int32_t step, uint8_t threshold, uint8_t limit, \
                                       uint8_t* result) {                                                 \
        if (!src || !result) return PRIM_ERR_NULL_POINTER;                                                \
        *result = DetectEdges16x16Kernel_##Slot(src, step, threshold, limit);                             \
        return PRIM_OK;                                                                                   \
    }
