#pragma once
// The 64-bit 4x4 kernels (the reconstruction in the SSE, SSE2 and SSE3
// slots, the forward path in the SSE slot; Transform4x4KernelSse2.h has the
// 128-bit one): one code, compiled into each slot's file with its flags. MMX registers with the SSE
// integer instructions (pmaxsw, psadbw, pshufw); every path ends with emms.
#include "block/transform/Transform.h"
#include "block/transform/Transform4x4ZeroBlocks.h"
#include "block/transform/TransformTables.h"

#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

namespace {

inline __m64 Load4x16(const int16_t* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline __m64 Load4x16(const uint16_t* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void Store4x16(int16_t* p, __m64 v) { std::memcpy(p, &v, 8); }

// Rows r0..r3 become columns.
inline void Transpose4x4(__m64& r0, __m64& r1, __m64& r2, __m64& r3) {
    const __m64 a = _mm_unpacklo_pi16(r0, r1), b = _mm_unpackhi_pi16(r0, r1);
    const __m64 c = _mm_unpacklo_pi16(r2, r3), d = _mm_unpackhi_pi16(r2, r3);
    r0 = _mm_unpacklo_pi32(a, c);
    r1 = _mm_unpackhi_pi32(a, c);
    r2 = _mm_unpacklo_pi32(b, d);
    r3 = _mm_unpackhi_pi32(b, d);
}

// Forward butterfly across four registers (each lane one line), wrapping.
inline void ForwardButterfly(__m64& x0, __m64& x1, __m64& x2, __m64& x3) {
    const __m64 e0 = _mm_add_pi16(x0, x3), e1 = _mm_add_pi16(x1, x2);
    const __m64 e2 = _mm_sub_pi16(x0, x3), e3 = _mm_sub_pi16(x1, x2);
    x0 = _mm_add_pi16(e0, e1);
    x1 = _mm_add_pi16(_mm_add_pi16(e2, e2), e3);
    x2 = _mm_sub_pi16(e0, e1);
    x3 = _mm_sub_pi16(e2, _mm_add_pi16(e3, e3));
}

// Quantises one row of four coefficients with 32-bit products; false when a
// level exceeds 2063 (the row is then not stored). Counts the non-zero
// levels and gathers their scan bits (each position's own, so or is union).
inline bool QuantiseRow(__m64 w, __m64 factorsLo, __m64 factorsHi, __m64 rounding, __m64 shift, __m64 scan,
                        int16_t* out, __m64& count, __m64& mask) {
    const __m64 zero = _mm_setzero_si64();
    const __m64 sign = _mm_cmpgt_pi16(zero, w);
    const __m64 magnitude = _mm_sub_pi16(_mm_xor_si64(w, sign), sign);
    const __m64 lo = _mm_srl_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(magnitude, zero), factorsLo), rounding), shift);
    const __m64 hi = _mm_srl_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(magnitude, zero), factorsHi), rounding), shift);
    const __m64 v = _mm_packs_pi32(lo, hi);
    const __m64 over = _mm_cmpgt_pi16(v, _mm_set1_pi16(2063));
    if (_mm_cvtsi64_si32(_mm_packs_pi16(over, over))) return false;
    Store4x16(out, _mm_sub_pi16(_mm_xor_si64(v, sign), sign));
    const __m64 nonZero = _mm_cmpgt_pi16(v, zero);
    count = _mm_sub_pi16(count, nonZero);
    mask = _mm_or_si64(mask, _mm_and_si64(scan, nonZero));
    return true;
}

inline int32_t HorizontalSum16(__m64 v) { return _mm_cvtsi64_si32(_mm_sad_pu8(v, _mm_setzero_si64())); }
inline uint16_t HorizontalOr16(__m64 v) {
    v = _mm_or_si64(v, _mm_shuffle_pi16(v, 0x4e));
    v = _mm_or_si64(v, _mm_shuffle_pi16(v, 0xb1));
    return static_cast<uint16_t>(_mm_cvtsi64_si32(v));
}

