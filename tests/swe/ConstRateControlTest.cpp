// The model-based rate controller on its own: the rate-quantiser model and
// its fit, the picture targets and QPs, the macroblock-level QPs, and a
// closed loop against a synthetic encoder.
#include "ratecontrol/H264ConstRateControl.h"
#include "base/SweMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace SWE;

namespace {

constexpr uint8_t kI = 0, kP = 1, kB = 2;

// A luma plane with a given spread of samples around 128 (the spread sets
// the macroblocks' activity).
struct Picture {
  Picture(uint32_t width, uint32_t height, int spread, uint32_t seed = 1) : pitch(width + 64) {
    luma.assign(static_cast<size_t>(pitch) * height, 128);
    std::mt19937 random(seed);
    for (uint32_t r = 0; r < height; ++r)
      for (uint32_t c = 0; c < width; ++c)
        luma[r * pitch + c] = static_cast<uint8_t>(128 + (spread ? static_cast<int>(random() % (2 * spread + 1)) - spread : 0));
  }
  uint32_t pitch;
  std::vector<uint8_t> luma;
};

struct Deleter {
  void operator()(CH264ConstRateControl* c) const { DeleteObject(c); }
};
using Controller = std::unique_ptr<CH264ConstRateControl, Deleter>;

// 176x144 with the limits of the constrained format around a base QP.
Controller MakeController(const Picture& picture, uint32_t bitRate, uint32_t base = 10) {
  Controller c(NewObject<CH264ConstRateControl>(176u, 144u, picture.pitch, bitRate));
  EXPECT_TRUE(c && c->Allocated());
  c->m_MinQp = c->m_LastPQp = base;
  c->m_MaxQp = base + 30 < 51 ? base + 30 : 51;
  c->m_MaxQpI = base + 15 < 51 ? base + 15 : 51;
  c->m_MbQpRange = 1;
  c->m_MinTargetRatio = 0.1;
  c->m_MaxTargetRatio = 5.0;
  c->m_ITargetScale = 2.0;
  return c;
}

// What the macroblock loop reports: every macroblock at the picture QP.
void RecordAll(CH264ConstRateControl& c, uint32_t qp, uint32_t cbp = 15) {
  for (uint32_t k = 0; k < c.m_NumMbs; ++k) c.RecordMbBits(k, 0, qp, cbp);
}

// One picture: start, every macroblock at the picture QP, end; returns the
// QP. Bits accumulate in *stream.
uint32_t Code(CH264ConstRateControl& c, const Picture& p, uint32_t frameNum, uint8_t type, uint32_t bits,
              uint64_t* stream, double rate = 32.0) {
  const uint32_t qp = c.StartFrame(p.luma.data(), nullptr, nullptr, frameNum, type, *stream, 0, frameNum / rate,
                                   (frameNum + 1) / rate);
  RecordAll(c, qp);
  *stream += bits;
  c.PostFrame(*stream);
  return qp;
}

void FillHistory(RateHistory& h, const std::vector<std::array<int32_t, 3>>& samples) {
  for (const auto& s : samples) h.Push(s[0], s[1], s[2]);
}

struct HistoryHolder {
  HistoryHolder() { EXPECT_TRUE(h.Allocate()); }
  ~HistoryHolder() { h.Free(); }
  RateHistory h{};
};

}  // namespace

TEST(ConstRateControl, RingsKeepTheLastTwentySamples) {
  HistoryHolder holder;
  RateSampleRing& ring = holder.h.qp;
  EXPECT_EQ(ring.Newest(), 0);
  EXPECT_EQ(ring.At(0), 0);
  for (int32_t i = 1; i <= 25; ++i) ring.Push(i);
  EXPECT_EQ(ring.count, 20);
  EXPECT_EQ(ring.At(0), 6);   // the five oldest were dropped
  EXPECT_EQ(ring.At(19), 25);
  EXPECT_EQ(ring.At(20), 0);  // beyond the samples held
  EXPECT_EQ(ring.Newest(), 25);
}

