// The macroblock loop of one slice of a frame or field picture (I, P and B
// slices).
#include "bitstream/CabacSyntax.h"
#include "mb/IntraPrediction.h"
#include "mb/BitPosition.h"
#include "mb/MbEngine.h"
#include "mb/motion/Motion.h"

#include "block/H264Tables.h"
#include "block/memory/Prefetch.h"
#include "block/residual/Residual.h"
#include "block/sad/Sad.h"
#include "block/transform/Transform.h"

#include <cstring>

namespace SWE {

namespace {

// Edge counts above which a macroblock is worth an intra 4x4 trial, by QP.
uint8_t EdgeLimitByQp(int32_t qp) { return qp < 32 ? 0 : qp < 38 ? 1 : qp < 44 ? 2 : qp < 50 ? 3 : 4; }

// Inter costs from which an edgy macroblock of a P or B slice is worth an
// intra 4x4 trial, by QP.
constexpr uint16_t IntraTrialThreshold[52] = {
    25,   44,   49,   49,   113,  144,  106,  188,  129,  135,  263,  247,  290,   151,   121,   175,  234,  329,
    356,  484,  501,  529,  685,  714,  795,  719,  649,  761,  804,  990,  1210,  1206,  1805,  1744, 1488, 1731,
    1404, 1138, 2060, 2768, 3139, 3294, 3284, 3628, 4008, 4205, 4645, 7605, 8485, 28887, 32000, 32000};

// The slice's bytes so far; with CABAC those not yet stored included, and at
// least what its bins need (the cabac_zero_words it will end with).
uint64_t SliceBytes(const MbEngineState& enc, const SliceMbState& slice, bool cabac) {
  const CH264pBs* bs = slice.bitstream;
  if (!cabac) return bs->bitCount / 8;
  const uint64_t bytes = bs->CabacBitCount() / 8;
  const uint64_t forBins = CabacBytesForBins(bs->cabacBins, static_cast<uint32_t>(slice.mbCount), RawMbBits(enc.hasChroma));
  return bytes > forBins ? bytes : forBins;
}

// Chroma DC levels that CAVLC cannot code (saturated chroma at the lowest
// QPs): the macroblock's QP is raised until they fit, before anything of the
// macroblock is coded, as the intra 16x16 luma DC does.
void RaiseQpForChromaDc(MbEngineState& enc, SliceMbState& slice) {
  if (!enc.hasChroma) return;
  MbCodingInfo* ci = slice.cur.codingInfo;
  if (ChromaQpTable[ci->qp] > 3) return;
  const int32_t pitch = RowStep(enc, slice);
  uint8_t* cb = ChromaPosition(enc, slice, 0);
  uint8_t* cr = ChromaPosition(enc, slice, 1);
  uint8_t* pred = slice.buffers->predictionBuffer;
  uint8_t mode = 0;
  DecideIntraChromaMode(slice, cb, cr, pitch, &mode, pred);
  const uint8_t intra = slice.slice_type == SLICE_TYPE_I ? 1 : 0;
  for (int plane = 0; plane < 2; ++plane) {
    alignas(16) int16_t sums[4], scratch[4], levels[4];
    ComputeChromaResidual8x8(plane ? cr : cb, pitch, pred + 128 * plane, 16, sums, nullptr);
    for (;;) {
      std::memcpy(levels, sums, sizeof levels);
      int8_t count = 0;
      if (ForwardTransformQuantChromaDc2x2(levels, scratch, ChromaQpTable[ci->qp], &count, intra, 1) !=
              PRIM_ERR_LEVEL_OVERFLOW ||
          ci->qp >= 51)
        break;
      ci->qp = static_cast<int8_t>(ci->qp + 1);
      if (enc.counters) enc.counters->dcQpRaises++;
    }
  }
}

// The coding record of a macroblock yet to be decided: no chroma mode and
// no coded block.
inline void ClearCodedBlocks(MbCodingInfo* ci) {
  ci->intraChromaMode = 0;
  ci->cbp = 0;
  ci->cabacCbfBits = 0;
  ci->codedBlockBits = 0;
}

// Whether every 4x4 block of the macroblock has the same motion.
bool MovesAsOneBlock(const CurrentMb& c) {
  for (int b = 1; b < 16; ++b)
    if (c.refIdxL0->refIdx[b] != c.refIdxL0->refIdx[0] || c.refIdxL1->refIdx[b] != c.refIdxL1->refIdx[0] ||
        c.mvL0->mv[b].x != c.mvL0->mv[0].x || c.mvL0->mv[b].y != c.mvL0->mv[0].y ||
        c.mvL1->mv[b].x != c.mvL1->mv[0].x || c.mvL1->mv[b].y != c.mvL1->mv[0].y)
      return false;
  return true;
}

// A macroblock of a super-compressed field: P 16x16 on reference 0 with
// the zero vector and no residual, which the macroblock writer sends as
// P_Skip (every neighbour moves alike, so the P_Skip vector is zero too) and
// the coder reconstructs as its prediction, as a decoder does.
void SetSkippedField(SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  ClearCodedBlocks(c.codingInfo);
  c.record->mbType = MBTYPE_P16x16;
  slice.pSkipMbAddr = 0xFFFFFFFFu;  // no analysis: CheckPSkipMotion reads the neighbours
  c.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_8X8_ALLOWED);
  std::memset(c.record->subMbTypes, kNoSubMbTypes, 4);
  std::memset(c.refIdxL0->refIdx, 0, 16);
  std::memset(c.refIdxL1->refIdx, -1, 16);
  std::memset(c.mvL0, 0, sizeof *c.mvL0);
  std::memset(c.mvL1, 0, sizeof *c.mvL1);
  slice.interCost = 0;
}

}  // namespace