// zeroLimits (QuantZeroLimit4x4's row), when given, lets a block whose
// levels are all 0 end right after the transform.
inline PrimStatus ForwardTransformQuant4x4Mmx(int16_t* block, int32_t rounding, const int32_t* factorRow,
                                              int32_t qbits, int8_t* numNonZero, const uint16_t* scanBits,
                                              uint16_t* levelMask, const int16_t* zeroLimits = nullptr) {
    __m64 r0 = Load4x16(block), r1 = Load4x16(block + 4), r2 = Load4x16(block + 8), r3 = Load4x16(block + 12);
    Transpose4x4(r0, r1, r2, r3);
    ForwardButterfly(r0, r1, r2, r3);  // rows
    Transpose4x4(r0, r1, r2, r3);
    ForwardButterfly(r0, r1, r2, r3);  // columns; r0..r3 now the coefficient rows
    const __m64 rows[4] = {r0, r1, r2, r3};
    if (zeroLimits) {
        // Every magnitude (-32768 taken as 32767) at most its position's
        // limit: every level is 0.
        __m64 over = _mm_setzero_si64();
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const __m64 magnitude = _mm_max_pi16(rows[i], _mm_subs_pi16(_mm_setzero_si64(), rows[i]));
            over = _mm_or_si64(over, _mm_cmpgt_pi16(magnitude, Load4x16(zeroLimits + 4 * i)));
        }
        if (!_mm_cvtsi64_si32(_mm_packs_pi16(over, over))) {
            for (int i = 0; i < 4; ++i) Store4x16(block + 4 * i, _mm_setzero_si64());
            _mm_empty();
            *numNonZero = 0;
            *levelMask = 0;
            return PRIM_OK;
        }
    }
    for (int i = 0; i < 4; ++i) Store4x16(block + 4 * i, rows[i]);
    const __m64 round = _mm_set1_pi32(rounding), shift = _mm_cvtsi32_si64(qbits);
    __m64 count = _mm_setzero_si64(), mask = _mm_setzero_si64();
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        __m64 lo, hi;
        std::memcpy(&lo, factorRow + 4 * i, 8);
        std::memcpy(&hi, factorRow + 4 * i + 2, 8);
        if (!QuantiseRow(rows[i], lo, hi, round, shift, Load4x16(scanBits + 4 * i), block + 4 * i, count, mask)) {
            _mm_empty();
            return PRIM_ERR_LEVEL_OVERFLOW;
        }
    }
    const int32_t n = HorizontalSum16(count);
    *levelMask = HorizontalOr16(mask);
    _mm_empty();
    *numNonZero = static_cast<int8_t>(block[0] ? -n : n);
    return PRIM_OK;
}

// Inverse butterfly across four registers, saturating.
inline void InverseButterfly(__m64& w0, __m64& w1, __m64& w2, __m64& w3, __m64 bias) {
    const __m64 e0 = _mm_adds_pi16(_mm_adds_pi16(w0, w2), bias), e1 = _mm_adds_pi16(_mm_subs_pi16(w0, w2), bias);
    const __m64 e2 = _mm_subs_pi16(_mm_srai_pi16(w1, 1), w3), e3 = _mm_adds_pi16(w1, _mm_srai_pi16(w3, 1));
    w0 = _mm_adds_pi16(e0, e3);
    w1 = _mm_adds_pi16(e1, e2);
    w2 = _mm_subs_pi16(e1, e2);
    w3 = _mm_subs_pi16(e0, e3);
}

inline void AddResidualRow(const uint8_t* pred, uint8_t* dst, __m64 r) {
    int32_t p;
    std::memcpy(&p, pred, 4);
    const __m64 wide = _mm_unpacklo_pi8(_mm_cvtsi32_si64(p), _mm_setzero_si64());
    const int32_t out = _mm_cvtsi64_si32(_mm_packs_pu16(_mm_adds_pi16(wide, r), _mm_setzero_si64()));
    std::memcpy(dst, &out, 4);
}

