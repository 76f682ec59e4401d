// The neighbourhood of macroblocks in MBAFF frames: which macroblock and
// sample row holds each neighbouring location for every combination of frame
// and field pairs, the block locations built from them, and the field flag a
// pair without one of its own takes.
#include "mb/MbEngine.h"
#include "mb/motion/Motion.h"

#include <gtest/gtest.h>

#include <vector>

using namespace SWE;

namespace {

// An MBAFF frame of 3 x 2 macroblock pairs in one slice. The pair under test
// is pair 4 (macroblocks 8 and 9): its left pair holds 6 and 7, the pair
// above 2 and 3, above-right 4 and 5, above-left 0 and 1.
struct MbaffFrame {
  static constexpr int kW = 3, kPairs = 6;
  MbEngineState enc;
  std::vector<MbRecord> records = std::vector<MbRecord>(2 * kPairs);
  std::vector<MbCodingInfo> codingInfo = std::vector<MbCodingInfo>(2 * kPairs);
  std::vector<MbCoeffCounts> coeffCounts = std::vector<MbCoeffCounts>(2 * kPairs);
  std::vector<MbIntraModes> intraModes = std::vector<MbIntraModes>(2 * kPairs);
  std::vector<MbMotionVectors> mvs = std::vector<MbMotionVectors>(2 * kPairs);
  std::vector<MbRefIndices> refIdx = std::vector<MbRefIndices>(2 * kPairs);
  std::vector<MbMvds> mvds = std::vector<MbMvds>(2 * kPairs);
  SliceMbState slice;

