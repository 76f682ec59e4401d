#pragma once
// The luma and chroma sample filters on vectors of byte lanes, one lane per line, twice
// the lines of DeblockCore.h's 16-bit lanes; V is __m64 or __m128i, whose
// byte and 16-bit operations are included before. Every result equals the
// plain filter's: the sums of both filters are rebuilt from rounded
// averages with their lost low bits put back.
#include "block/deblock/DeblockCore.h"

#include <atomic>

namespace {

template <typename V>
inline V AbsDiffU8(V a, V b) { return Or(SubSatU8(a, b), SubSatU8(b, a)); }

// Lanes where v < limit, given limit - 1 (so limit >= 1).
template <typename V>
inline V BelowU8(V v, V limitLess1) { return EqU8(SubSatU8(v, limitLess1), SplatU8(static_cast<V*>(nullptr), 0)); }

// (a + b) >> 1, rounded down.
template <typename V>
inline V FloorAvgU8(V a, V b) { return SubU8(AvgU8(a, b), And(Xor(a, b), SplatU8(static_cast<V*>(nullptr), 1))); }

// (a + b + c + d + 2) >> 2 from averages: avg(avg(a, b), avg(c, d)) is
// one too high exactly when a pair lost a half to rounding and the two
// pair averages' sum is odd.
template <typename V>
inline V QuarterSumU8(V a, V b, V c, V d, V one) {
    const V ab = AvgU8(a, b), cd = AvgU8(c, d);
    return SubU8(AvgU8(ab, cd), And(And(Or(Xor(a, b), Xor(c, d)), Xor(ab, cd)), one));
}

// (4 x + rx + 4 y + ry + 4) >> 3 for x, y with remainders rx, ry in 0..3,
// given r = rx + ry: avg(x, y), less one where x + y is odd and r < 4.
// Bit 0 of each byte of the 16-bit shift is bit 2 of r.
template <typename V>
inline V EighthSumU8(V x, V y, V r, V one) {
    return SubU8(AvgU8(x, y), And(AndNot(Sra<2>(r), Xor(x, y)), one));
}

// The long filter of one side in byte lanes, x0..x3 its samples (x0 comes
// in only through the sums below) and y0, y1 the other side's; out0..out2
// the new x0..x2:
//   out0 = (x2 + 2 x1 + 2 x0 + 2 y0 + y1 + 4) >> 3 = (S + T + 4) >> 3,
//   out1 = (x2 + x1 + x0 + y0 + 2) >> 2 = (S + 2) >> 2,
//   out2 = (2 x3 + 3 x2 + x1 + x0 + y0 + 4) >> 3 = (2 (x3 + x2) + S + 4) >> 3,
// with S = x2 + x1 + x0 + y0 and T = x1 + x0 + y0 + y1. quarterS is
// (S + 2) >> 2 (the caller's: the one term that needs y0), quarterT
// (T + 2) >> 2, restT (T + 2) & 3 (the same for both sides); x0y0Plus2 is
// x0 + y0 + 2 in wrapping bytes, whose low two bits are all the remainders
// need.
template <typename V>
inline void LongSideU8(V x3, V x2, V x1, V quarterS, V quarterT, V restT, V x0y0Plus2, V& out0, V& out1, V& out2) {
    V* const tag = nullptr;
    const V one = SplatU8(tag, 1), three = SplatU8(tag, 3);
    const V restS = And(AddU8(AddU8(x2, x1), x0y0Plus2), three);
    out0 = EighthSumU8(quarterS, quarterT, AddU8(restS, restT), one);
    out1 = quarterS;
    // (2 (x3 + x2) + 2) >> 2 is avg(x3, x2); its remainder is 2 when x3 + x2
    // is even, so the two remainders reach 4 exactly when x3 + x2 is even
    // and bit 1 of restS is set (bit 0 of its 16-bit shift).
    const V x32 = AvgU8(x3, x2), reach4 = AndNot(Xor(x3, x2), Sra<1>(restS));
    out2 = SubU8(AvgU8(x32, quarterS), And(AndNot(reach4, Xor(x32, quarterS)), one));
}

// delta of the normal filter, (4 (q0 - p0) + (p1 - q1) + 4) >> 3, as
// up - down and clipped to +-tc. It equals (q0 - p0 + 1 + ((p1 - q1) >> 2)) >> 1,
// and that is G + K - 161 with G = avg(q0, ~p0) = 128 + ((q0 - p0) >> 1) and
// K = avg(avg(B, 3), d) = ((B + 2 d + 2) >> 2) + 1, where
// B = avg(p1, ~q1) = 128 + ((p1 - q1) >> 1) and d is the low bit of
// q0 - p0. G + K saturates only where delta exceeds any tc.
template <typename V>
inline void NormalDelta(V p1, V p0, V q0, V q1, V tc, V& up, V& down) {
    V* const tag = nullptr;
    const V ones = SplatU8(tag, 0xff), c161 = SplatU8(tag, 161);
    const V k = AvgU8(AvgU8(AvgU8(p1, Xor(q1, ones)), SplatU8(tag, 3)), And(Xor(q0, p0), SplatU8(tag, 1)));
    const V sum = AddSatU8(AvgU8(q0, Xor(p0, ones)), k);
    up = MinU8(SubSatU8(sum, c161), tc);
    down = MinU8(SubSatU8(c161, sum), tc);
}

// Lanes that fail the sample tests are not zero: |p0 - q0| >= alpha, or
// |p1 - p0| or |q1 - q0| >= beta (both limits given less one).
template <typename V>
inline V SampleTestsFail(V p1, V p0, V q0, V q1, V alphaLess1, V betaLess1) {
    return Or(SubSatU8(AbsDiffU8(p0, q0), alphaLess1), SubSatU8(MaxU8(AbsDiffU8(p1, p0), AbsDiffU8(q1, q0)), betaLess1));
}

// Samples p3..q3 of one edge as Get(0..7), new ones through Put: the lane
// vectors of a caller (LaneRows) or the rows around q0 in the picture. After
// Forget() the values read before count as lost, so that they are read again
// rather than kept in registers that the filter needs.
template <typename V>
struct LaneRows {
    V* l;
    V Get(int i) const { return l[i]; }
    void Put(int i, V v) const { l[i] = v; }
    void Forget() const { std::atomic_signal_fence(std::memory_order_seq_cst); }
};

// The lanes of one edge that pass the sample tests and have a bS.
template <typename V, typename Rows>
inline V LumaPass(const Rows& rows, V alphaLess1, V betaLess1, V bs) {
    const V zero = SplatU8(static_cast<V*>(nullptr), 0);
    const V p0 = rows.Get(3), q0 = rows.Get(4), p1 = rows.Get(2), q1 = rows.Get(5);
    const V over = SampleTestsFail(p1, p0, q0, q1, alphaLess1, betaLess1);
    return AndNot(EqU8(bs, zero), EqU8(over, zero));
}

// The normal filter in the given lanes, in an order that keeps few values
// alive: p1..q1 change, p2 and q2 are read. Its bounds are cleared outside
// the lanes, which so stay as they were.
template <typename V, typename Rows>
[[gnu::always_inline]] inline void LumaNormalIn(const Rows& rows, V betaLess1, V tc0, V lanes) {
    const V ap = BelowU8(AbsDiffU8(rows.Get(1), rows.Get(3)), betaLess1);
    const V aq = BelowU8(AbsDiffU8(rows.Get(6), rows.Get(4)), betaLess1);
    const V tc0In = And(tc0, lanes);
    const V tcP = And(tc0In, ap), tcQ = And(tc0In, aq);
    V up, down;
    NormalDelta(rows.Get(2), rows.Get(3), rows.Get(4), rows.Get(5), And(SubU8(SubU8(tc0, ap), aq), lanes), up, down);
    // (x + avg(p0, q0)) >> 1 as ~avg(~x, ~avg(p0, q0)), the complement made once.
    const V ones = SplatU8(static_cast<V*>(nullptr), 0xff), notAvg = Xor(AvgU8(rows.Get(3), rows.Get(4)), ones);
    const V p0n = SubSatU8(AddSatU8(rows.Get(3), up), down), q0n = SubSatU8(AddSatU8(rows.Get(4), down), up);
    rows.Put(3, p0n);
    rows.Put(4, q0n);
    const V p1 = rows.Get(2);
    rows.Put(2, MinU8(MaxU8(Xor(AvgU8(Xor(rows.Get(1), ones), notAvg), ones), SubSatU8(p1, tcP)), AddSatU8(p1, tcP)));
    const V q1 = rows.Get(5);
    rows.Put(5, MinU8(MaxU8(Xor(AvgU8(Xor(rows.Get(6), ones), notAvg), ones), SubSatU8(q1, tcQ)), AddSatU8(q1, tcQ)));
}

// The normal filter of one edge where no lane has bS 4 or above; returns
// the lanes that passed the sample tests.
template <typename V, typename Rows>
[[gnu::always_inline]] inline V FilterLumaNormal(const Rows& rows, V alphaLess1, V betaLess1, V bs, V tc0) {
    const V pass = LumaPass(rows, alphaLess1, betaLess1, bs);
    if (!AnyLane(pass)) return pass;
    rows.Forget();
    LumaNormalIn(rows, betaLess1, tc0, pass);
    return pass;
}

// The same where every lane has a bS of 1..3 (the inner edges of intra
// macroblocks, all bS 3): the sample tests alone choose the lanes.
template <typename V, typename Rows>
[[gnu::always_inline]] inline V FilterLumaNormalEveryLane(const Rows& rows, V alphaLess1, V betaLess1, V tc0) {
    const V over = SampleTestsFail(rows.Get(2), rows.Get(3), rows.Get(4), rows.Get(5), alphaLess1, betaLess1);
    const V pass = EqU8(over, SplatU8(static_cast<V*>(nullptr), 0));
    if (!AnyLane(pass)) return pass;
    rows.Forget();
    LumaNormalIn(rows, betaLess1, tc0, pass);
    return pass;
}

// The strong filter in the given lanes (which passed the sample tests),
// p2..q2 (Get/Put 1..6) changing, p3..q3 at 0..7 read; beta given less
// one, alphaSmall as ((alpha >> 2) + 2) - 1. With kSmallGiven the caller
// gives, in place of alphaSmall, the strong lanes where |p0 - q0| is below
// it (made from the difference its sample tests made).
template <bool kSmallGiven = false, typename V, typename Rows>
[[gnu::always_inline]] inline void LumaStrongIn(const Rows& rows, V betaLess1, V alphaSmallLess1, V isStrong) {
    V* const tag = nullptr;
    // The rows hold the strong lanes' samples as they came. Three steps, each
    // reading again the rows it needs rather than keeping all eight alive
    // (there are not the registers for them): the lanes' masks and what the
    // q side takes from p0 and p1; the p side, written at once; the q side.
    rows.Forget();
    const V one = SplatU8(tag, 1);
    V sp, sq, pq2, quarterT, restT, quarterSq, qShortHalf;
    {
        const V p1 = rows.Get(2), p0 = rows.Get(3), q0 = rows.Get(4), q1 = rows.Get(5);
        const V strongSmall = kSmallGiven ? alphaSmallLess1 : And(isStrong, BelowU8(AbsDiffU8(p0, q0), alphaSmallLess1));
        sp = And(strongSmall, BelowU8(AbsDiffU8(rows.Get(1), p0), betaLess1));
        sq = And(strongSmall, BelowU8(AbsDiffU8(rows.Get(6), q0), betaLess1));
        pq2 = AddU8(AddU8(p0, q0), SplatU8(tag, 2));
        quarterT = QuarterSumU8(p1, q1, p0, q0, one);
        restT = And(AddU8(AddU8(p1, q1), pq2), SplatU8(tag, 3));
        quarterSq = QuarterSumU8(rows.Get(6), q1, q0, p0, one);
        // The three-tap form (2 x1 + x0 + y1 + 2) >> 2 = avg(x1, floor((x0 + y1) / 2)).
        qShortHalf = FloorAvgU8(q0, p1);
    }
    rows.Forget();
    {
        const V p2 = rows.Get(1), p1 = rows.Get(2), p0 = rows.Get(3);
        V long0, long1, long2;
        LongSideU8(rows.Get(0), p2, p1, QuarterSumU8(p2, p1, p0, rows.Get(4), one), quarterT, restT, pq2, long0, long1,
                   long2);
        const V pShort = AvgU8(p1, FloorAvgU8(p0, rows.Get(5)));
        rows.Put(3, Select(isStrong, Select(sp, long0, pShort), p0));
        rows.Put(2, Select(sp, long1, p1));
        rows.Put(1, Select(sp, long2, p2));
    }
    rows.Forget();
    {
        const V q0 = rows.Get(4), q1 = rows.Get(5), q2 = rows.Get(6);
        V long0, long1, long2;
        LongSideU8(rows.Get(7), q2, q1, quarterSq, quarterT, restT, pq2, long0, long1, long2);
        rows.Put(4, Select(isStrong, Select(sq, long0, AvgU8(q1, qShortHalf)), q0));
        rows.Put(5, Select(sq, long1, q1));
        rows.Put(6, Select(sq, long2, q2));
    }
}

// Filters p2..q2 (Get/Put 1..6) of one edge, p3..q3 at 0..7; alpha and
// beta are given less one (both at least 1), alphaSmall as
// ((alpha >> 2) + 2) - 1. Returns the lanes that passed the sample tests.
// Without kMayBeStrong the caller knows that no lane has bS 4 or above:
// only p1..q1 change, and p3 and q3 are not read.
template <bool kMayBeStrong = true, typename V, typename Rows>
[[gnu::always_inline]] inline V FilterLumaRows(const Rows& rows, V alphaLess1, V betaLess1, V alphaSmallLess1, V bs, V tc0) {
    if (!kMayBeStrong) return FilterLumaNormal(rows, alphaLess1, betaLess1, bs, tc0);
    V* const tag = nullptr;
    const V pass = LumaPass(rows, alphaLess1, betaLess1, bs);
    if (!AnyLane(pass)) return pass;
    const V upTo3 = EqU8(SubSatU8(bs, SplatU8(tag, 3)), SplatU8(tag, 0));
    const V isNormal = And(pass, upTo3), isStrong = AndNot(upTo3, pass);
    if (AnyLane(isNormal)) {
        rows.Forget();
        LumaNormalIn(rows, betaLess1, tc0, isNormal);
    }
    // Lanes do not mix, and the normal filter left the strong ones as they
    // were.
    if (AnyLane(isStrong)) LumaStrongIn(rows, betaLess1, alphaSmallLess1, isStrong);
    return pass;
}

// The same where every lane has bS 4 or above (the macroblock edges of
// intra macroblocks): the sample tests and the strong filter alone.
template <typename V, typename Rows>
[[gnu::always_inline]] inline V FilterLumaStrongRows(const Rows& rows, V alphaLess1, V betaLess1, V alphaSmallLess1) {
    // |p0 - q0| serves both of its tests.
    const V p0 = rows.Get(3), q0 = rows.Get(4), absPQ = AbsDiffU8(p0, q0);
    const V over = Or(SubSatU8(absPQ, alphaLess1),
                      SubSatU8(MaxU8(AbsDiffU8(rows.Get(2), p0), AbsDiffU8(rows.Get(5), q0)), betaLess1));
    const V pass = EqU8(over, SplatU8(static_cast<V*>(nullptr), 0));
    if (AnyLane(pass)) LumaStrongIn<true>(rows, betaLess1, And(pass, BelowU8(absPQ, alphaSmallLess1)), pass);
    return pass;
}

// The same on lane vectors l[0..7] (p3..q3), filtered in place.
template <bool kMayBeStrong = true, typename V>
inline V FilterLumaBytes(V l[8], V alphaLess1, V betaLess1, V alphaSmallLess1, V bs, V tc0) {
    return FilterLumaRows<kMayBeStrong>(LaneRows<V>{l}, alphaLess1, betaLess1, alphaSmallLess1, bs, tc0);
}

// Filters p0 and q0 of one chroma edge in place; alpha and beta are given
// less one (both at least 1). Returns the lanes that passed. Without
// kMayBeStrong no lane has bS 4 or above, and the normal filter's bound is
// cleared outside the passing lanes, which it so leaves as they were.
template <bool kMayBeStrong = true, typename V>
inline V FilterChromaBytes(V p1, V& p0, V& q0, V q1, V alphaLess1, V betaLess1, V bs, V tc0) {
    V* const tag = nullptr;
    const V zero = SplatU8(tag, 0);
    const V over = SampleTestsFail(p1, p0, q0, q1, alphaLess1, betaLess1);
    const V pass = AndNot(EqU8(bs, zero), EqU8(over, zero));
    if (!AnyLane(pass)) return pass;
    V up, down;
    if (!kMayBeStrong) {
        NormalDelta(p1, p0, q0, q1, And(AddU8(tc0, SplatU8(tag, 1)), pass), up, down);
        p0 = SubSatU8(AddSatU8(p0, up), down);
        q0 = SubSatU8(AddSatU8(q0, down), up);
        return pass;
    }
    const V upTo3 = EqU8(SubSatU8(bs, SplatU8(tag, 3)), zero);
    NormalDelta(p1, p0, q0, q1, AddU8(tc0, SplatU8(tag, 1)), up, down);
    // Strong: (2 p1 + p0 + q1 + 2) >> 2 and its mirror, from two averages.
    const V p0s = AvgU8(p1, FloorAvgU8(p0, q1)), q0s = AvgU8(q1, FloorAvgU8(q0, p1));
    const V p0n = Select(upTo3, SubSatU8(AddSatU8(p0, up), down), p0s);
    const V q0n = Select(upTo3, SubSatU8(AddSatU8(q0, down), up), q0s);
    p0 = Select(pass, p0n, p0);
    q0 = Select(pass, q0n, q0);
    return pass;
}

// The same where every lane has a bS of 1..3 (the inner edge of intra
// macroblocks, all bS 3): the normal filter in the lanes that pass.
template <typename V>
inline V FilterChromaNormalEveryLane(V p1, V& p0, V& q0, V q1, V alphaLess1, V betaLess1, V tc0) {
    V* const tag = nullptr;
    const V over = SampleTestsFail(p1, p0, q0, q1, alphaLess1, betaLess1);
    const V pass = EqU8(over, SplatU8(tag, 0));
    if (!AnyLane(pass)) return pass;
    V up, down;
    NormalDelta(p1, p0, q0, q1, And(AddU8(tc0, SplatU8(tag, 1)), pass), up, down);
    p0 = SubSatU8(AddSatU8(p0, up), down);
    q0 = SubSatU8(AddSatU8(q0, down), up);
    return pass;
}

// The same where every lane has bS 4 or above (the macroblock edges of
// intra macroblocks): the strong filter alone.
template <typename V>
inline V FilterChromaStrongBytes(V p1, V& p0, V& q0, V q1, V alphaLess1, V betaLess1) {
    const V over = SampleTestsFail(p1, p0, q0, q1, alphaLess1, betaLess1);
    const V pass = EqU8(over, SplatU8(static_cast<V*>(nullptr), 0));
    if (!AnyLane(pass)) return pass;
    const V p0s = AvgU8(p1, FloorAvgU8(p0, q1)), q0s = AvgU8(q1, FloorAvgU8(q0, p1));
    p0 = Select(pass, p0s, p0);
    q0 = Select(pass, q0s, q0);
    return pass;
}

}  // namespace
