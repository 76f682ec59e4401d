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

// The SADs of a level's two candidates, the first in the low half.
inline uint64_t SadPair(uint32_t first, uint32_t second) {
    return static_cast<uint64_t>(second) << 32 | first;
}
inline uint32_t FirstSad(uint64_t pair) { return static_cast<uint32_t>(pair); }
inline uint32_t SecondSad(uint64_t pair) { return static_cast<uint32_t>(pair >> 32); }

// The walk every slot shares. Both candidates of a level are measured in
// one call: sads.Whole(a0, a1) gives the SADs of the blocks at a0 and a1
// against the source (the half-sample levels: one plane block each), and
// sads.Averaged(a0, b0, a1, b1) those of the rounding averages of the
// blocks at a0 and b0 and at a1 and b1 (the quarter-sample levels, whose
// two blocks always lie in two planes), as SadPair. The half-sample
// levels' blocks depend only on the first level's choice: they are written
// out; the quarter-sample levels compute theirs from the position.
template <typename LevelSads>
[[gnu::always_inline]] inline void WalkSubSampleTree(const SubSampleTree& t, LevelSads&& sads, SubSampleChoice* choice) {
    const ptrdiff_t step = t.step;
    const uint16_t* bits = t.bitCosts;
    const uint8_t* lengthsX = t.lengthsX;
    const uint8_t* lengthsY = t.lengthsY;
    uint32_t best = choice->cost;
    uint32_t levels = 0;
    // Level 0: (-2, 0) and (2, 0), plane b one sample left and in place.
    int32_t x = 0, y = 0;
    {
        const uint8_t* b = t.planes[1];
        const uint64_t pair = sads.Whole(b - 1, b);
        const uint32_t left = FirstSad(pair) + bits[lengthsX[-2] + lengthsY[0]];
        if (left < best) {
            best = left;
            x = -2;
            levels = 1;
        }
        const uint32_t right = SecondSad(pair) + bits[lengthsX[2] + lengthsY[0]];
        if (right < best) {
            best = right;
            x = 2;
            levels = 2;
        }
    }
    // Level 1: (x, -2) and (x, 2), plane h (x = 0) or j, a row up and in
    // place, one sample left when x = -2.
    {
        const uint8_t* p = t.planes[x == 0 ? 2 : 3] + (x >> 2);
        const uint32_t column = lengthsX[x];
        const uint64_t pair = sads.Whole(p - step, p);
        const uint32_t up = FirstSad(pair) + bits[column + lengthsY[-2]];
        if (up < best) {
            best = up;
            y = -2;
            levels |= 1u << 2;
        }
        const uint32_t down = SecondSad(pair) + bits[column + lengthsY[2]];
        if (down < best) {
            best = down;
            y = 2;
            levels = (levels & ~(3u << 2)) | 2u << 2;
        }
    }
    // Level 2: (x - 1, y) and (x + 1, y), between the full samples and b
    // (y = 0) or between h and j, the first of each pair from column
    // (qx + 1) >> 2 (G + 1 or h + 1 at qx & 3 = 3), the second from qx >> 2.
    {
        const ptrdiff_t row = (y >> 2) * step;
        const uint8_t* first = t.planes[y == 0 ? 0 : 2] + row;
        const uint8_t* second = t.planes[y == 0 ? 1 : 3] + row;
        const uint32_t rowBits = lengthsY[y];
        const int32_t left = x - 1, right = x + 1;
        int32_t nextX = x;
        const uint64_t pair =
            sads.Averaged(first + ((left + 1) >> 2), second + (left >> 2), first + ((right + 1) >> 2), second + (right >> 2));
        const uint32_t l = FirstSad(pair) + bits[lengthsX[left] + rowBits];
        if (l < best) {
            best = l;
            nextX = left;
            levels |= 1u << 4;
        }
        const uint32_t r = SecondSad(pair) + bits[lengthsX[right] + rowBits];
        if (r < best) {
            best = r;
            nextX = right;
            levels = (levels & ~(3u << 4)) | 2u << 4;
        }
        x = nextX;
    }
    // Level 3: (x, y - 1) and (x, y + 1), between G and h (x a full
    // column), b and j (x at a half sample) or b and h (a quarter): the
    // first of each pair from row (qy + 1) >> 2 and column x >> 2, the
    // second from row qy >> 2 and column (x + 1) >> 2.
    {
        const int32_t fraction = x & 3;
        const uint8_t* first = t.planes[fraction == 0 ? 0 : 1] + (x >> 2);
        const uint8_t* second = t.planes[fraction == 2 ? 3 : 2] + ((x + 1) >> 2);
        const uint32_t columnBits = lengthsX[x];
        const int32_t up = y - 1, down = y + 1;
        int32_t nextY = y;
        const uint64_t pair = sads.Averaged(first + ((up + 1) >> 2) * step, second + (up >> 2) * step,
                                            first + ((down + 1) >> 2) * step, second + (down >> 2) * step);
        const uint32_t u = FirstSad(pair) + bits[columnBits + lengthsY[up]];
        if (u < best) {
            best = u;
            nextY = up;
            levels |= 1u << 6;
        }
        const uint32_t d = SecondSad(pair) + bits[columnBits + lengthsY[down]];
        if (d < best) {
            best = d;
            nextY = down;
            levels = (levels & ~(3u << 6)) | 2u << 6;
        }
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