  MbaffFrame() {
    enc.widthMbs = kW;
    enc.heightMbs = 4;
    enc.sliceHeader.MbaffFrameFlag = 1;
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
  void SetPairField(int pair, bool field) {
    for (int m = 0; m < 2; ++m) {
      uint8_t& flags = records[2 * pair + m].mbFlags;
      flags = static_cast<uint8_t>(field ? (flags | MB_FLAG_FIELD) : (flags & ~MB_FLAG_FIELD));
    }
  }
  // Fields of the current pair (4), the left (3), above (1), above-right (2)
  // and above-left (0) pairs.
  void Layout(bool cur, bool left, bool above, bool aboveRight, bool aboveLeft) {
    SetPairField(4, cur);
    SetPairField(3, left);
    SetPairField(1, above);
    SetPairField(2, aboveRight);
    SetPairField(0, aboveLeft);
  }
  const MbNeighbours& At(int a) {
    slice.cur.mbAddr = static_cast<uint32_t>(a);
    SetFieldPicture(slice, (records[a].mbFlags & MB_FLAG_FIELD) ? 1 : 0);
    LoadCurrentMbPointers(enc, slice);
    UpdateMbNeighbourAddresses(enc, slice);
    UpdateMbNeighbourBlocks(enc, slice);
    return slice.cur.neighbours;
  }
};

}  // namespace

TEST(MbaffNeighbourhood, PairAddressesAndTheCurrentPair) {
  MbaffFrame f;
  f.Layout(false, false, false, false, false);
  const MbNeighbours& nb = f.At(8);
  EXPECT_EQ(nb.leftMbAddr, 6);
  EXPECT_EQ(nb.topMbAddr, 2);
  EXPECT_EQ(nb.topRightMbAddr, 4);
  EXPECT_EQ(nb.topLeftMbAddr, 0);
  EXPECT_EQ(f.slice.cur.pairMbAddr, 9u);
  // The bottom frame macroblock: its top neighbour is its own pair's top
  // macroblock; nothing above-right of it is coded yet.
  const MbNeighbours& bottom = f.At(9);
  EXPECT_EQ(bottom.topBlock.mbAddr, 8);
  EXPECT_EQ(bottom.topBlock.block, 12);
  EXPECT_EQ(bottom.topRightBlock.mbAddr, -1);
  EXPECT_EQ(f.slice.cur.pairMbAddr, 8u);
  // The first pair of the picture sees nothing.
  const MbNeighbours& first = f.At(1);
  EXPECT_EQ(first.leftMbAddr, -1);
  EXPECT_EQ(first.topMbAddr, -1);
  EXPECT_EQ(first.leftBlocks[0].mbAddr, -1);
}

TEST(MbaffNeighbourhood, LocationsForEveryMixOfFrameAndFieldPairs) {
  struct Case {
    const char* what;
    bool curField, neighbourField;  // the neighbour pair is the one the location falls in
    int mbAddr, xN, yN, maxH;
    int expectMb, expectYW;
  };
  const Case cases[] = {
      // left, frame macroblock beside a field pair: the row of the same
      // parity, in the field macroblock of that parity
      {"frame top, left field, even row", false, true, 8, -1, 4, 16, 6, 2},
      {"frame top, left field, odd row", false, true, 8, -1, 5, 16, 7, 2},
      {"frame bottom, left field", false, true, 9, -1, 5, 16, 7, 10},
      {"frame bottom, left frame", false, false, 9, -1, 5, 16, 7, 5},
      // left, field macroblock beside a frame pair: the frame row the field
      // row lies on
      {"field top, left frame, upper half", true, false, 8, -1, 3, 16, 6, 6},
      {"field top, left frame, lower half", true, false, 8, -1, 9, 16, 7, 2},
      {"field bottom, left frame, upper half", true, false, 9, -1, 3, 16, 6, 7},
      {"field bottom, left frame, lower half", true, false, 9, -1, 12, 16, 7, 9},
      {"field bottom, left field", true, true, 9, -1, 12, 16, 7, 12},
      {"chroma field top, left frame", true, false, 8, -1, 5, 8, 7, 2},
      // above
      {"field top, above frame", true, false, 8, 0, -1, 16, 3, 14},
      {"field top, above field", true, true, 8, 0, -1, 16, 2, 15},
      {"field bottom, above frame", true, false, 9, 0, -1, 16, 3, 15},
      {"field bottom, above field", true, true, 9, 0, -1, 16, 3, 15},
      {"frame top, above field", false, true, 8, 0, -1, 16, 3, 15},
      {"chroma field top, above frame", true, false, 8, 0, -1, 8, 3, 6},
      // above-right
      {"frame bottom: above-right not yet coded", false, false, 9, 16, -1, 16, -1, 0},
      {"field top, above-right frame", true, false, 8, 16, -1, 16, 5, 14},
      {"field top, above-right field", true, true, 8, 16, -1, 16, 4, 15},
      {"field bottom, above-right", true, false, 9, 16, -1, 16, 5, 15},
      // above-left
      {"frame bottom, left field: the bottom field macroblock's middle row", false, true, 9, -1, -1, 16, 7, 7},
      {"frame bottom, left frame", false, false, 9, -1, -1, 16, 6, 15},
      {"field top, above-left frame", true, false, 8, -1, -1, 16, 1, 14},
      {"field top, above-left field", true, true, 8, -1, -1, 16, 0, 15},
      {"field bottom, above-left", true, true, 9, -1, -1, 16, 1, 15},
      // inside, and to the right
      {"inside", true, true, 9, 3, 7, 16, 9, 7},
      {"right", false, false, 8, 16, 3, 16, -1, 0},
  };
  for (const Case& c : cases) {
    MbaffFrame f;
    // Every neighbouring pair takes the neighbour's kind.
    f.Layout(c.curField, c.neighbourField, c.neighbourField, c.neighbourField, c.neighbourField);
    f.At(c.mbAddr);
    const MbLocation n = LocateMbaffNeighbour(f.enc, f.slice, c.xN, c.yN, c.maxH, c.maxH);
    EXPECT_EQ(n.mbAddr, c.expectMb) << c.what;
    if (c.expectMb >= 0) {
      EXPECT_EQ(n.yW, c.expectYW) << c.what;
      EXPECT_EQ(n.xW, (c.xN + c.maxH) % c.maxH) << c.what;
    }
  }
}

TEST(MbaffNeighbourhood, BlockLocationsFollowTheSampleRows) {
  MbaffFrame f;
  // A frame pair beside a field pair: the left blocks of rows 0 and 1 lie in
  // block row 0 of the top field macroblock, those of rows 2 and 3 in its
  // block row 1.
  f.Layout(false, true, false, false, false);
  const MbNeighbours& nb = f.At(8);
  const int expected[4] = {3, 3, 7, 7};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(nb.leftBlocks[r].mbAddr, 6) << r;
    EXPECT_EQ(nb.leftBlocks[r].block, expected[r]) << r;
  }
  // The above-left of block 4 (its row starts at sample row 4) is sample
  // row 3: odd, so the bottom field macroblock's row 1.
  BlockLocation loc{8, 4};
  GetTopLeftBlock(f.enc, f.slice, &loc);
  EXPECT_EQ(loc.mbAddr, 7);
  EXPECT_EQ(loc.block, 3);
  // A field pair below a frame pair: the top field macroblock sees row 14
  // of the bottom frame macroblock above, block row 3.
  f.Layout(true, false, false, false, false);
  const MbNeighbours& field = f.At(8);
  EXPECT_EQ(field.topBlock.mbAddr, 3);
  EXPECT_EQ(field.topBlock.block, 12);
  EXPECT_EQ(field.chromaTopBlocks[0].mbAddr, 3);
  EXPECT_EQ(field.chromaTopBlocks[0].block, 18);
  EXPECT_EQ(field.chromaTopBlocks[1].block, 22);
  // Its left frame pair: chroma rows 0..3 of the field lie on frame rows
  // 0..6 of the top frame macroblock.
  EXPECT_EQ(field.chromaLeftBlocks[0].mbAddr, 6);
  EXPECT_EQ(field.chromaLeftBlocks[0].block, 17);
  EXPECT_EQ(field.chromaLeftBlocks[1].mbAddr, 7);
  EXPECT_EQ(field.chromaLeftBlocks[1].block, 17);
  EXPECT_EQ(field.chromaLeftBlocks[3].block, 21);
}

