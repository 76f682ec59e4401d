// SSE slot: 8- and 4-byte groups with the rounding byte average of the MMX
// registers; the size kernels of this file serve all three SIMD slots.
#include "mc/AverageBlocksSimd.h"

#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

namespace {

// The memcpy loads and stores carry no alignment demand, so any column may start a group.
// _mm_avg_pu8 computes (a + b + 1) >> 1 per byte, the same rounding as the scalar code. The MMX
// state is left in use, so the calling kernel must run _mm_empty when its rows are done.
inline void Average8(const uint8_t* a, const uint8_t* b, uint8_t* dst) {
    __m64 x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    const __m64 v = _mm_avg_pu8(x, y);
    std::memcpy(dst, &v, 8);
}

// Goes through a 32-bit integer so that exactly four bytes are read and written. The upper half of
// both registers is zero, averages to zero and is dropped. Like Average8, it leaves _mm_empty to
// its caller.
inline void Average4(const uint8_t* a, const uint8_t* b, uint8_t* dst) {
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    const int32_t v = _mm_cvtsi64_si32(_mm_avg_pu8(_mm_cvtsi32_si64(x), _mm_cvtsi32_si64(y)));
    std::memcpy(dst, &v, 4);
}

// The size comes from W and H alone. The width and height in k are not read, so the caller must
// pick the kernel that matches them. A row 16 wide is two groups of 8.
template <int W, int H>
void SizeKernel(const AverageBlocksKernelArgs* k) {
    const uint8_t* a = k->a;
    const uint8_t* b = k->b;
    uint8_t* d = k->dst;
    for (int y = 0; y < H; ++y, a += k->aStep, b += k->bStep, d += k->dstStep) {
        if constexpr (W == 2) {
            d[0] = static_cast<uint8_t>((a[0] + b[0] + 1u) >> 1);
            d[1] = static_cast<uint8_t>((a[1] + b[1] + 1u) >> 1);
        } else if constexpr (W == 4) {
            Average4(a, b, d);
        } else {
            for (int x = 0; x < W; x += 8) Average8(a + x, b + x, d + x);
        }
    }
    // MMX shares its registers with the x87 unit, and floating-point code run later would fail
    // without this. Once after the last row is enough. The 2-wide kernels use integer registers
    // only and have nothing to clear.
    if constexpr (W != 2) _mm_empty();
}

}  // namespace

// Plain functions around the template, one for each size that has a cell of its own in
// AverageBlocksSizeKernels.
void AverageBlocks2x2Kernel_SSE(const AverageBlocksKernelArgs* k) { SizeKernel<2, 2>(k); }
void AverageBlocks2x4Kernel_SSE(const AverageBlocksKernelArgs* k) { SizeKernel<2, 4>(k); }
void AverageBlocks4x2Kernel_SSE(const AverageBlocksKernelArgs* k) { SizeKernel<4, 2>(k); }
void AverageBlocks4x4Kernel_SSE(const AverageBlocksKernelArgs* k) { SizeKernel<4, 4>(k); }
void AverageBlocks4x8Kernel_SSE(const AverageBlocksKernelArgs* k) { SizeKernel<4, 8>(k); }
void AverageBlocks8x4Kernel_SSE(const AverageBlocksKernelArgs* k) { SizeKernel<8, 4>(k); }
void AverageBlocks8x8Kernel_SSE(const AverageBlocksKernelArgs* k) { SizeKernel<8, 8>(k); }
void AverageBlocks8x16Kernel_SSE(const AverageBlocksKernelArgs* k) { SizeKernel<8, 16>(k); }
void AverageBlocks16x8Kernel_SSE(const AverageBlocksKernelArgs* k) { SizeKernel<16, 8>(k); }
void AverageBlocks16x16Kernel_SSE(const AverageBlocksKernelArgs* k) { SizeKernel<16, 16>(k); }

