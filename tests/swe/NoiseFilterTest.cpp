// The noise filter of input pictures: the identity while disabled; enabled,
// its size rules, the conditional median, both temporal passes, border
// repair and its history layouts.
#include "preprocess/NoiseReductionFilter.h"
#include "base/SweMemory.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace SWE;

namespace {

// A 4:2:0 picture with its own pitches (chroma pitch 0: the luma pitch).
struct Picture {
  Picture(int32_t w, int32_t h, int32_t lumaPitch = 0, int32_t chromaPitch = 0)
      : width(w), height(h), pitch(lumaPitch ? lumaPitch : w + 32), chromaPitch(chromaPitch ? chromaPitch : pitch) {
    y.assign(static_cast<size_t>(pitch) * h, 0);
    u.assign(static_cast<size_t>(this->chromaPitch) * ((h + 1) / 2), 0);
    v = u;
  }
  void Fill(uint8_t luma, uint8_t cb, uint8_t cr) {
    for (int32_t r = 0; r < height; ++r)
      for (int32_t c = 0; c < width; ++c) Y(c, r) = luma;
    for (int32_t r = 0; r < (height + 1) / 2; ++r)
      for (int32_t c = 0; c < (width + 1) / 2; ++c) {
        U(c, r) = cb;
        V(c, r) = cr;
      }
  }
  void Random(uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 random(seed);
    for (auto* plane : {&y, &u, &v})
      for (uint8_t& s : *plane) s = static_cast<uint8_t>(lo + static_cast<int>(random() % (hi - lo + 1)));
  }
  uint8_t& Y(int32_t c, int32_t r) { return y[static_cast<size_t>(r) * pitch + c]; }
  uint8_t& U(int32_t c, int32_t r) { return u[static_cast<size_t>(r) * chromaPitch + c]; }
  uint8_t& V(int32_t c, int32_t r) { return v[static_cast<size_t>(r) * chromaPitch + c]; }
  bool Run(CNoiseReductionFilter& f) {
    return f.Filter(y.data(), u.data(), v.data(), pitch, chromaPitch, width, height);
  }
  // The visible samples of all planes, row by row.
  std::vector<uint8_t> Samples() const {
    std::vector<uint8_t> out;
    for (int32_t r = 0; r < height; ++r) out.insert(out.end(), &y[r * pitch], &y[r * pitch] + width);
    for (const auto* plane : {&u, &v})
      for (int32_t r = 0; r < (height + 1) / 2; ++r)
        out.insert(out.end(), &(*plane)[r * chromaPitch], &(*plane)[r * chromaPitch] + (width + 1) / 2);
    return out;
  }
  int32_t width, height, pitch, chromaPitch;
  std::vector<uint8_t> y, u, v;
};

struct Deleter {
  void operator()(CNoiseReductionFilter* f) const { DeleteObject(f); }
};
using Filter = std::unique_ptr<CNoiseReductionFilter, Deleter>;

Filter Enabled(uint32_t mode) {
  Filter f(NewObject<CNoiseReductionFilter>());
  EXPECT_TRUE(f && f->Allocated());
  f->Enable(true);
  EXPECT_TRUE(f->SetMode(mode));
  return f;
}

}  // namespace

TEST(NoiseFilter, DisabledIsTheIdentityForAnySize) {
  Filter f(NewObject<CNoiseReductionFilter>());
  ASSERT_TRUE(f && f->Allocated());
  EXPECT_FALSE(f->IsEnabled());
  EXPECT_EQ(f->GetMode(), 3u);
  struct Size {
    int32_t w, h;
  };
  for (const Size s : {Size{6, 10}, Size{1, 1}, Size{175, 97}, Size{64, 48}}) {
    EXPECT_TRUE(f->Init(s.w, s.h));
    Picture p(s.w, s.h);
    p.Random(7);
    const std::vector<uint8_t> before = p.Samples();
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(p.Run(*f));
    EXPECT_EQ(p.Samples(), before) << s.w << "x" << s.h;
  }
  // Switching off after filtering turns it back into the identity.
  f->Enable(true);
  Picture p(64, 48);
  p.Random(8);
  EXPECT_TRUE(p.Run(*f));
  f->Enable(false);
  const std::vector<uint8_t> before = p.Samples();
  EXPECT_TRUE(p.Run(*f));
  EXPECT_EQ(p.Samples(), before);
}

