/*
 * Averages two blocks, or the averages of two pairs of blocks, with halves rounded up in plain
 * integer code, and sums the absolute differences of a source block against such a four-block
 * average. Each entry checks its arguments before it touches a row. It then picks a row helper
 * whose column count is a template constant, or runs a plain loop over the width. The four-block
 * average and the SAD share one row function, so both see the same prediction. No state outlives a
 * call.
 */
#include "mc/MotionCompensation.h"

#include <cstring>

// One step serves all three blocks. Each column is read from both inputs before its result is
// stored, so dst may be the same block as a or b.
PrimStatus AverageBlocks_Generic(const uint8_t* a, const uint8_t* b, uint8_t* dst, uint32_t width, uint32_t height,
                                 int32_t step) {
    // Null is tested before the size, so a call that is wrong in both ways reports
    // PRIM_ERR_NULL_POINTER.
    if (!a || !b || !dst) return PRIM_ERR_NULL_POINTER;
    if (width < 2 || width > 16 || height < 2 || height > 16) return PRIM_ERR_SIZE;
    for (uint32_t y = 0; y < height; ++y, a += step, b += step, dst += step)
        for (uint32_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>((a[x] + b[x] + 1u) >> 1);
    return PRIM_OK;
}

namespace {

// The rows of a pair W columns wide, each made in a row of its own and then
// copied: dst may be one of the blocks (an average in place), and a row
// that cannot overlap them lets the compiler run the columns side by side.
template <uint32_t W>
inline void AveragePairRows(const uint8_t* a, const uint8_t* b, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                            uint32_t height) {
    for (uint32_t y = 0; y < height; ++y, a += srcStep, b += srcStep, dst += dstStep) {
        uint8_t row[W];
        for (uint32_t x = 0; x < W; ++x) row[x] = static_cast<uint8_t>((a[x] + b[x] + 1u) >> 1);
        std::memcpy(dst, row, W);
    }
}

}  // namespace

PrimStatus AverageBlockPair_Generic(const uint8_t* a, const uint8_t* b, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, uint32_t width, uint32_t height) {
    if (!a || !b || !dst) return PRIM_ERR_NULL_POINTER;
    if (width < 2 || width > 16 || height < 2 || height > 16) return PRIM_ERR_SIZE;
    if (width == 16) {
        AveragePairRows<16>(a, b, srcStep, dst, dstStep, height);
    } else if (width == 8) {
        AveragePairRows<8>(a, b, srcStep, dst, dstStep, height);
    } else {
        // Other widths, such as 4 or 15, are known only at run time, so they have no fixed-size
        // row buffer and go straight to dst.
        for (uint32_t y = 0; y < height; ++y, a += srcStep, b += srcStep, dst += dstStep)
            for (uint32_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>((a[x] + b[x] + 1u) >> 1);
    }
    return PRIM_OK;
}

namespace {

// The rounding average of the two pairs' averages, W columns of a row.
template <uint32_t W>
inline void AveragePairsRow(const uint8_t* a0, const uint8_t* b0, const uint8_t* a1, const uint8_t* b1,
                            uint8_t* out) {
    for (uint32_t x = 0; x < W; ++x) {
        // Rounding twice is part of the result and cannot be folded into one sum of four. For 0,
        // 1, 0, 0 the pairs give 1 and 0, and then 1, while (0 + 1 + 0 + 0 + 2) >> 2 would give 0.
        const uint32_t p0 = (a0[x] + b0[x] + 1u) >> 1, p1 = (a1[x] + b1[x] + 1u) >> 1;
        out[x] = static_cast<uint8_t>((p0 + p1 + 1u) >> 1);
    }
}

// Every row into a row of its own, then copied (as AveragePairRows).
template <uint32_t W>
inline void AveragePairsRows(const uint8_t* const* blocks, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                             uint32_t height) {
    const uint8_t *a0 = blocks[0], *b0 = blocks[1], *a1 = blocks[2], *b1 = blocks[3];
    for (uint32_t y = 0; y < height; ++y, a0 += srcStep, b0 += srcStep, a1 += srcStep, b1 += srcStep, dst += dstStep) {
        uint8_t row[W];
        AveragePairsRow<W>(a0, b0, a1, b1, row);
        std::memcpy(dst, row, W);
    }
}

// The prediction lives only in row, so the caller supplies no scratch block. A 16 x 16 block sums
// to at most 256 * 255 = 65280, far inside uint32_t.
template <uint32_t W>
inline uint32_t SadPairsRows(const uint8_t* src, int32_t srcStep, const uint8_t* const* blocks, int32_t refStep,
                             uint32_t height) {
    const uint8_t *a0 = blocks[0], *b0 = blocks[1], *a1 = blocks[2], *b1 = blocks[3];
    uint32_t sum = 0;
    for (uint32_t y = 0; y < height; ++y, src += srcStep, a0 += refStep, b0 += refStep, a1 += refStep, b1 += refStep) {
        uint8_t row[W];
        AveragePairsRow<W>(a0, b0, a1, b1, row);
        for (uint32_t x = 0; x < W; ++x) {
            // Both operands are promoted to int, so d can go below zero: 3 against 5 gives -2 and
            // adds 2.
            const int32_t d = src[x] - row[x];
            sum += static_cast<uint32_t>(d < 0 ? -d : d);
        }
    }
    return sum;
}

}  // namespace

PrimStatus AverageBlockPairs_Generic(const uint8_t* const* blocks, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                     uint32_t width, uint32_t height) {
    const PrimStatus status = CheckAverageBlockPairsArgs(blocks, dst, width, height);
    if (status != PRIM_OK) return status;
    // The last branch takes every width other than 16 and 8 as 4, so it relies on the check above
    // to have turned other widths away.
    if (width == 16) AveragePairsRows<16>(blocks, srcStep, dst, dstStep, height);
    else if (width == 8) AveragePairsRows<8>(blocks, srcStep, dst, dstStep, height);
    else AveragePairsRows<4>(blocks, srcStep, dst, dstStep, height);
    return PRIM_OK;
}

PrimStatus ComputeSadAverageBlockPairs_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* const* blocks,
                                               int32_t refStep, uint32_t width, uint32_t height, uint32_t* sad) {
    // The sum is stored through sad only after this check has passed.
    const PrimStatus status = CheckSadAverageBlockPairsArgs(src, blocks, width, height, sad);
    if (status != PRIM_OK) return status;
    *sad = width == 16  ? SadPairsRows<16>(src, srcStep, blocks, refStep, height)
           : width == 8 ? SadPairsRows<8>(src, srcStep, blocks, refStep, height)
                        : SadPairsRows<4>(src, srcStep, blocks, refStep, height);
    return PRIM_OK;
}