TEST(MbaffNeighbourhood, InferredFieldFlagTakesTheLeftPairThenTheUpper) {
  struct Case {
    bool pairField[6];
    int mbAddr, expected;
  };
  const Case cases[] = {
      {{false, false, false, true, false, false}, 8, 1},  // the left pair first
      {{false, true, false, false, false, false}, 8, 0},  // a frame left pair wins over a field pair above
      {{true, false, false, false, false, false}, 6, 1},  // first column: the pair above
      {{false, false, false, false, false, false}, 6, 0},
      {{true, true, true, true, true, true}, 0, 0},       // the first pair: frame
  };
  for (const Case& c : cases) {
    MbaffFrame f;
    for (int p = 0; p < 6; ++p) f.SetPairField(p, c.pairField[p]);
    f.At(c.mbAddr);
    EXPECT_EQ(InferredMbFieldFlag(f.enc, f.slice), c.expected) << c.mbAddr;
  }
}

// Spatial direct counts the neighbours' reference indices in the current
// macroblock's units: a frame neighbour's twice for a field macroblock (a
// field list holds each frame twice), a field neighbour's halved for a frame
// macroblock; the smallest is the direct reference of both lists here.
TEST(MbaffNeighbourhood, SpatialDirectReferencesInTheCurrentMacroblocksUnits) {
  struct Case {
    bool curField, neighboursField;
    int8_t left, above;
    int8_t expected;
  } cases[] = {
      {true, false, 1, 2, 2},   // 2 and 4
      {true, false, 3, 1, 2},   // 6 and 2
      {false, true, 3, 5, 1},   // 1 and 2
      {false, true, 1, 4, 0},   // 0 and 2
      {true, true, 3, 1, 1},    // one kind: as coded
      {false, false, 3, 2, 2},
  };
  for (const Case& c : cases) {
    MbaffFrame f;
    f.Layout(c.curField, c.neighboursField, c.neighboursField, c.neighboursField, c.neighboursField);
    for (int a = 0; a < 2 * MbaffFrame::kPairs; ++a) {
      f.records[a].mbType = a < 8 ? MBTYPE_P16x16 : MBTYPE_INTRA_16X16;
      std::fill(std::begin(f.refIdx[a].refIdx), std::end(f.refIdx[a].refIdx), static_cast<int8_t>(-1));
    }
    for (int a : {6, 7}) std::fill(std::begin(f.refIdx[a].refIdx), std::end(f.refIdx[a].refIdx), c.left);
    for (int a : {2, 3}) std::fill(std::begin(f.refIdx[a].refIdx), std::end(f.refIdx[a].refIdx), c.above);
    // The co-located picture: intra everywhere (no block is static).
    std::vector<MbColocatedRecord> colRecords(2 * MbaffFrame::kPairs, MbColocatedRecord{0, {0, 0, 0, 0}, 0, 0});
    std::vector<MbMotionVectors> colMvs(2 * MbaffFrame::kPairs);
    std::vector<MbRefIndices> colRefIdx(2 * MbaffFrame::kPairs);
    MbColocatedPicture col;
    col.records = colRecords.data();
    for (int l = 0; l < 2; ++l) {
      col.mvs[l] = colMvs.data();
      col.refIdx[l] = colRefIdx.data();
    }
    f.slice.colocated = &col;
    f.At(8);
    DirectMotion d;
    ASSERT_TRUE(DeriveSpatialDirect(f.enc, f.slice, &d));
    // One index array serves both lists in this frame.
    for (int l = 0; l < 2; ++l)
      EXPECT_EQ(d.refIdx[l][0], c.expected) << c.curField << c.neighboursField << " " << int(c.left) << " " << int(c.above);
  }
}
