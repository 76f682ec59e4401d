#pragma once
// The half-sample planes in SIMD registers, for any lane type L (128-bit
// registers for SSE2/SSE3, the MMX registers for SSE). Per strip of
// L::kColumns columns and band of rows, each source row of the band and
// the five around it is read once: its horizontal six-tap sums (plus the
// rounding 16) and its samples are kept as 16-bit words. The horizontal
// plane shifts the sums; the vertical plane filters the kept samples down
// the columns; the centre plane filters the sums down the columns in
// 16-bit arithmetic that is exact wherever the result is not clipped.
//
// L provides: R (a register), kColumns (bytes per strip, two registers of
// words), LoadU(p) (kColumns bytes), Lo(v) / Hi(v) (widened halves),
// kShareHalfTaps (4-lane halves only: the high half's first two taps are
// the low halves of the fifth and sixth, not widened again), Add,
// Sub, SubSat, Mul (the low 16 bits of the products), Sar<S>, Shl<S>, Set1, StorePacked(p, lo, hi) (clipped to
// bytes) and End() (after the last register use).
#include <cstddef>
#include <cstdint>

namespace halfplanes {

constexpr int32_t kBandRows = 64;

// The compiler would carry the rows of one output row into the next in
// registers it does not have (eight on 32-bit x86) and spill them; hiding
// where the pointer came from makes it load each row where it is used.
template <class T>
inline T* Opaque(T* p) {
    __asm__("" : "+r"(p));
    return p;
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

template <class L>
inline void HalfPlanes(const uint8_t* src, int32_t step, uint8_t* horizontal, uint8_t* vertical, uint8_t* centre,
                       int32_t width, int32_t rows) {
    using R = typename L::R;
    constexpr int32_t kColumns = L::kColumns;
    // Rows -2 .. n + 2 of the band, each with its horizontal sums plus 16
    // (low and high lanes) and its samples (low and high), side by side so
    // that one pointer walks them.
    enum { kSumsLo, kSumsHi, kSamplesLo, kSamplesHi, kParts };
    const R five = FiveLanes<L>();
    alignas(16) R band[kBandRows + 5][kParts];
    const ptrdiff_t stride = step;
    // The three planes are written through one pointer and two distances.
    const uintptr_t toVertical = reinterpret_cast<uintptr_t>(vertical) - reinterpret_cast<uintptr_t>(horizontal);
    const uintptr_t toCentre = reinterpret_cast<uintptr_t>(centre) - reinterpret_cast<uintptr_t>(horizontal);
    for (int32_t y0 = 0; y0 < rows; y0 += kBandRows) {
        const int32_t n = rows - y0 < kBandRows ? rows - y0 : kBandRows;
        for (int32_t x = 0; x < width; x += kColumns) {
            const ptrdiff_t origin = static_cast<ptrdiff_t>(y0) * stride + x;
            const uint8_t* p = src + origin - 2 * stride;
            for (R(*r)[kParts] = band; r != band + n + 5; ++r, p += stride) {
                const R sixteen = L::Set1(16);
                const R a = L::LoadU(p - 2), b = L::LoadU(p - 1), c = L::LoadU(p), d = L::LoadU(p + 1),
                        e = L::LoadU(p + 2), f = L::LoadU(p + 3);
                const R cl = L::Lo(c);
                r[0][kSamplesLo] = cl;
                r[0][kSumsLo] = Tap6Words<L>(L::Lo(a), L::Lo(b), cl, L::Lo(d), L::Lo(e), L::Lo(f), sixteen, five);
                const R ch = L::Hi(c);
                r[0][kSamplesHi] = ch;
                if constexpr (L::kShareHalfTaps) {
                    // Four lanes a half: the high half's first two taps are
                    // e's and f's low half.
                    static_assert(kColumns == 8, "halves of four samples");
                    r[0][kSumsHi] = Tap6Words<L>(L::Lo(e), L::Lo(f), ch, L::Hi(d), L::Hi(e), L::Hi(f), sixteen, five);
                } else {
                    r[0][kSumsHi] = Tap6Words<L>(L::Hi(a), L::Hi(b), ch, L::Hi(d), L::Hi(e), L::Hi(f), sixteen, five);
                }
            }
            uintptr_t out = reinterpret_cast<uintptr_t>(horizontal + origin);
            for (const R(*r)[kParts] = band; r != band + n; ++r, out += stride) {
                const R(*s)[kParts] = Opaque(r);  // rows y - 2 .. y + 3
                L::StorePacked(reinterpret_cast<uint8_t*>(out), L::template Sar<5>(s[2][kSumsLo]),
                               L::template Sar<5>(s[2][kSumsHi]));
                L::StorePacked(reinterpret_cast<uint8_t*>(out + toCentre),
                               CentreWords<L>(s[0][kSumsLo], s[1][kSumsLo], s[2][kSumsLo], s[3][kSumsLo],
                                              s[4][kSumsLo], s[5][kSumsLo]),
                               CentreWords<L>(s[0][kSumsHi], s[1][kSumsHi], s[2][kSumsHi], s[3][kSumsHi],
                                              s[4][kSumsHi], s[5][kSumsHi]));
                const R sixteen = L::Set1(16);
                const R vlo = Tap6Words<L>(s[0][kSamplesLo], s[1][kSamplesLo], s[2][kSamplesLo], s[3][kSamplesLo],
                                           s[4][kSamplesLo], s[5][kSamplesLo], sixteen, five);
                const R vhi = Tap6Words<L>(s[0][kSamplesHi], s[1][kSamplesHi], s[2][kSamplesHi], s[3][kSamplesHi],
                                           s[4][kSamplesHi], s[5][kSamplesHi], sixteen, five);
                L::StorePacked(reinterpret_cast<uint8_t*>(out + toVertical), L::template Sar<5>(vlo),
                               L::template Sar<5>(vhi));
            }
        }
    }
    L::End();
}

}  // namespace halfplanes
