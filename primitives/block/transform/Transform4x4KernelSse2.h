#pragma once
// The forward 4x4 transform with quantisation of the SSE2 and SSE3 slots:
// the whole block in two 128-bit registers (two rows each), the same lane
// operations as the 64-bit kernel of Transform4x4KernelMmx.h and so the same
// results, overflowing blocks included (rows before the first row with a
// level above 2063 hold their levels, the rest the transform's output).
#include "block/residual/Residual4x4KernelSse2.h"
#include "block/transform/Transform.h"
#include "block/transform/Transform4x4ZeroBlocks.h"
#include "block/transform/TransformTables.h"

#include <cstring>
#include <emmintrin.h>

namespace {

// Two rows a register -> two columns a register: {r0 r1}, {r2 r3} become
// {c0 c1}, {c2 c3}.
inline void Transpose4x4Pairs(__m128i& a, __m128i& b) {
    const __m128i t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpackhi_epi16(a, b);
    a = _mm_unpacklo_epi16(t0, t1);
    b = _mm_unpackhi_epi16(t0, t1);
}

// The forward butterfly over four lines x0..x3 held as {x0 x1}, {x2 x3}
// (each line four lanes), wrapping; the result again as {y0 y1}, {y2 y3}.
inline void ForwardButterflyPairs(__m128i& a, __m128i& b) {
    const __m128i swapped = _mm_shuffle_epi32(b, _MM_SHUFFLE(1, 0, 3, 2));  // {x3 x2}
    const __m128i sums = _mm_add_epi16(a, swapped);                          // {e0 e1}
    const __m128i diffs = _mm_sub_epi16(a, swapped);                         // {e2 e3}
    const __m128i sumsSwapped = _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i diffsSwapped = _mm_shuffle_epi32(diffs, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i even = _mm_unpacklo_epi64(_mm_add_epi16(sums, sumsSwapped), _mm_sub_epi16(sums, sumsSwapped));
    const __m128i odd = _mm_unpacklo_epi64(_mm_add_epi16(_mm_add_epi16(diffs, diffs), diffsSwapped),
                                           _mm_sub_epi16(diffs, _mm_add_epi16(diffsSwapped, diffsSwapped)));
    a = _mm_unpacklo_epi64(even, odd);  // {y0 y1}
    b = _mm_unpackhi_epi64(even, odd);  // {y2 y3}
}

// Levels of eight coefficients with 32-bit products, as QuantiseRow does.
inline __m128i QuantiseEight(__m128i magnitude, const int32_t* factors, __m128i rounding, __m128i shift) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(magnitude, zero),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(factors)));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(magnitude, zero),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(factors + 4)));
    return _mm_packs_epi32(_mm_srl_epi32(_mm_add_epi32(lo, rounding), shift),
                           _mm_srl_epi32(_mm_add_epi32(hi, rounding), shift));
}

// The count of non-zero levels among sixteen level magnitudes (two rows a
// register), negative when the first level is non-zero, and the scan bits
// of the positions holding one (each position's own bit: or is union).
inline int8_t CountLevelsAndScanMask(__m128i magnitudesA, __m128i magnitudesB, const uint16_t* scanBits,
                                     uint16_t* levelMask, bool firstNonZero) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i nonZeroA = _mm_cmpgt_epi16(magnitudesA, zero), nonZeroB = _mm_cmpgt_epi16(magnitudesB, zero);
    const __m128i count = _mm_sub_epi16(_mm_sub_epi16(zero, nonZeroA), nonZeroB);  // lanes of 0..2
    const __m128i sums = _mm_sad_epu8(count, zero);
    const int32_t n = _mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 8)));
    const __m128i* scan = reinterpret_cast<const __m128i*>(scanBits);
    __m128i bits = _mm_or_si128(_mm_and_si128(_mm_loadu_si128(scan), nonZeroA),
                                _mm_and_si128(_mm_loadu_si128(scan + 1), nonZeroB));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(1, 0, 3, 2)));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(2, 3, 0, 1)));
    bits = _mm_or_si128(bits, _mm_srli_epi32(bits, 16));
    *levelMask = static_cast<uint16_t>(_mm_cvtsi128_si32(bits));
    return static_cast<int8_t>(firstNonZero ? -n : n);
}

