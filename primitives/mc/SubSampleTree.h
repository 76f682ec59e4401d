#pragma once
// The sub-sample refinement of one block in one call: the fixed tree of
// eight candidates around a full-sample start, half samples first, each
// level horizontal then vertical, every candidate read in place from the
// reference's half-sample planes.
#include "dispatch/DispatchStub.h"
#include "dispatch/PrimTypes.h"

#include <cstddef>
#include <cstdint>

// What one refinement reads. Candidate (dx, dy) (quarter samples from the
// start, each -3..3) is the rounding average of the two plane blocks of its
// fraction (one block alone at a full or half position) and costs its SAD
// against src plus bitCosts[lengthsX[dx] + lengthsY[dy]].
struct SubSampleTree {
    const uint8_t* src;        // the block to predict
    const uint8_t* planes[4];  // the reference at the start: full samples, half-sample planes b, h, j
    int32_t step;              // the row step of src and of the planes
    int32_t width, height;     // 16x16, 16x8, 8x16, 8x8, 8x4, 4x8 or 4x4
    const uint16_t* bitCosts;  // the cost of a vector by its code length
    const uint8_t* lengthsX;   // the code lengths of the vector's two components, at dx, dy = -3..3
    const uint8_t* lengthsY;
};

// The walk's outcome. cost: in, the start's; out, the cheapest found. A
// candidate is taken when it costs less than the cheapest so far; each level
// goes on from the level's taken candidate, or from where it started. dx, dy:
// the cheapest candidate (0, 0 when none was taken); levels: 2 bits per
// level from the lowest, 0 none taken, 1 the first candidate, 2 the second.
struct SubSampleChoice {
    uint32_t cost;
    int8_t dx, dy;
    uint8_t levels;
};

// Null pointers give -8, another size -6; nothing is written then.
PRIM_OPERATION(RefineSubSampleTree, PrimStatus (*)(const SubSampleTree* tree, SubSampleChoice* choice));

PrimStatus RefineSubSampleTree_Generic(const SubSampleTree* tree, SubSampleChoice* choice);
PrimStatus RefineSubSampleTree_SSE(const SubSampleTree* tree, SubSampleChoice* choice);
PrimStatus RefineSubSampleTree_SSE2(const SubSampleTree* tree, SubSampleChoice* choice);
PrimStatus RefineSubSampleTree_SSE3(const SubSampleTree* tree, SubSampleChoice* choice);

// The two candidate offsets of each level (quarter samples).
constexpr int8_t kSubSampleTree[4][2][2] = {
    {{-2, 0}, {2, 0}}, {{0, -2}, {0, 2}}, {{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}};

// The two blocks of each quarter fraction (fy * 4 + fx): a plane (0 the full
// samples, 1 to 3 the half-sample planes b, h, j) and a shift (0 none, 1 one
// sample right, 2 one row down) for each.
struct QuarterPairBlocks {
    uint8_t planeA, shiftA, planeB, shiftB;
};
constexpr QuarterPairBlocks kQuarterPairBlocks[16] = {
    {0, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}, {0, 1, 1, 0},  // fy 0: G, (G, b), b, (G + 1, b)
    {0, 0, 2, 0}, {1, 0, 2, 0}, {1, 0, 3, 0}, {1, 0, 2, 1},  // fy 1: (G, h), (b, h), (b, j), (b, h + 1)
    {2, 0, 2, 0}, {2, 0, 3, 0}, {3, 0, 3, 0}, {3, 0, 2, 1},  // fy 2: h, (h, j), j, (j, h + 1)
    {0, 2, 2, 0}, {2, 0, 1, 2}, {3, 0, 1, 2}, {2, 1, 1, 2},  // fy 3: (G + step, h), (h, b + step), (j, b + step), (h + 1, b + step)
};

inline bool SubSampleTreeSize(int32_t w, int32_t h) {
    return (w == 16 && (h == 16 || h == 8)) || (w == 8 && (h == 16 || h == 8 || h == 4)) || (w == 4 && (h == 8 || h == 4));
}

// The walk every slot shares; sad(a, b) is the SAD of the average of the
// blocks at a and b (a == b: of the block at a) against the source.
template <typename BlockSad>
[[gnu::always_inline]] inline void WalkSubSampleTree(const SubSampleTree& t, BlockSad&& sad, SubSampleChoice* choice) {
    const ptrdiff_t shifts[3] = {0, 1, t.step};
    uint32_t best = choice->cost;
    int32_t x = 0, y = 0;
    uint32_t levels = 0;
#pragma GCC unroll 4
    for (int level = 0; level < 4; ++level) {
        int32_t nextX = x, nextY = y;
#pragma GCC unroll 2
        for (int k = 0; k < 2; ++k) {
            const int32_t qx = x + kSubSampleTree[level][k][0], qy = y + kSubSampleTree[level][k][1];
            const QuarterPairBlocks& p = kQuarterPairBlocks[(qy & 3) * 4 + (qx & 3)];
            const ptrdiff_t at = (qy >> 2) * static_cast<ptrdiff_t>(t.step) + (qx >> 2);
            const uint32_t c = sad(t.planes[p.planeA] + at + shifts[p.shiftA], t.planes[p.planeB] + at + shifts[p.shiftB]) +
                               t.bitCosts[t.lengthsX[qx] + t.lengthsY[qy]];
            if (c < best) {
                best = c;
                nextX = qx;
                nextY = qy;
                levels = (levels & ~(3u << (2 * level))) | static_cast<uint32_t>(k + 1) << (2 * level);
            }
        }
        x = nextX;
        y = nextY;
    }
    choice->cost = best;
    choice->dx = static_cast<int8_t>(x);
    choice->dy = static_cast<int8_t>(y);
    choice->levels = static_cast<uint8_t>(levels);
}

inline PrimStatus CheckSubSampleTreeArgs(const SubSampleTree* t, const SubSampleChoice* choice) {
    if (!t || !choice || !t->src || !t->bitCosts || !t->lengthsX || !t->lengthsY || !t->planes[0] || !t->planes[1] ||
        !t->planes[2] || !t->planes[3])
        return PRIM_ERR_NULL_POINTER;
    return SubSampleTreeSize(t->width, t->height) ? PRIM_OK : PRIM_ERR_SIZE;
}
