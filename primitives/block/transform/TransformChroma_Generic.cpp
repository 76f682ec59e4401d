// The both-planes chroma steps over the one-plane and one-block Generic
// entries.
#include "block/copy_region/CopyRegion.h"
#include "block/transform/Transform.h"
#include "block/transform/TransformChroma.h"
#include "block/transform/TransformDcInverse.h"

using namespace transform_chroma_detail;

// Works on eight values laid out as Cb in 0..3 and Cr in 4..7, with one count per plane in
// numNonZero[0] and numNonZero[1]. The arguments are checked once for both planes before anything
// is written.
PrimStatus ForwardTransformQuantChromaDcs_Generic(int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp,
                                                  int8_t* numNonZero, uint8_t intra) {
    if (const PrimStatus s = CheckForwardTransformQuantChromaDc2x2(dcLevels, dcCoeffs, qp, numNonZero, intra)) return s;
    PrimStatus status = PRIM_OK;
    // Cr is still processed when Cb overflows, so both planes get their own result and the status
    // reports an overflow in either.
    for (int plane = 0; plane < 2; ++plane)
        if (ForwardTransformQuantChromaDc2x2_Generic(dcLevels + 4 * plane, dcCoeffs + 4 * plane, qp,
                                                     numNonZero + plane, intra, 1) != PRIM_OK)
            status = PRIM_ERR_LEVEL_OVERFLOW;
    return status;
}

PrimStatus DequantChromaDcs_Generic(int16_t* dcLevels, int32_t qp) {
    if (const PrimStatus s = CheckDequantChromaDcs(dcLevels, qp)) return s;
    // The two statuses are dropped, so the check above has to cover the cases in which these calls
    // fail: a null pointer, or qp outside 0..51.
    DequantChromaDc2x2Plain(dcLevels, qp);
    DequantChromaDc2x2Plain(dcLevels + 4, qp);
    return PRIM_OK;
}

// Works in two passes: the first builds each 8x8 plane from prediction and DCs alone, the second
// rebuilds the blocks set in coded. The second pass reads pred again, so cb and cr must not
// overlap it.
PrimStatus DequantInverseTransformAddChroma_Generic(const uint8_t* pred, int32_t predStep, const int16_t* dcs,
                                           int16_t* blocks, uint32_t quantised, uint32_t coded, uint8_t* cb,
                                           uint8_t* cr, int32_t dstStep, int32_t qp) {
    if (const PrimStatus s = CheckDequantInverseTransformAddChroma(pred, dcs, blocks, quantised, coded, cb, cr, qp)) return s;
    uint8_t* const dsts[2] = {cb, cr};
    for (int plane = 0; plane < 2; ++plane) {
        // The prediction holds the eight Cb rows first and the eight Cr rows right below them, at
        // the same step.
        const uint8_t* planePred = pred + 8 * plane * predStep;
        const int16_t* planeDcs = dcs + 4 * plane;
        // DCs that all round to 0 ((dc + 32) >> 6 in 16 bits: dc in -32..31)
        // leave the prediction as it is: a plain copy.
        bool still = true;
        for (int q = 0; q < 4; ++q) still = still && planeDcs[q] >= -32 && planeDcs[q] < 32;
        if (still) {
            CopyFixedBlock<8, 8>(planePred, predStep, dsts[plane], dstStep);
        } else {
            AddBlockDcs_Generic(planePred, predStep, planeDcs, dsts[plane], dstStep, 2);
        }
    }
    // Visits the set bits from the lowest up; bits & (bits - 1) clears the one just handled. Bits
    // 0..3 are Cb and 4..7 Cr, and a higher bit would index past dsts. For k = 6: plane 1, q = 2,
    // x = 0, y = 12 in the prediction, which is row 4 of the Cr destination.
    for (uint32_t bits = coded; bits; bits &= bits - 1) {
        const int k = __builtin_ctz(bits), plane = k >> 2, q = k & 3;
        const int32_t x = 4 * (q & 1), y = 8 * plane + 4 * (q >> 1);
        DequantInverseTransformAdd4x4_Generic(pred + y * predStep + x, blocks + 16 * BlockIndex(quantised, k), &dcs[k],
                                              dsts[plane] + (y - 8 * plane) * dstStep + x, predStep, dstStep, qp, 1);
    }
    return PRIM_OK;
}
