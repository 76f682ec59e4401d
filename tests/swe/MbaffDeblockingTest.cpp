// The loop filter of MBAFF frames reads only macroblocks of the frame: the
// bottom frame macroblock of a pair in the first pair row has no pair above
// and must not look for one (its top edge is the top macroblock's).
#include "guarded_buffer.h"
#include "mb/DeblockMb.h"
#include "mb/MbEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

using namespace SWE;

TEST(MbaffDeblocking, FirstPairRowReadsNoRecordAboveTheFrame) {
  // One pair of intra frame macroblocks, 16 x 32 luma samples; the records
  // start right after a no-access page, so a read before them faults.
  constexpr int kPitch = 64, kRows = 64;
  testsupport::GuardedBuffer recordBlock(2 * sizeof(MbRecord), true);
  MbRecord* records = new (recordBlock.data()) MbRecord[2]();
  std::vector<MbCodingInfo> codingInfo(2);
  std::vector<MbPlaneOffsets> offsets(2);
  std::vector<uint8_t> luma(kPitch * kRows, 128), cb(kPitch * kRows, 128), cr(kPitch * kRows, 128);
  for (int b = 0; b < 2; ++b) {
    records[b].mbType = MBTYPE_INTRA_16X16;
    records[b].mbFlags = 0;  // frame macroblocks
    codingInfo[b].qp = 30;
    // Frame macroblocks of an MBAFF frame: top at row 0, bottom at row 16.
    offsets[b].luma[2] = static_cast<uint32_t>(16 + (16 + 16 * b) * kPitch);
    offsets[b].chroma[2] = static_cast<uint32_t>(8 + (8 + 8 * b) * kPitch);
    offsets[b].luma[3] = offsets[b].luma[2];
    offsets[b].chroma[3] = offsets[b].chroma[2];
  }
  // A step between the two macroblocks, so the filter has an edge to work on.
  for (int y = 32; y < 48; ++y) std::memset(&luma[y * kPitch + 16], 140, 16);

  MbEngineState enc;
  enc.widthMbs = 1;
  enc.heightMbs = 2;
  enc.sliceHeader.MbaffFrameFlag = 1;
  enc.pitch = kPitch;
  enc.records = records;
  enc.codingInfo = codingInfo.data();
  enc.planeOffsets = offsets.data();
  enc.planes[0] = luma.data();
  enc.planes[1] = cb.data();
  enc.planes[2] = cr.data();
  const SliceDeblockParams s{SLICE_TYPE_I, 0, 0, 0, 0, 0};
  DeblockMbMbaff(enc, s, 0);
  DeblockMbMbaff(enc, s, 1);
  // The edge between the two was filtered: the rows next to it moved.
  EXPECT_NE(luma[31 * kPitch + 20], 128);
  EXPECT_NE(luma[32 * kPitch + 20], 140);
}
