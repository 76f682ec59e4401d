// Greedy SAD-based choice of the intra 4x4, 16x16 and chroma modes.
#include "mb/IntraPrediction.h"
#include "mb/MbEngine.h"
#include "mb/MotionCostTables.h"
#include "mb/ScanTables.h"

#include "block/copy_region/CopyRegion.h"
#include "block/residual/Residual.h"
#include "block/sad/Sad.h"
#include "block/transform/Transform.h"

#include <cstring>
#include <initializer_list>

namespace SWE {

namespace {

constexpr uint32_t kUnavailable = 0xFFFFFFFFu;

uint8_t* LocalReconstruction(SliceMbState& slice) { return slice.buffers->intra4x4Buffer + 256; }

// Mode of the neighbouring 4x4 block (-1 when unavailable), for block k.
void NeighbourModes(MbEngineState& enc, SliceMbState& slice, int k, const int8_t* ownModes, int* left, int* above) {
  const MbNeighbours& nb = slice.cur.neighbours;
  const int r = LumaBlockCodingOrder[k];
  if (r % 4 == 0) {
    const BlockLocation& l = nb.leftBlocks[r / 4];
    *left = l.mbAddr < 0 ? -1 : enc.intraModes[l.mbAddr].modes[LumaBlockCodingOrder[l.block]];
  } else {
    *left = ownModes[LumaBlockCodingOrder[r - 1]];
  }
  if (r < 4) {
    const BlockLocation& t = nb.topBlock;
    *above = t.mbAddr < 0 ? -1 : enc.intraModes[t.mbAddr].modes[LumaBlockCodingOrder[t.block + r]];
  } else {
    *above = ownModes[LumaBlockCodingOrder[r - 4]];
  }
}

}  // namespace

int PredictedIntra4x4Mode(MbEngineState& enc, SliceMbState& slice, int k, const int8_t* ownModes) {
  int left, above;
  NeighbourModes(enc, slice, k, ownModes, &left, &above);
  if (left < 0 || above < 0) return 2;
  return left < above ? left : above;
}

uint32_t DecideIntra4x4BlockMode(MbEngineState& enc, SliceMbState& slice, const uint8_t* src, uint8_t* neighbours,
                                 int k, int8_t* modes, uint8_t* target) {
  const int32_t pitch = RowStep(enc, slice);
  const int r = LumaBlockCodingOrder[k];
  const int predicted = PredictedIntra4x4Mode(enc, slice, k, modes);

  Intra4x4EdgeSamples edges;
  std::memset(edges, 0, sizeof edges);
  if (slice.exactIntra4x4) {
    uint8_t* local = LocalReconstruction(slice) + Intra4x4BlockY[k] * 16 + Intra4x4BlockX[k];
    const bool topFromPicture = r < 4, leftFromPicture = r % 4 == 0;
    LoadIntra4x4Edges(edges, slice, topFromPicture ? neighbours : local, topFromPicture ? pitch : 16,
                      (topFromPicture || leftFromPicture) ? neighbours : local,
                      (topFromPicture || leftFromPicture) ? pitch : 16, leftFromPicture ? neighbours : local,
                      leftFromPicture ? pitch : 16, k);
  } else {
    LoadIntra4x4Edges(edges, slice, neighbours, pitch, neighbours, pitch, neighbours, pitch, k);
  }

  const Intra4x4Sides sides = Intra4x4Availability(slice.cur.neighbours, k);
  bool allowed[9] = {true, true, true, true, true, true, true, true, true};
  if (!sides.top) allowed[0] = allowed[3] = allowed[4] = allowed[5] = allowed[6] = allowed[7] = false;
  if (!sides.left) allowed[1] = allowed[4] = allowed[5] = allowed[6] = allowed[8] = false;
  if (k == 0 && slice.cur.neighbours.topLeftBlock.mbAddr < 0) allowed[4] = allowed[5] = allowed[6] = false;

  const uint16_t* costRow = MvBitCostTable[slice.cur.codingInfo->qp];
  alignas(16) uint8_t predictions[9][4 * 16];
  uint32_t best = 0x0FFFFFFF;
  int bestMode = 2;
  for (int m = 0; m < 9; ++m) {
    if (!allowed[m]) continue;
    const uint32_t rate = static_cast<uint16_t>(costRow[m == predicted ? 1 : 4]);
    if (rate >= best) continue;
    PredictIntra4x4(edges, m, predictions[m]);
    uint32_t sad = 0;
    ComputeSad4x4(src, pitch, predictions[m], 16, &sad, 0);
    if (rate + sad < best) {
      best = rate + sad;
      bestMode = m;
    }
  }
  modes[k] = static_cast<int8_t>(bestMode);
  if (target) {
    CopyRegion(predictions[bestMode], 16, target, 16, 4, 4);
    if (slice.exactIntra4x4) ReconstructIntra4x4Block(enc, slice, k, src);
  }
  return best;
}

void ReconstructIntra4x4Block(MbEngineState& enc, SliceMbState& slice, int k, const uint8_t* src) {
  const int offset = Intra4x4BlockY[k] * 16 + Intra4x4BlockX[k];
  const uint8_t* pred = slice.buffers->intra4x4Buffer + offset;
  uint8_t* local = LocalReconstruction(slice) + offset;
  alignas(16) int16_t coeffs[16];
  ComputeResidual4x4(src, RowStep(enc, slice), pred, 16, coeffs, 8, 0, 0, 0, 0);
  int8_t count = 0;
  uint8_t last = 0;
  const int32_t qp = slice.cur.codingInfo->qp;
  ForwardTransformQuant4x4(coeffs, qp, &count, slice.slice_type == SLICE_TYPE_I ? 1 : 0,
                           ScanFor(slice.fieldPicture).inverse, &last);
  if (count == 0) CopyRegion(pred, 16, local, 16, 4, 4);
  else DequantInverseTransformAdd4x4(pred, coeffs, nullptr, local, 16, 16, qp, count != -1 ? 1 : 0);
}

uint32_t AnalyzeIntra4x4MB(MbEngineState& enc, SliceMbState& slice) {
  uint8_t* p = LumaPosition(enc, slice);
  const int32_t* steps = enc.blockStepOffsets[slice.fieldPicture];
  uint32_t cost = 0;
  for (int k = 0; k < 16; ++k) {
    uint8_t* target = slice.exactIntra4x4
                          ? slice.buffers->intra4x4Buffer + Intra4x4BlockY[k] * 16 + Intra4x4BlockX[k]
                          : nullptr;
    cost += DecideIntra4x4BlockMode(enc, slice, p, p, k, slice.cur.intraModes->modes, target);
    p += steps[k];
  }
  return cost;
}

uint32_t DecideIntra16x16Mode(const uint8_t* src, uint8_t* modeOut, SliceMbState& slice, const uint8_t* neighbours,
                              int32_t pitch, uint8_t* target) {
  const IntraSides sides = IntraMbAvailability(slice.cur.neighbours);
  const bool available[4] = {sides.top, sides.left, true, sides.top && sides.left && sides.corner};
  uint32_t cost[4] = {kUnavailable, kUnavailable, kUnavailable, kUnavailable};
  // Vertical and DC predictions repeat one row: their SADs read that row
  // with a step of 0 instead of a predicted block. The plane prediction is
  // made in the target, where the chosen one ends up.
  if (available[0]) ComputeSad16x16(src, pitch, neighbours - pitch, 0, &cost[0], 0);
  if (available[1]) {
    alignas(16) uint8_t horizontal[256];
    PredictIntra16x16(1, neighbours, pitch, sides, horizontal);
    ComputeSad16x16(src, pitch, horizontal, 16, &cost[1], 0);
  }
  alignas(16) uint8_t dcRow[16];
  std::memset(dcRow, Intra16x16Dc(neighbours, pitch, sides), 16);
  ComputeSad16x16(src, pitch, dcRow, 0, &cost[2], 0);
  if (available[3]) {
    PredictIntra16x16Plane(pitch, neighbours, target);
    ComputeSad16x16(src, pitch, target, 16, &cost[3], 0);
  }
  int best = 2;
  for (int m : {0, 1, 3})
    if (cost[m] < cost[best]) best = m;
  if (best != 3) PredictIntra16x16(best, neighbours, pitch, sides, target);
  *modeOut = static_cast<uint8_t>(best);
  return cost[best];
}

uint32_t AnalyzeIntra16x16MB(MbEngineState& enc, SliceMbState& slice) {
  const uint8_t* p = LumaPosition(enc, slice);
  return DecideIntra16x16Mode(p, &slice.cur.codingInfo->intra16x16Mode, slice, p, RowStep(enc, slice),
                              slice.buffers->predictionBuffer);
}

uint32_t DecideIntraChromaMode(SliceMbState& slice, const uint8_t* cbSrc, const uint8_t* cbNeighbours,
                               const uint8_t* crSrc, const uint8_t* crNeighbours, int32_t pitch, uint8_t* modeOut,
                               uint8_t* cbTarget, uint8_t* crTarget) {
  const IntraSides sides = IntraMbAvailability(slice.cur.neighbours);
  const bool available[4] = {true, sides.left, sides.top, sides.top && sides.left && sides.corner};
  alignas(16) uint8_t predictions[4][2][8 * 16];
  uint32_t cost[4];
  for (int m = 0; m < 4; ++m) {
    cost[m] = kUnavailable;
    if (!available[m]) continue;
    PredictIntraChroma(m, cbNeighbours, pitch, sides, predictions[m][0]);
    PredictIntraChroma(m, crNeighbours, pitch, sides, predictions[m][1]);
    uint32_t cb = 0, cr = 0;
    ComputeSad8x8(cbSrc, pitch, predictions[m][0], 16, &cb, 0);
    ComputeSad8x8(crSrc, pitch, predictions[m][1], 16, &cr, 0);
    cost[m] = cb + cr;
  }
  int best = 0;
  for (int m : {2, 1, 3})
    if (cost[m] < cost[best]) best = m;
  CopyRegion(predictions[best][0], 16, cbTarget, 16, 8, 8);
  CopyRegion(predictions[best][1], 16, crTarget, 16, 8, 8);
  *modeOut = static_cast<uint8_t>(best);
  return cost[best];
}

}  // namespace SWE
