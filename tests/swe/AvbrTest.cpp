// The average-bit-rate controller on its own: ceilings, the starting QP,
// windows of groups of pictures and the QP steps after each picture.
#include "ratecontrol/H264Avbr.h"
#include "base/SweTrace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <string>
#include <vector>

using namespace SWE;

namespace {

std::vector<std::string>* g_lines = nullptr;
void Collect(const char* line) {
  if (g_lines) g_lines->push_back(line);
}

// Captures the controller's trace lines for one test.
class TraceCapture {
 public:
  TraceCapture() {
    g_lines = &lines;
    SetTraceSink(&Collect);
  }
  ~TraceCapture() {
    SetTraceSink(nullptr);
    g_lines = nullptr;
  }
  int Count(const std::string& part) const {
    int n = 0;
    for (const std::string& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::string> lines;
};

// 1280x720 at 30 pictures per second and 5 Mbit/s, no ceilings.
H264Avbr Controller(int32_t maxBitRate = 0, int32_t maxFrameDuration = 0, int32_t format = 0, bool margin = false,
                    int32_t bitRate = 5000000, int32_t width = 1280, int32_t height = 720) {
  H264Avbr c{};
  EXPECT_EQ(c.Init(maxBitRate, bitRate, maxFrameDuration, width, height, format, margin, 30.0), 0);
  return c;
}

// The bit rate at which the starting QP for 1280x720 at 30 fps is q.
int32_t BitRateForQp(int32_t q) {
  for (int32_t rate = 100000; rate < 200000000; rate += rate / 200)
    if (H264Avbr::InitialQp(1280, 720, rate, 30.0) == q) return rate;
  return -1;
}

TEST(Avbr, InitialQpFollowsTheBudgetAndStaysInRange) {
  EXPECT_EQ(H264Avbr::InitialQp(1280, 720, 5000000, 30.0), 27);
  // More bits, finer QP; fewer bits, coarser.
  EXPECT_LT(H264Avbr::InitialQp(1280, 720, 20000000, 30.0), 27);
  EXPECT_GT(H264Avbr::InitialQp(1280, 720, 1000000, 30.0), 27);
  struct Case {
    int32_t width, height, bitRate;
    double rate;
  };
  const Case cases[] = {{1280, 720, 1, 30.0},       {1280, 720, 0, 30.0},       {1280, 720, -5, 30.0},
                        {16, 16, 0x7FFFFFFF, 1.0},   {0, 0, 0, 30.0},            {1920, 1088, 1000, 60.0},
                        {16, 16, 0x7FFFFFFF, 0.0},   {4096, 2304, 0x7FFFFFFF, 240.0}};
  for (const Case& c : cases) {
    const int32_t q = H264Avbr::InitialQp(c.width, c.height, c.bitRate, c.rate);
    EXPECT_GE(q, 1) << c.width << "x" << c.height << " " << c.bitRate;
    EXPECT_LE(q, 51) << c.width << "x" << c.height << " " << c.bitRate;
  }
  EXPECT_EQ(H264Avbr::InitialQp(1280, 720, 1000, 30.0), 51);
  EXPECT_EQ(H264Avbr::InitialQp(16, 16, 0x7FFFFFFF, 1.0), 1);
}

TEST(Avbr, InitSetsCeilingsAndQps) {
  H264Avbr c = Controller();
  EXPECT_EQ(c.m_MaxBitRate, H264Avbr::kUnlimited);
  EXPECT_EQ(c.m_MaxFrameSize, H264Avbr::kUnlimited);
  EXPECT_EQ(c.m_nQpI, 27);
  EXPECT_EQ(c.m_nQpP, 27);
  EXPECT_EQ(c.m_nQpB, (5 * 27 >> 2) + 1);
  EXPECT_EQ(c.m_nMinQI, 1);
  EXPECT_EQ(c.m_nMinQPB, 1);
  EXPECT_DOUBLE_EQ(c.m_BitsPerFrame, 5000000 / 30.0);
  EXPECT_FALSE(c.m_bQpFloor24);
  EXPECT_TRUE(c.m_bInitialized);
  EXPECT_EQ(Controller(-1).m_MaxBitRate, 6000000);
  EXPECT_EQ(Controller(7000000).m_MaxBitRate, 7000000);
  // The bit-rate ceiling never fires when unlimited.
  c.GOPFrameCount = 1;
  EXPECT_FALSE(c.CheckMaxBitRate(1e15));

  // QP 40 gives a B QP of 51, QP 41 is capped there.
  for (int32_t q : {40, 41}) {
    const int32_t rate = BitRateForQp(q);
    ASSERT_GT(rate, 0) << q;
    EXPECT_EQ(Controller(0, 0, 0, false, rate).m_nQpB, 51) << q;
  }
}

TEST(Avbr, FrameSizeCeilingAndItsMargin) {
  struct Case {
    int32_t duration, bitRate;
    bool margin;
    int32_t size;
  };
  const Case cases[] = {
      {0, 320000, true, H264Avbr::kUnlimited},  // no duration, no ceiling
      {1, 320000, true, 320},                   // exactly 320 keeps its bits
      {1, 321000, true, 1},                     // beyond it the margin comes off
      {1, 321000, false, 321},
      {40, 5000000, false, 200000},
      {100000, 2000000000, false, 0x7FFFFFFF},  // saturates instead of wrapping
  };
  for (const Case& k : cases)
    EXPECT_EQ(Controller(0, k.duration, 0, k.margin, k.bitRate).m_MaxFrameSize, k.size) << k.duration << " " << k.bitRate;
}

TEST(Avbr, SetMaxBitRate) {
  H264Avbr c = Controller(4000000);
  c.m_nMinQPB = 20;
  EXPECT_FALSE(c.SetMaxBitRate(-2));
  EXPECT_EQ(c.m_MaxBitRate, 4000000);
  EXPECT_TRUE(c.SetMaxBitRate(3000000));  // lower: the minimum stays
  EXPECT_EQ(c.m_nMinQPB, 20);
  EXPECT_EQ(c.m_MaxBitRate, 3000000);
  EXPECT_TRUE(c.SetMaxBitRate(-1));  // 1.2 x 5 Mbit/s is higher: the minimum resets
  EXPECT_EQ(c.m_MaxBitRate, 6000000);
  EXPECT_EQ(c.m_nMinQPB, 1);
  EXPECT_TRUE(c.SetMaxBitRate(0));
  EXPECT_EQ(c.m_MaxBitRate, H264Avbr::kUnlimited);
  H264Avbr before{};  // never initialised: no frame rate
  EXPECT_FALSE(before.SetMaxBitRate(1000));
}

TEST(Avbr, PicturesOnTargetKeepTheirQp) {
  H264Avbr c = Controller();
  const int32_t target = static_cast<int32_t>(c.m_BitsPerFrame);
  c.PostFrame(0, target);
  for (int i = 0; i < 30; ++i) c.PostFrame(1, target);
  EXPECT_EQ(c.m_nQpI, 27);
  EXPECT_EQ(c.m_nQpP, 27);
}

TEST(Avbr, QpMovesTowardTheTargetByLimitedSteps) {
  H264Avbr over = Controller();
  H264Avbr under = Controller();
  const int32_t target = static_cast<int32_t>(over.m_BitsPerFrame);
  int32_t lastOver = over.m_nQpP, lastUnder = under.m_nQpP;
  for (int i = 0; i < 12; ++i) {
    over.PostFrame(1, 20 * target);  // far beyond eight pictures' targets
    under.PostFrame(1, target / 20);
    EXPECT_LE(over.m_nQpP - lastOver, 3) << i;
    EXPECT_GE(over.m_nQpP, lastOver) << i;
    EXPECT_LE(under.m_nQpP, lastUnder) << i;
    lastOver = over.m_nQpP;
    lastUnder = under.m_nQpP;
  }
  EXPECT_EQ(over.m_nQpP, 51);
  EXPECT_LT(under.m_nQpP, 27);
  EXPECT_GE(under.m_nQpP, 1);
}

TEST(Avbr, BPicturesFollowThePQp) {
  H264Avbr c = Controller();
  c.m_nMinQPB = 1;
  const int32_t qpI = c.m_nQpI, qpP = c.m_nQpP;
  c.PostFrame(2, 1);
  EXPECT_EQ(c.m_nQpB, (5 * qpP >> 2) + 1);
  EXPECT_EQ(c.m_nQpI, qpI);  // not recomputed after a B picture
  EXPECT_EQ(c.m_nQpP, qpP);
  c.m_nMinQPB = 45;
  c.PostFrame(2, 1);
  EXPECT_EQ(c.m_nQpB, 45);
}

TEST(Avbr, WindowClosesAtAnIPictureAfterALongEnoughGroup) {
  H264Avbr c = Controller();
  const int32_t target = static_cast<int32_t>(c.m_BitsPerFrame);
  c.PostFrame(0, target);  // the first I picture closes nothing
  EXPECT_EQ(c.GOPFrameCount, 1);
  for (int i = 0; i < 11; ++i) c.PostFrame(1, target);
  EXPECT_EQ(c.GOPFrameCount, 12);
  c.PostFrame(0, target);
  EXPECT_EQ(c.GOPFrameCount, 1);
  EXPECT_EQ(c.m_MaxGopLength, 12);
  // An earlier I picture (a forced key frame) stays inside the window.
  for (int i = 0; i < 5; ++i) c.PostFrame(1, target);
  c.PostFrame(0, target);
  EXPECT_EQ(c.GOPFrameCount, 7);
}

TEST(Avbr, OversizedPictureRaisesTheMinimumOnce) {
  TraceCapture trace;
  H264Avbr c = Controller(0, 40);  // 200000 bits at most
  c.m_nQpI = 30;
  c.PostFrame(0, 200001);
  EXPECT_EQ(c.m_nMinQI, 31);
  EXPECT_GE(c.m_nMinQPB, 31);
  EXPECT_GE(c.m_nQpI, 31);
  EXPECT_EQ(trace.Count("\n   AVBR: MaxFrameSize was exceeded! mew m_nMinQI=31"), 1);
  c.PostFrame(1, 200000);  // exactly at the ceiling is allowed
  EXPECT_EQ(trace.Count("MaxFrameSize"), 1);
}

TEST(Avbr, ExceededBitRateRaisesTheMinimaInSteps) {
  TraceCapture trace;
  H264Avbr c = Controller(1000000);
  const int32_t target = static_cast<int32_t>(c.m_BitsPerFrame);
  c.PostFrame(0, target);
  for (int i = 0; i < 5; ++i) c.PostFrame(1, target);  // 5 Mbit/s against a 1 Mbit/s ceiling
  c.PostFrame(0, target);
  EXPECT_EQ(c.m_nMinQPB, 4);  // below 10: +3
  EXPECT_EQ(trace.Count("\n   AVBR: MaxBitrate was exceeded! mew m_nMinQI=1, m_nMinQPB=4, GOPFrameCount=6"), 1);
  // The step shrinks as the minimum grows, and the I minimum follows once
  // the B minimum runs more than ten ahead.
  c.m_nMinQPB = 12;
  c.RaiseMinQp(c.m_nQpI, 1);
  EXPECT_EQ(c.m_nMinQPB, 14);
  EXPECT_EQ(c.m_nMinQI, 2);
  c.m_nMinQPB = 51;
  c.RaiseMinQp(c.m_nQpI, 1);
  EXPECT_EQ(c.m_nMinQPB, 51);
}

TEST(Avbr, QpFloorOfTheRtpFormats) {
  for (int32_t format : {8, 9}) {
    H264Avbr c = Controller(0, 0, format, false, 100000000);
    EXPECT_TRUE(c.m_bQpFloor24);
    EXPECT_LT(c.m_nQpI, 24);
    for (int32_t type : {0, 1, 2}) EXPECT_GE(c.PictureQp(type), 24) << format << " " << type;
  }
  H264Avbr plain = Controller(0, 0, 1, false, 100000000);
  EXPECT_EQ(plain.PictureQp(0), plain.m_nQpI);
}

TEST(Avbr, NoBudgetStillGivesQpsInRange) {
  // A zero bit rate or frame rate must not turn into undefined conversions.
  for (double rate : {30.0, 0.0}) {
    H264Avbr c{};
    c.Init(0, 0, 40, 176, 144, 0, false, rate);
    for (int i = 0; i < 10; ++i) {
      c.PostFrame(i % 3 == 0 ? 0 : (i % 3 == 1 ? 1 : 2), 5000);
      for (int32_t q : {c.m_nQpI, c.m_nQpP, c.m_nQpB}) {
        EXPECT_GE(q, 1) << rate;
        EXPECT_LE(q, 51) << rate;
      }
    }
  }
}

// A synthetic encoder: a picture of type t at QP q costs c_t x 2^(-q / 6)
// bits (I four times, B half a P picture); the mean rate from picture 60 on,
// for P pictures with an I picture every 30, and for I pictures only.
TEST(Avbr, ClosedLoopFollowsTheBitRate) {
  struct Case {
    int32_t bitRate;
    int32_t gop;     // 1: I pictures only
    int32_t bFrames;
  };
  const Case cases[] = {{150000, 30, 0}, {300000, 30, 0}, {600000, 30, 0}, {300000, 30, 2}, {1000000, 1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.bitRate << " bit/s, GOP " << k.gop << ", " << k.bFrames << " B");
    H264Avbr c = Controller(0, 0, 0, false, k.bitRate, 176, 144);
    const double cP = 10000 * std::pow(2.0, 30 / 6.0);  // 10000 bits at QP 30
    const double scale[3] = {4.0, 1.0, 0.5};
    uint64_t total = 0;
    int counted = 0;
    int32_t lastQp = c.m_nLastQp;
    for (int n = 0; n < 300; ++n) {
      const int32_t t = n % k.gop == 0 ? 0 : (k.bFrames == 0 || n % (k.bFrames + 1) == 0 ? 1 : 2);
      const int32_t qp = c.PictureQp(t);
      const int32_t bits = static_cast<int32_t>(scale[t] * cP * std::pow(2.0, -qp / 6.0));
      c.PostFrame(t, bits);
      // I and P QPs move by at most 3 from one picture to the next (the
      // rule for low P QPs aside, which the rates here never reach).
      if (t != 2) {
        EXPECT_LE(std::abs(c.m_nLastQp - lastQp), 3) << n;
        lastQp = c.m_nLastQp;
      }
      if (n >= 60) {
        total += static_cast<uint32_t>(bits);
        ++counted;
      }
    }
    const double rate = total * 30.0 / counted;
    EXPECT_NEAR(rate / k.bitRate, 1.0, 0.10) << rate;
  }
}

}  // namespace
