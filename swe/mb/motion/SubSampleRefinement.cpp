// Quarter-sample refinement of a partition's vector: a fixed tree of eight
// interpolated candidates, half samples first, each level horizontal then
// vertical.
#include "mb/motion/Motion.h"

#include "block/sad/Sad.h"
#include "mc/MotionCompensation.h"

namespace SWE {

namespace {

// The two candidate offsets of each level (quarter samples).
constexpr int32_t kRefinementTree[4][2][2] = {
    {{-2, 0}, {2, 0}}, {{0, -2}, {0, 2}}, {{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}};

bool RefinableSize(int w, int h) {
  return (w == 16 && (h == 16 || h == 8)) || (w == 8 && (h == 16 || h == 8 || h == 4)) || (w == 4 && (h == 8 || h == 4));
}

}  // namespace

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

// The two blocks of each quarter fraction (fy * 4 + fx): a plane (0 the full
// samples, 1 to 3 the half-sample planes b, h, j) and a shift (0 none, 1 one
// sample right, 2 one row down) for each.
struct PairBlocks {
  uint8_t planeA, shiftA, planeB, shiftB;
};
constexpr PairBlocks kPairBlocks[16] = {
    {0, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}, {0, 1, 1, 0},  // fy 0: G, (G, b), b, (G + 1, b)
    {0, 0, 2, 0}, {1, 0, 2, 0}, {1, 0, 3, 0}, {1, 0, 2, 1},  // fy 1: (G, h), (b, h), (b, j), (b, h + 1)
    {2, 0, 2, 0}, {2, 0, 3, 0}, {3, 0, 3, 0}, {3, 0, 2, 1},  // fy 2: h, (h, j), j, (j, h + 1)
    {0, 2, 2, 0}, {2, 0, 1, 2}, {3, 0, 1, 2}, {2, 1, 1, 2},  // fy 3: (G + step, h), (h, b + step), (j, b + step), (h + 1, b + step)
};

// The pair of fraction f at `at` of the planes {g, b, h, j}, with the shifts
// {0, 1, step}.
[[gnu::always_inline]] inline QuarterSamplePair PairOf(const uint8_t* const* planes, const ptrdiff_t* shifts,
                                                       ptrdiff_t at, int f) {
  const PairBlocks& p = kPairBlocks[f];
  return {planes[p.planeA] + at + shifts[p.shiftA], planes[p.planeB] + at + shifts[p.shiftB]};
}

}  // namespace

QuarterSamplePair QuarterSamplePairOf(const uint8_t* g, const uint8_t* const* half, ptrdiff_t at, int32_t step,
                                      int fx, int fy) {
  const uint8_t* const planes[4] = {g, half[0], half[1], half[2]};
  const ptrdiff_t shifts[3] = {0, 1, step};
  return PairOf(planes, shifts, at, fy * 4 + fx);
}

namespace {

// The SAD of a candidate read in place from the planes: a full- or
// half-sample block (a == b) alone where one whole-block SAD serves the
// size, else against the rounding average of a and b (the same sum).
using SadAverageEntry = ComputeSadAverageEntry;
using SadEntry = ComputeSad16x16Entry;
struct CandidateSads {
  SadAverageEntry average;
  SadEntry whole;  // null when the size has no whole-block SAD
};

inline uint32_t CandidateSad(const CandidateSads& sads, const uint8_t* src, int32_t step, const uint8_t* a,
                             const uint8_t* b, int width, int height) {
  uint32_t sad = 0;
  if (a == b && sads.whole != nullptr) sads.whole(src, step, a, step, &sad, 0);
  else sads.average(src, step, a, b, step, width, height, &sad);
  return sad;
}

}  // namespace

void RefineSubSampleMotion(MbEngineState& enc, SliceMbState& slice, const MbReference& ref, int width, int height,
                           int32_t pixelOffset, MotionVector* mv, MotionVector mvPred, uint32_t* cost) {
  if (!RefinableSize(width, height)) return;
  const int32_t step = RowStep(enc, slice);
  const uint8_t* src = LumaPosition(enc, slice) + pixelOffset;
  const uint8_t* refBase = ReferenceLuma(enc, slice, ref) + pixelOffset;
  const uint16_t* costRow = MvBitCostTable[slice.cur.codingInfo->qp];
  uint8_t* candidate = slice.buffers->workBuffer + 256;
  // With the reference's half-sample planes (frames), a candidate is the
  // average of two plane blocks; otherwise it is interpolated.
  const bool planes = ref.halfPlanes[0] != nullptr && step == enc.pitch;
  const ptrdiff_t base = refBase - ref.planes[0];
  const uint8_t* const pairPlanes[4] = {ref.planes[0], ref.halfPlanes[0], ref.halfPlanes[1], ref.halfPlanes[2]};
  const ptrdiff_t pairShifts[3] = {0, 1, step};
  // The partition's luma position in the picture, for the reach check.
  const int32_t px = 16 * slice.cur.mbX + pixelOffset % step, py = MbLumaTop(enc, slice) + pixelOffset / step;
  int32_t posX = 4 * (mv->x >> 2), posY = 4 * (mv->y >> 2);
  // Every candidate lies within 3 quarter samples of the start: where that
  // keeps the vector differences inside the code-length table, they are
  // looked up without limits.
  const bool inTable = posX - mvPred.x >= -kSignedCodeLengthRange + 3 && posX - mvPred.x <= kSignedCodeLengthRange - 3 &&
                       posY - mvPred.y >= -kSignedCodeLengthRange + 3 && posY - mvPred.y <= kSignedCodeLengthRange - 3;
  const CpuDispatchSlot slot = g_cpuDispatchSlot.load(std::memory_order_relaxed);
  const CandidateSads sads{ComputeSadAverageSlotTable[slot],
                           width == 16 && height == 16 ? ComputeSad16x16SlotTable[slot]
                           : width == 8 && height == 8 ? ComputeSad8x8SlotTable[slot]
                                                       : nullptr};
  for (const auto& level : kRefinementTree) {
    int32_t nextX = posX, nextY = posY;
    for (const auto& offset : level) {
      const int32_t qx = posX + offset[0], qy = posY + offset[1];
      if (enc.counters) CheckReferenceReach(enc, slice, px + (qx >> 2) - 2, py + (qy >> 2) - 2, width + 5, height + 5, false);
      uint32_t sad;
      if (planes) {
        const QuarterSamplePair pair =
            PairOf(pairPlanes, pairShifts, base + (qy >> 2) * step + (qx >> 2), (qy & 3) * 4 + (qx & 3));
        sad = CandidateSad(sads, src, step, pair.a, pair.b, width, height);
      } else {
        InterpolateLuma(refBase + (qy >> 2) * step + (qx >> 2), step, candidate, 16, qx & 3, qy & 3, width, height);
        sad = PartitionSad(src, step, candidate, width, height);
      }
      const uint32_t bits = inTable ? SignedCodeLengthTable[qx - mvPred.x] + SignedCodeLengthTable[qy - mvPred.y]
                                    : SignedCodeLength(qx - mvPred.x) + SignedCodeLength(qy - mvPred.y);
      const uint32_t c = sad + costRow[bits];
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