inline void DequantInverseTransformAdd4x4Mmx(const uint8_t* pred, int16_t* coeffs, const int16_t* dc,
                                             uint8_t* dst, int32_t predStep, int32_t dstStep, int32_t qp,
                                             int32_t hasAc) {
    const int16_t* factors = DequantFactorRows[qp].data();
    __m64 r[4];
    if (hasAc) {
        int16_t* c = coeffs;  // the residual goes back into the caller's block
        #pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) r[i] = Load4x16(c + 4 * i);
        const int16_t dcv = dc ? *dc : static_cast<int16_t>(_mm_cvtsi64_si32(
                                            _mm_mullo_pi16(r[0], _mm_cvtsi32_si64(DequantFactorsByQp[qp][0]))));
        r[0] = _mm_insert_pi16(r[0], dcv, 0);
        #pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) r[i] = _mm_mullo_pi16(r[i], Load4x16(factors + 4 * i));
        Transpose4x4(r[0], r[1], r[2], r[3]);
        InverseButterfly(r[0], r[1], r[2], r[3], _mm_setzero_si64());  // rows
        Transpose4x4(r[0], r[1], r[2], r[3]);
        InverseButterfly(r[0], r[1], r[2], r[3], _mm_set1_pi16(32));  // columns, with the rounding
        #pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            r[i] = _mm_srai_pi16(r[i], 6);
            Store4x16(c + 4 * i, r[i]);
        }
    } else {
        const int16_t dcv = dc ? *dc : static_cast<int16_t>(coeffs[0] * DequantFactorsByQp[qp][0]);
        const __m64 all = _mm_srai_pi16(_mm_add_pi16(_mm_set1_pi16(dcv), _mm_set1_pi16(32)), 6);
        for (__m64& v : r) v = all;
    }
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) AddResidualRow(pred + i * predStep, dst + i * dstStep, r[i]);
    _mm_empty();
}

// Each 4x4 block's DC, as the DC-only path of DequantInverseTransformAdd4x4Mmx
// gives it: with r = (dc + 32) >> 6 in 16-bit lanes, clip(p + r) is p plus
// clip(r, 0, 255) then less clip(-r, 0, 255), both saturating, on bytes.
// Eight samples (two blocks) a step.
template <int blocks>
inline void AddBlockDcsMmxN(const uint8_t* pred, int32_t predStep, const int16_t* dcs, uint8_t* dst, int32_t dstStep) {
    const __m64 zero = _mm_setzero_si64();
    for (int by = 0; by < blocks; ++by) {
        // This block row's DCs in the low lanes.
        const __m64 row = blocks == 4 ? Load4x16(dcs + 4 * by) : _mm_srli_si64(Load4x16(dcs), 32 * by);
        const __m64 r = _mm_srai_pi16(_mm_add_pi16(row, _mm_set1_pi16(32)), 6);
        const __m64 add = _mm_packs_pu16(r, r), sub = _mm_packs_pu16(_mm_subs_pi16(zero, r), r);
        const __m64 addPairs = _mm_unpacklo_pi8(add, add), subPairs = _mm_unpacklo_pi8(sub, sub);
        // {r0 x4, r1 x4} and {r2 x4, r3 x4}, as bytes to add and to take off.
        const __m64 addBytes[2] = {_mm_unpacklo_pi16(addPairs, addPairs), _mm_unpackhi_pi16(addPairs, addPairs)};
        const __m64 subBytes[2] = {_mm_unpacklo_pi16(subPairs, subPairs), _mm_unpackhi_pi16(subPairs, subPairs)};
        #pragma GCC unroll 4
        for (int y = 0; y < 4; ++y) {
            const uint8_t* p = pred + (4 * by + y) * predStep;
            uint8_t* d = dst + (4 * by + y) * dstStep;
            #pragma GCC unroll 4
            for (int half = 0; half < blocks / 2; ++half) {
                __m64 samples;
                std::memcpy(&samples, p + 8 * half, 8);
                const __m64 out = _mm_subs_pu8(_mm_adds_pu8(samples, addBytes[half]), subBytes[half]);
                std::memcpy(d + 8 * half, &out, 8);
            }
        }
    }
    _mm_empty();
}