TEST(ConstRateControl, ModelFitAndSolution) {
  // Samples that lie on bits = (X1 / QP + X2 / QP^2) x activity are fitted
  // exactly, and the model gives back their QP for their bits.
  {
    HistoryHolder holder;
    const double x1 = 3.0, x2 = 40.0;
    const int32_t mad = 100000;
    for (int32_t qp : {20, 24, 28, 32, 36})
      holder.h.Push(qp, mad, static_cast<int32_t>(std::lround((x1 / qp + x2 / (qp * qp)) * mad)));
    holder.h.ModelUpdate(5);
    EXPECT_NEAR(holder.h.X1, x1, 0.01);
    EXPECT_NEAR(holder.h.X2, x2, 0.2);
    EXPECT_EQ(ModelQp(holder.h, mad, std::lround((x1 / 28 + x2 / (28 * 28)) * mad)), 28u);
  }
  // All samples at one QP: no quadratic term, and the linear solution
  // truncate(X0 m / b + 0.5).
  {
    HistoryHolder holder;
    FillHistory(holder.h, {{30, 1000, 5000}, {30, 2000, 9000}});
    holder.h.ModelUpdate(2);
    EXPECT_EQ(holder.h.X2, 0.0);
    EXPECT_EQ(holder.h.X1, 0.0);
    const double x0 = (5000.0 * 30 / 1000 + 9000.0 * 30 / 2000) / 2;
    EXPECT_NEAR(holder.h.X0, x0, 1e-9);
    EXPECT_EQ(ModelQp(holder.h, 1500, 4000), static_cast<uint32_t>(x0 * 1500 / 4000 + 0.5));
  }
  // No budget codes as coarsely as the caller allows.
  {
    HistoryHolder holder;
    FillHistory(holder.h, {{30, 1000, 5000}});
    holder.h.ModelUpdate(1);
    EXPECT_EQ(ModelQp(holder.h, 1000, 0), 0xFFFFFFFFu);
    EXPECT_EQ(ModelQp(holder.h, 1000, -5), 0xFFFFFFFFu);
  }
}

TEST(ConstRateControl, OutliersLeaveTheFitFromThreeSamplesOn) {
  const double x1 = 2.0, x2 = 50.0;
  const int32_t mad = 100000;
  auto bits = [&](int32_t qp) { return static_cast<int32_t>(std::lround((x1 / qp + x2 / (qp * qp)) * mad)); };
  // Two samples: both are fitted, however far one lies off.
  HistoryHolder two;
  FillHistory(two.h, {{20, mad, bits(20)}, {30, mad, 3 * bits(30)}});
  two.h.ModelUpdate(2);
  HistoryHolder plain;
  FillHistory(plain.h, {{20, mad, bits(20)}, {30, mad, 3 * bits(30)}});
  plain.h.ModelRegression(0, 2, std::vector<double>(2, 0.0).data(), 1.0);
  EXPECT_EQ(two.h.X1, plain.h.X1);
  EXPECT_EQ(two.h.X2, plain.h.X2);
  // Six samples, one far off: the second fit leaves it out and comes back
  // closer to the model than the first.
  HistoryHolder six;
  FillHistory(six.h, {{20, mad, bits(20)}, {24, mad, bits(24)}, {28, mad, 4 * bits(28)},
                      {32, mad, bits(32)}, {36, mad, bits(36)}, {40, mad, bits(40)}});
  HistoryHolder first;
  FillHistory(first.h, {{20, mad, bits(20)}, {24, mad, bits(24)}, {28, mad, 4 * bits(28)},
                        {32, mad, bits(32)}, {36, mad, bits(36)}, {40, mad, bits(40)}});
  first.h.ModelRegression(0, 6, std::vector<double>(6, 0.0).data(), 1.0);
  six.h.ModelUpdate(6);
  EXPECT_LT(std::fabs(six.h.X2 - x2), std::fabs(first.h.X2 - x2));
  EXPECT_NEAR(six.h.X2, x2, 1.0);
}

TEST(ConstRateControl, ActivityCountsAtLeastItsFloorExceptInTheIFrameActivity) {
  const Picture flat(176, 144, 0);
  Controller c = MakeController(flat, 300000);
  // A flat picture has no activity at all ...
  c->m_pY = flat.luma.data();
  EXPECT_EQ(c->FrameActivity(), 1u);
  EXPECT_EQ(c->MbActivity(7), CH264ConstRateControl::kMinActivity);
  EXPECT_EQ(c->m_pMbInfo[7].mad, 0);
  EXPECT_EQ(c->m_pMbInfo[7].sum, 128 * 256);
  // ... but enters the history with the floor.
  uint64_t stream = 0;
  Code(*c, flat, 0, kI, 20000, &stream);
  EXPECT_EQ(c->m_pHistory[kI].mad.Newest(), CH264ConstRateControl::kMinActivity * 1024 + 1);
  EXPECT_EQ(c->m_pHistory[kI].bits.Newest(), 20000);
}

