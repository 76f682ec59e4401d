#include "block/transform/Transform.h"
#include "block/transform/Transform4x4ZeroBlocks.h"
#include "block/transform/TransformTables.h"

#include <cstdlib>
#include <cstring>

namespace {

// All arithmetic of the 4x4 transforms is 16-bit, as in the SIMD lanes.
inline int16_t Wrap16(int32_t v) { return static_cast<int16_t>(v); }

void ForwardCore4x4(int16_t* b) {
    for (int pass = 0; pass < 2; ++pass) {
        const int along = pass == 0 ? 1 : 4, across = pass == 0 ? 4 : 1;  // rows first
        for (int i = 0; i < 4; ++i) {
            int16_t* v = b + i * across;
            const int16_t e0 = Wrap16(v[0] + v[3 * along]), e1 = Wrap16(v[along] + v[2 * along]);
            const int16_t e2 = Wrap16(v[0] - v[3 * along]), e3 = Wrap16(v[along] - v[2 * along]);
            v[0] = Wrap16(e0 + e1);
            v[along] = Wrap16(2 * e2 + e3);
            v[2 * along] = Wrap16(e0 - e1);
            v[3 * along] = Wrap16(e2 - 2 * e3);
        }
    }
}

}  // namespace

PrimStatus ForwardTransformQuant4x4_Generic(int16_t* block, int32_t qp, int8_t* numNonZero, uint8_t intra,
                                            const int16_t* scanPos, uint8_t* lastScanPos) {
    if (!block || !numNonZero || !scanPos || !lastScanPos) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    const int32_t qbits = 15 + qp / 6;
    const int32_t rounding = (1 << qbits) / (intra ? 3 : 6);
    ForwardCore4x4(block);
    int32_t count = 0, last = 0;
    for (int k = 0; k < 16; ++k) {
        const int32_t w = block[k];
        const int32_t v = (std::abs(w) * QuantFactors4x4[qp % 6][QuantPositionClass4x4[k]] + rounding) >> qbits;
        if (v > 2063) return PRIM_ERR_LEVEL_OVERFLOW;
        block[k] = static_cast<int16_t>(w < 0 ? -v : v);
        if (v) {
            ++count;
            if (scanPos[k] > last) last = scanPos[k];
        }
    }
    *numNonZero = static_cast<int8_t>(block[0] ? -count : count);
    *lastScanPos = static_cast<uint8_t>(last);
    return PRIM_OK;
}

PrimStatus ForwardTransformQuant4x4Blocks_Generic(int16_t* blocks, int32_t count, int32_t qp, int8_t* numNonZero,
                                                  uint8_t intra, const int16_t* scanPos, uint8_t* lastScanPos) {
    if (!blocks || !numNonZero || !scanPos || !lastScanPos) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51 || count < 0) return PRIM_ERR_OUT_OF_RANGE;
    const int32_t zeroSum = QuantZeroSumLimit4x4[intra != 0][qp];
    PrimStatus status = PRIM_OK;
    for (int32_t i = 0; i < count; ++i)
        if (QuantisesToZero4x4(blocks + 16 * i, zeroSum)) SetZeroBlock4x4(blocks + 16 * i, numNonZero + i, lastScanPos + i);
        else if (ForwardTransformQuant4x4_Generic(blocks + 16 * i, qp, numNonZero + i, intra, scanPos, lastScanPos + i) !=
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
    int16_t r[16];
    if (hasAc) {
        int16_t* c = coeffs;  // the residual goes back into the caller's block
        c[0] = dcv;
        for (int k = 1; k < 16; ++k) c[k] = Wrap16(c[k] * DequantFactorsByQp[qp][QuantPositionClass4x4[k]]);
        for (int pass = 0; pass < 2; ++pass) {
            const int along = pass == 0 ? 1 : 4, across = pass == 0 ? 4 : 1;
            for (int i = 0; i < 4; ++i) {
                int16_t* v = c + i * across;
                const int16_t w0 = v[0], w1 = v[along], w2 = v[2 * along], w3 = v[3 * along];
                const int16_t e0 = Wrap16(w0 + w2), e1 = Wrap16(w0 - w2);
                const int16_t e2 = Wrap16((w1 >> 1) - w3), e3 = Wrap16(w1 + (w3 >> 1));
                int16_t t[4] = {Wrap16(e0 + e3), Wrap16(e1 + e2), Wrap16(e1 - e2), Wrap16(e0 - e3)};
                for (int j = 0; j < 4; ++j) v[j * along] = pass == 0 ? t[j] : Wrap16((t[j] + 32) >> 6);
            }
        }
        for (int k = 0; k < 16; ++k) r[k] = c[k];
    } else {
        const int16_t all = Wrap16((dcv + 32) >> 6);
        for (int16_t& v : r) v = all;
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            int32_t v = r[4 * y + x];
            v = v < -256 ? -256 : v > 256 ? 256 : v;  // keeps the table index within -256..511
            dst[y * dstStep + x] = ClipU8[pred[y * predStep + x] + v];
        }
    return PRIM_OK;
}

PrimStatus AddBlockDcs_Generic(const uint8_t* pred, int32_t predStep, const int16_t* dcs, uint8_t* dst,
                               int32_t dstStep, int32_t blocks) {
    if (!pred || !dcs || !dst) return PRIM_ERR_NULL_POINTER;
    if (blocks != 2 && blocks != 4) return PRIM_ERR_OUT_OF_RANGE;
    for (int by = 0; by < blocks; ++by) {
        // The DC-only path of DequantInverseTransformAdd4x4_Generic; a row of
        // blocks without DC is the prediction's rows copied.
        int32_t v[4];
        bool any = false;
        for (int bx = 0; bx < blocks; ++bx) {
            const int32_t r = Wrap16((dcs[by * blocks + bx] + 32) >> 6);
            v[bx] = r < -256 ? -256 : r > 256 ? 256 : r;
            any |= v[bx] != 0;
        }
        for (int y = 4 * by; y < 4 * by + 4; ++y) {
            const uint8_t* p = pred + y * predStep;
            uint8_t* d = dst + y * dstStep;
            if (!any) {
                std::memcpy(d, p, static_cast<size_t>(4 * blocks));
                continue;
            }
            for (int bx = 0; bx < blocks; ++bx) {
                const uint8_t* pb = p + 4 * bx;
                uint8_t* db = d + 4 * bx;
                if (v[bx] == 0) {
                    std::memcpy(db, pb, 4);
                    continue;
                }
                const uint8_t* clip = ClipU8 + v[bx];
                db[0] = clip[pb[0]];
                db[1] = clip[pb[1]];
                db[2] = clip[pb[2]];
                db[3] = clip[pb[3]];
            }
        }
    }
    return PRIM_OK;
}
