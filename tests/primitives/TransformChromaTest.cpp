// The both-planes chroma steps: in every slot each plane comes out as the
// slot's one-plane (or one-block) entry gives it, on any input, and in range
// every slot gives Generic's.
#include "PrimitiveTestHarness.h"

#include "block/transform/Transform.h"
#include "block/transform/TransformChroma.h"
#include "block/transform/TransformTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using primtest::ForEachSlot;

// Values of every kind: zero, small, any 16-bit value and the extremes.
int16_t AnyValue(std::mt19937& rng) {
    // The right shifts narrow the range to -64..63 and -4096..4095, so small values and mid-sized
    // ones turn up far more often than a uniform draw would give.
    std::uniform_int_distribution<int> any(-32768, 32767), pick(0, 4);
    switch (pick(rng)) {
        case 0: return 0;
        case 1: return static_cast<int16_t>(any(rng) >> 9);
        case 2: return static_cast<int16_t>(any(rng) >> 3);
        case 3: return static_cast<int16_t>(any(rng));
        default: return static_cast<int16_t>(rng() & 1 ? 32767 : -32768);
    }
}

// Everything one call yields, gathered so that a single comparison covers status, levels,
// coefficients and counts of both planes.
struct DcOut {
    int16_t levels[8], coeffs[8];
    // Starts at a value no plane of four levels can produce, so a count left unwritten is noticed.
    int8_t counts[2] = {99, 99};
    PrimStatus status = PRIM_OK;
    bool operator==(const DcOut& o) const {
        return status == o.status && std::equal(levels, levels + 8, o.levels) &&
               std::equal(coeffs, coeffs + 8, o.coeffs) && counts[0] == o.counts[0] && counts[1] == o.counts[1];
    }
};

// levels is both input and output: it goes in holding the sums and comes back holding the levels,
// so the caller's sums are copied first.
DcOut BothPlanes(const int16_t* sums, int32_t qp, uint8_t intra) {
    DcOut o;
    std::copy(sums, sums + 8, o.levels);
    std::fill(o.coeffs, o.coeffs + 8, int16_t{7});
    o.status = ForwardTransformQuantChromaDcs(o.levels, o.coeffs, qp, o.counts, intra);
    return o;
}

// Builds the expected result for BothPlanes from two one-plane calls. The prefill of coeffs must
// match the one there, or entries that neither writes would differ.
DcOut PlaneByPlane(const int16_t* sums, int32_t qp, uint8_t intra) {
    DcOut o;
    std::copy(sums, sums + 8, o.levels);
    std::fill(o.coeffs, o.coeffs + 8, int16_t{7});
    // An overflow in the first plane does not stop the loop: the second plane's output is still
    // needed, and one failing plane is enough to set the common status.
    for (int plane = 0; plane < 2; ++plane)
        if (ForwardTransformQuantChromaDc2x2(o.levels + 4 * plane, o.coeffs + 4 * plane, qp, o.counts + plane, intra,
                                             1) != PRIM_OK)
            o.status = PRIM_ERR_LEVEL_OVERFLOW;
    return o;
}

