// The chroma kernel set of the SSE2 and SSE3 slots: a selector per width
// picks a kernel by direction and, for rows that would cross a 64-byte line,
// a split twin that assembles each row from aligned words.
#include "mc/McVector128.h"
#include "mc/MotionCompensation.h"

#include <cstddef>

namespace {

enum ChromaKind { kCopy, kVer, kHor, kBoth };

// N bytes starting at p, from the two aligned 8-byte words that hold them;
// no load crosses a 64-byte line.
template <int N>
inline __m128i LoadSplit(const uint8_t* p) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(p) & 7;
    const uint8_t* base = p - offset;
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + 8));
    // Shift counts of 64 give zero, which covers offset 0 and offset 8.
    return _mm_or_si128(_mm_srl_epi64(lo, _mm_cvtsi32_si128(static_cast<int>(8 * offset))),
                        _mm_sll_epi64(hi, _mm_cvtsi32_si128(static_cast<int>(64 - 8 * offset))));
}

template <int N, bool Split>
inline __m128i Row(const uint8_t* p) {
    if constexpr (Split) return _mm_unpacklo_epi8(LoadSplit<N>(p), _mm_setzero_si128());
    else return V128::Load<N>(p);
}

// One-dimensional form (8U + d (V - U) + 4) >> 3; two-dimensional form
// P = 8A + dx (B - A), Q = 8C + dx (D - C), (8P + dy (Q - P) + 32) >> 6.
// Planes 2: Cr's rows in the same loop, at srcToCr and dstToCr from Cb's.
template <int W, ChromaKind Kind, bool Split, int Planes>
[[gnu::always_inline]] inline void ChromaRows(const LumaInterpKernelArgs* a, int32_t height, ptrdiff_t srcToCr,
                                              ptrdiff_t dstToCr) {
    const uint8_t* src = a->src;
    uint8_t* dst = a->dst;
    const int32_t srcStep = a->srcStep, dstStep = a->dstStep;
    const __m128i fx = _mm_set1_epi16(static_cast<int16_t>(a->dx));
    const __m128i fy = _mm_set1_epi16(static_cast<int16_t>(a->dy));
    auto horizontal = [&](const uint8_t* p) {
        const __m128i u = Row<W, Split>(p);
        return _mm_add_epi16(_mm_slli_epi16(u, 3), _mm_mullo_epi16(fx, _mm_sub_epi16(Row<W, Split>(p + 1), u)));
    };
    // The vertical kinds read each row once: the row below (or its
    // horizontal sums) is the next row's own.
    auto first = [&](const uint8_t* p) {
        if constexpr (Kind == kBoth) return horizontal(p);
        else if constexpr (Kind == kVer) return Row<W, Split>(p);
        else return _mm_setzero_si128();
    };
    auto row = [&](const uint8_t* p, __m128i& above) {
        __m128i out;
        if constexpr (Kind == kCopy) {
            out = _mm_packus_epi16(Row<W, Split>(p), Row<W, Split>(p));
        } else if constexpr (Kind == kBoth) {
            const __m128i q = horizontal(p + srcStep);
            const __m128i sum = _mm_add_epi16(_mm_slli_epi16(above, 3), _mm_mullo_epi16(fy, _mm_sub_epi16(q, above)));
            out = V128::Pack(_mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6));
            above = q;
        } else {
            const __m128i u = Kind == kVer ? above : Row<W, Split>(p);
            const __m128i v = Kind == kVer ? Row<W, Split>(p + srcStep) : Row<W, Split>(p + 1);
            const __m128i sum = _mm_add_epi16(_mm_slli_epi16(u, 3),
                                              _mm_mullo_epi16(Kind == kVer ? fy : fx, _mm_sub_epi16(v, u)));
            out = V128::Pack(_mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(4)), 3));
            if constexpr (Kind == kVer) above = v;
        }
        return out;
    };
    __m128i aboveCb = first(src), aboveCr = _mm_setzero_si128();
    if constexpr (Planes == 2) aboveCr = first(src + srcToCr);
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) {
        V128::StoreBytes<W>(dst, row(src, aboveCb));
        if constexpr (Planes == 2) V128::StoreBytes<W>(dst + dstToCr, row(src + srcToCr, aboveCr));
    }
}

