// Intra mode decisions: the cost tables, the modes a block may try, the rate
// term and the tie rules.
#include "mb/MbEngine.h"
#include "mb/MotionCostTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace SWE;

namespace {

// Two by two macroblocks, current macroblock 0 or 3, planes with a border.
struct Picture {
  // The two macroblocks take 32 luma columns, so 96 leaves 16 columns before them and 48 after.
  // Chroma uses the same pitch.
  static constexpr int kPitch = 96;
  std::vector<uint8_t> planes[3];
  MbEngineState enc;
  std::vector<MbRecord> records = std::vector<MbRecord>(4);
  std::vector<MbCodingInfo> codingInfo = std::vector<MbCodingInfo>(4);
  std::vector<MbIntraModes> intraModes = std::vector<MbIntraModes>(4);
  std::vector<MbPlaneOffsets> offsets = std::vector<MbPlaneOffsets>(4);
  std::unique_ptr<SliceBuffers> buffers{new SliceBuffers()};
  SliceMbState slice;

  explicit Picture(int qp) {
    for (int p = 0; p < 3; ++p) planes[p].assign(kPitch * 80, 0);
    enc.widthMbs = 2;
    enc.heightMbs = 2;
    enc.pitch = kPitch;
    // The plane pointers start 16 rows and 16 columns into the storage, so the tests can write row
    // -1 and column -1 without leaving it.
    for (int p = 0; p < 3; ++p) enc.planes[p] = planes[p].data() + 16 * kPitch + 16;
    enc.records = records.data();
    enc.codingInfo = codingInfo.data();
    enc.intraModes = intraModes.data();
    enc.planeOffsets = offsets.data();
    FillPlaneOffsets(enc, 2);
    for (MbCodingInfo& c : codingInfo) c.qp = static_cast<int8_t>(qp);
    // With 2 (DC) stored everywhere, the neighbours of the block under test yield 2 as its
    // predicted mode, which the expected costs rely on.
    for (MbIntraModes& m : intraModes)
      for (int8_t& v : m.modes) v = 2;
    slice.buffers = buffers.get();
    slice.exactIntra4x4 = 1;
  }
  uint8_t& Luma(int x, int y) { return enc.planes[0][y * kPitch + x]; }
  // Makes mbAddr current, with neighbours numbered in raster order two to a row: address 3 is at
  // (1, 1) with left 2, top 1 and top left 0, while address 0 has none. The top right stays
  // missing, which is right for both addresses the tests select.
  void Select(int mbAddr) {
    CurrentMb& c = slice.cur;
    c.mbAddr = static_cast<uint32_t>(mbAddr);
    c.mbX = mbAddr % 2;
    c.mbY = mbAddr / 2;
    c.codingInfo = &codingInfo[mbAddr];
    c.record = &records[mbAddr];
    c.intraModes = &intraModes[mbAddr];
    c.planeOffsets = &enc.planeOffsets[mbAddr];
    MbNeighbours& nb = c.neighbours;
    nb.leftMbAddr = c.mbX ? mbAddr - 1 : -1;
    nb.topMbAddr = c.mbY ? mbAddr - 2 : -1;
    nb.topRightMbAddr = -1;
    nb.topLeftMbAddr = (c.mbX && c.mbY) ? mbAddr - 3 : -1;
    // Needs the neighbour addresses set above, so it comes last.
    UpdateMbNeighbourBlocks(enc, slice);
  }
};

}  // namespace

TEST(IntraDecision, CostTables) {
  // The expected values fit 2^((QP - 12) / 6), rounded and never below 1: QP 51 gives 2^6.5 =
  // 90.5, hence 91.
  EXPECT_EQ(Lambda(0), 1u);
  EXPECT_EQ(Lambda(12), 1u);
  EXPECT_EQ(Lambda(51), 91u);
  EXPECT_EQ(MvBitCostTable[0][1], 1);
  // The first index is the QP and the second a number of bits, and the entry is bits times lambda:
  // 4 * 8 at QP 30, and 38 * 91 = 3458 at QP 51.
  EXPECT_EQ(MvBitCostTable[30][4], 4 * 8);
  EXPECT_EQ(MvBitCostTable[51][38], 3458);
}

