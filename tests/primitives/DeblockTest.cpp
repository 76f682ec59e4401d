/*
 * Tests the deblocking filters against a scalar reference that works sample by sample.
 * ReferenceLine filters one line across an edge; ReferenceMacroblock and ReferenceSegment gather
 * lines from a plane, pass them through it and write them back. The tests build content and
 * EdgeArgs, run the reference on a copy and the real function on the input, and mostly compare
 * whole planes, so that a write into the margins fails too. Random generators are seeded afresh
 * inside the slot callback, so each slot is given the same inputs.
 */
#include "PrimitiveTestHarness.h"

#include "block/H264Tables.h"
#include "block/deblock/Deblock.h"
#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using primtest::ForEachSlot;

// Clause 8.7.2.3 and 8.7.2.4 for one line, 32-bit arithmetic: p[i], q[i]
// are the samples at distance i from the edge.
void ReferenceLine(int* p, int* q, bool chroma, int bs, int alpha, int beta, int tc0) {
    // Works in place on four samples a side and changes at most three, p[3] and q[3] being inputs
    // alone. p[2] and q[2] are read for chroma too, so the caller must fill them even though they
    // do not affect a chroma result. tc0 matters for bS 1 to 3 only.
    auto clip3 = [](int lo, int hi, int v) { return std::min(hi, std::max(lo, v)); };
    // The comparisons are strict, so alpha 0 or beta 0 turns the filter off whatever the samples
    // are.
    const bool filter = bs > 0 && std::abs(p[0] - q[0]) < alpha && std::abs(p[1] - p[0]) < beta &&
                        std::abs(q[1] - q[0]) < beta;
    if (!filter) return;
    const int ap = std::abs(p[2] - p[0]) < beta, aq = std::abs(q[2] - q[0]) < beta;
    // The results go to separate arrays because the formulas below need the unfiltered neighbours;
    // writing p[0] at once would spoil the value of p[1].
    int np[3] = {p[0], p[1], p[2]}, nq[3] = {q[0], q[1], q[2]};
    if (bs < 4) {
        // With p 66, 64, 62, q 72, 74, 75, beta 6 and tc0 1, both ap and aq are 1 and luma tc is
        // 3. delta is (24 - 10 + 4) >> 3 = 2, giving p[0] 68 and q[0] 70. p[1] and q[1] move by at
        // most tc0, to 65 and 73.
        const int tc = chroma ? tc0 + 1 : tc0 + ap + aq;
        const int delta = clip3(-tc, tc, ((((q[0] - p[0]) << 2) + (p[1] - q[1]) + 4) >> 3));
        np[0] = clip3(0, 255, p[0] + delta);
        nq[0] = clip3(0, 255, q[0] - delta);
        if (!chroma && ap) np[1] = p[1] + clip3(-tc0, tc0, (p[2] + ((p[0] + q[0] + 1) >> 1) - (p[1] << 1)) >> 1);
        if (!chroma && aq) nq[1] = q[1] + clip3(-tc0, tc0, (q[2] + ((p[0] + q[0] + 1) >> 1) - (q[1] << 1)) >> 1);
    } else {
        // At alpha 40 the limit is 12: a step of 11 may take the strong luma filter that changes
        // three samples a side, while a step of 12 gets the weaker one that changes only the
        // nearest sample. Each side decides for itself through ap and aq.
        const bool small = std::abs(p[0] - q[0]) < ((alpha >> 2) + 2);
        if (!chroma && ap && small) {
            np[0] = (p[2] + 2 * p[1] + 2 * p[0] + 2 * q[0] + q[1] + 4) >> 3;
            np[1] = (p[2] + p[1] + p[0] + q[0] + 2) >> 2;
            np[2] = (2 * p[3] + 3 * p[2] + p[1] + p[0] + q[0] + 4) >> 3;
        } else {
            np[0] = (2 * p[1] + p[0] + q[1] + 2) >> 2;
        }
        if (!chroma && aq && small) {
            nq[0] = (p[1] + 2 * p[0] + 2 * q[0] + 2 * q[1] + q[2] + 4) >> 3;
            nq[1] = (p[0] + q[0] + q[1] + q[2] + 2) >> 2;
            nq[2] = (2 * q[3] + 3 * q[2] + q[1] + q[0] + p[0] + 4) >> 3;
        } else {
            nq[0] = (2 * q[1] + q[0] + p[1] + 2) >> 2;
        }
    }
    for (int i = 0; i < 3; ++i) {
        p[i] = np[i];
        q[i] = nq[i];
    }
}

// A plane with a 16-sample margin on every side around a 16x16 (or 8x8) block.
struct Plane {
    static constexpr int kStep = 48, kMargin = 16;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kStep * kStep);
    // The address is worked out on each call, so a copied Plane points into its own bytes. The
    // block starts at byte 16 * 48 + 16 = 784, and the margin before it gives the p side of edge 0
    // samples to read.
    uint8_t* block() { return bytes.data() + kMargin * kStep + kMargin; }
    uint8_t& at(int y, int x) { return block()[y * kStep + x]; }
};

// Smooth content with a step across each 4-sample boundary, so that the
// sample tests pass and fail in about equal measure.
void FillEdgeContent(Plane& plane, std::mt19937& rng, int spread) {
    // A spread of 4 means jumps of up to 12 at each fourth sample and jitter of up to 2 on the
    // samples themselves.
    std::uniform_int_distribution<int> base(30, 225), noise(-spread, spread);
    for (int y = 0; y < Plane::kStep; ++y) {
        int v = base(rng);
        for (int x = 0; x < Plane::kStep; ++x) {
            // The margin of 16 is a multiple of 4, so these jumps fall exactly on the block's
            // edges.
            if (x % 4 == 0) v = std::min(255, std::max(0, v + noise(rng) * 3));
            plane.bytes[y * Plane::kStep + x] = static_cast<uint8_t>(std::min(255, std::max(0, v + noise(rng) / 2)));
        }
    }
    if (rng() % 2) {  // transpose half of the planes so horizontal edges see the steps too
        // Only x < y is visited: going over the whole square would swap each pair twice and
        // restore the plane.
        for (int y = 0; y < Plane::kStep; ++y)
            for (int x = 0; x < y; ++x) std::swap(plane.bytes[y * Plane::kStep + x], plane.bytes[x * Plane::kStep + y]);
    }
}

