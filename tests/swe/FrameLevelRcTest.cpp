// The frame-level controller on its own: its bit-rate clamps, targets and
// starting QPs, the QP steps after each picture, fields, a repeated bit-rate
// request, and a closed loop against a synthetic encoder.
#include "ratecontrol/H264FrameLevelRc.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace SWE;

namespace {

constexpr int32_t kI = 0, kP = 1, kB = 2;

// 176x144 (11 x 9 macroblocks) at 30 pictures per second.
H264FrameLevelRc Controller(int32_t bitRate, int32_t gop = 12, int32_t bFrames = 0, double rate = 30.0,
                            int32_t mbCols = 11, int32_t mbRows = 9) {
  H264FrameLevelRc c{};
  c.m_RcFrameRate = rate;
  c.m_BitRate = bitRate;
  c.m_GopLength = gop;
  c.m_AnchorDistance = bFrames + 1;
  EXPECT_EQ(c.Init(mbCols, mbRows), 0);
  return c;
}

}  // namespace

TEST(FrameLevelRc, BitRateIsClampedToTheRawRateAndRoundedTo400) {
  const double raw = 11 * 9 * 384 * 8 * 30.0;  // 9123840 bits per second
  struct Case {
    int32_t request;
    int32_t expected;
  };
  const Case cases[] = {
      {100000000, static_cast<int32_t>((static_cast<int32_t>(raw) + 399) / 400 * 400)},
      {1000, static_cast<int32_t>((static_cast<int32_t>(raw / 500) + 399) / 400 * 400)},
      {200001, 200400},
      {200000, 200000},
      {2147483647, static_cast<int32_t>((static_cast<int32_t>(raw) + 399) / 400 * 400)},
  };
  for (const Case& k : cases) {
    const H264FrameLevelRc c = Controller(k.request);
    EXPECT_EQ(c.m_BitRate, k.expected) << k.request;
    EXPECT_EQ(c.m_BitRate % 400, 0);
    EXPECT_EQ(c.m_RequestedBitRate, k.request);
  }
}

TEST(FrameLevelRc, TargetsSplitTheGroupByWeight) {
  // N 12, M 1: one I and eleven P pictures, D = 120 + 50 x 11 = 670.
  H264FrameLevelRc c = Controller(400000);
  const double B = 400000 / 30.0;
  EXPECT_DOUBLE_EQ(c.m_BitsPerFrame, B);
  EXPECT_DOUBLE_EQ(c.m_Targets[kI], 120 * (12 * B / 670));
  EXPECT_DOUBLE_EQ(c.m_Targets[kP], 50 * (12 * B / 670));
  EXPECT_DOUBLE_EQ(c.m_Targets[kB], 25 * (12 * B / 670));
  EXPECT_EQ(c.m_LastBits[kI], static_cast<int32_t>(c.m_Targets[kI]));
  EXPECT_EQ(c.m_BufferUnits, 112);
  // A group length of 0 is taken as 1001 (kept).
  H264FrameLevelRc open = Controller(400000, 0);
  EXPECT_EQ(open.m_GopLength, 1001);
  // With two B pictures: x = 11 / 3 anchors, twice as many B pictures.
  H264FrameLevelRc withB = Controller(400000, 12, 2);
  const double x = 11.0 / 3, D = 120 + 50 * x + 25 * x * 2;
  EXPECT_DOUBLE_EQ(withB.m_Targets[kB], 25 * (12 * B / D));
  // A large picture rate raises the buffer with it.
  H264FrameLevelRc big = Controller(20000000, 12, 0, 30.0, 120, 68);
  EXPECT_EQ(big.m_BufferUnits, static_cast<int32_t>(8 * (20000000 / 30.0) / 16384));
}

TEST(FrameLevelRc, StartingQpsStayInRange) {
  for (int32_t bitRate : {1, 20000, 100000, 400000, 2000000, 9000000, 2147483647}) {
    const H264FrameLevelRc c = Controller(bitRate);
    for (int t = 0; t < 3; ++t) {
      EXPECT_GE(c.m_RcQp[t], 1) << bitRate;
      EXPECT_LE(c.m_RcQp[t], 51) << bitRate;
      EXPECT_EQ(c.m_LastQp[t], c.m_RcQp[t]);
    }
    EXPECT_LE(c.m_RcQp[kI], c.m_RcQp[kP]);
    EXPECT_LE(c.m_RcQp[kP], c.m_RcQp[kB]);
    EXPECT_EQ(c.m_CurQp, 0);
  }
}