// Takes any width by shrinking the group: 15 columns are one group of 8, one of 4 and a tail of 3.
// Nothing beyond the last column is touched, which matters when dst lies inside a larger picture.
void AverageBlocksKernel_SSE(const AverageBlocksKernelArgs* k) {
    const uint8_t* a = k->a;
    const uint8_t* b = k->b;
    uint8_t* d = k->dst;
    for (uint32_t y = 0; y < k->height; ++y, a += k->aStep, b += k->bStep, d += k->dstStep) {
        uint32_t x = 0;
        for (; x + 8 <= k->width; x += 8) Average8(a + x, b + x, d + x);
        // Fewer than 8 columns remain here, so one group of 4 at most fits and a loop is not
        // needed.
        if (x + 4 <= k->width) {
            Average4(a + x, b + x, d + x);
            x += 4;
        }
        AverageTail(a, b, d, x, k->width);
    }
    // The tail works on integers, so the MMX state can stay in use across rows and be cleared once
    // here.
    _mm_empty();
}

#define MC_GENERAL AverageBlocksKernel_SSE
// Indexed by (width >> 2) * 5 + (height >> 2), which sends 2, 4, 8 and 16 to 0, 1, 2 and 4. A
// block of 8 x 16 lands at 2 * 5 + 4 = 14. Position 3 is not reached by a power of two up to 16,
// so those cells are filler. Other cells with the general kernel are real sizes without one of
// their own, such as 2 x 8 at 2 or 16 x 4 at 21. Reordering the cells would run a kernel of the
// wrong size.
const AverageBlocksKernel AverageBlocksSizeKernels[25] = {
    AverageBlocks2x2Kernel_SSE, AverageBlocks2x4Kernel_SSE, MC_GENERAL, MC_GENERAL, MC_GENERAL,
    AverageBlocks4x2Kernel_SSE, AverageBlocks4x4Kernel_SSE, AverageBlocks4x8Kernel_SSE, MC_GENERAL, MC_GENERAL,
    MC_GENERAL, AverageBlocks8x4Kernel_SSE, AverageBlocks8x8Kernel_SSE, MC_GENERAL, AverageBlocks8x16Kernel_SSE,
    MC_GENERAL, MC_GENERAL, MC_GENERAL, MC_GENERAL, MC_GENERAL,
    MC_GENERAL, MC_GENERAL, AverageBlocks16x8Kernel_SSE, MC_GENERAL, AverageBlocks16x16Kernel_SSE};
#undef MC_GENERAL

// The single step is passed twice, for the sources and for dst.
PrimStatus AverageBlocks_SSE(const uint8_t* a, const uint8_t* b, uint8_t* dst, uint32_t width, uint32_t height,
                             int32_t step) {
    return AverageBlocksSimd(AverageBlocksKernel_SSE, a, b, dst, width, height, step, step);
}

// AverageBlocksSimd takes the size before the steps, unlike this entry. All of these are 32-bit
// integers, so a swapped pair would still compile.
PrimStatus AverageBlockPair_SSE(const uint8_t* a, const uint8_t* b, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                uint32_t width, uint32_t height) {
    return AverageBlocksSimd(AverageBlocksKernel_SSE, a, b, dst, width, height, srcStep, dstStep);
}

namespace {

// All four inputs of a group are loaded before its result is stored, so dst may be one of the four
// blocks.
template <int W>
void AveragePairsRows(const uint8_t* const* blocks, int32_t srcStep, uint8_t* dst, int32_t dstStep, uint32_t height) {
    const uint8_t *a0 = blocks[0], *b0 = blocks[1], *a1 = blocks[2], *b1 = blocks[3];
    for (uint32_t y = 0; y < height; ++y, a0 += srcStep, b0 += srcStep, a1 += srcStep, b1 += srcStep, dst += dstStep) {
        if constexpr (W == 4) {
            int32_t v[4];
            std::memcpy(&v[0], a0, 4);
            std::memcpy(&v[1], b0, 4);
            std::memcpy(&v[2], a1, 4);
            std::memcpy(&v[3], b1, 4);
            const __m64 p0 = _mm_avg_pu8(_mm_cvtsi32_si64(v[0]), _mm_cvtsi32_si64(v[1]));
            const __m64 p1 = _mm_avg_pu8(_mm_cvtsi32_si64(v[2]), _mm_cvtsi32_si64(v[3]));
            const int32_t out = _mm_cvtsi64_si32(_mm_avg_pu8(p0, p1));
            std::memcpy(dst, &out, 4);
        } else {
            for (int x = 0; x < W; x += 8) {
                __m64 v[4];
                std::memcpy(&v[0], a0 + x, 8);
                std::memcpy(&v[1], b0 + x, 8);
                std::memcpy(&v[2], a1 + x, 8);
                std::memcpy(&v[3], b1 + x, 8);
                // The pairs are averaged first and their results second, each time rounding up.
                // Grouping the blocks differently can change a byte: 0, 1, 0, 1 gives 1, but
                // pairing the zeros and the ones gives 0 and 1 and the same 1, whereas 0, 0, 1, 2
                // gives 1 and 0, 1, 0, 2 gives 1 as well only by luck of the values.
                const __m64 out = _mm_avg_pu8(_mm_avg_pu8(v[0], v[1]), _mm_avg_pu8(v[2], v[3]));
                std::memcpy(dst + x, &out, 8);
            }
        }
    }
    // Needed for every W here, since the 4-wide path also computes in MMX registers.
    _mm_empty();
}

}  // namespace

