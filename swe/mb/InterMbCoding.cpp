// Residual coding and in-place reconstruction of inter macroblocks (the
// 4x4 transform), with the drop of a lone isolated coefficient.
#include "mb/CavlcBlockRecords.h"
#include "mb/MbEngine.h"
#include "mb/ScanTables.h"
#include "mb/motion/Motion.h"

#include "block/H264Tables.h"
#include "block/copy_region/CopyRegion.h"
#include "block/residual/Residual.h"
#include "block/transform/Transform.h"

#include <cstring>

namespace SWE {

namespace {

// Coding order -> position inside the macroblock.
constexpr uint8_t kBlockX[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
constexpr uint8_t kBlockY[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};

// The weight of a transformed block's levels in the isolated-coefficient
// count: n, twice that with a DC level (the quantiser negates n then).
inline uint32_t IsolationWeight(int8_t n) { return n < 0 ? 2u * static_cast<uint32_t>(-n) : static_cast<uint32_t>(n); }

void CodeLuma(MbEngineState& enc, SliceMbState& slice, const uint8_t* pred, uint32_t* mask, uint32_t* count) {
  CurrentMb& c = slice.cur;
  const int32_t pitch = RowStep(enc, slice);
  const int32_t qp = c.codingInfo->qp;
  const Scan4x4& scan = ScanFor(slice.fieldPicture);
  uint8_t* mb = LumaPosition(enc, slice);
  for (int k = 0; k < 16; ++k) {
    const uint8_t* blockPred = pred + kBlockY[k] * 16 + kBlockX[k];
    uint8_t* p = mb + kBlockY[k] * pitch + kBlockX[k];
    c.coeffCounts->lumaCounts[k] = 0;
    ResetStats(slice.cavlcStats[k], 16);
    if (!(*mask & (1u << k))) {
      CopyRegion(blockPred, 16, p, pitch, 4, 4);
      continue;
    }
    alignas(16) int16_t coeffs[16];
    ComputeResidual4x4(p, pitch, blockPred, 16, coeffs, 8, 0, 0, 0, 0);
    int8_t n = 0;
    uint8_t last = 0;
    ForwardTransformQuant4x4(coeffs, qp, &n, 0, scan.inverse, &last);
    if (n == 0) {
      *mask &= ~(1u << k);
      CopyRegion(blockPred, 16, p, pitch, 4, 4);
      continue;
    }
    *count += IsolationWeight(n);
    c.coeffCounts->lumaCounts[k] = CollectStats(coeffs, 0, last, slice.fieldPicture, slice.cavlcStats[k]);
    DequantInverseTransformAdd4x4(blockPred, coeffs, nullptr, p, 16, pitch, qp, n != -1 ? 1 : 0);
  }
}

void CodeChroma(MbEngineState& enc, SliceMbState& slice, uint8_t* pred, uint32_t* mask, uint32_t* count) {
  CurrentMb& c = slice.cur;
  const int32_t pitch = RowStep(enc, slice);
  const int32_t qpc = ChromaQpTable[c.codingInfo->qp];
  const Scan4x4& scan = ScanFor(slice.fieldPicture);
  c.coeffCounts->chromaCbp = 0;
  std::memset(c.coeffCounts->chromaCounts, 0, 8);
  for (int plane = 0; plane < 2; ++plane) {
    uint8_t* planePred = pred + 128 * plane;
    PredictInterChroma(enc, slice, planePred, plane);
    uint8_t* dst = ChromaPosition(enc, slice, plane);
    alignas(16) int16_t sums[4], dcScratch[4], blocks[4][16];
    ComputeChromaResidual8x8(dst, pitch, planePred, 16, sums, &blocks[0][0]);
    int8_t dcCount = 0;
    ForwardTransformQuantChromaDc2x2(sums, dcScratch, qpc, &dcCount, 0, 1);
    CavlcBlockStats& dcStats = slice.cavlcStats[kCbDcBlock + plane];
    ResetStats(dcStats, 4);
    if (dcCount != 0) c.coeffCounts->chromaCbp |= 1;
    ComputeCavlcStatsChromaDc2x2(sums, &dcStats.trailingOnes, &dcStats.trailingOneSigns, &dcStats.totalCoeff,
                                 &dcStats.totalZeros, dcStats.levels, dcStats.runs);
    DequantChromaDc2x2(sums, qpc);
    const bool anything = *mask != 0;
    for (int q = 0; q < 4; ++q) {
      const int b = 16 + 4 * plane + q;
      const uint8_t* qPred = planePred + (q / 2) * 64 + (q % 2) * 4;
      uint8_t* qDst = dst + (q / 2) * 4 * pitch + (q % 2) * 4;
      ResetStats(slice.cavlcStats[b], 15);
      if (!anything) {
        CopyRegion(qPred, 16, qDst, pitch, 4, 4);
        continue;
      }
      int8_t n = 0;
      uint8_t last = 0;
      ForwardTransformQuant4x4(blocks[q], qpc, &n, 0, scan.inverse, &last);
      uint8_t coded = 0;
      if (n != 0 && (*mask & (1u << b))) {
        *count += IsolationWeight(n);
        if (AcCount(n) > 0) {
          c.coeffCounts->chromaCbp |= 2;
          coded = CollectStats(blocks[q], 1, last, slice.fieldPicture, slice.cavlcStats[b]);
          c.coeffCounts->chromaCounts[b - 16] = coded;
        }
      }
      if (coded) {
        DequantInverseTransformAdd4x4(qPred, blocks[q], &sums[q], qDst, 16, pitch, qpc, 1);
      } else if (sums[q] != 0) {
        DequantInverseTransformAdd4x4(qPred, nullptr, &sums[q], qDst, 16, pitch, qpc, 0);
      } else {
        *mask &= ~(1u << b);
        CopyRegion(qPred, 16, qDst, pitch, 4, 4);
      }
    }
  }
}

// Chroma DC levels beyond what CAVLC codes (large residuals at the lowest
// QPs) raise the macroblock's QP before anything of it is coded.
void RaiseQpForInterChromaDc(MbEngineState& enc, SliceMbState& slice) {
  MbCodingInfo* ci = slice.cur.codingInfo;
  if (!enc.hasChroma || ChromaQpTable[ci->qp] > 3) return;
  uint8_t* pred = slice.buffers->predictionBuffer;
  const int32_t pitch = RowStep(enc, slice);
  for (int plane = 0; plane < 2; ++plane) {
    PredictInterChroma(enc, slice, pred, plane);
    alignas(16) int16_t sums[4], scratch[4], levels[4];
    ComputeChromaResidual8x8(ChromaPosition(enc, slice, plane), pitch, pred, 16, sums, nullptr);
    for (;;) {
      std::memcpy(levels, sums, sizeof levels);
      int8_t count = 0;
      if (ForwardTransformQuantChromaDc2x2(levels, scratch, ChromaQpTable[ci->qp], &count, 0, 1) !=
              PRIM_ERR_LEVEL_OVERFLOW ||
          ci->qp >= 51)
        break;
      ci->qp = static_cast<int8_t>(ci->qp + 1);
      if (enc.counters) enc.counters->dcQpRaises++;
    }
  }
}

}  // namespace

int EncodeInterMB(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  uint8_t* pred = slice.buffers->predictionBuffer;
  RaiseQpForInterChromaDc(enc, slice);
  uint32_t mask = c.codingInfo->codedBlockBits;
  if (!enc.hasChroma) mask &= 0xFFFF;
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t count = 0;
    PredictInterLuma(enc, slice, pred);
    CodeLuma(enc, slice, pred, &mask, &count);
    if (enc.hasChroma) {
      CodeChroma(enc, slice, pred, &mask, &count);
    } else {
      c.coeffCounts->chromaCbp = 0;
      std::memset(c.coeffCounts->chromaCounts, 0, 8);
    }
    // A lone AC level costs more than it brings: the whole macroblock is
    // coded as its prediction instead.
    if (count != 1) break;
    mask = 0;
  }
  c.codingInfo->codedBlockBits = mask;
  if (mask == 0) c.coeffCounts->chromaCbp = 0;
  if (c.coeffCounts->chromaCbp == 3) c.coeffCounts->chromaCbp = 2;
  std::memset(c.intraModes->modes, 2, 16);
  c.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_TRANSFORM_8X8);
  return 1;
}

}  // namespace SWE