TEST(FrameLevelRc, NoBitRateOrFrameRateGivesFixedQps) {
  // Without a budget per picture (no bit rate, no frame rate) the controller
  // codes at 4, 6 and 8 and never divides by the missing rate.
  struct Case {
    int32_t bitRate;
    double rate;
  };
  for (const Case& k : {Case{0, 30.0}, Case{-5, 30.0}, Case{400000, 0.0}, Case{400000, -30.0}, Case{400000, NAN}}) {
    H264FrameLevelRc c = Controller(k.bitRate, 12, 0, k.rate);
    EXPECT_EQ(c.m_BitRate, 0);
    EXPECT_EQ(c.StartFrame(kI, false), 4);
    EXPECT_EQ(c.PostFrame(kI, 100000, false), 0);
    EXPECT_EQ(c.StartFrame(kP, false), 6);
    EXPECT_EQ(c.StartFrame(kB, false), 8);
  }
}

TEST(FrameLevelRc, SetQpKeepsTheCurrentValueAndClampsOthers) {
  H264FrameLevelRc c = Controller(400000);
  EXPECT_EQ(c.SetQp(0), 0);  // equal to the current QP right after Init
  EXPECT_EQ(c.SetQp(60), 51);
  EXPECT_EQ(c.SetQp(-3), 1);
  EXPECT_EQ(c.SetQp(30), 30);
  c.m_CurQp = 60;             // however it got there
  EXPECT_EQ(c.SetQp(60), 60);  // the same value changes nothing
}

TEST(FrameLevelRc, QpStepsFromTheLastPictureOfTheType) {
  struct Case {
    double lastBitsPerTarget;  // the last I picture's bits, in I targets
    int32_t excessSign;        // the running excess
    int32_t lastQp;
    int32_t expected;
  };
  // The rule by the last picture's size L against the target A: above 2A
  // (3Q) / 2 + 1; above A + 100 Q + 1; below A / 2 (3Q) / 4; below A - 100
  // Q - 1; else Q, never against the excess.
  const Case cases[] = {
      {2.5, 1, 20, 31}, {1.5, 1, 20, 21}, {1.0, 1, 20, 20}, {0.3, 1, 20, 20},
      {0.3, -1, 20, 15}, {0.8, -1, 20, 19}, {1.0, -1, 20, 20}, {2.5, -1, 20, 20},
  };
  for (const Case& k : cases) {
    H264FrameLevelRc c = Controller(400000);
    c.m_Excess = k.excessSign;  // one bit either way: A stays the target
    c.m_LastQp[kI] = c.m_RcQp[kI] = k.lastQp;
    c.m_LastBits[kI] = static_cast<int32_t>(k.lastBitsPerTarget * c.m_Targets[kI]);
    EXPECT_EQ(c.StartFrame(kI, false), k.expected) << k.lastBitsPerTarget << " " << k.excessSign;
    EXPECT_EQ(c.m_RcQp[kI], k.expected);
  }
}

TEST(FrameLevelRc, PostFrameMovesTheQpAndPullsTheOtherTypes) {
  // An I picture on target keeps its QP and keeps P and B above it.
  H264FrameLevelRc c = Controller(400000);
  c.m_RcQp[kI] = c.m_LastQp[kI] = 30;
  c.m_RcQp[kP] = 20;
  c.m_RcQp[kB] = 20;
  c.StartFrame(kI, false);
  EXPECT_EQ(c.m_CurQp, 30);
  c.PostFrame(kI, static_cast<uint64_t>(c.m_Targets[kI]), false);
  EXPECT_EQ(c.m_RcQp[kI], 30);
  EXPECT_EQ(c.m_RcQp[kP], 31);
  EXPECT_EQ(c.m_RcQp[kB], 32);
  EXPECT_EQ(c.m_LastBits[kI], static_cast<int32_t>(c.m_Targets[kI]));
  // A P picture far below its target drops to 3/4 of its QP, and pulls the
  // I QP halfway down toward it; B stays above the result.
  H264FrameLevelRc d = Controller(400000);
  d.m_RcQp[kI] = 30;
  d.m_RcQp[kP] = 32;
  d.m_RcQp[kB] = 20;
  d.PostFrame(kP, 10, false);
  EXPECT_EQ(d.m_RcQp[kI], 30 - (30 - 24) / 2);
  EXPECT_EQ(d.m_RcQp[kP], 27);
  EXPECT_EQ(d.m_RcQp[kB], 28);
  // A B picture below the P QP pulls the P QP halfway, and the I QP with it.
  H264FrameLevelRc e = Controller(400000);
  e.m_RcQp[kI] = 30;
  e.m_RcQp[kP] = 30;
  e.m_RcQp[kB] = 24;
  e.PostFrame(kB, 10, false);
  EXPECT_EQ(e.m_RcQp[kP], 30 - (30 - 18) / 2);
  EXPECT_EQ(e.m_RcQp[kI], 24);
  EXPECT_EQ(e.m_RcQp[kB], 24);
  // The buffer drains by each picture's bits and fills by the arrival per
  // picture: a picture larger than it holds comes back as an underflow
  // (negative), empty pictures fill it past its size (overflow, positive).
  H264FrameLevelRc f = Controller(400000);
  f.StartFrame(kI, false);
  EXPECT_EQ(f.PostFrame(kI, 0, false), 0);
  f.StartFrame(kP, false);
  EXPECT_LT(f.PostFrame(kP, 10000000, false), 0);
  H264FrameLevelRc g = Controller(400000);
  int32_t result = 0;
  for (int n = 0; n < 200 && result <= 0; ++n) {
    g.StartFrame(kP, false);
    result = g.PostFrame(kP, 0, false);
  }
  EXPECT_GT(result, 0);
  EXPECT_GT(g.m_Fullness, 112.0 * 16384);
}

