/*
 * Checks the intra prediction and costing entries against candidates built sample by sample,
 * against the same slot's smaller steps chained together, or against the Generic slot. Build and
 * Sad give the plain reference for costs, ReferenceParameters the one for DC values and ramps,
 * while Picture and Ramps supply sources and gradients that reach clipping and 16-bit wrapping.
 * Each test runs its body through ForEachSlot and fills its outputs with marker values first, so
 * that a missing or stray write shows up in the comparison. Most tests end with bad arguments,
 * which must return an error code and leave the outputs as they were.
 */
#include "PrimitiveTestHarness.h"

#include "block/intra/IntraSad.h"
#include "block/residual/Residual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

using primtest::ForEachSlot;

// Independent reference: the candidates built as blocks, then their SADs.
struct Candidates {
    std::vector<uint8_t> block[4];  // vertical, horizontal, DC, ramp
};

// Writes the four predictions as tight size x size blocks, row after row. A null dcQuarters means
// one dc for the whole block. A null ramp leaves block[3] at the zeros that resize gave it, which
// is not a candidate, so callers must treat index 3 apart in that case.
Candidates Build(int size, const uint8_t* top, const uint8_t* left, const uint8_t* dcQuarters, uint8_t dc,
                 const IntraPlaneRamp* ramp) {
    Candidates c;
    for (auto& b : c.block) b.resize(static_cast<size_t>(size * size));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const size_t i = static_cast<size_t>(y * size + x);
            c.block[0][i] = top[x];
            c.block[1][i] = left[y];
            // The quarter index counts left to right, then down: x = 5, y = 2 gives 1, and x = 5,
            // y = 6 gives 3. It only fits 8x8 blocks, which is why the 16x16 callers pass a null
            // dcQuarters.
            c.block[2][i] = dcQuarters ? dcQuarters[(y >= 4 ? 2 : 0) + (x >= 4 ? 1 : 0)] : dc;
            if (ramp) {
                // The sum is formed in int and then cut to a signed 16-bit lane, so a ramp may
                // wrap in mid-block. With {32767, 717, -717} sample (0, 0) is 32767 >> 5 = 1023,
                // clipped to 255, but at (1, 0) the sum 33484 wraps to -32052, and the sample
                // becomes 0. Clipping without the wrap would give 255 at both.
                const int wrapped = static_cast<int16_t>((ramp->start + ramp->b * x + ramp->c * y) & 0xffff);
                c.block[3][i] = static_cast<uint8_t>(std::min(255, std::max(0, wrapped >> 5)));
            }
        }
    }
    return c;
}

// The block is tight (stride size) while the source moves by step, which may be negative. The cast
// to ptrdiff_t keeps the row offset signed, so a negative step walks back through the buffer.
uint32_t Sad(const uint8_t* src, int32_t step, const std::vector<uint8_t>& block, int size) {
    uint32_t sad = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            sad += static_cast<uint32_t>(std::abs(src[static_cast<ptrdiff_t>(y) * step + x] - block[y * size + x]));
    return sad;
}

// A picture of n bytes for the costing checkers: shape 0 random, 1 only 0
// and 255, 2 near flat (a few values close together), 3 a ramp that wraps.
std::vector<uint8_t> Picture(size_t n, int shape, uint32_t seed) {
    // Random bytes are always drawn first; shapes 1 and 2 are derived from them and so still vary
    // with the seed. Shape 3 overwrites them from the index alone and is the same for every seed.
    std::vector<uint8_t> bytes = primtest::RandomBytes(n, seed);
    for (size_t i = 0; i < n; ++i) {
        if (shape == 1) bytes[i] = bytes[i] < 128 ? 0 : 255;
        if (shape == 2) bytes[i] = static_cast<uint8_t>(90 + bytes[i] % 7);
        // The cast keeps the low eight bits: index 84 gives 252 + 2 = 254, and index 85 gives 255
        // + 2 = 257, stored as 1.
        if (shape == 3) bytes[i] = static_cast<uint8_t>(i * 3 + i / 40);
    }
    return bytes;
}

// Ramps across the range: steep, flat, wrapping 16-bit lanes, clipping at
// both ends, and those the encoder makes from 8-bit neighbours.
std::vector<IntraPlaneRamp> Ramps(uint32_t seed) {
    // Ten fixed ramps come first and twenty random ones follow, so the list holds 30. Among the
    // fixed ones, 8191 is the largest flat start that gives 255 without clipping (8191 >> 5 =
    // 255), and {30000, 900, 900} still fits 16 bits at x + y = 3 (32700) but wraps at x + y = 4
    // (33600).
    std::vector<IntraPlaneRamp> ramps = {{0, 0, 0},          {16, 0, 0},        {8191, 0, 0},    {-32768, 0, 0},
                                         {32767, 717, -717}, {-19000, 1355, 1355}, {4000, -300, 250}, {30000, 900, 900},
                                         {-100, 64, 0},      {8000, 0, -64}};
    for (int i = 0; i < 20; ++i) {
        // The new element is overwritten as raw bytes, so its fields can take any bit pattern, far
        // beyond what 8-bit neighbours produce. Each element has its own seed, which keeps the
        // list repeatable for a given argument.
        primtest::FillRandom(reinterpret_cast<uint8_t*>(&ramps.emplace_back()), sizeof(IntraPlaneRamp), seed + i);
    }
    return ramps;
}

// Up to where each 16x16 SAD must be exact: the bound, and for the ramp
// (exact[3]) also below the least of the other three, past which it is not
// chosen. Past it a SAD may be any value above it.
struct Bounds {
    uint32_t others;
    uint32_t ramp;
};
// The ramp has to be strictly below the other three to matter, hence least - 1. With SADs 500, 300
// and 900, a bound of 400 gives a ramp limit of 299, while a bound of 200 stays 200. When least is
// 0 the subtraction would wrap to 0xFFFFFFFF and demand an exact ramp SAD, so 0 is used instead.
Bounds Bounds16x16(const uint32_t* exact, uint32_t bound) {
    const uint32_t least = std::min({exact[0], exact[1], exact[2]});
    return {bound, least == 0 ? 0u : std::min(bound, least - 1)};
}

// Applies one candidate's contract: equal to the exact SAD up to its limit, and strictly above the
// limit otherwise. An early exit may thus return a partial sum, but not one that could pass for a
// SAD within the bound. A limit of 0xFFFFFFFF turns the check into plain equality.
void ExpectWithinTheBound(Bounds bounds, int m, const uint32_t* out, const uint32_t* exact,
                          const testing::Message& where) {
    const uint32_t bound = m == 3 ? bounds.ramp : bounds.others;
    // Without a ramp: 0xFFFFFFFF whatever the bound.
    if (exact[m] <= bound || exact[m] == 0xFFFFFFFFu) EXPECT_EQ(out[m], exact[m]) << where;
    else EXPECT_GT(out[m], bound) << where;
}

