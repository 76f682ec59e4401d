// macroblock_layer() of intra, I_PCM and P macroblocks, and the skip run
// (CAVLC; the CABAC elements in CabacMacroblock.cpp).
#include "bitstream/Bitstream.h"
#include "bitstream/CabacSyntax.h"
#include "bitstream/CavlcTables.h"
#include "bitstream/CavlcMacroblockResidual.h"
#include "bitstream/CavlcWriter.h"
#include "mb/Intra4x4PredictedMode.h"
#include "mb/MbEngine.h"
#include "mb/motion/Motion.h"

#include <type_traits>

namespace SWE {

void BuildCbpInverseTables(MbEngineState& enc) {
  for (uint8_t codeNum = 0; codeNum < 48; ++codeNum) {
    enc.cbpToCodeNumIntra[CbpIntraByCodeNum[codeNum]] = codeNum;
    enc.cbpToCodeNumInter[CbpInterByCodeNum[codeNum]] = codeNum;
  }
  for (uint8_t codeNum = 0; codeNum < 16; ++codeNum) {
    enc.cbpToCodeNumIntraNoChroma[CbpIntraByCodeNumNoChroma[codeNum]] = codeNum;
    enc.cbpToCodeNumInterNoChroma[CbpInterByCodeNumNoChroma[codeNum]] = codeNum;
  }
}

int32_t WrapMbQpDelta(int32_t delta) {
  // The difference of two QPs (-51..51) needs one step of 52 at most.
  if (delta >= -26 && delta <= 25) return delta;
  if (delta >= -78 && delta <= 77) return delta < 0 ? delta + 52 : delta - 52;
  return ((delta + 26) % 52 + 52) % 52 - 26;
}

namespace {

// The two below, inline for this file's writers.
[[gnu::always_inline]] inline bool SendsFieldFlag(const MbEngineState& enc, const SliceMbState& slice) {
  if (!enc.sliceHeader.MbaffFrameFlag) return false;
  const uint32_t a = slice.cur.mbAddr;
  return (a & 1) == 0 || enc.records[a - 1].mbType == MBTYPE_SKIP;
}

[[gnu::always_inline]] inline bool SkipAllowed(const MbEngineState& enc, const SliceMbState& slice) {
  if (!SendsFieldFlag(enc, slice)) return true;
  const int32_t field = (slice.cur.record->mbFlags & MB_FLAG_FIELD) ? 1 : 0;
  return field == InferredMbFieldFlag(enc, slice);
}

}  // namespace

bool MbaffPairSendsFieldFlag(const MbEngineState& enc, const SliceMbState& slice) { return SendsFieldFlag(enc, slice); }

bool MbaffPairSkipAllowed(const MbEngineState& enc, const SliceMbState& slice) { return SkipAllowed(enc, slice); }

namespace {

// mb_type of the intra types in a slice of this type.
uint32_t IntraMbTypeOffset(uint8_t sliceType) {
  return sliceType == SLICE_TYPE_P ? 5 : sliceType == SLICE_TYPE_B ? 23 : 0;
}

// The header's writers take Out, the stream (CH264pBs) or a BitRunWriter
// over it, which have the same write members; inline into the two
// PutCavlcHeader below, so that the writer stays a local (see BitRunWriter).
template <typename Out>
[[gnu::always_inline]] inline void PutMbQpDelta(SliceMbState& slice, Out& out) {
  MbCodingInfo* ci = slice.cur.codingInfo;
  // mb_qp_delta carries -26..25; QP_Y wraps modulo 52, so any step is sent
  // as its equivalent in that range.
  const int32_t delta = WrapMbQpDelta(ci->qp - static_cast<int32_t>(slice.lastQp));
  out.PutSE(delta);
  slice.lastMbQpDelta = delta;
  slice.lastQp = static_cast<uint8_t>(ci->qp);
}

void NoMbQpDelta(SliceMbState& slice) {
  slice.cur.codingInfo->qp = static_cast<int8_t>(slice.lastQp);
  slice.lastMbQpDelta = 0;
}

template <typename Out>
[[gnu::always_inline]] inline void PutIntraNxNHeader(MbEngineState& enc, SliceMbState& slice, Out& out) {
  CurrentMb& c = slice.cur;
  out.PutUE(IntraMbTypeOffset(slice.slice_type));
  if (enc.pps.transform_8x8_mode_flag) out.PutBits(0, 1);
  for (int k = 0; k < 16; ++k) {
    const int mode = c.intraModes->modes[k];
    const int predicted = PredictedIntra4x4Mode(enc, slice, k, c.intraModes->modes);
    if (mode == predicted) out.PutBits(1, 1);
    else out.PutBits(static_cast<uint32_t>(mode - (mode > predicted ? 1 : 0)), 4);  // flag 0, then 3 bits
  }
  if (enc.sps.chroma_format_idc != 0) out.PutUE(c.codingInfo->intraChromaMode);
}

template <typename Out>
[[gnu::always_inline]] inline void PutIntra16x16Header(MbEngineState& enc, SliceMbState& slice, Out& out) {
  CurrentMb& c = slice.cur;
  const uint32_t type = IntraMbTypeOffset(slice.slice_type) + 1 + c.codingInfo->intra16x16Mode +
                        4u * c.coeffCounts->chromaCbp + (c.coeffCounts->lumaAcCoded ? 12u : 0u);
  out.PutUE(type);
  if (enc.sps.chroma_format_idc != 0) out.PutUE(c.codingInfo->intraChromaMode);
}

template <typename Out>
[[gnu::always_inline]] inline void PutCodedBlockPattern(MbEngineState& enc, SliceMbState& slice, bool intra, Out& out) {
  const uint8_t cbp = slice.cur.codingInfo->cbp;
  uint32_t codeNum;
  if (enc.sps.chroma_format_idc != 0) codeNum = intra ? enc.cbpToCodeNumIntra[cbp] : enc.cbpToCodeNumInter[cbp];
  else codeNum = intra ? enc.cbpToCodeNumIntraNoChroma[cbp & 15] : enc.cbpToCodeNumInterNoChroma[cbp & 15];
  out.PutUE(codeNum);
}

// Samples in raster order; 0 is sent (and kept) as 1.
void PutPcmPlane(CH264pBs* bs, uint8_t* p, int32_t pitch, int size) {
  for (int y = 0; y < size; ++y, p += pitch) {
    for (int x = 0; x < size; ++x) {
      if (p[x] == 0) p[x] = 1;
      bs->PutBits(p[x], 8);
    }
  }
}

void PutPcmMacroblock(MbEngineState& enc, SliceMbState& slice) {
  CH264pBs* bs = slice.bitstream;
  bs->PutUE(IntraMbTypeOffset(slice.slice_type) + 25);
  if (bs->bitOffset) bs->PutBits(0, 8 - bs->bitOffset);
  PutPcmSamples(enc, slice);
}

// ref_idx_l0 as te(v): one inverted bit with two references, else ue(v).
template <typename Out>
[[gnu::always_inline]] inline void PutRefIdx(Out& out, int32_t refIdx, uint32_t activeRefs) {
  if (activeRefs == 2) out.PutBits(refIdx ? 0u : 1u, 1);
  else out.PutUE(static_cast<uint32_t>(refIdx));
}

}  // namespace

int GetInterPartitions(const MbRecord& record, MvPartition* out) {
  switch (record.mbType) {
    case MBTYPE_P16x16: out[0] = {0, 4, 4}; return 1;
    case MBTYPE_P16x8: out[0] = {0, 4, 2}; out[1] = {8, 4, 2}; return 2;
    case MBTYPE_P8x16: out[0] = {0, 2, 4}; out[1] = {2, 2, 4}; return 2;
    default: break;
  }
  int n = 0;
  for (int b8 = 0; b8 < 4; ++b8) n += SubMbPartitions(record.subMbTypes[b8], 2 * (b8 & 1) + 8 * (b8 >> 1), out + n);
  return n;
}

int GetBPartitions(const MbRecord& record, BPartition* out) {
  const uint8_t type = record.mbType;
  if (type == MBTYPE_B_L0_16x16 || type == MBTYPE_B_L1_16x16 || type == MBTYPE_B_BI_16x16) {
    out[0] = {0, 4, 4, type == MBTYPE_B_L0_16x16 ? DIR_L0 : type == MBTYPE_B_L1_16x16 ? DIR_L1 : DIR_BI, 0};
    return 1;
  }
  if (type >= MBTYPE_B_16x8_FIRST && type < MBTYPE_B_8x8) {
    const int k = (type - MBTYPE_B_16x8_FIRST) / 2;
    const bool tall = (type - MBTYPE_B_16x8_FIRST) % 2 != 0;
    out[0] = {0, tall ? 2 : 4, tall ? 4 : 2, BPairDirections[k][0], 0};
    out[1] = {tall ? 2 : 8, tall ? 2 : 4, tall ? 4 : 2, BPairDirections[k][1], 0};
    return 2;
  }
  if (type != MBTYPE_B_8x8) return 0;
  int n = 0;
  for (int b8 = 0; b8 < 4; ++b8) {
    const uint8_t code = record.subMbTypes[b8];
    if (code == SUB_B_DIRECT || code > SUB_B_BI_4x4 || code < SUB_B_DIRECT) continue;
    const int f = 2 * (b8 & 1) + 8 * (b8 >> 1);
    const uint8_t dir = BSubDirection[code];
    switch (BSubShape[code]) {
      case 0: out[n++] = {f, 2, 2, dir, b8}; break;
      case 1: out[n++] = {f, 2, 1, dir, b8}; out[n++] = {f + 4, 2, 1, dir, b8}; break;
      case 2: out[n++] = {f, 1, 2, dir, b8}; out[n++] = {f + 1, 1, 2, dir, b8}; break;
      default:
        for (int i : {0, 1, 4, 5}) out[n++] = {f + i, 1, 1, dir, b8};
        break;
    }
  }
  return n;
}

namespace {

// The vector difference of a partition, stored as PredictMotionVector
// stores it.
MotionVector MacroblockPartitionMvd(MbEngineState& enc, SliceMbState& slice, int list, int b, int w, int h) {
  MotionVector d;
  PredictMotionVector(enc, slice, b, list, w, h, nullptr, &d, true);
  return d;
}

// mb_type of a B macroblock, its sub_mb_types, reference indices and vector
// differences (direct blocks carry none).
template <typename Out>
[[gnu::always_inline]] inline void PutBMacroblockPrediction(MbEngineState& enc, SliceMbState& slice, Out& out) {
  CurrentMb& c = slice.cur;
  const MbRecord& rec = *c.record;
  out.PutUE(BMbTypeValue(rec.mbType));
  const bool split = rec.mbType == MBTYPE_B_8x8;
  if (split)
    for (int b8 = 0; b8 < 4; ++b8) out.PutUE(static_cast<uint32_t>(rec.subMbTypes[b8] - SUB_B_DIRECT));
  BPartition parts[16];
  const int n = GetBPartitions(rec, parts);
  MotionVector mvds[2][16];
  for (int list = 0; list < 2; ++list)
    for (int i = 0; i < n; ++i)
      if (UsesList(parts[i].dir, list))
        mvds[list][i] = MacroblockPartitionMvd(enc, slice, list, parts[i].b, parts[i].w, parts[i].h);
  for (int list = 0; list < 2; ++list) {
    const uint32_t refs = list ? slice.num_ref_idx_l1_active : slice.num_ref_idx_l0_active;
    if (refs <= 1) continue;
    const MbRefIndices* r = list ? c.refIdxL1 : c.refIdxL0;
    for (int i = 0; i < n; ++i) {
      // One index per partition, or per 8x8 block of a B_8x8 macroblock.
      if (!UsesList(parts[i].dir, list) || (split && i > 0 && parts[i].subMb == parts[i - 1].subMb)) continue;
      PutRefIdx(out, r->refIdx[parts[i].b], refs);
    }
  }
  for (int list = 0; list < 2; ++list)
    for (int i = 0; i < n; ++i) {
      if (!UsesList(parts[i].dir, list)) continue;
      out.PutSE(mvds[list][i].x);
      out.PutSE(mvds[list][i].y);
    }
}

// mb_type of a P macroblock, its sub_mb_types, reference indices and vector
// differences.
template <typename Out>
[[gnu::always_inline]] inline void PutPMacroblockPrediction(MbEngineState& enc, SliceMbState& slice, Out& out) {
  CurrentMb& c = slice.cur;
  const uint8_t type = c.record->mbType;
  out.PutUE(static_cast<uint32_t>(type - MBTYPE_P16x16));
  const uint32_t refs = slice.num_ref_idx_l0_active;
  if (type == MBTYPE_P16x16) {
    // The common one partition, without the partition list.
    const MotionVector d = MacroblockPartitionMvd(enc, slice, 0, 0, 4, 4);
    if (refs > 1) PutRefIdx(out, c.refIdxL0->refIdx[0], refs);
    out.PutSE(d.x);
    out.PutSE(d.y);
    return;
  }
  const bool split = type == MBTYPE_P8x8 || type == MBTYPE_P8x8_REF0;
  if (split)
    for (int b8 = 0; b8 < 4; ++b8) out.PutUE(c.record->subMbTypes[b8]);
  MvPartition parts[16];
  const int n = GetInterPartitions(*c.record, parts);
  MotionVector mvds[16];
  for (int i = 0; i < n; ++i) mvds[i] = MacroblockPartitionMvd(enc, slice, 0, parts[i].b, parts[i].w, parts[i].h);
  if (refs > 1 && type != MBTYPE_P8x8_REF0) {
    if (split) {
      for (int b8 = 0; b8 < 4; ++b8) PutRefIdx(out, c.refIdxL0->refIdx[2 * (b8 & 1) + 8 * (b8 >> 1)], refs);
    } else {
      for (int i = 0; i < n; ++i) PutRefIdx(out, c.refIdxL0->refIdx[parts[i].b], refs);
    }
  }
  for (int i = 0; i < n; ++i) {
    out.PutSE(mvds[i].x);
    out.PutSE(mvds[i].y);
  }
}

// The longest header: 64 vector differences and 8 reference indices of up
// to 65 bits (any 32-bit code number), the skip run, types and the rest
// come to less than 600 bytes.
constexpr uint32_t kMaxMbHeaderBytes = 640;

// mb_skip_run (outside I slices), the MBAFF field flag and the header of a
// macroblock that is not skipped, through out.
template <typename Out>
[[gnu::always_inline]] inline void PutCavlcHeaderOn(MbEngineState& enc, SliceMbState& slice, bool sendsFieldFlag,
                                                    Out& out) {
  CurrentMb& c = slice.cur;
  MbCodingInfo* ci = c.codingInfo;
  const uint8_t type = c.record->mbType;
  if (slice.slice_type != SLICE_TYPE_I) {
    out.PutUE(slice.skipRun);  // mb_skip_run before every coded macroblock
    slice.skipRun = 0;
  }
  if (sendsFieldFlag) out.PutBits((c.record->mbFlags & MB_FLAG_FIELD) ? 1u : 0u, 1);
  switch (type) {
    case MBTYPE_INTRA_16X16:
      PutIntra16x16Header(enc, slice, out);
      PutMbQpDelta(slice, out);
      break;
    case MBTYPE_INTRA_4X4:
      PutIntraNxNHeader(enc, slice, out);
      PutCodedBlockPattern(enc, slice, true, out);
      if (ci->cbp != 0) PutMbQpDelta(slice, out);
      else NoMbQpDelta(slice);
      break;
    case MBTYPE_PCM:
      if constexpr (std::is_same_v<Out, CH264pBs>) {
        PutPcmMacroblock(enc, slice);
        NoMbQpDelta(slice);
      }
      break;
    default:
      if (type < MBTYPE_P16x16 || type == MBTYPE_SKIP) break;
      if (slice.slice_type == SLICE_TYPE_B) PutBMacroblockPrediction(enc, slice, out);
      else PutPMacroblockPrediction(enc, slice, out);
      PutCodedBlockPattern(enc, slice, false, out);
      if (ci->cbp == 0) {
        NoMbQpDelta(slice);
        c.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_TRANSFORM_8X8);
        break;
      }
      if (enc.pps.transform_8x8_mode_flag && (c.record->mbFlags & MB_FLAG_8X8_ALLOWED) && (ci->cbp & 15))
        out.PutBits((c.record->mbFlags & MB_FLAG_TRANSFORM_8X8) ? 1u : 0u, 1);
      else
        c.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_TRANSFORM_8X8);
      PutMbQpDelta(slice, out);
      break;
  }
}