TEST(ForwardTransformQuantChromaDcs, EachPlaneAsTheOnePlaneEntryInEverySlot) {
    std::mt19937 rng(61);
    std::uniform_int_distribution<int> inRange(-4080, 4080);
    struct Case {
        int16_t sums[8];
        int32_t qp;
        uint8_t intra;
        bool extreme;
    };
    std::vector<Case> cases;
    // Extreme and in-range cases alternate. The shift by n % 9 spreads the in-range sums from
    // thousands down to single digits, and n % 40 stays within the accepted qp values 0 to 39.
    for (int n = 0; n < 4000; ++n) {
        Case c{};
        c.extreme = n % 2 == 0;
        for (int16_t& v : c.sums) v = c.extreme ? AnyValue(rng) : static_cast<int16_t>(inRange(rng) >> (n % 9));
        c.qp = n % 40;
        c.intra = static_cast<uint8_t>((n >> 1) & 1);
        cases.push_back(c);
    }
    std::vector<DcOut> generic;
    {
        // The inner block ends this object's lifetime before ForEachSlot starts choosing slots
        // itself.
        primtest::ScopedSlot selected(CPU_SLOT_GENERIC);
        for (const Case& c : cases) generic.push_back(BothPlanes(c.sums, c.qp, c.intra));
    }
    ForEachSlot([&](CpuDispatchSlot) {
        for (size_t n = 0; n < cases.size(); ++n) {
            const Case& c = cases[n];
            const DcOut got = BothPlanes(c.sums, c.qp, c.intra);
            ASSERT_TRUE(got == PlaneByPlane(c.sums, c.qp, c.intra)) << "case " << n;
            // Extreme inputs are held only to the slot's own one-plane entry, not to the results
            // of another slot.
            if (!c.extreme) {
                ASSERT_TRUE(got == generic[n]) << "case " << n;
            }
        }
    });
}

