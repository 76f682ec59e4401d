#pragma once
// The chroma vertical-edge kernels on MMX registers, one code for the SSE,
// SSE2 and SSE3 slots: four rows of p1 p0 q0 q1 transposed into lanes.
#include "block/deblock/DeblockLine.h"
#include "block/deblock/DeblockOpsMmx.h"
#include "block/deblock/DeblockCore.h"

namespace {

// Samples p1..q1 (offsets -2..1) of four rows as four vectors, one lane per row.
inline void LoadChromaColumns4(const uint8_t* q, ptrdiff_t step, __m64 col[4]) {
    int32_t w[4];
    for (int r = 0; r < 4; ++r) std::memcpy(&w[r], q - 2 + r * step, 4);
    const __m64 a = _mm_unpacklo_pi8(_mm_cvtsi32_si64(w[0]), _mm_cvtsi32_si64(w[1]));
    const __m64 b = _mm_unpacklo_pi8(_mm_cvtsi32_si64(w[2]), _mm_cvtsi32_si64(w[3]));
    const __m64 lo = _mm_unpacklo_pi16(a, b), hi = _mm_unpackhi_pi16(a, b), zero = _mm_setzero_si64();
    col[0] = _mm_unpacklo_pi8(lo, zero);
    col[1] = _mm_unpackhi_pi8(lo, zero);
    col[2] = _mm_unpacklo_pi8(hi, zero);
    col[3] = _mm_unpackhi_pi8(hi, zero);
}

// Writes the new p0 and q0 of the rows whose lane in rows is set.
inline void StoreChromaP0Q0(uint8_t* q, ptrdiff_t step, __m64 p0, __m64 q0, __m64 rows) {
    int16_t p[4], s[4], m[4];
    std::memcpy(p, &p0, 8);
    std::memcpy(s, &q0, 8);
    std::memcpy(m, &rows, 8);
    for (int r = 0; r < 4; ++r)
        if (m[r]) {
            q[r * step - 1] = static_cast<uint8_t>(p[r]);
            q[r * step] = static_cast<uint8_t>(s[r]);
        }
}

// One group of four rows; bs and tc0 hold one value per row.
inline void FilterChromaRows4(uint8_t* q, ptrdiff_t step, int alpha, int beta, const int16_t* bs, const int16_t* tc0) {
    __m64 col[4];
    LoadChromaColumns4(q, step, col);
    __m64* const tag = nullptr;
    const StrengthMasks<__m64> masks(LoadLanes(tag, bs));
    const __m64 pass = FilterChromaLanes(col[0], col[1], col[2], col[3], Splat(tag, static_cast<int16_t>(alpha)),
                                         Splat(tag, static_cast<int16_t>(beta)), LoadLanes(tag, tc0), masks);
    StoreChromaP0Q0(q, step, col[1], col[2], pass);
}

inline void DeblockChromaVerticalEdgesMmx(uint8_t* srcDst, int32_t step, const uint8_t* alpha, const uint8_t* beta,
                                          const uint8_t* tc0, const uint8_t* bs) {
    for (int e = 0; e < 2; ++e) {
        if (AllZero4(bs + 8 * e)) continue;
        for (int g = 0; g < 2; ++g) {
            int16_t strength[4], clip[4];
            for (int r = 0; r < 4; ++r) {
                strength[r] = bs[8 * e + (4 * g + r) / 2];
                clip[r] = tc0[4 * e + (4 * g + r) / 2];
            }
            if (!(strength[0] | strength[3])) continue;
            FilterChromaRows4(srcDst + 4 * g * step + 4 * e, step, alpha[e], beta[e], strength, clip);
        }
    }
    _mm_empty();
}

// Four rows of one strength (bs[0]), each with its own tC0.
inline void DeblockChromaVerticalEdge4RowsMmx(uint8_t* srcDst, int32_t step, uint32_t alpha, uint32_t beta,
                                              const uint8_t* tc0, const uint8_t* bs) {
    const int16_t strength[4] = {bs[0], bs[0], bs[0], bs[0]};
    const int16_t clip[4] = {tc0[0], tc0[1], tc0[2], tc0[3]};
    FilterChromaRows4(srcDst, step, alpha & 0xff, beta & 0xff, strength, clip);
    _mm_empty();
}

}  // namespace