void PutCavlcHeader(MbEngineState& enc, SliceMbState& slice, bool sendsFieldFlag, CH264pBs& bs) {
  PutCavlcHeaderOn(enc, slice, sendsFieldFlag, bs);
}

// Takes and returns the writer by value.
BitRunWriter PutCavlcHeader(MbEngineState& enc, SliceMbState& slice, bool sendsFieldFlag, BitRunWriter w) {
  PutCavlcHeaderOn(enc, slice, sendsFieldFlag, w);
  return w;
}

}  // namespace

void PutPcmSamples(MbEngineState& enc, SliceMbState& slice) {
  CH264pBs* bs = slice.bitstream;
  const int32_t pitch = RowStep(enc, slice);
  PutPcmPlane(bs, LumaPosition(enc, slice), pitch, 16);
  if (enc.sps.chroma_format_idc != 0) {
    PutPcmPlane(bs, ChromaPosition(enc, slice, 0), pitch, 8);
    PutPcmPlane(bs, ChromaPosition(enc, slice, 1), pitch, 8);
  }
}

namespace {

// coded_block_pattern from the coded blocks (none for intra 16x16 and
// I_PCM); the coded-block bits move up for the next macroblock.
[[gnu::always_inline]] inline void SetMacroblockCbp(SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  MbCodingInfo* ci = c.codingInfo;
  const uint8_t type = c.record->mbType;
  const uint32_t coded = ci->codedBlockBits & 0xFFFF;
  if (type == MBTYPE_INTRA_16X16 || type == MBTYPE_PCM) {
    ci->cbp = 0;
  } else {
    // Bit b for each nonzero nibble b (an 8x8 block's four blocks): the
    // nibbles' bits or-ed into their lowest, which then move to bits 0..3.
    uint32_t any = coded | (coded >> 1);
    any = (any | (any >> 2)) & 0x1111u;
    const uint32_t cbp = (any | (any >> 3) | (any >> 6) | (any >> 9)) & 15u;
    ci->cbp = static_cast<uint8_t>(cbp + 16u * c.coeffCounts->chromaCbp);
  }
  ci->codedBlockBits = coded << 1;
}

// CAVLC: whether the macroblock is skipped (then counted in the skip run).
// A P 16x16 macroblock on reference 0 without residual that moves as a
// decoder infers for P_Skip is skipped; so is a B direct 16x16 one without
// residual (B_Skip moves as direct prediction does).
[[gnu::always_inline]] inline bool SkipCavlcMb(MbEngineState& enc, SliceMbState& slice) {
  if (slice.slice_type == SLICE_TYPE_I) return false;
  CurrentMb& c = slice.cur;
  const uint8_t type = c.record->mbType;
  const bool b = slice.slice_type == SLICE_TYPE_B;
  if (c.codingInfo->cbp != 0 || type != (b ? MBTYPE_B_DIRECT_16x16 : MBTYPE_P16x16)) return false;
  if (!SkipAllowed(enc, slice) || (!b && !CheckPSkipMotion(enc, slice))) return false;
  slice.skipRun += 1;
  NoMbQpDelta(slice);
  c.record->mbType = MBTYPE_SKIP;
  return true;
}

// The CAVLC header of a macroblock that is not skipped, through one
// BitRunWriter where the buffer has room for the longest header; I_PCM,
// with its samples, on the stream. MBAFF frames: a pair's field flag goes
// with its first macroblock that is not skipped; a pair with both skipped
// takes the inferred one.
void PutCavlcHeaderOnStream(MbEngineState& enc, SliceMbState& slice) {
  const bool sendsFieldFlag = SendsFieldFlag(enc, slice);
  CH264pBs* bs = slice.bitstream;
  if (slice.cur.record->mbType != MBTYPE_PCM && bs->HasRunRoom(kMaxMbHeaderBytes)) {
    PutCavlcHeader(enc, slice, sendsFieldFlag, BitRunWriter(*bs)).End(*bs);
  } else {
    PutCavlcHeader(enc, slice, sendsFieldFlag, *bs);
  }
}

// A CAVLC macroblock that is not skipped: the header and the residual
// through one BitRunWriter where the buffer has room for both at their
// longest. (Out of line: the skipped ones do not pay its set-up.)
[[gnu::noinline]] Status PutCodedCavlcMacroblock(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  const uint8_t type = c.record->mbType;
  const bool intra16 = type == MBTYPE_INTRA_16X16;
  const uint32_t groups = intra16 ? (c.coeffCounts->lumaAcCoded ? 15u : 0u) : c.codingInfo->cbp & 15u;
  const uint32_t chromaCbp = enc.sps.chroma_format_idc != 0 ? c.coeffCounts->chromaCbp : 0u;
  CH264pBs* bs = slice.bitstream;
  if (type != MBTYPE_PCM && bs->HasRunRoom(kMaxMbHeaderBytes + kMaxCavlcResidualBytes)) {
    // One function with the writer a local: passed on through memory it
    // would be copied 16 bytes at a time right after its 4-byte stores.
    BitRunWriter w(*bs);
    PutCavlcHeaderOn(enc, slice, SendsFieldFlag(enc, slice), w);
    PutMacroblockCavlcBlocks(w, slice, enc, intra16, groups, chromaCbp);
    w.End(*bs);
    return SWE_OK;
  }
  PutCavlcHeaderOnStream(enc, slice);
  if (type == MBTYPE_PCM) return SWE_OK;
  Status st = PutLumaCavlcBlocks(slice, enc, intra16, groups);
  if (st != SWE_OK) return st;
  return chromaCbp != 0 ? PutChromaCavlcBlocks(slice, enc, chromaCbp == 2) : SWE_OK;
}

}  // namespace