// alpha[0] and beta[0] belong to the macroblock edge, [1] to the inner ones. bs holds four
// segments for each of four edges, for luma and chroma alike; tc0 is laid out the same way for
// luma but packed to four entries an edge for the two chroma edges.
struct EdgeArgs {
    uint8_t alpha[2], beta[2], tc0[16], bs[16];
};

// Applies the reference to a whole macroblock (luma 16x16 or chroma 8x8).
void ReferenceMacroblock(Plane& plane, bool chroma, bool vertical, const EdgeArgs& a) {
    const int edges = chroma ? 2 : 4, lines = chroma ? 8 : 16;
    // The edges go left to right or top to bottom, and the order counts: edge e reads four samples
    // back, and edge e - 1 may have changed three of them.
    for (int e = 0; e < edges; ++e) {
        for (int l = 0; l < lines; ++l) {
            const int bs = chroma ? a.bs[8 * e + l / 2] : a.bs[4 * e + l / 4];
            const int tc0 = chroma ? a.tc0[4 * e + l / 2] : a.tc0[4 * e + l / 4];
            const int k = chroma ? e : (e ? 1 : 0);
            int p[4], q[4];
            auto sample = [&](int d) -> uint8_t& {  // d < 0: p side
                return vertical ? plane.at(l, 4 * e + d) : plane.at(4 * e + d, l);
            };
            for (int i = 0; i < 4; ++i) {
                p[i] = sample(-1 - i);
                q[i] = sample(i);
            }
            ReferenceLine(p, q, chroma, bs, a.alpha[k], a.beta[k], tc0);
            for (int i = 0; i < 3; ++i) {
                sample(-1 - i) = static_cast<uint8_t>(p[i]);
                sample(i) = static_cast<uint8_t>(q[i]);
            }
        }
    }
}

using EdgesFn = PrimStatus (*)(uint8_t*, int32_t, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*);
struct EdgeOp {
    const char* name;
    EdgesFn fn;
    bool chroma, vertical;
};
// The lambdas capture nothing, so they convert to the plain function pointers of EdgesFn. The two
// flags tell the reference which layout of bS and tC0 and which direction to use, and must agree
// with the function called.
const EdgeOp kEdgeOps[] = {
    {"luma vertical", [](uint8_t* s, int32_t st, const uint8_t* a, const uint8_t* b, const uint8_t* t, const uint8_t* bs) {
         return DeblockLumaVerticalEdges(s, st, a, b, t, bs);
     }, false, true},
    {"luma horizontal", [](uint8_t* s, int32_t st, const uint8_t* a, const uint8_t* b, const uint8_t* t, const uint8_t* bs) {
         return DeblockLumaHorizontalEdges(s, st, a, b, t, bs);
     }, false, false},
    {"chroma vertical", [](uint8_t* s, int32_t st, const uint8_t* a, const uint8_t* b, const uint8_t* t, const uint8_t* bs) {
         return DeblockChromaVerticalEdges(s, st, a, b, t, bs);
     }, true, true},
    {"chroma horizontal", [](uint8_t* s, int32_t st, const uint8_t* a, const uint8_t* b, const uint8_t* t, const uint8_t* bs) {
         return DeblockChromaHorizontalEdges(s, st, a, b, t, bs);
     }, true, false},
};

// Once on a block aligned to 16 bytes, as the encoder's pictures are, and
// once off it.
void ExpectMatchesReference(const EdgeOp& op, const Plane& input, const EdgeArgs& a) {
    Plane expected = input;
    ReferenceMacroblock(expected, op.chroma, op.vertical, a);
    for (int shift : {0, 1}) {
        // The block offset of 784 and the step of 48 are multiples of 16, so shift 0 puts each row
        // of the block on a 16-byte boundary and shift 1 none of them. The spare bytes make room
        // for the end of the shifted copy.
        alignas(16) uint8_t buffer[Plane::kStep * Plane::kStep + 16];
        uint8_t* const base = buffer + shift;
        std::copy(input.bytes.begin(), input.bytes.end(), base);
        // A failed ASSERT returns from this helper alone, which is why the callers' loops test
        // HasFatalFailure() after it.
        ASSERT_EQ(op.fn(base + Plane::kMargin * Plane::kStep + Plane::kMargin, Plane::kStep, a.alpha, a.beta, a.tc0,
                        a.bs),
                  PRIM_OK);
        ASSERT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), base))
            << op.name << (shift ? ", unaligned" : ", aligned");
    }
}

// The macroblock edge with one bS for all segments, through every alpha and
// beta of the standard's tables (indexA, indexB) and the tC0 of indexA.
TEST(DeblockEdges, EverySlotMatchesTheStandardForEveryBsIndexAAndIndexB) {
    ForEachSlot([&](CpuDispatchSlot) {
        for (const EdgeOp& op : kEdgeOps) {
            std::mt19937 rng(7);
            // When indexA % 4 equals bs % 4, indexB takes all 52 values; otherwise it goes in
            // fives from 0 to 50. Over the four strengths each indexA therefore gets the full
            // sweep of indexB exactly once.
            for (int bs = 1; bs <= 4; ++bs)
                for (int indexA = 0; indexA <= 51; ++indexA)
                    for (int indexB = 0; indexB <= 51; indexB += (indexA % 4 == bs % 4 ? 1 : 5)) {
                        EdgeArgs a{};
                        a.alpha[0] = DeblockAlphaTable[indexA];
                        a.beta[0] = DeblockBetaTable[indexB];
                        a.alpha[1] = a.beta[1] = 0;
                        for (int s = 0; s < 4; ++s) {
                            a.bs[s] = static_cast<uint8_t>(bs);
                            // The tC0 table is indexed by bS - 1 for bS 1 to 3, so bS 4 must not
                            // reach it; its filter does not use tC0.
                            a.tc0[s] = bs < 4 ? DeblockTc0Table[indexA][bs - 1] : 0;
                        }
                        Plane plane;
                        FillEdgeContent(plane, rng, 1 + indexB / 4);
                        ExpectMatchesReference(op, plane, a);
                        if (HasFatalFailure()) return;
                    }
        }
    });
}

