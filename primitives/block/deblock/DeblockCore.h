#pragma once
// The luma and chroma sample filters on vectors of 16-bit lanes, one lane
// per line; V is __m64 or __m128i, whose operations are included before.
// All sums of 8-bit samples fit the lanes, so every result equals the
// plain filter's.
#include <cstdint>

// The vector types' alignment attributes do not matter as template
// arguments here: the lanes live in registers and local variables.
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace {

// b ^ ((a ^ b) & mask): the mask is read once and stays whole, so that a
// mask that chooses several values needs no copies.
template <typename V>
inline V Select(V mask, V a, V b) { return Xor(b, And(Xor(a, b), mask)); }
template <typename V>
inline V AbsDiff(V a, V b) { return Max(Sub(a, b), Sub(b, a)); }
template <typename V>
inline V Clip3(V v, V lo, V hi) { return Max(Min(v, hi), lo); }

// Per-lane strengths: normal for bS 1..3, strong for bS 4 and above.
template <typename V>
struct StrengthMasks {
    V normal, strong;
    explicit StrengthMasks(V bs) {
        const V zero = Splat(static_cast<V*>(nullptr), 0), three = Splat(static_cast<V*>(nullptr), 3);
        strong = Gt(bs, three);
        normal = AndNot(strong, Gt(bs, zero));
    }
};

// Filters p2..q2 in place; returns the lanes that passed the sample tests.
// Each filter's arithmetic runs only when a lane takes it (an edge of bS 4
// never takes the normal filter, bS 1..3 never the strong one); the two
// sets of lanes are disjoint, so the normal results, written first, leave
// the samples that the strong filter reads as they were in its lanes.
template <typename V>
inline V FilterLumaLanes(V& p3, V& p2, V& p1, V& p0, V& q0, V& q1, V& q2, V& q3, V alpha, V beta, V tc0,
                         const StrengthMasks<V>& s) {
    V* const tag = nullptr;
    const V zero = Splat(tag, 0), one = Splat(tag, 1), two = Splat(tag, 2), four = Splat(tag, 4);
    const V absPQ = AbsDiff(p0, q0);
    V pass = And(And(Gt(alpha, absPQ), Gt(beta, AbsDiff(p1, p0))), Gt(beta, AbsDiff(q1, q0)));
    pass = And(pass, Or(s.normal, s.strong));
    if (!AnyLane(pass)) return pass;
    const V ap = Gt(beta, AbsDiff(p2, p0)), aq = Gt(beta, AbsDiff(q2, q0));
    const V isNormal = And(pass, s.normal), isStrong = And(pass, s.strong);

    if (AnyLane(isNormal)) {
        const V tc = Add(Add(tc0, And(ap, one)), And(aq, one));
        const V d = Sub(q0, p0);
        const V delta = Clip3(Sra<3>(Add(Add(Add(d, d), Add(d, d)), Add(Sub(p1, q1), four))), Sub(zero, tc), tc);
        const V max255 = Splat(tag, 255);
        const V p0n = Clip3(Add(p0, delta), zero, max255), q0n = Clip3(Sub(q0, delta), zero, max255);
        const V avg = Sra<1>(Add(Add(p0, q0), one)), negTc0 = Sub(zero, tc0);
        const V p1n = Select(ap, Add(p1, Clip3(Sra<1>(Sub(Add(p2, avg), Add(p1, p1))), negTc0, tc0)), p1);
        const V q1n = Select(aq, Add(q1, Clip3(Sra<1>(Sub(Add(q2, avg), Add(q1, q1))), negTc0, tc0)), q1);
        p1 = Select(isNormal, p1n, p1);
        q1 = Select(isNormal, q1n, q1);
        p0 = Select(isNormal, p0n, p0);
        q0 = Select(isNormal, q0n, q0);
    }

    if (AnyLane(isStrong)) {
        const V small = Gt(Add(Sra<2>(alpha), two), absPQ);
        const V sp = And(ap, small), sq = And(aq, small);
        const V pq0 = Add(p0, q0);
        const V p0s = Select(sp, Sra<3>(Add(Add(Add(p2, Add(p1, p1)), Add(pq0, pq0)), Add(q1, four))),
                             Sra<2>(Add(Add(Add(p1, p1), p0), Add(q1, two))));
        const V p1s = Select(sp, Sra<2>(Add(Add(p2, p1), Add(pq0, two))), p1);
        const V p2s = Select(sp, Sra<3>(Add(Add(Add(p3, p3), Add(Add(p2, p2), p2)), Add(Add(p1, pq0), four))), p2);
        const V q0s = Select(sq, Sra<3>(Add(Add(Add(q2, Add(q1, q1)), Add(pq0, pq0)), Add(p1, four))),
                             Sra<2>(Add(Add(Add(q1, q1), q0), Add(p1, two))));
        const V q1s = Select(sq, Sra<2>(Add(Add(q2, q1), Add(pq0, two))), q1);
        const V q2s = Select(sq, Sra<3>(Add(Add(Add(q3, q3), Add(Add(q2, q2), q2)), Add(Add(q1, pq0), four))), q2);
        p2 = Select(isStrong, p2s, p2);
        q2 = Select(isStrong, q2s, q2);
        p1 = Select(isStrong, p1s, p1);
        q1 = Select(isStrong, q1s, q1);
        p0 = Select(isStrong, p0s, p0);
        q0 = Select(isStrong, q0s, q0);
    }
    return pass;
}

// Filters p0 and q0 in place; returns the lanes that passed the tests. As
// for luma, each filter runs only when a lane takes it.
template <typename V>
inline V FilterChromaLanes(V p1, V& p0, V& q0, V q1, V alpha, V beta, V tc0, const StrengthMasks<V>& s) {
    V* const tag = nullptr;
    const V zero = Splat(tag, 0), one = Splat(tag, 1), two = Splat(tag, 2), four = Splat(tag, 4);
    V pass = And(And(Gt(alpha, AbsDiff(p0, q0)), Gt(beta, AbsDiff(p1, p0))), Gt(beta, AbsDiff(q1, q0)));
    pass = And(pass, Or(s.normal, s.strong));
    if (!AnyLane(pass)) return pass;
    const V isNormal = And(pass, s.normal), isStrong = And(pass, s.strong);
    const V p0in = p0, q0in = q0;
    if (AnyLane(isNormal)) {
        const V tc = Add(tc0, one), d = Sub(q0in, p0in), max255 = Splat(tag, 255);
        const V delta = Clip3(Sra<3>(Add(Add(Add(d, d), Add(d, d)), Add(Sub(p1, q1), four))), Sub(zero, tc), tc);
        const V p0n = Clip3(Add(p0in, delta), zero, max255), q0n = Clip3(Sub(q0in, delta), zero, max255);
        p0 = Select(isNormal, p0n, p0);
        q0 = Select(isNormal, q0n, q0);
    }
    if (AnyLane(isStrong)) {
        const V p0s = Sra<2>(Add(Add(Add(p1, p1), p0in), Add(q1, two)));
        const V q0s = Sra<2>(Add(Add(Add(q1, q1), q0in), Add(p1, two)));
        p0 = Select(isStrong, p0s, p0);
        q0 = Select(isStrong, q0s, q0);
    }
    return pass;
}

}  // namespace
