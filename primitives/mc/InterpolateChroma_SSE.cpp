// SSE slot: the bilinear weights in four 16-bit lanes of the MMX registers.
// Built without SSE2, headers included: with it, the compiler moves the
// 64-bit values through xmm registers and the stack.
#pragma GCC push_options
#pragma GCC target("no-sse2")

#include "mc/McVector64.h"
#include "mc/MotionCompensation.h"

namespace {

// The full-sample position: N bytes a row, copied whole.
template <int N>
void CopyRows(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t height) {
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) std::memcpy(dst, src, N);
}

// N (2 or 4) columns of every row; reads columns 0..N and rows 0..height.
template <int N>
void ChromaGroup(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t height, __m64 wa,
                 __m64 wb, __m64 wc, __m64 wd) {
    __m64 top = _mm_add_pi16(_mm_mullo_pi16(wa, V64::Load<N>(src)), _mm_mullo_pi16(wb, V64::Load<N>(src + 1)));
    for (int32_t y = 0; y < height; ++y, dst += dstStep) {
        src += srcStep;
        // The bottom row's weighted sum serves again as the next top row's.
        const __m64 a = V64::Load<N>(src), b = V64::Load<N>(src + 1);
        const __m64 sum = _mm_add_pi16(top, _mm_add_pi16(_mm_mullo_pi16(wc, a), _mm_mullo_pi16(wd, b)));
        V64::StoreBytes<N>(dst, V64::Pack(_mm_srai_pi16(_mm_add_pi16(sum, _mm_set1_pi16(32)), 6)));
        top = _mm_add_pi16(_mm_mullo_pi16(wa, a), _mm_mullo_pi16(wb, b));
    }
}

// Eight columns of every row as two groups of four in one loop, each row's
// two loads, the packing and the store shared by both; in the separable form
// P = 8A + dx (B - A) along each row and (8P + dy (Q - P) + 32) >> 6 down
// the columns (the same sum, every term within 16 bits): two
// multiplications a group and row instead of four.
void InterpolateChromaGroups8(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t height,
                              __m64 fx, __m64 fy) {
    const __m64 zero = _mm_setzero_si64();
    const auto row = [&](const uint8_t* p, __m64& lo, __m64& hi) {
        __m64 a, b;
        std::memcpy(&a, p, sizeof a);
        std::memcpy(&b, p + 1, sizeof b);
        const __m64 aLo = _mm_unpacklo_pi8(a, zero), aHi = _mm_unpackhi_pi8(a, zero);
        lo = _mm_add_pi16(_mm_slli_pi16(aLo, 3), _mm_mullo_pi16(fx, _mm_sub_pi16(_mm_unpacklo_pi8(b, zero), aLo)));
        hi = _mm_add_pi16(_mm_slli_pi16(aHi, 3), _mm_mullo_pi16(fx, _mm_sub_pi16(_mm_unpackhi_pi8(b, zero), aHi)));
    };
    __m64 pLo, pHi;
    row(src, pLo, pHi);
    for (int32_t y = 0; y < height; ++y, dst += dstStep) {
        src += srcStep;
        // The row below serves again as the next row's row above.
        __m64 qLo, qHi;
        row(src, qLo, qHi);
        const __m64 lo = _mm_add_pi16(_mm_slli_pi16(pLo, 3), _mm_mullo_pi16(fy, _mm_sub_pi16(qLo, pLo)));
        const __m64 hi = _mm_add_pi16(_mm_slli_pi16(pHi, 3), _mm_mullo_pi16(fy, _mm_sub_pi16(qHi, pHi)));
        const __m64 out = _mm_packs_pu16(_mm_srai_pi16(_mm_add_pi16(lo, _mm_set1_pi16(32)), 6),
                                         _mm_srai_pi16(_mm_add_pi16(hi, _mm_set1_pi16(32)), 6));
        std::memcpy(dst, &out, sizeof out);
        pLo = qLo;
        pHi = qHi;
    }
}

}  // namespace

void InterpolateChromaKernel_SSE(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                                 int32_t height, int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) {
        switch (width) {
            case 2: CopyRows<2>(src, dst, srcStep, dstStep, height); break;
            case 4: CopyRows<4>(src, dst, srcStep, dstStep, height); break;
            case 8: CopyRows<8>(src, dst, srcStep, dstStep, height); break;
            default: CopyRows<16>(src, dst, srcStep, dstStep, height); break;
        }
        return;
    }
    const __m64 wa = _mm_set1_pi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
    const __m64 wb = _mm_set1_pi16(static_cast<int16_t>(dx * (8 - dy)));
    const __m64 wc = _mm_set1_pi16(static_cast<int16_t>((8 - dx) * dy));
    const __m64 wd = _mm_set1_pi16(static_cast<int16_t>(dx * dy));
    if (width == 2) {
        ChromaGroup<2>(src, dst, srcStep, dstStep, height, wa, wb, wc, wd);
    } else if (width == 8) {
        InterpolateChromaGroups8(src, dst, srcStep, dstStep, height, _mm_set1_pi16(static_cast<int16_t>(dx)),
                                 _mm_set1_pi16(static_cast<int16_t>(dy)));
    } else {
        for (int32_t x = 0; x < width; x += 4)
            ChromaGroup<4>(src + x, dst + x, srcStep, dstStep, height, wa, wb, wc, wd);
    }
    _mm_empty();
}