TEST(IntraDecision, FirstBlockOfASliceTriesOnlyDc) {
  Picture pic(30);
  pic.Select(0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) pic.Luma(x, y) = static_cast<uint8_t>(100 + x);  // SAD against 128: 16*28 - 6
  uint8_t* p = pic.enc.planes[0];
  const uint32_t cost = DecideIntra4x4BlockMode(pic.enc, pic.slice, p, p, 0, pic.intraModes[0].modes,
                                                pic.buffers->intra4x4Buffer);
  EXPECT_EQ(pic.intraModes[0].modes[0], 2);
  // The rate term is one lambda, as the chosen mode is the predicted one. Each row is off by 28 +
  // 27 + 26 + 25 = 106, so four rows make 424, and lambda 8 brings the cost to 432.
  EXPECT_EQ(cost, Lambda(30) + (28 + 27 + 26 + 25) * 4);
  EXPECT_EQ(pic.buffers->intra4x4Buffer[0], 128);
}

TEST(IntraDecision, BlocksOnAMissingSideTryOnlyTheModesThatAvoidIt) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 20; ++trial) {
    Picture pic(20);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) pic.Luma(x, y) = static_cast<uint8_t>(rng());
    pic.Select(0);
    const uint32_t total = AnalyzeIntra4x4MB(pic.enc, pic.slice);
    EXPECT_GT(total, 0u);
    const int8_t* modes = pic.intraModes[0].modes;
    // Block numbers follow the coding order, in which the top row is 0, 1, 4, 5. Horizontal (1),
    // DC (2) and horizontal up (8) do without the samples above.
    for (int k : {1, 4, 5}) {  // top row: above missing
      EXPECT_TRUE(modes[k] == 1 || modes[k] == 2 || modes[k] == 8) << "block " << k << " mode " << int(modes[k]);
    }
    // The left column is 0, 2, 8, 10. Vertical (0), DC (2), diagonal down left (3) and vertical
    // left (7) do without the left samples; modes 4 to 6 need both sides and the corner.
    for (int k : {2, 8, 10}) {  // left column: left missing
      EXPECT_TRUE(modes[k] == 0 || modes[k] == 2 || modes[k] == 3 || modes[k] == 7)
          << "block " << k << " mode " << int(modes[k]);
    }
    // Block 0 lacks both sides, which leaves DC alone.
    EXPECT_EQ(modes[0], 2);
  }
}

TEST(IntraDecision, ABounded4x4AnalysisIsExactUpToItsBoundAndStopsPastIt) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 10; ++trial) {
    Picture pic(26);
    for (int y = -1; y < 32; ++y)
      for (int x = -1; x < 32; ++x) pic.Luma(x, y) = static_cast<uint8_t>(rng());
    pic.Select(3);
    const uint32_t full = AnalyzeIntra4x4MB(pic.enc, pic.slice);
    // Copied out because the later analyses write to the same array.
    int8_t modes[16];
    std::copy(pic.intraModes[3].modes, pic.intraModes[3].modes + 16, modes);
    // At the exact total as the bound: the same total and modes.
    for (int8_t& m : pic.intraModes[3].modes) m = 2;
    // The bound is inclusive: a total equal to it does not count as past it, so the analysis runs
    // to its end.
    EXPECT_EQ(AnalyzeIntra4x4MB(pic.enc, pic.slice, full), full);
    EXPECT_TRUE(std::equal(modes, modes + 16, pic.intraModes[3].modes));
    // Below it: some value past the bound, no more than the total, and the
    // last block left undecided.
    for (int8_t& m : pic.intraModes[3].modes) m = 9;
    const uint32_t stopped = AnalyzeIntra4x4MB(pic.enc, pic.slice, full / 3);
    EXPECT_GT(stopped, full / 3);
    EXPECT_LE(stopped, full);
    // The 4x4 modes run from 0 to 8, so a 9 that is still there shows that the block was never
    // decided.
    EXPECT_EQ(pic.intraModes[3].modes[15], 9);
    // The tightest failing bound, one below the total: the result must still exceed it, even if
    // only the last block crosses it.
    EXPECT_GT(AnalyzeIntra4x4MB(pic.enc, pic.slice, full - 1), full - 1);
  }
}

