#include "block/residual/Residual.h"

#include <cstddef>
#include <cstring>

namespace {
// Everything here runs on bands of four rows and 16 columns (four 4x4
// blocks side by side), whole rows at a time: a shape a compiler keeps in
// vector registers. The 8x8 area is one such band, row y beside row y + 4,
// so its four blocks come out in raster order.
struct Band8x8 {
    uint8_t src[4][16], pred[4][16];
    Band8x8(const uint8_t* s, int32_t srcStep, const uint8_t* p, int32_t predStep) {
        for (int y = 0; y < 8; ++y) {
            std::memcpy(&src[y % 4][8 * (y / 4)], s + static_cast<ptrdiff_t>(y) * srcStep, 8);
            std::memcpy(&pred[y % 4][8 * (y / 4)], p + static_cast<ptrdiff_t>(y) * predStep, 8);
        }
    }
};

// Calls band(src, srcStep, pred, predStep, b) for each band of the 16x16
// (n 4) or 8x8 (n 2) area, b the number of the band's first block.
template <typename Band>
void ForEachBand(int n, const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep, Band band) {
    if (n == 2) {
        const Band8x8 area(src, srcStep, pred, predStep);
        band(area.src[0], 16, area.pred[0], 16, 0);
        return;
    }
    for (int b = 0; b < 16; b += 4)
        band(src + static_cast<ptrdiff_t>(b) * srcStep, srcStep, pred + static_cast<ptrdiff_t>(b) * predStep,
             predStep, b);
}

// A band's four blocks of residuals (16 values each, when Store) and their
// sums.
template <bool Store>
void SplitBand(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep, int16_t* dcSums,
               int16_t* residual) {
    int16_t columns[16] = {};
    for (int y = 0; y < 4; ++y, src += srcStep, pred += predStep) {
        int16_t d[16];
        for (int x = 0; x < 16; ++x) {
            d[x] = static_cast<int16_t>(src[x] - pred[x]);
            columns[x] = static_cast<int16_t>(columns[x] + d[x]);
        }
        if (Store)
            for (int b = 0; b < 4; ++b) std::memcpy(residual + 16 * b + 4 * y, d + 4 * b, sizeof(int16_t) * 4);
    }
    for (int b = 0; b < 4; ++b) {
        const int x = 4 * b;
        dcSums[b] = static_cast<int16_t>(columns[x] + columns[x + 1] + columns[x + 2] + columns[x + 3]);
    }
}

// The residual of the 16x16 (n 4) or 8x8 (n 2) area, blocks of 16 values in
// raster order, and each block's sum; without residual only the sums.
template <bool Store>
void BlockSplitResidual(int n, const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                        int16_t* dcSums, int16_t* residual) {
    ForEachBand(n, src, srcStep, pred, predStep,
                [&](const uint8_t* s, int32_t sStep, const uint8_t* p, int32_t pStep, int b) {
                    SplitBand<Store>(s, sStep, p, pStep, dcSums + b, Store ? residual + 16 * b : nullptr);
                });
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
    // A row at a time through a local row: the stores cannot alias the samples.
    uint8_t* out = reinterpret_cast<uint8_t*>(residual);
    for (int r = 0; r < 4; ++r, src += srcStep, pred += predStep, out += residualStep) {
        int16_t row[4];
        for (int x = 0; x < 4; ++x) row[x] = static_cast<int16_t>(src[x] - pred[x]);
        std::memcpy(out, row, sizeof row);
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
// A band's four blocks' sums of |src - pred| and, with kSums, of src - pred.
template <bool kSums>
void ResidualSadsBand(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep, uint16_t* sads,
                      int16_t* dcSums) {
    uint16_t absColumns[16] = {};
    int16_t columns[16] = {};
    for (int y = 0; y < 4; ++y, src += srcStep, pred += predStep)
        for (int x = 0; x < 16; ++x) {
            const int d = src[x] - pred[x];
            absColumns[x] = static_cast<uint16_t>(absColumns[x] + (d < 0 ? -d : d));
            if (kSums) columns[x] = static_cast<int16_t>(columns[x] + d);
        }
    for (int b = 0; b < 4; ++b) {
        const int x = 4 * b;
        sads[b] = static_cast<uint16_t>(absColumns[x] + absColumns[x + 1] + absColumns[x + 2] + absColumns[x + 3]);
        if (kSums) dcSums[b] = static_cast<int16_t>(columns[x] + columns[x + 1] + columns[x + 2] + columns[x + 3]);
    }
}

template <bool kSums>
void ResidualSads(int n, const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep, uint16_t* sads,
                  int16_t* dcSums) {
    ForEachBand(n, src, srcStep, pred, predStep,
                [&](const uint8_t* s, int32_t sStep, const uint8_t* p, int32_t pStep, int b) {
                    ResidualSadsBand<kSums>(s, sStep, p, pStep, sads + b, kSums ? dcSums + b : nullptr);
                });
}
}  // namespace

PrimStatus ComputeResidualSads_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                                       int32_t blocks, uint16_t* sads, int16_t* dcSums) {
    if (!src || !pred || !sads) return PRIM_ERR_NULL_POINTER;
    if (blocks != 2 && blocks != 4) return PRIM_ERR_OUT_OF_RANGE;
    if (dcSums) ResidualSads<true>(blocks, src, srcStep, pred, predStep, sads, dcSums);
    else ResidualSads<false>(blocks, src, srcStep, pred, predStep, sads, nullptr);
    return PRIM_OK;
}

PrimStatus ComputeChromaResidualSads_Generic(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, const uint8_t* pred,
                                             int32_t predStep, uint16_t* sads, int16_t* dcSums) {
    if (!cb || !cr || !pred || !sads) return PRIM_ERR_NULL_POINTER;
    const uint8_t* crPred = pred + 8 * static_cast<ptrdiff_t>(predStep);
    if (dcSums) {
        ResidualSads<true>(2, cb, srcStep, pred, predStep, sads, dcSums);
        ResidualSads<true>(2, cr, srcStep, crPred, predStep, sads + 4, dcSums + 4);
    } else {
        ResidualSads<false>(2, cb, srcStep, pred, predStep, sads, nullptr);
        ResidualSads<false>(2, cr, srcStep, crPred, predStep, sads + 4, nullptr);
    }
    return PRIM_OK;
}

namespace {
// A band's four blocks' sums of |src - pred - m|, m each block's rounded mean.
void ResidualSpreadsBand(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                         const int16_t* dcSums, uint16_t* spreads) {
    int16_t means[16];  // each block's mean over its four columns, two to a 32-bit word
    for (int b = 0; b < 4; ++b) {
        const uint32_t pair = static_cast<uint16_t>((dcSums[b] + 8) >> 4) * 0x10001u;
        std::memcpy(means + 4 * b, &pair, 4);
        std::memcpy(means + 4 * b + 2, &pair, 4);
    }
    // 16-bit lanes: |src - pred - mean| is at most 510.
    uint16_t absColumns[16] = {};
    for (int y = 0; y < 4; ++y, src += srcStep, pred += predStep)
        for (int x = 0; x < 16; ++x) {
            const int16_t d = static_cast<int16_t>(src[x] - pred[x] - means[x]);
            absColumns[x] = static_cast<uint16_t>(absColumns[x] + (d < 0 ? -d : d));
        }
    for (int b = 0; b < 4; ++b) {
        const int x = 4 * b;
        spreads[b] =
            static_cast<uint16_t>(absColumns[x] + absColumns[x + 1] + absColumns[x + 2] + absColumns[x + 3]);
    }
}
}  // namespace

PrimStatus ComputeResidualSpreads_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                                          int32_t blocks, const int16_t* dcSums, uint16_t* spreads) {
    if (!src || !pred || !dcSums || !spreads) return PRIM_ERR_NULL_POINTER;
    if (blocks != 2 && blocks != 4) return PRIM_ERR_OUT_OF_RANGE;
    ForEachBand(blocks, src, srcStep, pred, predStep,
                [&](const uint8_t* s, int32_t sStep, const uint8_t* p, int32_t pStep, int b) {
                    ResidualSpreadsBand(s, sStep, p, pStep, dcSums + b, spreads + b);
                });
    return PRIM_OK;
}
