#pragma once
// The half-sample planes in 128-bit registers (SSE2 and SSE3 slots): per
// strip of 16 columns and band of rows, the horizontal six-tap sums of the
// band's rows and the five around it are made once as 16-bit words; the
// horizontal plane rounds them, the centre plane filters them down the
// columns in 32 bits, and the vertical plane filters the samples directly.
#include "mc/MotionCompensation.h"

#include <emmintrin.h>

#include <cstddef>

namespace halfplanes {

constexpr int32_t kBandRows = 32;

inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// (a + f) - 5 (b + e) + 20 (c + d) on eight 16-bit lanes; every sum of
// eight-bit samples fits.
inline __m128i Tap6Words(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    const __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(c, d), 2), _mm_add_epi16(b, e));
    return _mm_add_epi16(_mm_add_epi16(a, f), _mm_add_epi16(t, _mm_slli_epi16(t, 2)));
}

// The six-tap sums of 16 samples whose taps lie `stride` bytes apart.
inline void Tap6Bytes(const uint8_t* p, ptrdiff_t stride, __m128i* lo, __m128i* hi) {
    const __m128i z = _mm_setzero_si128();
    const __m128i a = LoadU(p - 2 * stride), b = LoadU(p - stride), c = LoadU(p), d = LoadU(p + stride),
                  e = LoadU(p + 2 * stride), f = LoadU(p + 3 * stride);
    *lo = Tap6Words(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z),
                    _mm_unpacklo_epi8(d, z), _mm_unpacklo_epi8(e, z), _mm_unpacklo_epi8(f, z));
    *hi = Tap6Words(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z),
                    _mm_unpackhi_epi8(d, z), _mm_unpackhi_epi8(e, z), _mm_unpackhi_epi8(f, z));
}

// Clip1((s + 16) >> 5) of 16 sums.
inline __m128i RoundHalf(__m128i lo, __m128i hi) {
    const __m128i sixteen = _mm_set1_epi16(16);
    return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(lo, sixteen), 5), _mm_srai_epi16(_mm_add_epi16(hi, sixteen), 5));
}

// (s + 512) >> 10 of the column six-tap sums of four lanes of six rows of
// sums, in 32 bits, as interleaved pairs: (r0, r1), (r2, r3), (r4, r5).
inline __m128i CentreDwords(__m128i p01, __m128i p23, __m128i p45) {
    const __m128i c01 = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-5) << 16) | 1u));
    const __m128i c23 = _mm_set1_epi32((20 << 16) | 20);
    const __m128i c45 = _mm_set1_epi32(static_cast<int32_t>((1u << 16) | (static_cast<uint32_t>(-5) & 0xFFFFu)));
    const __m128i s = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p01, c01), _mm_madd_epi16(p23, c23)),
                                    _mm_madd_epi16(p45, c45));
    return _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(512)), 10);
}

// Eight centre samples (as 16-bit words) from eight lanes of six rows.
inline __m128i CentreWords(const __m128i* r0, const __m128i* r1, const __m128i* r2, const __m128i* r3,
                           const __m128i* r4, const __m128i* r5) {
    const __m128i lo = CentreDwords(_mm_unpacklo_epi16(*r0, *r1), _mm_unpacklo_epi16(*r2, *r3),
                                    _mm_unpacklo_epi16(*r4, *r5));
    const __m128i hi = CentreDwords(_mm_unpackhi_epi16(*r0, *r1), _mm_unpackhi_epi16(*r2, *r3),
                                    _mm_unpackhi_epi16(*r4, *r5));
    return _mm_packs_epi32(lo, hi);
}

inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void HalfPlanesSse2(const uint8_t* src, int32_t step, uint8_t* horizontal, uint8_t* vertical, uint8_t* centre,
                           int32_t width, int32_t rows) {
    // Sums of rows -2 .. n + 2 of the band, low and high eight lanes.
    alignas(16) __m128i sums[kBandRows + 5][2];
    for (int32_t y0 = 0; y0 < rows; y0 += kBandRows) {
        const int32_t n = rows - y0 < kBandRows ? rows - y0 : kBandRows;
        for (int32_t x = 0; x < width; x += 16) {
            const ptrdiff_t origin = static_cast<ptrdiff_t>(y0) * step + x;
            for (int32_t r = 0; r < n + 5; ++r)
                Tap6Bytes(src + origin + static_cast<ptrdiff_t>(r - 2) * step, 1, &sums[r][0], &sums[r][1]);
            for (int32_t y = 0; y < n; ++y) {
                const ptrdiff_t at = origin + static_cast<ptrdiff_t>(y) * step;
                const __m128i(*s)[2] = sums + y;  // rows y - 2 .. y + 3
                StoreU(horizontal + at, RoundHalf(s[2][0], s[2][1]));
                const __m128i lo = CentreWords(&s[0][0], &s[1][0], &s[2][0], &s[3][0], &s[4][0], &s[5][0]);
                const __m128i hi = CentreWords(&s[0][1], &s[1][1], &s[2][1], &s[3][1], &s[4][1], &s[5][1]);
                StoreU(centre + at, _mm_packus_epi16(lo, hi));
                __m128i vlo, vhi;
                Tap6Bytes(src + at, step, &vlo, &vhi);
                StoreU(vertical + at, RoundHalf(vlo, vhi));
            }
        }
    }
}

}  // namespace halfplanes

#define PRIM_DEFINE_HALF_PLANES_SSE2_FAMILY(Slot)                                                                  \
    PrimStatus InterpolateHalfPlanes_##Slot(const uint8_t* src, int32_t step, uint8_t* horizontal,               \
                                            uint8_t* vertical, uint8_t* centre, int32_t width, int32_t rows) {    \
        const PrimStatus status =                                                                                 \
            CheckInterpolateHalfPlanesArgs(src, step, horizontal, vertical, centre, width, rows);                \
        if (status != PRIM_OK) return status;                                                                     \
        halfplanes::HalfPlanesSse2(src, step, horizontal, vertical, centre, width, rows);                         \
        return PRIM_OK;                                                                                           \
    }