TEST(ForwardTransformQuantChromaDcs, WorkedExampleAndArgumentChecks) {
    ForEachSlot([&](CpuDispatchSlot) {
        // Cb as ForwardTransformQuantChromaDc2x2's worked example, Cr a lone DC.
        int16_t levels[8] = {300, -100, 50, 20, 35, 0, 0, 0}, coeffs[8];
        int8_t counts[2] = {};
        ASSERT_EQ(ForwardTransformQuantChromaDcs(levels, coeffs, 26, counts, 1), PRIM_OK);
        // Sums and differences of the four inputs: 300 - 100 + 50 + 20 = 270, 300 + 100 + 50 - 20
        // = 430, 300 - 100 - 50 - 20 = 130 and 300 + 100 - 50 + 20 = 370. The lone 35 spreads
        // unchanged to all four places.
        const int16_t expectedCoeffs[8] = {270, 430, 130, 370, 35, 35, 35, 35};
        const int16_t expectedLevels[8] = {2, 4, 1, 3, 0, 0, 0, 0};
        EXPECT_TRUE(std::equal(coeffs, coeffs + 8, expectedCoeffs));
        EXPECT_TRUE(std::equal(levels, levels + 8, expectedLevels));
        // Four levels are non-zero, and the count is negative, as nnz of the 8x8 quantiser is when
        // the first level is non-zero.
        EXPECT_EQ(counts[0], -4);
        EXPECT_EQ(counts[1], 0);
        // A level above 2063 in the Cr plane alone.
        const int16_t big[8] = {1, 0, 0, 0, 4080, 4080, 4080, 4080};
        std::copy(big, big + 8, levels);
        EXPECT_EQ(ForwardTransformQuantChromaDcs(levels, coeffs, 0, counts, 1), PRIM_ERR_LEVEL_OVERFLOW);
        // 4 * 4080 = 16320: on overflow the coefficients are still written, whereas the argument
        // errors below must leave every array alone.
        EXPECT_EQ(coeffs[4], 16320);
        std::fill(levels, levels + 8, int16_t{7});
        std::fill(coeffs, coeffs + 8, int16_t{5});
        counts[0] = counts[1] = 9;
        // 40 is the first qp above the accepted range, and intra must be 0 or 1.
        EXPECT_EQ(ForwardTransformQuantChromaDcs(levels, coeffs, 40, counts, 1), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(ForwardTransformQuantChromaDcs(levels, coeffs, -1, counts, 1), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(ForwardTransformQuantChromaDcs(levels, coeffs, 20, counts, 2), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(ForwardTransformQuantChromaDcs(nullptr, coeffs, 20, counts, 1), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ForwardTransformQuantChromaDcs(levels, nullptr, 20, counts, 1), PRIM_ERR_NULL_POINTER);
        // qp is out of range as well, so this also fixes that the null check comes first.
        EXPECT_EQ(ForwardTransformQuantChromaDcs(levels, coeffs, 40, nullptr, 1), PRIM_ERR_NULL_POINTER);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(levels[k], 7);
            EXPECT_EQ(coeffs[k], 5);
        }
        EXPECT_EQ(counts[0], 9);
        EXPECT_EQ(counts[1], 9);
    });
}

// Unlike the forward step, this one must agree with the generic code on extreme input too, so no
// case is exempt.
TEST(DequantChromaDcs, EverySlotAsGenericForEveryQp) {
    std::mt19937 rng(67);
    std::vector<std::vector<int16_t>> inputs;
    for (int n = 0; n < 300; ++n) {
        std::vector<int16_t> a(8);
        for (int16_t& v : a) v = AnyValue(rng);
        inputs.push_back(a);
    }
    ForEachSlot([&](CpuDispatchSlot) {
        for (const auto& input : inputs)
            for (int qp = 0; qp <= 51; ++qp) {
                int16_t both[8], generic[8];
                std::copy(input.begin(), input.end(), both);
                std::copy(input.begin(), input.end(), generic);
                ASSERT_EQ(DequantChromaDcs(both, qp), PRIM_OK);
                // Called by name, not through the selected slot, so it can serve as the reference
                // while another slot is active.
                ASSERT_EQ(DequantChromaDcs_Generic(generic, qp), PRIM_OK);
                ASSERT_TRUE(std::equal(both, both + 8, generic)) << "qp " << qp;
            }
        int16_t dc[8] = {1, 0, 0, 0, 2, -1, 0, 0};
        ASSERT_EQ(DequantChromaDcs(dc, 20), PRIM_OK);
        // At qp 20 one unit is worth 52. The second plane has 2 and -1, whose sum 1 gives 52 and
        // whose difference 3 gives 156.
        const int16_t expected[8] = {52, 52, 52, 52, 52, 156, 52, 156};
        EXPECT_TRUE(std::equal(dc, dc + 8, expected));
        EXPECT_EQ(DequantChromaDcs(dc, 52), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(DequantChromaDcs(dc, -1), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(DequantChromaDcs(nullptr, 20), PRIM_ERR_NULL_POINTER);
        // The three rejected calls must have left the previous result in place.
        EXPECT_TRUE(std::equal(dc, dc + 8, expected));
    });
}

// Both planes in one area with a margin: Cb at row 1, Cr at row 12, column
// 3, step 24; the margin must stay as it was.
constexpr int kStep = 24, kRows = 24, kCbOffset = 1 * kStep + 3, kCrOffset = 12 * kStep + 3;

// One input for the combined call. Index k stands for the same block in dcs and in both masks: 0
// to 3 are Cb and 4 to 7 Cr, each in raster order.
struct PlanesCase {
    std::vector<uint8_t> pred;  // 16 rows of 16 (Cb rows 0-7, Cr rows 8-15)
    int16_t dcs[8];
    // Packed: 16 levels for each set bit of quantised, in bit order and without gaps for the other
    // blocks.
    std::vector<int16_t> blocks;
    // A block in quantised has levels in the array; one that is also in coded has them applied.
    // coded must be a subset of quantised.
    uint32_t quantised, coded;
    int32_t qp;
    bool extreme;
};

// Keeps the level array besides the samples, so that changes the call makes to the levels are
// compared too.
struct PlanesOut {
    std::vector<uint8_t> samples;
    std::vector<int16_t> blocks;
    PrimStatus status = PRIM_OK;
};

PlanesOut Reconstructed(const PlanesCase& c) {
    PlanesOut o{std::vector<uint8_t>(kRows * kStep, 0xa5), c.blocks};
    // With quantised at 0 there are no levels, and data() of an empty vector need not be null;
    // passing null explicitly makes the result definite.
    o.status = DequantInverseTransformAddChroma(c.pred.data(), 16, c.dcs, o.blocks.empty() ? nullptr : o.blocks.data(),
                                      c.quantised, c.coded, o.samples.data() + kCbOffset,
                                      o.samples.data() + kCrOffset, kStep, c.qp);
    return o;
}

// The same by the slot's one-plane and one-block entries.
PlanesOut ReconstructedBlockByBlock(const PlanesCase& c) {
    PlanesOut o{std::vector<uint8_t>(kRows * kStep, 0xa5), c.blocks};
    uint8_t* dsts[2] = {o.samples.data() + kCbOffset, o.samples.data() + kCrOffset};
    // Gives all four blocks of a plane their DC-only result first. This has to precede the loop
    // below, which replaces the coded blocks with the full reconstruction, again starting from the
    // prediction. Cr starts 8 rows of 16 further on, at 128.
    for (int plane = 0; plane < 2; ++plane)
        EXPECT_EQ(AddBlockDcs(c.pred.data() + 128 * plane, 16, c.dcs + 4 * plane, dsts[plane], kStep, 2), PRIM_OK);
    int index = 0;
    for (int k = 0; k < 8; ++k) {
        if (!((c.quantised >> k) & 1)) continue;
        if ((c.coded >> k) & 1) {
            // Block 6 is plane 1 with x = 0 and y = 4, so its prediction starts at (8 + 4) * 16 =
            // 192.
            const int plane = k >> 2, x = 4 * (k & 1), y = 4 * ((k >> 1) & 1);
            EXPECT_EQ(DequantInverseTransformAdd4x4(c.pred.data() + (8 * plane + y) * 16 + x, o.blocks.data() + 16 * index,
                                                    &c.dcs[k], dsts[plane] + y * kStep + x, 16, kStep, c.qp, 1),
                      PRIM_OK);
        }
        // Advances for quantised blocks that are not coded as well, since their levels still take
        // up room. With quantised 0b1010 and coded 0b1000, block 3 reads from 16, not from 0.
        ++index;
    }
    return o;
}

TEST(DequantInverseTransformAddChroma, EveryBlockAsTheOneBlockEntriesGiveIt) {
    std::mt19937 rng(71);
    std::uniform_int_distribution<int> level(-40, 40), dc(-8000, 8000), qp(0, 51);
    std::vector<PlanesCase> cases;
    for (int n = 0; n < 400; ++n) {
        PlanesCase c;
        c.extreme = n % 3 == 0;
        c.pred = primtest::RandomBytes(256, static_cast<uint32_t>(rng()));
        // The first eight masks run from all eight blocks down to block 0 alone, and the first
        // four are coded in full. Later masks are random, with coded cut down to a subset of
        // quantised.
        c.quantised = n < 8 ? 0xFFu >> n : rng() & 0xFFu;
        c.coded = n < 4 ? c.quantised : c.quantised & rng();
        // The first 52 cases cover each qp once; the rest draw it at random.
        c.qp = n < 52 ? n : qp(rng);
        for (int16_t& v : c.dcs) v = c.extreme ? AnyValue(rng) : static_cast<int16_t>(dc(rng) >> (rng() % 12));
        // In range: scaled levels of at most 1000, so that no sum of the
        // inverse transform leaves 16 bits.
        const int count = __builtin_popcount(c.quantised), largest = 1000 / DequantFactorsByQp[c.qp][1];
        // The remainder keeps the sign and limits the magnitude to largest. A factor of 300 gives
        // largest = 3 and levels from -3 to 3; a factor above 1000 gives 0, where the + 1 keeps
        // the divisor from being zero and all levels become 0.
        for (int i = 0; i < 16 * count; ++i)
            c.blocks.push_back(c.extreme ? AnyValue(rng) : static_cast<int16_t>(level(rng) % (largest + 1)));
        cases.push_back(c);
    }
    std::vector<PlanesOut> generic;
    {
        primtest::ScopedSlot selected(CPU_SLOT_GENERIC);
        for (const PlanesCase& c : cases) generic.push_back(Reconstructed(c));
    }
    ForEachSlot([&](CpuDispatchSlot) {
        for (size_t n = 0; n < cases.size(); ++n) {
            // Both sides run in the slot under test, so this comparison holds for extreme input as
            // well.
            const PlanesOut got = Reconstructed(cases[n]), expected = ReconstructedBlockByBlock(cases[n]);
            ASSERT_EQ(got.status, PRIM_OK);
            ASSERT_EQ(got.samples, expected.samples) << "case " << n;  // the margin untouched too
            ASSERT_EQ(got.blocks, expected.blocks) << "case " << n;
            if (!cases[n].extreme) {
                ASSERT_EQ(got.samples, generic[n].samples) << "case " << n;
                ASSERT_EQ(got.blocks, generic[n].blocks) << "case " << n;
            }
        }
    });
}

// Each call breaks one rule of an otherwise valid set: quantised 3 announces two blocks, which is
// what the 32 levels hold.
TEST(DequantInverseTransformAddChroma, BadArgumentsWriteNothing) {
    ForEachSlot([&](CpuDispatchSlot) {
        uint8_t pred[256] = {}, cb[64], cr[64];
        std::fill(cb, cb + 64, 0xa5);
        std::fill(cr, cr + 64, 0xa5);
        int16_t dcs[8] = {640, 640}, blocks[32] = {5, 3};
        EXPECT_EQ(DequantInverseTransformAddChroma(nullptr, 16, dcs, blocks, 3, 1, cb, cr, 8, 26), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(DequantInverseTransformAddChroma(pred, 16, nullptr, blocks, 3, 1, cb, cr, 8, 26), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(DequantInverseTransformAddChroma(pred, 16, dcs, nullptr, 3, 1, cb, cr, 8, 26), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(DequantInverseTransformAddChroma(pred, 16, dcs, blocks, 3, 1, nullptr, cr, 8, 26), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(DequantInverseTransformAddChroma(pred, 16, dcs, blocks, 3, 1, cb, nullptr, 8, 26), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(DequantInverseTransformAddChroma(pred, 16, dcs, blocks, 3, 1, cb, cr, 8, 52), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(DequantInverseTransformAddChroma(pred, 16, dcs, blocks, 3, 1, cb, cr, 8, -1), PRIM_ERR_OUT_OF_RANGE);
        // coded outside quantised, or blocks beyond the eight.
        EXPECT_EQ(DequantInverseTransformAddChroma(pred, 16, dcs, blocks, 1, 2, cb, cr, 8, 26), PRIM_ERR_OUT_OF_RANGE);
        // Bit 8 would name a ninth block.
        EXPECT_EQ(DequantInverseTransformAddChroma(pred, 16, dcs, blocks, 0x1FF, 1, cb, cr, 8, 26), PRIM_ERR_OUT_OF_RANGE);
        for (int k = 0; k < 64; ++k) {
            EXPECT_EQ(cb[k], 0xa5);
            EXPECT_EQ(cr[k], 0xa5);
        }
        // The levels must not have been scaled before the arguments were turned down.
        EXPECT_EQ(blocks[0], 5);
        // Without coded blocks no levels are read.
        EXPECT_EQ(DequantInverseTransformAddChroma(pred, 16, dcs, nullptr, 0xFF, 0, cb, cr, 8, 26), PRIM_OK);
        // With a prediction of 0, the first two DCs of 640 give (640 + 32) >> 6 = 10 in the blocks
        // at columns 0 and 4.
        EXPECT_EQ(cb[0], 10);
        EXPECT_EQ(cb[4], 10);
        // Row 4 belongs to block 2, whose DC is 0: it receives the bare prediction, so the filler
        // is gone even where there is no residual.
        EXPECT_EQ(cb[32], 0);
        EXPECT_EQ(cr[0], 0);
    });
}

}  // namespace