TEST(NoiseFilter, EnabledRefusesSizesOffItsGrid) {
  Filter f = Enabled(3);
  struct Case {
    int32_t w, h, lumaPitch, chromaPitch;
    bool ok;
  };
  const Case cases[] = {
      {6, 16, 64, 64, false}, {16, 10, 64, 64, false}, {4, 16, 64, 64, false}, {16, 4, 64, 64, false},
      {16, 16, 62, 62, false}, {16, 16, 64, 31, false}, {16, 16, -64, -64, false}, {16, 16, 12, 12, false},
      {8, 8, 8, 4, true},      {16, 16, 64, 64, true},  {64, 48, 128, 64, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " pitches " << k.lumaPitch << "/" << k.chromaPitch);
    EXPECT_EQ(f->Init(k.w, k.h), k.w % 4 == 0 && k.h % 4 == 0 && k.w >= 8 && k.h >= 8);
    // Planes large enough for any of the pitches, in absolute value.
    std::vector<uint8_t> y(64 * 64 * 2, 100), u(64 * 64, 100), v(64 * 64, 100);
    const std::vector<uint8_t> before = y;
    uint8_t* yAt = y.data() + (k.lumaPitch < 0 ? 64 * 63 : 0);
    EXPECT_EQ(f->Filter(yAt, u.data() + 2048, v.data() + 2048, k.lumaPitch, k.chromaPitch, k.w, k.h), k.ok);
    if (!k.ok) {
      EXPECT_EQ(y, before);
    }
  }
  EXPECT_FALSE(f->Filter(nullptr, nullptr, nullptr, 64, 64, 16, 16));
}

TEST(NoiseFilter, ModesAndParametersAreCheckedAndCapped) {
  Filter f = Enabled(3);
  EXPECT_FALSE(f->SetMode(0));
  EXPECT_FALSE(f->SetMode(8));
  EXPECT_EQ(f->GetMode(), 3u);
  EXPECT_TRUE(f->SetMode(7));
  EXPECT_EQ(f->GetMode(), 7u);
  EXPECT_EQ(f->GetDefaultMode(), 3u);
  EXPECT_FALSE(f->QueryFlag());
  NoiseReductionParams defaults{};
  f->GetDefaultParams(&defaults);
  EXPECT_TRUE(defaults.m_bFilterY && defaults.m_bFilterU && defaults.m_bFilterV && defaults.m_bFourNeighbours);
  EXPECT_EQ(defaults.m_MedianThreshold, 15u);
  EXPECT_EQ(defaults.m_ChangeThreshold, 6u);
  EXPECT_EQ(defaults.m_TemporalThreshold1, 6u);
  EXPECT_EQ(defaults.m_TemporalThreshold2, 12u);
  EXPECT_EQ(defaults.m_TemporalThreshold3, 20u);
  NoiseReductionParams p = defaults;
  p.m_TemporalThreshold1 = 300;
  p.m_TemporalThreshold2 = 129;
  p.m_TemporalThreshold3 = 128;
  p.m_MedianThreshold = 300;
  p.m_ChangeThreshold = 0xFFFFFFFFu;
  p.m_bFilterU = false;
  f->SetParams(p);
  NoiseReductionParams read{};
  f->GetParams(&read);
  EXPECT_EQ(read.m_TemporalThreshold1, 128u);
  EXPECT_EQ(read.m_TemporalThreshold2, 128u);
  EXPECT_EQ(read.m_TemporalThreshold3, 128u);
  EXPECT_EQ(read.m_MedianThreshold, 256u);
  EXPECT_EQ(read.m_ChangeThreshold, 256u);
  EXPECT_FALSE(read.m_bFilterU);
}

TEST(NoiseFilter, TemporalTableBands) {
  Filter f = Enabled(1);
  // Below 6: 5/8 of the difference; below 12: half; below 20: 3/8; then 0.
  struct Case {
    int32_t d, correction;
  };
  const Case cases[] = {{0, 0},   {1, 1},  {-1, -1}, {5, 3},   {-5, -3}, {6, 3},    {-6, -3},  {11, 5},
                        {-11, -6}, {12, 4}, {19, 7},  {-19, -7}, {20, 0},  {-255, 0}, {256, 0}};
  for (const Case& k : cases) EXPECT_EQ(f->TemporalTableEntry(k.d), k.correction) << k.d;
}

