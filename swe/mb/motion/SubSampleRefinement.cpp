// Quarter-sample refinement of a partition's vector: a fixed tree of eight
// interpolated candidates, half samples first, each level horizontal then
// vertical.
#include "mb/motion/Motion.h"

#include "block/memory/Prefetch.h"
#include "block/sad/Sad.h"
#include "mc/MotionCompensation.h"
#include "mc/SubSampleTree.h"

namespace SWE {

uint32_t PartitionSad(const uint8_t* src, int32_t step, const uint8_t* pred, int w, int h) {
  uint32_t a = 0, b = 0;
  if (w == 16 && h == 16) {
    ComputeSad16x16(src, step, pred, 16, &a, 0);
  } else if (w == 16) {
    ComputeSad8x8(src, step, pred, 16, &a, 0);
    ComputeSad8x8(src + 8, step, pred + 8, 16, &b, 0);
  } else if (w == 8 && h == 16) {
    ComputeSad8x8(src, step, pred, 16, &a, 0);
    ComputeSad8x8(src + 8 * step, step, pred + 8 * 16, 16, &b, 0);
  } else if (w == 8 && h == 8) {
    ComputeSad8x8(src, step, pred, 16, &a, 0);
  } else if (w == 8) {
    ComputeSad4x4(src, step, pred, 16, &a, 0);
    ComputeSad4x4(src + 4, step, pred + 4, 16, &b, 0);
  } else if (h == 8) {
    ComputeSad4x4(src, step, pred, 16, &a, 0);
    ComputeSad4x4(src + 4 * step, step, pred + 4 * 16, 16, &b, 0);
  } else {
    ComputeSad4x4(src, step, pred, 16, &a, 0);
  }
  return a + b;
}

namespace {

// The code lengths of the vector component differences e + d, d = -3..3, at
// [d]: the table itself where all seven lie inside it, else a copy with the
// limits applied in `copy`.
const uint8_t* TreeCodeLengths(int32_t e, uint8_t (&copy)[7]) {
  if (e >= -kSignedCodeLengthRange + 3 && e <= kSignedCodeLengthRange - 3) return SignedCodeLengthTable + e;
  for (int d = -3; d <= 3; ++d) copy[d + 3] = static_cast<uint8_t>(SignedCodeLength(e + d));
  return copy + 3;
}

// The half-sample planes are made for the whole picture before it serves as
// a reference, far more than the second-level cache holds, and the
// refinement is the first to read them: each new line cost a wait. A
// block's candidates read from one column left of it to one right and from
// one row above to one below, rows -1 to 16. Each 16x16 refinement asks for
// a share of those rows of the line after the one holding its column 16, in
// each half-sample plane, by where that column lies in its line: the four
// blocks of a line at one vector fetch all of the next line's rows between
// them, from one to four blocks before the first block that reads it. (All
// of them at once, once in four blocks, the prefetches held up the
// pipeline.) The pitch and the planes are multiples of 64, so one line
// holds for every row. The next blocks' searches hide the wait.
[[gnu::always_inline]] inline void PrefetchPlanesAhead(const SubSampleTree& tree) {
  // The first row of each share, as an index from row -1.
  static constexpr int8_t kShareRows[5] = {0, 5, 10, 14, 18};
  const uintptr_t column16 = reinterpret_cast<uintptr_t>(tree.planes[1]) + 16;
  const int share = static_cast<int>((column16 / 16) % 4);
  const ptrdiff_t step = tree.step;
  const ptrdiff_t toH = tree.planes[2] - tree.planes[1], toJ = tree.planes[3] - tree.planes[1];
  const uint8_t* row = tree.planes[1] + 16 + kCacheLineBytes + (kShareRows[share] - 1) * step;
  for (int r = kShareRows[share]; r < kShareRows[share + 1]; ++r, row += step) {
    PrefetchLine(row);
    PrefetchLine(row + toH);
    PrefetchLine(row + toJ);
  }
}

// A tree's 18 rows of lines from row, in the three planes (toH, toJ from
// plane b), one line a row or two (the next one, 17 on).
template <bool TwoLines>
[[gnu::always_inline]] inline void PrefetchTreeRows(uintptr_t row, ptrdiff_t toH, ptrdiff_t toJ, ptrdiff_t step) {
  for (int32_t r = 0; r < 18; ++r, row += static_cast<uintptr_t>(step)) {
    // One row address for the three planes (kept apart, each plane took an
    // address of its own and its own step).
    __asm__("" : "+r"(toH), "+r"(toJ));
    PrefetchLine(row);
    PrefetchLine(row + toH);
    PrefetchLine(row + toJ);
    if (TwoLines) {
      PrefetchLine(row + 17);
      PrefetchLine(row + toH + 17);
      PrefetchLine(row + toJ + 17);
    }
  }
}

}  // namespace

// A block's tree reads 18 rows (one above to one below) of 18 columns (one
// left to one right) in each half-sample plane: a row's one or two lines,
// the same for every row. Where the vector is not the one the last
// refinement fetched ahead for (two fifths of the macroblocks of the camera
// pan), its first reads of those lines waited (some 600 clock ticks a 16x16
// tree): fetched before the P decision, they cost a third of that. All 18
// rows are fetched, also where the block lies only rows away from the one
// fetched ahead: that measured faster than working out which rows the block
// fetched ahead had covered (a division, and branches that mispredicted).
void PrefetchSubSampleTree(const MbReference& ref, const uint8_t* block, int32_t step) {
  // The first row's first column in plane b.
  const uintptr_t first = reinterpret_cast<uintptr_t>(ref.halfPlanes[0] + (block - ref.planes[0])) - step - 1;
  const ptrdiff_t toH = ref.halfPlanes[1] - ref.halfPlanes[0], toJ = ref.halfPlanes[2] - ref.halfPlanes[0];
  if ((first & (kCacheLineBytes - 1)) + 17 >= kCacheLineBytes) PrefetchTreeRows<true>(first, toH, toJ, step);
  else PrefetchTreeRows<false>(first, toH, toJ, step);
}

void RefineSubSampleMotion(MbEngineState& enc, SliceMbState& slice, const MbReference& ref, int width, int height,
                           int32_t pixelOffset, MotionVector* mv, MotionVector mvPred, uint32_t* cost) {
  if (!SubSampleTreeSize(width, height)) return;
  const int32_t step = RowStep(enc, slice);
  const uint8_t* src = LumaPosition(enc, slice) + pixelOffset;
  const uint8_t* refBase = ReferenceLuma(enc, slice, ref) + pixelOffset;
  const uint16_t* costRow = MvBitCostTable[slice.cur.codingInfo->qp];
  // The reach check of the candidate at quarter sample (qx, qy).
  const auto checkReach = [&](int32_t qx, int32_t qy) {
    const int32_t px = 16 * slice.cur.mbX + pixelOffset % step, py = MbLumaTop(enc, slice) + pixelOffset / step;
    CheckReferenceReach(enc, slice, px + (qx >> 2) - 2, py + (qy >> 2) - 2, width + 5, height + 5, false);
  };
  int32_t posX = 4 * (mv->x >> 2), posY = 4 * (mv->y >> 2);
  // With the reference's half-sample planes (frames), every candidate is
  // read in place, and the whole tree is one call.
  if (ref.halfPlanes[0] != nullptr && step == enc.pitch) {
    const ptrdiff_t at = refBase - ref.planes[0] + (posY >> 2) * step + (posX >> 2);
    SubSampleTree tree{src,     {ref.planes[0] + at, ref.halfPlanes[0] + at, ref.halfPlanes[1] + at, ref.halfPlanes[2] + at},
                       step,    width, height, costRow, nullptr, nullptr};
    uint8_t copyX[7], copyY[7];
    tree.lengthsX = TreeCodeLengths(posX - mvPred.x, copyX);
    tree.lengthsY = TreeCodeLengths(posY - mvPred.y, copyY);
    SubSampleChoice choice{*cost, 0, 0, 0};
    RefineSubSampleTree(&tree, &choice);
    if (width == 16 && height == 16) {
      PrefetchPlanesAhead(tree);
      slice.buffers->refinementAhead = tree.planes[1] + 16;
    }
    if (enc.counters) {
      // The candidates the walk read: each level's two, from where the
      // levels before it led.
      int32_t x = posX, y = posY;
      for (int level = 0; level < 4; ++level) {
        for (const auto& offset : kSubSampleTree[level]) checkReach(x + offset[0], y + offset[1]);
        const int taken = (choice.levels >> (2 * level)) & 3;
        if (taken != 0) {
          x += kSubSampleTree[level][taken - 1][0];
          y += kSubSampleTree[level][taken - 1][1];
        }
      }
    }
    if (choice.levels != 0) {
      *cost = choice.cost;
      *mv = {static_cast<int16_t>(posX + choice.dx), static_cast<int16_t>(posY + choice.dy)};
    }
    return;
  }
  // Otherwise each candidate is interpolated.
  uint8_t* candidate = slice.buffers->workBuffer + 256;
  for (const auto& level : kSubSampleTree) {
    int32_t nextX = posX, nextY = posY;
    for (const auto& offset : level) {
      const int32_t qx = posX + offset[0], qy = posY + offset[1];
      if (enc.counters) checkReach(qx, qy);
      InterpolateLuma(refBase + (qy >> 2) * step + (qx >> 2), step, candidate, 16, qx & 3, qy & 3, width, height);
      const uint32_t c = PartitionSad(src, step, candidate, width, height) + MvCost(costRow, qx - mvPred.x, qy - mvPred.y);
      if (c < *cost) {
        *cost = c;
        *mv = {static_cast<int16_t>(qx), static_cast<int16_t>(qy)};
        nextX = qx;
        nextY = qy;
      }
    }
    posX = nextX;
    posY = nextY;
  }
}

}  // namespace SWE
