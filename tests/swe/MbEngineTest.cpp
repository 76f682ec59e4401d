// Neighbourhood, slice header, coded_block_pattern mapping and the deblocking
// table of the macroblock engine.
#include "BitReader.h"
#include "bitstream/Bitstream.h"
#include "mb/MbEngine.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace SWE;

namespace {

// A frame of w x h macroblocks with the given slice runs.
struct Frame {
  MbEngineState enc;
  std::vector<MbRecord> records;
  std::vector<MbCodingInfo> codingInfo;
  std::vector<MbCoeffCounts> coeffCounts;
  std::vector<MbIntraModes> intraModes;
  std::vector<MbMotionVectors> mvs;
  std::vector<MbRefIndices> refIdx;
  std::vector<MbMvds> mvds;
  SliceMbState slice;

  Frame(int w, int h, int slices) : records(w * h), codingInfo(w * h), coeffCounts(w * h), intraModes(w * h),
                                    mvs(w * h), refIdx(w * h), mvds(w * h) {
    enc.widthMbs = w;
    enc.heightMbs = h;
    enc.numSlices = slices;
    const int run = w * h / slices;
    for (int a = 0; a < w * h; ++a) records[a].sliceId = static_cast<uint16_t>(std::min(a / run, slices - 1));
    enc.records = records.data();
    enc.codingInfo = codingInfo.data();
    enc.coeffCounts = coeffCounts.data();
    enc.intraModes = intraModes.data();
    for (int l = 0; l < 2; ++l) {
      enc.mvs[l] = mvs.data();
      enc.refIdx[l] = refIdx.data();
      enc.mvds[l] = mvds.data();
    }
  }
  const MbNeighbours& At(int a) {
    slice.cur.mbAddr = static_cast<uint32_t>(a);
    slice.cur.mbX = a % enc.widthMbs;
    slice.cur.mbY = a / enc.widthMbs;
    LoadCurrentMbPointers(enc, slice);
    UpdateMbNeighbourAddresses(enc, slice);
    UpdateMbNeighbourBlocks(enc, slice);
    return slice.cur.neighbours;
  }
};

}  // namespace