inline PrimStatus ForwardTransformQuant4x4Sse2(int16_t* block, int32_t rounding, const int32_t* factorRow,
                                               int32_t qbits, int8_t* numNonZero, const uint16_t* scanBits,
                                               uint16_t* levelMask) {
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    __m128i a = _mm_loadu_si128(rows), b = _mm_loadu_si128(rows + 1);
    Transpose4x4Pairs(a, b);
    ForwardButterflyPairs(a, b);  // rows
    Transpose4x4Pairs(a, b);
    ForwardButterflyPairs(a, b);  // columns; a, b now coefficient rows 0-1, 2-3
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(rounding), shift = _mm_cvtsi32_si128(qbits);
    const __m128i signA = _mm_cmpgt_epi16(zero, a), signB = _mm_cmpgt_epi16(zero, b);
    const __m128i levelsA = QuantiseEight(_mm_sub_epi16(_mm_xor_si128(a, signA), signA), factorRow, round, shift);
    const __m128i levelsB = QuantiseEight(_mm_sub_epi16(_mm_xor_si128(b, signB), signB), factorRow + 8, round, shift);
    const __m128i limit = _mm_set1_epi16(2063);
    const __m128i over = _mm_packs_epi16(_mm_cmpgt_epi16(levelsA, limit), _mm_cmpgt_epi16(levelsB, limit));
    const __m128i signedA = _mm_sub_epi16(_mm_xor_si128(levelsA, signA), signA);
    const __m128i signedB = _mm_sub_epi16(_mm_xor_si128(levelsB, signB), signB);
    if (const int overMask = _mm_movemask_epi8(over)) {
        // Rows in order: the ones before the first failing row keep levels.
        int firstRow = 0;
        while (!(overMask & (0xF << (4 * firstRow)))) ++firstRow;
        const __m128i out[2] = {signedA, signedB};
        const __m128i coefficients[2] = {a, b};
        for (int row = 0; row < 4; ++row) {
            const __m128i v = row < firstRow ? out[row / 2] : coefficients[row / 2];
            const __m128i half = (row & 1) ? _mm_unpackhi_epi64(v, v) : v;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(block + 4 * row), half);
        }
        return PRIM_ERR_LEVEL_OVERFLOW;
    }
    _mm_storeu_si128(rows, signedA);
    _mm_storeu_si128(rows + 1, signedB);
    *numNonZero = CountLevelsAndScanMask(levelsA, levelsB, scanBits, levelMask, block[0] != 0);
    return PRIM_OK;
}

}  // namespace

// The 4x4 reconstruction of the SSE2 and SSE3 slots: the whole block in two
// registers, the same saturating lane operations in the same order as
// DequantInverseTransformAdd4x4Mmx, and so the same samples and residual.
namespace {

// The inverse butterfly over four lines x0..x3 held as {x0 x1}, {x2 x3},
// saturating as InverseButterfly; bias goes into e0 and e1 when WithBias.
// The result comes back as {y0 y1}, {y3 y2}.
template <bool WithBias>
inline void InverseButterflyPairs(__m128i& a, __m128i& b, __m128i bias) {
    const __m128i halfA = _mm_srai_epi16(a, 1), halfB = _mm_srai_epi16(b, 1);
    // {x0, x1 >> 1} and {x2, x3 >> 1}: the low half of the second operand.
    const __m128i aHalfHigh = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(halfA), _mm_castsi128_pd(a)));
    const __m128i bHalfHigh = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(halfB), _mm_castsi128_pd(b)));
    const __m128i e03 = _mm_adds_epi16(a, bHalfHigh);  // {x0 + x2, x1 + (x3 >> 1)}
    const __m128i e12 = _mm_subs_epi16(aHalfHigh, b);  // {x0 - x2, (x1 >> 1) - x3}
    __m128i e01 = _mm_unpacklo_epi64(e03, e12);
    if (WithBias) e01 = _mm_adds_epi16(e01, bias);
    const __m128i e32 = _mm_unpackhi_epi64(e03, e12);
    a = _mm_adds_epi16(e01, e32);
    b = _mm_subs_epi16(e01, e32);
}

