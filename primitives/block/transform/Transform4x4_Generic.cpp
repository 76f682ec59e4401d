#include "block/transform/Transform.h"
#include "block/transform/Transform4x4ZeroBlocks.h"
#include "block/transform/TransformTables.h"

#include <cstdlib>
#include <cstring>

namespace {

// All arithmetic of the 4x4 transforms is 16-bit, as in the SIMD lanes.
inline int16_t Wrap16(int32_t v) { return static_cast<int16_t>(v); }

// One butterfly of the forward core over four values a step apart.
inline void ForwardLine4(int16_t* v, int step) {
    const int16_t e0 = Wrap16(v[0] + v[3 * step]), e1 = Wrap16(v[step] + v[2 * step]);
    const int16_t e2 = Wrap16(v[0] - v[3 * step]), e3 = Wrap16(v[step] - v[2 * step]);
    v[0] = Wrap16(e0 + e1);
    v[step] = Wrap16(2 * e2 + e3);
    v[2 * step] = Wrap16(e0 - e1);
    v[3 * step] = Wrap16(e2 - 2 * e3);
}

void ForwardCore4x4(int16_t* b) {
    for (int row = 0; row < 4; ++row) ForwardLine4(b + 4 * row, 1);
    for (int column = 0; column < 4; ++column) ForwardLine4(b + column, 4);
}

// One butterfly of the inverse core; the column pass also rounds (+32 >> 6).
template <bool kRound>
inline void InverseLine4(int16_t* v, int step) {
    const int16_t w0 = v[0], w1 = v[step], w2 = v[2 * step], w3 = v[3 * step];
    const int16_t e0 = Wrap16(w0 + w2), e1 = Wrap16(w0 - w2);
    const int16_t e2 = Wrap16((w1 >> 1) - w3), e3 = Wrap16(w1 + (w3 >> 1));
    const int16_t t0 = Wrap16(e0 + e3), t1 = Wrap16(e1 + e2), t2 = Wrap16(e1 - e2), t3 = Wrap16(e0 - e3);
    v[0] = kRound ? Wrap16((t0 + 32) >> 6) : t0;
    v[step] = kRound ? Wrap16((t1 + 32) >> 6) : t1;
    v[2 * step] = kRound ? Wrap16((t2 + 32) >> 6) : t2;
    v[3 * step] = kRound ? Wrap16((t3 + 32) >> 6) : t3;
}

// A residual in -256..256 added to a prediction sample, clipped to 0..255;
// 16-bit arithmetic, so that GCC vectorises the loops over whole rows.
inline uint8_t AddClipped(uint8_t pred, int16_t residual) {
    const int16_t v = static_cast<int16_t>(pred + residual);
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline int16_t ClampResidual(int32_t v) { return static_cast<int16_t>(v < -256 ? -256 : v > 256 ? 256 : v); }

// The DC-only reconstruction of a band of blocks x blocks: each 4x4 block's
// prediction with its rounded DC added.
template <int kBlocks>
void AddBlockDcRows(const uint8_t* pred, int32_t predStep, const int16_t* dcs, uint8_t* dst, int32_t dstStep) {
    constexpr int kWidth = 4 * kBlocks;
    for (int by = 0; by < kBlocks; ++by) {
        int16_t columns[kWidth];  // each block's residual over its four columns, two to a 32-bit word
        for (int bx = 0; bx < kBlocks; ++bx) {
            const uint32_t pair =
                static_cast<uint16_t>(ClampResidual(Wrap16((dcs[by * kBlocks + bx] + 32) >> 6))) * 0x10001u;
            std::memcpy(columns + 4 * bx, &pair, 4);
            std::memcpy(columns + 4 * bx + 2, &pair, 4);
        }
        for (int y = 4 * by; y < 4 * by + 4; ++y) {
            const uint8_t* p = pred + y * predStep;
            uint8_t row[kWidth];
            for (int x = 0; x < kWidth; ++x) row[x] = AddClipped(p[x], columns[x]);
            std::memcpy(dst + y * dstStep, row, kWidth);
        }
    }
}

}  // namespace

PrimStatus ForwardTransformQuant4x4_Generic(int16_t* block, int32_t qp, int8_t* numNonZero, uint8_t intra,
                                            const uint16_t* scanBits, uint16_t* levelMask) {
    if (!block || !numNonZero || !scanBits || !levelMask) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    const int32_t qbits = QuantShift4x4ByQp[qp];
    const uint32_t rounding = static_cast<uint32_t>(QuantRounding4x4ByQp[intra != 0][qp]);
    const uint16_t* factors = QuantFactorRows16[qp % 6].data();
    // A block known to quantise to nothing needs no transform.
    if (QuantisesToZero4x4(block, QuantZeroSumLimit4x4[intra != 0][qp])) {
        SetZeroBlock4x4(block, numNonZero, levelMask);
        return PRIM_OK;
    }
    ForwardCore4x4(block);
    // The levels first, apart: a level too large to code ends the block at
    // its raster position, with the levels before it written. Magnitudes
    // and factors are 16-bit, the products 32-bit, the levels 16-bit again
    // (at most 13107).
    int16_t levels[16];
    int16_t peak = 0;
    for (int k = 0; k < 16; ++k) {
        const int16_t w = block[k];
        const uint16_t magnitude = static_cast<uint16_t>(w < 0 ? -w : w);
        const int16_t v = static_cast<int16_t>((uint32_t{magnitude} * factors[k] + rounding) >> qbits);
        levels[k] = static_cast<int16_t>(w < 0 ? -v : v);
        peak = v > peak ? v : peak;
    }
    if (peak > 2063) {
        for (int k = 0; std::abs(levels[k]) <= 2063; ++k) block[k] = levels[k];
        return PRIM_ERR_LEVEL_OVERFLOW;
    }
    std::memcpy(block, levels, sizeof levels);
    // The count and the scan bits of the levels, in 16-bit lanes.
    int16_t count = 0;
    uint16_t mask = 0;
    for (int k = 0; k < 16; ++k) {
        const int16_t coded = levels[k] != 0;
        count = static_cast<int16_t>(count + coded);
        mask = static_cast<uint16_t>(mask | (scanBits[k] & -coded));
    }
    *numNonZero = static_cast<int8_t>(block[0] ? -count : count);
    *levelMask = mask;
    return PRIM_OK;
}

PrimStatus ForwardTransformQuant4x4Blocks_Generic(int16_t* blocks, int32_t count, int32_t qp, int8_t* numNonZero,
                                                  uint8_t intra, const uint16_t* scanBits, uint16_t* levelMask) {
    if (!blocks || !numNonZero || !scanBits || !levelMask) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51 || count < 0) return PRIM_ERR_OUT_OF_RANGE;
    PrimStatus status = PRIM_OK;
    for (int32_t i = 0; i < count; ++i)
        if (ForwardTransformQuant4x4_Generic(blocks + 16 * i, qp, numNonZero + i, intra, scanBits, levelMask + i) !=
            PRIM_OK)
            status = PRIM_ERR_LEVEL_OVERFLOW;
    return status;
}