TEST(NoiseFilter, ConditionalMedianRemovesSmallImpulsesOnly) {
  // The first picture meets an empty (zero) history, so every interior
  // sample is examined. A flat 100 with impulses: one of +10 has all four
  // neighbours within 15 and takes their median; one of +40 has none and
  // stays, as its own median.
  Filter f = Enabled(1);
  ASSERT_TRUE(f->Init(32, 32));
  Picture p(32, 32);
  p.Fill(100, 100, 100);
  p.Y(5, 5) = 110;
  p.Y(20, 9) = 140;
  p.Y(0, 0) = 110;    // the outer rows and columns are never examined
  p.Y(31, 17) = 110;
  ASSERT_TRUE(p.Run(*f));
  EXPECT_EQ(p.Y(5, 5), 100);
  EXPECT_EQ(p.Y(20, 9), 140);
  EXPECT_EQ(p.Y(0, 0), 110);
  EXPECT_EQ(p.Y(31, 17), 110);
  // Four candidates (the centre 112, left and above 100, right 108; below
  // is too far) give the mean of the middle two, 104; with the diagonals
  // (all 100) there are eight, and the middle two are 100. (9, 9) is the
  // first of its group of four, so its right and lower neighbours are still
  // unfiltered.
  for (bool four : {true, false}) {
    Filter g = Enabled(1);
    NoiseReductionParams params{};
    g->GetDefaultParams(&params);
    params.m_bFourNeighbours = four;
    g->SetParams(params);
    Picture q(16, 16);
    q.Fill(100, 100, 100);
    q.Y(9, 9) = 112;
    q.Y(10, 9) = 108;
    q.Y(9, 10) = 60;
    ASSERT_TRUE(q.Run(*g));
    EXPECT_EQ(q.Y(9, 9), four ? 104 : 100) << four;
  }
}

TEST(NoiseFilter, FirstPictureRunsNoPlaneAgainstAnEmptyHistory) {
  // Samples just above 0 would be pulled toward an empty history by the
  // recursive pass; on the first picture no plane runs it, chroma included.
  Filter f = Enabled(1);
  ASSERT_TRUE(f->Init(32, 32));
  Picture p(32, 32);
  p.Fill(4, 4, 4);
  const std::vector<uint8_t> before = p.Samples();
  ASSERT_TRUE(p.Run(*f));
  EXPECT_EQ(p.Samples(), before);
  // The second picture meets a real history: equal samples stay, a small
  // change is pulled back toward it.
  // Changes of 5 and 4 stay below the change threshold (6) of the median;
  // the recursive pass moves them by (5 d + 3) >> 3, d = history - sample.
  Picture second = p;
  second.Y(10, 10) = 9;
  second.U(3, 3) = 8;
  ASSERT_TRUE(second.Run(*f));
  EXPECT_EQ(second.Y(10, 10), 9 + ((5 * -5 + 3) >> 3));
  EXPECT_EQ(second.U(3, 3), 8 + ((5 * -4 + 3) >> 3));
  EXPECT_EQ(second.Y(20, 20), 4);
}

TEST(NoiseFilter, FixedTemporalPassMovesSmallDifferencesTowardTheHistory) {
  Filter f = Enabled(4);
  ASSERT_TRUE(f->Init(64, 16));
  Picture first(64, 16);
  first.Fill(100, 128, 128);
  const std::vector<uint8_t> flat = first.Samples();
  ASSERT_TRUE(first.Run(*f));
  EXPECT_EQ(first.Samples(), flat);  // nothing to move toward on the first picture
  // Differences against the history and where the pass leaves them.
  struct Case {
    int32_t d, after;
  };
  const Case cases[] = {{0, 0},  {1, 1},   {2, 1},   {-2, -1}, {3, 1},  {6, 1},   {7, 1},  {8, 2},  {9, 2},
                        {11, 4}, {12, 6},  {14, 8},  {17, 12}, {25, 23}, {26, 25}, {86, 85}, {87, 87}, {-87, -87},
                        {-26, -25}, {155, 155}};
  Picture second = first;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) second.Y(static_cast<int32_t>(i), 5) = static_cast<uint8_t>(100 + cases[i].d);
  ASSERT_TRUE(second.Run(*f));
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(second.Y(static_cast<int32_t>(i), 5) - 100, cases[i].after) << cases[i].d;
  EXPECT_EQ(second.U(5, 5), 128);
}

TEST(NoiseFilter, BothHistoryLayoutsFilterAlike) {
  // One pitch for all planes (chroma rows shared by U and V in the history)
  // and separate chroma pitches give the same pictures.
  Filter shared = Enabled(5), apart = Enabled(5);
  for (int n = 0; n < 4; ++n) {
    Picture sa(48, 32, 64, 64), sb(48, 32, 64, 32);
    sa.Random(100 + n, 90, 120);
    // The same samples in the other layout.
    for (int32_t r = 0; r < 32; ++r)
      for (int32_t c = 0; c < 48; ++c) sb.Y(c, r) = sa.Y(c, r);
    for (int32_t r = 0; r < 16; ++r)
      for (int32_t c = 0; c < 24; ++c) {
        sb.U(c, r) = sa.U(c, r);
        sb.V(c, r) = sa.V(c, r);
      }
    ASSERT_TRUE(sa.Run(*shared));
    ASSERT_TRUE(sb.Run(*apart));
    EXPECT_EQ(sa.Samples(), sb.Samples()) << n;
  }
}