TEST(IntraDecision, TiesPreferDcThenVerticalThenHorizontal) {
  // A flat picture: every mode predicts the source exactly.
  Picture pic(26);
  for (int y = -1; y < 32; ++y)
    for (int x = -1; x < 32; ++x) pic.Luma(x, y) = 77;
  for (int p = 1; p < 3; ++p)
    for (int y = -1; y < 16; ++y)
      for (int x = -1; x < 16; ++x) pic.enc.planes[p][y * Picture::kPitch + x] = 140;
  pic.Select(3);
  // 9 is no valid mode, so a decision that left the output unset would fail the checks.
  uint8_t mode = 9;
  // Macroblock 3 starts at luma (16, 16), and so at chroma (8, 8).
  uint8_t* luma = pic.enc.planes[0] + 16 * Picture::kPitch + 16;
  EXPECT_EQ(DecideIntra16x16Mode(luma, &mode, pic.slice, Picture::kPitch, pic.buffers->predictionBuffer), 0u);
  EXPECT_EQ(mode, 2);
  uint8_t* cb = pic.enc.planes[1] + 8 * Picture::kPitch + 8;
  uint8_t* cr = pic.enc.planes[2] + 8 * Picture::kPitch + 8;
  uint8_t* pred = pic.buffers->predictionBuffer;
  EXPECT_EQ(DecideIntraChromaMode(pic.slice, cb, cr, Picture::kPitch, &mode, pred), 0u);
  // Chroma numbers its modes differently from luma: DC is 0 here and 2 there.
  EXPECT_EQ(mode, 0);
  // Chroma that steps across (down): vertical (horizontal) and plane predict
  // it exactly, and vertical, mode 2 (horizontal, mode 1) comes first.
  for (int across = 1; across >= 0; --across) {
    for (int p = 1; p < 3; ++p)
      for (int y = -1; y < 16; ++y)
        for (int x = -1; x < 16; ++x)
          pic.enc.planes[p][y * Picture::kPitch + x] = static_cast<uint8_t>(100 + 5 * (across ? x : y) + 7 * p);
    EXPECT_EQ(DecideIntraChromaMode(pic.slice, cb, cr, Picture::kPitch, &mode, pred), 0u) << across;
    EXPECT_EQ(mode, across ? 2 : 1);
  }
  // The 4x4 blocks: predicted mode 2 costs lambda, every other lambda x 4.
  EXPECT_EQ(AnalyzeIntra4x4MB(pic.enc, pic.slice), 16 * Lambda(26));
  for (int k = 0; k < 16; ++k) EXPECT_EQ(pic.intraModes[3].modes[k], 2);

  // A vertical gradient that only vertical prediction gets right.
  for (int y = -1; y < 32; ++y)
    for (int x = -1; x < 32; ++x) pic.Luma(x, y) = static_cast<uint8_t>(x < 16 ? 77 : 60 + x);
  pic.Select(3);
  // Columns 16 to 31 hold 76 to 91, equal to the row above. Column 15 holds 77 and not the 75 that
  // would continue the ramp, so plane prediction misses too: it gives 77 for the first sample,
  // which is 76.
  EXPECT_EQ(DecideIntra16x16Mode(luma, &mode, pic.slice, Picture::kPitch, pic.buffers->predictionBuffer), 0u);
  EXPECT_EQ(mode, 0);
}

TEST(IntraDecision, FirstMacroblockPredicts128) {
  Picture pic(40);
  pic.Select(0);
  uint8_t mode = 9;
  uint8_t* luma = pic.enc.planes[0];
  DecideIntra16x16Mode(luma, &mode, pic.slice, Picture::kPitch, pic.buffers->predictionBuffer);
  EXPECT_EQ(mode, 2);
  // The planes are all zero, so 128 cannot come from picture samples read by mistake.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(pic.buffers->predictionBuffer[i], 128);
}
