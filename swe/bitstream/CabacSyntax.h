#pragma once
// The syntax elements of CABAC slices: the macroblock layer's elements with
// their neighbour-dependent contexts, and the residual blocks.
#include "bitstream/Bitstream.h"
#include "mb/MbEngine.h"

#include <cstdint>

namespace SWE {

// ctxIdxOffset of each syntax element (frame coding where the standard has
// a frame and a field set).
enum CabacContextOffset : uint32_t {
  CTX_MB_TYPE_SI_PREFIX = 0,
  CTX_MB_TYPE_I = 3,
  CTX_MB_SKIP_P = 11,
  CTX_MB_TYPE_P_PREFIX = 14,
  CTX_MB_TYPE_P_SUFFIX = 17,
  CTX_SUB_MB_TYPE_P = 21,
  CTX_MB_SKIP_B = 24,
  CTX_MB_TYPE_B_PREFIX = 27,
  CTX_MB_TYPE_B_SUFFIX = 32,
  CTX_SUB_MB_TYPE_B = 36,
  CTX_MVD_X = 40,
  CTX_MVD_Y = 47,
  CTX_REF_IDX = 54,
  CTX_MB_QP_DELTA = 60,
  CTX_INTRA_CHROMA_PRED_MODE = 64,
  CTX_PREV_INTRA4X4_PRED_MODE = 68,
  CTX_REM_INTRA4X4_PRED_MODE = 69,
  CTX_MB_FIELD_DECODING = 70,
  CTX_CBP_LUMA = 73,
  CTX_CBP_CHROMA = 77,
  CTX_CODED_BLOCK_FLAG = 85,
  CTX_SIGNIFICANT_FRAME = 105,
  CTX_LAST_SIGNIFICANT_FRAME = 166,
  CTX_ABS_LEVEL = 227,
  CTX_SIGNIFICANT_FIELD = 277,
  CTX_LAST_SIGNIFICANT_FIELD = 338,
  CTX_TRANSFORM_8X8 = 399,
};

// Neighbour type of an unavailable macroblock for PutMbTypeCabac.
constexpr int32_t kNoNeighbourType = 32;

// --- Elements (bins and contexts; the callers derive the increments) ---------
// mb_type as the standard numbers it in the slice type (I: 0 I_NxN, 1..24
// intra 16x16, 25 I_PCM; P: 0..3 and the intra types from 5; B: 0..22 and
// the intra types from 23). The neighbour types are MbTypeCode values, or
// kNoNeighbourType; only I and B slices look at them. The I_PCM terminate
// bin 1 is coded here; the caller flushes.
void PutMbTypeCabac(CH264pBs* bs, uint8_t sliceType, uint32_t mbType, int32_t neighbourTypeA,
                    int32_t neighbourTypeB);
// sub_mb_type: P 0..3, B 0..12.
void PutSubMbTypeCabac(CH264pBs* bs, uint8_t sliceType, uint32_t subMbType);
// mb_qp_delta; ctxIdxInc 1 when the previous macroblock of the slice sent a
// nonzero delta.
void PutMbQpDeltaCabac(CH264pBs* bs, uint32_t ctxIdxInc, int32_t delta);
void PutMbSkipFlagCabac(CH264pBs* bs, uint8_t sliceType, uint32_t ctxIdxInc, uint32_t skipped);
// ref_idx: unary, bin 0 at 54 + ctxIdxInc (0..3).
void PutRefIdxCabac(CH264pBs* bs, uint32_t ctxIdxInc, uint32_t refIdx);
// One mvd component; absSum is |mvd| of the neighbours A plus B for that
// component, offset CTX_MVD_X or CTX_MVD_Y.
void PutMvdCabac(CH264pBs* bs, uint32_t offset, uint32_t absSum, int32_t mvd);
void PutIntraChromaPredModeCabac(CH264pBs* bs, uint32_t ctxIdxInc, uint32_t mode);
// prev_intra4x4_pred_mode_flag, and rem_intra4x4_pred_mode when rem >= 0.
void PutIntra4x4PredModeCabac(CH264pBs* bs, int32_t rem);

// --- Neighbour-dependent increments ------------------------------------------
uint32_t MbSkipFlagCtxInc(const MbEngineState& enc, const SliceMbState& slice);
uint32_t IntraChromaPredModeCtxInc(const MbEngineState& enc, const SliceMbState& slice);
// ref_idx increment of a partition whose top-left 4x4 block has raster index
// block, for list 0 or 1.
uint32_t GetRefIdxCtxInc(const MbEngineState& enc, const SliceMbState& slice, int list, int block);
// |mvd| of the neighbours A and B of the 4x4 block (raster index) for one
// component (0 horizontal, 1 vertical).
uint32_t MvdNeighbourSum(const MbEngineState& enc, const SliceMbState& slice, int list, int block, int component);

// --- The macroblock layer and the residual blocks -----------------------------
// Everything of the macroblock layer before the residual blocks (the caller,
// PutMacroblockHeader, has set cbp).
Status PutMacroblockHeaderCabac(MbEngineState& enc, SliceMbState& slice);
// The residual block writers' CABAC paths (coded_block_flag, significance
// map, levels), from the block's CAVLC summary.
Status PutLumaResidualBlockCabac(int block, SliceMbState& slice, MbEngineState& enc, bool intra16x16Ac);
// The 4x4 luma blocks of a macroblock in coding order, those of the 8x8
// blocks whose bit is set in groups, as PutLumaResidualBlockCabac codes each.
Status PutLumaResidualBlocksCabac(SliceMbState& slice, MbEngineState& enc, bool intra16x16Ac, uint32_t groups);
Status PutChromaAcResidualBlockCabac(int block, SliceMbState& slice, MbEngineState& enc);
// The eight chroma AC blocks of a macroblock, as PutChromaAcResidualBlockCabac
// codes each.
Status PutChromaAcResidualBlocksCabac(SliceMbState& slice, MbEngineState& enc);
Status PutDcResidualBlockCabac(int block, SliceMbState& slice, MbEngineState& enc);
// The 8x8 block b8 (0..3) of a macroblock coded with the 8x8 transform, from
// its record cavlcStats[b8] (64 levels in the 8x8 scan).
Status PutLuma8x8ResidualBlockCabac(int b8, SliceMbState& slice, MbEngineState& enc);
// After the macroblock's syntax: an intra 16x16 macroblock's cbp as later
// neighbours' contexts read it (luma 15 with AC levels, and the chroma).
void SetIntra16x16Cbp(MbEngineState& enc, SliceMbState& slice);
// An I_PCM macroblock's blocks all count as coded for later neighbours.
void MarkPcmCodedBlocks(SliceMbState& slice);

// Bits of macroblock_layer() a macroblock may take uncompressed (4:2:0 or
// no chroma, 8-bit samples).
inline uint32_t RawMbBits(bool hasChroma) { return hasChroma ? 3072u : 2048u; }
// cabac_zero_words a picture (or slice) needs so that its bins stay within
// the bound the standard sets against its VCL NAL unit bytes.
uint32_t CabacZeroWordsNeeded(uint64_t bins, uint64_t vclBytes, uint32_t picSizeInMbs, uint32_t rawMbBits);
// The NAL unit bytes that bins of mbs macroblocks need at the least.
uint64_t CabacBytesForBins(uint64_t bins, uint32_t mbs, uint32_t rawMbBits);
// The words a finished CABAC slice of mbs macroblocks needs (its RBSP not
// yet written as a NAL unit), appended to it; returns their number.
uint32_t AppendCabacZeroWords(CH264pBs* bs, uint32_t mbs, bool hasChroma);

}  // namespace SWE