// Runs one costing entry over steps, alignments, picture shapes, ramps and bounds. The call gets
// all four quarter values and a bound, and each caller's lambda drops what its entry does not
// take. A failed ASSERT returns from this function only, so the remaining combinations of that run
// are skipped.
template <typename Call>
void CheckAllCandidates(int size, Call call) {
    uint32_t seed = 7;
    // The first step equals the block width, so rows touch each other; 17 puts successive rows at
    // different alignments; -48 walks upwards.
    for (int32_t step : {size, 17, 64, -48}) {
        for (size_t offset : {0u, 1u, 9u}) {
            std::vector<uint8_t> bytes(static_cast<size_t>(std::abs(step)) * (size + 1) + 64);
            uint8_t* base = bytes.data() + 16 + offset;
            // With a negative step the first row lies highest in memory and the last one lands on
            // base. For size 16 and step -48, src is base + 720 and row 15 is at base again, so
            // the whole block stays inside the buffer.
            const uint8_t* src = step < 0 ? base + static_cast<size_t>(-step) * (size - 1) : base;
            for (int shape = 0; shape < 3; ++shape, ++seed) {
                primtest::FillRandom(bytes.data(), bytes.size(), seed);
                if (shape == 1)
                    for (uint8_t& b : bytes) b = b < 128 ? 0 : 255;  // extremes
                if (shape == 2)
                    for (uint8_t& b : bytes) b = static_cast<uint8_t>(100 + b % 9);  // near a flat prediction
                // One array holds the three inputs: 16 samples for the row above, 16 for the
                // column left and, from index 32, the DC values, of which four are used at most.
                // They are drawn independently, so the DC is no mean of the edges; the entry must
                // take it as given.
                uint8_t edges[40];
                primtest::FillRandom(edges, sizeof edges, seed * 31);
                if (shape == 2)
                    for (uint8_t& b : edges) b = static_cast<uint8_t>(100 + b % 9);
                const uint8_t* top = edges;
                const uint8_t* left = edges + 16;
                const uint8_t* quarters = edges + 32;
                for (const IntraPlaneRamp& ramp : Ramps(seed * 101)) {
                    // Each ramp is followed by a pass without one, since an absent ramp must give
                    // 0xFFFFFFFF in the last output. The failure message still prints the ramp of
                    // the outer loop in that pass.
                    for (const IntraPlaneRamp* r : {&ramp, static_cast<const IntraPlaneRamp*>(nullptr)}) {
                        const Candidates c = Build(size, top, left, size == 8 ? quarters : nullptr, quarters[0], r);
                        uint32_t exact[4];
                        for (int m = 0; m < 4; ++m)
                            exact[m] = m == 3 && !r ? 0xFFFFFFFFu : Sad(src, step, c.block[m], size);
                        // Bounds at, just below and between the candidates' SADs, and none.
                        std::vector<uint32_t> bounds = {0xFFFFFFFFu, 0u, 700u};
                        // When a SAD is 0, exact[m] - 1 wraps to 0xFFFFFFFF, which simply repeats
                        // the case without a bound.
                        for (int m = 0; m < 3; ++m) bounds.insert(bounds.end(), {exact[m], exact[m] - 1, exact[m] / 3});
                        // The 8x8 entry takes no bound, so one pass is enough; more would repeat
                        // the same call.
                        if (size == 8) bounds = {0xFFFFFFFFu};
                        for (uint32_t bound : bounds) {
                            // Small distinct start values make an output that was left alone stand
                            // out from a computed one.
                            uint32_t out[4] = {1, 2, 3, 4};
                            ASSERT_EQ(call(src, step, top, left, quarters, r, bound, out), PRIM_OK);
                            for (int m = 0; m < 4; ++m) {
                                const auto where = testing::Message()
                                                   << "candidate " << m << " bound " << bound << " step " << step
                                                   << " offset " << offset << " shape " << shape << " ramp "
                                                   << ramp.start << "," << ramp.b << "," << ramp.c;
                                // For 8x8 both limits are 0xFFFFFFFF, so each of the four SADs has
                                // to be exact.
                                ExpectWithinTheBound(size == 16 ? Bounds16x16(exact, bound) : Bounds{0xFFFFFFFFu, 0xFFFFFFFFu},
                                                     m, out, exact, where);
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(IntraSads, EverySlotMatchesTheBuiltCandidates16x16) {
    ForEachSlot([](CpuDispatchSlot) {
        // The 16x16 entry has a single DC value. It gets quarters[0], the same value that
        // CheckAllCandidates hands to Build as dc, so both sides describe the same block.
        CheckAllCandidates(16, [](const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left,
                                  const uint8_t* quarters, const IntraPlaneRamp* r, uint32_t bound, uint32_t* out) {
            return ComputeIntra16x16Sads(src, step, top, left, quarters[0], r, bound, out);
        });
    });
}

// Sources near one candidate (so its SAD is small and the others' large), or
// far from all of them: the SIMD slots may skip the costing on the sums of
// the source's quarters, but never where a candidate is within the bound.
TEST(IntraSads, QuarterSumsNeverHideACandidateWithinTheBound16x16) {
    ForEachSlot([](CpuDispatchSlot) {
        // Ramps that neither clip nor wrap, one that clips, and none.
        const IntraPlaneRamp ramps[] = {{100, 40, 30}, {8000, -100, -200}, {4016, -30, 25}, {2000, 0, 0}, {-500, 90, 90}};
        uint32_t seed = 41;
        for (const int32_t step : {16, 35, -24}) {
            // Sixteen rows of |step| bytes plus 32 spare. For a negative step src starts 15 rows
            // in, so that the last row falls at offset 8.
            std::vector<uint8_t> bytes(static_cast<size_t>(std::abs(step)) * 16 + 32);
            uint8_t* src = bytes.data() + 8 + (step < 0 ? static_cast<size_t>(-step) * 15 : 0);
            // The index runs one past the array on purpose: the extra round, ri = 5, is the case
            // without a ramp.
            for (int ri = 0; ri <= static_cast<int>(std::size(ramps)); ++ri, ++seed) {
                const IntraPlaneRamp* ramp = ri < static_cast<int>(std::size(ramps)) ? &ramps[ri] : nullptr;
                uint8_t edges[32];
                primtest::FillRandom(edges, sizeof edges, seed);
                // Keeps the DC between 60 and 187, well away from the 252 to 255 source that
                // target 4 uses.
                const uint8_t dc = static_cast<uint8_t>(edges[5] / 2 + 60);
                const Candidates c = Build(16, edges, edges + 16, nullptr, dc, ramp);
                for (int target = 0; target < 5; ++target) {
                    // Without a ramp block[3] is only zero fill, so there is nothing to aim the
                    // source at.
                    if (target == 3 && !ramp) continue;
                    uint8_t noise[256];
                    primtest::FillRandom(noise, sizeof noise, seed * 7 + static_cast<uint32_t>(target));
                    for (int i = 0; i < 256; ++i) {
                        // Even ri copies the target candidate exactly, giving a SAD of 0. Odd ri
                        // adds -2 to 2 per sample, so the target's SAD is 512 at most. Target 4
                        // ignores the candidates and fills the block with 252 to 255, which makes
                        // the SADs large and gives a slot reason to skip the costing.
                        const int near = target < 4 ? c.block[target][i] + (ri % 2 ? noise[i] % 5 - 2 : 0) : 255 - noise[i] % 4;
                        src[static_cast<ptrdiff_t>(i / 16) * step + i % 16] =
                            static_cast<uint8_t>(std::min(255, std::max(0, near)));
                    }
                    uint32_t exact[4];
                    for (int m = 0; m < 4; ++m) exact[m] = m == 3 && !ramp ? 0xFFFFFFFFu : Sad(src, step, c.block[m], 16);
                    // An absent ramp counts as 0xFFFFFFFF here and so cannot be the least.
                    const uint32_t least = *std::min_element(exact, exact + 4);
                    // For a least SAD above 0, least / 2 leaves every candidate outside the bound,
                    // while least + 40 and 2 * least let at least one in. That candidate must then
                    // come back exact, which a wrong skip would break.
                    std::vector<uint32_t> bounds = {least / 2, least + 40, 2 * least, 600u};
                    // Bounds at a SAD and just below it test both sides of the comparison. A SAD
                    // of 0 has nothing below it, so 0 is repeated instead of wrapping round.
                    for (int m = 0; m < 3; ++m) bounds.insert(bounds.end(), {exact[m], exact[m] ? exact[m] - 1 : 0u});
                    for (uint32_t bound : bounds) {
                        uint32_t out[4] = {1, 2, 3, 4};
                        ASSERT_EQ(ComputeIntra16x16Sads(src, step, edges, edges + 16, dc, ramp, bound, out), PRIM_OK);
                        for (int m = 0; m < 4; ++m) {
                            const auto where = testing::Message() << "candidate " << m << " target " << target
                                                                  << " bound " << bound << " ramp " << ri << " step " << step;
                            ExpectWithinTheBound(Bounds16x16(exact, bound), m, out, exact, where);
                        }
                    }
                }
            }
        }
    });
}

TEST(IntraSads, EverySlotMatchesTheBuiltCandidatesChroma) {
    ForEachSlot([](CpuDispatchSlot) {
        // No bound: every SAD is exact.
        CheckAllCandidates(8, [](const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left,
                                 const uint8_t* quarters, const IntraPlaneRamp* r, uint32_t, uint32_t* out) {
            // All four quarter values go through here, unlike the 16x16 case, and the bound
            // parameter is left unnamed because the entry has none.
            return ComputeIntraChromaSads(src, step, top, left, quarters, r, out);
        });
    });
}

TEST(IntraSads, EverySlotCostsExactlyTheChosen4x4Candidates) {
    ForEachSlot([](CpuDispatchSlot) {
        uint32_t seed = 3;
        for (int32_t step : {4, 16, 33, -20}) {
            // Room for the four rows plus slack. src starts at offset 5 to be unaligned; with step
            // -20 it starts at 65 and the fourth row ends up at offset 5.
            std::vector<uint8_t> bytes(static_cast<size_t>(std::abs(step)) * 5 + 32);
            const uint8_t* src = bytes.data() + 5 + (step < 0 ? static_cast<size_t>(-step) * 3 : 0);
            for (int shape = 0; shape < 3; ++shape, ++seed) {
                alignas(16) uint8_t candidates[kIntra4x4Candidates * 16];
                primtest::FillRandom(bytes.data(), bytes.size(), seed);
                primtest::FillRandom(candidates, sizeof candidates, seed + 1000);
                // Only 0 and 255 on both sides, so single differences are 0 or 255 and a block can
                // reach the largest SAD, 16 * 255 = 4080.
                if (shape == 1) {
                    for (uint8_t& b : bytes) b = b < 128 ? 0 : 255;
                    for (uint8_t& b : candidates) b = b < 128 ? 255 : 0;
                }
                // Bit m of the mask asks for candidate m. The list has all of them, one alone,
                // mixed groups, every other one, and none.
                for (uint32_t modes : {0x1FFu, 0x004u, 0x1F4u, 0x10Bu, 0u, 0x155u}) {
                    uint32_t out[kIntra4x4Candidates];
                    // 0xABCD is 43981, above the 4080 that a 4x4 SAD can reach, so an untouched
                    // entry cannot be confused with a computed one.
                    for (uint32_t& v : out) v = 0xABCDu;
                    ASSERT_EQ(ComputeIntra4x4Sads(src, step, candidates, modes, out), PRIM_OK);
                    for (uint32_t m = 0; m < kIntra4x4Candidates; ++m) {
                        uint32_t expected = 0xABCDu;
                        // The shift binds tighter than the mask, so this tests bit m. Candidates
                        // whose bit is clear keep the marker as their expected value.
                        if (modes >> m & 1) {
                            expected = 0;
                            for (int i = 0; i < 16; ++i)
                                expected += static_cast<uint32_t>(
                                    std::abs(src[static_cast<ptrdiff_t>(i / 4) * step + i % 4] - candidates[16 * m + i]));
                        }
                        EXPECT_EQ(out[m], expected) << "candidate " << m << " modes " << modes << " step " << step;
                    }
                }
            }
        }
        uint32_t out[kIntra4x4Candidates] = {};
        alignas(16) uint8_t block[kIntra4x4Candidates * 16] = {};
        // 0x200 sets the bit just above 0x1FF, the fullest mask accepted earlier, and is refused
        // as a size error. The null checks use a valid mask so that the pointer is the only thing
        // wrong.
        EXPECT_EQ(ComputeIntra4x4Sads(block, 4, block, 0x200u, out), PRIM_ERR_SIZE);
        EXPECT_EQ(ComputeIntra4x4Sads(nullptr, 4, block, 1u, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntra4x4Sads(block, 4, nullptr, 1u, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntra4x4Sads(block, 4, block, 1u, nullptr), PRIM_ERR_NULL_POINTER);
        for (uint32_t v : out) EXPECT_EQ(v, 0u);
    });
}


// Predicting and costing in one call: the same candidates and SADs as the
// slot's two one-step entries, on random and extreme edges and sources, any
// step; the unchosen modes' bytes and SADs untouched.
TEST(IntraSads, EverySlotPredictsAndCostsThe4x4CandidatesAsItsTwoSteps) {
    ForEachSlot([](CpuDispatchSlot) {
        uint32_t seed = 11;
        for (int32_t step : {4, 19, -24}) {
            std::vector<uint8_t> bytes(static_cast<size_t>(std::abs(step)) * 5 + 32);
            const uint8_t* src = bytes.data() + 3 + (step < 0 ? static_cast<size_t>(-step) * 3 : 0);
            for (int shape = 0; shape < 3; ++shape, ++seed) {
                // The same 13 edge samples feed both the separate prediction and the combined
                // call, so the two results can differ only through the entries themselves.
                uint8_t edges[13];
                primtest::FillRandom(bytes.data(), bytes.size(), seed);
                primtest::FillRandom(edges, sizeof edges, seed * 17);
                if (shape == 1) {
                    for (uint8_t& b : bytes) b = b < 128 ? 0 : 255;
                    // Neighbouring edges alternate between 255 and 0, which gives the largest
                    // steps between adjacent samples.
                    for (int i = 0; i < 13; ++i) edges[i] = i % 2 ? 0 : 255;
                }
                // Edges of 253 to 255 keep sums near their maximum, where a filter working in too
                // narrow a type would overflow.
                if (shape == 2)
                    for (uint8_t& b : edges) b = static_cast<uint8_t>(253 + b % 3);
                // 0x0F9 and 0x106 share no bit and together make 0x1FF, so each mode is present in
                // one of them and absent from the other.
                for (uint32_t modes : {0x1FFu, 0x004u, 0x0F9u, 0x172u, 0x106u, 0x070u, 0u}) {
                    alignas(16) uint8_t want[kIntra4x4Candidates * 16], got[kIntra4x4Candidates * 16];
                    // Both buffers start with the same byte, so the comparison of all bytes below
                    // also covers unchosen modes: if only one of the two paths writes there, the
                    // bytes differ.
                    std::memset(want, 0x5A, sizeof want);
                    std::memset(got, 0x5A, sizeof got);
                    uint32_t wantSads[kIntra4x4Candidates], gotSads[kIntra4x4Candidates];
                    for (uint32_t m = 0; m < kIntra4x4Candidates; ++m) wantSads[m] = gotSads[m] = 0xABCDu;
                    ASSERT_EQ(PredictIntra4x4Candidates(edges, modes, want), PRIM_OK);
                    // The costing reads the prediction just written to want, so it has to follow
                    // the prediction. Blocks of unchosen modes still hold 0x5A and are not asked
                    // for.
                    ASSERT_EQ(ComputeIntra4x4Sads(src, step, want, modes, wantSads), PRIM_OK);
                    ASSERT_EQ(PredictAndCostIntra4x4Candidates(edges, modes, src, step, got, gotSads), PRIM_OK);
                    for (uint32_t i = 0; i < sizeof want; ++i)
                        EXPECT_EQ(got[i], want[i]) << "mode " << i / 16 << " sample " << i % 16 << " modes " << modes;
                    for (uint32_t m = 0; m < kIntra4x4Candidates; ++m)
                        EXPECT_EQ(gotSads[m], wantSads[m]) << "mode " << m << " modes " << modes << " step " << step;
                }
            }
        }
        uint8_t block[kIntra4x4Candidates * 16] = {};
        uint32_t out[kIntra4x4Candidates] = {};
        // One zeroed block serves as edges, source and destination. That is enough because each of
        // these calls must fail before it uses them, and the loops below check that the block and
        // the SADs are still zero.
        EXPECT_EQ(PredictAndCostIntra4x4Candidates(block, 0x200u, block, 4, block, out), PRIM_ERR_SIZE);
        EXPECT_EQ(PredictAndCostIntra4x4Candidates(nullptr, 1u, block, 4, block, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntra4x4Candidates(block, 1u, nullptr, 4, block, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntra4x4Candidates(block, 1u, block, 4, nullptr, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntra4x4Candidates(block, 1u, block, 4, block, nullptr), PRIM_ERR_NULL_POINTER);
        for (uint32_t v : out) EXPECT_EQ(v, 0u);
        for (uint8_t b : block) EXPECT_EQ(b, 0);
    });
}

TEST(IntraSads, EverySlotPredictsThe4x4CandidatesAsGeneric) {
    ForEachSlot([](CpuDispatchSlot) {
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            uint8_t edges[13];
            primtest::FillRandom(edges, sizeof edges, seed);
            // Extremes and alternations stress the rounding of the filters.
            for (int i = 0; i < 13; ++i) {
                // Seeds with remainder 0 or 4 keep plain random edges. The other remainders pick
                // random extremes, a strict 0 and 255 alternation, or values of 253 to 255.
                if (seed % 5 == 1) edges[i] = edges[i] < 128 ? 0 : 255;
                if (seed % 5 == 2) edges[i] = i % 2 ? 255 : 0;
                if (seed % 5 == 3) edges[i] = static_cast<uint8_t>(253 + edges[i] % 3);
            }
            // Each mode is first asked for alone, so that work shared between modes cannot hide a
            // missing step; then come two groups that complement each other, and the empty mask.
            for (uint32_t modes : {0x1FFu, 0x001u, 0x002u, 0x004u, 0x008u, 0x010u, 0x020u, 0x040u, 0x080u, 0x100u,
                                   0x106u, 0x0F9u, 0u}) {
                uint8_t expected[kIntra4x4Candidates * 16], got[kIntra4x4Candidates * 16];
                std::fill(std::begin(expected), std::end(expected), uint8_t{0x5A});
                std::fill(std::begin(got), std::end(got), uint8_t{0x5A});
                // The generic version is called by name, so the reference does not depend on the
                // slot that ForEachSlot is running.
                ASSERT_EQ(PredictIntra4x4Candidates_Generic(edges, modes, expected), PRIM_OK);
                ASSERT_EQ(PredictIntra4x4Candidates(edges, modes, got), PRIM_OK);
                for (uint32_t i = 0; i < kIntra4x4Candidates * 16; ++i) {
                    if (!(modes >> (i / 16) & 1)) {
                        // Checks the reference itself. Together with the comparison below it
                        // proves that the dispatched entry leaves unchosen modes alone too;
                        // without it, both could write the same bytes unnoticed.
                        ASSERT_EQ(expected[i], 0x5A) << "mode " << i / 16;
                    }
                    EXPECT_EQ(got[i], expected[i]) << "mode " << i / 16 << " sample " << i % 16 << " seed " << seed;
                }
            }
        }
        uint8_t edges[13] = {}, dst[kIntra4x4Candidates * 16] = {};
        EXPECT_EQ(PredictIntra4x4Candidates(nullptr, 1u, dst), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictIntra4x4Candidates(edges, 1u, nullptr), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictIntra4x4Candidates(edges, 0x200u, dst), PRIM_ERR_SIZE);
        for (uint8_t v : dst) EXPECT_EQ(v, 0u);
    });
}

TEST(IntraSads, EverySlotPredictsThePlaneAsBuilt) {
    ForEachSlot([](CpuDispatchSlot) {
        for (int size : {8, 16}) {
            for (const IntraPlaneRamp& ramp : Ramps(99)) {
                // Build needs edges to read, but only block[3] is used here and it depends on the
                // ramp alone, so zeros will do.
                const uint8_t edges[16] = {};
                const Candidates c = Build(size, edges, edges, nullptr, 0, &ramp);
                // One row more than the largest block, to catch writes past the end. For size 8
                // the right half of each row and the rows from 8 on must keep 0xA5 as well.
                uint8_t dst[16 * 17];
                std::fill(std::begin(dst), std::end(dst), uint8_t{0xA5});
                ASSERT_EQ(PredictIntraPlane(&ramp, size, dst), PRIM_OK);
                for (int y = 0; y < 17; ++y)
                    for (int x = 0; x < 16; ++x) {
                        // The destination has rows of 16 whatever the size, while the built block
                        // is tight, hence the two different strides. The conditional also keeps
                        // the built block from being indexed outside its size.
                        const bool inside = y < size && x < size;
                        EXPECT_EQ(dst[16 * y + x], inside ? c.block[3][y * size + x] : 0xA5)
                            << "size " << size << " x " << x << " y " << y << " ramp " << ramp.start << ","
                            << ramp.b << "," << ramp.c;
                    }
            }
        }
        uint8_t dst[256];
        const IntraPlaneRamp ramp{0, 0, 0};
        EXPECT_EQ(PredictIntraPlane(nullptr, 16, dst), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictIntraPlane(&ramp, 16, nullptr), PRIM_ERR_NULL_POINTER);
        // Sizes 8 and 16 are accepted above; 4 must be refused.
        EXPECT_EQ(PredictIntraPlane(&ramp, 4, dst), PRIM_ERR_SIZE);
    });
}

// The DC values and plane ramp of a size x size block (16: one DC value,
// 8: one per 4x4 quarter) from the samples around it: p(x, -1) above[x],
// p(-1, y) left[y], the corner p(-1, -1) above[-1].
void ReferenceParameters(int size, const uint8_t* above, const uint8_t* left, uint32_t sides, uint8_t* dc,
                         IntraPlaneRamp* ramp) {
    // Any y below 0 selects the row above, so p(-1, -1) reads above[-1], the corner. The vertical
    // gradient relies on this, as its last term steps from the column up to the corner.
    const auto p = [&](int x, int y) { return static_cast<int32_t>(y < 0 ? above[x] : left[y]); };
    const bool hasTop = sides & kIntraSideTop, hasLeft = sides & kIntraSideLeft;
    // The mean of the present ones of n samples above from x and n left from y.
    const auto mean = [&](bool useTop, int x, bool useLeft, int y, int n) {
        // Sums and counts only the sides in use, then rounds to nearest by adding half the count.
        // Both sides of a 16x16 block give (sum + 16) / 32, one side gives (sum + 8) / 16, and no
        // side gives 128.
        int32_t sum = 0, count = 0;
        for (int i = 0; i < n; ++i) {
            if (useTop) sum += p(x + i, -1), ++count;
            if (useLeft) sum += p(-1, y + i), ++count;
        }
        return static_cast<uint8_t>(count == 0 ? 128 : (sum + count / 2) / count);
    };
    if (size == 16) {
        dc[0] = mean(hasTop, 0, hasLeft, 0, 16);
    } else {
        // Quarters on the diagonal average both sides; the top right one
        // prefers the row above, the bottom left one the column left.
        dc[0] = mean(hasTop, 0, hasLeft, 0, 4);
        // With the preferred side missing, the quarter falls back on the first four samples of the
        // other side: the top right one on left[0..3], the bottom left one on above[0..3]. With
        // neither side, mean returns 128.
        dc[1] = hasTop ? mean(true, 4, false, 0, 4) : mean(false, 0, hasLeft, 0, 4);
        dc[2] = hasLeft ? mean(false, 0, true, 4, 4) : mean(hasTop, 0, false, 0, 4);
        dc[3] = mean(hasTop, 4, hasLeft, 4, 4);
    }
    *ramp = {0, 0, 0};
    // A ramp needs the row, the column and the corner; otherwise it stays {0, 0, 0}, which the
    // entries must write too.
    if (!hasTop || !hasLeft || !(sides & kIntraSideCorner)) return;
    // The scales bring both sizes to the same unit, 1/32 of a sample per position. For a row
    // rising by 1 per column, h is 408 at size 16 and 60 at size 8; 5 * 408 and 34 * 60 are both
    // 2040, and (2040 + 32) >> 6 gives b = 32, one sample per column.
    const int half = size / 2, scale = size == 16 ? 5 : 34;
    int32_t h = 0, v = 0;
    for (int i = 1; i <= half; ++i) {
        // Pairs samples at equal distance from the centre and weights them by that distance. At i
        // = half the lower index is -1, so the corner takes part in both h and v.
        h += i * (p(half - 1 + i, -1) - p(half - 1 - i, -1));
        v += i * (p(-1, half - 1 + i) - p(-1, half - 1 - i));
    }
    const int32_t b = (scale * h + 32) >> 6, c = (scale * v + 32) >> 6;
    // The start folds the centre offset and the rounding into one constant, so a sample is (start
    // + b * x + c * y) >> 5, the form Build uses. With all neighbours at 100, b and c are 0, a is
    // 3200 and start is 3216; 3216 >> 5 gives 100 again.
    const int32_t a = 16 * (p(-1, size - 1) + p(size - 1, -1));
    // Sample (x, y) is (a + b (x - c0) + c (y - c0) + 16) >> 5 about the
    // centre c0 = half - 1.
    *ramp = {static_cast<int16_t>(a - (half - 1) * (b + c) + 16), static_cast<int16_t>(b), static_cast<int16_t>(c)};
}

TEST(IntraSads, EverySlotComputesTheDcValuesAndRamps) {
    ForEachSlot([](CpuDispatchSlot) {
        for (int size : {16, 8}) {
            // Both entries have the same signature, so a single body tests the two sizes; they
            // differ in how many DC values they write.
            const auto call = size == 16 ? ComputeIntra16x16Parameters : ComputeIntraChromaParameters;
            const int values = size == 16 ? 1 : 4;
            for (uint32_t seed = 1; seed <= 60; ++seed) {
                // [0] the corner, then the samples above at an unaligned
                // address; the column left at a pitch of its own, among
                // other bytes.
                uint8_t above[48], leftBytes[16], columnBytes[16 * 12 + 8];
                primtest::FillRandom(above, sizeof above, seed);
                primtest::FillRandom(leftBytes, sizeof leftBytes, seed * 7 + 3);
                primtest::FillRandom(columnBytes, sizeof columnBytes, seed * 5 + 1);
                // Four families by seed: remainder 0 tunes the sums below, 1 is all 255, 2
                // alternates, and 3 splits by seed % 8 into all zero (3) and plain random (7).
                const int shape = static_cast<int>(seed % 4);
                for (int i = 0; i < 48; ++i) {
                    if (shape == 1) above[i] = 255;  // the largest sums and gradients
                    if (shape == 2) above[i] = (i & 1) ? 255 : 0;  // the steepest ramps, both signs
                    if (shape == 3 && seed % 8 == 3) above[i] = 0;
                }
                for (int i = 0; i < 16; ++i) {
                    if (shape == 1) leftBytes[i] = 255;
                    // The opposite parity to the row above. As top starts at an offset that
                    // changes with the seed, the gradients take both signs.
                    if (shape == 2) leftBytes[i] = (i & 1) ? 0 : 255;
                    if (shape == 3 && seed % 8 == 3) leftBytes[i] = 0;
                }
                // Starts at index 1 to 9, so top[-1] exists as the corner and the address varies
                // in alignment. The largest index used is 9 + 15 = 24, well inside the 48 bytes.
                const uint8_t* top = above + 1 + seed % 9;
                if (shape == 0) {
                    // Sums of both sides on every rounding step: one left
                    // sample moved so that the sum falls at a chosen
                    // remainder (the chroma diagonal quarters' of 8 by
                    // left[3] and left[7], the 16x16 one's of 32 by left[15]).
                    const auto settle = [&](int at, int from, int n, int32_t step, int32_t remainder) {
                        // Finds how far the sum is from the wanted remainder, as a value from 0 to
                        // step - 1, and adds it to one left sample. For a sum of 1001, step 8 and
                        // remainder 3, the distance is 2 and the sum becomes 1003. The double
                        // modulo is needed because C++ gives a negative remainder for a negative
                        // dividend.
                        int32_t sum = 0;
                        for (int i = from; i < from + n; ++i) sum += top[i] + leftBytes[i];
                        int32_t v = leftBytes[at] + ((remainder - sum) % step + step) % step;
                        // Taking off a whole step brings the sample back into byte range without
                        // changing the remainder.
                        if (v > 255) v -= step;
                        leftBytes[at] = static_cast<uint8_t>(v);
                    };
                    // The order counts. The last call sums all 16 pairs, so left[3] and left[7]
                    // must already be final, and it moves only left[15], which is outside both
                    // chroma sums. Seeds 4 to 60 give every remainder of 8, and remainders 11 to
                    // 25 of 32, which straddle the rounding point at 16.
                    settle(3, 0, 4, 8, static_cast<int32_t>(seed / 4 % 8));
                    settle(7, 4, 4, 8, static_cast<int32_t>((seed / 4 + 3) % 8));
                    settle(15, 0, 16, 32, static_cast<int32_t>((seed / 4 + 10) % 32));
                }
                const int32_t pitch = static_cast<int32_t>(1 + seed % 12);
                uint8_t* column = columnBytes + seed % 5;
                // Done after the shapes and the settling, so the scattered column carries the
                // final samples. With pitch 12 and offset 4 the last one lands at 4 + 15 * 12 =
                // 184, inside the 200 bytes.
                for (int y = 0; y < size; ++y) column[y * pitch] = leftBytes[y];
                for (uint32_t sides = 0; sides < 8; ++sides) {
                    // The expected array starts with the same values as the output. For size 16
                    // only dc[0] is computed, so the comparison of all four also checks that dc[1]
                    // to dc[3] are left alone.
                    uint8_t dc[4] = {1, 2, 3, 4}, wantDc[4] = {1, 2, 3, 4};
                    // The start values differ from {0, 0, 0}, so an entry that skips the ramp when
                    // a side is missing, instead of clearing it, fails.
                    IntraPlaneRamp ramp{1, 2, 3}, want{};
                    alignas(16) uint8_t left[16];
                    std::memset(left, 9, sizeof left);
                    ReferenceParameters(size, top, leftBytes, sides, wantDc, &want);
                    ASSERT_EQ(call(top, column, pitch, sides, left, dc, &ramp), PRIM_OK);
                    const auto where = testing::Message() << "size " << size << " seed " << seed << " sides " << sides;
                    for (int i = 0; i < 4; ++i) EXPECT_EQ(dc[i], wantDc[i]) << where << " dc " << i;
                    EXPECT_EQ(ramp.start, want.start) << where;
                    EXPECT_EQ(ramp.b, want.b) << where;
                    EXPECT_EQ(ramp.c, want.c) << where;
                    // The column's samples, gathered for the costing; nothing
                    // without it.
                    for (int i = 0; i < 16; ++i)
                        EXPECT_EQ(left[i], (sides & kIntraSideLeft) && i < size ? leftBytes[i] : 9)
                            << where << " left " << i;
                }
            }
            uint8_t bytes[64] = {}, left[16], dc[4] = {7, 7, 7, 7};
            IntraPlaneRamp ramp{1, 2, 3};
            // bytes + 1 leaves room for the corner at index -1, as the mask 7 asks for all three
            // neighbours.
            EXPECT_EQ(call(bytes + 1, bytes, 2, 7, left, nullptr, &ramp), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(call(bytes + 1, bytes, 2, 7, left, dc, nullptr), PRIM_ERR_NULL_POINTER);
            // A pointer is only required when its side is in the mask, so these cases set the bit
            // for the pointer that is null. The left side needs both its source column and the
            // array its samples are gathered into.
            EXPECT_EQ(call(nullptr, bytes, 2, kIntraSideTop, left, dc, &ramp), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(call(bytes, nullptr, 2, kIntraSideLeft, left, dc, &ramp), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(call(bytes, bytes, 2, kIntraSideLeft, nullptr, dc, &ramp), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(call(nullptr, bytes, 2, 7, left, dc, &ramp), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(dc[0], 7);
            EXPECT_EQ(ramp.start, 1);
            // Absent sides are not read.
            EXPECT_EQ(call(nullptr, nullptr, 2, 0, nullptr, dc, &ramp), PRIM_OK);
            // With no neighbour present each DC value that the entry writes is 128.
            for (int i = 0; i < values; ++i) EXPECT_EQ(dc[i], 128);
            // The corner bit alone must not cause a read through the missing row or column: the
            // corner is only used for the ramp, which needs both sides anyway.
            EXPECT_EQ(call(nullptr, bytes, 2, kIntraSideLeft | kIntraSideCorner, left, dc, &ramp), PRIM_OK);
            EXPECT_EQ(call(bytes, nullptr, 2, kIntraSideTop | kIntraSideCorner, nullptr, dc, &ramp), PRIM_OK);
        }
    });
}

// Parameters and SADs of a 16x16 block in one call: as the same slot's two
// entries give them (an absent side costed as a row of the DC value, no ramp
// without all three sides), whatever the bound, on random, extreme and
// near-flat pictures at any pitch.
TEST(IntraSads, EverySlotCosts16x16AsItsParametersAndSads) {
    ForEachSlot([](CpuDispatchSlot) {
        for (const int32_t pitch : {32, 45, -40}) {
            for (int shape = 0; shape < 4; ++shape) {
                const std::vector<uint8_t> bytes = Picture(static_cast<size_t>(std::abs(pitch)) * 18 + 64, shape,
                                                           static_cast<uint32_t>(shape * 31 + pitch + 900));
                // Row 1, column 4 (the neighbours around the block).
                const ptrdiff_t firstRow = pitch < 0 ? static_cast<ptrdiff_t>(-pitch) * 17 : pitch;
                const uint8_t* src = bytes.data() + firstRow + 4;
                for (uint32_t sides = 0; sides < 8; ++sides) {
                    for (const uint32_t bound : {0xFFFFFFFFu, 0u, 200u, 1500u, 4000u}) {
                        const auto where = testing::Message()
                                           << "pitch " << pitch << " shape " << shape << " sides " << sides << " bound " << bound;
                        alignas(16) uint8_t wantLeft[16], gotLeft[16], flat[16];
                        // Equal markers in both arrays, so that without the left side both paths
                        // must leave the array alone to match.
                        std::memset(wantLeft, 0x77, sizeof wantLeft);
                        std::memset(gotLeft, 0x77, sizeof gotLeft);
                        // Here the two sides start with different values, as the DC and the ramp
                        // are written for every mask; if the combined call left one unwritten, the
                        // comparison would fail.
                        uint8_t wantDc = 1, gotDc = 2;
                        IntraPlaneRamp wantRamp{1, 2, 3}, gotRamp{4, 5, 6};
                        ASSERT_EQ(ComputeIntra16x16Parameters(src - pitch, src - 1, pitch, sides, wantLeft, &wantDc,
                                                              &wantRamp),
                                  PRIM_OK);
                        // Has to follow the parameters call, which computes wantDc. A missing row
                        // or column is then costed as a line of that value, so its candidate
                        // equals the DC block.
                        std::memset(flat, wantDc, sizeof flat);
                        uint32_t want[4], got[4];
                        ASSERT_EQ(ComputeIntra16x16Sads(src, pitch, (sides & kIntraSideTop) ? src - pitch : flat,
                                                        (sides & kIntraSideLeft) ? wantLeft : flat, wantDc,
                                                        sides == 7 ? &wantRamp : nullptr, bound, want),
                                  PRIM_OK);
                        ASSERT_EQ(ComputeIntra16x16Costs(src, pitch, sides, bound, gotLeft, &gotDc, &gotRamp, got), PRIM_OK);
                        // Stricter than ExpectWithinTheBound: the two paths must agree even on
                        // values past the bound, so a slot has to stop its costing in the same way
                        // in both entries.
                        for (int m = 0; m < 4; ++m) EXPECT_EQ(got[m], want[m]) << where << " candidate " << m;
                        for (int i = 0; i < 16; ++i) EXPECT_EQ(gotLeft[i], wantLeft[i]) << where << " left " << i;
                        EXPECT_EQ(gotDc, wantDc) << where;
                        EXPECT_EQ(gotRamp.start, wantRamp.start) << where;
                        EXPECT_EQ(gotRamp.b, wantRamp.b) << where;
                        EXPECT_EQ(gotRamp.c, wantRamp.c) << where;
                    }
                }
            }
        }
    });
}

// Both planes in one call: each plane as the same slot's one-plane
// parameters and SADs (left filled with the DC value without the column, the
// SADs from left without the row above, no ramp without all three sides),
// and as Generic, on random, extreme and near-flat pictures at any pitch.
TEST(IntraSads, EverySlotCostsBothChromaPlanesAsItsOnePlaneParts) {
    // Fills the gathered struct before each call, so a field that the entry fails to write keeps
    // 0xA5 and differs from the expected one.
    auto costs = [](const uint8_t* cb, const uint8_t* cr, int32_t pitch, uint32_t sides, IntraChromaGathered& g,
                    uint32_t* out) {
        std::memset(&g, 0xA5, sizeof g);
        return ComputeIntraChromaCosts(cb, cr, pitch, sides, &g, out);
    };
    ForEachSlot([&](CpuDispatchSlot) {
        for (const int32_t pitch : {24, 37, -40}) {
            for (int shape = 0; shape < 4; ++shape) {
                const std::vector<uint8_t> bytes = Picture(static_cast<size_t>(std::abs(pitch)) * 20 + 64, shape,
                                                           static_cast<uint32_t>(shape * 97 + pitch + 500));
                // Row 1 of two 8x8 blocks side by side (cb at column 4, cr at
                // column 14), rows pitch apart, their neighbours around them.
                const ptrdiff_t firstRow = pitch < 0 ? static_cast<ptrdiff_t>(-pitch) * 18 : pitch;
                const uint8_t* cb = bytes.data() + firstRow + 4;
                // The cr block starts 10 columns on, leaving two columns after the 8 of cb. Its
                // left neighbours are therefore picture samples of their own, not part of cb.
                const uint8_t* cr = cb + 10;
                for (uint32_t sides = 0; sides < 8; ++sides) {
                    const auto where = testing::Message() << "pitch " << pitch << " shape " << shape << " sides " << sides;
                    const bool ramp = sides == 7;
                    uint32_t want[4] = {0, 0, 0, 0};
                    IntraChromaGathered wantGathered;
                    std::memset(&wantGathered, 0xA5, sizeof wantGathered);
                    for (int plane = 0; plane < 2; ++plane) {
                        const uint8_t* src = plane ? cr : cb;
                        // These point straight into wantGathered, so the one-plane entry fills the
                        // expected struct field by field.
                        uint8_t* left = wantGathered.left[plane];
                        uint8_t* dc = wantGathered.dc[plane];
                        IntraPlaneRamp& r = wantGathered.ramp[plane];
                        ASSERT_EQ(ComputeIntraChromaParameters(src - pitch, src - 1, pitch, sides, left, dc, &r), PRIM_OK);
                        // Without the column the combined call still delivers a full left array,
                        // holding the first DC value. This must come before the SADs, which use
                        // left as the column and, when the row above is missing, as the row too.
                        if (!(sides & kIntraSideLeft)) std::memset(left, dc[0], 8);
                        uint32_t sads[4];
                        ASSERT_EQ(ComputeIntraChromaSads(src, pitch, (sides & kIntraSideTop) ? src - pitch : left, left,
                                                         dc, ramp ? &r : nullptr, sads),
                                  PRIM_OK);
                        for (int m = 0; m < 4; ++m) want[m] += sads[m];
                    }
                    // Without a ramp each plane reports 0xFFFFFFFF, and adding two of those wraps
                    // to 0xFFFFFFFE. The sum is therefore set back to the single marker that the
                    // combined call returns.
                    if (!ramp) want[3] = 0xFFFFFFFFu;
                    IntraChromaGathered got, generic;
                    uint32_t out[4], genericOut[4];
                    ASSERT_EQ(costs(cb, cr, pitch, sides, got, out), PRIM_OK);
                    {
                        // The braces limit the switch to the Generic slot to this one call;
                        // without them it would last to the end of the loop body.
                        primtest::ScopedSlot reference(CPU_SLOT_GENERIC);
                        ASSERT_EQ(costs(cb, cr, pitch, sides, generic, genericOut), PRIM_OK);
                    }
                    for (int m = 0; m < 4; ++m) {
                        EXPECT_EQ(out[m], want[m]) << where << " cost " << m;
                        EXPECT_EQ(out[m], genericOut[m]) << where << " cost " << m << " against Generic";
                    }
                    for (int plane = 0; plane < 2; ++plane) {
                        for (int i = 0; i < 8; ++i) EXPECT_EQ(got.left[plane][i], wantGathered.left[plane][i]) << where;
                        for (int i = 0; i < 4; ++i) EXPECT_EQ(got.dc[plane][i], wantGathered.dc[plane][i]) << where;
                        EXPECT_EQ(got.ramp[plane].start, wantGathered.ramp[plane].start) << where;
                        EXPECT_EQ(got.ramp[plane].b, wantGathered.ramp[plane].b) << where;
                        EXPECT_EQ(got.ramp[plane].c, wantGathered.ramp[plane].c) << where;
                    }
                }
            }
        }
    });
}

// Both planes' chroma prediction of each mode from gathered values (random,
// extreme, and ramps that clip and wrap) in every slot: each sample as its
// mode's formula gives it, the other bytes of the 16-byte rows untouched.
TEST(IntraSads, EverySlotPredictsBothChromaPlanesFromTheGatheredValues) {
    ForEachSlot([](CpuDispatchSlot) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            IntraChromaGathered g;
            primtest::FillRandom(reinterpret_cast<uint8_t*>(&g), sizeof g, seed);
            // DC values of 255 are the brightest fill a quarter can have. The ramps are assigned
            // afterwards, replacing the random ones.
            if (seed % 4 == 1) std::memset(g.dc, 255, sizeof g.dc);
            const std::vector<IntraPlaneRamp> ramps = Ramps(seed * 13);
            // Different strides through the list give the two planes different entries for most
            // seeds, so a plane that used the other's ramp would show.
            g.ramp[0] = ramps[seed % ramps.size()];
            g.ramp[1] = ramps[(seed * 7 + 3) % ramps.size()];
            uint8_t tops[2][8];
            primtest::FillRandom(tops[0], sizeof tops, seed * 3);
            for (int32_t mode = 0; mode < 4; ++mode) {
                // Each plane takes 128 bytes, eight rows of 16 with the prediction in the first
                // eight columns. The 16 bytes after both planes catch writes past the end.
                alignas(16) uint8_t dst[256 + 16];
                std::memset(dst, 0x5A, sizeof dst);
                ASSERT_EQ(PredictIntraChromaPlanes(mode, tops[0], tops[1], &g, dst), PRIM_OK);
                for (int plane = 0; plane < 2; ++plane) {
                    for (int y = 0; y < 8; ++y) {
                        for (int x = 0; x < 16; ++x) {
                            // The chroma mode numbers run DC, horizontal, vertical, ramp, which is
                            // not the order of the SAD outputs (vertical, horizontal, DC, ramp).
                            // An index taken from one cannot be used for the other.
                            const uint8_t want = x >= 8 ? 0x5A
                                                 : mode == 0 ? g.dc[plane][(y >= 4 ? 2 : 0) + (x >= 4 ? 1 : 0)]
                                                 : mode == 1 ? g.left[plane][y]
                                                 : mode == 2 ? tops[plane][x]
                                                             : IntraRampSample(g.ramp[plane], x, y);
                            EXPECT_EQ(dst[128 * plane + 16 * y + x], want)
                                << "mode " << mode << " plane " << plane << " x " << x << " y " << y << " seed " << seed;
                        }
                    }
                }
                for (int i = 256; i < 256 + 16; ++i) EXPECT_EQ(dst[i], 0x5A);
            }
            // The rows above are read only by vertical.
            uint8_t dst[256];
            EXPECT_EQ(PredictIntraChromaPlanes(0, nullptr, nullptr, &g, dst), PRIM_OK);
            EXPECT_EQ(PredictIntraChromaPlanes(3, nullptr, nullptr, &g, dst), PRIM_OK);
        }
        uint8_t dst[256], top[8] = {};
        std::memset(dst, 3, sizeof dst);
        IntraChromaGathered g{};
        EXPECT_EQ(PredictIntraChromaPlanes(0, top, top, nullptr, dst), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictIntraChromaPlanes(0, top, top, &g, nullptr), PRIM_ERR_NULL_POINTER);
        // Vertical needs both rows, so each is left out in turn. Modes just outside 0 to 3 are
        // refused as a size error.
        EXPECT_EQ(PredictIntraChromaPlanes(2, nullptr, top, &g, dst), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictIntraChromaPlanes(2, top, nullptr, &g, dst), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictIntraChromaPlanes(4, top, top, &g, dst), PRIM_ERR_SIZE);
        EXPECT_EQ(PredictIntraChromaPlanes(-1, top, top, &g, dst), PRIM_ERR_SIZE);
        for (uint8_t b : dst) EXPECT_EQ(b, 3);
    });
}

// Predicting both chroma planes and costing their residual in one call: the
// same prediction bytes and the same SADs and sums as the slot's two one-step
// entries and as Generic, for every mode from random and extreme gathered
// values (ramps that clip and wrap) against random, extreme and near-flat
// pictures at any pitch; the other bytes of the rows untouched.
TEST(IntraSads, EverySlotPredictsAndCostsBothChromaPlanesAsItsTwoSteps) {
    // Holds all outputs of one call with markers around and in them. Each of the eight entries
    // covers 16 of the 128 predicted samples, so a real SAD is at most 4080 and a sum lies within
    // -4080 to 4080; 0xABCD and -0x1234 (-4660) are outside those ranges.
    struct Result {
        alignas(16) uint8_t dst[256 + 16];
        uint16_t sads[8];
        int16_t sums[8];
        void Clear() {
            std::memset(dst, 0x5A, sizeof dst);
            std::fill(std::begin(sads), std::end(sads), 0xABCD);
            std::fill(std::begin(sums), std::end(sums), -0x1234);
        }
    };
    auto expectSame = [](const Result& got, const Result& want, const testing::Message& where) {
        // Compares the whole buffer, including the unused columns and the 16 bytes at the end, so
        // stray writes count as differences.
        for (size_t i = 0; i < sizeof got.dst; ++i) EXPECT_EQ(got.dst[i], want.dst[i]) << where << " byte " << i;
        for (int b = 0; b < 8; ++b) {
            EXPECT_EQ(got.sads[b], want.sads[b]) << where << " block " << b;
            EXPECT_EQ(got.sums[b], want.sums[b]) << where << " block " << b;
        }
    };
    ForEachSlot([&](CpuDispatchSlot) {
        uint32_t seed = 40;
        for (const int32_t pitch : {24, 37, -40}) {
            for (int shape = 0; shape < 4; ++shape) {
                const std::vector<uint8_t> bytes = Picture(static_cast<size_t>(std::abs(pitch)) * 20 + 64, shape,
                                                           static_cast<uint32_t>(shape * 31 + pitch + 900));
                const ptrdiff_t firstRow = pitch < 0 ? static_cast<ptrdiff_t>(-pitch) * 18 : pitch;
                const uint8_t* cb = bytes.data() + firstRow + 4;
                const uint8_t* cr = cb + 10;
                const std::vector<IntraPlaneRamp> ramps = Ramps(static_cast<uint32_t>(shape + 7));
                for (int trial = 0; trial < 6; ++trial, ++seed) {
                    IntraChromaGathered g;
                    primtest::FillRandom(reinterpret_cast<uint8_t*>(&g), sizeof g, seed);
                    // Trials 1 and 2 take the extremes, the others stay random. The ramps are set
                    // after the memset and so still come from the list.
                    if (trial == 1) std::memset(&g, 255, sizeof g);
                    if (trial == 2) std::memset(&g, 0, sizeof g);
                    g.ramp[0] = ramps[(seed * 3) % ramps.size()];
                    g.ramp[1] = ramps[(seed * 7 + 1) % ramps.size()];
                    for (int32_t mode = 0; mode < 4; ++mode) {
                        const auto where = testing::Message()
                                           << "pitch " << pitch << " shape " << shape << " seed " << seed << " mode " << mode;
                        Result want, got, generic;
                        want.Clear();
                        got.Clear();
                        generic.Clear();
                        // The separate prediction is handed the rows above explicitly. The
                        // combined call below has no such parameter and must find them itself, one
                        // pitch before each source block.
                        ASSERT_EQ(PredictIntraChromaPlanes(mode, cb - pitch, cr - pitch, &g, want.dst), PRIM_OK);
                        // Costs the prediction just made in want.dst, whose rows are 16 bytes
                        // apart whatever the pitch of the picture.
                        ASSERT_EQ(ComputeChromaResidualSads(cb, cr, pitch, want.dst, 16, want.sads, want.sums), PRIM_OK);
                        ASSERT_EQ(PredictAndCostIntraChromaPlanes(mode, &g, cb, cr, pitch, got.dst, got.sads, got.sums),
                                  PRIM_OK);
                        {
                            primtest::ScopedSlot reference(CPU_SLOT_GENERIC);
                            ASSERT_EQ(PredictAndCostIntraChromaPlanes(mode, &g, cb, cr, pitch, generic.dst, generic.sads,
                                                                      generic.sums),
                                      PRIM_OK);
                        }
                        expectSame(got, want, where);
                        // Appending needs a copy, because where is const and is used for the other
                        // comparison as well.
                        expectSame(got, generic, testing::Message(where) << " against Generic");
                    }
                }
            }
        }
        Result r;
        r.Clear();
        // A copy taken before the failing calls, so that one comparison at the end covers the
        // prediction, the SADs and the sums.
        const Result untouched = r;
        IntraChromaGathered g{};
        uint8_t block[64] = {};
        // Leaves space before the block, so src - 4, the row above, would still be inside the
        // array.
        const uint8_t* src = block + 24;
        EXPECT_EQ(PredictAndCostIntraChromaPlanes(0, nullptr, src, src, 4, r.dst, r.sads, r.sums), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntraChromaPlanes(0, &g, nullptr, src, 4, r.dst, r.sads, r.sums), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntraChromaPlanes(0, &g, src, nullptr, 4, r.dst, r.sads, r.sums), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntraChromaPlanes(0, &g, src, src, 4, nullptr, r.sads, r.sums), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntraChromaPlanes(0, &g, src, src, 4, r.dst, nullptr, r.sums), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntraChromaPlanes(0, &g, src, src, 4, r.dst, r.sads, nullptr), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntraChromaPlanes(4, &g, src, src, 4, r.dst, r.sads, r.sums), PRIM_ERR_SIZE);
        EXPECT_EQ(PredictAndCostIntraChromaPlanes(-1, &g, src, src, 4, r.dst, r.sads, r.sums), PRIM_ERR_SIZE);
        expectSame(r, untouched, testing::Message() << "after the failed calls");
    });
}

// The chosen 16x16 prediction and its residual's block sums in one call: the
// same prediction bytes and the same SADs and sums as the prediction made row
// by row (the ramp by the slot's PredictIntraPlane) and then costed by the
// slot's ComputeResidualSads, and as Generic, for every mode from random and
// extreme gathered values (ramps that clip and wrap) against random, extreme,
// near-flat and ramp pictures at any pitch; the bytes after the prediction
// untouched.
TEST(IntraSads, EverySlotPredictsAndCostsThe16x16AsItsTwoSteps) {
    // The 16x16 counterpart of the chroma result: 256 predicted bytes without gaps, 16 guard
    // bytes, and one SAD and one sum for each sixteenth of the block.
    struct Result {
        alignas(16) uint8_t dst[256 + 16];
        uint16_t sads[16];
        int16_t sums[16];
        void Clear() {
            std::memset(dst, 0x5A, sizeof dst);
            std::fill(std::begin(sads), std::end(sads), 0xABCD);
            std::fill(std::begin(sums), std::end(sums), -0x1234);
        }
    };
    auto expectSame = [](const Result& got, const Result& want, const testing::Message& where) {
        for (size_t i = 0; i < sizeof got.dst; ++i) EXPECT_EQ(got.dst[i], want.dst[i]) << where << " byte " << i;
        for (int b = 0; b < 16; ++b) {
            EXPECT_EQ(got.sads[b], want.sads[b]) << where << " block " << b;
            EXPECT_EQ(got.sums[b], want.sums[b]) << where << " block " << b;
        }
    };
    ForEachSlot([&](CpuDispatchSlot) {
        uint32_t seed = 70;
        for (const int32_t pitch : {32, 41, -48}) {
            for (int shape = 0; shape < 4; ++shape) {
                const std::vector<uint8_t> bytes = Picture(static_cast<size_t>(std::abs(pitch)) * 19 + 64, shape,
                                                           static_cast<uint32_t>(shape * 17 + pitch + 500));
                // A negative pitch starts 17 rows in, so that the 15 rows after the first and the
                // row above it all stay inside the picture.
                const ptrdiff_t firstRow = pitch < 0 ? static_cast<ptrdiff_t>(-pitch) * 17 : pitch;
                const uint8_t* src = bytes.data() + firstRow + 3;
                const std::vector<IntraPlaneRamp> ramps = Ramps(static_cast<uint32_t>(shape + 11));
                for (int trial = 0; trial < 6; ++trial, ++seed) {
                    IntraLumaGathered g;
                    primtest::FillRandom(reinterpret_cast<uint8_t*>(&g), sizeof g, seed);
                    if (trial == 1) std::memset(&g, 255, sizeof g);
                    if (trial == 2) std::memset(&g, 0, sizeof g);
                    g.ramp = ramps[(seed * 5) % ramps.size()];
                    for (int32_t mode = 0; mode < 4; ++mode) {
                        const auto where = testing::Message()
                                           << "pitch " << pitch << " shape " << shape << " seed " << seed << " mode " << mode;
                        Result want, got, generic;
                        want.Clear();
                        got.Clear();
                        generic.Clear();
                        for (int y = 0; y < 16; ++y) {
                            uint8_t* row = want.dst + 16 * y;
                            // Luma modes run vertical, horizontal, DC, ramp, unlike the chroma
                            // ones. The row above is not part of the gathered values; it is taken
                            // from the picture at src - pitch.
                            if (mode == 0) std::memcpy(row, src - pitch, 16);
                            if (mode == 1) std::memset(row, g.left[y], 16);
                            if (mode == 2) std::memset(row, g.dc, 16);
                        }
                        if (mode == 3) {
                            // The ramp is made for the whole block at once, after the row loop,
                            // which writes nothing for mode 3.
                            ASSERT_EQ(PredictIntraPlane(&g.ramp, 16, want.dst), PRIM_OK);
                        }
                        ASSERT_EQ(ComputeResidualSads(src, pitch, want.dst, 16, 4, want.sads, want.sums), PRIM_OK);
                        ASSERT_EQ(PredictAndCostIntra16x16(mode, &g, src, pitch, got.dst, got.sads, got.sums), PRIM_OK);
                        {
                            primtest::ScopedSlot reference(CPU_SLOT_GENERIC);
                            ASSERT_EQ(PredictAndCostIntra16x16(mode, &g, src, pitch, generic.dst, generic.sads,
                                                               generic.sums),
                                      PRIM_OK);
                        }
                        expectSame(got, want, where);
                        expectSame(got, generic, testing::Message(where) << " against Generic");
                    }
                }
            }
        }
        Result r;
        r.Clear();
        const Result untouched = r;
        IntraLumaGathered g{};
        uint8_t block[16 * 17] = {};
        // The first 16 bytes act as the row above, so src - 16 is a valid address for mode 0.
        const uint8_t* src = block + 16;
        EXPECT_EQ(PredictAndCostIntra16x16(0, nullptr, src, 16, r.dst, r.sads, r.sums), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntra16x16(0, &g, nullptr, 16, r.dst, r.sads, r.sums), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntra16x16(0, &g, src, 16, nullptr, r.sads, r.sums), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntra16x16(0, &g, src, 16, r.dst, nullptr, r.sums), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntra16x16(0, &g, src, 16, r.dst, r.sads, nullptr), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(PredictAndCostIntra16x16(4, &g, src, 16, r.dst, r.sads, r.sums), PRIM_ERR_SIZE);
        EXPECT_EQ(PredictAndCostIntra16x16(-1, &g, src, 16, r.dst, r.sads, r.sums), PRIM_ERR_SIZE);
        expectSame(r, untouched, testing::Message() << "after the failed calls");
    });
}

TEST(IntraSads, NullPointersWriteNothing) {
    ForEachSlot([](CpuDispatchSlot) {
        uint8_t block[256] = {};
        uint32_t out[4] = {5, 5, 5, 5};
        // The ramp pointer is null in all the SAD calls here and is no error in itself, as the
        // candidate tests show; the other null pointer is what must be reported.
        EXPECT_EQ(ComputeIntra16x16Sads(nullptr, 16, block, block, 0, nullptr, 0, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntra16x16Sads(block, 16, nullptr, block, 0, nullptr, 0, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntra16x16Sads(block, 16, block, nullptr, 0, nullptr, 0, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntra16x16Sads(block, 16, block, block, 0, nullptr, 0, nullptr), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntraChromaSads(block, 16, block, block, nullptr, nullptr, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntraChromaSads(nullptr, 16, block, block, block, nullptr, out), PRIM_ERR_NULL_POINTER);
        uint8_t left[16], dc = 0;
        IntraPlaneRamp ramp{};
        EXPECT_EQ(ComputeIntra16x16Costs(nullptr, 16, 7, 0, left, &dc, &ramp, out), PRIM_ERR_NULL_POINTER);
        // block + 40 with pitch 16 leaves the row above and the corner inside the array, so only
        // the null argument is wrong.
        EXPECT_EQ(ComputeIntra16x16Costs(block + 40, 16, 7, 0, nullptr, &dc, &ramp, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntra16x16Costs(block + 40, 16, 7, 0, left, nullptr, &ramp, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntra16x16Costs(block + 40, 16, 7, 0, left, &dc, nullptr, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntra16x16Costs(block + 40, 16, 7, 0, left, &dc, &ramp, nullptr), PRIM_ERR_NULL_POINTER);
        IntraChromaGathered gathered;
        EXPECT_EQ(ComputeIntraChromaCosts(nullptr, block + 40, 16, 7, &gathered, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntraChromaCosts(block + 40, nullptr, 16, 7, &gathered, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntraChromaCosts(block + 40, block + 60, 16, 7, nullptr, out), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeIntraChromaCosts(block + 40, block + 60, 16, 7, &gathered, nullptr), PRIM_ERR_NULL_POINTER);
        // All calls that were given out share it, so a write by any of them, in either block size,
        // would show here.
        for (uint32_t v : out) EXPECT_EQ(v, 5u);
    });
}

}  // namespace
