// Residual coding and in-place reconstruction of inter macroblocks (the 4x4
// or the 8x8 transform), with the drop of a lone isolated coefficient.
#include "mb/CavlcBlockRecords.h"
#include "mb/MbEngine.h"
#include "mb/ScanTables.h"
#include "mb/motion/Motion.h"

#include "block/H264Tables.h"
#include "block/copy_region/CopyRegion.h"
#include "block/memory/Prefetch.h"
#include "block/residual/Residual.h"
#include "block/transform/Transform.h"
#include "block/transform/TransformChroma.h"
#include "block/transform/Transform4x4ZeroBlocks.h"
#include "mc/MotionCompensation.h"

#include <array>
#include <cstring>

namespace SWE {

namespace {

// Coding order -> position inside the macroblock.
constexpr uint8_t kBlockX[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
constexpr uint8_t kBlockY[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};

// The weight of a transformed block's levels in the isolated-coefficient
// count: n, twice that with a DC level (the quantiser negates n then).
inline uint32_t IsolationWeight(int32_t n) { return n < 0 ? 2u * static_cast<uint32_t>(-n) : static_cast<uint32_t>(n); }

// The weights of the inter 8x8 blocks: the sequence's list when its
// parameter set sends scaling matrices (the encoder then sends all eight
// lists), else flat, as a decoder takes them.
const uint8_t* Inter8x8ScalingList(const MbEngineState& enc) {
  static constexpr std::array<uint8_t, 64> kFlat = [] {
    std::array<uint8_t, 64> a{};
    for (uint8_t& v : a) v = 16;
    return a;
  }();
  const bool sent = IsHighProfile(enc.sps.profile_idc) && enc.sps.seq_scaling_matrix_present_flag;
  return sent ? enc.sps.scaling_list_8x8[1] : kFlat.data();
}

// The CAVLC records of an 8x8 block: four 4x4 parts, part k holding at its
// scan position i the level at 8x8 scan position 4i + k. Returns the levels.
uint32_t CollectInterleavedStats(SliceMbState& slice, const int16_t* levels, int b8) {
  const Scan8x8& scan = Scan8x8For(slice.fieldPicture);
  const Scan4x4& scan4 = ScanFor(slice.fieldPicture);
  uint32_t coded = 0;
  for (int k = 0; k < 4; ++k) {
    alignas(16) int16_t part[16];
    int last = -1;
    for (int i = 0; i < 16; ++i) {
      const int16_t v = levels[scan.forward[4 * i + k]];
      part[scan4.forward[i]] = v;
      if (v) last = i;
    }
    const int block = 4 * b8 + k;
    if (last >= 0) {
      const uint8_t n = CollectStats(part, 0, static_cast<uint8_t>(last), slice.scan4x4, slice.cavlcStats[block]);
      slice.cur.coeffCounts->lumaCounts[block] = n;
      coded += n;
    }
  }
  return coded;
}

// The luma with the 8x8 transform. A transformed block that keeps levels
// marks all four of its 4x4 blocks as coded: the boundary strengths of the
// loop filter see the 8x8 block whole, as a decoder does.
void CodeLuma8x8(MbEngineState& enc, SliceMbState& slice, const uint8_t* pred, uint32_t* mask, uint32_t* count) {
  CurrentMb& c = slice.cur;
  const int32_t pitch = RowStep(enc, slice);
  const int32_t qp = c.codingInfo->qp;
  const bool cabac = enc.pps.entropy_coding_mode_flag != 0;
  const Scan8x8& scan = Scan8x8For(slice.fieldPicture);
  alignas(16) uint16_t dequant[64];
  alignas(16) int16_t quant[64];
  BuildScaleTables8x8(Inter8x8ScalingList(enc), 8, dequant, quant, qp % 6);
  uint8_t* mb = LumaPosition(enc, slice);
  std::memset(c.coeffCounts->lumaCounts, 0, 16);
  // The residuals come from the source before the prediction replaces it,
  // whole; the coded blocks then add theirs.
  alignas(16) int16_t coeffs[4][64];
  bool reconstruct[4] = {};
  for (int b8 = 0; b8 < 4; ++b8) {
    const uint8_t* blockPred = pred + 8 * (b8 >> 1) * 16 + 8 * (b8 & 1);
    uint8_t* p = mb + 8 * (b8 >> 1) * pitch + 8 * (b8 & 1);
    const uint32_t bits = 0xFu << (4 * b8);
    if (cabac) {
      ResetStats(slice.cavlcStats[b8], 0);
    } else {
      for (int k = 0; k < 4; ++k) ResetStats(slice.cavlcStats[4 * b8 + k], 16);
    }
    if (!(*mask & bits)) continue;
    ComputeMcResidual8x8(p, pitch, blockPred, 16, coeffs[b8], 16, nullptr, 0, HALF_SAMPLE_FULL, 0);
    ForwardTransform8x8(coeffs[b8]);
    int32_t n = 0, last = 0;
    Quant8x8(coeffs[b8], coeffs[b8], qp / 6, 0, scan.inverse, quant, &n, &last);
    uint32_t coded = 0;
    if (n != 0) {
      *count += IsolationWeight(n);
      if (cabac) {
        coded = CollectStats8x8(coeffs[b8], scan, slice.cavlcStats[b8]);
        c.coeffCounts->lumaCounts[b8] = static_cast<uint8_t>(coded);
      } else {
        coded = CollectInterleavedStats(slice, coeffs[b8], b8);
      }
    }
    if (coded == 0) {
      *mask &= ~bits;
      continue;
    }
    *mask |= bits;
    reconstruct[b8] = true;
  }
  CopyFixedBlock<16, 16>(pred, 16, mb, pitch);
  for (int b8 = 0; b8 < 4; ++b8) {
    if (!reconstruct[b8]) continue;
    Dequant8x8(coeffs[b8], qp / 6, dequant);
    InverseTransformAdd8x8(pred + 8 * (b8 >> 1) * 16 + 8 * (b8 & 1), 16, coeffs[b8],
                           mb + 8 * (b8 >> 1) * pitch + 8 * (b8 & 1), pitch);
  }
}

// The 16x16 prediction into the picture, out of line: inlined, the luma
// coder's two copies of it shared sixteen row addresses kept on the stack.
[[gnu::noinline]] void CodeLumaAsPrediction(const uint8_t* pred, uint8_t* mb, int32_t pitch) {
  CopyFixedBlock<16, 16>(pred, 16, mb, pitch);
}

void CodeLuma(MbEngineState& enc, SliceMbState& slice, const uint8_t* pred, uint32_t* mask, uint32_t* count) {
  CurrentMb& c = slice.cur;
  const int32_t pitch = RowStep(enc, slice);
  const int32_t qp = c.codingInfo->qp;
  const uint16_t* scanBits = slice.scanBits4x4;
  uint8_t* mb = LumaPosition(enc, slice);
  // Without blocks to code the prediction goes in whole; no block is coded
  // then, and the writers read none of the blocks' records.
  if (!(*mask & 0xFFFFu)) {
    CodeLumaAsPrediction(pred, mb, pitch);
    std::memset(c.coeffCounts->lumaCounts, 0, 16);
    return;
  }
  // Every residual is taken from the source before the prediction replaces
  // it, whole, in one copy; the coded blocks then add their residuals.
  // The blocks to code sit side by side, transformed in one call; those
  // whose absolute residual sums prove that they quantise to nothing lose
  // their bit at once.
  alignas(8) uint16_t sads[16];
  ComputeResidualSads(mb, pitch, pred, 16, 4, sads, nullptr);
  const int32_t zeroSum = QuantZeroSumLimit4x4[0][qp];
  alignas(16) int16_t coeffs[16][16];
  int8_t counts[16] = {};
  uint16_t masks[16] = {};
  uint8_t coded[16];
  int blocks = 0;
  for (uint32_t bits = *mask & 0xFFFFu; bits; bits &= bits - 1) {  // the blocks to code, in order
    const int k = __builtin_ctz(bits);
    if (sads[LumaBlockCodingOrder[k]] <= zeroSum) {
      *mask &= ~(1u << k);
      continue;
    }
    ComputeResidual4x4(mb + kBlockY[k] * pitch + kBlockX[k], pitch, pred + kBlockY[k] * 16 + kBlockX[k], 16,
                       coeffs[blocks], 8, 0, 0, 0, 0);
    coded[blocks++] = static_cast<uint8_t>(k);
  }
  if (blocks) ForwardTransformQuant4x4Blocks(coeffs[0], blocks, qp, counts, 0, scanBits, masks);
  CodeLumaAsPrediction(pred, mb, pitch);
  std::memset(c.coeffCounts->lumaCounts, 0, 16);
  for (int k = 0; k < 16; ++k) ResetStats(slice.cavlcStats[k], 16);
  const uint32_t withLevels = NonZeroCountBits(counts, 16);
  if (withLevels) CollectBlockStats(coeffs[0], withLevels, 0, masks, coded, slice.scan4x4, slice.cavlcStats);
  for (int j = 0; j < blocks; ++j) {
    const int k = coded[j];
    const int8_t n = counts[j];
    if (n == 0) {
      *mask &= ~(1u << k);
      continue;
    }
    *count += IsolationWeight(n);
    c.coeffCounts->lumaCounts[k] = slice.cavlcStats[k].totalCoeff;
    DequantInverseTransformAdd4x4(pred + kBlockY[k] * 16 + kBlockX[k], coeffs[j], nullptr,
                                  mb + kBlockY[k] * pitch + kBlockX[k], 16, pitch, qp, n != -1 ? 1 : 0);
  }
}

void CodeChroma(MbEngineState& enc, SliceMbState& slice, uint8_t* pred, uint8_t* const* dsts,
                const ChromaPlanesRead& read, uint32_t* mask, uint32_t* count) {
  CurrentMb& c = slice.cur;
  const int32_t pitch = RowStep(enc, slice);
  const int32_t qpc = ChromaQpTable[c.codingInfo->qp];
  const uint16_t* scanBits = slice.scanBits4x4;
  c.coeffCounts->chromaCbp = 0;
  std::memset(c.coeffCounts->chromaCounts, 0, 8);
  PredictInterChromaPlanes(enc, slice, pred, read);
  // Most planes are close enough to their prediction that no level can come
  // out of them: their blocks' absolute residual sums prove it, and the plane
  // is coded as the full path codes a plane without levels.
  alignas(16) uint16_t planeSads[8];
  ComputeChromaResidualSads(dsts[0], dsts[1], pitch, pred, 16, planeSads, nullptr);
  const bool still[2] = {ChromaPlaneQuantisesToZero(planeSads, 0, qpc), ChromaPlaneQuantisesToZero(planeSads + 4, 0, qpc)};
  if (still[0] && still[1]) {
    CopyFixedBlock<8, 8>(pred, 16, dsts[0], pitch);
    CopyFixedBlock<8, 8>(pred + 128, 16, dsts[1], pitch);
    *mask &= ~(0xFFu << 16);
    return;
  }
  // Without levels no chroma block is coded and the writers read none of
  // the chroma records: they are reset only here.
  for (int plane = 0; plane < 2; ++plane) {
    ResetStats(slice.cavlcStats[kCbDcBlock + plane], 4);
    for (int q = 0; q < 4; ++q) ResetStats(slice.cavlcStats[16 + 4 * plane + q], 15);
  }
  // Both planes' DCs in one call (a still plane's sums are 0, and so are its
  // levels), then the blocks of the planes with levels.
  alignas(16) int16_t sums[2][4] = {}, dcScratch[8], blocks[8][16];
  for (int plane = 0; plane < 2; ++plane)
    if (!still[plane]) ComputeChromaResidual8x8(dsts[plane], pitch, pred + 128 * plane, 16, sums[plane], blocks[4 * plane]);
  int8_t dcCounts[2] = {};
  ForwardTransformQuantChromaDcs(sums[0], dcScratch, qpc, dcCounts, 0);
  if ((dcCounts[0] | dcCounts[1]) != 0) c.coeffCounts->chromaCbp |= 1;
  // Four zero levels: the record stays as reset and the scaled DCs are 0.
  bool anyDc = false;
  for (int plane = 0; plane < 2; ++plane) {
    if (AllZero2x2(sums[plane])) continue;
    CavlcBlockStats& dcStats = slice.cavlcStats[kCbDcBlock + plane];
    ComputeCavlcStatsChromaDc2x2(sums[plane], &dcStats);
    anyDc = true;
  }
  if (anyDc) DequantChromaDcs(sums[0], qpc);
  // A plane is coded only while anything of the macroblock still is (the
  // Cr plane sees what the Cb plane left); a plane that is not takes its
  // prediction unchanged.
  int8_t counts[8] = {};
  uint16_t masks[8] = {};
  if (*mask != 0) {
    if (!still[0] && !still[1]) ForwardTransformQuant4x4Blocks(blocks[0], 8, qpc, counts, 0, scanBits, masks);
    else {
      const int first = still[0] ? 4 : 0;
      ForwardTransformQuant4x4Blocks(blocks[first], 4, qpc, counts + first, 0, scanBits, masks + first);
    }
  }
  alignas(16) int16_t dcs[2][4] = {};
  uint32_t coded = 0;
  for (int plane = 0; plane < 2; ++plane) {
    const int first = 16 + 4 * plane;
    if (still[plane]) {
      *mask &= ~(0xFu << first);
      continue;
    }
    if (*mask == 0) continue;
    std::memcpy(dcs[plane], sums[plane], sizeof dcs[plane]);
    // Of the blocks still in the mask, those with levels count towards the
    // isolated-coefficient test and those with AC levels are coded; blocks
    // with neither AC nor DC lose their bit.
    const uint32_t inMask = (*mask >> first) & 0xFu;
    const uint32_t countBytes = LoadBytes4(counts + 4 * plane);
    for (uint32_t bits = NonZeroBytes4(countBytes) & inMask; bits; bits &= bits - 1)
      *count += IsolationWeight(counts[4 * plane + __builtin_ctz(bits)]);
    const uint32_t planeCoded = AcBlockBits4(countBytes) & inMask;
    if (planeCoded) c.coeffCounts->chromaCbp |= 2;
    *mask &= ~((~(planeCoded | NonZeroDcBits2x2(sums[plane])) & 0xFu) << first);
    coded |= planeCoded << 4 * plane;
  }
  if (coded) {
    CollectBlockStats(blocks[0], coded, 1, masks, kOwnRecords, slice.scan4x4, slice.cavlcStats + 16);
    for (uint32_t bits = coded; bits; bits &= bits - 1) {
      const int k = __builtin_ctz(bits);
      c.coeffCounts->chromaCounts[k] = slice.cavlcStats[16 + k].totalCoeff;
    }
  }
  // The prediction goes in, with each block's DC where its plane is coded;
  // the blocks with AC levels are reconstructed whole. Without either it goes
  // in unchanged.
  if (coded == 0 && AllZero2x2(dcs[0]) && AllZero2x2(dcs[1])) {
    CopyFixedBlock<8, 8>(pred, 16, dsts[0], pitch);
    CopyFixedBlock<8, 8>(pred + 128, 16, dsts[1], pitch);
    return;
  }
  DequantInverseTransformAddChroma(pred, 16, dcs[0], blocks[0], 0xFFu, coded, dsts[0], dsts[1], pitch, qpc);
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
  // The chroma residual sums are the first readers of the source's chroma:
  // the rows of the macroblocks a line on (eight macroblocks'), a share each
  // macroblock, as the intra coder fetches them.
  uint8_t* chroma[2] = {};
  if (enc.hasChroma) {
    chroma[0] = ChromaPosition(enc, slice, 0);
    chroma[1] = ChromaPosition(enc, slice, 1);
    const int32_t pitch = RowStep(enc, slice);
    PrefetchShareOfNextLine<8, 8>(chroma[0], pitch);
    PrefetchShareOfNextLine<8, 8>(chroma[1], pitch);
  }
  RaiseQpForInterChromaDc(enc, slice);
  uint32_t mask = c.codingInfo->codedBlockBits;
  if (!enc.hasChroma) mask &= 0xFFFF;
  // Whether the 8x8 transform may code the luma is settled here, once, from
  // the partitioning as committed.
  const bool transform8x8 = Transform8x8Allowed(enc, *c.record);
  c.record->mbFlags = static_cast<uint8_t>((c.record->mbFlags & ~(MB_FLAG_8X8_ALLOWED | MB_FLAG_TRANSFORM_8X8)) |
                                           (transform8x8 ? MB_FLAG_8X8_ALLOWED | MB_FLAG_TRANSFORM_8X8 : 0));
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t count = 0;
    ChromaPlanesRead chromaRead;
    // Without luma blocks to code the prediction is the reconstruction
    // (CodeLuma's copy): predicted into place where it can be.
    if (!transform8x8 && !(mask & 0xFFFFu) && PredictInterLumaInPlace(enc, slice, &chromaRead)) {
      std::memset(c.coeffCounts->lumaCounts, 0, 16);
    } else {
      PredictInterLuma(enc, slice, pred, &chromaRead);
      if (transform8x8) CodeLuma8x8(enc, slice, pred, &mask, &count);
      else CodeLuma(enc, slice, pred, &mask, &count);
    }
    if (enc.hasChroma) {
      CodeChroma(enc, slice, pred, chroma, chromaRead, &mask, &count);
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
  return 1;
}

bool Transform8x8Allowed(const MbEngineState& enc, const MbRecord& record) {
  if (!enc.pps.transform_8x8_mode_flag) return false;
  // Direct prediction moves in 8x8 pieces only with direct_8x8_inference.
  const bool direct8x8 = enc.sps.direct_8x8_inference_flag != 0;
  const uint8_t type = record.mbType;
  switch (type) {
    case MBTYPE_P16x16:
    case MBTYPE_P16x8:
    case MBTYPE_P8x16:
    case MBTYPE_B_L0_16x16:
    case MBTYPE_B_L1_16x16:
    case MBTYPE_B_BI_16x16:
      return true;
    case MBTYPE_B_DIRECT_16x16:
      return direct8x8;
    case MBTYPE_P8x8:
    case MBTYPE_P8x8_REF0:
      // No 8x8 block split further.
      for (int b8 = 0; b8 < 4; ++b8)
        if (record.subMbTypes[b8] != SUB_P8x8) return false;
      return true;
    case MBTYPE_B_8x8:
      // Every 8x8 block whole: an 8x8 partition, or direct in 8x8 pieces.
      for (int b8 = 0; b8 < 4; ++b8) {
        const uint8_t code = record.subMbTypes[b8];
        if (code == SUB_B_DIRECT ? !direct8x8 : code < SUB_B_L0_8x8 || code > SUB_B_BI_8x8) return false;
      }
      return true;
    default:
      // The B 16x8 and 8x16 pairs.
      return type >= MBTYPE_B_16x8_FIRST && type < MBTYPE_B_8x8;
  }
}

}  // namespace SWE