Status PutMacroblockHeader(MbEngineState& enc, SliceMbState& slice) {
  SetMacroblockCbp(slice);
  if (enc.pps.entropy_coding_mode_flag) return PutMacroblockHeaderCabac(enc, slice);
  if (!SkipCavlcMb(enc, slice)) PutCavlcHeaderOnStream(enc, slice);
  return SWE_OK;
}

Status PutMacroblock(MbEngineState& enc, SliceMbState& slice) {
  SetMacroblockCbp(slice);
  if (!enc.pps.entropy_coding_mode_flag) return SkipCavlcMb(enc, slice) ? SWE_OK : PutCodedCavlcMacroblock(enc, slice);
  Status st = PutMacroblockHeaderCabac(enc, slice);
  if (st != SWE_OK) return st;
  CurrentMb& c = slice.cur;
  const uint8_t type = c.record->mbType;
  if (type == MBTYPE_PCM || type == MBTYPE_SKIP) return SWE_OK;
  const bool intra16 = type == MBTYPE_INTRA_16X16;
  const bool withChroma = enc.sps.chroma_format_idc != 0 && c.coeffCounts->chromaCbp != 0;
  if (intra16 && (st = PutDcResidualBlockCabac(kLumaDcBlock, slice, enc)) != SWE_OK) return st;
  // An 8x8-transform block is one block.
  const uint32_t groups = intra16 ? (c.coeffCounts->lumaAcCoded ? 15u : 0u) : c.codingInfo->cbp & 15u;
  if (c.record->mbFlags & MB_FLAG_TRANSFORM_8X8) {
    for (int b = 0; b < 4; ++b)
      if (((groups >> b) & 1) && (st = PutLuma8x8ResidualBlockCabac(b, slice, enc)) != SWE_OK) return st;
  } else if ((st = PutLumaResidualBlocksCabac(slice, enc, intra16, groups)) != SWE_OK) {
    return st;
  }
  if (withChroma) {
    if ((st = PutDcResidualBlockCabac(kCbDcBlock, slice, enc)) != SWE_OK) return st;
    if ((st = PutDcResidualBlockCabac(kCrDcBlock, slice, enc)) != SWE_OK) return st;
    if (c.coeffCounts->chromaCbp == 2) return PutChromaAcResidualBlocksCabac(slice, enc);
  }
  return SWE_OK;
}

}  // namespace SWE