// The engine's tally of the macroblocks of P and B slices, once each is final.
void TallyCodedMacroblock(MbEngineState& enc, const SliceMbState& slice) {
  if (enc.counters && (slice.cur.record->mbFlags & MB_FLAG_TRANSFORM_8X8)) {
    const MbRecord& r = *slice.cur.record;
    enc.counters->transform8x8Mbs++;
    bool direct = r.mbType == MBTYPE_B_DIRECT_16x16;
    for (int b8 = 0; b8 < 4; ++b8) direct = direct || (r.mbType == MBTYPE_B_8x8 && r.subMbTypes[b8] == SUB_B_DIRECT);
    if (direct) enc.counters->transform8x8DirectMbs++;
  }
  if (!enc.counters || slice.slice_type == SLICE_TYPE_I) return;
  const MbRecord& r = *slice.cur.record;
  if (slice.slice_type == SLICE_TYPE_B) {
    enc.counters->bSliceMbTypes[r.mbType & 31]++;
    if (r.mbType == MBTYPE_B_8x8) {
      int direct = 0;
      for (int b8 = 0; b8 < 4; ++b8) {
        if (r.subMbTypes[b8] < 17) enc.counters->bSubMbTypes[r.subMbTypes[b8]]++;
        direct += r.subMbTypes[b8] == SUB_B_DIRECT ? 1 : 0;
      }
      if (direct > 0 && direct < 4) enc.counters->mixedDirect8x8++;
    }
    if (r.mbType == MBTYPE_B_DIRECT_16x16 && !MovesAsOneBlock(slice.cur)) enc.counters->directNonUniform++;
    return;
  }
  enc.counters->interSliceMbTypes[r.mbType & 31]++;
  if (r.mbType == MBTYPE_P8x8 || r.mbType == MBTYPE_P8x8_REF0)
    for (int b8 = 0; b8 < 4; ++b8) enc.counters->pSubMbTypes[r.subMbTypes[b8] & 3]++;
}

void MarkPcmMacroblock(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  if (enc.counters) enc.counters->pcmFallbacks++;
  c.record->mbType = MBTYPE_PCM;
  c.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_TRANSFORM_8X8);
  c.codingInfo->codedBlockBits = 0xFFFF;
  std::memset(c.coeffCounts->lumaCounts, 16, 16);
  std::memset(c.coeffCounts->chromaCounts, 16, 8);
  std::memset(c.intraModes->modes, 2, 16);
  std::memset(c.mvL0, 0, sizeof *c.mvL0);
  std::memset(c.mvL1, 0, sizeof *c.mvL1);
  std::memset(c.refIdxL0, -1, sizeof *c.refIdxL0);
  std::memset(c.refIdxL1, -1, sizeof *c.refIdxL1);
}

