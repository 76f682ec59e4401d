// The CAVLC record of the SSE2 and SSE3 slots from the scan positions of the
// levels as one mask: two compares give the levels' bits, and the walk goes
// from level to level by the highest bit left, over no zero.
#include "block/transform/Transform.h"

#include <emmintrin.h>

namespace {

// The bits of the levels' scan positions. Each raster position has a bit of
// its own, so the 16-bit sums of the bits are their union.
inline uint32_t LevelScanMaskSse2(const int16_t* coeffs, const uint16_t* scanBits) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i* c = reinterpret_cast<const __m128i*>(coeffs);
    const __m128i* b = reinterpret_cast<const __m128i*>(scanBits);
    const __m128i lo = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_loadu_si128(c), zero), _mm_loadu_si128(b));
    const __m128i hi = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_loadu_si128(c + 1), zero), _mm_loadu_si128(b + 1));
    __m128i m = _mm_madd_epi16(_mm_add_epi16(lo, hi), _mm_set1_epi16(1));  // bit 15 negative: the low 16 bits hold
    m = _mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(m)) & 0xFFFFu;
}

inline int HighestBit(uint32_t mask) { return 31 - __builtin_clz(mask); }

// The record of scan positions first..last whose levels are the bits of
// mask (none outside first..last), as the plain pass gives it: up to three
// trailing ones, then the other levels, each with the run of zeros below it
// but the lowest.
inline void RecordFromMask(const int16_t* coeffs, const uint32_t* scan, uint32_t mask, int first, int last,
                           CavlcRecord* out) {
    if (!mask) {
        out->trailingOnes = out->trailingOneSigns = out->totalCoeff = 0;
        out->totalZeros = static_cast<uint8_t>(last - first + 1);
        return;
    }
    int i = HighestBit(mask);
    const int highest = i;
    mask ^= 1u << i;
    int16_t v = coeffs[scan[i]];
    uint32_t t = 0, s = 0, n = 0;
    bool more = true;
    while (v == 1 || v == -1) {
        s = (s << 1) | (v < 0 ? 1u : 0u);
        ++t;
        ++n;
        if (!mask) {
            more = false;
            break;
        }
        const int j = HighestBit(mask);
        out->runs[n - 1] = static_cast<uint8_t>(i - j - 1);
        i = j;
        mask ^= 1u << i;
        v = coeffs[scan[i]];
        if (t == 3) break;
    }
    while (more) {
        out->levels[n - t] = v;
        ++n;
        if (!mask) break;
        const int j = HighestBit(mask);
        out->runs[n - 1] = static_cast<uint8_t>(i - j - 1);
        i = j;
        mask ^= 1u << i;
        v = coeffs[scan[i]];
    }
    out->trailingOnes = static_cast<uint8_t>(t);
    out->trailingOneSigns = static_cast<uint8_t>(s);
    out->totalCoeff = static_cast<uint8_t>(n);
    out->totalZeros = static_cast<uint8_t>(highest - first + 1 - static_cast<int>(n));
}

}  // namespace

CAVLC_RECORDS_4X4_ENTRY(SSE2) {
    if (!blocks || !ends || !scan || !scanBits || !index || !records) return PRIM_ERR_NULL_POINTER;
    if (start > 15) return PRIM_ERR_OUT_OF_RANGE;
    const uint32_t range = 0xFFFFu << start;
    for (; which; which &= which - 1) {
        const int j = __builtin_ctz(which);
        const int16_t* levels = blocks + 16 * j;
        RecordFromMask(levels, scan, LevelScanMaskSse2(levels, scanBits) & range, start, 15, records + index[j]);
    }
    return PRIM_OK;
}