inline void StoreRow(uint8_t* dst, __m128i v) {
    const int32_t out = _mm_cvtsi128_si32(v);
    std::memcpy(dst, &out, 4);
}

[[gnu::always_inline]] inline void DequantInverseTransformAdd4x4Sse2(const uint8_t* pred, int16_t* coeffs,
                                                                     const int16_t* dc, uint8_t* dst, int32_t predStep,
                                                                     int32_t dstStep, int32_t qp, int32_t hasAc) {
    __m128i r01, r32;  // residual rows 0-1 and rows 3, 2
    if (hasAc) {
        __m128i* c = reinterpret_cast<__m128i*>(coeffs);  // the residual goes back into the caller's block
        const int16_t dcv = dc ? *dc : static_cast<int16_t>(coeffs[0] * DequantFactorsByQp[qp][0]);
        const __m128i* factors = reinterpret_cast<const __m128i*>(DequantFactorRows[qp].data());
        __m128i a = _mm_mullo_epi16(_mm_insert_epi16(_mm_loadu_si128(c), dcv, 0), _mm_loadu_si128(factors));
        __m128i b = _mm_mullo_epi16(_mm_loadu_si128(c + 1), _mm_loadu_si128(factors + 1));
        Transpose4x4Pairs(a, b);
        InverseButterflyPairs<false>(a, b, a);  // rows
        b = _mm_shuffle_epi32(b, _MM_SHUFFLE(1, 0, 3, 2));
        Transpose4x4Pairs(a, b);
        InverseButterflyPairs<true>(a, b, _mm_set1_epi16(32));  // columns, with the rounding
        r01 = _mm_srai_epi16(a, 6);
        r32 = _mm_srai_epi16(b, 6);
        _mm_storeu_si128(c, r01);
        _mm_storeu_si128(c + 1, _mm_shuffle_epi32(r32, _MM_SHUFFLE(1, 0, 3, 2)));
    } else {
        const int16_t dcv = dc ? *dc : static_cast<int16_t>(coeffs[0] * DequantFactorsByQp[qp][0]);
        r01 = r32 = _mm_srai_epi16(_mm_add_epi16(_mm_set1_epi16(dcv), _mm_set1_epi16(32)), 6);
    }
    const __m128i p01 = LoadRows4(pred, pred + predStep);
    const __m128i p32 = LoadRows4(pred + 3 * predStep, pred + 2 * predStep);
    const __m128i out = _mm_packus_epi16(_mm_adds_epi16(p01, r01), _mm_adds_epi16(p32, r32));
    StoreRow(dst, out);
    StoreRow(dst + dstStep, _mm_srli_si128(out, 4));
    StoreRow(dst + 3 * dstStep, _mm_srli_si128(out, 8));
    StoreRow(dst + 2 * dstStep, _mm_srli_si128(out, 12));
}

// AddBlockDcsMmx in 128-bit registers, on bytes: with r a block's rounded
// DC, clip(p + r) is p plus clip(r, 0, 255) then less clip(-r, 0, 255), both
// saturating, for every sample p. Four rows of 16 or two rows of 8 a step.
struct DcBytes {
    __m128i add, sub;  // clip(r) and clip(-r) in every byte of each block's columns
};

// The bytes of four rounded DCs r0..r3 (16-bit lanes 0-3 of r), each over
// four adjacent bytes: {r0 x4, r1 x4, r2 x4, r3 x4}.
inline DcBytes SpreadDcs(__m128i r) {
    const __m128i add = _mm_packus_epi16(r, r), sub = _mm_packus_epi16(_mm_subs_epi16(_mm_setzero_si128(), r), r);
    const __m128i addPairs = _mm_unpacklo_epi8(add, add), subPairs = _mm_unpacklo_epi8(sub, sub);
    return {_mm_unpacklo_epi16(addPairs, addPairs), _mm_unpacklo_epi16(subPairs, subPairs)};
}

