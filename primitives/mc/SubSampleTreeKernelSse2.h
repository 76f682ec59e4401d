#pragma once
// One body for the SSE2 and SSE3 slots of the refinement tree, compiled into
// each slot's file with that file's instruction set. The file defines LoadU
// (movdqu in SSE2, lddqu in SSE3) before including this header, then
// expands PRIM_DEFINE_SUB_SAMPLE_TREE_SSE2(Slot).
#include "mc/SubSampleTree.h"

#include <cstring>
#include <emmintrin.h>

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
// Two rows of 8 (or 4) samples at p + at and p + at + step in one register.
inline __m128i Load8Pair(const uint8_t* p, ptrdiff_t at, ptrdiff_t step) {
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(Load8(p + at)), reinterpret_cast<const double*>(p + at + step)));
}
inline __m128i Load4Pair(const uint8_t* p, ptrdiff_t at, ptrdiff_t step) {
    return _mm_unpacklo_epi32(Load4(p + at), Load4(p + at + step));
}

// The SAD of one block size against a candidate: rows of 16 one to a
// register, rows of 8 or 4 two to a register, every row written out. The
// row sums are added by saturating 16-bit adds, exact here (each 64-bit
// half of a sum stays below 2^16, its upper words 0), which the compiler
// keeps in row order where it defers plain adds and parks the rows' sums
// on the stack.
template <int Width, bool AlignedSource, bool Average>
inline __m128i TreeRowSad(const uint8_t* src, const uint8_t* a, const uint8_t* b, ptrdiff_t at, ptrdiff_t step) {
    if (Width == 16) {
        const __m128i ref = Average ? _mm_avg_epu8(LoadU(a + at), LoadU(b + at)) : LoadU(a + at);
        const __m128i s = AlignedSource ? _mm_load_si128(reinterpret_cast<const __m128i*>(src + at)) : LoadU(src + at);
        return _mm_sad_epu8(ref, s);
    }
    if (Width == 8) {
        const __m128i ref =
            Average ? _mm_avg_epu8(Load8Pair(a, at, step), Load8Pair(b, at, step)) : Load8Pair(a, at, step);
        return _mm_sad_epu8(ref, Load8Pair(src, at, step));
    }
    const __m128i ref = Average ? _mm_avg_epu8(Load4Pair(a, at, step), Load4Pair(b, at, step)) : Load4Pair(a, at, step);
    return _mm_sad_epu8(ref, Load4Pair(src, at, step));
}
// The two 64-bit halves of a row sum added.
inline uint32_t HalvesSum(__m128i acc) { return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_srli_si128(acc, 8)))); }
// One candidate's rows, added up.
template <int Width, int Height, bool AlignedSource, bool Average>
[[gnu::always_inline]] inline uint32_t TreeBlockSad(const uint8_t* src, const uint8_t* a, const uint8_t* b, ptrdiff_t step) {
    constexpr int kLoads = Width == 16 ? Height : Height / 2;
    const ptrdiff_t pass = Width == 16 ? step : 2 * step;
    ptrdiff_t at = 0;
    __m128i acc = TreeRowSad<Width, AlignedSource, Average>(src, a, b, at, step);
#pragma GCC unroll 16
    for (int i = 1; i < kLoads; ++i) acc = _mm_adds_epu16(acc, TreeRowSad<Width, AlignedSource, Average>(src, a, b, at += pass, step));
    return HalvesSum(acc);
}
// Both candidates of a level in a function of its own (inlined into the
// walk, the compiler keeps the source's row addresses, the same for every
// candidate, on the stack): one call a level. The two candidates are summed
// one after the other, each from its own row offsets: interleaved, or with
// the offsets of the first kept for the second, the blocks, the source and
// the offsets do not fit the seven registers and spill.
template <int Width, int Height, bool AlignedSource, bool Average>
[[gnu::noinline, gnu::noclone]] uint64_t TreePairSad(const uint8_t* src, const uint8_t* a0, const uint8_t* b0,
                                                     const uint8_t* a1, const uint8_t* b1, ptrdiff_t step) {
    const uint32_t first = TreeBlockSad<Width, Height, AlignedSource, Average>(src, a0, b0, step);
    __asm__("" : "+r"(src), "+r"(a1), "+r"(b1), "+r"(step));  // begun afresh once the first is done
    return SadPair(first, TreeBlockSad<Width, Height, AlignedSource, Average>(src, a1, b1, step));
}
// The two candidates of a quarter-sample level average one block in common
// (the walk's pair steps the fraction of one of its two blocks only): rows
// of 16, each row of that block read once for both, the two sums side by
// side. A row then takes ten instructions for both candidates instead of
// twelve (a load and a pointer step fewer); the averages are the same, as
// the rounding average is symmetric.
template <int Height, bool AlignedSource>
[[gnu::noinline, gnu::noclone]] uint64_t TreePairSadShared(const uint8_t* src, const uint8_t* shared, const uint8_t* b0,
                                                           const uint8_t* b1, ptrdiff_t step) {
    const auto source = [src](ptrdiff_t at) {
        return AlignedSource ? _mm_load_si128(reinterpret_cast<const __m128i*>(src + at)) : LoadU(src + at);
    };
    __m128i s = LoadU(shared);
    __m128i acc0 = _mm_sad_epu8(_mm_avg_epu8(s, LoadU(b0)), source(0));
    __m128i acc1 = _mm_sad_epu8(_mm_avg_epu8(s, LoadU(b1)), source(0));
    ptrdiff_t at = 0;
#pragma GCC unroll 16
    for (int i = 1; i < Height; ++i) {
        at += step;
        s = LoadU(shared + at);
        acc0 = _mm_adds_epu16(acc0, _mm_sad_epu8(_mm_avg_epu8(s, LoadU(b0 + at)), source(at)));
        acc1 = _mm_adds_epu16(acc1, _mm_sad_epu8(_mm_avg_epu8(s, LoadU(b1 + at)), source(at)));
    }
    return SadPair(HalvesSum(acc0), HalvesSum(acc1));
}
template <int Width, int Height, bool AlignedSource>
struct TreeSads {
    const uint8_t* src;
    ptrdiff_t step;
    uint64_t Whole(const uint8_t* a0, const uint8_t* a1) const {
        return TreePairSad<Width, Height, AlignedSource, false>(src, a0, a0, a1, a1, step);
    }
    uint64_t Averaged(const uint8_t* a0, const uint8_t* b0, const uint8_t* a1, const uint8_t* b1) const {
        if constexpr (Width == 16) {
            if (a0 == a1) return TreePairSadShared<Height, AlignedSource>(src, a0, b0, b1, step);
            if (b0 == b1) return TreePairSadShared<Height, AlignedSource>(src, b0, a0, a1, step);
        }
        return TreePairSad<Width, Height, AlignedSource, true>(src, a0, b0, a1, b1, step);
    }
};

