// RefineSubSampleTree in every slot against a walk of the refinement tree
// written here, whose candidates are interpolated sample by sample from the
// interpolation equations: every block size, sources aligned and not,
// random and 0/255 samples, start costs that take every candidate, some or
// none; errors that write nothing.
#include "McInterpolationReference.h"
#include "PrimitiveTestHarness.h"

#include "mc/SubSampleTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using primtest::ForEachSlot;

constexpr int32_t kStep = 64;
constexpr int32_t kRows = 48;

// A reference plane with its three half-sample planes, made from the
// equations, and a block to predict.
struct Reference {
    std::vector<uint8_t> full, b, h, j;
    Reference(uint32_t seed, bool binary) : full(kStep * kRows), b(full.size()), h(full.size()), j(full.size()) {
        primtest::FillRandom(full.data(), full.size(), seed);
        if (binary)
            for (uint8_t& v : full) v = (v & 1) ? 255 : 0;
        const mcref::Sample at = [&](int x, int y) { return int(full[y * kStep + x]); };
        for (int y = 3; y < kRows - 3; ++y)
            for (int x = 3; x < kStep - 3; ++x) {
                b[y * kStep + x] = static_cast<uint8_t>(mcref::Luma(at, x, y, 2, 0));
                h[y * kStep + x] = static_cast<uint8_t>(mcref::Luma(at, x, y, 0, 2));
                j[y * kStep + x] = static_cast<uint8_t>(mcref::Luma(at, x, y, 2, 2));
            }
    }
    int Sample(int x, int y) const { return full[y * kStep + x]; }
    // The prediction sample at quarter sample (qx, qy) of the plane.
    int Quarter(int qx, int qy) const {
        const mcref::Sample at = [&](int x, int y) { return Sample(x, y); };
        return mcref::Luma(at, qx >> 2, qy >> 2, qx & 3, qy & 3);
    }
};

struct Walk {
    uint32_t cost;
    int dx, dy;
    uint32_t levels;
};

// The tree as the refinement defines it: per level two candidates, horizontal
// half samples, vertical half samples, then the same in quarter samples; a
// candidate is taken when it costs less than the cheapest so far.
Walk ReferenceWalk(const Reference& r, const uint8_t* src, int x0, int y0, int w, int hgt, uint32_t start,
                   const uint16_t* bitCosts, const uint8_t* lengthsX, const uint8_t* lengthsY) {
    static const int kLevels[4][2][2] = {{{-2, 0}, {2, 0}}, {{0, -2}, {0, 2}}, {{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}};
    Walk walk{start, 0, 0, 0};
    int x = 0, y = 0;
    for (int level = 0; level < 4; ++level) {
        int nx = x, ny = y;
        for (int k = 0; k < 2; ++k) {
            const int qx = x + kLevels[level][k][0], qy = y + kLevels[level][k][1];
            uint32_t sad = 0;
            for (int row = 0; row < hgt; ++row)
                for (int col = 0; col < w; ++col)
                    sad += std::abs(src[row * kStep + col] - r.Quarter(4 * (x0 + col) + qx, 4 * (y0 + row) + qy));
            const uint32_t c = sad + bitCosts[lengthsX[qx + 3] + lengthsY[qy + 3]];
            if (c < walk.cost) {
                walk.cost = c;
                nx = qx;
                ny = qy;
                walk.levels = (walk.levels & ~(3u << (2 * level))) | (k + 1u) << (2 * level);
            }
        }
        x = nx;
        y = ny;
    }
    walk.dx = x;
    walk.dy = y;
    return walk;
}

}  // namespace