inline __m128i AddDcBytes(__m128i samples, const DcBytes& dc) {
    return _mm_subs_epu8(_mm_adds_epu8(samples, dc.add), dc.sub);
}

// Two rows of 8 samples of one row of two blocks (dc: {r0 x4, r1 x4} in
// both halves).
inline void AddDcsToTwoRowsOf8(const uint8_t* pred, int32_t predStep, const DcBytes& dc, uint8_t* dst,
                               int32_t dstStep) {
    const __m128d two = _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred))),
                                     reinterpret_cast<const double*>(pred + predStep));
    const __m128d out = _mm_castsi128_pd(AddDcBytes(_mm_castpd_si128(two), dc));
    _mm_storel_pd(reinterpret_cast<double*>(dst), out);
    _mm_storeh_pd(reinterpret_cast<double*>(dst + dstStep), out);
}

// The 8x8 square of four DC-only blocks from their rounded DCs r (the low
// lanes {r0 r1 r2 r3}, left to right and top to bottom): {r0 r1 r0 r1} and
// {r2 r3 r2 r3}, each row of two blocks twice, for both halves.
inline void AddRoundedDcsTo8x8(const uint8_t* pred, int32_t predStep, __m128i r, uint8_t* dst, int32_t dstStep) {
    const DcBytes top = SpreadDcs(_mm_shufflelo_epi16(r, _MM_SHUFFLE(1, 0, 1, 0)));
    const DcBytes bottom = SpreadDcs(_mm_shufflelo_epi16(r, _MM_SHUFFLE(3, 2, 3, 2)));
    AddDcsToTwoRowsOf8(pred, predStep, top, dst, dstStep);
    AddDcsToTwoRowsOf8(pred + 2 * predStep, predStep, top, dst + 2 * dstStep, dstStep);
    AddDcsToTwoRowsOf8(pred + 4 * predStep, predStep, bottom, dst + 4 * dstStep, dstStep);
    AddDcsToTwoRowsOf8(pred + 6 * predStep, predStep, bottom, dst + 6 * dstStep, dstStep);
}

inline void AddBlockDcsSse2(const uint8_t* pred, int32_t predStep, const int16_t* dcs, uint8_t* dst,
                            int32_t dstStep, int32_t blocks) {
    const __m128i bias = _mm_set1_epi16(32);
    if (blocks == 2) {
        const __m128i r = _mm_srai_epi16(_mm_add_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dcs)), bias), 6);
        AddRoundedDcsTo8x8(pred, predStep, r, dst, dstStep);
        return;
    }
    // A band of four rows a step, the pointers walking down.
#pragma GCC unroll 1
    for (int band = 0; band < 4; ++band) {
        const DcBytes dc = SpreadDcs(
            _mm_srai_epi16(_mm_add_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dcs + 4 * band)), bias), 6));
#pragma GCC unroll 4
        for (int y = 0; y < 4; ++y, pred += predStep, dst += dstStep)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                             AddDcBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pred)), dc));
    }
}

}  // namespace