// A function per size (apart, each keeps its pointers in registers).
template <int Width, int Height, bool AlignedSource>
[[gnu::noipa]] void WalkTreeSse2(const SubSampleTree* t, SubSampleChoice* choice) {
    WalkSubSampleTree(*t, TreeSads<Width, Height, AlignedSource>{t->src, t->step}, choice);
}

inline PrimStatus RefineSubSampleTreeSse2(const SubSampleTree* t, SubSampleChoice* choice) {
    const PrimStatus status = CheckSubSampleTreeArgs(t, choice);
    if (status != PRIM_OK) return status;
    // The source is read whole (and may be a memory operand) at width 16.
    const bool aligned = ((reinterpret_cast<uintptr_t>(t->src) | static_cast<uint32_t>(t->step)) & 15) == 0;
    if (t->width == 16) {
        if (t->height == 16) aligned ? WalkTreeSse2<16, 16, true>(t, choice) : WalkTreeSse2<16, 16, false>(t, choice);
        else aligned ? WalkTreeSse2<16, 8, true>(t, choice) : WalkTreeSse2<16, 8, false>(t, choice);
    } else if (t->width == 8) {
        if (t->height == 16) WalkTreeSse2<8, 16, false>(t, choice);
        else if (t->height == 8) WalkTreeSse2<8, 8, false>(t, choice);
        else WalkTreeSse2<8, 4, false>(t, choice);
    } else {
        if (t->height == 8) WalkTreeSse2<4, 8, false>(t, choice);
        else WalkTreeSse2<4, 4, false>(t, choice);
    }
    return PRIM_OK;
}

}  // namespace

#define PRIM_DEFINE_SUB_SAMPLE_TREE_SSE2(Slot)                                                     \
    PrimStatus RefineSubSampleTree_##Slot(const SubSampleTree* tree, SubSampleChoice* choice) {   \
        return RefineSubSampleTreeSse2(tree, choice);                                            \
    }