TEST(NoiseFilter, BorderRepairReplacesABrokenTopLineUntilItLooksReal) {
  // A dark top line over a textured picture is replaced by line 1, picture
  // after picture, while the top state is not 0.
  Filter f = Enabled(2);
  ASSERT_TRUE(f->Init(32, 32));
  for (int n = 0; n < 3; ++n) {
    Picture p(32, 32);
    p.Fill(100, 128, 128);
    for (int32_t r = 1; r < 32; ++r)
      for (int32_t c = 0; c < 32; ++c) p.Y(c, r) = static_cast<uint8_t>(70 + (7 * c + 3 * r + n) % 20);
    for (int32_t c = 0; c < 16; ++c) p.U(c, 1) = static_cast<uint8_t>(120 + c);
    for (int32_t c = 0; c < 32; ++c) p.Y(c, 0) = 0;
    std::vector<uint8_t> row1(&p.Y(0, 1), &p.Y(0, 1) + 32);
    const uint8_t cbRow1 = p.U(3, 1);
    ASSERT_TRUE(p.Run(*f));
    // (Column 0 is the left check's: it takes column 1.)
    EXPECT_EQ(std::vector<uint8_t>(&p.Y(1, 0), &p.Y(0, 0) + 32), std::vector<uint8_t>(row1.begin() + 1, row1.end()))
        << n;
    EXPECT_EQ(p.U(3, 0), cbRow1);
    EXPECT_EQ(f->BorderStates()[0], 1);
  }
  // A bright, consistent top (row 2 averaging above 150, row 0 brighter)
  // ends the top check for good: later broken lines stay.
  Filter g = Enabled(2);
  Picture bright(32, 32);
  bright.Fill(200, 128, 128);
  for (int32_t c = 0; c < 32; ++c) bright.Y(c, 0) = 201;
  ASSERT_TRUE(bright.Run(*g));
  EXPECT_EQ(g->BorderStates()[0], 0);
  EXPECT_EQ(bright.Y(4, 0), 201);
  Picture later(32, 32);
  later.Random(9, 60, 90);
  for (int32_t c = 0; c < 32; ++c) later.Y(c, 0) = 0;
  ASSERT_TRUE(later.Run(*g));
  EXPECT_EQ(later.Y(4, 0), 0);
}

TEST(NoiseFilter, BorderRepairOfTheLeftAndBottomEdges) {
  // A dark first column and last row over flat grey: one-line repairs from
  // the neighbour, chroma likewise.
  Filter f = Enabled(2);
  Picture p(32, 32);
  p.Fill(100, 128, 128);
  for (int32_t r = 0; r < 32; ++r) p.Y(0, r) = 20;
  for (int32_t c = 0; c < 32; ++c) p.Y(c, 31) = 20;
  for (int32_t r = 0; r < 16; ++r) p.U(0, r) = 10;
  ASSERT_TRUE(p.Run(*f));
  for (int32_t r = 0; r < 31; ++r) EXPECT_EQ(p.Y(0, r), 100) << r;
  for (int32_t c = 0; c < 32; ++c) EXPECT_EQ(p.Y(c, 31), 100) << c;
  EXPECT_EQ(p.U(0, 7), 128);
  // A bright first column that its neighbour follows is picture content: the
  // left check switches off.
  Filter g = Enabled(2);
  Picture q(32, 32);
  q.Fill(100, 128, 128);
  for (int32_t r = 0; r < 32; ++r) q.Y(0, r) = q.Y(1, r) = q.Y(2, r) = 200;
  ASSERT_TRUE(q.Run(*g));
  EXPECT_EQ(g->BorderStates()[1], 0);
  EXPECT_EQ(q.Y(0, 5), 200);
}

TEST(NoiseFilter, HistoryAllocationFailureLeavesThePictureUnchanged) {
  Filter f = Enabled(7);
  Picture p(32, 32);
  p.Random(3);
  for (int32_t c = 0; c < 32; ++c) p.Y(c, 0) = 0;  // something border repair would change
  const std::vector<uint8_t> before = p.Samples();
  ResetAllocationCounters();
  Allocations().failAt = 1;
  EXPECT_FALSE(p.Run(*f));
  Allocations().failAt = 0;
  EXPECT_EQ(p.Samples(), before);
  EXPECT_TRUE(p.Run(*f));
}
