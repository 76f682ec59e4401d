// Transform, quantisation and in-place reconstruction of intra macroblocks.
#include "mb/CavlcBlockRecords.h"
#include "mb/IntraPrediction.h"
#include "mb/MbEngine.h"
#include "mb/ScanTables.h"
#include "mb/motion/Motion.h"

#include "block/H264Tables.h"
#include "block/copy_region/CopyRegion.h"
#include "block/memory/Prefetch.h"
#include "block/residual/Residual.h"
#include "block/transform/Transform.h"
#include "block/transform/TransformChroma.h"
#include "block/transform/TransformReconstruct4x4.h"
#include "block/transform/Transform4x4ZeroBlocks.h"

#include <cstring>

namespace SWE {

namespace {

inline bool IntraRounding(const SliceMbState& slice) { return slice.slice_type == SLICE_TYPE_I; }

// The chroma of an intra macroblock (its counts cleared by the caller); the
// running coded-block mask is updated.
void EncodeIntraChroma(MbEngineState& enc, SliceMbState& slice, uint32_t* mask) {
  CurrentMb& c = slice.cur;
  const int32_t pitch = RowStep(enc, slice);
  uint8_t* cb = ChromaPosition(enc, slice, 0);
  uint8_t* cr = ChromaPosition(enc, slice, 1);
  uint8_t* pred = slice.buffers->predictionBuffer;
  // The chroma costing is the first reader of the source here: the rows of
  // the macroblocks a line on (eight macroblocks' rows), a share each
  // macroblock.
  PrefetchShareOfNextLine<8, 8>(cb, pitch);
  PrefetchShareOfNextLine<8, 8>(cr, pitch);
  const int32_t qpc = ChromaQpTable[c.codingInfo->qp];
  const uint8_t intra = IntraRounding(slice) ? 1 : 0;
  const uint16_t* scanBits = slice.scanBits4x4;
  // The mode and its prediction first, with both planes' DC sums and each
  // block's absolute residual sum; then the AC blocks of the planes that may
  // have levels, in one call. A plane whose sums prove that none of its
  // blocks has a level needs no residual.
  uint8_t* dsts[2] = {cb, cr};
  alignas(16) int16_t sums[2][4], dcScratch[8], blocks[8][16];
  alignas(16) uint16_t planeSads[8];
  DecideIntraChromaMode(slice, cb, cr, pitch, &c.codingInfo->intraChromaMode, pred, planeSads, sums[0]);
  uint32_t open = 0;  // bit 4·plane + q: block q of the plane may have AC levels
  bool withDc = false;
  for (int plane = 0; plane < 2; ++plane) {
    const uint16_t* sads = planeSads + 4 * plane;
    // Most blocks that fail that test prove it by their sums about their
    // means.
    if (!BlocksQuantiseToZero4x4(sads, 4, intra, qpc)) {
      alignas(8) uint16_t spreads[4];
      ComputeResidualSpreads(dsts[plane], pitch, pred + 128 * plane, 16, 2, sums[plane], spreads);
      open |= BlocksThatMayHaveAc4x4(sads, spreads, 4, intra, qpc) << 4 * plane;
    }
    ResetStats(slice.cavlcStats[kCbDcBlock + plane], 4);
    withDc |= !ChromaDcQuantisesToZero(sads, intra, qpc);
  }
  // Both planes' DCs together; a plane whose sums prove its DC levels 0 gets
  // levels of 0 there, keeps the reset record, and its scaled DCs are 0.
  if (withDc) {
    int8_t dcCounts[2] = {};
    ForwardTransformQuantChromaDcs(sums[0], dcScratch, qpc, dcCounts, intra);
    if ((dcCounts[0] | dcCounts[1]) != 0) c.coeffCounts->chromaCbp |= 1;
    // Four zero levels: the record stays as reset and the scaled DCs are 0.
    bool anyLevel = false;
    for (int plane = 0; plane < 2; ++plane) {
      if (AllZero2x2(sums[plane])) continue;
      CavlcBlockStats& dcStats = slice.cavlcStats[kCbDcBlock + plane];
      ComputeCavlcStatsChromaDc2x2(sums[plane], &dcStats);
      anyLevel = true;
    }
    if (anyLevel) DequantChromaDcs(sums[0], qpc);
  } else {
    std::memset(sums, 0, sizeof sums);
  }
  // The blocks that may have AC levels are quantised side by side, in the
  // order of their bits k (4·plane + q) in open; those with AC levels are
  // coded (bit k of coded).
  uint16_t masks[8] = {};
  uint8_t recordOf[8];
  uint32_t coded = 0, codedSlots = 0;
  if (open) {
    for (int plane = 0; plane < 2; ++plane)
      if ((open >> 4 * plane) & 0xFu)
        ComputeChromaResidual8x8(dsts[plane], pitch, pred + 128 * plane, 16, dcScratch, &blocks[4 * plane][0]);
    int quantised = 0;
    uint8_t slot[8];
    for (uint32_t bits = open; bits; bits &= bits - 1) {
      const int k = __builtin_ctz(bits);
      if (quantised != k) std::memcpy(blocks[quantised], blocks[k], sizeof blocks[k]);
      recordOf[quantised] = static_cast<uint8_t>(k);
      slot[k] = static_cast<uint8_t>(quantised++);
    }
    int8_t counts[8] = {};
    ForwardTransformQuant4x4Blocks(blocks[0], quantised, qpc, counts, intra, scanBits, masks);
    for (uint32_t bits = open; bits; bits &= bits - 1) {
      const int k = __builtin_ctz(bits);
      if (AcCount(counts[slot[k]]) == 0) continue;
      coded |= 1u << k;
      codedSlots |= 1u << slot[k];
    }
    if (coded) c.coeffCounts->chromaCbp |= 2;
  }
  // Blocks with neither AC nor DC levels lose their bit.
  const uint32_t withLevels = coded | NonZeroDcBits2x2(sums[0]) | NonZeroDcBits2x2(sums[1]) << 4;
  *mask &= ~((~withLevels & 0xFFu) << 16);
  // The writers read the AC blocks' records only when some block has AC
  // levels.
  if (coded) {
    for (int k = 16; k < 24; ++k) ResetStats(slice.cavlcStats[k], 15);
    CollectBlockStats(blocks[0], codedSlots, 1, masks, recordOf, slice.scan4x4, slice.cavlcStats + 16);
    for (uint32_t bits = coded; bits; bits &= bits - 1) {
      const int k = __builtin_ctz(bits);
      c.coeffCounts->chromaCounts[k] = slice.cavlcStats[16 + k].totalCoeff;
    }
  }
  // The prediction goes in with each block's DC, the blocks with AC levels
  // are reconstructed whole; without either it goes in unchanged.
  if (coded == 0 && AllZero2x2(sums[0]) && AllZero2x2(sums[1])) {
    CopyFixedBlock<8, 8>(pred, 16, cb, pitch);
    CopyFixedBlock<8, 8>(pred + 128, 16, cr, pitch);
    return;
  }
  DequantInverseTransformAddChroma(pred, 16, sums[0], blocks[0], open, coded, cb, cr, pitch, qpc);
}

void FinishIntraMb(SliceMbState& slice, uint32_t mask) {
  CurrentMb& c = slice.cur;
  // The records below are a picture's worth apart from their last writes:
  // the next macroblock's lines are fetched now, for its stores (a line of
  // vectors a macroblock; the reference indices 64 bytes on, four
  // macroblocks a line).
  PrefetchLineForWrite(reinterpret_cast<uintptr_t>(c.mvL0) + sizeof *c.mvL0);
  PrefetchLineForWrite(reinterpret_cast<uintptr_t>(c.mvL1) + sizeof *c.mvL1);
  PrefetchLineForWrite(reinterpret_cast<uintptr_t>(c.refIdxL0) + kCacheLineBytes);
  PrefetchLineForWrite(reinterpret_cast<uintptr_t>(c.refIdxL1) + kCacheLineBytes);
  c.codingInfo->codedBlockBits = mask;
  if (c.coeffCounts->chromaCbp == 3) c.coeffCounts->chromaCbp = 2;
  // The vector differences are the CABAC writer's alone: it sets them for
  // every macroblock it writes (those of intra ones to zero).
  std::memset(c.mvL0, 0, sizeof *c.mvL0);
  std::memset(c.mvL1, 0, sizeof *c.mvL1);
  std::memset(c.refIdxL0, -1, sizeof *c.refIdxL0);
  std::memset(c.refIdxL1, -1, sizeof *c.refIdxL1);
}

void CodeChroma(MbEngineState& enc, SliceMbState& slice, uint32_t* mask) {
  slice.cur.coeffCounts->chromaCbp = 0;
  std::memset(slice.cur.coeffCounts->chromaCounts, 0, 8);
  if (enc.hasChroma) EncodeIntraChroma(enc, slice, mask);
}

}  // namespace

int EncodeIntra4x4MB(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  const int32_t pitch = RowStep(enc, slice);
  const int32_t qp = c.codingInfo->qp;
  const uint8_t intra = IntraRounding(slice) ? 1 : 0;
  const uint16_t* scanBits = slice.scanBits4x4;
  const int32_t* steps = enc.blockStepOffsets[slice.fieldPicture];
  uint32_t mask = c.codingInfo->codedBlockBits;
  uint32_t cost = 0;
  uint8_t* p = LumaPosition(enc, slice);
  for (int k = 0; k < 16; ++k, p += steps[k - 1]) {
    const int offset = Intra4x4BlockY[k] * 16 + Intra4x4BlockX[k];
    uint8_t* pred = slice.buffers->intra4x4Buffer + offset;
    if (!slice.exactIntra4x4) cost += DecideIntra4x4BlockMode(enc, slice, p, p, k, c.intraModes->modes, pred);
    c.coeffCounts->lumaCounts[k] = 0;
    ResetStats(slice.cavlcStats[k], 16);
    // The exact analysis has quantised and reconstructed the block already.
    if (slice.exactIntra4x4) {
      if (slice.buffers->intra4x4Counts[k] == 0) mask &= ~(1u << k);
      CopyFixedBlock<4, 4>(slice.buffers->intra4x4Buffer + 256 + offset, 16, p, pitch);
      continue;
    }
    alignas(16) int16_t levels[16];
    int8_t n = 0;
    uint16_t levelMask = 0;
    TransformQuantReconstruct4x4(p, pitch, pred, 16, p, pitch, levels, qp, intra, scanBits, &n, &levelMask);
    if (n != 0) {
      CollectBlockStats(levels, 1, 0, &levelMask, kOwnRecords, slice.scan4x4, &slice.cavlcStats[k]);
      c.coeffCounts->lumaCounts[k] = slice.cavlcStats[k].totalCoeff;
    } else {
      mask &= ~(1u << k);
    }
  }
  // The kept blocks' records, in one call.
  if (slice.exactIntra4x4) {
    const SliceBuffers& kept = *slice.buffers;
    const uint32_t withLevels = NonZeroCountBits(kept.intra4x4Counts, 16);
    if (withLevels)
      CollectBlockStats(kept.intra4x4Levels[0], withLevels, 0, kept.intra4x4Masks, kOwnRecords, slice.scan4x4,
                        slice.cavlcStats);
    for (uint32_t bits = withLevels; bits; bits &= bits - 1) {
      const int k = __builtin_ctz(bits);
      c.coeffCounts->lumaCounts[k] = slice.cavlcStats[k].totalCoeff;
    }
  }
  if (!slice.exactIntra4x4 && slice.slice_type != SLICE_TYPE_I && cost >= slice.interCost) {
    c.record->mbType = slice.interMbType;
    c.codingInfo->codedBlockBits = slice.interCodedBits;
    c.record->mbFlags = static_cast<uint8_t>((c.record->mbFlags & ~MB_FLAG_8X8_ALLOWED) | slice.interTransform8x8);
    slice.intraMbCount -= 1;
    std::memset(c.intraModes->modes, 2, 16);
    return 0;
  }
  CodeChroma(enc, slice, &mask);
  FinishIntraMb(slice, mask);
  return 1;
}

int EncodeIntra16x16MB(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  const int32_t pitch = RowStep(enc, slice);
  const uint8_t intra = IntraRounding(slice) ? 1 : 0;
  const uint16_t* scanBits = slice.scanBits4x4;
  uint8_t* mb = LumaPosition(enc, slice);
  const uint8_t* pred = slice.buffers->predictionBuffer;
  uint32_t mask = c.codingInfo->codedBlockBits;
  c.coeffCounts->lumaAcCoded = 0;

  // The DC sums first, with each block's absolute residual sum (made with
  // the prediction): most macroblocks prove that none of their blocks has a
  // level, and need no residual.
  alignas(16) int16_t blockSums[16], sums[16], dcScratch[16], blocks[16][16];
  alignas(16) uint16_t sads[16];
  std::memcpy(sads, slice.buffers->intra16x16Sads, sizeof sads);
  std::memcpy(blockSums, slice.buffers->intra16x16Sums, sizeof blockSums);
  CavlcBlockStats& dcStats = slice.cavlcStats[kLumaDcBlock];
  ResetStats(dcStats, 16);
  // Sums that prove the DC levels 0 leave the reset record and DCs of 0;
  // only DCs that may have levels are transformed, from a copy of the sums.
  const bool withDc = !LumaDcQuantisesToZero(sads, c.codingInfo->qp);
  if (withDc) {
    std::memcpy(sums, blockSums, sizeof sums);
    int8_t dcCount = 0;
    uint16_t dcMask = 0;
    PrimStatus st = ForwardTransformQuantLumaDc4x4(sums, dcScratch, c.codingInfo->qp, &dcCount, 1, scanBits, &dcMask);
    // Levels beyond what CAVLC codes: a coarser QP for the whole macroblock.
    while (st == PRIM_ERR_LEVEL_OVERFLOW && c.codingInfo->qp < 51) {
      c.codingInfo->qp = static_cast<int8_t>(c.codingInfo->qp + 1);
      if (enc.counters) enc.counters->dcQpRaises++;
      st = ForwardTransformQuantLumaDc4x4(sums, dcScratch, c.codingInfo->qp, &dcCount, 0, scanBits, &dcMask);
    }
    if (dcCount != 0) CollectBlockStats(sums, 1, 0, &dcMask, kOwnRecords, slice.scan4x4, &dcStats);
    DequantLumaDc4x4(sums, c.codingInfo->qp);
  } else {
    std::memset(sums, 0, sizeof sums);
  }
  const int32_t qp = c.codingInfo->qp;

  int8_t counts[16] = {};
  uint16_t masks[16] = {};
  // Blocks whose absolute residual sums do not prove them free of AC levels
  // mostly prove it by their sums about their means. Only the rest are
  // quantised, side by side (rasters: their positions).
  int rasters[16];
  uint8_t recordOf[16];
  int quantised = 0;
  if (!BlocksQuantiseToZero4x4(sads, 16, intra, qp)) {
    alignas(8) uint16_t spreads[16];
    ComputeResidualSpreads(mb, pitch, pred, 16, 4, blockSums, spreads);
    const uint32_t open = BlocksThatMayHaveAc4x4(sads, spreads, 16, intra, qp);
    if (open) {
      ComputeLumaResidual16x16(mb, pitch, pred, 16, dcScratch, &blocks[0][0]);
      for (uint32_t bits = open; bits; bits &= bits - 1) {
        const int r = __builtin_ctz(bits);
        if (quantised != r) std::memcpy(blocks[quantised], blocks[r], sizeof blocks[r]);
        recordOf[quantised] = LumaBlockCodingOrder[r];
        rasters[quantised++] = r;
      }
      ForwardTransformQuant4x4Blocks(blocks[0], quantised, qp, counts, intra, scanBits, masks);
    }
  }
  const bool mayHaveAc = quantised != 0;
  // The residuals are taken: the prediction goes in with each block's DC
  // (without DCs unchanged, a plain copy), the blocks with AC levels are
  // then reconstructed whole.
  if (withDc) AddBlockDcs(pred, 16, sums, mb, pitch, 4);
  else CopyFixedBlock<16, 16>(pred, 16, mb, pitch);
  std::memset(c.coeffCounts->lumaCounts, 0, 16);
  // Without AC levels no block of the macroblock is coded, and the writers
  // read none of their records.
  if (mayHaveAc)
    for (int k = 0; k < 16; ++k) ResetStats(slice.cavlcStats[k], 15);
  // Only the blocks with AC levels keep their bit (the coding order swaps
  // index bits 1 and 2 of the raster position both ways).
  uint32_t codedBits = 0;
  const uint32_t blocksWithAc = mayHaveAc ? AcBlockBits(counts, 16) : 0;
  if (blocksWithAc) CollectBlockStats(blocks[0], blocksWithAc, 1, masks, recordOf, slice.scan4x4, slice.cavlcStats);
  for (uint32_t withAc = blocksWithAc; withAc; withAc &= withAc - 1) {
    const int j = __builtin_ctz(withAc);
    const int r = rasters[j];
    const int k = recordOf[j];
    codedBits |= 1u << k;
    c.coeffCounts->lumaCounts[k] = slice.cavlcStats[k].totalCoeff;
    const int x = 4 * (r & 3), y = 4 * (r >> 2);
    DequantInverseTransformAdd4x4(pred + y * 16 + x, blocks[j], &sums[r], mb + y * pitch + x, 16, pitch, qp, 1);
  }
  if (codedBits) c.coeffCounts->lumaAcCoded = 1;
  mask &= ~0xFFFFu | codedBits;
  CodeChroma(enc, slice, &mask);
  FinishIntraMb(slice, mask);
  std::memset(c.intraModes->modes, 2, 16);
  c.intraModes->modes[0] = static_cast<int8_t>(c.codingInfo->intra16x16Mode);
  return 1;
}

void EncodeAndReconstructMB(MbEngineState& enc, SliceMbState& slice) {
  const uint8_t type = slice.cur.record->mbType;
  // Only the inter coder sets it again, for this attempt at the macroblock.
  slice.cur.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_TRANSFORM_8X8);
  switch (type) {
    case MBTYPE_INTRA_4X4:
      // Given back to the inter candidate when it turned out dearer.
      if (EncodeIntra4x4MB(enc, slice) == 0) EncodeInterMB(enc, slice);
      break;
    case MBTYPE_INTRA_16X16:
      EncodeIntra16x16MB(enc, slice);
      break;
    case MBTYPE_PCM:
    case MBTYPE_SKIP:
      break;  // they keep their samples
    default:
      if (type >= MBTYPE_P16x16 && type <= 31) EncodeInterMB(enc, slice);
      break;
  }
}

}  // namespace SWE
