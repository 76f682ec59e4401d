/*
 * Transforms and quantises luma 4x4 and chroma 2x2 DC values in scalar code. Each forward function
 * checks its arguments, optionally runs a Hadamard transform from dcLevels into dcCoeffs, then
 * quantises dcCoeffs back into dcLevels, which is thus both input and output. With doTransform
 * zero, dcCoeffs must already hold the transformed values. Luma dequantisation is handed to
 * DequantLumaDc4x4Plain.
 */
#include "block/transform/TransformDcInverse.h"

#include <cstdlib>

PrimStatus ForwardTransformQuantLumaDc4x4_Generic(int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp,
                                                  int8_t* numNonZero, uint8_t doTransform, const uint16_t* scanBits,
                                                  uint16_t* levelMask) {
    if (const PrimStatus s = CheckForwardTransformQuantLumaDc4x4(dcLevels, dcCoeffs, qp, numNonZero, scanBits,
                                                                 levelMask))
        return s;
    if (doTransform) {
        // This pass overwrites the caller's input, so all four values of a column are read before
        // the first is stored.
        for (int x = 0; x < 4; ++x) {  // columns, kept in dcLevels
            int16_t* v = dcLevels + x;
            const int32_t a = v[0], b = v[4], e = v[8], g = v[12];
            v[0] = static_cast<int16_t>(a + b + e + g);
            v[4] = static_cast<int16_t>(a + b - e - g);
            v[8] = static_cast<int16_t>(a - b - e + g);
            v[12] = static_cast<int16_t>(a - b + e - g);
        }
        // Sixteen inputs of 8 leave 32 across the top row after the columns, and dcCoeffs[0]
        // becomes 128 >> 1 = 64 with the rest 0.
        for (int y = 0; y < 4; ++y) {  // rows, halved
            const int16_t* v = dcLevels + 4 * y;
            const int32_t s0 = v[0] + v[1], s1 = v[2] + v[3], t0 = v[0] - v[1], t1 = v[2] - v[3];
            int16_t* out = dcCoeffs + 4 * y;
            out[0] = static_cast<int16_t>((s0 + s1) >> 1);
            out[1] = static_cast<int16_t>((s0 - s1) >> 1);
            out[2] = static_cast<int16_t>((t0 - t1) >> 1);
            out[3] = static_cast<int16_t>((t0 + t1) >> 1);
        }
    }
    const int32_t qbits = 16 + qp / 6, factor = QuantFactors4x4[qp % 6][0];
    // One third of a quantiser step, so at qp 28 qbits is 20 and rounding is 349525.
    const int32_t rounding = (1 << qbits) / 3;
    int32_t count = 0;
    uint16_t mask = 0;
    for (int k = 0; k < 16; ++k) {
        const int32_t w = dcCoeffs[k];
        const int32_t v = (std::abs(w) * factor + rounding) >> qbits;
        // Leaves numNonZero and levelMask unwritten, with dcLevels already overwritten up to k.
        if (v > 2063) return PRIM_ERR_LEVEL_OVERFLOW;
        dcLevels[k] = static_cast<int16_t>(w < 0 ? -v : v);
        // The count turns negative when the DC level itself is nonzero: levels at 0 and 3 only
        // give -2.
        if (v) {
            ++count;
            mask = static_cast<uint16_t>(mask | scanBits[k]);
        }
    }
    *numNonZero = static_cast<int8_t>(dcLevels[0] ? -count : count);
    *levelMask = mask;
    return PRIM_OK;
}

PrimStatus ForwardTransformQuantChromaDc2x2_Generic(int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp,
                                                    int8_t* numNonZero, uint8_t intra, uint8_t doTransform) {
    if (const PrimStatus s = CheckForwardTransformQuantChromaDc2x2(dcLevels, dcCoeffs, qp, numNonZero, intra))
        return s;
    if (doTransform) {
        const int32_t d0 = dcLevels[0], d1 = dcLevels[1], d2 = dcLevels[2], d3 = dcLevels[3];
        dcCoeffs[0] = static_cast<int16_t>(d0 + d1 + d2 + d3);
        // Unlike luma, nothing is halved: inputs 4, 3, 2, 1 give 10, 2, 4, 0.
        dcCoeffs[1] = static_cast<int16_t>((d0 + d2) - (d1 + d3));
        dcCoeffs[2] = static_cast<int16_t>((d0 - d2) + (d1 - d3));
        dcCoeffs[3] = static_cast<int16_t>((d0 - d2) - (d1 - d3));
    }
    const int32_t qbits = 16 + qp / 6, factor = QuantFactors4x4[qp % 6][0];
    const int32_t rounding = (1 << qbits) / (intra ? 3 : 6);
    int32_t count = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t w = dcCoeffs[k];
        const int32_t v = (std::abs(w) * factor + rounding) >> qbits;
        // Here, unlike in luma, the nonzero levels counted before k are still reported on
        // overflow.
        if (v > 2063) {
            *numNonZero = static_cast<int8_t>(count);
            return PRIM_ERR_LEVEL_OVERFLOW;
        }
        dcLevels[k] = static_cast<int16_t>(w < 0 ? -v : v);
        count += v != 0;
    }
    *numNonZero = static_cast<int8_t>(dcLevels[0] ? -count : count);
    return PRIM_OK;
}

PrimStatus DequantLumaDc4x4_Generic(int16_t* dcLevels, int32_t qp) { return DequantLumaDc4x4Plain(dcLevels, qp); }
