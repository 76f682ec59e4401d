// The macroblock loop of one slice of an MBAFF frame: pairs in raster order,
// each decided as two frame or two field macroblocks before its top one.
#include "bitstream/CabacSyntax.h"
#include "mb/BitPosition.h"
#include "mb/MbEngine.h"

#include "block/sad/Sad.h"

#include <cstring>

namespace SWE {

void DecideMbPairFieldMode(MbEngineState& enc, SliceMbState& slice) {
  const uint32_t top = slice.cur.mbAddr & ~1u;
  const int32_t pitch = enc.pitch;
  const uint8_t* p = enc.planes[0] + enc.planeOffsets[top].luma[2];
  // The pair's 32 rows and two more below it, in a block of our own: the
  // rows below come from the pair's own last row of each parity, never from
  // the picture, whose next pair row another slice may be reconstructing and
  // whose border below the last pair row is not filled yet.
  alignas(16) uint8_t rows[34 * 16];
  for (int r = 0; r < 32; ++r) std::memcpy(rows + 16 * r, p + r * pitch, 16);
  std::memcpy(rows + 16 * 32, rows + 16 * 30, 16);
  std::memcpy(rows + 16 * 33, rows + 16 * 31, 16);
  auto sad = [&rows](int a, int b, int step) {
    uint32_t s = 0;
    ComputeSad16x16(rows + 16 * a, 16 * step, rows + 16 * b, 16 * step, &s, 0);
    return static_cast<int32_t>(s);
  };
  const int32_t frameActivity = sad(0, 1, 1) + sad(16, 17, 1);
  const int32_t fieldActivity = sad(0, 2, 2) + sad(1, 3, 2);
  bool field = frameActivity - fieldActivity > 0;
  if (enc.pairCheckerboard) {
    const uint32_t pair = top / 2, w = static_cast<uint32_t>(enc.widthMbs);
    field = ((pair % w + pair / w) & 1) != 0;
  }
  for (uint32_t a = top; a <= top + 1; ++a) {
    uint8_t& flags = enc.records[a].mbFlags;
    flags = static_cast<uint8_t>(field ? (flags | MB_FLAG_FIELD) : (flags & ~MB_FLAG_FIELD));
  }
  if (enc.counters) (field ? enc.counters->fieldPairs : enc.counters->framePairs)++;
}

Status EncodeSliceMBsMbaff(MbEngineState& enc, SliceMbState& slice) {
  CH264pBs* bs = slice.bitstream;
  const bool cabac = enc.pps.entropy_coding_mode_flag != 0;
  const uint32_t n = static_cast<uint32_t>(enc.widthMbs * enc.heightMbs);
  const uint32_t w = static_cast<uint32_t>(enc.widthMbs);
  bool started = false;
  Status status = SWE_OK;
  // A field macroblock sees every reference frame as two fields: its
  // reference indices run over twice the slice's count.
  const uint32_t frameRefs[2] = {slice.num_ref_idx_l0_active, slice.num_ref_idx_l1_active};
  for (uint32_t a = 0; a < n; ++a) {
    if (enc.records[a].sliceId != slice.sliceNumber) continue;
    if (!started) {
      started = true;
      StartSlice(enc, slice, a / 2);  // first_mb_in_slice counts pairs
    }
    CurrentMb& c = slice.cur;
    c.mbAddr = a;
    const bool bottom = (a & 1) != 0;
    if (!bottom) DecideMbPairFieldMode(enc, slice);
    const bool field = (enc.records[a].mbFlags & MB_FLAG_FIELD) != 0;
    c.mbX = static_cast<int32_t>((a / 2) % w);
    c.mbY = static_cast<int32_t>(2 * ((a / 2) / w)) + (bottom && !field ? 1 : 0);
    LoadCurrentMbPointers(enc, slice);
    c.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_TRANSFORM_8X8);
    slice.mbCount += 1;
    BitPosition saved;
    SaveBitPosition(bs, cabac, &saved);
    const uint8_t savedLastQp = slice.lastQp;
    const int32_t savedLastMbQpDelta = slice.lastMbQpDelta;
    const uint32_t savedSkipRun = slice.skipRun;
    slice.pcmFlag = 0;
    // The macroblock's own kind before its neighbourhood, which depends on it.
    SetFieldPicture(slice, field ? 1 : 0);
    slice.bottomField = bottom && field ? 1 : 0;
    slice.parityOffsets = enc.parityOffsets[slice.bottomField];
    slice.refKind = field ? static_cast<uint8_t>(1 + slice.bottomField) : 0;
    slice.num_ref_idx_l0_active = frameRefs[0] << (field ? 1 : 0);
    slice.num_ref_idx_l1_active = frameRefs[1] << (field ? 1 : 0);
    UpdateMbNeighbourAddresses(enc, slice);
    UpdateMbNeighbourBlocks(enc, slice);
    // The QP before the analysis, which reconstructs with it.
    AskRateControlForMbQp(enc, slice, slice.slice_type == SLICE_TYPE_I ? uint32_t{MBTYPE_INTRA_16X16} : c.record->mbType);
    for (;;) {
      AnalyzeMB(enc, slice, true);
      c.codingInfo->cabacCbfBits = 0;
      EncodeAndReconstructMB(enc, slice);
      if ((status = PutMacroblock(enc, slice)) != SWE_OK) return status;
      if (c.record->mbType == MBTYPE_SKIP) c.record->mbFlags &= static_cast<uint8_t>(~MB_FLAG_TRANSFORM_8X8);
      if (enc.rateControlMode != 0 || BitsSince(bs, saved) <= MaxMbBits) break;
      RestoreBitPosition(bs, saved);
      slice.lastQp = savedLastQp;
      slice.lastMbQpDelta = savedLastMbQpDelta;
      slice.skipRun = savedSkipRun;
      if (!RaiseMbQpForRetry(enc, slice)) break;
    }
    if (slice.pcmFlag) {
      MarkPcmMacroblock(enc, slice);
      PutMacroblockHeader(enc, slice);
    }
    // end_of_slice_flag follows the bottom macroblock of each pair only.
    if (cabac && bottom && a + 1 < n) bs->EncodeTerminateBin(enc.records[a + 1].sliceId != slice.sliceNumber ? 1 : 0);
    if (cabac) SetIntra16x16Cbp(enc, slice);
    CountCodedMacroblock(enc, slice);
    ReportMbToRateControl(enc, slice);
  }
  slice.num_ref_idx_l0_active = frameRefs[0];
  slice.num_ref_idx_l1_active = frameRefs[1];
  // Inside the picture the pair loop has coded every flag already.
  FinishSlice(enc, slice, started, slice.cur.mbAddr + 1 >= n);
  return status;
}

}  // namespace SWE
