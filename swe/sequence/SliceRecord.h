#pragma once
#include "bitstream/Bitstream.h"
#include "mb/MbState.h"
#include "sequence/RefPicList.h"
#include "base/SweMemory.h"
#include "base/SweStatus.h"

#include <cstdint>

namespace SWE {

struct H264EncoderParams;

// One slice's record: control fields that sequence control fills, the
// slice's bitstream and the motion-search scratch, beside the macroblock
// engine's working state of the slice.
struct H264EncoderThreadPrivateSlice : SliceMbState {
  H264EncoderThreadPrivateSlice() = default;
  H264EncoderThreadPrivateSlice(const H264EncoderThreadPrivateSlice&) = delete;
  H264EncoderThreadPrivateSlice& operator=(const H264EncoderThreadPrivateSlice&) = delete;
  ~H264EncoderThreadPrivateSlice() { FreeSearchScratch(); }

  // One zeroed block for the search ranges, carved into five areas;
  // SWE_OK or SWE_ALLOC_FAILED.
  Status PrepareSearchScratch(const H264EncoderParams& params);
  void FreeSearchScratch();

  // Bytes of the search window and of the whole scratch block.
  static int32_t SearchWindowBytes(int32_t rangeX, int32_t rangeY) { return (2 * rangeY + 1) * (2 * rangeX + 1) + 16; }
  static int32_t SearchScratchBytes(int32_t rangeX, int32_t rangeY) { return SearchWindowBytes(rangeX, rangeY) + 2528; }

  int32_t m_SliceType = 2;  // 0 P, 1 B, 2 I
  int32_t m_SliceNum = 0;
  uint8_t m_SliceQp = 0;
  int32_t m_MbCount = 0;
  int32_t m_IntraMbCount = 0;
  int32_t m_FirstMb = 0;
  int8_t m_SliceQpDelta = 0;
  int32_t m_EndMb = 0;
  CH264pBs* m_pBitstream = nullptr;
  uint8_t m_DisableDeblockingIdc = 0;
  int32_t m_NumRefsInL0List = 0;
  int32_t m_NumRefsInL1List = 0;
  int32_t m_NumRefsInLTList = 0;
  uint8_t m_NumRefIdxOverride = 0;
  int32_t m_NumRefIdxActive[2] = {0, 0};
  int32_t m_EngineCounter = 0;  // a further counter of the macroblock engine, cleared per picture

  // The slice's reference lists by macroblock kind (all four the same outside
  // macroblock-adaptive frames) and the scale factors per list-0 index.
  H264RefPicListPair m_mbRefLists[4] = {};
  int32_t m_implicitWeightDSF[32] = {};
  int32_t m_temporalDirectDSF[32] = {};
  int32_t m_implicitWeightDSFField[8][32] = {};
  int32_t m_temporalDirectDSFField[8][32] = {};  // a further counter of the macroblock engine, cleared per picture

  uint8_t* m_pSearchScratch = nullptr;  // the block; owned
  uint8_t* m_pSearchArea0 = nullptr;    // 256 bytes
  uint8_t* m_pSearchArea1 = nullptr;    // 256 bytes
  uint8_t* m_pSearchArea2 = nullptr;    // 256 bytes
  uint8_t* m_pSearchArea3 = nullptr;    // 512 bytes
  uint8_t* m_pSearchWindow = nullptr;   // the search window
  uint8_t* m_pSearchTail = nullptr;     // the last area
  // The records of the slices lie side by side, and each slice's worker
  // writes the start of its own for every macroblock: a cache line's worth
  // of space keeps that line away from what the slice before reads.
  uint8_t m_Separation[64] = {};
};

}  // namespace SWE
