/*
 * Runs the luma 4x4 and chroma 2x2 DC steps in MMX registers: forward Hadamard with quantisation,
 * and the inverse luma Hadamard with scaling. With doTransform set, the forward kernels read
 * dcLevels and store the transformed values in dcCoeffs; without it they start from dcCoeffs. Both
 * ways the levels end up in dcLevels. The macro at the end defines a slot's entries: the Kernel
 * ones pass ready-made constants straight on, the others check the arguments and derive rounding,
 * factor and shift from qp.
 */
#pragma once
// The 64-bit DC kernels of the SSE, SSE2 and SSE3 slots (one code per slot
// file); the inverse DC operations are plain code in every slot.
#include "block/transform/Transform4x4KernelMmx.h"
#include "block/transform/TransformDcInverse.h"

namespace {

// floor((s0 + s1) / 2) and floor((s0 - s1) / 2) without leaving 16 bits.
inline __m64 HalfSum(__m64 s0, __m64 s1) {
    // Halves s1 on its own and carries its lost low bit into s0 before that is halved. For s0 = 5,
    // s1 = -3: (5 + 1) >> 1 = 3, -3 >> 1 = -2, and the result is 1.
    const __m64 one = _mm_set1_pi16(1);
    return _mm_add_pi16(_mm_srai_pi16(_mm_add_pi16(s0, _mm_and_si64(s1, one)), 1), _mm_srai_pi16(s1, 1));
}
inline __m64 HalfDifference(__m64 s0, __m64 s1) {
    // The same split with the low bit taken off s0. For s0 = 4, s1 = 7: (4 - 1) >> 1 = 1, 7 >> 1 =
    // 3, and the result is -2, the floor of -3 / 2.
    const __m64 one = _mm_set1_pi16(1);
    return _mm_sub_pi16(_mm_srai_pi16(_mm_sub_pi16(s0, _mm_and_si64(s1, one)), 1), _mm_srai_pi16(s1, 1));
}

// DequantLumaDc4x4Plain in 64-bit registers (the SSE slot): the same 16-bit
// wrapping butterflies, and the products cut to 16 bits as its casts do.
inline void HadamardRows4(__m64& a, __m64& b, __m64& e, __m64& g) {
    // All four sums and differences are taken before the first reference is overwritten, since
    // inputs and outputs share registers.
    const __m64 ab = _mm_add_pi16(a, b), amb = _mm_sub_pi16(a, b);
    const __m64 eg = _mm_add_pi16(e, g), emg = _mm_sub_pi16(e, g);
    a = _mm_add_pi16(ab, eg);    // a + b + e + g
    b = _mm_sub_pi16(ab, eg);    // a + b - e - g
    e = _mm_sub_pi16(amb, emg);  // a - b - e + g
    g = _mm_add_pi16(amb, emg);  // a - b + e - g
}

// Interleaving with zero puts (v, 0) in each 32-bit lane, so the multiply-add against (f, 0)
// yields the full signed product v * f. This needs a factor that fits in a positive 16-bit value.
inline __m64 ScaleDcFour(__m64 v, __m64 factor, __m64 round, __m64 shift) {
    const __m64 zero = _mm_setzero_si64();
    const __m64 lo = _mm_sra_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(v, zero), factor), round), shift);
    const __m64 hi = _mm_sra_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(v, zero), factor), round), shift);
    // The shift pair sign-extends the low 16 bits, so the pack never saturates and the value wraps
    // like a cast: 40000 becomes -25536, not 32767.
    return _mm_packs_pi32(_mm_srai_pi32(_mm_slli_pi32(lo, 16), 16), _mm_srai_pi32(_mm_slli_pi32(hi, 16), 16));
}