TEST(MbNeighbourhood, AddressesAtPictureAndSliceEdges) {
  struct Case {
    int w, h, slices, mbAddr;
    int left, top, topRight, topLeft;
  };
  const Case cases[] = {
      {4, 3, 1, 0, -1, -1, -1, -1},   // first macroblock of the picture
      {4, 3, 1, 7, 6, 3, -1, 2},      // last column: no top-right
      {4, 3, 1, 5, 4, 1, 2, 0},       // inside
      {4, 3, 3, 4, -1, -1, -1, -1},   // first of the second slice (slices of 4)
      {4, 3, 3, 5, 4, -1, -1, -1},    // top row of the second slice
      {4, 3, 2, 9, 8, -1, 6, -1},     // second slice starts at 6: 5 and 4 lie in the first
      {4, 3, 2, 10, 9, 6, 7, -1},
      {4, 3, 2, 8, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    Frame f(c.w, c.h, c.slices);
    const MbNeighbours& nb = f.At(c.mbAddr);
    EXPECT_EQ(nb.leftMbAddr, c.left) << c.mbAddr;
    EXPECT_EQ(nb.topMbAddr, c.top) << c.mbAddr;
    EXPECT_EQ(nb.topRightMbAddr, c.topRight) << c.mbAddr;
    EXPECT_EQ(nb.topLeftMbAddr, c.topLeft) << c.mbAddr;
    EXPECT_EQ(nb.leftBlocks[2].mbAddr, c.left);
    EXPECT_EQ(nb.leftBlocks[2].block, 11);
    EXPECT_EQ(nb.topBlock.block, 12);
    EXPECT_EQ(nb.chromaLeftBlocks[3].block, 23);
    EXPECT_EQ(nb.chromaTopBlocks[1].block, 22);
  }
}

TEST(MbNeighbourhood, BlockLookups) {
  Frame f(4, 3, 1);
  f.At(5);
  struct Case {
    bool topRight;
    int block, mbAddr, result;
  };
  const Case cases[] = {
      {true, 5, -1, 5},    // above-right of raster 5 is coded later
      {true, 9, 5, 6},     // inside the macroblock, already coded
      {true, 3, 2, 12},    // from the top-right macroblock
      {true, 1, 1, 14},    // from the top macroblock
      {true, 7, -1, 7},    // right column: lies in the next macroblock
      {false, 0, 0, 15},   // top-left macroblock
      {false, 4, 4, 3},    // left macroblock
      {false, 2, 1, 13},   // top macroblock
      {false, 10, 5, 5},   // inside
  };
  for (const Case& c : cases) {
    BlockLocation loc{5, c.block};
    if (c.topRight) GetTopRightBlock(f.enc, f.slice, &loc);
    else GetTopLeftBlock(f.enc, f.slice, &loc);
    EXPECT_EQ(loc.mbAddr, c.mbAddr) << "block " << c.block;
    if (c.mbAddr >= 0) {
      EXPECT_EQ(loc.block, c.result) << "block " << c.block;
    }
  }
}

TEST(SliceHeader, IdrISliceWithAndWithoutDeblockingControls) {
  H264SequenceParameterSet sps{};
  sps.log2_max_frame_num = 4;
  sps.frame_mbs_only_flag = 1;
  sps.pic_order_cnt_type = 2;
  H264PictureParameterSet pps{};
  H264SliceHeaderParams sh{};
  sh.frame_num = 0;
  sh.idr_pic_id = 1;
  struct Case {
    uint8_t controls, idc;
    int8_t offsetA, offsetB;
    const char* tail;  // after slice_qp_delta
  };
  const Case cases[] = {
      {0, 0, 0, 0, ""},
      {1, 1, 4, 4, "010"},                  // idc 1: no offsets
      {1, 0, -4, 2, "1" "00101" "010"},      // offsets -2 and +1
      {1, 2, 0, 0, "011" "1" "1"},
  };
  for (const Case& c : cases) {
    pps.deblocking_filter_control_present_flag = c.controls;
    SliceMbState slice;
    slice.slice_type = SLICE_TYPE_I;
    slice.first_mb_in_slice = 3;
    slice.slice_qp_delta = -1;
    slice.disable_deblocking_filter_idc = c.idc;
    slice.filterOffsetA = c.offsetA;
    slice.filterOffsetB = c.offsetB;
    std::vector<uint8_t> buffer(64, 0);
    CH264pBs bs(buffer.data(), 64);
    bs.ClearStream();
    PutSliceHeader(&bs, sh, pps, sps, REF_PIC_IDR, slice);
    std::string bits;
    for (uint64_t i = 0; i < bs.bitCount; ++i) bits += ((buffer[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    // first_mb 3, slice_type 2, pps 0, frame_num 0000, idr_pic_id 1, two marking bits, qp delta -1.
    EXPECT_EQ(bits, std::string("00100") + "011" + "1" + "0000" + "010" + "00" + "011" + c.tail);
  }
}

TEST(CodedBlockPattern, InverseTablesMapBackToTheCodeNumbers) {
  MbEngineState enc;
  BuildCbpInverseTables(enc);
  EXPECT_EQ(enc.cbpToCodeNumIntra[47], 0);
  EXPECT_EQ(enc.cbpToCodeNumInter[0], 0);
  EXPECT_EQ(enc.cbpToCodeNumIntra[0], 3);
  EXPECT_EQ(enc.cbpToCodeNumInter[16], 1);
  EXPECT_EQ(enc.cbpToCodeNumIntraNoChroma[15], 0);
  EXPECT_EQ(enc.cbpToCodeNumInterNoChroma[15], 9);
}

TEST(DeblockingTable, GrowsAndKeepsEntriesOfConcurrentSlices) {
  MbEngineState enc;
  SliceMbState slice;
  SliceDeblockParams copy;
  slice.sliceNumber = 10;
  ASSERT_EQ(StoreSliceDeblockParams(enc, slice, &copy), SWE_OK);
  EXPECT_EQ(enc.deblockCapacity, 65u);
  slice.sliceNumber = 64;
  ASSERT_EQ(StoreSliceDeblockParams(enc, slice, &copy), SWE_OK);
  EXPECT_EQ(enc.deblockCapacity, 65u);
  slice.sliceNumber = 65;
  ASSERT_EQ(StoreSliceDeblockParams(enc, slice, &copy), SWE_OK);
  EXPECT_EQ(enc.deblockCapacity, 130u);

  // Many slices store at once while the table grows under them.
  for (int round = 0; round < 20; ++round) {
    MbEngineState shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&shared, t] {
        for (int n = t; n < 400; n += 8) {
          SliceMbState s;
          s.sliceNumber = static_cast<uint16_t>(n);
          s.disable_deblocking_filter_idc = static_cast<uint8_t>(n % 3);
          s.filterOffsetA = static_cast<int8_t>(n % 13 - 6);
          SliceDeblockParams c;
          ASSERT_EQ(StoreSliceDeblockParams(shared, s, &c), SWE_OK);
          EXPECT_EQ(c.filterOffsetA, s.filterOffsetA);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (int n = 0; n < 400; ++n) {
      ASSERT_EQ(shared.deblockTable[n].disable_deblocking_filter_idc, n % 3) << n;
      ASSERT_EQ(shared.deblockTable[n].filterOffsetA, n % 13 - 6) << n;
    }
  }
}

TEST(DeblockingTable, SliceWithoutFilteringLeavesThePictureAlone) {
  MbEngineState enc;
  SliceMbState slice;
  slice.disable_deblocking_filter_idc = 1;
  EXPECT_EQ(DeblockSlice(enc, slice, 0, 10), 0);
  EXPECT_EQ(enc.deblockTable, nullptr);
}

TEST(SliceHeader, InterSlicesAndInterlacedFrames) {
  struct Case {
    const char* name;
    uint8_t sliceType;
    int32_t refPicKind;
    uint8_t frameMbsOnly, fieldPic, bottom, override;
    const char* bits;
  };
  // first_mb 0 (1), type, pps 0 (1), frame_num 5 in 4 bits (0101), then the rest;
  // POC type 0 with 4 lsb bits (0011); qp delta 0 (1); no deblocking controls.
  const Case cases[] = {
      // Non-reference B: direct flag 1, override 1 with counts 0 and 1, two
      // reordering flags, no dec_ref_pic_marking.
      {"b_nonref", SLICE_TYPE_B, REF_PIC_NONE, 1, 0, 0, 1, "1" "010" "1" "0101" "0011" "1" "1" "1" "010" "00" "1"},
      // Reference P with the PPS's counts: override 0, one reordering flag,
      // adaptive_ref_pic_marking_mode_flag 0.
      {"p_ref", SLICE_TYPE_P, REF_PIC_REFERENCE, 1, 0, 0, 0, "1" "1" "1" "0101" "0011" "0" "0" "0" "1"},
      // A frame of an interlaced sequence: field_pic_flag 0, then
      // delta_pic_order_cnt_bottom 1 (010).
      {"i_frame_interlaced", SLICE_TYPE_I, REF_PIC_REFERENCE, 0, 0, 0, 0, "1" "011" "1" "0101" "0" "0011" "010" "0" "1"},
      // A bottom field: field_pic_flag 1, bottom_field_flag 1, no delta.
      {"i_bottom_field", SLICE_TYPE_I, REF_PIC_REFERENCE, 0, 1, 1, 0, "1" "011" "1" "0101" "11" "0011" "0" "1"},
  };
  for (const Case& c : cases) {
    H264SequenceParameterSet sps{};
    sps.log2_max_frame_num = 4;
    sps.frame_mbs_only_flag = c.frameMbsOnly;
    sps.pic_order_cnt_type = 0;
    sps.log2_max_pic_order_cnt_lsb = 4;
    H264PictureParameterSet pps{};
    pps.bottom_field_pic_order_in_frame_present_flag = c.frameMbsOnly ? 0 : 1;
    H264SliceHeaderParams sh{};
    sh.frame_num = 5;
    sh.pic_order_cnt_lsb = 3 + 16;  // only the low 4 bits are sent
    sh.field_pic_flag = c.fieldPic;
    sh.bottom_field_flag = c.bottom;
    sh.direct_spatial_mv_pred_flag = 1;
    sh.delta_pic_order_cnt_bottom = 1;
    SliceMbState slice;
    slice.slice_type = c.sliceType;
    slice.num_ref_idx_active_override_flag = c.override;
    slice.num_ref_idx_l0_active = 1;
    slice.num_ref_idx_l1_active = 2;
    std::vector<uint8_t> buffer(64, 0);
    CH264pBs bs(buffer.data(), 64);
    bs.ClearStream();
    PutSliceHeader(&bs, sh, pps, sps, c.refPicKind, slice);
    std::string bits;
    for (uint64_t i = 0; i < bs.bitCount; ++i) bits += ((buffer[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    EXPECT_EQ(bits, c.bits) << c.name;
  }
}