TEST(FrameLevelRc, FieldsCountHalfAPicture) {
  H264FrameLevelRc c = Controller(400000);
  const double B = c.m_BitsPerFrame;
  c.StartFrame(kI, true);
  EXPECT_DOUBLE_EQ(c.m_PictureArrival, B / 2);
  const uint64_t bits = static_cast<uint64_t>(c.m_Targets[kI] / 2);
  c.PostFrame(kI, bits, true);
  EXPECT_EQ(c.m_LastBits[kI], static_cast<int32_t>(2 * bits));
  EXPECT_NEAR(c.m_Excess, static_cast<double>(bits) - c.m_Targets[kI] / 2, 1e-9);
  // A frame's I or P picture takes the arrival carried from before.
  H264FrameLevelRc d = Controller(400000);
  d.m_SavedArrival = 1234;
  d.StartFrame(kP, false);
  EXPECT_DOUBLE_EQ(d.m_PictureArrival, 1234);
  EXPECT_DOUBLE_EQ(d.m_SavedArrival, B);
}

TEST(FrameLevelRc, RepeatingABitRateRequestKeepsTheController) {
  // 200001 is stored as 200400: asking for 200001 again must not start the
  // controller over (its excess and QPs would be lost).
  H264FrameLevelRc c = Controller(200001);
  c.StartFrame(kI, false);
  c.PostFrame(kI, 90000, false);
  const double excess = c.m_Excess;
  const int32_t qpI = c.m_RcQp[kI];
  ASSERT_NE(excess, 0.0);
  EXPECT_FALSE(c.SetBitRate(200001, 11, 9));
  EXPECT_DOUBLE_EQ(c.m_Excess, excess);
  EXPECT_EQ(c.m_RcQp[kI], qpI);
  EXPECT_TRUE(c.SetBitRate(300000, 11, 9));
  EXPECT_EQ(c.m_BitRate, 300000);
  EXPECT_DOUBLE_EQ(c.m_Excess, 0.0);
  EXPECT_FALSE(c.SetBitRate(300000, 11, 9));
}

// A synthetic encoder: a picture of type t at QP q costs c_t x 2^(-q / 6)
// bits (I four times, B half a P picture).
TEST(FrameLevelRc, ClosedLoopFollowsTheBitRate) {
  struct Case {
    int32_t bitRate;
    int32_t bFrames;
  };
  for (const Case& k : {Case{100000, 0}, Case{400000, 0}, Case{1600000, 0}, Case{400000, 2}}) {
    SCOPED_TRACE(testing::Message() << k.bitRate << " bit/s, " << k.bFrames << " B");
    H264FrameLevelRc c = Controller(k.bitRate, 30, k.bFrames);
    const double cP = 12000 * std::pow(2.0, 30 / 6.0);  // 12000 bits at QP 30
    const double scale[3] = {4.0, 1.0, 0.5};
    uint64_t total = 0;
    const int pictures = 300;
    for (int n = 0; n < pictures; ++n) {
      const int32_t t = n % 30 == 0 ? kI : (k.bFrames == 0 || n % (k.bFrames + 1) == 0 ? kP : kB);
      const int32_t qp = c.StartFrame(t, false);
      ASSERT_GE(qp, 1);
      ASSERT_LE(qp, 51);
      const uint64_t bits = static_cast<uint64_t>(scale[t] * cP * std::pow(2.0, -qp / 6.0));
      c.PostFrame(t, bits, false);
      total += bits;
    }
    const double rate = total * 30.0 / pictures;
    EXPECT_NEAR(rate / c.m_BitRate, 1.0, 0.10) << rate;
  }
}