inline PrimStatus DequantLumaDc4x4Mmx(int16_t* dcLevels, int32_t qp) {
    if (!dcLevels) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    __m64 r[4] = {Load4x16(dcLevels), Load4x16(dcLevels + 4), Load4x16(dcLevels + 8), Load4x16(dcLevels + 12)};
    HadamardRows4(r[0], r[1], r[2], r[3]);  // columns
    // The butterfly works across registers, so the rows have to be turned into columns for the
    // second pass and back again before storing.
    Transpose4x4(r[0], r[1], r[2], r[3]);
    HadamardRows4(r[0], r[1], r[2], r[3]);  // rows
    Transpose4x4(r[0], r[1], r[2], r[3]);
    const int32_t f = DequantDcFactorByQp[qp];
    // From QP 12 on there is neither rounding nor shift, and the low half of the 16-bit product
    // already equals the plain code's cast.
    if (qp >= 12) {
        const __m64 factor = _mm_set1_pi16(static_cast<int16_t>(f));
        for (int i = 0; i < 4; ++i) Store4x16(dcLevels + 4 * i, _mm_mullo_pi16(r[i], factor));
    } else {
        const int32_t shift = qp < 6 ? 2 : 1;
        const __m64 factor = _mm_set1_pi32(f), round = _mm_set1_pi32((1 << shift) >> 1);
        const __m64 count = _mm_cvtsi32_si64(shift);
        for (int i = 0; i < 4; ++i) Store4x16(dcLevels + 4 * i, ScaleDcFour(r[i], factor, round, count));
    }
    // MMX registers share the x87 state, so it has to be released before any x87 floating-point
    // code runs. The early returns above come before the first MMX use.
    _mm_empty();
    return PRIM_OK;
}

// Checks no arguments. On overflow it returns before levelMask and numNonZero are written,
// although dcCoeffs already holds the transformed values if doTransform was set.
inline PrimStatus ForwardTransformQuantLumaDc4x4Mmx(int16_t* dcLevels, int16_t* dcCoeffs, uint8_t doTransform,
                                                    int32_t rounding, int32_t factor, int32_t qbits,
                                                    int8_t* numNonZero, const uint16_t* scanBits, uint16_t* levelMask) {
    __m64 r[4];
    if (doTransform) {
        const __m64 a = Load4x16(dcLevels), b = Load4x16(dcLevels + 4);
        const __m64 e = Load4x16(dcLevels + 8), g = Load4x16(dcLevels + 12);
        // The column pass saturates, unlike the inverse transform: 20000 + 20000 stays at 32767
        // instead of turning negative. The row pass below uses wrapping adds, so the two kinds
        // must not be swapped.
        const __m64 ab = _mm_adds_pi16(a, b), eg = _mm_adds_pi16(e, g);
        const __m64 amb = _mm_subs_pi16(a, b), emg = _mm_subs_pi16(e, g);
        r[0] = _mm_adds_pi16(ab, eg);
        r[1] = _mm_subs_pi16(ab, eg);
        r[2] = _mm_subs_pi16(amb, emg);
        r[3] = _mm_adds_pi16(amb, emg);
        Transpose4x4(r[0], r[1], r[2], r[3]);
        const __m64 s0 = _mm_add_pi16(r[0], r[1]), s1 = _mm_add_pi16(r[2], r[3]);
        const __m64 t0 = _mm_sub_pi16(r[0], r[1]), t1 = _mm_sub_pi16(r[2], r[3]);
        // With c0..c3 the columns after the transpose, these are the halved sums c0+c1+c2+c3,
        // c0+c1-c2-c3, c0-c1-c2+c3 and c0-c1+c2-c3, each rounded down.
        r[0] = HalfSum(s0, s1);
        r[1] = HalfDifference(s0, s1);
        r[2] = HalfDifference(t0, t1);
        r[3] = HalfSum(t0, t1);
        Transpose4x4(r[0], r[1], r[2], r[3]);
        for (int i = 0; i < 4; ++i) Store4x16(dcCoeffs + 4 * i, r[i]);
    } else {
        for (int i = 0; i < 4; ++i) r[i] = Load4x16(dcCoeffs + 4 * i);
    }
    const __m64 factors = _mm_set1_pi32(factor), round = _mm_set1_pi32(rounding), shift = _mm_cvtsi32_si64(qbits);
    __m64 count = _mm_setzero_si64(), mask = _mm_setzero_si64();
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        // One factor applies to every DC position, so the same vector fills both factor arguments.
        // A false return means a level is too large and ends the loop at that row.
        if (!QuantiseRow(r[i], factors, factors, round, shift, Load4x16(scanBits + 4 * i), dcLevels + 4 * i, count,
                         mask)) {
            _mm_empty();
            return PRIM_ERR_LEVEL_OVERFLOW;
        }
    }
    // The horizontal sum and mask still use MMX registers, so both must be taken before they are
    // released.
    const int32_t n = HorizontalSum16(count);
    *levelMask = HorizontalOr16(mask);
    // What remains is integer work. The sign of the count tells whether the first level is
    // non-zero: five non-zero levels give -5 if dcLevels[0] is among them, otherwise 5.
    _mm_empty();
    *numNonZero = static_cast<int8_t>(dcLevels[0] ? -n : n);
    return PRIM_OK;
}