// Two consecutive blocks at once: each register holds the same row (later
// the same column) of both, so the butterflies need no shuffles. The column
// transform comes first: in 16-bit wrapping arithmetic the two passes
// commute, so the coefficients are those of the rows-first kernel above.
namespace {

// The lane constants of the pair kernel by intra and QP, laid out to be
// read in place: a call sets nothing up and keeps nothing in registers.
struct alignas(16) QuantisePairLanes {
    int32_t factors[16];     // 32-bit factors of the raster positions
    int32_t rounding[4];
    int32_t zeroSum[4];      // QuantZeroSumLimit4x4 (the one-block kernel reads lane 0)
    int64_t shift[2];        // the shift count in the low lane
    int16_t zeroLimits[16];  // QuantZeroLimit4x4 of the raster positions
    int16_t levelLimit[8];   // the largest level 2063 in every lane, read from memory rather than kept in a register
    // The same limits by column for the pair kernel: columnZeroLimits[8 * v + j]
    // and [8 * v + 4 + j] hold the limit of row j, column v (both blocks).
    int16_t columnZeroLimits[32];
};

alignas(16) inline constexpr auto QuantisePairLaneTable =
    transform_tables_detail::Make2<QuantisePairLanes, 2, 52>([](int intra, int qp) {
        QuantisePairLanes l{};
        for (int k = 0; k < 16; ++k) {
            l.factors[k] = QuantFactorRows[qp % 6][k];
            l.zeroLimits[k] = QuantZeroLimit4x4[intra][qp][k];
            l.columnZeroLimits[8 * (k % 4) + k / 4] = l.columnZeroLimits[8 * (k % 4) + 4 + k / 4] =
                QuantZeroLimit4x4[intra][qp][k];
        }
        for (int i = 0; i < 4; ++i) {
            l.rounding[i] = QuantRounding4x4ByQp[intra][qp];
            l.zeroSum[i] = QuantZeroSumLimit4x4[intra][qp];
        }
        l.shift[0] = QuantShift4x4ByQp[qp];
        for (int i = 0; i < 8; ++i) l.levelLimit[i] = 2063;
        return l;
    });

// The quantiser constants of one call: the lanes, and the caller's scan.
struct QuantisePairConstants {
    const QuantisePairLanes* lanes;
    const uint16_t* scanBits;
    __m128i Factors(int i) const { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes->factors) + i); }
    __m128i Rounding() const { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes->rounding)); }
    __m128i Shift() const { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes->shift)); }
    __m128i ZeroLimits(int i) const { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes->zeroLimits) + i); }
    __m128i ColumnZeroLimits(int v) const {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes->columnZeroLimits) + v);
    }
    __m128i LevelLimit() const { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes->levelLimit)); }
    __m128i Scan(int i) const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(scanBits) + i); }
};

inline __m128i LoadRowPair(const int16_t* a, const int16_t* b) {
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                                         reinterpret_cast<const double*>(b)));
}

// The forward butterfly across four registers (each lane one line), wrapping.
inline void ForwardButterflyLanes(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
    const __m128i e0 = _mm_add_epi16(x0, x3), e1 = _mm_add_epi16(x1, x2);
    const __m128i e2 = _mm_sub_epi16(x0, x3), e3 = _mm_sub_epi16(x1, x2);
    x0 = _mm_add_epi16(e0, e1);
    x1 = _mm_add_epi16(_mm_add_epi16(e2, e2), e3);
    x2 = _mm_sub_epi16(e0, e1);
    x3 = _mm_sub_epi16(e2, _mm_add_epi16(e3, e3));
}

// Signed levels of eight coefficients (one block's rows 0-1 or 2-3) with
// 32-bit products, as QuantiseEight; largest gathers the magnitudes.
inline __m128i QuantisePairEight(__m128i w, __m128i factorsLo, __m128i factorsHi, const QuantisePairConstants& k,
                                 __m128i& largest) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sign = _mm_cmpgt_epi16(zero, w);
    const __m128i magnitude = _mm_max_epi16(w, _mm_sub_epi16(zero, w));  // -32768 stays 0x8000, as xor/sub
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(magnitude, zero), factorsLo);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(magnitude, zero), factorsHi);
    const __m128i levels = _mm_packs_epi32(_mm_srl_epi32(_mm_add_epi32(lo, k.Rounding()), k.Shift()),
                                           _mm_srl_epi32(_mm_add_epi32(hi, k.Rounding()), k.Shift()));
    largest = _mm_max_epi16(largest, levels);
    return _mm_sub_epi16(_mm_xor_si128(levels, sign), sign);
}

// What the quantiser leaves of two blocks without levels.
inline void ZeroPair(int16_t* a, int16_t* b, int8_t* numNonZero, uint16_t* levelMask) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 8), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8), zero);
    numNonZero[0] = numNonZero[1] = 0;
    levelMask[0] = levelMask[1] = 0;
}

