// SSE slot of the refinement tree: pavgb and psadbw on eight bytes (or four)
// a step in the MMX registers.
//
// Built without SSE2, headers included (integer code only), as the other
// SSE-slot files: with it, the compiler moves psadbw results through the
// stack into xmm registers.
#pragma GCC push_options
#pragma GCC target("no-sse2")

#include "mc/SubSampleTree.h"

#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

namespace {

inline __m64 Load8(const uint8_t* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline __m64 Load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si64(v);
}

template <int Width, bool Average>
inline __m64 TreePartSad(const uint8_t* s, const uint8_t* a, const uint8_t* b) {
    if (Width == 4) return _mm_sad_pu8(Average ? _mm_avg_pu8(Load4(a), Load4(b)) : Load4(a), Load4(s));
    return _mm_sad_pu8(Average ? _mm_avg_pu8(Load8(a), Load8(b)) : Load8(a), Load8(s));
}
// Every row written out; _mm_empty() is the entry's.
template <int Width, int Height, bool Average>
[[gnu::always_inline]] inline uint32_t TreeBlockSad(const uint8_t* src, const uint8_t* a, const uint8_t* b,
                                                    ptrdiff_t step) {
    __m64 acc0 = _mm_setzero_si64(), acc1 = _mm_setzero_si64();
    ptrdiff_t at = 0;
#pragma GCC unroll 16
    for (int y = 0; y < Height; ++y, at += step) {
        acc0 = _mm_add_pi32(acc0, TreePartSad<Width, Average>(src + at, a + at, b + at));
        if (Width == 16) acc1 = _mm_add_pi32(acc1, TreePartSad<Width, Average>(src + at + 8, a + at + 8, b + at + 8));
    }
    return static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_add_pi32(acc0, acc1)));
}
// Both candidates of a level in a function of its own (inlined into the
// walk, the compiler keeps the source's row addresses, the same for every
// candidate, on the stack), one after the other, each from its own row
// offsets (as in the SSE2 form).
template <int Width, int Height, bool Average>
[[gnu::noinline, gnu::noclone]] uint64_t TreePairSad(const uint8_t* src, const uint8_t* a0, const uint8_t* b0,
                                                     const uint8_t* a1, const uint8_t* b1, ptrdiff_t step) {
    const uint32_t first = TreeBlockSad<Width, Height, Average>(src, a0, b0, step);
    __asm__("" : "+r"(src), "+r"(a1), "+r"(b1), "+r"(step));  // begun afresh once the first is done
    return SadPair(first, TreeBlockSad<Width, Height, Average>(src, a1, b1, step));
}
template <int Width, int Height>
struct TreeSads {
    const uint8_t* src;
    ptrdiff_t step;
    uint64_t Whole(const uint8_t* a0, const uint8_t* a1) const {
        return TreePairSad<Width, Height, false>(src, a0, a0, a1, a1, step);
    }
    uint64_t Averaged(const uint8_t* a0, const uint8_t* b0, const uint8_t* a1, const uint8_t* b1) const {
        return TreePairSad<Width, Height, true>(src, a0, b0, a1, b1, step);
    }
};

template <int Width, int Height>
[[gnu::noipa]] void WalkTree(const SubSampleTree* t, SubSampleChoice* choice) {
    WalkSubSampleTree(*t, TreeSads<Width, Height>{t->src, t->step}, choice);
    _mm_empty();
}

}  // namespace

PrimStatus RefineSubSampleTree_SSE(const SubSampleTree* t, SubSampleChoice* choice) {
    const PrimStatus status = CheckSubSampleTreeArgs(t, choice);
    if (status != PRIM_OK) return status;
    if (t->width == 16) t->height == 16 ? WalkTree<16, 16>(t, choice) : WalkTree<16, 8>(t, choice);
    else if (t->width == 8) t->height == 16 ? WalkTree<8, 16>(t, choice) : t->height == 8 ? WalkTree<8, 8>(t, choice) : WalkTree<8, 4>(t, choice);
    else t->height == 8 ? WalkTree<4, 8>(t, choice) : WalkTree<4, 4>(t, choice);
    return PRIM_OK;
}

#pragma GCC pop_options