// Whole macroblocks with strengths as the deblocking stage makes them.
TEST(DeblockEdges, EverySlotMatchesTheReferenceOnRandomMacroblocks) {
    ForEachSlot([&](CpuDispatchSlot) {
        std::mt19937 rng(13);
        for (int n = 0; n < 400; ++n)
            for (const EdgeOp& op : kEdgeOps) {
                EdgeArgs a{};
                const bool strongEdge = n % 3 == 0;
                for (int i = 0; i < 16; ++i) {
                    a.bs[i] = static_cast<uint8_t>(i < 4 && strongEdge ? 4 : rng() % 4);
                    a.tc0[i] = static_cast<uint8_t>(rng() % 26);
                }
                // This comes after the strengths are drawn, so it also clears the bS 4 of a strong
                // edge: at n = 21 the macroblock edge is left alone while inner ones may be
                // filtered.
                if (n % 7 == 0) std::fill(a.bs, a.bs + 4, 0);
                for (int k = 0; k < 2; ++k) {
                    // Thresholds are mostly narrow, alpha below 60 and beta below 19. One case in
                    // five draws alpha from the whole byte range, and another in five does so for
                    // beta.
                    a.alpha[k] = static_cast<uint8_t>(n % 5 == 0 ? rng() % 256 : rng() % 60);
                    a.beta[k] = static_cast<uint8_t>(n % 5 == 1 ? rng() % 256 : rng() % 19);
                }
                Plane plane;
                FillEdgeContent(plane, rng, 1 + n % 9);
                ExpectMatchesReference(op, plane, a);
                if (HasFatalFailure()) return;
            }
    });
}

// Samples of any value with thresholds that pass nearly every line: the
// filters' whole range of sums and differences, clipping at 0 and 255.
TEST(DeblockEdges, EverySlotMatchesTheReferenceOnNoiseWithWideThresholds) {
    ForEachSlot([&](CpuDispatchSlot) {
        std::mt19937 rng(5);
        for (int n = 0; n < 300; ++n)
            for (const EdgeOp& op : kEdgeOps) {
                EdgeArgs a{};
                for (int i = 0; i < 16; ++i) {
                    a.bs[i] = static_cast<uint8_t>(i < 4 && n % 2 ? 4 : 1 + rng() % 3);
                    a.tc0[i] = static_cast<uint8_t>(n % 4 == 0 ? 25 : rng() % 26);
                }
                for (int k = 0; k < 2; ++k) {
                    a.alpha[k] = static_cast<uint8_t>(n % 3 ? 255 : 1 + rng() % 255);
                    a.beta[k] = static_cast<uint8_t>(n % 3 ? 255 : 1 + rng() % 255);
                }
                Plane plane;
                // One case in five holds bright samples, 200 to 255, and one in five dark ones, 0
                // to 55, where corrections can run into the clip limits; the rest use the full
                // range.
                const int low = n % 5 == 0 ? 200 : 0, high = n % 5 == 1 ? 55 : 255;
                std::uniform_int_distribution<int> sample(low, std::max(low, high));
                for (uint8_t& b : plane.bytes) b = static_cast<uint8_t>(sample(rng));
                ExpectMatchesReference(op, plane, a);
                if (HasFatalFailure()) return;
            }
    });
}

// Every pattern of filtered and unfiltered edges: an edge after a gap, or
// the last one, must not take or leave the columns of another.
TEST(DeblockEdges, EverySlotMatchesTheReferenceForEveryPatternOfFilteredEdges) {
    ForEachSlot([&](CpuDispatchSlot) {
        std::mt19937 rng(29);
        for (int pattern = 0; pattern < 16; ++pattern)
            for (int n = 0; n < 6; ++n)
                for (const EdgeOp& op : kEdgeOps) {
                    EdgeArgs a{};
                    for (int i = 0; i < 16; ++i) {
                        // Bit i / 4 of pattern switches a group of four segments. Pattern 5 allows
                        // edges 0 and 2 of luma, or both chroma edges, since chroma reads groups 0
                        // and 2 alone. Inner edges may draw bS 4 here too.
                        a.bs[i] = static_cast<uint8_t>((pattern >> (i / 4)) & 1 ? 1 + rng() % 4 : 0);
                        a.tc0[i] = static_cast<uint8_t>(rng() % 26);
                    }
                    for (int k = 0; k < 2; ++k) {
                        a.alpha[k] = static_cast<uint8_t>(1 + rng() % 80);
                        a.beta[k] = static_cast<uint8_t>(1 + rng() % 24);
                    }
                    Plane plane;
                    FillEdgeContent(plane, rng, 1 + n);
                    ExpectMatchesReference(op, plane, a);
                    if (HasFatalFailure()) return;
                }
    });
}