// Checks no arguments. Unlike the luma kernel it does not stop on overflow: all four levels and
// the count are written, and only the status tells.
inline PrimStatus ForwardTransformQuantChromaDc2x2Mmx(int16_t* dcLevels, int16_t* dcCoeffs, uint8_t doTransform,
                                                      int32_t rounding, int32_t factor, int32_t qbits,
                                                      int8_t* numNonZero) {
    __m64 w;
    if (doTransform) {
        // Lane k: d0 +- d1 +- d2 +- d3 with the signs of output k.
        w = _mm_set1_pi16(dcLevels[0]);
        // Each input is spread over all lanes and multiplied by its row of signs. Inputs 10, 3, 2,
        // 1 give 16, 8, 10, 6.
        w = _mm_add_pi16(w, _mm_mullo_pi16(_mm_set1_pi16(dcLevels[1]), _mm_setr_pi16(1, -1, 1, -1)));
        w = _mm_add_pi16(w, _mm_mullo_pi16(_mm_set1_pi16(dcLevels[2]), _mm_setr_pi16(1, 1, -1, -1)));
        w = _mm_add_pi16(w, _mm_mullo_pi16(_mm_set1_pi16(dcLevels[3]), _mm_setr_pi16(1, -1, -1, 1)));
        Store4x16(dcCoeffs, w);
    } else {
        w = Load4x16(dcCoeffs);
    }
    const __m64 zero = _mm_setzero_si64(), factors = _mm_set1_pi32(factor), round = _mm_set1_pi32(rounding);
    const __m64 shift = _mm_cvtsi32_si64(qbits);
    // The mask is -1 in negative lanes, and (x ^ mask) - mask negates just those: -5 becomes 4,
    // then 5. The same step later puts the sign back on the level.
    const __m64 sign = _mm_cmpgt_pi16(zero, w);
    const __m64 magnitude = _mm_sub_pi16(_mm_xor_si64(w, sign), sign);
    // Quantises the magnitude, so that positive and negative values round alike. With w = -40,
    // factor 8192, rounding 20000 and qbits 16: (327680 + 20000) >> 16 = 5, stored as -5.
    const __m64 lo = _mm_srl_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(magnitude, zero), factors), round), shift);
    const __m64 hi = _mm_srl_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(magnitude, zero), factors), round), shift);
    // Saturation keeps an oversized level at 32767, still above the limit tested below, where a
    // plain cut to 16 bits could hide it.
    const __m64 v = _mm_packs_pi32(lo, hi);
    Store4x16(dcLevels, _mm_sub_pi16(_mm_xor_si64(v, sign), sign));
    // The compare gives -1 for each non-zero magnitude; subtracting from zero makes it 1, so the
    // lane sum is the count.
    const int32_t n = HorizontalSum16(_mm_sub_pi16(zero, _mm_cmpgt_pi16(v, zero)));
    // 2063 is the largest level accepted, so 2064 is the first to report an overflow.
    const __m64 over = _mm_cmpgt_pi16(v, _mm_set1_pi16(2063));
    // Only the low 32 bits are read out, so the four 16-bit masks are first packed to bytes to
    // bring all lanes into them.
    const bool overflow = _mm_cvtsi64_si32(_mm_packs_pi16(over, over)) != 0;
    _mm_empty();
    *numNonZero = static_cast<int8_t>(dcLevels[0] ? -n : n);
    return overflow ? PRIM_ERR_LEVEL_OVERFLOW : PRIM_OK;
}

}  // namespace