PrimStatus AverageBlockPairs_SSE(const uint8_t* const* blocks, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 uint32_t width, uint32_t height) {
    const PrimStatus status = CheckAverageBlockPairsArgs(blocks, dst, width, height);
    if (status != PRIM_OK) return status;
    // Widths other than 16 and 8 run as 4, which holds only because the check comes first.
    if (width == 16) AveragePairsRows<16>(blocks, srcStep, dst, dstStep, height);
    else if (width == 8) AveragePairsRows<8>(blocks, srcStep, dst, dstStep, height);
    else AveragePairsRows<4>(blocks, srcStep, dst, dstStep, height);
    return PRIM_OK;
}

namespace {

// _mm_sad_pu8 leaves one sum in the low 16 bits and zeros above it, so the whole total gathers in
// the low 32-bit lane of acc. A group adds at most 8 * 255 = 2040.
template <int W>
uint32_t SadPairsRows(const uint8_t* src, int32_t srcStep, const uint8_t* const* blocks, int32_t refStep,
                      uint32_t height) {
    const uint8_t *a0 = blocks[0], *b0 = blocks[1], *a1 = blocks[2], *b1 = blocks[3];
    __m64 acc = _mm_setzero_si64();
    // For W of 4 the upper four bytes are zero in the prediction and in the source alike, so they
    // add nothing to the sum and no bytes past the row are read.
    const auto load = [](const uint8_t* p) {
        if constexpr (W == 4) {
            int32_t v;
            std::memcpy(&v, p, 4);
            return _mm_cvtsi32_si64(v);
        } else {
            __m64 v;
            std::memcpy(&v, p, 8);
            return v;
        }
    };
    // Widths 4 and 8 make one pass over the columns, width 16 makes two.
    for (uint32_t y = 0; y < height; ++y, src += srcStep, a0 += refStep, b0 += refStep, a1 += refStep, b1 += refStep)
        for (int x = 0; x < (W == 16 ? 16 : 8); x += 8) {
            const __m64 pred = _mm_avg_pu8(_mm_avg_pu8(load(a0 + x), load(b0 + x)), _mm_avg_pu8(load(a1 + x), load(b1 + x)));
            acc = _mm_add_pi32(acc, _mm_sad_pu8(pred, load(src + x)));
        }
    // The total is taken out of the MMX register before _mm_empty gives the registers back.
    const uint32_t sum = static_cast<uint32_t>(_mm_cvtsi64_si32(acc));
    _mm_empty();
    return sum;
}

}  // namespace

PrimStatus ComputeSadAverageBlockPairs_SSE(const uint8_t* src, int32_t srcStep, const uint8_t* const* blocks,
                                           int32_t refStep, uint32_t width, uint32_t height, uint32_t* sad) {
    // A failing status returns before any row is read, and this function then stores nothing
    // through sad.
    const PrimStatus status = CheckSadAverageBlockPairsArgs(src, blocks, width, height, sad);
    if (status != PRIM_OK) return status;
    *sad = width == 16  ? SadPairsRows<16>(src, srcStep, blocks, refStep, height)
           : width == 8 ? SadPairsRows<8>(src, srcStep, blocks, refStep, height)
                        : SadPairsRows<4>(src, srcStep, blocks, refStep, height);
    return PRIM_OK;
}