// Whether every coefficient of both blocks (c_v: column v of both, before
// the transposition back to raster order, which most pairs, all zero, never
// need) quantises to 0: its magnitude, with -32768 taken as 32767, at most
// its position's limit.
inline bool AllAtMostLimits(__m128i c0, __m128i c1, __m128i c2, __m128i c3, const QuantisePairConstants& k) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i m0 = _mm_max_epi16(c0, _mm_subs_epi16(zero, c0));
    const __m128i m1 = _mm_max_epi16(c1, _mm_subs_epi16(zero, c1));
    const __m128i m2 = _mm_max_epi16(c2, _mm_subs_epi16(zero, c2));
    const __m128i m3 = _mm_max_epi16(c3, _mm_subs_epi16(zero, c3));
    const __m128i over = _mm_or_si128(
        _mm_or_si128(_mm_cmpgt_epi16(m0, k.ColumnZeroLimits(0)), _mm_cmpgt_epi16(m1, k.ColumnZeroLimits(1))),
        _mm_or_si128(_mm_cmpgt_epi16(m2, k.ColumnZeroLimits(2)), _mm_cmpgt_epi16(m3, k.ColumnZeroLimits(3))));
    return _mm_movemask_epi8(over) == 0;
}

// Blocks a and b (16 coefficients each); false, with nothing written, when a
// level of either exceeds 2063.
inline bool ForwardTransformQuant4x4PairSse2(int16_t* a, int16_t* b, const QuantisePairConstants& k,
                                             int8_t* numNonZero, uint16_t* levelMask) {
    __m128i r0 = LoadRowPair(a, b), r1 = LoadRowPair(a + 4, b + 4);
    __m128i r2 = LoadRowPair(a + 8, b + 8), r3 = LoadRowPair(a + 12, b + 12);
    ForwardButterflyLanes(r0, r1, r2, r3);  // columns
    // Transpose both halves: a's and b's columns 0-1 and 2-3, then c_x holds
    // column x of both.
    __m128i c0, c1, c2, c3;
    {
        const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpackhi_epi16(r0, r1);
        const __m128i t2 = _mm_unpacklo_epi16(r2, r3), t3 = _mm_unpackhi_epi16(r2, r3);
        const __m128i a01 = _mm_unpacklo_epi32(t0, t2), a23 = _mm_unpackhi_epi32(t0, t2);
        const __m128i b01 = _mm_unpacklo_epi32(t1, t3), b23 = _mm_unpackhi_epi32(t1, t3);
        c0 = _mm_unpacklo_epi64(a01, b01);
        c1 = _mm_unpackhi_epi64(a01, b01);
        c2 = _mm_unpacklo_epi64(a23, b23);
        c3 = _mm_unpackhi_epi64(a23, b23);
    }
    ForwardButterflyLanes(c0, c1, c2, c3);  // rows; c_v now holds coefficient column v
    if (AllAtMostLimits(c0, c1, c2, c3, k)) {
        ZeroPair(a, b, numNonZero, levelMask);
        return true;
    }
    // Back to raster order (a's rows 0-1, 2-3, b's rows 0-1, 2-3), quantised.
    const __m128i u0 = _mm_unpacklo_epi16(c0, c1), u1 = _mm_unpackhi_epi16(c0, c1);
    const __m128i u2 = _mm_unpacklo_epi16(c2, c3), u3 = _mm_unpackhi_epi16(c2, c3);
    const __m128i wa0 = _mm_unpacklo_epi32(u0, u2), wa1 = _mm_unpackhi_epi32(u0, u2);
    const __m128i wb0 = _mm_unpacklo_epi32(u1, u3), wb1 = _mm_unpackhi_epi32(u1, u3);
    __m128i largest = _mm_setzero_si128();
    const __m128i a0 = QuantisePairEight(wa0, k.Factors(0), k.Factors(1), k, largest);
    const __m128i a1 = QuantisePairEight(wa1, k.Factors(2), k.Factors(3), k, largest);
    const __m128i b0 = QuantisePairEight(wb0, k.Factors(0), k.Factors(1), k, largest);
    const __m128i b1 = QuantisePairEight(wb1, k.Factors(2), k.Factors(3), k, largest);
    if (_mm_movemask_epi8(_mm_cmpgt_epi16(largest, k.LevelLimit()))) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), a0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 8), a1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), b0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8), b1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i zeroA0 = _mm_cmpeq_epi16(a0, zero), zeroA1 = _mm_cmpeq_epi16(a1, zero);
    const __m128i zeroB0 = _mm_cmpeq_epi16(b0, zero), zeroB1 = _mm_cmpeq_epi16(b1, zero);
    // Zero levels: lanes of 0..2 per block, summed by psadbw over each half.
    const __m128i zerosA = _mm_sub_epi16(_mm_sub_epi16(zero, zeroA0), zeroA1);
    const __m128i zerosB = _mm_sub_epi16(_mm_sub_epi16(zero, zeroB0), zeroB1);
    const __m128i sums = _mm_sad_epu8(_mm_packs_epi16(zerosA, zerosB), zero);
    const int32_t na = 16 - _mm_cvtsi128_si32(sums), nb = 16 - _mm_extract_epi16(sums, 4);
    // The scan bits of the non-zero levels: a's in the low half, b's in the high one.
    const __m128i bitsA = _mm_or_si128(_mm_andnot_si128(zeroA0, k.Scan(0)), _mm_andnot_si128(zeroA1, k.Scan(1)));
    const __m128i bitsB = _mm_or_si128(_mm_andnot_si128(zeroB0, k.Scan(0)), _mm_andnot_si128(zeroB1, k.Scan(1)));
    __m128i bits = _mm_or_si128(_mm_unpacklo_epi64(bitsA, bitsB), _mm_unpackhi_epi64(bitsA, bitsB));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(2, 3, 0, 1)));
    bits = _mm_or_si128(bits, _mm_srli_epi32(bits, 16));  // lane 0 meets lane 1
    levelMask[0] = static_cast<uint16_t>(_mm_extract_epi16(bits, 0));
    levelMask[1] = static_cast<uint16_t>(_mm_extract_epi16(bits, 4));
    numNonZero[0] = static_cast<int8_t>(a[0] ? -na : na);
    numNonZero[1] = static_cast<int8_t>(b[0] ? -nb : nb);
    return true;
}