inline void AddBlockDcsMmx(const uint8_t* pred, int32_t predStep, const int16_t* dcs, uint8_t* dst, int32_t dstStep,
                           int32_t blocks) {
    if (blocks == 2) AddBlockDcsMmxN<2>(pred, predStep, dcs, dst, dstStep);
    else AddBlockDcsMmxN<4>(pred, predStep, dcs, dst, dstStep);
}

inline PrimStatus CheckAddBlockDcs(const uint8_t* pred, const int16_t* dcs, const uint8_t* dst, int32_t blocks) {
    if (!pred || !dcs || !dst) return PRIM_ERR_NULL_POINTER;
    if (blocks != 2 && blocks != 4) return PRIM_ERR_OUT_OF_RANGE;
    return PRIM_OK;
}

inline PrimStatus CheckForwardTransformQuant4x4(const int16_t* block, int32_t qp, const int8_t* numNonZero,
                                                const uint16_t* scanBits, const uint16_t* levelMask) {
    if (!block || !numNonZero || !scanBits || !levelMask) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    return PRIM_OK;
}

inline PrimStatus CheckForwardTransformQuant4x4Blocks(const int16_t* blocks, int32_t count, int32_t qp,
                                                      const int8_t* numNonZero, const uint16_t* scanBits,
                                                      const uint16_t* levelMask) {
    if (!blocks || !numNonZero || !scanBits || !levelMask) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51 || count < 0) return PRIM_ERR_OUT_OF_RANGE;
    return PRIM_OK;
}

// Whether the absolute residuals of a block sum to at most limit, as
// QuantisesToZero4x4 tells it: magnitudes with -32768 taken as 32767 (above
// any limit), pairs summed exactly by pmaddwd; the MMX state left empty.
inline bool QuantisesToZero4x4Mmx(const int16_t* block, int32_t limit) {
    const __m64 zero = _mm_setzero_si64(), ones = _mm_set1_pi16(1);
    __m64 sums = zero;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const __m64 r = Load4x16(block + 4 * i);
        sums = _mm_add_pi32(sums, _mm_madd_pi16(_mm_max_pi16(r, _mm_subs_pi16(zero, r)), ones));
    }
    const int32_t sum = _mm_cvtsi64_si32(_mm_add_pi32(sums, _mm_srli_si64(sums, 32)));
    _mm_empty();
    return sum <= limit;
}

// One block of the SSE slot: a block known to quantise to nothing, without
// the transform or after it, is left as the kernel leaves it, at once.
inline PrimStatus ForwardTransformQuant4x4OneMmx(int16_t* block, int32_t intra, int32_t qp, int8_t* numNonZero,
                                                 const uint16_t* scanBits, uint16_t* levelMask) {
    if (QuantisesToZero4x4Mmx(block, QuantZeroSumLimit4x4[intra][qp])) {
        SetZeroBlock4x4(block, numNonZero, levelMask);
        return PRIM_OK;
    }
    return ForwardTransformQuant4x4Mmx(block, QuantRounding4x4ByQp[intra][qp], QuantFactorRows[QpMod6Table[qp]].data(),
                                       QuantShift4x4ByQp[qp], numNonZero, scanBits, levelMask,
                                       QuantZeroLimit4x4[intra][qp].data());
}