PrimStatus InterpolateChroma_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx,
                                 int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateChromaArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    // Width 16 has no kernel in this slot: the formula serves it.
    if (width == 16) InterpolateChromaBlock_Generic(src, srcStep, dst, dstStep, dx, dy, width, height);
    else InterpolateChromaKernel_SSE(src, dst, srcStep, dstStep, width, height, dx, dy);
    return PRIM_OK;
}

namespace {

// Both planes of one read, the arguments checked.
void ChromaPlanesSse(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst, int32_t dstStep, int32_t dx,
                     int32_t dy, int32_t width, int32_t height) {
    // Blocks 8 wide off the full-sample position (most): the weights made
    // once for both planes.
    if (width == 8 && (dx | dy) != 0) {
        const __m64 fx = _mm_set1_pi16(static_cast<int16_t>(dx)), fy = _mm_set1_pi16(static_cast<int16_t>(dy));
        for (int plane = 0; plane < 2; ++plane)
            InterpolateChromaGroups8(src[plane], dst[plane], srcStep, dstStep, height, fx, fy);
        _mm_empty();
        return;
    }
    for (int plane = 0; plane < 2; ++plane) {
        if (width == 16) InterpolateChromaBlock_Generic(src[plane], srcStep, dst[plane], dstStep, dx, dy, width, height);
        else InterpolateChromaKernel_SSE(src[plane], dst[plane], srcStep, dstStep, width, height, dx, dy);
    }
}

}  // namespace

PrimStatus InterpolateChromaPlanes8x8_SSE(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dst,
                                          int32_t dx, int32_t dy) {
    const PrimStatus status = CheckInterpolateChromaPlanes8x8Args(cb, cr, srcStep, dst, dx, dy);
    if (status != PRIM_OK) return status;
    const uint8_t* const src[2] = {cb, cr};
    uint8_t* const planes[2] = {dst, dst + 128};
    ChromaPlanesSse(src, srcStep, planes, 16, dx, dy, 8, 8);
    return PRIM_OK;
}

PrimStatus InterpolateChromaPlanes_SSE(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst,
                                       int32_t dstStep, int32_t dx, int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateChromaPlanesArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    ChromaPlanesSse(src, srcStep, dst, dstStep, dx, dy, width, height);
    return PRIM_OK;
}

namespace {

// Both planes' blocks averaged with rounding into place from two blocks
// (either of them may be the block in place), a group of (up to) eight
// columns at a time.
void AveragePlanesInto(const uint8_t* const* a, int32_t aStep, const uint8_t* const* b, int32_t bStep,
                       uint8_t* const* dst, int32_t dstStep, int32_t width, int32_t height) {
    for (int plane = 0; plane < 2; ++plane) {
        const uint8_t *p = a[plane], *q = b[plane];
        uint8_t* out = dst[plane];
        for (int32_t y = 0; y < height; ++y, p += aStep, q += bStep, out += dstStep) {
            int32_t x = 0;
            for (; x + 8 <= width; x += 8) {
                __m64 u, v;
                std::memcpy(&u, p + x, sizeof u);
                std::memcpy(&v, q + x, sizeof v);
                const __m64 m = _mm_avg_pu8(u, v);
                std::memcpy(out + x, &m, sizeof m);
            }
            for (; x < width; ++x) out[x] = static_cast<uint8_t>((p[x] + q[x] + 1) >> 1);
        }
    }
}

}  // namespace

// A read at the full-sample position is averaged from the reference where
// it is (a copy of it cost more than the average), the other one, between
// samples, interpolated into place. Two reads between samples: the first
// into a scratch block, the second into place.
PrimStatus InterpolateChromaPlanesAveraged_SSE(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst,
                                               int32_t dstStep, const int32_t* fractions, int32_t width,
                                               int32_t height) {
    const PrimStatus status =
        CheckInterpolateChromaPlanesAveragedArgs(src, srcStep, dst, dstStep, fractions, width, height);
    if (status != PRIM_OK) return status;
    const bool firstFull = (fractions[0] | fractions[1]) == 0, secondFull = (fractions[2] | fractions[3]) == 0;
    if (firstFull && secondFull) {
        AveragePlanesInto(src, srcStep, src + 2, srcStep, dst, dstStep, width, height);
    } else if (firstFull || secondFull) {
        const int k = firstFull ? 2 : 0;
        ChromaPlanesSse(src + k, srcStep, dst, dstStep, fractions[k], fractions[k + 1], width, height);
        AveragePlanesInto(src + (2 - k), srcStep, dst, dstStep, dst, dstStep, width, height);
    } else {
        alignas(8) uint8_t first[2][16 * 16];
        uint8_t* const firstPlanes[2] = {first[0], first[1]};
        ChromaPlanesSse(src, srcStep, firstPlanes, 16, fractions[0], fractions[1], width, height);
        ChromaPlanesSse(src + 2, srcStep, dst, dstStep, fractions[2], fractions[3], width, height);
        AveragePlanesInto(firstPlanes, 16, dst, dstStep, dst, dstStep, width, height);
    }
    _mm_empty();
    return PRIM_OK;
}

#pragma GCC pop_options
