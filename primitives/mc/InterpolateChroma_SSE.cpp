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

// Eight columns of every row as the two groups of four of ChromaGroup<4> in
// one loop: each row's two loads, the packing and the store shared by both.
void ChromaGroups8(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t height, __m64 wa,
                   __m64 wb, __m64 wc, __m64 wd) {
    const auto load = [](const uint8_t* p) {
        __m64 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const __m64 zero = _mm_setzero_si64();
    __m64 a = load(src), b = load(src + 1);
    __m64 topLo =
        _mm_add_pi16(_mm_mullo_pi16(wa, _mm_unpacklo_pi8(a, zero)), _mm_mullo_pi16(wb, _mm_unpacklo_pi8(b, zero)));
    __m64 topHi =
        _mm_add_pi16(_mm_mullo_pi16(wa, _mm_unpackhi_pi8(a, zero)), _mm_mullo_pi16(wb, _mm_unpackhi_pi8(b, zero)));
    for (int32_t y = 0; y < height; ++y, dst += dstStep) {
        src += srcStep;
        a = load(src);
        b = load(src + 1);
        const __m64 aLo = _mm_unpacklo_pi8(a, zero), bLo = _mm_unpacklo_pi8(b, zero);
        const __m64 aHi = _mm_unpackhi_pi8(a, zero), bHi = _mm_unpackhi_pi8(b, zero);
        const __m64 lo = _mm_add_pi16(topLo, _mm_add_pi16(_mm_mullo_pi16(wc, aLo), _mm_mullo_pi16(wd, bLo)));
        const __m64 hi = _mm_add_pi16(topHi, _mm_add_pi16(_mm_mullo_pi16(wc, aHi), _mm_mullo_pi16(wd, bHi)));
        const __m64 out = _mm_packs_pu16(_mm_srai_pi16(_mm_add_pi16(lo, _mm_set1_pi16(32)), 6),
                                         _mm_srai_pi16(_mm_add_pi16(hi, _mm_set1_pi16(32)), 6));
        std::memcpy(dst, &out, sizeof out);
        topLo = _mm_add_pi16(_mm_mullo_pi16(wa, aLo), _mm_mullo_pi16(wb, bLo));
        topHi = _mm_add_pi16(_mm_mullo_pi16(wa, aHi), _mm_mullo_pi16(wb, bHi));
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
        ChromaGroups8(src, dst, srcStep, dstStep, height, wa, wb, wc, wd);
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

PrimStatus InterpolateChromaPlanes_SSE(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst,
                                       int32_t dstStep, int32_t dx, int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateChromaPlanesArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    for (int plane = 0; plane < 2; ++plane) {
        if (width == 16) InterpolateChromaBlock_Generic(src[plane], srcStep, dst[plane], dstStep, dx, dy, width, height);
        else InterpolateChromaKernel_SSE(src[plane], dst[plane], srcStep, dstStep, width, height, dx, dy);
    }
    return PRIM_OK;
}

#pragma GCC pop_options