TEST(RefineSubSampleTree, EverySlotWalksTheTreeOfTheInterpolatedCandidates) {
    const int sizes[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
    uint32_t seed = 500;
    uint32_t levelsTaken = 0;  // which candidates of which levels some walk took
    std::vector<uint8_t> source(kStep * 16 + 32);
    for (bool binary : {false, true}) {
        for (const auto& size : sizes) {
            const int w = size[0], hgt = size[1];
            for (int round = 0; round < 4; ++round, ++seed) {
                const Reference r(seed, binary);
                // The block: the reference at some quarter offset near the
                // start, with noise, so that the walk goes somewhere.
                const int x0 = 16, y0 = 16, tx = static_cast<int>(seed % 7) - 3, ty = static_cast<int>(seed / 7 % 7) - 3;
                const int misalign = round & 1 ? 0 : 5;  // the source aligned to 16 bytes or not
                uint8_t* src = source.data() + 16 + misalign - reinterpret_cast<uintptr_t>(source.data()) % 16;
                std::vector<uint8_t> noise = primtest::RandomBytes(kStep * 16, seed + 1);
                for (int row = 0; row < hgt; ++row)
                    for (int col = 0; col < w; ++col)
                        src[row * kStep + col] = static_cast<uint8_t>(
                            mcref::Clip1(r.Quarter(4 * (x0 + col) + tx, 4 * (y0 + row) + ty) + (noise[row * kStep + col] % 9) - 4));
                uint16_t bitCosts[39];
                for (int i = 0; i < 39; ++i) bitCosts[i] = static_cast<uint16_t>((i * 7 + seed) % 23 * (round + 1));
                const std::vector<uint8_t> lengths = primtest::RandomBytes(14, seed + 2);
                uint8_t lengthsX[7], lengthsY[7];
                for (int i = 0; i < 7; ++i) {
                    lengthsX[i] = lengths[i] % 20;
                    lengthsY[i] = lengths[7 + i] % 20;
                }
                const size_t at = static_cast<size_t>(y0) * kStep + x0;
                const SubSampleTree tree{src, {r.full.data() + at, r.b.data() + at, r.h.data() + at, r.j.data() + at},
                                         kStep, w, hgt, bitCosts, lengthsX + 3, lengthsY + 3};
                // Start costs that every candidate beats, that none does, and between.
                const Walk any = ReferenceWalk(r, src, x0, y0, w, hgt, 0xffffffffu, bitCosts, lengthsX, lengthsY);
                for (uint32_t start : {0xffffffffu, any.cost + 1, any.cost, any.cost + 40, 0u}) {
                    const Walk expected = ReferenceWalk(r, src, x0, y0, w, hgt, start, bitCosts, lengthsX, lengthsY);
                    for (int level = 0; level < 4; ++level)
                        if (const uint32_t k = expected.levels >> (2 * level) & 3) levelsTaken |= 1u << (2 * level + k - 1);
                    ForEachSlot([&](CpuDispatchSlot) {
                        SubSampleChoice choice{start, 99, 99, 0xee};
                        ASSERT_EQ(RefineSubSampleTree(&tree, &choice), PRIM_OK);
                        EXPECT_EQ(choice.cost, expected.cost) << w << "x" << hgt << " seed " << seed << " start " << start;
                        EXPECT_EQ(choice.dx, expected.dx) << w << "x" << hgt << " seed " << seed;
                        EXPECT_EQ(choice.dy, expected.dy) << w << "x" << hgt << " seed " << seed;
                        EXPECT_EQ(choice.levels, expected.levels) << w << "x" << hgt << " seed " << seed;
                    });
                }
            }
        }
    }
    EXPECT_EQ(levelsTaken, 0xffu) << "each candidate of each level taken somewhere";
}

TEST(RefineSubSampleTree, BadArgumentsWriteNothing) {
    std::vector<uint8_t> plane(kStep * 24, 7);
    const uint8_t* p = plane.data() + 4 * kStep + 4;
    const uint16_t bitCosts[39] = {};
    const uint8_t lengths[7] = {};
    const SubSampleTree good{p, {p, p, p, p}, kStep, 16, 16, bitCosts, lengths + 3, lengths + 3};
    ForEachSlot([&](CpuDispatchSlot) {
        SubSampleChoice choice{5, 1, 2, 3};
        auto unchanged = [&] { return choice.cost == 5 && choice.dx == 1 && choice.dy == 2 && choice.levels == 3; };
        EXPECT_EQ(RefineSubSampleTree(nullptr, &choice), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(RefineSubSampleTree(&good, nullptr), PRIM_ERR_NULL_POINTER);
        for (int field = 0; field < 8; ++field) {
            SubSampleTree t = good;
            if (field == 0) t.src = nullptr;
            else if (field < 5) t.planes[field - 1] = nullptr;
            else if (field == 5) t.bitCosts = nullptr;
            else if (field == 6) t.lengthsX = nullptr;
            else t.lengthsY = nullptr;
            EXPECT_EQ(RefineSubSampleTree(&t, &choice), PRIM_ERR_NULL_POINTER) << "field " << field;
        }
        const int32_t badSizes[][2] = {{16, 4}, {4, 16}, {2, 2}, {0, 0}, {32, 16}, {16, 32}, {-8, 8}};
        for (const auto& size : badSizes) {
            SubSampleTree t = good;
            t.width = size[0];
            t.height = size[1];
            EXPECT_EQ(RefineSubSampleTree(&t, &choice), PRIM_ERR_SIZE) << size[0] << "x" << size[1];
        }
        EXPECT_TRUE(unchanged());
    });
}