TEST(ConstRateControl, FirstPicturesOfATypeStartAt26AndPQpsMoveByFour) {
  const Picture p(176, 144, 20);
  struct Case {
    uint32_t base;
    uint32_t firstQp;  // 26 within [base, base + 30]
  };
  for (const Case& k : {Case{10, 26}, Case{30, 30}, Case{0, 26}}) {
    SCOPED_TRACE(k.base);
    Controller c = MakeController(p, 300000, k.base);
    uint64_t stream = 0;
    EXPECT_EQ(Code(*c, p, 0, kI, 30000, &stream), k.firstQp);
    EXPECT_EQ(Code(*c, p, 1, kP, 10000, &stream), k.firstQp);
    EXPECT_EQ(c->m_LastPQp, k.base);  // the first P picture leaves it at the base
    // From the second P picture on the model decides, at most 4 from the
    // last P QP.
    const uint32_t second = Code(*c, p, 2, kP, 10000, &stream);
    EXPECT_LE(second, k.base + 4);
    EXPECT_GE(second, k.base);
    EXPECT_EQ(c->m_LastPQp, second);
    // Every I picture after the first: two below the last P picture.
    EXPECT_EQ(Code(*c, p, 3, kI, 30000, &stream), second >= 2 ? second - 2 : 0);
  }
}

TEST(ConstRateControl, TheIQpNeverGoesBelowZero) {
  const Picture p(176, 144, 20);
  for (uint32_t lastP : {0u, 1u, 2u}) {
    Controller c = MakeController(p, 300000, 0);
    uint64_t stream = 0;
    Code(*c, p, 0, kI, 30000, &stream);
    c->m_LastPQp = lastP;
    EXPECT_EQ(Code(*c, p, 1, kI, 30000, &stream), lastP >= 2 ? lastP - 2 : 0) << lastP;
  }
}

TEST(ConstRateControl, APictureWithoutCountedQpsStaysOutOfTheModel) {
  const Picture p(176, 144, 20);
  Controller c = MakeController(p, 300000, 0);
  uint64_t stream = 0;
  // Every macroblock at QP 0: nothing to fit, nothing divided by zero.
  c->StartFrame(p.luma.data(), nullptr, nullptr, 0, kI, 0, 0, 0.0, 1 / 30.0);
  RecordAll(*c, 0);
  stream += 30000;
  c->PostFrame(stream);
  EXPECT_EQ(c->m_pHistory[kI].qp.count, 0);
  EXPECT_EQ(c->m_PicturesByType[kI], 1u);
  // The next picture of the type starts as a first one.
  EXPECT_EQ(Code(*c, p, 1, kI, 30000, &stream), 26u);
  EXPECT_EQ(c->m_pHistory[kI].qp.count, 1);
  EXPECT_EQ(c->m_pHistory[kI].qp.Newest(), 26);
}

TEST(ConstRateControl, AveragePictureQpSkipsMacroblocksLeftOut) {
  const Picture p(176, 144, 20);
  Controller c = MakeController(p, 300000);
  c->StartFrame(p.luma.data(), nullptr, nullptr, 0, kI, 0, 0, 0.0, 1 / 30.0);
  for (uint32_t k = 0; k < c->m_NumMbs; ++k) c->RecordMbBits(k, 0, k % 3 == 0 ? 0 : (k % 3 == 1 ? 20 : 23), 1);
  c->PostFrame(20000);
  EXPECT_EQ(c->m_pHistory[kI].qp.Newest(), 22);  // 21.5 rounds up
}