void AnalyzeMB(MbEngineState& enc, SliceMbState& slice, bool mbaff) {
  CurrentMb& c = slice.cur;
  MbCodingInfo* ci = c.codingInfo;
  ClearCodedBlocks(ci);
  RaiseQpForChromaDc(enc, slice);
  // Whether the source block has edges, at the QP the macroblock starts
  // analysis with; P and B macroblocks ask only when they try intra 4x4.
  const int32_t edgeQp = ci->qp;
  auto hasEdges = [&] {
    uint8_t edges = 0;
    DetectEdges16x16(LumaPosition(enc, slice), RowStep(enc, slice), static_cast<uint8_t>(edgeQp / 2),
                     EdgeLimitByQp(edgeQp), &edges);
    return edges != 0;
  };
  // What the intra 16x16 costing gathered, for the prediction if chosen.
  Intra16x16Gathered gathered;
  if (slice.slice_type == SLICE_TYPE_I) {
    // The edge test is the first reader of the luma source: the rows of the
    // macroblocks a line on (four macroblocks' rows), a share each
    // macroblock.
    PrefetchShareOfNextLine<16, 16>(LumaPosition(enc, slice), RowStep(enc, slice));
    if (hasEdges()) {
      // 4x4 only up to the 16x16 cost: past it 16x16 wins.
      const uint32_t c16 = AnalyzeIntra16x16MB(enc, slice, &gathered);
      const uint32_t c4 = AnalyzeIntra4x4MB(enc, slice, c16);
      c.record->mbType = c16 < c4 ? MBTYPE_INTRA_16X16 : MBTYPE_INTRA_4X4;
    } else {
      AnalyzeIntra16x16MB(enc, slice, &gathered);
      c.record->mbType = MBTYPE_INTRA_16X16;
    }
    ci->codedBlockBits = 0xFFFFFF;
    slice.interCost = 0xFFFFFFFFu;
    // The MBAFF loop counts the macroblocks of I slices as intra too.
    if (mbaff) slice.intraMbCount += 1;
  } else {
    // Inter first; intra only where it is cheaper.
    slice.interCost = AnalyzeInterMB(enc, slice);
    slice.interCodedBits = ci->codedBlockBits;
    slice.interMbType = c.record->mbType;
    slice.interTransform8x8 = c.record->mbFlags & MB_FLAG_8X8_ALLOWED;
    // The frame loop skips the intra 4x4 trial where intra 16x16 costs more
    // than twice the inter cost; the MBAFF loop tries it regardless. So the
    // frame loop needs the exact intra 16x16 cost only up to twice the inter
    // cost, and below the inter cost where no trial can follow: past that
    // bound intra loses either way.
    const uint64_t trialBound = 2 * static_cast<uint64_t>(slice.interCost);
    const bool trialPossible = slice.interCost >= IntraTrialThreshold[ci->qp];
    uint32_t bound = 0xFFFFFFFFu;
    if (!mbaff && trialPossible && trialBound < bound) bound = static_cast<uint32_t>(trialBound);
    if (!mbaff && !trialPossible) bound = slice.interCost ? slice.interCost - 1 : 0;
    // No intra cost is below an inter cost of 0 (nor is any trial possible
    // then): intra is not costed.
    const uint32_t c16 = slice.interCost != 0 ? AnalyzeIntra16x16MB(enc, slice, &gathered, bound) : 0xFFFFFFFFu;
    uint8_t candidate = MBTYPE_INTRA_16X16;
    uint32_t candidateCost = c16;
    const bool worthTrial = mbaff || c16 <= trialBound;
    if (worthTrial && trialPossible && hasEdges()) {
      const uint32_t c4 = AnalyzeIntra4x4MB(enc, slice, c16);
      if (c16 >= c4) {
        candidate = MBTYPE_INTRA_4X4;
        candidateCost = c4;
      }
    }
    if (candidateCost < slice.interCost) {
      c.record->mbType = candidate;
      c.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_8X8_ALLOWED);
      ci->codedBlockBits = 0xFFFFFF;
      slice.intraMbCount += 1;
    } else {
      c.record->mbFlags = static_cast<uint8_t>((c.record->mbFlags & ~MB_FLAG_8X8_ALLOWED) | slice.interTransform8x8);
    }
  }
  if (c.record->mbType == MBTYPE_INTRA_16X16) PredictChosenIntra16x16(enc, slice, gathered);
  if (!enc.hasChroma) ci->codedBlockBits &= 0xFFFF;
}