PrimStatus DequantInverseTransformAdd4x4_Generic(const uint8_t* pred, int16_t* coeffs, const int16_t* dc,
                                                 uint8_t* dst, int32_t predStep, int32_t dstStep, int32_t qp,
                                                 int32_t hasAc) {
    if (!pred || !dst) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    if (!coeffs && (!dc || hasAc)) return PRIM_ERR_NULL_POINTER;
    const int16_t dcv = dc ? *dc : Wrap16(coeffs[0] * DequantFactorsByQp[qp][0]);
    int16_t flat[16];
    const int16_t* r = flat;
    if (hasAc) {
        int16_t* c = coeffs;  // the residual goes back into the caller's block
        // Position 0's factor is 1: the DC is put in scaled.
        const int16_t* factors = DequantFactorRows[qp].data();
        for (int k = 0; k < 16; ++k) c[k] = Wrap16(c[k] * factors[k]);
        c[0] = dcv;
        for (int row = 0; row < 4; ++row) InverseLine4<false>(c + 4 * row, 1);
        for (int column = 0; column < 4; ++column) InverseLine4<true>(c + column, 4);
        r = c;
    } else {
        const int16_t all = Wrap16((dcv + 32) >> 6);
        for (int16_t& v : flat) v = all;
    }
    // The block's prediction gathered into 16 bytes, the sums formed there.
    uint8_t samples[16];
    for (int y = 0; y < 4; ++y) std::memcpy(samples + 4 * y, pred + y * predStep, 4);
    for (int k = 0; k < 16; ++k) samples[k] = AddClipped(samples[k], ClampResidual(r[k]));
    for (int y = 0; y < 4; ++y) std::memcpy(dst + y * dstStep, samples + 4 * y, 4);
    return PRIM_OK;
}

PrimStatus AddBlockDcs_Generic(const uint8_t* pred, int32_t predStep, const int16_t* dcs, uint8_t* dst,
                               int32_t dstStep, int32_t blocks) {
    if (!pred || !dcs || !dst) return PRIM_ERR_NULL_POINTER;
    if (blocks != 2 && blocks != 4) return PRIM_ERR_OUT_OF_RANGE;
    // The DC-only path of DequantInverseTransformAdd4x4_Generic, block by
    // block.
    if (blocks == 4) AddBlockDcRows<4>(pred, predStep, dcs, dst, dstStep);
    else AddBlockDcRows<2>(pred, predStep, dcs, dst, dstStep);
    return PRIM_OK;
}