TEST(ConstRateControl, ChangedActivityShortensTheRegressionWindow) {
  // Ten P pictures at one activity, then one at half of it: the fit uses the
  // newest 11 / 2 = 5 samples only.
  const Picture busy(176, 144, 40), calm(176, 144, 20);
  Controller c = MakeController(busy, 300000, 0);
  c->m_MaxQp = c->m_MaxQpI = 51;
  HistoryHolder reference;
  uint64_t stream = 0;
  for (uint32_t n = 0; n < 11; ++n) {
    const Picture& p = n < 10 ? busy : calm;
    // Each P picture takes its activity from the last I picture: code one.
    c->StartFrame(p.luma.data(), nullptr, nullptr, 0, kI, stream, 0, 0.0, 1.0 / 32);
    c->m_PictureType = kP;  // entered as a P picture with this activity
    const int32_t qp = 20 + static_cast<int32_t>(n % 4);
    RecordAll(*c, static_cast<uint32_t>(qp));
    const int32_t bits = 5000 + 700 * static_cast<int32_t>(n);
    stream += static_cast<uint32_t>(bits);
    c->PostFrame(stream);
    int64_t total = 0;
    for (uint32_t k = 0; k < c->m_NumMbs; ++k) total += std::max(c->m_pMbInfo[k].mad, 2560);
    reference.h.Push(qp, static_cast<int32_t>(total * 1024 / c->m_NumMbs + 1), bits);
  }
  const RateHistory& h = c->m_pHistory[kP];
  const double ratio = static_cast<double>(h.mad.At(10)) / h.mad.At(9);
  ASSERT_LT(ratio, 0.6);
  ASSERT_GT(ratio, 0.4);
  reference.h.ModelUpdate(static_cast<int32_t>(11 * static_cast<double>(h.mad.At(10)) / h.mad.At(9)));
  EXPECT_DOUBLE_EQ(h.X0, reference.h.X0);
  EXPECT_DOUBLE_EQ(h.X1, reference.h.X1);
  EXPECT_DOUBLE_EQ(h.X2, reference.h.X2);
  reference.h.ModelUpdate(11);
  EXPECT_NE(h.X0, reference.h.X0);
}

TEST(ConstRateControl, TargetsFromTheBudgetSinceThePictureNumberZero) {
  const Picture p(176, 144, 20);
  // 320 kbit/s at 32 pictures per second: 10000 bits a picture.
  Controller c = MakeController(p, 320000);
  uint64_t stream = 0;
  // Picture 0, an I picture: the interval's bits, twice (I scale).
  Code(*c, p, 0, kI, 30000, &stream);
  EXPECT_EQ(c->m_FrameBits, 10000u);
  EXPECT_EQ(c->m_TargetBits, 2 * 10000);
  // Picture 1: 20000 bits of budget, 30000 spent: the lower bound of the
  // first picture after an I picture, (0.1 + 3) / 4 of an interval, holds.
  c->StartFrame(p.luma.data(), nullptr, nullptr, 1, kP, stream, 0, 1 / 32.0, 2 / 32.0);
  EXPECT_EQ(c->m_FrameBits, 10000u);
  EXPECT_EQ(c->m_TargetBits, static_cast<int32_t>(10000 * ((0.1 + 3) / 4)));
  RecordAll(*c, c->m_Qp);
  stream += 8000;
  c->PostFrame(stream);
  // The bound falls over the next pictures: (P + 2) / 3, (P + 1) / 2,
  // (2P + 1) / 3, then P (B pictures here; from the second one on the
  // target also takes 5 % of the last B picture's bits, here 0).
  const double bounds[] = {(0.1 + 2) / 3, (0.1 + 1) / 2, (0.2 + 1) / 3, 0.1, 0.1};
  for (uint32_t n = 2; n < 7; ++n) {
    stream += 200000;  // far over the budget: the bound decides
    c->StartFrame(p.luma.data(), nullptr, nullptr, n, kB, stream, 0, n / 32.0, (n + 1) / 32.0);
    const int32_t bound = static_cast<int32_t>(10000 * bounds[n - 2]);
    EXPECT_EQ(c->m_TargetBits, n == 2 ? bound : static_cast<int32_t>(0.95 * bound + (1 - 0.95) * 0)) << n;
    RecordAll(*c, c->m_Qp);
    c->PostFrame(stream);
  }
  // Under the budget the target is the remainder, up to five intervals.
  Controller d = MakeController(p, 320000);
  d->StartFrame(p.luma.data(), nullptr, nullptr, 0, kP, 0, 0, 0.0, 1 / 32.0);
  RecordAll(*d, d->m_Qp);
  d->PostFrame(1000);
  d->StartFrame(p.luma.data(), nullptr, nullptr, 1, kB, 1000, 0, 1 / 32.0, 2 / 32.0);
  EXPECT_EQ(d->m_TargetBits, static_cast<int32_t>(0.95 * (20000.0 - 1000.0) + (1 - 0.95) * 10000.0));
  d->StartFrame(p.luma.data(), nullptr, nullptr, 9, kB, 1000, 0, 9 / 32.0, 10 / 32.0);
  EXPECT_EQ(d->m_TargetBits, 5 * 10000);
}

