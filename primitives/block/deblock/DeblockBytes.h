#pragma once
// The luma and chroma sample filters on vectors of byte lanes, one lane per line, twice
// the lines of DeblockCore.h's 16-bit lanes; V is __m64 or __m128i, whose
// byte and 16-bit operations are included before. Every result equals the
// plain filter's: the normal filter's sums are rebuilt from rounded
// averages with their lost low bits put back, and the strong filter, which
// needs whole sums, runs on the lanes widened to 16 bits.
#include "block/deblock/DeblockCore.h"

namespace {

template <typename V>
inline V AbsDiffU8(V a, V b) { return Or(SubSatU8(a, b), SubSatU8(b, a)); }

// Lanes where v < limit, given limit - 1 (so limit >= 1).
template <typename V>
inline V BelowU8(V v, V limitLess1) { return EqU8(SubSatU8(v, limitLess1), SplatU8(static_cast<V*>(nullptr), 0)); }

// (a + b) >> 1, rounded down.
template <typename V>
inline V FloorAvgU8(V a, V b) { return SubU8(AvgU8(a, b), And(Xor(a, b), SplatU8(static_cast<V*>(nullptr), 1))); }

// The strong filter of one side on 16-bit lanes: x0..x3 are p0..p3 (or
// q0..q3) and y0, y1 the other side's first two samples. out0 is the
// three-tap result, out1..out3 the new x0..x2 of the long filter.
template <typename W>
inline void StrongSide(W x0, W x1, W x2, W x3, W y0, W y1, W& out0, W& out1, W& out2, W& out3) {
    W* const tag = nullptr;
    const W two = Splat(tag, 2), four = Splat(tag, 4);
    const W xy0 = Add(x0, y0);
    out0 = Sra<2>(Add(Add(Add(x1, x1), x0), Add(y1, two)));
    out1 = Sra<3>(Add(Add(Add(x2, Add(x1, x1)), Add(xy0, xy0)), Add(y1, four)));
    out2 = Sra<2>(Add(Add(x2, x1), Add(xy0, two)));
    out3 = Sra<3>(Add(Add(Add(x3, x3), Add(Add(x2, x2), x2)), Add(Add(x1, xy0), four)));
}

// delta of the normal filter, (4 (q0 - p0) + (p1 - q1) + 4) >> 3, as
// up - down and clipped to +-tc: with b = 64 + ((p1 - q1) >> 2) and
// P = (q0 + b + 1) >> 1, delta = P - N with N = (p0 >> 1) + 32 + the bit
// that P's rounding and p0's halving lost.
template <typename V>
inline void NormalDelta(V p1, V p0, V q0, V q1, V tc, V& up, V& down) {
    V* const tag = nullptr;
    const V b = HalveU8(AvgU8(p1, Xor(q1, SplatU8(tag, 0xff))));
    const V sumP = AvgU8(q0, b);
    const V sumN = AddU8(AddU8(HalveU8(p0), And(And(p0, Xor(q0, b)), SplatU8(tag, 1))), SplatU8(tag, 32));
    up = MinU8(SubSatU8(sumP, sumN), tc);
    down = MinU8(SubSatU8(sumN, sumP), tc);
}

// Filters p2..q2 (l[1..6]) of one edge, p3..q3 in l[0..7]; alpha and beta
// are given less one (both at least 1), alphaSmall as ((alpha >> 2) + 2) - 1.
// Returns the lanes that passed the sample tests.
template <typename V>
inline V FilterLumaBytes(V l[8], V alphaLess1, V betaLess1, V alphaSmallLess1, V bs, V tc0) {
    V* const tag = nullptr;
    const V zero = SplatU8(tag, 0);
    const V p3 = l[0], p2 = l[1], p1 = l[2], p0 = l[3], q0 = l[4], q1 = l[5], q2 = l[6], q3 = l[7];
    const V absPQ = AbsDiffU8(p0, q0);
    const V over = Or(Or(SubSatU8(absPQ, alphaLess1), SubSatU8(AbsDiffU8(p1, p0), betaLess1)),
                      SubSatU8(AbsDiffU8(q1, q0), betaLess1));
    const V pass = AndNot(EqU8(bs, zero), EqU8(over, zero));
    if (!AnyLane(pass)) return pass;
    const V upTo3 = EqU8(SubSatU8(bs, SplatU8(tag, 3)), zero);
    const V isNormal = And(pass, upTo3), isStrong = AndNot(upTo3, pass);
    const V ap = BelowU8(AbsDiffU8(p2, p0), betaLess1), aq = BelowU8(AbsDiffU8(q2, q0), betaLess1);

    if (AnyLane(isNormal)) {
        V up, down;
        NormalDelta(p1, p0, q0, q1, SubU8(SubU8(tc0, ap), aq), up, down);  // tc = tc0 + ap + aq
        const V avg = AvgU8(p0, q0);
        const V p1n = MinU8(MaxU8(FloorAvgU8(p2, avg), SubSatU8(p1, tc0)), AddSatU8(p1, tc0));
        const V q1n = MinU8(MaxU8(FloorAvgU8(q2, avg), SubSatU8(q1, tc0)), AddSatU8(q1, tc0));
        l[2] = Select(And(isNormal, ap), p1n, l[2]);
        l[5] = Select(And(isNormal, aq), q1n, l[5]);
        l[3] = Select(isNormal, SubSatU8(AddSatU8(p0, up), down), l[3]);
        l[4] = Select(isNormal, SubSatU8(AddSatU8(q0, down), up), l[4]);
    }

    if (AnyLane(isStrong)) {
        const V small = BelowU8(absPQ, alphaSmallLess1);
        const V sp = And(isStrong, And(ap, small)), sq = And(isStrong, And(aq, small));
        V p[4][2], q[4][2];  // p[k]: p0 three-tap, p0..p2 long; [half]
        for (int h = 0; h < 2; ++h) {
            auto widen = [h](V v) { return h ? WidenHi(v) : WidenLo(v); };
            StrongSide(widen(p0), widen(p1), widen(p2), widen(p3), widen(q0), widen(q1), p[0][h], p[1][h], p[2][h],
                       p[3][h]);
            StrongSide(widen(q0), widen(q1), widen(q2), widen(q3), widen(p0), widen(p1), q[0][h], q[1][h], q[2][h],
                       q[3][h]);
        }
        const V pShort = Narrow(p[0][0], p[0][1]), qShort = Narrow(q[0][0], q[0][1]);
        l[3] = Select(isStrong, Select(sp, Narrow(p[1][0], p[1][1]), pShort), l[3]);
        l[2] = Select(sp, Narrow(p[2][0], p[2][1]), l[2]);
        l[1] = Select(sp, Narrow(p[3][0], p[3][1]), l[1]);
        l[4] = Select(isStrong, Select(sq, Narrow(q[1][0], q[1][1]), qShort), l[4]);
        l[5] = Select(sq, Narrow(q[2][0], q[2][1]), l[5]);
        l[6] = Select(sq, Narrow(q[3][0], q[3][1]), l[6]);
    }
    return pass;
}

// Filters p0 and q0 of one chroma edge in place; alpha and beta are given
// less one (both at least 1). Returns the lanes that passed.
template <typename V>
inline V FilterChromaBytes(V p1, V& p0, V& q0, V q1, V alphaLess1, V betaLess1, V bs, V tc0) {
    V* const tag = nullptr;
    const V zero = SplatU8(tag, 0);
    const V over = Or(Or(SubSatU8(AbsDiffU8(p0, q0), alphaLess1), SubSatU8(AbsDiffU8(p1, p0), betaLess1)),
                      SubSatU8(AbsDiffU8(q1, q0), betaLess1));
    const V pass = AndNot(EqU8(bs, zero), EqU8(over, zero));
    if (!AnyLane(pass)) return pass;
    const V upTo3 = EqU8(SubSatU8(bs, SplatU8(tag, 3)), zero);
    V up, down;
    NormalDelta(p1, p0, q0, q1, AddU8(tc0, SplatU8(tag, 1)), up, down);
    // Strong: (2 p1 + p0 + q1 + 2) >> 2 and its mirror, from two averages.
    const V p0s = AvgU8(p1, FloorAvgU8(p0, q1)), q0s = AvgU8(q1, FloorAvgU8(q0, p1));
    const V p0n = Select(upTo3, SubSatU8(AddSatU8(p0, up), down), p0s);
    const V q0n = Select(upTo3, SubSatU8(AddSatU8(q0, down), up), q0s);
    p0 = Select(pass, p0n, p0);
    q0 = Select(pass, q0n, q0);
    return pass;
}

}  // namespace
