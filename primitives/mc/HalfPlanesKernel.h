#pragma once
// The half-sample planes in SIMD registers, for any lane type L (128-bit
// registers for SSE2/SSE3, the MMX registers for SSE). Per strip of
// L::kColumns columns of a column block, each source row of the area and
// the five around it is read once: its horizontal six-tap sums (plus the
// rounding 16) and its samples are kept as 16-bit words while six rows need
// them. The horizontal
// plane shifts the sums; the vertical plane filters the kept samples down
// the columns; the centre plane filters the sums down the columns in
// 16-bit arithmetic that is exact wherever the result is not clipped.
//
// A strip's two registers of words hold either its low and high halves
// (L::kEvenOdd false) or its even and odd columns (true): the even and odd
// bytes of four loads give all six taps of both, where the halves take six
// loads each widened twice; the planes' bytes are interleaved again when
// they are stored, two strips at a time.
//
// L provides: R (a register), kColumns (bytes per strip, two registers of
// words), LoadU(p) (kColumns bytes), kEvenOdd; for halves Lo(v) / Hi(v)
// (widened halves), kShareHalfTaps (4-lane halves only: the high half's
// first two taps are the low halves of the fifth and sixth, not widened
// again) and StorePacked(p, lo, hi) (clipped to bytes); for even and odd
// columns Even(v) / Odd(v) (the low and high bytes of the words),
// StoreInterleaved(p, even0, even1, odd0, odd1) (two strips' columns,
// clipped to bytes) and StoreInterleaved(p, even, odd) (one strip's); Add,
// Sub, SubSat, Mul (the low 16 bits of the products), Sar<S>, Shl<S>, Set1
// and End() (after the last register use).
#include "block/memory/Prefetch.h"

#include <cstddef>
#include <cstdint>