template <int W, ChromaKind Kind, bool Split>
void ChromaKernel(const LumaInterpKernelArgs* a, int32_t height) {
    ChromaRows<W, Kind, Split, 1>(a, height, 0, 0);
}

// Both planes of a block: Cb's arguments, and where Cr's rows are from them.
struct ChromaPlanesPairArgs {
    LumaInterpKernelArgs cb;
    ptrdiff_t srcToCr, dstToCr;
};
using ChromaPlanesPairKernelSse2 = void (*)(const ChromaPlanesPairArgs* a);

template <int W, ChromaKind Kind, bool Split>
void ChromaPlanesPairKernel(const ChromaPlanesPairArgs* a) {
    ChromaRows<W, Kind, Split, 2>(&a->cb, a->cb.height, a->srcToCr, a->dstToCr);
}

// Width 2: the height is fixed by the cell.
template <ChromaKind Kind, int H>
void ChromaW2Kernel(const LumaInterpKernelArgs* a, int32_t) {
    ChromaKernel<2, Kind, false>(a, H);
}

inline int Nz(int32_t v) { return v != 0; }

// Split when a step that is a multiple of 64 gives every row the first row's
// place in its line and the row's load (plus one sample for dx) crosses it.
template <int Bound>
inline int SplitRule(const LumaInterpKernelArgs* a) {
    return (a->srcStep & 63) == 0 &&
           static_cast<int>(reinterpret_cast<uintptr_t>(a->src) & 63) + Nz(a->dx) >= Bound;
}

#define MC_CHROMA_PAIR(WIDTH, NAME, KIND)                                                              \
    void InterpolateChromaW##WIDTH##NAME##Kernel_SSE2(const LumaInterpKernelArgs* a, int32_t height) { \
        ChromaKernel<WIDTH, KIND, false>(a, height);                                                \
    }                                                                                               \
    void InterpolateChromaW##WIDTH##NAME##SplitKernel_SSE2(const LumaInterpKernelArgs* a,           \
                                                           int32_t height) {                        \
        ChromaKernel<WIDTH, KIND, true>(a, height);                                                 \
    }
MC_CHROMA_PAIR(4, Copy, kCopy) MC_CHROMA_PAIR(4, Ver, kVer) MC_CHROMA_PAIR(4, Hor, kHor) MC_CHROMA_PAIR(4, Both, kBoth)
MC_CHROMA_PAIR(8, Copy, kCopy) MC_CHROMA_PAIR(8, Ver, kVer) MC_CHROMA_PAIR(8, Hor, kHor) MC_CHROMA_PAIR(8, Both, kBoth)
#undef MC_CHROMA_PAIR

void InterpolateChromaW2Select_SSE2(const LumaInterpKernelArgs* a, int32_t height) {
    ChromaInterpKernelsW2_SSE2[2 * Nz(a->dx) + Nz(a->dy) + 2 * height - 4](a, height);
}
void InterpolateChromaW4Select_SSE2(const LumaInterpKernelArgs* a, int32_t height) {
    ChromaInterpKernelsW4_SSE2[4 * Nz(a->dx) + 2 * Nz(a->dy) + SplitRule<61>(a)](a, height);
}
void InterpolateChromaW8Select_SSE2(const LumaInterpKernelArgs* a, int32_t height) {
    ChromaInterpKernelsW8_SSE2[4 * Nz(a->dx) + 2 * Nz(a->dy) + SplitRule<57>(a)](a, height);
}

}  // namespace