Status EncodeSliceMBs(MbEngineState& enc, SliceMbState& slice, bool firstSliceOfField) {
  // MBAFF frames have their own coder; one sent here is the caller's fault.
  if (enc.sliceHeader.MbaffFrameFlag) return SWE_OPERATION_FAILED;
  CH264pBs* bs = slice.bitstream;
  const bool cabac = enc.pps.entropy_coding_mode_flag != 0;
  const uint32_t n = static_cast<uint32_t>(enc.widthMbs * enc.heightMbs);
  const uint32_t f = static_cast<uint32_t>(enc.fieldIndex);
  const uint32_t first = f * n;
  const bool superCompressed = enc.superCompression && f == 1 && slice.slice_type == SLICE_TYPE_P;
  bool started = false;
  Status status = SWE_OK;
  // Made once: its CABAC state's initialisers would zero every context per
  // macroblock, and SaveBitPosition sets what each one reads.
  BitPosition saved;
  void (*const waitForReferenceRow)(void*, int32_t) = enc.waitForReferenceRow;
  // Only where the slice's macroblocks lie: the records of the others are
  // being written by their own slices.
  const MbEngineState::SliceSpan span = SliceSpanWithin(enc, slice.sliceNumber, first, first + n);
  SetFrameNeighbourBlockNumbers(slice);
  for (uint32_t a = span.first, i = span.first - first; a < span.end; ++a, ++i) {
    if (enc.dynamicSlicing && SliceBytes(enc, slice, cabac) >= enc.maxSliceBytes && slice.sliceNumber < 63) break;
    if (enc.records[a].sliceId != slice.sliceNumber) continue;
    if (!started) {
      started = true;
      StartSlice(enc, slice, firstSliceOfField ? 0 : i);
    }
    CurrentMb& c = slice.cur;
    c.mbAddr = a;
    // The plane offsets are read once a picture, a new line every two
    // macroblocks or so: fetched two lines ahead, the analysis does not wait
    // for the macroblock's own.
    PrefetchLine(reinterpret_cast<uintptr_t>(&enc.planeOffsets[a]) + 2 * kCacheLineBytes);
    c.mbX = static_cast<int32_t>(a % static_cast<uint32_t>(enc.widthMbs));
    c.mbY = static_cast<int32_t>(a / static_cast<uint32_t>(enc.widthMbs)) - (f ? enc.heightMbs : 0);
    if (waitForReferenceRow != nullptr && (c.mbX == 0 || slice.mbCount == 0))
      waitForReferenceRow(enc.referenceRowContext, c.mbY);
    LoadCurrentMbAndNeighbours(enc, slice);
    c.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_TRANSFORM_8X8);
    slice.mbCount += 1;
    SaveBitPosition(bs, cabac, &saved);
    const uint8_t savedLastQp = slice.lastQp;
    const int32_t savedLastMbQpDelta = slice.lastMbQpDelta;
    const uint32_t savedSkipRun = slice.skipRun;
    slice.pcmFlag = 0;
    // Dynamic slicing: a macroblock that takes the slice 10 bytes past its
    // budget is left to the next slice (never the slice's first one, so that
    // no slice ends up empty).
    auto takeBack = [&]() {
      if (!enc.dynamicSlicing || SliceBytes(enc, slice, cabac) < enc.maxSliceBytes + 10 || slice.sliceNumber >= 63 ||
          slice.mbCount <= 1)
        return false;
      RestoreBitPosition(bs, saved);
      slice.lastQp = savedLastQp;
      slice.lastMbQpDelta = savedLastMbQpDelta;
      slice.skipRun = savedSkipRun;
      slice.mbCount -= 1;
      c.mbAddr = a - 1;
      c.mbX = static_cast<int32_t>(c.mbAddr % static_cast<uint32_t>(enc.widthMbs));
      c.mbY = static_cast<int32_t>(c.mbAddr / static_cast<uint32_t>(enc.widthMbs)) - (f ? enc.heightMbs : 0);
      return true;
    };
    // With CABAC the previous macroblock's end_of_slice_flag is coded only
    // now that this one stays in the slice: a cut by size (taking this one
    // back) then ends the slice with a flag of 1.
    auto putPreviousEndOfSlice = [&]() {
      if (cabac && slice.mbCount > 1) bs->EncodeTerminateBin(0);
    };
    // The QP before the analysis, which depends on it; the type as known
    // then: intra in I slices, else what the macroblock was last coded as.
    AskRateControlForMbQp(enc, slice, slice.slice_type == SLICE_TYPE_I ? uint32_t{MBTYPE_INTRA_16X16} : c.record->mbType);
    for (;;) {
      if (superCompressed) SetSkippedField(slice);
      else AnalyzeMB(enc, slice, false);
      c.codingInfo->cabacCbfBits = 0;
      EncodeAndReconstructMB(enc, slice);
      putPreviousEndOfSlice();
      if ((status = PutMacroblock(enc, slice)) != SWE_OK) return status;
      // A skipped macroblock has no transform_size_8x8_flag (0 to a decoder).
      if (c.record->mbType == MBTYPE_SKIP) c.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_TRANSFORM_8X8);
      if (takeBack()) goto end;
      if (enc.rateControlMode != 0 || BitsSince(bs, saved) <= MaxMbBits) break;
      RestoreBitPosition(bs, saved);
      slice.lastQp = savedLastQp;
      slice.lastMbQpDelta = savedLastMbQpDelta;
      slice.skipRun = savedSkipRun;
      if (!RaiseMbQpForRetry(enc, slice)) break;
    }
    if (slice.pcmFlag) {
      MarkPcmMacroblock(enc, slice);
      putPreviousEndOfSlice();
      PutMacroblockHeader(enc, slice);
      if (takeBack()) goto end;  // the I_PCM samples count against the budget too
    }
    if (cabac) SetIntra16x16Cbp(enc, slice);
    CountCodedMacroblock(enc, slice);
    ReportMbToRateControl(enc, slice);
  }