// Both chroma planes in one call, as two single-plane calls would filter
// them: noise and smooth content, every strength, wide and narrow thresholds.
TEST(DeblockEdges, EverySlotFiltersBothChromaPlanesAsTheReference) {
    using PairFn = PrimStatus (*)(uint8_t*, uint8_t*, int32_t, const uint8_t*, const uint8_t*, const uint8_t*,
                                  const uint8_t*);
    const struct {
        PairFn fn;
        bool vertical;
    } ops[] = {{[](uint8_t* cb, uint8_t* cr, int32_t st, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                   const uint8_t* bs) { return DeblockChromaPairVerticalEdges(cb, cr, st, a, b, t, bs); }, true},
               {[](uint8_t* cb, uint8_t* cr, int32_t st, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                   const uint8_t* bs) { return DeblockChromaPairHorizontalEdges(cb, cr, st, a, b, t, bs); }, false}};
    ForEachSlot([&](CpuDispatchSlot) {
        std::mt19937 rng(17);
        for (int n = 0; n < 400; ++n)
            for (const auto& op : ops) {
                EdgeArgs a{};
                for (int i = 0; i < 16; ++i) {
                    a.bs[i] = static_cast<uint8_t>(i < 4 && n % 3 == 0 ? 4 : rng() % 5);
                    a.tc0[i] = static_cast<uint8_t>(rng() % 26);
                }
                if (n % 7 == 0) std::fill(a.bs, a.bs + 4, 0);
                for (int k = 0; k < 2; ++k) {
                    a.alpha[k] = static_cast<uint8_t>(n % 4 == 0 ? 255 : n % 4 == 1 ? rng() % 256 : rng() % 60);
                    a.beta[k] = static_cast<uint8_t>(n % 4 == 0 ? 255 : n % 4 == 2 ? rng() % 256 : rng() % 19);
                }
                // One buffer holds both planes, Cr 24 rows below Cb.
                Plane planes;
                // The buffer has 72 rows. Read as planes of 48 rows, Cb covers rows 0 to 47 with
                // its block at 16 to 23, and Cr rows 24 to 71 with its block at 40 to 47. The two
                // share rows 24 to 47, but filtering Cb stays above them.
                planes.bytes.resize(Plane::kStep * (Plane::kStep + 24));
                if (n % 2) {
                    for (uint8_t& b : planes.bytes) b = static_cast<uint8_t>(rng());
                } else {
                    Plane top, bottom;
                    FillEdgeContent(top, rng, 1 + n % 9);
                    FillEdgeContent(bottom, rng, 1 + n % 9);
                    std::copy(top.bytes.begin(), top.bytes.end(), planes.bytes.begin());
                    std::copy(bottom.bytes.begin() + 24 * Plane::kStep, bottom.bytes.end(),
                              planes.bytes.begin() + Plane::kStep * Plane::kStep);
                }
                Plane cb, cr;
                std::copy(planes.bytes.begin(), planes.bytes.begin() + Plane::kStep * Plane::kStep, cb.bytes.begin());
                std::copy(planes.bytes.begin() + 24 * Plane::kStep, planes.bytes.end(), cr.bytes.begin());
                ReferenceMacroblock(cb, true, op.vertical, a);
                ReferenceMacroblock(cr, true, op.vertical, a);
                uint8_t* cbBlock = planes.block();
                ASSERT_EQ(op.fn(cbBlock, cbBlock + 24 * Plane::kStep, Plane::kStep, a.alpha, a.beta, a.tc0, a.bs), PRIM_OK);
                // Only the first 24 rows are compared with cb, whose lower rows still hold Cr's
                // samples as they were before filtering; the next assertion checks those rows
                // against cr.
                ASSERT_TRUE(std::equal(cb.bytes.begin(), cb.bytes.begin() + 24 * Plane::kStep, planes.bytes.begin()))
                    << (op.vertical ? "vertical" : "horizontal") << " case " << n;
                ASSERT_TRUE(std::equal(cr.bytes.begin(), cr.bytes.end(), planes.bytes.begin() + 24 * Plane::kStep))
                    << (op.vertical ? "vertical" : "horizontal") << " case " << n;
            }
        uint8_t plane[64] = {};
        const uint8_t two[2] = {2, 2}, bs[16] = {}, tc0[8] = {};
        for (const auto& op : ops) {
            EXPECT_EQ(op.fn(plane, nullptr, 8, two, two, tc0, bs), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op.fn(nullptr, plane, 8, two, two, tc0, bs), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op.fn(plane, plane, 0, two, two, tc0, bs), PRIM_ERR_STEP);
        }
    });
}

// The limits of one direction of the whole-macroblock operation, tC0 by
// strength, and the tC0 that each segment of a takes from them by its bS
// (for chroma at segments 0..3 and 8..11): the reference's arguments.
// alike: bS 1 and 2 take the tC0 of bS 3 in every segment.
void StrengthLimitsOf(std::mt19937& rng, bool chroma, EdgeArgs& a, DeblockStrengthLimits& l, bool alike) {
    // a.bs must be final before this call, as the tC0 of each segment is picked by its strength.
    // a.alpha and a.beta are handed on through SetEdgeThresholds, so that the limits and the
    // reference's arguments describe the same filter.
    for (auto& row : l.tc0)
        for (auto& t : row) t = static_cast<uint8_t>(rng() % 26);
    if (alike) std::copy(l.tc0[2], l.tc0[2] + 16, l.tc0[0]), std::copy(l.tc0[2], l.tc0[2] + 16, l.tc0[1]);
    for (int k = 0; k < 2; ++k) SetEdgeThresholds(l, k, a.alpha[k], a.beta[k]);
    // Segments with bS 0 or 4 keep this 0, which the reference does not use for them.
    std::fill(a.tc0, a.tc0 + 16, 0);
    for (int i = 0; i < 16; ++i) {
        // Chroma has no edge where luma edges 1 and 3 are, so segments 4 to 7 and 12 to 15 are
        // passed over. Segment 10 goes to a.tc0[6], the packed place that ReferenceMacroblock
        // reads.
        if (chroma && i % 8 >= 4) continue;
        const int bs = a.bs[i];
        if (bs >= 1 && bs <= 3) a.tc0[chroma ? 4 * (i / 8) + i % 8 : i] = l.tc0[bs - 1][i];
    }
}