namespace halfplanes {

// Columns of a block (see HalfPlanes). The ring holds 24 bytes a column:
// at 512 columns its 12 KiB took three ways of every first-level set beside
// the block's source and output lines (an isolated full-picture build took
// 0.80-0.89 of the time at 256).
constexpr int32_t kBlockColumns = 256;

// The compiler would carry the rows of one output row into the next in
// registers it does not have (eight on 32-bit x86) and spill them; hiding
// where the pointer came from makes it load each row where it is used.
template <class T>
inline T* Opaque(T* p) {
    __asm__("" : "+r"(p));
    return p;
}
inline uintptr_t Opaque(uintptr_t v) {
    __asm__("" : "+r"(v));
    return v;
}

// (a + f) - 5 (b + e) + 20 (c + d) + bias on the lanes, as
// 5 (4 (c + d) - (b + e)) + (a + f) + bias with five in every lane of
// `five`; every sum of eight-bit samples fits in 16 bits.
template <class L>
inline typename L::R Tap6Words(typename L::R a, typename L::R b, typename L::R c, typename L::R d,
                               typename L::R e, typename L::R f, typename L::R bias, typename L::R five) {
    const typename L::R t = L::Sub(L::template Shl<2>(L::Add(c, d)), L::Add(b, e));
    return L::Add(L::Add(L::Add(a, f), bias), L::Mul(t, five));
}

// Five in every lane, read where the compiler cannot see its value: with
// the value known it turns the one multiplication back into the copy, shift
// and add it replaces.
template <class L>
inline typename L::R FiveLanes() {
    volatile int16_t five = 5;
    return L::Set1(five);
}

// The centre samples, before clipping, from six rows of horizontal sums s
// (each the six-tap sum plus 16, s in [-2534, 10726]). With x = s0 + s5,
// y = s1 + s4 and z = s2 + s3, the column sum X = x - 5y + 20z is
// 512 above the six-tap sum of the unbiased sums, and the sample is
// floor(X / 1024). floor(X / 16) = floor((floor((x - y) / 4) + z - y) / 4)
// + z exactly, for any integers. Only the inner sum can leave 16 bits
// (|.| <= 33150); it saturates, and where it does, |z - y| > 26136, so
// that z > 21068 (the sample is above 255 both ways) or z < -4686 (below
// zero both ways): the clipped sample is the same.
template <class L>
inline typename L::R CentreWords(typename L::R s0, typename L::R s1, typename L::R s2, typename L::R s3,
                                 typename L::R s4, typename L::R s5) {
    const typename L::R x = L::Add(s0, s5), y = L::Add(s1, s4), z = L::Add(s2, s3);
    const typename L::R q = L::template Sar<2>(L::Sub(x, y));
    const typename L::R v = L::template Sar<2>(L::SubSat(q, L::Sub(y, z)));
    return L::template Sar<6>(L::Add(v, z));
}

// Row r of a column block in ring slot (r + 2) % 6: its horizontal sums
// plus 16 and its samples, per strip of the block two registers each (low
// and high halves, or even and odd columns).
enum { kSums0, kSums1, kSamples0, kSamples1, kParts };
constexpr int32_t kRingSlots = 6;

template <class L>
inline void RowParts(const uint8_t* p, typename L::R* part, typename L::R five) {
    using R = typename L::R;
    const R sixteen = L::Set1(16);
    if constexpr (L::kEvenOdd) {
        // Word i of the load at p + k holds samples k + 2i and k + 2i + 1:
        // the even column 2i has its taps at -2 .. 3, the odd one at -1 .. 4
        // (the last as the high bytes from p + 3, which reads nothing past
        // the filter's reach).
        const R c = L::Even(L::LoadU(p)), d = L::Odd(L::LoadU(p));
        part[kSamples0] = c;
        part[kSamples1] = d;
        const R a = L::Even(L::LoadU(p - 2)), b = L::Odd(L::LoadU(p - 2));
        const R e = L::Even(L::LoadU(p + 2)), f = L::Odd(L::LoadU(p + 2));
        part[kSums0] = Tap6Words<L>(a, b, c, d, e, f, sixteen, five);
        part[kSums1] = Tap6Words<L>(b, c, d, e, f, L::Odd(L::LoadU(p + 3)), sixteen, five);
    } else {
        const R a = L::LoadU(p - 2), b = L::LoadU(p - 1), c = L::LoadU(p), d = L::LoadU(p + 1),
                e = L::LoadU(p + 2), f = L::LoadU(p + 3);
        const R cl = L::Lo(c);
        part[kSamples0] = cl;
        part[kSums0] = Tap6Words<L>(L::Lo(a), L::Lo(b), cl, L::Lo(d), L::Lo(e), L::Lo(f), sixteen, five);
        const R ch = L::Hi(c);
        part[kSamples1] = ch;
        if constexpr (L::kShareHalfTaps) {
            // Four lanes a half: the high half's first two taps are e's and
            // f's low half.
            static_assert(L::kColumns == 8, "halves of four samples");
            part[kSums1] = Tap6Words<L>(L::Lo(e), L::Lo(f), ch, L::Hi(d), L::Hi(e), L::Hi(f), sixteen, five);
        } else {
            part[kSums1] = Tap6Words<L>(L::Hi(a), L::Hi(b), ch, L::Hi(d), L::Hi(e), L::Hi(f), sixteen, five);
        }
    }
}

// One register of a strip's output row y (Y = y % 6) from the ring: part 0
// or 1 of the horizontal, centre and vertical planes, before clipping.
template <class L, int Y>
struct RingRow {
    using R = typename L::R;
    static constexpr int S0 = Y % 6, S1 = (Y + 1) % 6, S2 = (Y + 2) % 6, S3 = (Y + 3) % 6, S4 = (Y + 4) % 6,
                         S5 = (Y + 5) % 6;
    template <int K>
    static R Horizontal(const R (*s)[kParts]) {
        return L::template Sar<5>(s[S2][kSums0 + K]);
    }
    template <int K>
    static R Centre(const R (*s)[kParts]) {
        constexpr int k = kSums0 + K;
        return CentreWords<L>(s[S0][k], s[S1][k], s[S2][k], s[S3][k], s[S4][k], s[S5][k]);
    }
    template <int K>
    static R Vertical(const R (*s)[kParts], R five) {
        constexpr int k = kSamples0 + K;
        return L::template Sar<5>(
            Tap6Words<L>(s[S0][k], s[S1][k], s[S2][k], s[S3][k], s[S4][k], s[S5][k], L::Set1(16), five));
    }
};

// Output row y of a column block, whose rows y - 2 .. y + 2 are in the ring
// already: row y + 3 goes into its slot, then the three planes' strips are
// made from the six slots. Y is y % 6, so that every slot is a constant
// distance into a strip's part of the ring. The source and the ring are
// apart: without the promise, the compiler keeps the loaded rows across
// the ring's stores and spills them, rather than loading them again.
template <class L, int Y>
[[gnu::always_inline]] inline void BlockRow(const uint8_t* __restrict p,
                                            typename L::R (*__restrict ring)[kRingSlots][kParts], int32_t strips,
                                            uintptr_t out, uintptr_t toVertical, uintptr_t toCentre,
                                            typename L::R five) {
    using R = typename L::R;
    using Row = RingRow<L, Y>;
    constexpr int S5 = Row::S5;
    // Two passes over the block: one loop doing both keeps more registers
    // live than there are and spills.
    if constexpr (L::kEvenOdd) {
        // Two strips a turn (the eight-column rows spill when unrolled).
#pragma GCC unroll 2
        for (R(*r)[kParts] = ring[0], (*last)[kParts] = ring[strips]; r != last; r += kRingSlots, p += L::kColumns)
            RowParts<L>(p, r[S5], five);
    } else {
        for (R(*r)[kParts] = ring[0], (*last)[kParts] = ring[strips]; r != last; r += kRingSlots, p += L::kColumns)
            RowParts<L>(p, r[S5], five);
    }
    const R(*r)[kParts] = ring[0];
    if constexpr (L::kEvenOdd) {
        // Two strips a step, their even columns packed together and their
        // odd ones, then interleaved; an odd last strip alone.
        for (int32_t pairs = strips >> 1; pairs != 0; --pairs, r += 2 * kRingSlots, out += 2 * L::kColumns) {
            const R(*s)[kParts] = r;
            const R(*t)[kParts] = s + kRingSlots;
            L::StoreInterleaved(reinterpret_cast<uint8_t*>(out), Row::template Horizontal<0>(s),
                                Row::template Horizontal<0>(t), Row::template Horizontal<1>(s),
                                Row::template Horizontal<1>(t));
            L::StoreInterleaved(reinterpret_cast<uint8_t*>(out + toCentre), Row::template Centre<0>(s),
                                Row::template Centre<0>(t), Row::template Centre<1>(s), Row::template Centre<1>(t));
            L::StoreInterleaved(reinterpret_cast<uint8_t*>(out + toVertical), Row::template Vertical<0>(s, five),
                                Row::template Vertical<0>(t, five), Row::template Vertical<1>(s, five),
                                Row::template Vertical<1>(t, five));
        }
        if (strips & 1) {
            const R(*s)[kParts] = Opaque(r);
            L::StoreInterleaved(reinterpret_cast<uint8_t*>(out), Row::template Horizontal<0>(s),
                                Row::template Horizontal<1>(s));
            L::StoreInterleaved(reinterpret_cast<uint8_t*>(out + toCentre), Row::template Centre<0>(s),
                                Row::template Centre<1>(s));
            L::StoreInterleaved(reinterpret_cast<uint8_t*>(out + toVertical), Row::template Vertical<0>(s, five),
                                Row::template Vertical<1>(s, five));
        }
    } else {
        for (const R(*const last)[kParts] = ring[strips]; r != last; r += kRingSlots, out += L::kColumns) {
            const R(*s)[kParts] = r;
            L::StorePacked(reinterpret_cast<uint8_t*>(out), Row::template Horizontal<0>(s),
                           Row::template Horizontal<1>(s));
            L::StorePacked(reinterpret_cast<uint8_t*>(out + toCentre), Row::template Centre<0>(s),
                           Row::template Centre<1>(s));
            L::StorePacked(reinterpret_cast<uint8_t*>(out + toVertical), Row::template Vertical<0>(s, five),
                           Row::template Vertical<1>(s, five));
        }
    }
}

// The lines of a block row two rows on: the source row's (from two samples
// left of the block to three right) and the three output rows'. The planes
// are several times the size of the second-level cache and each output line
// is read before it is written; the hardware's own prefetching follows a
// row of the block but not the step to the next one. Asked for two rows
// ahead (a block row is about 1,800 instructions), the lines are there when
// the row is made, and still in the first-level cache. Always a whole
// block's width: a prefetch past the area costs nothing but the line. The
// rows' addresses (at in the source, out in the horizontal plane) are made
// as integers: two rows past the last there is no row.
[[gnu::always_inline]] inline void PrefetchBlockRow(uintptr_t at, uintptr_t out, uintptr_t toVertical,
                                                    uintptr_t toCentre) {
    // Each plane's lines at constant distances from one address in a
    // register (hidden from the compiler, which would otherwise keep every
    // line's distance from the loop's pointers on the stack and load and add
    // it for each prefetch). No lambdas: GCC takes one that only prefetches
    // for a function without effects and drops its calls.
    const uintptr_t source = Opaque(at);
#pragma GCC unroll 16
    for (int32_t k = -2; k < kBlockColumns + 2; k += 64) PrefetchLine(source + k);
    PrefetchLine(source + kBlockColumns + 2);
    const uintptr_t planes[3] = {out, out + toVertical, out + toCentre};
#pragma GCC unroll 3
    for (const uintptr_t plane : planes) {
        const uintptr_t row = Opaque(plane);
#pragma GCC unroll 16
        for (int32_t k = 0; k < kBlockColumns; k += 64) PrefetchLineForWrite(row + k);
        PrefetchLineForWrite(row + kBlockColumns - 1);
    }
}
// Inlined into the eight-column (MMX) rows, it takes registers they need and
// they spill, so they call it. (Its effects out of the compiler's sight: a
// call to a function without any it sees would be dropped.)
[[gnu::noipa]] inline void PrefetchBlockRowApart(uintptr_t at, uintptr_t out, uintptr_t toVertical,
                                                 uintptr_t toCentre) {
    PrefetchBlockRow(at, out, toVertical, toCentre);
}

// The planes are made in column blocks of kBlockColumns, each from its top
// row to its bottom one: the block's source rows, its ring and its output
// lines stay in the first-level cache however tall the area is, and every
// output line is written whole before the next row. (Strips that each ran
// down the whole area evicted their lines before the next strip wrote the
// rest of them: rows a power of two apart share a handful of cache sets.)
// Each source row's horizontal sums are made once per block.
template <class L>
inline void HalfPlanes(const uint8_t* src, int32_t step, uint8_t* horizontal, uint8_t* vertical, uint8_t* centre,
                       int32_t width, int32_t rows) {
    using R = typename L::R;
    constexpr int32_t kColumns = L::kColumns;
    static_assert(kBlockColumns % kColumns == 0, "whole strips a block");
    const R five = FiveLanes<L>();
    alignas(16) R ring[kBlockColumns / kColumns][kRingSlots][kParts];
    const ptrdiff_t stride = step;
    // The three planes are written through one pointer and two distances.
    const uintptr_t toVertical = reinterpret_cast<uintptr_t>(vertical) - reinterpret_cast<uintptr_t>(horizontal);
    const uintptr_t toCentre = reinterpret_cast<uintptr_t>(centre) - reinterpret_cast<uintptr_t>(horizontal);
    constexpr ptrdiff_t kPrefetchRows = 2;
    const auto PrefetchRow = [=](uintptr_t at, uintptr_t to) __attribute__((always_inline)) {
        if constexpr (kColumns == 16) PrefetchBlockRow(at, to, toVertical, toCentre);
        else PrefetchBlockRowApart(at, to, toVertical, toCentre);
    };
    for (int32_t x0 = 0; x0 < width; x0 += kBlockColumns) {
        const int32_t strips = (width - x0 < kBlockColumns ? width - x0 : kBlockColumns) / kColumns;
        // Rows -2 .. 2 into slots 0 .. 4.
        const uint8_t* p = src + x0 - 2 * stride;
        for (int32_t slot = 0; slot < 5; ++slot, p += stride)
            for (int32_t k = 0; k < strips; ++k) RowParts<L>(Opaque(p) + k * kColumns, ring[k][slot], five);
        // p is at row 3, the one output row 0 adds.
        uintptr_t out = reinterpret_cast<uintptr_t>(horizontal + x0);
        // Six rows a turn, one of each slot order; the last turn ends where
        // the rows do.
        for (int32_t left = rows;;) {
#define PRIM_HALF_PLANES_ROW(Y)                                                 \
    PrefetchRow(reinterpret_cast<uintptr_t>(p) + kPrefetchRows * stride,       \
                out + kPrefetchRows * stride);                                  \
    BlockRow<L, Y>(p, ring, strips, out, toVertical, toCentre, five);          \
    p += stride;                                                                \
    out += stride;                                                              \
    if (--left == 0) break;
            PRIM_HALF_PLANES_ROW(0)
            PRIM_HALF_PLANES_ROW(1)
            PRIM_HALF_PLANES_ROW(2)
            PRIM_HALF_PLANES_ROW(3)
            PRIM_HALF_PLANES_ROW(4)
            PRIM_HALF_PLANES_ROW(5)
#undef PRIM_HALF_PLANES_ROW
        }
    }
    L::End();
}

}  // namespace halfplanes
