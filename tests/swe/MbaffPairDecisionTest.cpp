// The frame/field decision of the macroblock pairs of MBAFF frames.
#include "mb/MbEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace SWE;

namespace {

// One pair (16 x 32 luma samples) of a one-pair MBAFF frame, with rows below
// the pair that the decision must not read.
struct OnePair {
  static constexpr int kPitch = 64, kRows = 48;
  MbEngineState enc;
  std::vector<uint8_t> luma = std::vector<uint8_t>(kPitch * kRows, 0);
  std::vector<MbRecord> records = std::vector<MbRecord>(2);
  std::vector<MbPlaneOffsets> offsets = std::vector<MbPlaneOffsets>(2);
  MbEngineCounters counters;
  SliceMbState slice;

  OnePair() {
    enc.widthMbs = 1;
    enc.heightMbs = 2;
    enc.pitch = kPitch;
    enc.planes[0] = luma.data();
    enc.records = records.data();
    enc.planeOffsets = offsets.data();
    enc.counters = &counters;
    enc.sliceHeader.MbaffFrameFlag = 1;
    FillPlaneOffsets(enc, 2, STRUCTURE_MBAFF);
  }
  void Fill(const std::function<uint8_t(int x, int y)>& sample, int fromRow = 0, int toRow = kRows) {
    for (int y = fromRow; y < toRow; ++y)
      for (int x = 0; x < 16; ++x) luma[y * kPitch + x] = sample(x, y);
  }
  bool Decide() {
    slice.cur.mbAddr = 0;
    DecideMbPairFieldMode(enc, slice);
    EXPECT_EQ(records[0].mbFlags & MB_FLAG_FIELD, records[1].mbFlags & MB_FLAG_FIELD);
    return (records[0].mbFlags & MB_FLAG_FIELD) != 0;
  }
};

}  // namespace

TEST(MbaffPairDecision, CombedRowsMakeAFieldPairSmoothOnesAFramePair) {
  struct Case {
    const char* what;
    std::function<uint8_t(int, int)> sample;
    bool field;
  };
  const Case cases[] = {
      {"rows alternating between two levels", [](int, int y) { return static_cast<uint8_t>(y % 2 ? 200 : 40); }, true},
      {"a vertical gradient", [](int, int y) { return static_cast<uint8_t>(4 * y); }, false},
      {"flat: equal activities give a frame pair", [](int, int) { return uint8_t{90}; }, false},
      {"a moving edge combed in one field only",
       [](int x, int y) { return static_cast<uint8_t>((y % 2 ? x + 4 : x) < 8 ? 20 : 220); }, true},
  };
  for (const Case& c : cases) {
    OnePair p;
    p.Fill(c.sample);
    EXPECT_EQ(p.Decide(), c.field) << c.what;
    EXPECT_EQ(p.counters.fieldPairs.load(), c.field ? 1 : 0) << c.what;
    EXPECT_EQ(p.counters.framePairs.load(), c.field ? 0 : 1) << c.what;
  }
}

TEST(MbaffPairDecision, RowsBelowThePairAreNeverRead) {
  // The pair is the picture's last pair row: what lies below it (a border not
  // filled yet, or the next pair row another slice is reconstructing) must
  // not sway the decision, which is close here.
  int decisions[2] = {0, 0};
  for (uint8_t below : {uint8_t{0}, uint8_t{255}, uint8_t{77}, uint8_t{128}}) {
    OnePair p;
    p.Fill([](int x, int y) { return static_cast<uint8_t>(y < 30 ? 100 + 2 * y + x : y % 2 ? 250 : 0); }, 0, 32);
    p.Fill([below](int x, int y) { return static_cast<uint8_t>(y % 2 ? below : below ^ x); }, 32);
    decisions[p.Decide() ? 1 : 0]++;
  }
  EXPECT_TRUE(decisions[0] == 0 || decisions[1] == 0) << decisions[0] << " frame, " << decisions[1] << " field";
}