// Whether the absolute residuals of one block (rows 0-1 in a, 2-3 in b) sum
// to at most limit, as QuantisesToZero4x4 tells it: magnitudes and sums
// saturate at 32767, above any limit, so a saturated block never passes.
inline bool QuantisesToZeroSse2(__m128i a, __m128i b, int32_t limit) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ma = _mm_max_epi16(a, _mm_subs_epi16(zero, a)), mb = _mm_max_epi16(b, _mm_subs_epi16(zero, b));
    const __m128i pairs = _mm_madd_epi16(_mm_adds_epi16(ma, mb), _mm_set1_epi16(1));  // exact
    const __m128i halves = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i sum = _mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum) <= limit;
}

// One block of ForwardTransformQuant4x4 with the pair kernel's constants.
// A block known to quantise to nothing, before the transform or after it, is
// left as ForwardTransformQuant4x4Sse2 leaves it, at once; a block with a
// level above 2063 goes to that kernel whole, for its partial result.
[[gnu::always_inline]] inline PrimStatus ForwardTransformQuant4x4OneSse2(int16_t* block, int32_t intra, int32_t qp, int8_t* numNonZero,
                                                  const uint16_t* scanBits, uint16_t* levelMask) {
    const QuantisePairConstants k{&QuantisePairLaneTable[intra][qp], scanBits};
    const __m128i zero = _mm_setzero_si128();
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    __m128i a = _mm_loadu_si128(rows), b = _mm_loadu_si128(rows + 1);
    if (QuantisesToZeroSse2(a, b, k.lanes->zeroSum[0])) {
        _mm_storeu_si128(rows, zero);
        _mm_storeu_si128(rows + 1, zero);
        *numNonZero = 0;
        *levelMask = 0;
        return PRIM_OK;
    }
    Transpose4x4Pairs(a, b);
    ForwardButterflyPairs(a, b);  // rows
    Transpose4x4Pairs(a, b);
    ForwardButterflyPairs(a, b);  // columns; a, b now coefficient rows 0-1, 2-3
    const __m128i ma = _mm_max_epi16(a, _mm_subs_epi16(zero, a)), mb = _mm_max_epi16(b, _mm_subs_epi16(zero, b));
    if (!_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(ma, k.ZeroLimits(0)), _mm_cmpgt_epi16(mb, k.ZeroLimits(1))))) {
        _mm_storeu_si128(rows, zero);
        _mm_storeu_si128(rows + 1, zero);
        *numNonZero = 0;
        *levelMask = 0;
        return PRIM_OK;
    }
    __m128i largest = zero;
    const __m128i levelsA = QuantisePairEight(a, k.Factors(0), k.Factors(1), k, largest);
    const __m128i levelsB = QuantisePairEight(b, k.Factors(2), k.Factors(3), k, largest);
    if (_mm_movemask_epi8(_mm_cmpgt_epi16(largest, k.LevelLimit())))
        return ForwardTransformQuant4x4Sse2(block, k.lanes->rounding[0], k.lanes->factors, QuantShift4x4ByQp[qp],
                                            numNonZero, scanBits, levelMask);
    _mm_storeu_si128(rows, levelsA);
    _mm_storeu_si128(rows + 1, levelsB);
    const __m128i zeroA = _mm_cmpeq_epi16(levelsA, zero), zeroB = _mm_cmpeq_epi16(levelsB, zero);
    const __m128i zeros = _mm_sad_epu8(_mm_sub_epi16(_mm_sub_epi16(zero, zeroA), zeroB), zero);  // lanes of 0..2
    const int32_t n = 16 - _mm_cvtsi128_si32(_mm_add_epi32(zeros, _mm_srli_si128(zeros, 8)));
    __m128i bits = _mm_or_si128(_mm_andnot_si128(zeroA, k.Scan(0)), _mm_andnot_si128(zeroB, k.Scan(1)));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(1, 0, 3, 2)));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(2, 3, 0, 1)));
    bits = _mm_or_si128(bits, _mm_srli_epi32(bits, 16));
    *levelMask = static_cast<uint16_t>(_mm_cvtsi128_si32(bits));
    *numNonZero = static_cast<int8_t>(block[0] ? -n : n);
    return PRIM_OK;
}

