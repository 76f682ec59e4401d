// Direct prediction in MBAFF frames: the co-located block for every mix of
// frame and field pairs, the reference it names in the current list 0 and
// the temporal scale factor, against tables worked out by hand.
#include "mb/motion/MbaffColocated.h"
#include "sequence/RefPicList.h"

#include <gtest/gtest.h>

using namespace SWE;

TEST(MbaffDirect, ColocatedBlockForEveryPairMix) {
  struct Case {
    uint32_t mbAddr;
    bool fieldMb, colFieldPair, bottomNearer;
    int block;
    int32_t mbAddrCol;
    int colBlock, scale;
  } cases[] = {
      // Frame over frame and field over field: the same macroblock and block.
      {10, false, false, false, 13, 10, 13, kColOneToOne},
      {11, false, false, true, 6, 11, 6, kColOneToOne},
      {11, true, true, false, 9, 11, 9, kColOneToOne},
      {10, true, true, true, 15, 10, 15, kColOneToOne},
      // Field over frame: rows 0..7 of the field lie in the top frame
      // macroblock, rows 8..15 in the bottom one, at twice the row.
      {10, true, false, false, 0, 10, 0, kColFrameToField},
      {10, true, false, false, 5, 10, 9, kColFrameToField},
      {10, true, false, false, 10, 11, 2, kColFrameToField},
      {11, true, false, true, 15, 11, 11, kColFrameToField},
      {11, true, false, false, 4, 10, 8, kColFrameToField},
      // Frame over field: the nearer field's macroblock, the top frame
      // macroblock in its rows 0..7, the bottom one in rows 8..15.
      {10, false, true, false, 0, 10, 0, kColFieldToFrame},
      {10, false, true, false, 12, 10, 4, kColFieldToFrame},
      {10, false, true, false, 7, 10, 3, kColFieldToFrame},
      {10, false, true, true, 7, 11, 3, kColFieldToFrame},
      {11, false, true, true, 0, 11, 8, kColFieldToFrame},
      {11, false, true, true, 15, 11, 15, kColFieldToFrame},
      {11, false, true, false, 13, 10, 13, kColFieldToFrame},
      {11, false, true, false, 6, 10, 10, kColFieldToFrame},
  };
  for (const Case& c : cases) {
    const MbaffColocated m = LocateMbaffColocated(c.mbAddr, c.fieldMb, c.colFieldPair, c.bottomNearer, c.block);
    EXPECT_EQ(m.mbAddr, c.mbAddrCol) << c.mbAddr << " " << c.fieldMb << c.colFieldPair << " block " << c.block;
    EXPECT_EQ(m.block, c.colBlock) << c.mbAddr << " " << c.fieldMb << c.colFieldPair << " block " << c.block;
    EXPECT_EQ(m.vertMvScale, c.scale) << c.mbAddr << " " << c.fieldMb << c.colFieldPair << " block " << c.block;
  }
}

// With direct_8x8_inference the corner blocks stand for their quadrants; a
// field macroblock over a frame pair then reads rows 0 and 8 of the frame
// macroblocks, a frame macroblock over a field pair rows 0 and 4 (top) or 8
// and 12 (bottom) of the field macroblock.
TEST(MbaffDirect, CornerBlocksOfEachQuadrant) {
  const int corners[4] = {0, 3, 12, 15};
  const int32_t fieldOverFrameAddr[4] = {10, 10, 11, 11};
  const int fieldOverFrameBlock[4] = {0, 3, 8, 11};
  const int frameOverFieldTop[4] = {0, 3, 4, 7}, frameOverFieldBottom[4] = {8, 11, 12, 15};
  for (int q = 0; q < 4; ++q) {
    const MbaffColocated a = LocateMbaffColocated(11, true, false, false, corners[q]);
    EXPECT_EQ(a.mbAddr, fieldOverFrameAddr[q]);
    EXPECT_EQ(a.block, fieldOverFrameBlock[q]);
    EXPECT_EQ(LocateMbaffColocated(10, false, true, true, corners[q]).block, frameOverFieldTop[q]);
    EXPECT_EQ(LocateMbaffColocated(11, false, true, true, corners[q]).block, frameOverFieldBottom[q]);
  }
}

TEST(MbaffDirect, NearerFieldOfTheColocatedPair) {
  EXPECT_FALSE(ColocatedBottomFieldNearer(4, 8, 9));   // the top field is nearer
  EXPECT_TRUE(ColocatedBottomFieldNearer(12, 8, 9));   // the bottom field is nearer
  EXPECT_TRUE(ColocatedBottomFieldNearer(4, 2, 6));    // equally near: the bottom field
  EXPECT_FALSE(ColocatedBottomFieldNearer(-3, -2, 1)); // before both: the top field
}

TEST(MbaffDirect, ColocatedReferenceInTheCurrentList) {
  // Entries 0..3 of the co-located slice's frame list are frames 2, 0, (not
  // in the current list) and 1 of the current frame list.
  int8_t frameToList0[32];
  for (int8_t& v : frameToList0) v = -1;
  frameToList0[0] = 2;
  frameToList0[1] = 0;
  frameToList0[3] = 1;
  struct Case {
    bool fieldMb, colFieldMb;
    int32_t refIdxCol, expected;
  } cases[] = {
      {false, false, 1, 0}, {false, false, 0, 2}, {false, false, 2, -1}, {false, false, -1, -1},
      // Field over field: the same field, its place among the two of its frame kept.
      {true, true, 0, 4}, {true, true, 1, 5}, {true, true, 3, 1}, {true, true, 6, 2}, {true, true, 7, 3},
      {true, true, 4, -1}, {true, true, 5, -1},
      // Field over frame: the field of the current macroblock's parity.
      {true, false, 0, 4}, {true, false, 3, 2}, {true, false, 1, 0}, {true, false, 2, -1},
      // Frame over field: the frame that holds the field.
      {false, true, 1, 2}, {false, true, 6, 1}, {false, true, 7, 1}, {false, true, 5, -1},
      // Outside the co-located list.
      {false, false, 32, -1}, {true, true, 64, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MbaffColocatedRefToList0(frameToList0, c.refIdxCol, c.fieldMb, c.colFieldMb), c.expected)
        << c.fieldMb << c.colFieldMb << " " << c.refIdxCol;
}

TEST(MbaffDirect, TemporalScaleOfFramesAndFields) {
  struct Case {
    int32_t cur, poc0, poc1;
    bool longTerm;
    int32_t expected;
  } cases[] = {
      {2, 0, 4, false, 128},     // half way
      {5, 1, 9, false, 128},     // bottom fields half way
      {4, 1, 8, false, 110},     // a top field over bottom references: 3/7
      {2, 4, 0, false, 128},     // backwards
      {200, 0, 1, false, 1023},  // clipped
      {-200, 0, 1, false, -1024},
      {3, 4, 4, false, 256},     // one picture: no scaling
      {3, 0, 4, true, 256},      // long-term
  };
  for (const Case& c : cases)
    EXPECT_EQ(TemporalDirectScale(c.cur, c.poc0, c.poc1, c.longTerm), c.expected) << c.cur << " " << c.poc0 << " " << c.poc1;
}