end:
  // The end_of_slice_flag of the slice's last macroblock is still owed.
  FinishSlice(enc, slice, started, true);
  return status;
}

void StartSlice(MbEngineState& enc, SliceMbState& slice, uint32_t firstMbInSlice) {
  CH264pBs* bs = slice.bitstream;
  slice.mbCount = slice.intraMbCount = 0;
  slice.first_mb_in_slice = firstMbInSlice;
  slice.filterOffsetA = enc.filterOffsetA;
  slice.filterOffsetB = enc.filterOffsetB;
  slice.disable_deblocking_filter_idc = enc.disable_deblocking_filter_idc;
  slice.cabac_init_idc = enc.cabac_init_idc;
  // Without deblocking controls in the slice header the decoder filters
  // every edge with no offsets; the encoder must do the same.
  if (!enc.pps.deblocking_filter_control_present_flag) {
    slice.disable_deblocking_filter_idc = 0;
    slice.filterOffsetA = slice.filterOffsetB = 0;
  }
  slice.exactIntra4x4 = enc.exactIntraAnalysis;
  PutSliceHeader(bs, enc.sliceHeader, enc.pps, enc.sps, enc.refPicKind, slice);
  slice.lastQp = static_cast<uint8_t>(enc.pps.pic_init_qp + slice.slice_qp_delta);
  slice.lastMbQpDelta = 0;
  if (enc.pps.entropy_coding_mode_flag != 0) {
    if (slice.slice_type == SLICE_TYPE_I) bs->InitCabacIntraSlice(slice.lastQp);
    else bs->InitCabacInterSlice(slice.lastQp, slice.cabac_init_idc);
  }
  slice.skipRun = 0;
}

bool RaiseMbQpForRetry(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  // Steps above the slice QP: two retries, then the samples themselves.
  const int32_t d = c.codingInfo->qp - (enc.pps.pic_init_qp + slice.slice_qp_delta);
  if (d >= 2 || c.codingInfo->qp == 51) {
    slice.pcmFlag = 1;
    c.codingInfo->qp = static_cast<int8_t>(slice.lastQp);
    return false;
  }
  c.codingInfo->qp = static_cast<int8_t>(c.codingInfo->qp + 1);
  if (enc.counters) enc.counters->qpRetries++;
  return true;
}

void FinishSlice(MbEngineState& enc, SliceMbState& slice, bool started, bool endOfSliceFlagOwed) {
  CH264pBs* bs = slice.bitstream;
  if (enc.pps.entropy_coding_mode_flag != 0) {
    if (started) {
      if (endOfSliceFlagOwed) bs->EncodeTerminateBin(1);
      bs->FlushCabac();
      const uint32_t words = AppendCabacZeroWords(bs, static_cast<uint32_t>(slice.mbCount), enc.hasChroma);
      if (words && enc.counters) enc.counters->cabacZeroWords += static_cast<long>(words);
    }
  } else if (slice.skipRun != 0) {
    bs->PutUE(slice.skipRun);
  }
}

}  // namespace SWE
