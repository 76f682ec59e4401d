// Bi-prediction: the implicit weights, the combination of two predictions,
// and the cost of a bi-predicted partition for the B decision.
#include "mb/motion/Motion.h"

#include "block/sad/Sad.h"
#include "mc/MotionCompensation.h"

#include <algorithm>
#include <cstring>

namespace SWE {

void ImplicitBiWeights(const SliceMbState& slice, const MbReference& ref0, const MbReference& ref1, int32_t* w0,
                       int32_t* w1) {
  *w0 = *w1 = 32;
  const int32_t distance = ref1.poc - ref0.poc;
  if (distance == 0 || ref0.longTerm || ref1.longTerm) return;
  const int32_t td = std::clamp(distance, -128, 127);
  const int32_t tb = std::clamp(slice.CurrentMbPoc() - ref0.poc, -128, 127);
  const int32_t tx = (16384 + std::abs(td / 2)) / td;
  const int32_t scale = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
  if ((scale >> 2) < -64 || (scale >> 2) > 128) return;
  *w1 = scale >> 2;
  *w0 = 64 - *w1;
}

void CombinePredictions(uint8_t* dst, int width, int height, int mode, const uint8_t* pred0, const uint8_t* pred1,
                        int32_t w1, int32_t w0) {
  if (mode == 0) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) dst[16 * y + x] = pred0[16 * y + x];
    return;
  }
  if (mode != 2) {
    AverageBlockPair(pred0, pred1, 16, dst, 16, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    return;
  }
  // One weight may be negative (-64 with 128): the sum is clipped.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int32_t v = (w0 * pred0[16 * y + x] + w1 * pred1[16 * y + x] + 32) >> 6;
      dst[16 * y + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

namespace {

// The SAD of the partition (whole 8x8 blocks) from the memo's entry of the
// references and vectors; false when it holds none.
bool RecalledSad(const BiSadMemo& memo, const MbReference& ref0, const MbReference& ref1, MotionVector v0,
                 MotionVector v1, int px, int py, int width, int height, uint32_t* sad) {
  if ((width | height) & 7) return false;
  const uint32_t w0 = VectorBits(v0), w1 = VectorBits(v1);
  for (int i = 0; i < memo.count; ++i) {
    const BiSadMemo::Entry& e = memo.entries[i];
    if (((VectorBits(e.v0) ^ w0) | (VectorBits(e.v1) ^ w1)) != 0 || e.ref0 != &ref0 || e.ref1 != &ref1) continue;
    // The partition's first 8x8 block, the one right of it and the row below.
    const uint16_t* q = e.quadrants + (py >> 3 << 1) + (px >> 3);
    uint32_t sum = q[0];
    if (width == 16) sum += q[1];
    if (height == 16) sum += width == 16 ? q[2] + q[3] : q[2];
    *sad = sum;
    return true;
  }
  return false;
}

}  // namespace

void EvaluateBiPrediction(MbEngineState& enc, SliceMbState& slice, int width, int height, int b,
                          const MotionVector* preds, uint32_t* cost, MotionVector* mv0, MotionVector* mv1,
                          BiSadMemo* memo) {
  CurrentMb& c = slice.cur;
  const MotionVector p0 = preds[0], p1 = preds[1];
  const MotionVector d0{static_cast<int16_t>(mv0->x - p0.x), static_cast<int16_t>(mv0->y - p0.y)};
  const MotionVector d1{static_cast<int16_t>(mv1->x - p1.x), static_cast<int16_t>(mv1->y - p1.y)};
  const MbReference& ref0 = slice.Ref(0, c.refIdxL0->refIdx[b]);
  const MbReference& ref1 = slice.Ref(1, c.refIdxL1->refIdx[b]);
  const uint16_t* costRow = MvBitCostTable[c.codingInfo->qp];
  const int32_t px = 4 * (b & 3), py = 4 * (b >> 2);
  const int32_t step = RowStep(enc, slice);
  const uint8_t* src = LumaPosition(enc, slice) + py * step + px;
  uint8_t* combined = slice.buffers->workBuffer + 16 * py + px;
  // The vectors found, then (where they differ) the predicted ones limited
  // to the picture's margin: both measured at one placing of the block.
  const bool second = mv0->x != p0.x || mv0->y != p0.y || mv1->x != p1.x || mv1->y != p1.y;
  MotionVector q0 = p0, q1 = p1;
  if (second) {
    q0 = LimitToPictureMargin(enc, slice, p0);
    q1 = LimitToPictureMargin(enc, slice, p1);
  }
  const MotionVector v0[2] = {*mv0, q0}, v1[2] = {*mv1, q1};
  const int pairs = second ? 2 : 1;
  uint32_t sads[2];
  if (memo && memo->count == 0 && width == 16 && height == 16) {
    uint16_t quadrants[2][4];
    BiPredictionSads(enc, slice, ref0, ref1, v0, v1, pairs, px, py, width, height, src, combined, sads, quadrants);
    for (int k = 0; k < pairs; ++k) {
      BiSadMemo::Entry& e = memo->entries[k];
      e = {&ref0, &ref1, v0[k], v1[k], {quadrants[k][0], quadrants[k][1], quadrants[k][2], quadrants[k][3]}};
    }
    memo->count = pairs;
  } else if (memo) {
    // The pairs the memo does not hold measured: both in one placing, or
    // the one left.
    bool held[2] = {false, false};
    for (int k = 0; k < pairs; ++k)
      held[k] = RecalledSad(*memo, ref0, ref1, v0[k], v1[k], px, py, width, height, &sads[k]);
    if (!held[0] && (pairs == 1 || !held[1])) {
      BiPredictionSads(enc, slice, ref0, ref1, v0, v1, pairs, px, py, width, height, src, combined, sads);
    } else {
      for (int k = 0; k < pairs; ++k)
        if (!held[k])
          BiPredictionSads(enc, slice, ref0, ref1, v0 + k, v1 + k, 1, px, py, width, height, src, combined, sads + k);
    }
  } else {
    BiPredictionSads(enc, slice, ref0, ref1, v0, v1, pairs, px, py, width, height, src, combined, sads);
  }
  const uint32_t c1 = sads[0] + MvCost(costRow, d0.x, d0.y) + MvCost(costRow, d1.x, d1.y);
  const uint32_t c2 = second ? sads[1] + MvCost(costRow, q0.x - p0.x, q0.y - p0.y) + MvCost(costRow, q1.x - p1.x, q1.y - p1.y)
                             : kNoResultCost;
  if (c2 < c1 && c2 < *cost) {
    *cost = c2;
    *mv0 = q0;
    *mv1 = q1;
  } else if (c1 < *cost) {
    *cost = c1;
  }
}

}  // namespace SWE