const InterpKernelSse2 ChromaInterpKernelsW2_SSE2[8] = {
    ChromaW2Kernel<kCopy, 2>, ChromaW2Kernel<kVer, 2>, ChromaW2Kernel<kHor, 2>, ChromaW2Kernel<kBoth, 2>,
    ChromaW2Kernel<kCopy, 4>, ChromaW2Kernel<kVer, 4>, ChromaW2Kernel<kHor, 4>, ChromaW2Kernel<kBoth, 4>};
const InterpKernelSse2 ChromaInterpKernelsW4_SSE2[8] = {
    InterpolateChromaW4CopyKernel_SSE2, InterpolateChromaW4CopySplitKernel_SSE2,
    InterpolateChromaW4VerKernel_SSE2,  InterpolateChromaW4VerSplitKernel_SSE2,
    InterpolateChromaW4HorKernel_SSE2,  InterpolateChromaW4HorSplitKernel_SSE2,
    InterpolateChromaW4BothKernel_SSE2, InterpolateChromaW4BothSplitKernel_SSE2};
const InterpKernelSse2 ChromaInterpKernelsW8_SSE2[8] = {
    InterpolateChromaW8CopyKernel_SSE2, InterpolateChromaW8CopySplitKernel_SSE2,
    InterpolateChromaW8VerKernel_SSE2,  InterpolateChromaW8VerSplitKernel_SSE2,
    InterpolateChromaW8HorKernel_SSE2,  InterpolateChromaW8HorSplitKernel_SSE2,
    InterpolateChromaW8BothKernel_SSE2, InterpolateChromaW8BothSplitKernel_SSE2};
const InterpKernelSse2 ChromaInterpWidthTable_SSE2[5] = {
    InterpolateChromaW2Select_SSE2, InterpolateChromaW4Select_SSE2, InterpolateChromaW8Select_SSE2, nullptr, nullptr};

bool ChromaSizeServed_SSE2(int32_t, int32_t, int32_t width, int32_t height) {
    return width != 16 && !(width == 2 && height > 4);
}

namespace {

// Rows of N bytes copied two at a time (every height is even).
template <int N>
inline void CopyRowPairs(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t height) {
    for (int32_t y = 0; y < height; y += 2, src += 2 * srcStep, dst += 2 * dstStep) {
        V128::StoreBytes<N>(dst, V128::LoadBytes<N>(src));
        V128::StoreBytes<N>(dst + dstStep, V128::LoadBytes<N>(src + srcStep));
    }
}

// The same for both planes of a block, row pair by row pair; apart, as the
// kernels (inline, its registers cost every call of the entry a realigned
// frame and the arguments' spills).
template <int N>
[[gnu::noinline]] PrimStatus CopyChromaPlanesRowPairs(const uint8_t* const* src, int32_t srcStep,
                                                      uint8_t* const* dst, int32_t dstStep, int32_t height) {
    const uint8_t *cb = src[0], *cr = src[1];
    uint8_t *outCb = dst[0], *outCr = dst[1];
    for (int32_t y = 0; y < height; y += 2) {
        V128::StoreBytes<N>(outCb, V128::LoadBytes<N>(cb));
        V128::StoreBytes<N>(outCb + dstStep, V128::LoadBytes<N>(cb + srcStep));
        V128::StoreBytes<N>(outCr, V128::LoadBytes<N>(cr));
        V128::StoreBytes<N>(outCr + dstStep, V128::LoadBytes<N>(cr + srcStep));
        cb += 2 * srcStep;
        cr += 2 * srcStep;
        outCb += 2 * dstStep;
        outCr += 2 * dstStep;
    }
    return PRIM_OK;
}

// One plane's block, the arguments checked.
inline void ChromaBlockSse2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx, int32_t dy,
                            int32_t width, int32_t height) {
    // Width 16 and width 2 above height 4 have no cell: the formula serves
    // them rather than a jump through a missing entry.
    if (!ChromaSizeServed_SSE2(dx, dy, width, height)) {
        InterpolateChromaBlock_Generic(src, srcStep, dst, dstStep, dx, dy, width, height);
        return;
    }
    // The full-sample position of 8 or 4 columns: rows copied whole.
    if ((dx | dy) == 0 && width >= 4) {
        if (width == 8) CopyRowPairs<8>(src, srcStep, dst, dstStep, height);
        else CopyRowPairs<4>(src, srcStep, dst, dstStep, height);
        return;
    }
    const LumaInterpKernelArgs args{src, srcStep, dst, dstStep, dx, dy, width, height};
    ChromaInterpWidthTable_SSE2[width / 4](&args, height);
}

}  // namespace

