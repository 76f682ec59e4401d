/*
 * Generates a slot's three chroma entries from four kernels named as macro arguments. Each entry
 * checks its arguments first and returns an error before any kernel runs, which also keeps qp
 * within the tables it indexes. The forward entry turns qp into a rounding term, a factor and a
 * shift, and returns the kernel's own status, so a level overflow reaches the caller after the
 * outputs are written. The reconstruction entry adds the DCs to both planes, then replaces the
 * coded blocks one at a time.
 */
#pragma once
// The entries of the both-planes chroma steps in the SIMD slots, over a
// slot's one-plane kernels: Forward(dcLevels, dcCoeffs, rounding, factor,
// qbits, numNonZero) both planes' DC quantiser, Dequant(dcLevels, qp) both
// planes' DC scaling, AddDcs(pred, predStep, dcs, cb, cr, dstStep) both
// planes' DC reconstruction and Inverse the one-block reconstruction
// (DequantInverseTransformAdd4x4Mmx's arguments).
#include "block/transform/TransformChroma.h"
#include "block/transform/TransformDcInverse.h"
#include "block/transform/TransformTables.h"

// Inverse reads pred again after AddDcs has written cb and cr, so pred must not overlap them, or
// coded blocks would get their DC twice. The loop advances block for each bit of quantised, even
// when it skips: with quantised 0x26 (blocks 1, 2, 5) and coded 0x24, block 2 reads blocks + 16
// and block 5 blocks + 32. Block 5 lands at x 4, y 0 of cr, its prediction 8 rows down. Since
// coded is checked to be part of quantised, left empties before __builtin_ctz could see 0; with
// coded 0 a null blocks is never touched.
#define DEFINE_TRANSFORM_CHROMA_SLOT(Slot, Forward, Dequant, AddDcs, Inverse)                                      \
    PrimStatus ForwardTransformQuantChromaDcs_##Slot(int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp,             \
                                                     int8_t* numNonZero, uint8_t intra) {                          \
        using namespace transform_chroma_detail;                                                                   \
        if (const PrimStatus s = CheckForwardTransformQuantChromaDc2x2(dcLevels, dcCoeffs, qp, numNonZero, intra)) \
            return s;                                                                                              \
        const int32_t qpDiv = QpDiv6Table[qp];                                                                     \
        return Forward(dcLevels, dcCoeffs, DcQuantRoundingTable[intra][qpDiv], QuantFactors4x4[QpMod6Table[qp]][0], \
                       16 + qpDiv, numNonZero);                                                                    \
    }                                                                                                              \
    PrimStatus DequantChromaDcs_##Slot(int16_t* dcLevels, int32_t qp) {                                            \
        if (const PrimStatus s = transform_chroma_detail::CheckDequantChromaDcs(dcLevels, qp)) return s;           \
        Dequant(dcLevels, qp);                                                                                     \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    PrimStatus DequantInverseTransformAddChroma_##Slot(const uint8_t* pred, int32_t predStep, const int16_t* dcs,           \
                                              int16_t* blocks, uint32_t quantised, uint32_t coded, uint8_t* cb,    \
                                              uint8_t* cr, int32_t dstStep, int32_t qp) {                          \
        using namespace transform_chroma_detail;                                                                   \
        if (const PrimStatus s = CheckDequantInverseTransformAddChroma(pred, dcs, blocks, quantised, coded, cb, cr, qp))    \
            return s;                                                                                              \
        AddDcs(pred, predStep, dcs, cb, cr, dstStep);                                                              \
        /* The blocks of quantised in order, those of coded reconstructed. */                                     \
        int16_t* block = blocks;                                                                                   \
        for (uint32_t bits = quantised, left = coded; left; bits &= bits - 1, block += 16) {                       \
            const int k = __builtin_ctz(bits);                                                                     \
            if (!((left >> k) & 1)) continue;                                                                      \
            left &= left - 1;                                                                                      \
            const int32_t x = 4 * (k & 1), y = 4 * ((k >> 1) & 1);                                                 \
            Inverse(pred + (y + 2 * (k & 4)) * predStep + x, block, &dcs[k], (k & 4 ? cr : cb) + y * dstStep + x,  \
                    predStep, dstStep, qp, 1);                                                                     \
        }                                                                                                          \
        return PRIM_OK;                                                                                            \
    }
