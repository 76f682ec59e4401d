// Greedy SAD-based choice of the intra 4x4, 16x16 and chroma modes.
#include "mb/Intra4x4PredictedMode.h"
#include "mb/IntraPrediction.h"
#include "mb/MbEngine.h"
#include "mb/MotionCostTables.h"
#include "mb/ScanTables.h"

#include "block/copy_region/CopyRegion.h"
#include "block/intra/IntraSad.h"
#include "block/residual/Residual.h"
#include "block/sad/Sad.h"
#include "block/transform/Transform.h"
#include "block/transform/Transform4x4ZeroBlocks.h"
#include "block/transform/TransformReconstruct4x4.h"

#include <cstring>
#include <initializer_list>

namespace SWE {

namespace {

uint8_t* LocalReconstruction(SliceMbState& slice) { return slice.buffers->intra4x4Buffer + 256; }

}  // namespace

namespace {
// The SAD of a mode that is not allowed: above every real one, and small
// enough that its key (below) does not overflow.
constexpr uint32_t kNoIntra4x4Sad = 0x00FFFFFF;
}  // namespace

uint32_t DecideIntra4x4BlockMode(MbEngineState& enc, SliceMbState& slice, const uint8_t* src, uint8_t* neighbours,
                                 int k, int8_t* modes, uint8_t* target) {
  const int32_t pitch = RowStep(enc, slice);
  const int r = LumaBlockCodingOrder[k];
  const int predicted = PredictedIntra4x4Mode(enc, slice, k, modes);
  const MbNeighbours& nb = slice.cur.neighbours;
  const Intra4x4Sides sides = Intra4x4Availability(nb, k);

  Intra4x4EdgeSamples edges;
  std::memset(edges, 0, sizeof edges);
  if (slice.exactIntra4x4) {
    uint8_t* local = LocalReconstruction(slice) + Intra4x4BlockY[k] * 16 + Intra4x4BlockX[k];
    const bool topFromPicture = r < 4, leftFromPicture = r % 4 == 0;
    LoadIntra4x4EdgesWithSides(edges, nb, sides, topFromPicture ? neighbours : local, topFromPicture ? pitch : 16,
                               (topFromPicture || leftFromPicture) ? neighbours : local,
                               (topFromPicture || leftFromPicture) ? pitch : 16, leftFromPicture ? neighbours : local,
                               leftFromPicture ? pitch : 16, k);
  } else {
    LoadIntra4x4EdgesWithSides(edges, nb, sides, neighbours, pitch, neighbours, pitch, neighbours, pitch, k);
  }

  // Bit m for each mode allowed: without the row above no 0, 3, 4, 5, 6, 7;
  // without the column left no 1, 4, 5, 6, 8; without the corner no 4, 5, 6.
  uint32_t modesMask = 0x1FF;
  if (!sides.top) modesMask &= ~0x0F9u;
  if (!sides.left) modesMask &= ~0x172u;
  if (k == 0 && nb.topLeftBlock.mbAddr < 0) modesMask &= ~0x070u;

  const uint16_t* costRow = MvBitCostTable[slice.cur.codingInfo->qp];
  // Every allowed mode is costed; a mode not allowed gets no SAD, and one so
  // large that it cannot win (DC is always allowed). The lowest total wins,
  // the lowest mode among equal ones.
  alignas(16) uint8_t predictions[kIntra4x4Candidates][16];
  uint32_t sads[kIntra4x4Candidates];
  if (modesMask != 0x1FF)
    for (uint32_t m = 0; m < kIntra4x4Candidates; ++m) sads[m] = kNoIntra4x4Sad;
  PredictAndCostIntra4x4Candidates(edges, modesMask, src, pitch, predictions[0], sads);
  // The least key total * 16 + mode: the lowest total, the lowest mode
  // among equal ones, with no branch on the totals (which mode wins is the
  // data's: such branches missed every few blocks). Each mode is keyed at
  // the bits of a mode not predicted, and the predicted one again at its own,
  // which are fewer (the bits' costs grow with their count).
  const uint32_t predictedBits = costRow[1], otherBits = costRow[4];
  uint32_t least = (sads[predicted] + predictedBits) * 16 + static_cast<uint32_t>(predicted);
#pragma GCC unroll 9
  for (uint32_t m = 0; m < 9; ++m) {
    const uint32_t key = (sads[m] + otherBits) * 16 + m;
    least = key < least ? key : least;
  }
  const uint32_t best = least >> 4;
  const int bestMode = static_cast<int>(least & 15);
  modes[k] = static_cast<int8_t>(bestMode);
  if (target) {
    for (int y = 0; y < 4; ++y) std::memcpy(target + 16 * y, predictions[bestMode] + 4 * y, 4);
    if (slice.exactIntra4x4) ReconstructIntra4x4Block(enc, slice, k, src, sads[bestMode]);
  }
  return best;
}

void ReconstructIntra4x4Block(MbEngineState& enc, SliceMbState& slice, int k, const uint8_t* src, uint32_t sad) {
  const int offset = Intra4x4BlockY[k] * 16 + Intra4x4BlockX[k];
  const uint8_t* pred = slice.buffers->intra4x4Buffer + offset;
  uint8_t* local = LocalReconstruction(slice) + offset;
  // The levels stay for the coder of the macroblock, which would find the
  // same ones from the same source, prediction and QP.
  SliceBuffers& kept = *slice.buffers;
  kept.intra4x4Counts[k] = 0;
  kept.intra4x4Masks[k] = 0;
  const int32_t qp = slice.cur.codingInfo->qp;
  const uint8_t intra = slice.slice_type == SLICE_TYPE_I ? 1 : 0;
  // A block whose absolute residual sum (the SAD of its prediction) proves
  // that it has no level is its prediction, as the transform would leave
  // it; its levels are not read (count 0).
  const uint16_t residualSum = static_cast<uint16_t>(sad);
  if (BlocksQuantiseToZero4x4(&residualSum, 1, intra, qp)) {
    CopyFixedBlock<4, 4>(pred, 16, local, 16);
    return;
  }
  TransformQuantReconstruct4x4(src, RowStep(enc, slice), pred, 16, local, 16, kept.intra4x4Levels[k], qp, intra,
                               slice.scanBits4x4, &kept.intra4x4Counts[k], &kept.intra4x4Masks[k]);
}

uint32_t AnalyzeIntra4x4MB(MbEngineState& enc, SliceMbState& slice, uint32_t bound) {
  uint8_t* p = LumaPosition(enc, slice);
  const int32_t* steps = enc.blockStepOffsets[slice.fieldPicture];
  uint32_t cost = 0;
  for (int k = 0; k < 16; ++k) {
    uint8_t* target = slice.exactIntra4x4
                          ? slice.buffers->intra4x4Buffer + Intra4x4BlockY[k] * 16 + Intra4x4BlockX[k]
                          : nullptr;
    cost += DecideIntra4x4BlockMode(enc, slice, p, p, k, slice.cur.intraModes->modes, target);
    // The blocks' costs only add up: once past the bound, the rest cannot
    // bring the total back.
    if (cost > bound) return cost;
    p += steps[k];
  }
  return cost;
}

namespace {

// The cheapest intra 16x16 mode of the block at src and its cost, both exact
// when the cost is at most bound (else the cost is some value above it). The
// candidates are costed from the neighbours; a missing side stands in as the
// DC value, its cost unused.
uint32_t CostIntra16x16Modes(const uint8_t* src, SliceMbState& slice, int32_t pitch, uint32_t bound, uint8_t* modeOut,
                             Intra16x16Gathered& gathered) {
  const IntraSides sides = IntraMbAvailability(slice.cur.neighbours);
  const bool plane = sides.top && sides.left && sides.corner;
  uint32_t sads[4];
  ComputeIntra16x16Costs(src, pitch, IntraSideBits(sides), bound, gathered.left, &gathered.dc, &gathered.ramp, sads);
  // DC unless vertical, horizontal or plane (in this order) is available and
  // cheaper.
  uint32_t best = sads[2];
  uint8_t mode = 2;
  if (sides.top && sads[0] < best) {
    best = sads[0];
    mode = 0;
  }
  if (sides.left && sads[1] < best) {
    best = sads[1];
    mode = 1;
  }
  if (plane && sads[3] < best) {
    best = sads[3];
    mode = 3;
  }
  *modeOut = mode;
  return best;
}

}  // namespace

uint32_t DecideIntra16x16Mode(const uint8_t* src, uint8_t* modeOut, SliceMbState& slice, int32_t pitch,
                              uint8_t* target) {
  Intra16x16Gathered gathered;
  const uint32_t cost = CostIntra16x16Modes(src, slice, pitch, 0xFFFFFFFFu, modeOut, gathered);
  PredictIntra16x16(*modeOut, src - pitch, gathered, target);
  return cost;
}

uint32_t AnalyzeIntra16x16MB(MbEngineState& enc, SliceMbState& slice, Intra16x16Gathered* gathered, uint32_t bound) {
  const uint8_t* p = LumaPosition(enc, slice);
  return CostIntra16x16Modes(p, slice, RowStep(enc, slice), bound, &slice.cur.codingInfo->intra16x16Mode, *gathered);
}

void PredictChosenIntra16x16(MbEngineState& enc, SliceMbState& slice, const Intra16x16Gathered& gathered) {
  SliceBuffers& b = *slice.buffers;
  PredictAndCostIntra16x16(slice.cur.codingInfo->intra16x16Mode, &gathered, LumaPosition(enc, slice),
                           RowStep(enc, slice), b.predictionBuffer, b.intra16x16Sads, b.intra16x16Sums);
}

uint32_t DecideIntraChromaMode(SliceMbState& slice, const uint8_t* cb, const uint8_t* cr, int32_t pitch,
                               uint8_t* modeOut, uint8_t* target, uint16_t* residualSads, int16_t* residualSums) {
  const IntraSides sides = IntraMbAvailability(slice.cur.neighbours);
  // Both planes costed from the neighbours in one call, as for 16x16: DC,
  // horizontal, vertical, plane; the chosen prediction is then made from
  // what the costing gathered.
  IntraChromaGathered gathered;
  uint32_t sads[4];  // vertical, horizontal, DC, plane
  ComputeIntraChromaCosts(cb, cr, pitch, IntraSideBits(sides), &gathered, sads);
  // DC unless vertical, horizontal or plane (in this order) is available and
  // cheaper. The SADs are read one at a time: the costing stores them so, and
  // a 16-byte load of the four (as the compiler made a permuted copy of
  // them) waits for those stores instead of taking what they hold.
  // The least key SAD * 4 + rank, the rank of DC 0, vertical 1, horizontal
  // 2, plane 3: ties go to the earlier one, as DC's would. No branch on the
  // SADs (which mode wins is the data's); a mode without its sides keys
  // above every other.
  const uint32_t noTop = 0u - static_cast<uint32_t>(!sides.top), noLeft = 0u - static_cast<uint32_t>(!sides.left);
  const uint32_t noPlane = noTop | noLeft | (0u - static_cast<uint32_t>(!sides.corner));
  uint32_t key = sads[2] * 4;
  const uint32_t vertical = (sads[0] * 4 + 1) | noTop, horizontal = (sads[1] * 4 + 2) | noLeft;
  const uint32_t planeKey = (sads[3] * 4 + 3) | noPlane;
  key = vertical < key ? vertical : key;
  key = horizontal < key ? horizontal : key;
  key = planeKey < key ? planeKey : key;
  static constexpr uint8_t kModeOfRank[4] = {0, 2, 1, 3};  // intra_chroma_pred_mode
  const int best = kModeOfRank[key & 3];
  const uint32_t least = key >> 2;
  if (residualSads) PredictAndCostIntraChromaPlanes(best, &gathered, cb, cr, pitch, target, residualSads, residualSums);
  else PredictIntraChromaPlanes(best, cb - pitch, cr - pitch, &gathered, target);
  *modeOut = static_cast<uint8_t>(best);
  return least;
}

}  // namespace SWE
