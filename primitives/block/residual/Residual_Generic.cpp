#include "block/residual/Residual.h"

#include <cstddef>
#include <cstring>

namespace {
// The residual of n x n 4x4 blocks (blocks of 16 values, raster order) and
// each block's sum; Store false leaves the residual out.
template <bool Store>
void BlockSplitResidual(int n, const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                        int16_t* dcSums, int16_t* residual) {
    for (int by = 0; by < n; ++by)
        for (int bx = 0; bx < n; ++bx) {
            const int b = n * by + bx;
            const uint8_t* s = src + static_cast<ptrdiff_t>(4 * by) * srcStep + 4 * bx;
            const uint8_t* p = pred + static_cast<ptrdiff_t>(4 * by) * predStep + 4 * bx;
            int sum = 0;
            for (int y = 0; y < 4; ++y, s += srcStep, p += predStep) {
                const int d0 = s[0] - p[0], d1 = s[1] - p[1], d2 = s[2] - p[2], d3 = s[3] - p[3];
                if (Store) {
                    int16_t* r = residual + 16 * b + 4 * y;
                    r[0] = static_cast<int16_t>(d0);
                    r[1] = static_cast<int16_t>(d1);
                    r[2] = static_cast<int16_t>(d2);
                    r[3] = static_cast<int16_t>(d3);
                }
                sum += d0 + d1 + d2 + d3;
            }
            dcSums[b] = static_cast<int16_t>(sum);
        }
}

void BlockSplitResidual(int n, const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                        int16_t* dcSums, int16_t* residual) {
    if (residual) BlockSplitResidual<true>(n, src, srcStep, pred, predStep, dcSums, residual);
    else BlockSplitResidual<false>(n, src, srcStep, pred, predStep, dcSums, residual);
}
}  // namespace

PrimStatus ComputeResidual4x4_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                                      int16_t* residual, int32_t residualStep, int32_t, int32_t, int32_t, int32_t) {
    if (!src || !pred || !residual) return PRIM_ERR_NULL_POINTER;
    for (int r = 0; r < 4; ++r) {
        int16_t* row = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(residual) +
                                                  static_cast<ptrdiff_t>(r) * residualStep);
        for (int x = 0; x < 4; ++x)
            row[x] = static_cast<int16_t>(src[static_cast<ptrdiff_t>(r) * srcStep + x] -
                                          pred[static_cast<ptrdiff_t>(r) * predStep + x]);
    }
    return PRIM_OK;
}

PrimStatus ComputeChromaResidual8x8_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* pred,
                                            int32_t predStep, int16_t* dcSums, int16_t* residual) {
    if (!src || !pred || !dcSums) return PRIM_ERR_NULL_POINTER;
    BlockSplitResidual(2, src, srcStep, pred, predStep, dcSums, residual);
    return PRIM_OK;
}

PrimStatus ComputeLumaResidual16x16_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* pred,
                                            int32_t predStep, int16_t* dcSums, int16_t* residual) {
    if (!src || !pred || !dcSums) return PRIM_ERR_NULL_POINTER;
    BlockSplitResidual(4, src, srcStep, pred, predStep, dcSums, residual);
    return PRIM_OK;
}

namespace {
// One band of four rows, Width columns (4 per block): each column's sums of
// |src - pred| and of src - pred over the band, then each block's as the
// sum of its four columns. Whole rows at a time, a shape a compiler can keep
// in vector registers.
template <int Width, bool kSums>
void ResidualSadsBand(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep, uint16_t* sads,
                      int16_t* dcSums) {
    uint16_t absColumns[Width] = {};
    int16_t columns[Width] = {};
    for (int y = 0; y < 4; ++y, src += srcStep, pred += predStep)
        for (int x = 0; x < Width; ++x) {
            const int d = src[x] - pred[x];
            absColumns[x] = static_cast<uint16_t>(absColumns[x] + (d < 0 ? -d : d));
            if (kSums) columns[x] = static_cast<int16_t>(columns[x] + d);
        }
    for (int b = 0; b < Width / 4; ++b) {
        const int x = 4 * b;
        sads[b] = static_cast<uint16_t>(absColumns[x] + absColumns[x + 1] + absColumns[x + 2] + absColumns[x + 3]);
        if (kSums) dcSums[b] = static_cast<int16_t>(columns[x] + columns[x + 1] + columns[x + 2] + columns[x + 3]);
    }
}

// The 16x16 area: four bands of four blocks.
template <bool kSums>
void ResidualSads16x16(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep, uint16_t* sads,
                       int16_t* dcSums) {
    for (int by = 0; by < 4; ++by)
        ResidualSadsBand<16, kSums>(src + static_cast<ptrdiff_t>(4 * by) * srcStep, srcStep,
                                    pred + static_cast<ptrdiff_t>(4 * by) * predStep, predStep, sads + 4 * by,
                                    kSums ? dcSums + 4 * by : nullptr);
}

// The 8x8 area as one band of 16 columns, row y beside row y + 4: its four
// blocks come out in raster order.
template <bool kSums>
void ResidualSads8x8(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep, uint16_t* sads,
                     int16_t* dcSums) {
    uint8_t srcBand[4][16], predBand[4][16];
    for (int y = 0; y < 8; ++y) {
        std::memcpy(&srcBand[y % 4][8 * (y / 4)], src + static_cast<ptrdiff_t>(y) * srcStep, 8);
        std::memcpy(&predBand[y % 4][8 * (y / 4)], pred + static_cast<ptrdiff_t>(y) * predStep, 8);
    }
    ResidualSadsBand<16, kSums>(srcBand[0], 16, predBand[0], 16, sads, dcSums);
}
}  // namespace

PrimStatus ComputeResidualSads_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                                       int32_t blocks, uint16_t* sads, int16_t* dcSums) {
    if (!src || !pred || !sads) return PRIM_ERR_NULL_POINTER;
    if (blocks != 2 && blocks != 4) return PRIM_ERR_OUT_OF_RANGE;
    if (blocks == 4) {
        if (dcSums) ResidualSads16x16<true>(src, srcStep, pred, predStep, sads, dcSums);
        else ResidualSads16x16<false>(src, srcStep, pred, predStep, sads, nullptr);
    } else {
        if (dcSums) ResidualSads8x8<true>(src, srcStep, pred, predStep, sads, dcSums);
        else ResidualSads8x8<false>(src, srcStep, pred, predStep, sads, nullptr);
    }
    return PRIM_OK;
}