// The whole macroblock in one call: luma vertical then horizontal, then
// both chroma planes with their shared limits, as the reference filters them
// one direction after the other, each segment with the tC0 of its bS;
// directions without bS and the chroma planes may be left out. Every
// fourth macroblock has the strengths of an intra one (no bS 1 or 2) and
// says so; another fourth has any strengths, with limits that give bS 1, 2
// and 3 one tC0 in each segment, and says that.
TEST(DeblockMbEdges, EverySlotFiltersTheMacroblockInTheFiltersOrder) {
    auto randomArgs = [](std::mt19937& rng, int n, bool chroma, bool withoutBs1Or2) {
        EdgeArgs a{};
        for (int i = 0; i < 16; ++i)
            a.bs[i] = static_cast<uint8_t>(i < 4 && n % 3 == 0 ? 4 : withoutBs1Or2 ? 3 * (rng() % 2) : rng() % 4);
        if (n % 5 == 0) std::fill(a.bs, a.bs + 4, 0);
        for (int k = 0; k < 2; ++k) {
            a.alpha[k] = static_cast<uint8_t>(chroma && n % 4 == 0 ? 255 : rng() % 60);
            a.beta[k] = static_cast<uint8_t>(chroma && n % 4 == 0 ? 255 : rng() % 19);
        }
        return a;
    };
    ForEachSlot([&](CpuDispatchSlot) {
        std::mt19937 rng(29);
        for (int n = 0; n < 300; ++n) {
            EdgeArgs luma[2], chroma[2];
            DeblockMbLimits m{};
            const bool withChroma = n % 6 != 5;
            m.withoutBs1Or2 = n % 4 == 3;
            m.clipsAlike = n % 4 == 1;
            for (int d = 0; d < 2; ++d) {
                luma[d] = randomArgs(rng, n + d, false, m.withoutBs1Or2);
                chroma[d] = randomArgs(rng, n + d, true, m.withoutBs1Or2);
                std::copy(luma[d].bs, luma[d].bs + 16, chroma[d].bs);  // one bS for luma and chroma
                // n % 7 == 1 drops the vertical direction and n % 7 == 2 the horizontal one, so
                // the two are not dropped together.
                const bool filtered = (n % 7 != d + 1);                 // a direction is left out now and then
                // m keeps a pointer into luma[d], so that array must live until DeblockMbEdges
                // returns.
                m.bs[d] = filtered ? luma[d].bs : nullptr;
                // The reference has no null case; zero strengths make it leave the plane alone.
                // They must be cleared before StrengthLimitsOf, which reads them.
                if (!filtered) std::fill(luma[d].bs, luma[d].bs + 16, 0), std::fill(chroma[d].bs, chroma[d].bs + 16, 0);
                StrengthLimitsOf(rng, false, luma[d], m.luma[d], m.clipsAlike);
                StrengthLimitsOf(rng, true, chroma[d], m.chroma[d], m.clipsAlike);
            }
            Plane y, cb, cr;
            FillEdgeContent(y, rng, 1 + n % 9);
            FillEdgeContent(cb, rng, 1 + n % 7);
            FillEdgeContent(cr, rng, 1 + n % 5);
            Plane ey = y, ecb = cb, ecr = cr;
            // Direction 0 is vertical and comes first, since the horizontal edges must see samples
            // that the vertical ones have already filtered.
            for (int d = 0; d < 2; ++d) ReferenceMacroblock(ey, false, d == 0, luma[d]);
            if (withChroma)
                for (int d = 0; d < 2; ++d) {
                    ReferenceMacroblock(ecb, true, d == 0, chroma[d]);
                    ReferenceMacroblock(ecr, true, d == 0, chroma[d]);
                }
            ASSERT_EQ(DeblockMbEdges(y.block(), Plane::kStep, withChroma ? cb.block() : nullptr,
                                     withChroma ? cr.block() : nullptr, Plane::kStep, &m),
                      PRIM_OK);
            ASSERT_TRUE(y.bytes == ey.bytes) << "luma, case " << n;
            ASSERT_TRUE(cb.bytes == ecb.bytes) << "Cb, case " << n;
            ASSERT_TRUE(cr.bytes == ecr.bytes) << "Cr, case " << n;
        }
        Plane y, cb;
        const std::vector<uint8_t> before = y.bytes;
        DeblockMbLimits m{};
        const uint8_t bs[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
        m.bs[0] = m.bs[1] = bs;
        EXPECT_EQ(DeblockMbEdges(nullptr, Plane::kStep, nullptr, nullptr, Plane::kStep, &m), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(DeblockMbEdges(y.block(), Plane::kStep, nullptr, nullptr, Plane::kStep, nullptr), PRIM_ERR_NULL_POINTER);
        // The chroma planes go together: both null is valid, as in the cases above without chroma,
        // but one alone is an error.
        EXPECT_EQ(DeblockMbEdges(y.block(), Plane::kStep, cb.block(), nullptr, Plane::kStep, &m), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(DeblockMbEdges(y.block(), Plane::kStep, nullptr, cb.block(), Plane::kStep, &m), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(DeblockMbEdges(y.block(), 0, nullptr, nullptr, Plane::kStep, &m), PRIM_ERR_STEP);
        EXPECT_EQ(DeblockMbEdges(y.block(), Plane::kStep, cb.block(), cb.block(), 0, &m), PRIM_ERR_STEP);
        EXPECT_TRUE(y.bytes == before);
    });
}

// Intra macroblocks: bS 4 (or 3, or none) at the macroblock edges and 3 on
// every inner one, through the alpha and beta of the standard's tables, in
// the whole-macroblock operation and in the single directions' ones.
TEST(DeblockMbEdges, EverySlotFiltersIntraMacroblocksAsTheReference) {
    ForEachSlot([&](CpuDispatchSlot) {
        std::mt19937 rng(41);
        for (int n = 0; n < 104; ++n) {
            // 7 and 52 have no common factor, so while n runs through 52 values indexB takes each
            // value once, as indexA does. The second 52 cases repeat the same pairs on other
            // content.
            const int indexA = n % 52, indexB = (7 * n + 3) % 52;
            EdgeArgs luma[2], chroma[2];
            DeblockMbLimits m{};
            m.withoutBs1Or2 = true;
            for (int d = 0; d < 2; ++d) {
                // The macroblock edge cycles through bS 0, 4 and 3, shifted by one between the
                // directions: at n = 0 the vertical edge has none and the horizontal one has 4.
                const int edge = (n + d) % 3 == 0 ? 0 : (n + d) % 3 == 1 ? 4 : 3;
                EdgeArgs& a = luma[d];
                for (int i = 0; i < 16; ++i) a.bs[i] = static_cast<uint8_t>(i < 4 ? edge : 3);
                for (int k = 0; k < 2; ++k) {
                    a.alpha[k] = DeblockAlphaTable[indexA];
                    a.beta[k] = DeblockBetaTable[indexB];
                }
                chroma[d] = a;
                m.bs[d] = luma[d].bs;
                StrengthLimitsOf(rng, false, luma[d], m.luma[d], false);
                StrengthLimitsOf(rng, true, chroma[d], m.chroma[d], false);
            }
            Plane y, cb, cr;
            FillEdgeContent(y, rng, 1 + indexB / 4);
            FillEdgeContent(cb, rng, 1 + indexB / 6);
            FillEdgeContent(cr, rng, 1 + indexB / 8);
            Plane ey = y, ecb = cb, ecr = cr;
            for (int d = 0; d < 2; ++d) {
                ReferenceMacroblock(ey, false, d == 0, luma[d]);
                ReferenceMacroblock(ecb, true, d == 0, chroma[d]);
                ReferenceMacroblock(ecr, true, d == 0, chroma[d]);
            }
            ASSERT_EQ(DeblockMbEdges(y.block(), Plane::kStep, cb.block(), cr.block(), Plane::kStep, &m), PRIM_OK);
            ASSERT_TRUE(y.bytes == ey.bytes) << "luma, case " << n;
            ASSERT_TRUE(cb.bytes == ecb.bytes) << "Cb, case " << n;
            ASSERT_TRUE(cr.bytes == ecr.bytes) << "Cr, case " << n;
            // luma[d] and chroma[d] already hold the tC0 chosen by StrengthLimitsOf, so the same
            // arguments can drive the one-direction functions; index 0 is the vertical direction.
            for (const EdgeOp& op : kEdgeOps) {
                Plane plane;
                FillEdgeContent(plane, rng, 1 + n % 9);
                ExpectMatchesReference(op, plane, op.chroma ? chroma[op.vertical ? 0 : 1] : luma[op.vertical ? 0 : 1]);
                if (HasFatalFailure()) return;
            }
        }
    });
}

struct LineCase {
    int bs, alpha, beta, tc0;
    uint8_t before[8], after[8];  // p3..p0, q0..q3
};

TEST(DeblockEdges, WorkedLinesOnEveryEdgeAndLine) {
    // In the second row p[0] becomes (101 + 204 + 206 + 220 + 111 + 4) >> 3 = 846 >> 3 = 105. The
    // third and fourth rows have steps of 11 and 12, on either side of the strong filter's limit
    // (40 >> 2) + 2.
    const LineCase luma[] = {
        {2, 15, 6, 1, {60, 62, 64, 66, 72, 74, 75, 76}, {60, 62, 65, 68, 70, 73, 75, 76}},
        {4, 40, 10, 0, {100, 101, 102, 103, 110, 111, 112, 113}, {100, 102, 104, 105, 108, 109, 111, 113}},
        {4, 40, 10, 0, {100, 101, 102, 103, 114, 116, 117, 118}, {100, 103, 105, 107, 111, 113, 115, 118}},
        {4, 40, 10, 0, {100, 101, 102, 103, 115, 116, 117, 118}, {100, 101, 102, 106, 112, 116, 117, 118}},
    };
    // The chroma result depends on two samples a side, so the outer ones are 0 and must stay 0.
    // The first row has tc = 1 + 1 = 2 and delta 2; the second gives p[0] as (204 + 103 + 111 + 2)
    // >> 2 = 105.
    const LineCase chroma[] = {
        {2, 15, 6, 1, {0, 0, 64, 66, 72, 74, 0, 0}, {0, 0, 64, 68, 70, 74, 0, 0}},
        {4, 40, 10, 0, {0, 0, 102, 103, 110, 111, 0, 0}, {0, 0, 102, 105, 109, 111, 0, 0}},
    };
    ForEachSlot([&](CpuDispatchSlot) {
        for (const EdgeOp& op : kEdgeOps)
            for (const LineCase& c : op.chroma ? std::vector<LineCase>(chroma, chroma + 2)
                                               : std::vector<LineCase>(luma, luma + 4)) {
                const int edges = op.chroma ? 2 : 4, lines = op.chroma ? 8 : 16;
                // bS 4 is tried on the macroblock edge alone, the lower strengths on each edge.
                // Going in threes, the lines still reach all four luma segments.
                for (int e = (c.bs == 4 ? 0 : 0); e < (c.bs == 4 ? 1 : edges); ++e)
                    for (int line = 0; line < lines; line += 3) {
                        Plane plane;
                        std::fill(plane.bytes.begin(), plane.bytes.end(), 0);
                        auto sample = [&](int d) -> uint8_t& {
                            return op.vertical ? plane.at(line, 4 * e + d) : plane.at(4 * e + d, line);
                        };
                        // This one line is all that differs from 0. A flat line comes out of
                        // either filter unchanged, so the bS 4 given to the whole of edge 0 below
                        // shows its effect on this line alone.
                        for (int i = 0; i < 8; ++i) sample(i - 4) = c.before[i];
                        EdgeArgs a{};
                        const int seg = op.chroma ? (8 * e + line / 2) : (4 * e + line / 4);
                        a.bs[seg] = static_cast<uint8_t>(c.bs);
                        if (c.bs == 4) std::fill(a.bs, a.bs + 4, 4);
                        a.tc0[op.chroma ? 4 * e + line / 2 : seg] = static_cast<uint8_t>(c.tc0);
                        const int k = op.chroma ? e : (e ? 1 : 0);
                        a.alpha[k] = static_cast<uint8_t>(c.alpha);
                        a.beta[k] = static_cast<uint8_t>(c.beta);
                        ASSERT_EQ(op.fn(plane.block(), Plane::kStep, a.alpha, a.beta, a.tc0, a.bs), PRIM_OK);
                        for (int i = 0; i < 8; ++i) ASSERT_EQ(sample(i - 4), c.after[i]) << op.name << " edge " << e << " line " << line << " i " << i;
                    }
            }
    });
}

// With edge 0 unfiltered nothing before the block is read: the block starts
// on a page whose predecessor is no-access (row 0 for vertical edges, row -1
// for horizontal ones). Inner edges are still filtered.
TEST(DeblockEdges, UnfilteredMacroblockEdgeReadsNothingBeforeTheBlock) {
    ForEachSlot([&](CpuDispatchSlot) {
        for (const EdgeOp& op : kEdgeOps) {
            const int size = op.chroma ? 8 : 16;
            testsupport::GuardedBuffer buffer(static_cast<size_t>(size) * 16, true);
            uint8_t* block = buffer.data();
            // The samples are 100, with 106 at each multiple of 4 across the edges. At the first
            // inner edge delta is ((6 << 2) + 0 + 4) >> 3 = 3, so 100 and 106 both become 103. For
            // chroma, columns from 8 on lie outside the block and get 50 more.
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < 16; ++x) block[16 * y + x] = static_cast<uint8_t>(100 + ((op.vertical ? x : y) % 4 == 0 ? 6 : 0) + (x < size ? 0 : 50));
            EdgeArgs a{};
            // Strengths start at the first inner edge: entry 4 for luma, entry 8 for chroma, whose
            // edge 1 uses entries 8 to 11. The macroblock edge keeps bS 0.
            std::fill(a.bs + (op.chroma ? 8 : 4), a.bs + 16, 2);
            std::fill(a.tc0, a.tc0 + 16, 2);
            a.alpha[0] = a.alpha[1] = 40;
            a.beta[0] = a.beta[1] = 10;
            // The reference reads four samples before the block even when bS is 0, so it cannot
            // run on the guarded buffer and works in a Plane with margins instead.
            Plane expected;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) expected.at(y, x) = block[16 * y + x];
            ReferenceMacroblock(expected, op.chroma, op.vertical, a);
            ASSERT_EQ(op.fn(block, 16, a.alpha, a.beta, a.tc0, a.bs), PRIM_OK);
            // Comparing with the original pattern proves that something was filtered; otherwise a
            // function and a reference that both did nothing would pass.
            bool changed = false;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    ASSERT_EQ(block[16 * y + x], expected.at(y, x)) << op.name;
                    changed |= block[16 * y + x] != static_cast<uint8_t>(100 + ((op.vertical ? x : y) % 4 == 0 ? 6 : 0));
                }
            EXPECT_TRUE(changed) << op.name;
            std::fill(a.bs, a.bs + 16, 0);
            EXPECT_EQ(op.fn(block, 16, a.alpha, a.beta, a.tc0, a.bs), PRIM_OK);
        }
    });
}

TEST(DeblockEdges, BadArgumentsTouchNothing) {
    ForEachSlot([&](CpuDispatchSlot) {
        for (const EdgeOp& op : kEdgeOps) {
            Plane plane;
            std::mt19937 rng(3);
            FillEdgeContent(plane, rng, 3);
            const std::vector<uint8_t> before = plane.bytes;
            EdgeArgs a{};
            std::fill(a.bs, a.bs + 16, 2);
            std::fill(a.alpha, a.alpha + 2, 255);
            std::fill(a.beta, a.beta + 2, 255);
            // Step 0 accompanies the null pointer here and in the next call, so the pointer error
            // must take precedence over the step error.
            EXPECT_EQ(op.fn(nullptr, 0, a.alpha, a.beta, a.tc0, a.bs), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op.fn(plane.block(), 0, nullptr, a.beta, a.tc0, a.bs), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op.fn(plane.block(), Plane::kStep, a.alpha, nullptr, a.tc0, a.bs), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op.fn(plane.block(), Plane::kStep, a.alpha, a.beta, nullptr, a.bs), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op.fn(plane.block(), Plane::kStep, a.alpha, a.beta, a.tc0, nullptr), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op.fn(plane.block(), 0, a.alpha, a.beta, a.tc0, a.bs), PRIM_ERR_STEP);
            EXPECT_EQ(op.fn(plane.block(), -Plane::kStep, a.alpha, a.beta, a.tc0, a.bs), PRIM_ERR_STEP);
            EXPECT_TRUE(plane.bytes == before) << op.name;
        }
    });
}

// Outside the value contract the samples are not defined, but nothing
// outside the area is touched.
TEST(DeblockEdges, OutOfContractValuesStayInsideTheArea) {
    ForEachSlot([&](CpuDispatchSlot) {
        std::mt19937 rng(99);
        for (int n = 0; n < 200; ++n)
            for (const EdgeOp& op : kEdgeOps) {
                Plane plane;
                FillEdgeContent(plane, rng, 20);
                const std::vector<uint8_t> before = plane.bytes;
                EdgeArgs a{};
                for (int i = 0; i < 16; ++i) {
                    a.bs[i] = static_cast<uint8_t>(rng());
                    a.tc0[i] = static_cast<uint8_t>(rng());
                }
                for (int k = 0; k < 2; ++k) {
                    a.alpha[k] = static_cast<uint8_t>(rng());
                    a.beta[k] = static_cast<uint8_t>(rng());
                }
                ASSERT_EQ(op.fn(plane.block(), Plane::kStep, a.alpha, a.beta, a.tc0, a.bs), PRIM_OK);
                // The permitted area begins reach samples before edge 0 and ends with the block.
                // Inside it any result is accepted, since bS can be as large as 255 here.
                const int size = op.chroma ? 8 : 16, reach = op.chroma ? 2 : 4;
                for (int y = -16; y < 32; ++y)
                    for (int x = -16; x < 32; ++x) {
                        const int along = op.vertical ? y : x, across = op.vertical ? x : y;
                        const bool inside = along >= 0 && along < size && across >= -reach && across < size;
                        if (!inside) {
                            ASSERT_EQ(plane.at(y, x), before[(y + 16) * Plane::kStep + x + 16]) << op.name;
                        }
                    }
            }
    });
}

using SegmentFn = PrimStatus (*)(uint8_t*, int32_t, uint32_t, uint32_t, const uint8_t*, const uint8_t*);

// Rows of one vertical edge: luma row k takes bs[k / 2], chroma row k bs[k].
void ReferenceSegment(uint8_t* q, int32_t step, bool chroma, uint32_t alpha, uint32_t beta, const uint8_t* tc0,
                      const uint8_t* bs) {
    for (int k = 0; k < (chroma ? 4 : 8); ++k) {
        const int i = chroma ? k : k / 2;
        uint8_t* row = q + k * step;
        int p[4], s[4];
        for (int j = 0; j < 4; ++j) {
            p[j] = row[-1 - j];
            s[j] = row[j];
        }
        ReferenceLine(p, s, chroma, bs[i], static_cast<int>(alpha), static_cast<int>(beta), tc0[i]);
        for (int j = 0; j < (chroma ? 1 : 3); ++j) {
            row[-1 - j] = static_cast<uint8_t>(p[j]);
            row[j] = static_cast<uint8_t>(s[j]);
        }
    }
}

struct SegmentOp {
    const char* name;
    SegmentFn fn;
    bool chroma;
};
const SegmentOp kSegmentOps[] = {
    {"luma 8 rows", [](uint8_t* s, int32_t st, uint32_t a, uint32_t b, const uint8_t* t, const uint8_t* bs) {
         return DeblockLumaVerticalEdge8Rows(s, st, a, b, t, bs);
     }, false},
    {"chroma 4 rows", [](uint8_t* s, int32_t st, uint32_t a, uint32_t b, const uint8_t* t, const uint8_t* bs) {
         return DeblockChromaVerticalEdge4Rows(s, st, a, b, t, bs);
     }, true},
};

TEST(DeblockVerticalEdgeRows, EverySlotMatchesTheReference) {
    const uint8_t patterns[][4] = {{4, 4, 4, 4}, {2, 2, 2, 2}, {4, 2, 2, 2}, {0, 3, 4, 1}, {4, 0, 2, 4}, {1, 1, 1, 1}};
    ForEachSlot([&](CpuDispatchSlot) {
        std::mt19937 rng(21);
        for (const SegmentOp& op : kSegmentOps)
            for (int n = 0; n < 1500; ++n) {
                Plane plane;
                FillEdgeContent(plane, rng, 1 + n % 9);
                uint8_t bs[4], tc0[4];
                for (int i = 0; i < 4; ++i) {
                    // Odd cases walk through the six patterns, n = 1 taking the first and n = 13
                    // the first again. Even ones draw strengths at random, so bS 4 can stand
                    // beside bS 0.
                    bs[i] = n % 2 ? patterns[n / 2 % 6][i] : static_cast<uint8_t>(rng() % 5);
                    tc0[i] = static_cast<uint8_t>(rng() % 26);
                }
                const uint32_t alpha = n % 4 == 0 ? rng() % 256 : rng() % 60, beta = n % 4 == 1 ? rng() % 256 : rng() % 19;
                // Steps are 48 or 96, negative in every fifth case. A negative step makes q start
                // at row 15 of the block, so eight luma rows of step -96 end at row 1; downwards
                // they end at row 14. Both stay inside the plane.
                const int32_t step = (n % 3 == 0 ? 2 : 1) * Plane::kStep * (n % 5 == 0 ? -1 : 1);
                uint8_t* q = plane.block() + 8 + (step < 0 ? 15 * Plane::kStep : 0);
                Plane expected = plane;
                // q points into plane, so its offset is carried over to the copy, leaving plane
                // itself unfiltered for the real call.
                ReferenceSegment(expected.bytes.data() + (q - plane.bytes.data()), step, op.chroma, alpha, beta, tc0, bs);
                ASSERT_EQ(op.fn(q, step, alpha, beta, tc0, bs), PRIM_OK);
                ASSERT_TRUE(plane.bytes == expected.bytes) << op.name << " case " << n;
            }
    });
}

TEST(DeblockVerticalEdgeRows, WorkedRowsAndQuickReturns) {
    ForEachSlot([&](CpuDispatchSlot) {
        uint8_t rows[8][8];
        // p is 1, 0, 40 and q is 0, 17, 40. The difference of 17 is just below beta 18, so the
        // filter runs, while the samples of 40 are too far off to widen tc past 3. delta is (-4 -
        // 17 + 4) >> 3, and -17 >> 3 rounds down to -3, so p[0] goes to -2, clipped to 0, and q[0]
        // to 3.
        const uint8_t luma[8] = {40, 40, 0, 1, 0, 17, 40, 40}, lumaAfter[8] = {40, 40, 0, 0, 3, 17, 40, 40};
        for (auto& r : rows) std::copy(luma, luma + 8, r);
        const uint8_t bs2[4] = {2, 2, 2, 2}, tc3[4] = {3, 3, 3, 3};
        ASSERT_EQ(DeblockLumaVerticalEdge8Rows(&rows[0][4], 8, 20, 18, tc3, bs2), PRIM_OK);
        for (auto& r : rows) EXPECT_TRUE(std::equal(r, r + 8, lumaAfter));

        uint8_t chroma[4][4];
        // With bS 4, p[0] is (0 + 1 + 0 + 2) >> 2 = 0. With bS 2 and tC0 0, tc is 1 but delta is
        // (-4 + 0 + 4) >> 3 = 0, so the same line stays as it was.
        const uint8_t line[4] = {0, 1, 0, 0}, zero[4] = {0, 0, 0, 0};
        const uint8_t bs4[4] = {4, 4, 4, 4}, tc0[4] = {0, 0, 0, 0};
        for (auto& r : chroma) std::copy(line, line + 4, r);
        ASSERT_EQ(DeblockChromaVerticalEdge4Rows(&chroma[0][2], 4, 2, 2, tc0, bs4), PRIM_OK);
        for (auto& r : chroma) EXPECT_TRUE(std::equal(r, r + 4, zero));
        for (auto& r : chroma) std::copy(line, line + 4, r);
        ASSERT_EQ(DeblockChromaVerticalEdge4Rows(&chroma[0][2], 4, 2, 2, tc0, bs2), PRIM_OK);
        for (auto& r : chroma) EXPECT_TRUE(std::equal(r, r + 4, line));

        // alpha 0 or no strength: success with nothing touched; only pointers are tested.
        for (auto& r : rows) std::copy(luma, luma + 8, r);
        const uint8_t none[4] = {0, 0, 0, 0};
        for (const SegmentOp& op : kSegmentOps) {
            EXPECT_EQ(op.fn(&rows[0][4], 8, 0, 18, tc3, bs2), PRIM_OK);
            EXPECT_EQ(op.fn(&rows[0][4], 8, 20, 18, tc3, none), PRIM_OK);
            EXPECT_EQ(op.fn(&rows[0][4], 8, 20, 0, tc3, bs2), PRIM_OK);
            EXPECT_EQ(op.fn(nullptr, 8, 20, 18, tc3, bs2), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op.fn(&rows[0][4], 8, 20, 18, nullptr, bs2), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op.fn(&rows[0][4], 8, 20, 18, tc3, nullptr), PRIM_ERR_NULL_POINTER);
        }
        for (auto& r : rows) EXPECT_TRUE(std::equal(r, r + 8, luma));
    });
}

}  // namespace