// The SSE slot's blocks: one at a time.
inline PrimStatus ForwardTransformQuant4x4BlocksMmx(int16_t* blocks, int32_t count, int32_t intra, int32_t qp,
                                                    int8_t* numNonZero, const uint16_t* scanBits, uint16_t* levelMask) {
    PrimStatus status = PRIM_OK;
    for (int32_t i = 0; i < count; ++i)
        if (ForwardTransformQuant4x4OneMmx(blocks + 16 * i, intra, qp, numNonZero + i, scanBits, levelMask + i) != PRIM_OK)
            status = PRIM_ERR_LEVEL_OVERFLOW;
    return status;
}

inline PrimStatus CheckDequantInverseTransformAdd4x4(const uint8_t* pred, int16_t* coeffs, const int16_t* dc,
                                                     const uint8_t* dst, int32_t qp, int32_t hasAc) {
    if (!pred || !dst) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    if (!coeffs && (!dc || hasAc)) return PRIM_ERR_NULL_POINTER;
    return PRIM_OK;
}

}  // namespace

// One slot's entries over its kernels; Slot is SSE, SSE2 or SSE3, Forward
// the one-block forward path (ForwardTransformQuant4x4OneMmx or, in the
// 128-bit slots, ForwardTransformQuant4x4OneSse2), Blocks its many-block
// form, Inverse the reconstruction (DequantInverseTransformAdd4x4Mmx or
// ...Sse2) and AddDcs its DC-only form over many blocks (AddBlockDcsMmx or
// ...Sse2).
#define DEFINE_TRANSFORM4X4_SLOT(Slot, Forward, Blocks, Inverse, AddDcs)                                           \
    PrimStatus AddBlockDcs_##Slot(const uint8_t* pred, int32_t predStep, const int16_t* dcs, uint8_t* dst,         \
                                  int32_t dstStep, int32_t blocks) {                                               \
        if (const PrimStatus s = CheckAddBlockDcs(pred, dcs, dst, blocks)) return s;                               \
        AddDcs(pred, predStep, dcs, dst, dstStep, blocks);                                                         \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    PrimStatus ForwardTransformQuant4x4Blocks_##Slot(int16_t* blocks, int32_t count, int32_t qp, int8_t* numNonZero, \
                                                     uint8_t intra, const uint16_t* scanBits, uint16_t* levelMask) { \
        if (const PrimStatus s =                                                                                   \
                CheckForwardTransformQuant4x4Blocks(blocks, count, qp, numNonZero, scanBits, levelMask))           \
            return s;                                                                                              \
        return Blocks(blocks, count, intra != 0, qp, numNonZero, scanBits, levelMask);                             \
    }                                                                                                              \
    PrimStatus ForwardTransformQuant4x4_##Slot(int16_t* block, int32_t qp, int8_t* numNonZero, uint8_t intra,      \
                                               const uint16_t* scanBits, uint16_t* levelMask) {                    \
        if (const PrimStatus s = CheckForwardTransformQuant4x4(block, qp, numNonZero, scanBits, levelMask))        \
            return s;                                                                                              \
        return Forward(block, intra != 0, qp, numNonZero, scanBits, levelMask);                                    \
    }                                                                                                              \
    void DequantInverseTransformAdd4x4Kernel_##Slot(const uint8_t* pred, int16_t* coeffs, const int16_t* dc,       \
                                                    uint8_t* dst, int32_t predStep, int32_t dstStep, int32_t qp,   \
                                                    int32_t hasAc) {                                               \
        Inverse(pred, coeffs, dc, dst, predStep, dstStep, qp, hasAc);                                              \
    }                                                                                                              \
    PrimStatus DequantInverseTransformAdd4x4_##Slot(const uint8_t* pred, int16_t* coeffs, const int16_t* dc,       \
                                                    uint8_t* dst, int32_t predStep, int32_t dstStep, int32_t qp,   \
                                                    int32_t hasAc) {                                               \
        if (const PrimStatus s = CheckDequantInverseTransformAdd4x4(pred, coeffs, dc, dst, qp, hasAc)) return s;   \
        Inverse(pred, coeffs, dc, dst, predStep, dstStep, qp, hasAc);                                              \
        return PRIM_OK;                                                                                            \
    }