PrimStatus InterpolateChroma_SSE2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx,
                                  int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateChromaArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    ChromaBlockSse2(src, srcStep, dst, dstStep, dx, dy, width, height);
    return PRIM_OK;
}

namespace {

// The pair kernels by kind and split, as the single-plane tables.
#define MC_CHROMA_PAIR_TABLE(W)                                                                   \
    {ChromaPlanesPairKernel<W, kCopy, false>, ChromaPlanesPairKernel<W, kCopy, true>,             \
     ChromaPlanesPairKernel<W, kVer, false>,  ChromaPlanesPairKernel<W, kVer, true>,              \
     ChromaPlanesPairKernel<W, kHor, false>,  ChromaPlanesPairKernel<W, kHor, true>,              \
     ChromaPlanesPairKernel<W, kBoth, false>, ChromaPlanesPairKernel<W, kBoth, true>}
const ChromaPlanesPairKernelSse2 ChromaPlanesPairKernelsW8[8] = MC_CHROMA_PAIR_TABLE(8);
const ChromaPlanesPairKernelSse2 ChromaPlanesPairKernelsW4[8] = MC_CHROMA_PAIR_TABLE(4);
#undef MC_CHROMA_PAIR_TABLE

// Both planes' kernels at widths 8 and 4, the kind chosen once, only the
// split per plane, called straight from the tables with one argument block.
template <int W>
[[gnu::noinline]] PrimStatus ChromaPlanesKernels(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst,
                                                 int32_t dstStep, int32_t dx, int32_t dy, int32_t height) {
    constexpr int kBound = W == 8 ? 57 : 61;
    const int kind = 4 * Nz(dx) + 2 * Nz(dy);
    ChromaPlanesPairArgs pair{{src[0], srcStep, dst[0], dstStep, dx, dy, W, height}, src[1] - src[0], dst[1] - dst[0]};
    const int splitCb = SplitRule<kBound>(&pair.cb);
    LumaInterpKernelArgs cr{src[1], srcStep, dst[1], dstStep, dx, dy, W, height};
    const int splitCr = SplitRule<kBound>(&cr);
    // Planes that split alike (the usual: Cr half a row step from Cb) in
    // one loop; otherwise one after the other.
    if (splitCb == splitCr) {
        (W == 8 ? ChromaPlanesPairKernelsW8 : ChromaPlanesPairKernelsW4)[kind + splitCb](&pair);
        return PRIM_OK;
    }
    const InterpKernelSse2* kernels = (W == 8 ? ChromaInterpKernelsW8_SSE2 : ChromaInterpKernelsW4_SSE2) + kind;
    kernels[splitCb](&pair.cb, height);
    kernels[splitCr](&cr, height);
    return PRIM_OK;
}

// Widths 16 and 2, plane by plane.
[[gnu::noinline]] PrimStatus ChromaPlanesOtherWidths(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst,
                                                     int32_t dstStep, int32_t dx, int32_t dy, int32_t width,
                                                     int32_t height) {
    ChromaBlockSse2(src[0], srcStep, dst[0], dstStep, dx, dy, width, height);
    ChromaBlockSse2(src[1], srcStep, dst[1], dstStep, dx, dy, width, height);
    return PRIM_OK;
}

}  // namespace

