#pragma once
// The inverse DC transforms: short enough for plain integer code in every slot.
#include "block/transform/Transform.h"
#include "block/transform/TransformTables.h"

namespace {

inline PrimStatus DequantLumaDc4x4Plain(int16_t* dcLevels, int32_t qp) {
    if (!dcLevels) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    for (int pass = 0; pass < 2; ++pass) {
        const int along = pass == 0 ? 4 : 1, across = pass == 0 ? 1 : 4;  // columns first
        for (int i = 0; i < 4; ++i) {
            int16_t* v = dcLevels + i * across;
            const int32_t a = v[0], b = v[along], e = v[2 * along], g = v[3 * along];
            v[0] = static_cast<int16_t>(a + b + e + g);
            v[along] = static_cast<int16_t>(a + b - e - g);
            v[2 * along] = static_cast<int16_t>(a - b - e + g);
            v[3 * along] = static_cast<int16_t>(a - b + e - g);
        }
    }
    const int32_t f = DequantDcFactorByQp[qp];
    for (int k = 0; k < 16; ++k) {
        const int32_t p = dcLevels[k] * f;
        dcLevels[k] = static_cast<int16_t>(qp < 6 ? (p + 2) >> 2 : qp < 12 ? (p + 1) >> 1 : p);
    }
    return PRIM_OK;
}

inline PrimStatus DequantChromaDc2x2Plain(int16_t* dcLevels, int32_t qp) {
    if (!dcLevels) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    const int32_t c0 = dcLevels[0], c1 = dcLevels[1], c2 = dcLevels[2], c3 = dcLevels[3];
    const int16_t sums[4] = {static_cast<int16_t>(c0 + c1 + c2 + c3), static_cast<int16_t>(c0 - c1 + c2 - c3),
                             static_cast<int16_t>(c0 + c1 - c2 - c3), static_cast<int16_t>(c0 - c1 - c2 + c3)};
    const int32_t f = DequantFactorsByQp[qp][0];
    for (int k = 0; k < 4; ++k) dcLevels[k] = static_cast<int16_t>((sums[k] * f) >> 1);
    return PRIM_OK;
}

inline PrimStatus CheckForwardTransformQuantLumaDc4x4(const int16_t* dcLevels, const int16_t* dcCoeffs, int32_t qp,
                                                      const int8_t* numNonZero, const int16_t* scanPos,
                                                      const uint8_t* lastScanPos) {
    if (!dcLevels || !dcCoeffs || !numNonZero || !scanPos || !lastScanPos) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    return PRIM_OK;
}

// intra indexes the rounding table, so only 0 and 1 are accepted.
inline PrimStatus CheckForwardTransformQuantChromaDc2x2(const int16_t* dcLevels, const int16_t* dcCoeffs,
                                                        int32_t qp, const int8_t* numNonZero, uint8_t intra) {
    if (!dcLevels || !dcCoeffs || !numNonZero) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 39 || intra > 1) return PRIM_ERR_OUT_OF_RANGE;
    return PRIM_OK;
}

}  // namespace
