// macroblock_layer() of intra and I_PCM macroblocks (CAVLC; the CABAC elements in CabacMacroblock.cpp).
#include "bitstream/Bitstream.h"
#include "bitstream/CabacSyntax.h"
#include "bitstream/CavlcTables.h"
#include "mb/MbEngine.h"

namespace SWE {

int PredictedIntra4x4Mode(MbEngineState& enc, SliceMbState& slice, int k, const int8_t* ownModes);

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

namespace {

// mb_type of the intra types in a slice of this type.
uint32_t IntraMbTypeOffset(uint8_t sliceType) {
  return sliceType == SLICE_TYPE_P ? 5 : sliceType == SLICE_TYPE_B ? 23 : 0;
}

void PutMbQpDelta(SliceMbState& slice) {
  MbCodingInfo* ci = slice.cur.codingInfo;
  const int32_t delta = ci->qp - static_cast<int32_t>(slice.lastQp);
  slice.bitstream->PutSE(delta);
  slice.lastMbQpDelta = delta;
  slice.lastQp = static_cast<uint8_t>(ci->qp);
}

void NoMbQpDelta(SliceMbState& slice) {
  slice.cur.codingInfo->qp = static_cast<int8_t>(slice.lastQp);
  slice.lastMbQpDelta = 0;
}

void PutIntraNxNHeader(MbEngineState& enc, SliceMbState& slice) {
  CH264pBs* bs = slice.bitstream;
  CurrentMb& c = slice.cur;
  bs->PutUE(IntraMbTypeOffset(slice.slice_type));
  if (enc.pps.transform_8x8_mode_flag) bs->PutBits(0, 1);
  for (int k = 0; k < 16; ++k) {
    const int mode = c.intraModes->modes[k];
    const int predicted = PredictedIntra4x4Mode(enc, slice, k, c.intraModes->modes);
    if (mode == predicted) bs->PutBits(1, 1);
    else bs->PutBits(static_cast<uint32_t>(mode - (mode > predicted ? 1 : 0)), 4);  // flag 0, then 3 bits
  }
  if (enc.sps.chroma_format_idc != 0) bs->PutUE(c.codingInfo->intraChromaMode);
}

void PutIntra16x16Header(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  const uint32_t type = IntraMbTypeOffset(slice.slice_type) + 1 + c.codingInfo->intra16x16Mode +
                        4u * c.coeffCounts->chromaCbp + (c.coeffCounts->lumaAcCoded ? 12u : 0u);
  slice.bitstream->PutUE(type);
  if (enc.sps.chroma_format_idc != 0) slice.bitstream->PutUE(c.codingInfo->intraChromaMode);
}

void PutCodedBlockPattern(MbEngineState& enc, SliceMbState& slice, bool intra) {
  const uint8_t cbp = slice.cur.codingInfo->cbp;
  uint32_t codeNum;
  if (enc.sps.chroma_format_idc != 0) codeNum = intra ? enc.cbpToCodeNumIntra[cbp] : enc.cbpToCodeNumInter[cbp];
  else codeNum = intra ? enc.cbpToCodeNumIntraNoChroma[cbp & 15] : enc.cbpToCodeNumInterNoChroma[cbp & 15];
  slice.bitstream->PutUE(codeNum);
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

Status PutMacroblockHeader(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  MbCodingInfo* ci = c.codingInfo;
  const uint8_t type = c.record->mbType;
  if (type == MBTYPE_INTRA_16X16 || type == MBTYPE_PCM) {
    ci->cbp = 0;
  } else {
    uint8_t cbp = 0;
    for (int b = 0; b < 4; ++b)
      if ((ci->codedBlockBits >> (4 * b)) & 15) cbp |= static_cast<uint8_t>(1 << b);
    ci->cbp = static_cast<uint8_t>(cbp + 16 * c.coeffCounts->chromaCbp);
  }
  ci->codedBlockBits = (ci->codedBlockBits & 0xFFFF) << 1;
  if (enc.pps.entropy_coding_mode_flag) return PutMacroblockHeaderCabac(enc, slice);

  if (slice.slice_type != SLICE_TYPE_I) {
    slice.bitstream->PutUE(slice.skipRun);  // mb_skip_run before every coded macroblock
    slice.skipRun = 0;
  }
  switch (type) {
    case MBTYPE_INTRA_16X16:
      PutIntra16x16Header(enc, slice);
      PutMbQpDelta(slice);
      break;
    case MBTYPE_INTRA_4X4:
      PutIntraNxNHeader(enc, slice);
      PutCodedBlockPattern(enc, slice, true);
      if (ci->cbp != 0) PutMbQpDelta(slice);
      else NoMbQpDelta(slice);
      break;
    case MBTYPE_PCM:
      PutPcmMacroblock(enc, slice);
      NoMbQpDelta(slice);
      break;
    default:
      break;
  }
  return SWE_OK;
}

Status PutMacroblock(MbEngineState& enc, SliceMbState& slice) {
  Status st = PutMacroblockHeader(enc, slice);
  if (st != SWE_OK) return st;
  CurrentMb& c = slice.cur;
  const uint8_t type = c.record->mbType;
  if (type == MBTYPE_PCM) return SWE_OK;
  const bool intra16 = type == MBTYPE_INTRA_16X16;
  if (intra16 && (st = PutDcResidualBlock(kLumaDcBlock, slice, enc)) != SWE_OK) return st;
  for (int b = 0; b < 4; ++b) {
    const bool coded = intra16 ? c.coeffCounts->lumaAcCoded != 0 : ((c.codingInfo->cbp >> b) & 1) != 0;
    if (!coded) continue;
    for (int k = 0; k < 4; ++k)
      if ((st = PutLumaResidualBlock(4 * b + k, slice, enc, intra16)) != SWE_OK) return st;
  }
  if (enc.sps.chroma_format_idc != 0 && c.coeffCounts->chromaCbp != 0) {
    if ((st = PutDcResidualBlock(kCbDcBlock, slice, enc)) != SWE_OK) return st;
    if ((st = PutDcResidualBlock(kCrDcBlock, slice, enc)) != SWE_OK) return st;
    if (c.coeffCounts->chromaCbp == 2)
      for (int b = 16; b < 24; ++b)
        if ((st = PutChromaAcResidualBlock(b, slice, enc)) != SWE_OK) return st;
  }
  return SWE_OK;
}

}  // namespace SWE