namespace {

// A macroblock's two 8x8 blocks into its chroma prediction: both planes in
// one loop, the size, the row step and Cr's place known. Split when either
// plane's rows cross a line (a split row equals a whole one).
template <ChromaKind Kind, bool Split>
PrimStatus ChromaPlanes8x8Kernel(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dst, int32_t dx,
                                 int32_t dy) {
    const LumaInterpKernelArgs a{cb, srcStep, dst, 16, dx, dy, 8, 8};
    ChromaRows<8, Kind, Split, 2>(&a, 8, cr - cb, 128);
    return PRIM_OK;
}

using ChromaPlanes8x8KernelSse2 = InterpolateChromaPlanes8x8EntrySignature*;
const ChromaPlanes8x8KernelSse2 ChromaPlanes8x8Kernels[8] = {
    ChromaPlanes8x8Kernel<kCopy, false>, ChromaPlanes8x8Kernel<kCopy, true>, ChromaPlanes8x8Kernel<kVer, false>,
    ChromaPlanes8x8Kernel<kVer, true>,   ChromaPlanes8x8Kernel<kHor, false>, ChromaPlanes8x8Kernel<kHor, true>,
    ChromaPlanes8x8Kernel<kBoth, false>, ChromaPlanes8x8Kernel<kBoth, true>};

}  // namespace

// The kernel jumped to with the entry's own arguments: no frame, no copy.
PrimStatus InterpolateChromaPlanes8x8_SSE2(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dst,
                                           int32_t dx, int32_t dy) {
    const PrimStatus status = CheckInterpolateChromaPlanes8x8Args(cb, cr, srcStep, dst, dx, dy);
    if (status != PRIM_OK) return status;
    // The later of the two planes' places in their lines decides.
    const uint32_t cbAt = reinterpret_cast<uintptr_t>(cb) & 63, crAt = reinterpret_cast<uintptr_t>(cr) & 63;
    const int split = ((srcStep & 63) == 0) & ((cbAt > crAt ? cbAt : crAt) + Nz(dx) >= 57);
    return ChromaPlanes8x8Kernels[4 * Nz(dx) + 2 * Nz(dy) + split](cb, cr, srcStep, dst, dx, dy);
}

namespace {

// Both planes of one read, the arguments checked. Widths 8 and 4 (all but
// the smallest partitions): full-sample blocks copied, both planes row pair
// by row pair, the others by the kernels; each jumped to, so that the entry
// keeps no frame of its own.
inline PrimStatus ChromaPlanesSse2(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst, int32_t dstStep,
                                   int32_t dx, int32_t dy, int32_t width, int32_t height) {
    if (width == 8) {
        if ((dx | dy) != 0) return ChromaPlanesKernels<8>(src, srcStep, dst, dstStep, dx, dy, height);
        return CopyChromaPlanesRowPairs<8>(src, srcStep, dst, dstStep, height);
    }
    if (width == 4) {
        if ((dx | dy) != 0) return ChromaPlanesKernels<4>(src, srcStep, dst, dstStep, dx, dy, height);
        return CopyChromaPlanesRowPairs<4>(src, srcStep, dst, dstStep, height);
    }
    return ChromaPlanesOtherWidths(src, srcStep, dst, dstStep, dx, dy, width, height);
}

// Two rows of eight bytes in one register.
inline __m128i LoadRowPair8(const uint8_t* p, int32_t step) {
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(V128::LoadBytes<8>(p)), reinterpret_cast<const double*>(p + step)));
}

// A plane's block averaged with rounding into place from two blocks (either
// of them may be the block in place). Width 8: every height is even.
template <int N>
inline void AverageBlockInto(const uint8_t* a, int32_t aStep, const uint8_t* b, int32_t bStep, uint8_t* out,
                             int32_t outStep, int32_t height) {
    if constexpr (N == 8) {
#pragma GCC unroll 4
        for (int32_t y = 0; y < height; y += 2, a += 2 * aStep, b += 2 * bStep, out += 2 * outStep) {
            const __m128i v = _mm_avg_epu8(LoadRowPair8(a, aStep), LoadRowPair8(b, bStep));
            V128::StoreBytes<8>(out, v);
            _mm_storeh_pd(reinterpret_cast<double*>(out + outStep), _mm_castsi128_pd(v));
        }
    } else if constexpr (N == 16) {
        for (int32_t y = 0; y < height; ++y, a += aStep, b += bStep, out += outStep)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
    } else {
        for (int32_t y = 0; y < height; ++y, a += aStep, b += bStep, out += outStep)
            V128::StoreBytes<N>(out, _mm_avg_epu8(V128::LoadBytes<N>(a), V128::LoadBytes<N>(b)));
    }
}