TEST(ConstRateControl, GroupBudgetCapsTheTargetFromTheSecondGroupOn) {
  const Picture p(176, 144, 20);
  Controller c = MakeController(p, 320000);
  c->m_GopLength = 10;
  uint64_t stream = 0;
  for (uint32_t n = 0; n <= 10; ++n) Code(*c, p, n, n == 0 ? kI : kP, 10000, &stream);
  EXPECT_DOUBLE_EQ(c->m_PicturesPerSecond, 10 / (11 / 32.0));
  // Picture 11 starts the second group: its budget is ten pictures at the
  // measured rate, and the target is one picture's share of it.
  c->StartFrame(p.luma.data(), nullptr, nullptr, 11, kP, stream, 0, 11 / 32.0, 12 / 32.0);
  EXPECT_EQ(c->m_GopStreamBits, stream);
  EXPECT_EQ(c->m_GopBudget, static_cast<uint64_t>(10 * 320000.0 / c->m_PicturesPerSecond));
  EXPECT_EQ(c->m_GopFrameBits, c->m_GopBudget / 10);
  EXPECT_LE(c->m_TargetBits, static_cast<int32_t>(c->m_GopFrameBits));
}

TEST(ConstRateControl, NoBitRateOrFrameRateCodesAtTheMaximumQp) {
  const Picture p(176, 144, 20);
  struct Case {
    uint32_t bitRate;
    double rate;
  };
  for (const Case& k : {Case{0, 30.0}, Case{300000, 0.0}}) {
    Controller c = MakeController(p, k.bitRate);
    uint64_t stream = 0;
    // The times as the encoder passes them without a frame rate: 0.
    auto code = [&](uint32_t n, uint8_t type) {
      const double start = k.rate > 0 ? n / k.rate : 0.0, end = k.rate > 0 ? (n + 1) / k.rate : 0.0;
      const uint32_t qp = c->StartFrame(p.luma.data(), nullptr, nullptr, n, type, stream, 0, start, end);
      RecordAll(*c, qp);
      stream += 5000;
      c->PostFrame(stream);
      return qp;
    };
    code(0, kI);
    code(1, kP);
    // Without a budget the target is 5 % of the last picture of the type:
    // the model asks for far more than the maximum; P pictures get there four
    // steps at a time from the base QP (10).
    EXPECT_EQ(code(2, kP), 14u) << k.bitRate;
    EXPECT_EQ(code(3, kB), 26u);  // the first B picture
    EXPECT_EQ(code(4, kB), c->m_MaxQp);
  }
}

TEST(ConstRateControl, MacroblockQpsFollowTheBitsLeftWithinTheRange) {
  const Picture p(176, 144, 20);
  // Below 0.085 bits per pixel the macroblocks have a model of their own,
  // above it one coefficient of bits x QP^2 / activity^2.
  for (uint32_t bitRate : {48000u, 320000u}) {
    SCOPED_TRACE(bitRate);
    Controller c = MakeController(p, bitRate);
    uint64_t stream = 0;
    Code(*c, p, 0, kI, 30000, &stream);
    Code(*c, p, 1, kP, 10000, &stream);
    c->StartFrame(p.luma.data(), nullptr, nullptr, 2, kP, stream, 0, 2 / 32.0, 3 / 32.0);
    const uint32_t pictureQp = c->m_Qp;
    uint64_t slice = 0;
    uint32_t last = c->GetMbQp(0, 3, slice, 0);
    EXPECT_EQ(last, pictureQp);
    c->RecordMbBits(0, slice, last, 1);
    uint32_t highest = last, lowest = last;
    for (uint32_t k = 1; k < c->m_NumMbs; ++k) {
      slice += k < 50 ? 900 : 20;  // far over the share, then far under it
      const uint32_t qp = c->GetMbQp(k, 3, slice, 0);
      // Each step at most the range (1) from the last macroblock that fed
      // the model.
      EXPECT_LE(qp, last + 1) << k;
      EXPECT_GE(qp + 1, last) << k;
      EXPECT_GE(qp, c->m_MinQp);
      EXPECT_LE(qp, c->m_MaxQp);
      c->RecordMbBits(k, slice, qp, 1);
      highest = std::max(highest, qp);
      lowest = std::min(lowest, qp);
      last = qp;
    }
    EXPECT_GT(highest, pictureQp);  // overspending raises the QP ...
    EXPECT_LT(lowest, highest);     // ... and saving lowers it again
    if (bitRate == 48000u)
      EXPECT_GT(c->m_pMbHistory->qp.count, 0);
    else
      EXPECT_GT(c->m_MbBitsPerQp2, 0.0);
  }
}

