// The macroblock layer's syntax elements in CABAC: binarisations, context
// indices and the increments derived from the neighbouring macroblocks.
#include "bitstream/CabacEncoder.h"
#include "bitstream/CabacSyntax.h"
#include "mb/Intra4x4PredictedMode.h"
#include "mb/motion/Motion.h"

#include <cstring>

namespace SWE {

namespace {

// MbTypeCode values of B macroblocks the contexts single out, and the
// B_8x8 sub-block code of direct prediction.
constexpr uint8_t kBDirect16x16 = 11;
constexpr uint8_t kB8x8 = 31;
constexpr uint8_t kBDirect8x8 = 4;

// A bin string of up to 8 bins, first bin in the highest of its length bits.
struct BinString {
  uint8_t bins;
  uint8_t length;
};

// B-slice mb_type 0..22 and the prefix of the intra types (Table 9-37).
constexpr BinString kBMbTypeBins[23] = {
    {0x0, 1},  {0x4, 3},  {0x5, 3},  {0x30, 6}, {0x31, 6}, {0x32, 6}, {0x33, 6}, {0x34, 6},
    {0x35, 6}, {0x36, 6}, {0x37, 6}, {0x3E, 6}, {0x70, 7}, {0x71, 7}, {0x72, 7}, {0x73, 7},
    {0x74, 7}, {0x75, 7}, {0x76, 7}, {0x77, 7}, {0x78, 7}, {0x79, 7}, {0x3F, 6}};
constexpr BinString kBIntraPrefix = {0x3D, 6};
// B-slice sub_mb_type 0..12 (Table 9-38).
constexpr BinString kBSubMbTypeBins[13] = {{0x0, 1},  {0x4, 3},  {0x5, 3},  {0x18, 5}, {0x19, 5},
                                           {0x1A, 5}, {0x1B, 5}, {0x38, 6}, {0x39, 6}, {0x3A, 6},
                                           {0x3B, 6}, {0x1E, 5}, {0x1F, 5}};

inline uint32_t Bin(BinString s, uint32_t i) { return (s.bins >> (s.length - 1 - i)) & 1; }

// The contexts of the bins after the terminate bin of an intra 16x16 type:
// luma AC, chroma nonzero, chroma 2, prediction mode high and low bit.
struct Intra16x16Contexts {
  uint32_t luma, chroma, chroma2, modeHigh, modeLow;
};
constexpr Intra16x16Contexts kIntraContextsI = {6, 7, 8, 9, 10};
constexpr Intra16x16Contexts kIntraContextsP = {18, 19, 19, 20, 20};
constexpr Intra16x16Contexts kIntraContextsB = {33, 34, 34, 35, 35};

// The I-slice binarisation of an intra type t (0 I_NxN, 1..24 intra 16x16,
// 25 I_PCM), its first bin at ctxFirst.
void PutIntraMbTypeBins(CH264pBs* bs, uint32_t t, uint32_t ctxFirst, const Intra16x16Contexts& ctx) {
  if (t == 0) {
    bs->EncodeBin(ctxFirst, 0);
    return;
  }
  bs->EncodeBin(ctxFirst, 1);
  if (t == 25) {
    bs->EncodeTerminateBin(1);
    return;
  }
  bs->EncodeTerminateBin(0);
  const uint32_t v = t - 1;
  const uint32_t mode = v % 4, chroma = (v / 4) % 3;
  bs->EncodeBin(ctx.luma, v >= 12 ? 1 : 0);
  bs->EncodeBin(ctx.chroma, chroma != 0 ? 1 : 0);
  if (chroma != 0) bs->EncodeBin(ctx.chroma2, chroma == 2 ? 1 : 0);
  bs->EncodeBin(ctx.modeHigh, mode >> 1);
  bs->EncodeBin(ctx.modeLow, mode & 1);
}

// B prefix bins: bin 0 at 27 + increment, bin 1 at 30, bin 2 at 31 after a
// bin 1 of 1 and at 32 after a 0, the others at 32.
void PutBPrefixBins(CH264pBs* bs, BinString s, uint32_t ctxInc) {
  for (uint32_t i = 0; i < s.length; ++i) {
    const uint32_t inc = i == 0 ? ctxInc : i == 1 ? 3 : i == 2 ? (Bin(s, 1) ? 4 : 5) : 5;
    bs->EncodeBin(CTX_MB_TYPE_B_PREFIX + inc, Bin(s, i));
  }
}

inline bool Available(int32_t mbAddr) { return mbAddr >= 0; }

int32_t NeighbourType(const MbEngineState& enc, int32_t mbAddr) {
  return Available(mbAddr) ? enc.records[mbAddr].mbType : kNoNeighbourType;
}

inline int32_t LeftMb(const SliceMbState& slice) { return slice.cur.neighbours.leftBlocks[0].mbAddr; }
inline int32_t TopMb(const SliceMbState& slice) { return slice.cur.neighbours.topBlock.mbAddr; }

// The 8x8 block holding a 4x4 block (raster index).
inline int Block8x8Of(int raster) { return (raster / 8) * 2 + (raster % 4) / 2; }

// A 4x4 block's left (A) or upper (B) neighbour: inside the macroblock, or
// through the neighbour records.
BlockLocation NeighbourBlock(const SliceMbState& slice, int block, bool left) {
  const MbNeighbours& nb = slice.cur.neighbours;
  const int row = block / 4, col = block % 4;
  const int32_t own = static_cast<int32_t>(slice.cur.mbAddr);
  if (left) return col > 0 ? BlockLocation{own, block - 1} : nb.leftBlocks[row];
  return row > 0 ? BlockLocation{own, block - 4} : BlockLocation{nb.topBlock.mbAddr, nb.topBlock.block + col};
}

// coded_block_pattern luma bins: condN is 1 when the 8x8 block left of
// (above) bin b8's had no coded blocks; an unavailable or I_PCM neighbour
// gives 0. This is the condition of a block n outside the macroblock.
[[gnu::always_inline]] inline uint32_t CbpLumaCondOutside(const MbEngineState& enc, BlockLocation n) {
  if (!Available(n.mbAddr)) return 0;
  const uint8_t type = enc.records[n.mbAddr].mbType;
  if (type == MBTYPE_PCM) return 0;
  if (type == MBTYPE_SKIP) return 1;
  return ((enc.codingInfo[n.mbAddr].cbp >> Block8x8Of(n.block)) & 1) == 0 ? 1 : 0;
}

// coded_block_pattern chroma bins: condN is 1 when N is I_PCM or has chroma
// coded (bin 0) or chroma AC coded (bin 1).
[[gnu::always_inline]] inline uint32_t CbpChromaCond(const MbEngineState& enc, int32_t mbAddr, uint32_t binIdx) {
  if (!Available(mbAddr)) return 0;
  const uint8_t type = enc.records[mbAddr].mbType;
  if (type == MBTYPE_PCM) return 1;
  if (type == MBTYPE_SKIP) return 0;
  const uint32_t chroma = enc.codingInfo[mbAddr].cbp >> 4;
  return binIdx == 0 ? (chroma != 0 ? 1 : 0) : (chroma == 2 ? 1 : 0);
}

void PutCodedBlockPatternCabac(MbEngineState& enc, SliceMbState& slice) {
  CH264pBs* bs = slice.bitstream;
  const uint8_t cbp = slice.cur.codingInfo->cbp;
  // The 8x8 blocks' neighbours outside the macroblock: left of blocks 0 and
  // 2 (the 4x4 rows 0 and 2), above blocks 0 and 1 (the 4x4 columns 0 and
  // 2); inside it, the bins coded before.
  const MbNeighbours& nb = slice.cur.neighbours;
  const uint32_t left0 = CbpLumaCondOutside(enc, nb.leftBlocks[0]);
  const uint32_t left2 = CbpLumaCondOutside(enc, nb.leftBlocks[2]);
  const uint32_t top0 = CbpLumaCondOutside(enc, {nb.topBlock.mbAddr, nb.topBlock.block});
  const uint32_t top1 = CbpLumaCondOutside(enc, {nb.topBlock.mbAddr, nb.topBlock.block + 2});
  const uint32_t bin0 = cbp & 1, bin1 = (cbp >> 1) & 1, bin2 = (cbp >> 2) & 1, bin3 = (cbp >> 3) & 1;
  bs->EncodeBin(CTX_CBP_LUMA + left0 + 2 * top0, bin0);
  bs->EncodeBin(CTX_CBP_LUMA + (bin0 ^ 1) + 2 * top1, bin1);
  bs->EncodeBin(CTX_CBP_LUMA + left2 + 2 * (bin0 ^ 1), bin2);
  bs->EncodeBin(CTX_CBP_LUMA + (bin2 ^ 1) + 2 * (bin1 ^ 1), bin3);
  if (enc.sps.chroma_format_idc == 0) return;
  const uint32_t chroma = cbp >> 4;
  const int32_t a = LeftMb(slice), b = TopMb(slice);
  bs->EncodeBin(CTX_CBP_CHROMA + CbpChromaCond(enc, a, 0) + 2 * CbpChromaCond(enc, b, 0), chroma != 0 ? 1 : 0);
  if (chroma != 0)
    bs->EncodeBin(CTX_CBP_CHROMA + 4 + CbpChromaCond(enc, a, 1) + 2 * CbpChromaCond(enc, b, 1), chroma == 2 ? 1 : 0);
}

uint32_t Transform8x8CtxInc(const MbEngineState& enc, const SliceMbState& slice) {
  uint32_t inc = 0;
  for (int32_t n : {LeftMb(slice), TopMb(slice)})
    if (Available(n) && enc.records[n].mbType != MBTYPE_SKIP && (enc.records[n].mbFlags & MB_FLAG_TRANSFORM_8X8)) ++inc;
  return inc;
}

uint32_t IntraMbTypeOffset(uint8_t sliceType) {
  return sliceType == SLICE_TYPE_P ? 5 : sliceType == SLICE_TYPE_B ? 23 : 0;
}

void PutMbTypeOfSlice(MbEngineState& enc, SliceMbState& slice, uint32_t intraType) {
  PutMbTypeCabac(slice.bitstream, slice.slice_type, IntraMbTypeOffset(slice.slice_type) + intraType,
                 NeighbourType(enc, LeftMb(slice)), NeighbourType(enc, TopMb(slice)));
}

void PutQpDelta(SliceMbState& slice) {
  MbCodingInfo* ci = slice.cur.codingInfo;
  const int32_t delta = WrapMbQpDelta(ci->qp - static_cast<int32_t>(slice.lastQp));
  PutMbQpDeltaCabac(slice.bitstream, slice.lastMbQpDelta != 0 ? 1 : 0, delta);
  slice.lastMbQpDelta = delta;
  slice.lastQp = static_cast<uint8_t>(ci->qp);
}

void NoQpDelta(SliceMbState& slice) {
  slice.cur.codingInfo->qp = static_cast<int8_t>(slice.lastQp);
  slice.lastMbQpDelta = 0;
}

void PutIntraNxNHeaderCabac(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  CH264pBs* bs = slice.bitstream;
  PutMbTypeOfSlice(enc, slice, 0);
  if (enc.pps.transform_8x8_mode_flag) bs->EncodeBin(CTX_TRANSFORM_8X8 + Transform8x8CtxInc(enc, slice), 0);
  for (int k = 0; k < 16; ++k) {
    const int mode = c.intraModes->modes[k];
    const int predicted = PredictedIntra4x4Mode(enc, slice, k, c.intraModes->modes);
    PutIntra4x4PredModeCabac(bs, mode == predicted ? -1 : mode - (mode > predicted ? 1 : 0));
  }
  if (enc.sps.chroma_format_idc != 0)
    PutIntraChromaPredModeCabac(bs, IntraChromaPredModeCtxInc(enc, slice), c.codingInfo->intraChromaMode);
}

void PutIntra16x16HeaderCabac(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  PutMbTypeOfSlice(enc, slice,
                   1 + c.codingInfo->intra16x16Mode + 4u * c.coeffCounts->chromaCbp + (c.coeffCounts->lumaAcCoded ? 12u : 0u));
  if (enc.sps.chroma_format_idc != 0)
    PutIntraChromaPredModeCabac(slice.bitstream, IntraChromaPredModeCtxInc(enc, slice), c.codingInfo->intraChromaMode);
}

// mb_type with its terminate bin 1, the end of the arithmetic code with the
// alignment zero bits, the samples, and a fresh start of the coder (the
// contexts keep their states).
void PutPcmMacroblockCabac(MbEngineState& enc, SliceMbState& slice) {
  CH264pBs* bs = slice.bitstream;
  PutMbTypeOfSlice(enc, slice, 25);
  bs->FlushCabac();
  PutPcmSamples(enc, slice);
  bs->ResetCabacCoder();
  MarkPcmCodedBlocks(slice);
  slice.cur.codingInfo->intraChromaMode = 0;
}

// mb_type, sub_mb_types, ref_idx and mvd of a P macroblock. The vector
// differences go into every 4x4 block of their partition, where the mvd
// contexts of later partitions and macroblocks find them.
void PutPMacroblockPredictionCabac(MbEngineState& enc, SliceMbState& slice) {
  CH264pBs* bs = slice.bitstream;
  CurrentMb& c = slice.cur;
  // CABAC has no P_8x8ref0: its reference indices (all 0) are sent.
  if (c.record->mbType == MBTYPE_P8x8_REF0) c.record->mbType = MBTYPE_P8x8;
  const uint8_t type = c.record->mbType;
  PutMbTypeCabac(bs, SLICE_TYPE_P, static_cast<uint32_t>(type - MBTYPE_P16x16), kNoNeighbourType, kNoNeighbourType);
  const bool split = type == MBTYPE_P8x8;
  if (split)
    for (int b8 = 0; b8 < 4; ++b8) PutSubMbTypeCabac(bs, SLICE_TYPE_P, c.record->subMbTypes[b8]);
  MvPartition parts[16];
  const int n = GetInterPartitions(*c.record, parts);
  MotionVector mvds[16];
  for (int i = 0; i < n; ++i) {
    PredictMotionVector(enc, slice, parts[i].b, 0, parts[i].w, parts[i].h, nullptr, &mvds[i], false);
    for (int row = 0; row < parts[i].h; ++row)
      for (int col = 0; col < parts[i].w; ++col) c.mvdL0->mvd[parts[i].b + 4 * row + col] = mvds[i];
  }
  if (slice.num_ref_idx_l0_active > 1) {
    static const int kCorner[4] = {0, 2, 8, 10};
    const int refs = split ? 4 : n;
    for (int i = 0; i < refs; ++i) {
      const int b = split ? kCorner[i] : parts[i].b;
      PutRefIdxCabac(bs, GetRefIdxCtxInc(enc, slice, 0, b), static_cast<uint32_t>(c.refIdxL0->refIdx[b]));
    }
  }
  for (int i = 0; i < n; ++i) {
    PutMvdCabac(bs, CTX_MVD_X, MvdNeighbourSum(enc, slice, 0, parts[i].b, 0), mvds[i].x);
    PutMvdCabac(bs, CTX_MVD_Y, MvdNeighbourSum(enc, slice, 0, parts[i].b, 1), mvds[i].y);
  }
}

// mb_type, sub_mb_types, ref_idx and mvd of a B macroblock; direct blocks
// carry none, and their vector differences stay zero for the contexts.
void PutBMacroblockPredictionCabac(MbEngineState& enc, SliceMbState& slice) {
  CH264pBs* bs = slice.bitstream;
  CurrentMb& c = slice.cur;
  const MbRecord& rec = *c.record;
  PutMbTypeCabac(bs, SLICE_TYPE_B, BMbTypeValue(rec.mbType), NeighbourType(enc, LeftMb(slice)),
                 NeighbourType(enc, TopMb(slice)));
  const bool split = rec.mbType == kB8x8;
  if (split)
    for (int b8 = 0; b8 < 4; ++b8) PutSubMbTypeCabac(bs, SLICE_TYPE_B, rec.subMbTypes[b8] - kBDirect8x8);
  BPartition parts[16];
  const int n = GetBPartitions(rec, parts);
  MotionVector mvds[2][16];
  for (int list = 0; list < 2; ++list) {
    MbMvds* store = list ? c.mvdL1 : c.mvdL0;
    for (int i = 0; i < n; ++i) {
      if (!UsesList(parts[i].dir, list)) continue;
      PredictMotionVector(enc, slice, parts[i].b, list, parts[i].w, parts[i].h, nullptr, &mvds[list][i], false);
      for (int row = 0; row < parts[i].h; ++row)
        for (int col = 0; col < parts[i].w; ++col) store->mvd[parts[i].b + 4 * row + col] = mvds[list][i];
    }
  }
  for (int list = 0; list < 2; ++list) {
    const uint32_t refs = list ? slice.num_ref_idx_l1_active : slice.num_ref_idx_l0_active;
    if (refs <= 1) continue;
    const MbRefIndices* r = list ? c.refIdxL1 : c.refIdxL0;
    for (int i = 0; i < n; ++i) {
      if (!UsesList(parts[i].dir, list) || (split && i > 0 && parts[i].subMb == parts[i - 1].subMb)) continue;
      PutRefIdxCabac(bs, GetRefIdxCtxInc(enc, slice, list, parts[i].b),
                     static_cast<uint32_t>(r->refIdx[parts[i].b]));
    }
  }
  for (int list = 0; list < 2; ++list)
    for (int i = 0; i < n; ++i) {
      if (!UsesList(parts[i].dir, list)) continue;
      PutMvdCabac(bs, CTX_MVD_X, MvdNeighbourSum(enc, slice, list, parts[i].b, 0), mvds[list][i].x);
      PutMvdCabac(bs, CTX_MVD_Y, MvdNeighbourSum(enc, slice, list, parts[i].b, 1), mvds[list][i].y);
    }
}

}  // namespace

void PutMbTypeCabac(CH264pBs* bs, uint8_t sliceType, uint32_t mbType, int32_t neighbourTypeA,
                    int32_t neighbourTypeB) {
  if (sliceType == SLICE_TYPE_I) {
    auto cond = [](int32_t t) { return t != kNoNeighbourType && t != MBTYPE_INTRA_4X4 ? 1u : 0u; };
    PutIntraMbTypeBins(bs, mbType, CTX_MB_TYPE_I + cond(neighbourTypeA) + cond(neighbourTypeB), kIntraContextsI);
  } else if (sliceType == SLICE_TYPE_P) {
    if (mbType >= 5) {
      bs->EncodeBin(CTX_MB_TYPE_P_PREFIX, 1);
      PutIntraMbTypeBins(bs, mbType - 5, CTX_MB_TYPE_P_SUFFIX, kIntraContextsP);
      return;
    }
    // P_L0_16x16 000, P_L0_L0_16x8 011, P_L0_L0_8x16 010, P_8x8 001; the
    // third bin at 16 after a second bin 0, else at 17.
    static const uint8_t kSecond[4] = {0, 1, 1, 0}, kThird[4] = {0, 1, 0, 1};
    const uint32_t t = mbType & 3;
    bs->EncodeBin(CTX_MB_TYPE_P_PREFIX, 0);
    bs->EncodeBin(CTX_MB_TYPE_P_PREFIX + 1, kSecond[t]);
    bs->EncodeBin(CTX_MB_TYPE_P_PREFIX + (kSecond[t] ? 3 : 2), kThird[t]);
  } else {
    auto cond = [](int32_t t) {
      return t != kNoNeighbourType && t != MBTYPE_SKIP && t != kBDirect16x16 ? 1u : 0u;
    };
    const uint32_t inc = cond(neighbourTypeA) + cond(neighbourTypeB);
    if (mbType >= 23) {
      PutBPrefixBins(bs, kBIntraPrefix, inc);
      PutIntraMbTypeBins(bs, mbType - 23, CTX_MB_TYPE_B_SUFFIX, kIntraContextsB);
      return;
    }
    PutBPrefixBins(bs, kBMbTypeBins[mbType], inc);
  }
}

void PutSubMbTypeCabac(CH264pBs* bs, uint8_t sliceType, uint32_t subMbType) {
  if (sliceType == SLICE_TYPE_P) {
    // P_L0_8x8 1, P_L0_8x4 00, P_L0_4x8 011, P_L0_4x4 010.
    if (subMbType == 0) {
      bs->EncodeBin(CTX_SUB_MB_TYPE_P, 1);
      return;
    }
    bs->EncodeBin(CTX_SUB_MB_TYPE_P, 0);
    bs->EncodeBin(CTX_SUB_MB_TYPE_P + 1, subMbType == 1 ? 0 : 1);
    if (subMbType != 1) bs->EncodeBin(CTX_SUB_MB_TYPE_P + 2, subMbType == 2 ? 1 : 0);
    return;
  }
  const BinString s = kBSubMbTypeBins[subMbType];
  for (uint32_t i = 0; i < s.length; ++i) {
    const uint32_t inc = i == 0 ? 0 : i == 1 ? 1 : i == 2 ? (Bin(s, 1) ? 2 : 3) : 3;
    bs->EncodeBin(CTX_SUB_MB_TYPE_B + inc, Bin(s, i));
  }
}

void PutMbQpDeltaCabac(CH264pBs* bs, uint32_t ctxIdxInc, int32_t delta) {
  const uint32_t mapped = delta > 0 ? 2u * static_cast<uint32_t>(delta) - 1u : 2u * static_cast<uint32_t>(-delta);
  bs->EncodeBin(CTX_MB_QP_DELTA + ctxIdxInc, mapped != 0 ? 1 : 0);
  if (mapped != 0) bs->EncodeTruncatedUnary(CTX_MB_QP_DELTA + 2, 1, mapped - 1, 0xFFFFFFFFu);
}

void PutMbSkipFlagCabac(CH264pBs* bs, uint8_t sliceType, uint32_t ctxIdxInc, uint32_t skipped) {
  bs->EncodeBin((sliceType == SLICE_TYPE_B ? CTX_MB_SKIP_B : CTX_MB_SKIP_P) + ctxIdxInc, skipped);
}

void PutRefIdxCabac(CH264pBs* bs, uint32_t ctxIdxInc, uint32_t refIdx) {
  bs->EncodeBin(CTX_REF_IDX + ctxIdxInc, refIdx != 0 ? 1 : 0);
  for (uint32_t i = 1; i <= refIdx; ++i) bs->EncodeBin(CTX_REF_IDX + (i == 1 ? 4 : 5), i < refIdx ? 1 : 0);
}

void PutMvdCabac(CH264pBs* bs, uint32_t offset, uint32_t absSum, int32_t mvd) {
  const uint32_t inc = absSum < 3 ? 0 : absSum <= 32 ? 1 : 2;
  const uint32_t magnitude = mvd < 0 ? 0u - static_cast<uint32_t>(mvd) : static_cast<uint32_t>(mvd);
  bs->EncodeBin(offset + inc, magnitude != 0 ? 1 : 0);
  if (magnitude == 0) return;
  bs->EncodeMvdRemainder(offset + 3, magnitude - 1);
  bs->EncodeBypassBin(mvd < 0 ? 1 : 0);
}

void PutIntraChromaPredModeCabac(CH264pBs* bs, uint32_t ctxIdxInc, uint32_t mode) {
  bs->EncodeBin(CTX_INTRA_CHROMA_PRED_MODE + ctxIdxInc, mode != 0 ? 1 : 0);
  if (mode != 0) bs->EncodeTruncatedUnary(CTX_INTRA_CHROMA_PRED_MODE + 3, 0, mode - 1, 2);
}

void PutIntra4x4PredModeCabac(CH264pBs* bs, int32_t rem) {
  bs->EncodeBin(CTX_PREV_INTRA4X4_PRED_MODE, rem < 0 ? 1 : 0);
  if (rem < 0) return;
  for (int i = 0; i < 3; ++i) bs->EncodeBin(CTX_REM_INTRA4X4_PRED_MODE, (static_cast<uint32_t>(rem) >> i) & 1);
}

uint32_t MbSkipFlagCtxInc(const MbEngineState& enc, const SliceMbState& slice) {
  int32_t left = LeftMb(slice), top = TopMb(slice);
  // MBAFF frames: where the pair's field flag is still to come (its top
  // macroblock, or the bottom one after a skipped top), a decoder finds the
  // neighbours A and B with the inferred flag.
  if (MbaffSendsFieldFlag(enc, slice)) {
    const int32_t inferred = InferredMbFieldFlag(enc, slice);
    left = LocateMbaffNeighbour(enc, slice, -1, 0, 16, 16, inferred).mbAddr;
    top = LocateMbaffNeighbour(enc, slice, 0, -1, 16, 16, inferred).mbAddr;
  }
  uint32_t inc = 0;
  for (int32_t n : {left, top})
    if (Available(n) && enc.records[n].mbType != MBTYPE_SKIP) ++inc;
  return inc;
}

uint32_t IntraChromaPredModeCtxInc(const MbEngineState& enc, const SliceMbState& slice) {
  uint32_t inc = 0;
  for (int32_t n : {LeftMb(slice), TopMb(slice)}) {
    if (!Available(n)) continue;
    const uint8_t type = enc.records[n].mbType;
    if ((type == MBTYPE_INTRA_4X4 || type == MBTYPE_INTRA_16X16) && enc.codingInfo[n].intraChromaMode != 0) ++inc;
  }
  return inc;
}

uint32_t GetRefIdxCtxInc(const MbEngineState& enc, const SliceMbState& slice, int list, int block) {
  uint32_t inc = 0;
  for (int side = 0; side < 2; ++side) {
    const BlockLocation n = NeighbourBlock(slice, block, side == 0);
    if (!Available(n.mbAddr)) continue;
    const MbRecord& r = enc.records[n.mbAddr];
    if (r.mbType < MBTYPE_P16x16 || r.mbType == MBTYPE_SKIP || r.mbType == kBDirect16x16) continue;
    if (r.mbType == kB8x8 && r.subMbTypes[Block8x8Of(n.block)] == kBDirect8x8) continue;
    // A field neighbour of a frame macroblock (MBAFF) counts its fields:
    // its indices 0 and 1 are the frame's reference 0.
    const bool fieldOfFrame = enc.sliceHeader.MbaffFrameFlag && !slice.fieldPicture && (r.mbFlags & MB_FLAG_FIELD);
    if (enc.refIdx[list][n.mbAddr].refIdx[n.block] > (fieldOfFrame ? 1 : 0)) inc += side == 0 ? 1 : 2;
  }
  return inc;
}

uint32_t MvdNeighbourSum(const MbEngineState& enc, const SliceMbState& slice, int list, int block, int component) {
  uint32_t sum = 0;
  for (int side = 0; side < 2; ++side) {
    const BlockLocation n = NeighbourBlock(slice, block, side == 0);
    if (!Available(n.mbAddr)) continue;
    const MotionVector& d = enc.mvds[list][n.mbAddr].mvd[n.block];
    const int32_t v = component == 0 ? d.x : d.y;
    uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
    // MBAFF frames: a vertical difference in the current macroblock's rows
    // (twice a field neighbour's for a frame macroblock, half a frame
    // neighbour's for a field one).
    if (component == 1 && enc.sliceHeader.MbaffFrameFlag) {
      const bool neighbourField = (enc.records[n.mbAddr].mbFlags & MB_FLAG_FIELD) != 0;
      if (neighbourField && !slice.fieldPicture) magnitude *= 2;
      else if (!neighbourField && slice.fieldPicture) magnitude /= 2;
    }
    sum += magnitude;
  }
  return sum;
}

Status PutMacroblockHeaderCabac(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  MbCodingInfo* ci = c.codingInfo;
  CH264pBs* bs = slice.bitstream;
  const uint8_t type = c.record->mbType;
  if (slice.slice_type == SLICE_TYPE_P && type > MBTYPE_P8x8_REF0 && type != MBTYPE_SKIP)
    return SWE_OPERATION_FAILED;  // a B macroblock in a P slice: the decision went wrong, write nothing
  if (slice.slice_type != SLICE_TYPE_I) {
    // A P 16x16 macroblock on reference 0 without residual that moves as a
    // decoder infers for P_Skip is skipped; so is a B direct 16x16 one
    // without residual (B_Skip moves as direct prediction does).
    const uint32_t skipInc = MbSkipFlagCtxInc(enc, slice);
    const bool skipped = MbaffSkipAllowed(enc, slice) &&
                         (slice.slice_type == SLICE_TYPE_B
                              ? ci->cbp == 0 && type == kBDirect16x16
                              : ci->cbp == 0 && type == MBTYPE_P16x16 && CheckPSkipMotion(enc, slice));
    PutMbSkipFlagCabac(bs, slice.slice_type, skipInc, skipped ? 1 : 0);
    slice.skipRun = 0;
    if (skipped) {
      std::memset(c.mvdL0, 0, sizeof *c.mvdL0);
      std::memset(c.mvdL1, 0, sizeof *c.mvdL1);
      NoQpDelta(slice);
      c.record->mbType = MBTYPE_SKIP;
      return SWE_OK;
    }
  }
  // MBAFF frames: the pair's field flag with its first macroblock that is
  // not skipped, in the context of the neighbouring pairs' flags.
  if (MbaffSendsFieldFlag(enc, slice)) {
    const MbNeighbours& nb = c.neighbours;
    auto fieldPair = [&enc](int32_t pair) { return pair >= 0 && (enc.records[pair].mbFlags & MB_FLAG_FIELD) ? 1u : 0u; };
    bs->EncodeBin(CTX_MB_FIELD_DECODING + fieldPair(nb.leftMbAddr) + fieldPair(nb.topMbAddr),
                  (c.record->mbFlags & MB_FLAG_FIELD) ? 1u : 0u);
  }
  // Intra macroblocks, and the lists an inter one does not use, offer zero
  // differences to later neighbours.
  std::memset(c.mvdL0, 0, sizeof *c.mvdL0);
  std::memset(c.mvdL1, 0, sizeof *c.mvdL1);
  if (type >= MBTYPE_P16x16) {
    if (slice.slice_type == SLICE_TYPE_B) PutBMacroblockPredictionCabac(enc, slice);
    else PutPMacroblockPredictionCabac(enc, slice);
    PutCodedBlockPatternCabac(enc, slice);
    if (ci->cbp == 0) {
      NoQpDelta(slice);
      c.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_TRANSFORM_8X8);
      return SWE_OK;
    }
    if (enc.pps.transform_8x8_mode_flag && (c.record->mbFlags & MB_FLAG_8X8_ALLOWED) && (ci->cbp & 15)) {
      const uint32_t flag = (c.record->mbFlags & MB_FLAG_TRANSFORM_8X8) ? 1 : 0;
      bs->EncodeBin(CTX_TRANSFORM_8X8 + Transform8x8CtxInc(enc, slice), flag);
    } else {
      c.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_TRANSFORM_8X8);
    }
    PutQpDelta(slice);
    return SWE_OK;
  }
  switch (type) {
    case MBTYPE_INTRA_16X16:
      PutIntra16x16HeaderCabac(enc, slice);
      PutQpDelta(slice);
      break;
    case MBTYPE_INTRA_4X4:
      PutIntraNxNHeaderCabac(enc, slice);
      PutCodedBlockPatternCabac(enc, slice);
      if (c.codingInfo->cbp != 0) PutQpDelta(slice);
      else NoQpDelta(slice);
      break;
    case MBTYPE_PCM:
      PutPcmMacroblockCabac(enc, slice);
      NoQpDelta(slice);
      break;
    default:
      break;
  }
  return SWE_OK;
}

void SetIntra16x16Cbp(MbEngineState&, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  if (c.record->mbType != MBTYPE_INTRA_16X16) return;
  c.codingInfo->cbp = static_cast<uint8_t>((c.coeffCounts->lumaAcCoded ? 15 : 0) + 16 * c.coeffCounts->chromaCbp);
}

}  // namespace SWE