// Both planes' blocks so.
template <int N>
inline void AveragePlanesInto(const uint8_t* const* a, int32_t aStep, const uint8_t* const* b, int32_t bStep,
                              uint8_t* const* dst, int32_t dstStep, int32_t height) {
    AverageBlockInto<N>(a[0], aStep, b[0], bStep, dst[0], dstStep, height);
    AverageBlockInto<N>(a[1], aStep, b[1], bStep, dst[1], dstStep, height);
}
inline void AveragePlanesInto(const uint8_t* const* a, int32_t aStep, const uint8_t* const* b, int32_t bStep,
                              uint8_t* const* dst, int32_t dstStep, int32_t width, int32_t height) {
    // Blocks 8 x 8 (the bi-predicted macroblocks) unrolled.
    if (width == 8 && height == 8) AveragePlanesInto<8>(a, aStep, b, bStep, dst, dstStep, 8);
    else if (width == 8) AveragePlanesInto<8>(a, aStep, b, bStep, dst, dstStep, height);
    else if (width == 16) AveragePlanesInto<16>(a, aStep, b, bStep, dst, dstStep, height);
    else if (width == 4) AveragePlanesInto<4>(a, aStep, b, bStep, dst, dstStep, height);
    else AveragePlanesInto<2>(a, aStep, b, bStep, dst, dstStep, height);
}

}  // namespace

PrimStatus InterpolateChromaPlanes_SSE2(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst,
                                        int32_t dstStep, int32_t dx, int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateChromaPlanesArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    return ChromaPlanesSse2(src, srcStep, dst, dstStep, dx, dy, width, height);
}

// A read at the full-sample position is averaged from the reference where
// it is (most bi-predicted blocks have one: a copy of it cost more than the
// average), the other one, between samples, interpolated into place. Two
// reads between samples: the first into a scratch block, the second into
// place. Blocks 8 wide (the bi-predicted macroblocks) keep their scratch
// rows back to back.
PrimStatus InterpolateChromaPlanesAveraged_SSE2(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst,
                                                int32_t dstStep, const int32_t* fractions, int32_t width,
                                                int32_t height) {
    const PrimStatus status =
        CheckInterpolateChromaPlanesAveragedArgs(src, srcStep, dst, dstStep, fractions, width, height);
    if (status != PRIM_OK) return status;
    const bool firstFull = (fractions[0] | fractions[1]) == 0, secondFull = (fractions[2] | fractions[3]) == 0;
    if (firstFull && secondFull) {
        AveragePlanesInto(src, srcStep, src + 2, srcStep, dst, dstStep, width, height);
        return PRIM_OK;
    }
    if (firstFull || secondFull) {
        const int k = firstFull ? 2 : 0;
        ChromaPlanesSse2(src + k, srcStep, dst, dstStep, fractions[k], fractions[k + 1], width, height);
        AveragePlanesInto(src + (2 - k), srcStep, dst, dstStep, dst, dstStep, width, height);
        return PRIM_OK;
    }
    alignas(16) uint8_t first[2][16 * 16];
    uint8_t* const firstPlanes[2] = {first[0], first[1]};
    const int32_t firstStep = width == 8 ? 8 : 16;
    ChromaPlanesSse2(src, srcStep, firstPlanes, firstStep, fractions[0], fractions[1], width, height);
    ChromaPlanesSse2(src + 2, srcStep, dst, dstStep, fractions[2], fractions[3], width, height);
    AveragePlanesInto(firstPlanes, firstStep, dst, dstStep, dst, dstStep, width, height);
    return PRIM_OK;
}
