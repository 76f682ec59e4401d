/*
 * Turns DC levels back into scaled DC values with plain integer code, in place: a Hadamard
 * butterfly cut to 16 bits, then a multiply by a factor looked up by qp and a right shift. The
 * luma form handles sixteen values in two passes, the chroma form four values in one. The two
 * check functions belong to the forward direction: they validate pointers and table indices, so
 * that the forward entries can look up their constants and run kernels that do no checking.
 */
#pragma once
// The inverse DC transforms: short enough for plain integer code in every slot.
#include "block/transform/Transform.h"
#include "block/transform/TransformTables.h"

namespace {

inline PrimStatus DequantLumaDc4x4Plain(int16_t* dcLevels, int32_t qp) {
    if (!dcLevels) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    // Columns first, each pass kept in 16 bits.
    int16_t c[16];
    // The sums are formed in 32 bits and the casts then wrap them to 16, which the SIMD versions
    // reproduce with wrapping adds. A saturating add would give other results for large levels.
    for (int x = 0; x < 4; ++x) {
        const int32_t a = dcLevels[x], b = dcLevels[4 + x], e = dcLevels[8 + x], g = dcLevels[12 + x];
        c[x] = static_cast<int16_t>(a + b + e + g);
        c[4 + x] = static_cast<int16_t>(a + b - e - g);
        c[8 + x] = static_cast<int16_t>(a - b - e + g);
        c[12 + x] = static_cast<int16_t>(a - b + e - g);
    }
    // Scaled with rounding by 2^-2 below QP 6, 2^-1 below 12, exactly above.
    const int32_t f = DequantDcFactorByQp[qp];
    const int32_t shift = qp < 6 ? 2 : qp < 12 ? 1 : 0;
    // Half of the divisor: 2, 1 or 0 for a shift of 2, 1 or 0, so one formula serves all three QP
    // ranges. With shift 2, a product of 10 gives (10 + 2) >> 2 = 3 and -10 gives -2.
    const int32_t round = (1 << shift) >> 1;
    for (int y = 0; y < 4; ++y) {
        const int32_t a = c[4 * y], b = c[4 * y + 1], e = c[4 * y + 2], g = c[4 * y + 3];
        const int16_t r[4] = {static_cast<int16_t>(a + b + e + g), static_cast<int16_t>(a + b - e - g),
                              static_cast<int16_t>(a - b - e + g), static_cast<int16_t>(a - b + e - g)};
        for (int x = 0; x < 4; ++x) dcLevels[4 * y + x] = static_cast<int16_t>((r[x] * f + round) >> shift);
    }
    return PRIM_OK;
}

inline PrimStatus DequantChromaDc2x2Plain(int16_t* dcLevels, int32_t qp) {
    if (!dcLevels) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    // All four levels are read before the first store, because the results overwrite them.
    const int32_t c0 = dcLevels[0], c1 = dcLevels[1], c2 = dcLevels[2], c3 = dcLevels[3];
    const int32_t f = DequantFactorsByQp[qp][0];
    // The sum wraps to 16 bits before the multiply, and the halving has no rounding term, so it
    // goes towards minus infinity: a product of -15 becomes -8.
    dcLevels[0] = static_cast<int16_t>((static_cast<int16_t>(c0 + c1 + c2 + c3) * f) >> 1);
    dcLevels[1] = static_cast<int16_t>((static_cast<int16_t>(c0 - c1 + c2 - c3) * f) >> 1);
    dcLevels[2] = static_cast<int16_t>((static_cast<int16_t>(c0 + c1 - c2 - c3) * f) >> 1);
    dcLevels[3] = static_cast<int16_t>((static_cast<int16_t>(c0 - c1 - c2 + c3) * f) >> 1);
    return PRIM_OK;
}

inline PrimStatus CheckForwardTransformQuantLumaDc4x4(const int16_t* dcLevels, const int16_t* dcCoeffs, int32_t qp,
                                                      const int8_t* numNonZero, const uint16_t* scanBits,
                                                      const uint16_t* levelMask) {
    if (!dcLevels || !dcCoeffs || !numNonZero || !scanBits || !levelMask) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    return PRIM_OK;
}

// intra indexes the rounding table, so only 0 and 1 are accepted.
inline PrimStatus CheckForwardTransformQuantChromaDc2x2(const int16_t* dcLevels, const int16_t* dcCoeffs,
                                                        int32_t qp, const int8_t* numNonZero, uint8_t intra) {
    if (!dcLevels || !dcCoeffs || !numNonZero) return PRIM_ERR_NULL_POINTER;
    // The upper limit is 39 here, while DequantChromaDc2x2Plain accepts qp up to 51.
    if (qp < 0 || qp > 39 || intra > 1) return PRIM_ERR_OUT_OF_RANGE;
    return PRIM_OK;
}

}  // namespace