// LumaForward and ChromaForward: ForwardTransformQuantLumaDc4x4Mmx and
// ForwardTransformQuantChromaDc2x2Mmx, or their ...Sse2 forms in the 128-bit
// slots; DequantLuma: DequantLumaDc4x4Mmx, or DequantLumaDc4x4Sse2.
#define DEFINE_TRANSFORM_DC_SLOT(Slot, LumaForward, ChromaForward, DequantLuma)                                    \
    PrimStatus ForwardTransformQuantLumaDc4x4Kernel_##Slot(int16_t* dcLevels, int16_t* dcCoeffs,                   \
                                                           uint8_t doTransform, int32_t rounding, int32_t factor,  \
                                                           int32_t qbits, int8_t* numNonZero,                      \
                                                           const uint16_t* scanBits, uint16_t* levelMask) {        \
        return LumaForward(dcLevels, dcCoeffs, doTransform, rounding, factor, qbits, numNonZero, scanBits,         \
                           levelMask);                                                                             \
    }                                                                                                              \
    PrimStatus ForwardTransformQuantLumaDc4x4_##Slot(int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp,             \
                                                     int8_t* numNonZero, uint8_t doTransform,                      \
                                                     const uint16_t* scanBits, uint16_t* levelMask) {              \
        if (const PrimStatus s = CheckForwardTransformQuantLumaDc4x4(dcLevels, dcCoeffs, qp, numNonZero, scanBits, \
                                                                     levelMask))                                   \
            return s;                                                                                              \
        const int32_t qpDiv = QpDiv6Table[qp];                                                                     \
        return LumaForward(dcLevels, dcCoeffs, doTransform, DcQuantRoundingTable[1][qpDiv],                        \
                           QuantFactors4x4[QpMod6Table[qp]][0], 16 + qpDiv, numNonZero, scanBits, levelMask);      \
    }                                                                                                              \
    PrimStatus ForwardTransformQuantChromaDc2x2Kernel_##Slot(int16_t* dcLevels, int16_t* dcCoeffs,                 \
                                                             uint8_t doTransform, int32_t rounding,                \
                                                             int32_t factor, int32_t qbits, int8_t* numNonZero) {  \
        return ChromaForward(dcLevels, dcCoeffs, doTransform, rounding, factor, qbits, numNonZero);                \
    }                                                                                                              \
    PrimStatus ForwardTransformQuantChromaDc2x2_##Slot(int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp,           \
                                                       int8_t* numNonZero, uint8_t intra, uint8_t doTransform) {   \
        if (const PrimStatus s = CheckForwardTransformQuantChromaDc2x2(dcLevels, dcCoeffs, qp, numNonZero, intra)) \
            return s;                                                                                              \
        const int32_t qpDiv = QpDiv6Table[qp];                                                                     \
        return ForwardTransformQuantChromaDc2x2Kernel_##Slot(dcLevels, dcCoeffs, doTransform,                      \
                                                             DcQuantRoundingTable[intra][qpDiv],                   \
                                                             QuantFactors4x4[QpMod6Table[qp]][0], 16 + qpDiv,      \
                                                             numNonZero);                                          \
    }                                                                                                              \
    PrimStatus DequantLumaDc4x4_##Slot(int16_t* dcLevels, int32_t qp) { return DequantLuma(dcLevels, qp); }
