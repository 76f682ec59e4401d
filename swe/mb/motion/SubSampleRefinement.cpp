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

QuarterSamplePair QuarterSamplePairOf(const uint8_t* g, const uint8_t* const* half, ptrdiff_t at, int32_t step,
                                      int fx, int fy) {
  const uint8_t* G = g + at;
  const uint8_t* b = half[0] + at;
  const uint8_t* h = half[1] + at;
  const uint8_t* j = half[2] + at;
  switch (fy * 4 + fx) {
    case 0: return {G, G};
    case 1: return {G, b};
    case 2: return {b, b};
    case 3: return {G + 1, b};
    case 4: return {G, h};
    case 5: return {b, h};
    case 6: return {b, j};
    case 7: return {b, h + 1};
    case 8: return {h, h};
    case 9: return {h, j};
    case 10: return {j, j};
    case 11: return {j, h + 1};
    case 12: return {G + step, h};
    case 13: return {h, b + step};
    case 14: return {j, b + step};
    default: return {h + 1, b + step};
  }
}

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
  // The partition's luma position in the picture, for the reach check.
  const int32_t px = 16 * slice.cur.mbX + pixelOffset % step, py = MbLumaTop(enc, slice) + pixelOffset / step;
  int32_t posX = 4 * (mv->x >> 2), posY = 4 * (mv->y >> 2);
  for (const auto& level : kRefinementTree) {
    int32_t nextX = posX, nextY = posY;
    for (const auto& offset : level) {
      const int32_t qx = posX + offset[0], qy = posY + offset[1];
      if (enc.counters) CheckReferenceReach(enc, slice, px + (qx >> 2) - 2, py + (qy >> 2) - 2, width + 5, height + 5, false);
      uint32_t sad = 0;
      if (planes) {
        const QuarterSamplePair pair = QuarterSamplePairOf(ref.planes[0], ref.halfPlanes,
                                                           base + (qy >> 2) * step + (qx >> 2), step, qx & 3, qy & 3);
        ComputeSadAverage(src, step, pair.a, pair.b, step, width, height, &sad);
      } else {
        InterpolateLuma(refBase + (qy >> 2) * step + (qx >> 2), step, candidate, 16, qx & 3, qy & 3, width, height);
        sad = PartitionSad(src, step, candidate, width, height);
      }
      const uint32_t c = sad + MvCost(costRow, qx - mvPred.x, qy - mvPred.y);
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