// Blocks of ForwardTransformQuant4x4Blocks in pairs; an odd last block, and
// the two blocks of a pair with a level above 2063, by the one-block kernel.
inline PrimStatus ForwardTransformQuant4x4BlocksSse2(int16_t* blocks, int32_t count, int32_t intra, int32_t qp,
                                                     int8_t* numNonZero, const uint16_t* scanBits, uint16_t* levelMask) {
    const QuantisePairConstants k{&QuantisePairLaneTable[intra][qp], scanBits};
    PrimStatus status = PRIM_OK;
    int16_t* a = blocks;
    int8_t* n = numNonZero;
    uint16_t* mask = levelMask;
    for (int16_t* const end = blocks + 16 * (count & ~1); a != end; a += 32, n += 2, mask += 2) {
        if (ForwardTransformQuant4x4PairSse2(a, a + 16, k, n, mask)) continue;
        for (int j = 0; j < 2; ++j)
            if (ForwardTransformQuant4x4Sse2(a + 16 * j, QuantRounding4x4ByQp[intra][qp], k.lanes->factors,
                                             QuantShift4x4ByQp[qp], n + j, scanBits, mask + j) != PRIM_OK)
                status = PRIM_ERR_LEVEL_OVERFLOW;
    }
    const int32_t i = count & ~1;
    if (i < count &&
        ForwardTransformQuant4x4OneSse2(blocks + 16 * i, intra, qp, numNonZero + i, scanBits, levelMask + i) != PRIM_OK)
        status = PRIM_ERR_LEVEL_OVERFLOW;
    return status;
}

}  // namespace