TEST(ConstRateControl, InterMacroblocksWithoutResidualDoNotFeedTheModel) {
  const Picture p(176, 144, 20);
  Controller c = MakeController(p, 300000);
  uint64_t stream = 0;
  Code(*c, p, 0, kI, 30000, &stream);
  c->StartFrame(p.luma.data(), nullptr, nullptr, 1, kP, stream, 0, 1 / 30.0, 2 / 30.0);
  uint64_t slice = 0;
  for (uint32_t k = 0; k < c->m_NumMbs; ++k) {
    const uint32_t qp = c->GetMbQp(k, 3, slice, 0);  // inter macroblocks
    c->RecordMbBits(k, slice, qp, 0);                 // without residual
    slice += 40;
  }
  EXPECT_EQ(c->m_pMbHistory->qp.count, 0);
  EXPECT_EQ(c->m_MbBitsPerQp2, 0.0);
  // Each of them was taken out of the picture's average QP when the next
  // macroblock was asked for; the last one still counts.
  uint32_t counted = 0;
  for (uint32_t k = 0; k < c->m_NumMbs; ++k) counted += c->m_pMbInfo[k].qp > 0;
  EXPECT_EQ(counted, 1u);
}

TEST(ConstRateControl, ConstructionFailsCleanlyWhenMemoryIsShort) {
  const long before = Allocations().live;
  for (long failAt = 1; failAt <= 20; ++failAt) {
    ResetAllocationCounters();
    Allocations().failAt = failAt;
    CH264ConstRateControl* c = NewObject<CH264ConstRateControl>(176u, 144u, 256u, 100000u);
    const bool ok = c != nullptr && c->Allocated();
    Allocations().failAt = 0;
    DeleteObject(c);
    EXPECT_EQ(Allocations().live, before) << failAt;
    if (ok) break;
    EXPECT_LE(failAt, 19) << "construction never succeeds";
  }
}

// A synthetic encoder: a picture of type t at QP q costs c_t x 2^(-q / 6)
// bits, I pictures three times a P picture; the stream restarts the time
// base at each IDR picture (every 30), as the encoder does. Measured: within
// 0.3 % of each rate.
TEST(ConstRateControl, ClosedLoopFollowsTheBitRate) {
  const Picture p(176, 144, 20);
  for (uint32_t bitRate : {150000u, 300000u, 600000u}) {
    SCOPED_TRACE(bitRate);
    // QPs 20..50 (I pictures up to 35), around what the three rates need.
    Controller c = MakeController(p, bitRate, 20);
    const double cP = 10000 * 32.0;  // 10000 bits at QP 30
    uint64_t total = 0, stream = 0;
    uint32_t previous = 0;
    const int pictures = 300;
    for (int n = 0; n < pictures; ++n) {
      const uint32_t frameNum = static_cast<uint32_t>(n % 30);
      if (frameNum == 0) stream = 0;
      const uint8_t type = frameNum == 0 ? kI : kP;
      const uint32_t qp = c->StartFrame(p.luma.data(), nullptr, nullptr, frameNum, type, stream, 0, frameNum / 30.0,
                                        (frameNum + 1) / 30.0);
      if (type == kP && n > 30) {
        EXPECT_LE(std::abs(static_cast<int>(qp) - static_cast<int>(previous)), 4) << n;
      }
      if (type == kP) previous = qp;
      RecordAll(*c, qp);
      const uint32_t bits = static_cast<uint32_t>((type == kI ? 3 : 1) * cP * std::pow(2.0, -static_cast<int>(qp) / 6.0));
      stream += bits;
      total += bits;
      c->PostFrame(stream);
    }
    const double rate = total * 30.0 / pictures;
    EXPECT_NEAR(rate / bitRate, 1.0, 0.05) << rate;
  }
}
