// The average-bit-rate controller inside the encoder: chosen by the rate
// control mode, it sets every picture's QP, hears every picture's bits and
// takes the live setters.
#include "EncoderTestAccess.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <vector>

using namespace SWE;

namespace {

H264EncoderParams RateParams(int32_t mode, int32_t bitRate, int32_t structure = 0) {
  H264EncoderParams p = swetest::Params(64, 48, 1, structure);
  p.rate_control_mode = mode;
  p.stream_bit_rate = bitRate;
  p.gop_length = 1;  // I pictures only: what the encoder's own engine codes
  p.frame_rate = 30.0f;
  p.aligned_width = 64;
  p.aligned_height = 48;
  return p;
}

// Codes one generated picture; the slice QP of the first slice after it.
int32_t CodePicture(H264VideoEncoder& e, int32_t index, Status* status) {
  std::vector<uint8_t> y(64 * 48), uv(32 * 24 * 2);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>((i * 7 + index * 31) ^ (i >> 3));
  for (size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<uint8_t>(i * 3 + index);
  VideoData picture;
  picture.m_Planes[0] = y.data();
  picture.m_Planes[1] = uv.data();
  picture.m_Planes[2] = uv.data() + 32 * 24;
  picture.m_Pitches[0] = 64;
  picture.m_Pitches[1] = picture.m_Pitches[2] = 32;
  H264EncoderFrame* frame = nullptr;
  EXPECT_EQ(e.AcquireInputFrame(&picture, &frame), 0);
  MarkInputFrameQueued(frame);
  MediaData out(1 << 16);
  *status = e.GetFrame(frame, &out);
  EncoderTestAccess a(&e);
  return e.PictureParameters().pic_init_qp + a.Slices()[0].m_SliceQpDelta;
}

}  // namespace

TEST(RateControl, PictureQpsComeFromTheController) {
  Watchdog watchdog(60);
  struct Case {
    int32_t bitRate;
    int32_t lo, hi;  // the QPs every picture must lie within
  };
  // A budget far below the picture's size codes at QP 51; a generous one
  // starts finer and stays fine.
  const Case cases[] = {{1000, 51, 51}, {50000000, 1, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitRate);
    Status status = SWE_OK;
    swetest::EncoderPtr e = swetest::MakeEncoder(RateParams(1, c.bitRate), &status);
    ASSERT_TRUE(e) << status;
    ASSERT_TRUE(e->Avbr().m_bInitialized);
    EXPECT_EQ(e->Avbr().m_nQpI, H264Avbr::InitialQp(64, 48, c.bitRate, 30.0));
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t qp = CodePicture(*e, i, &status);
      ASSERT_EQ(status, SWE_OK) << i;
      EXPECT_GE(qp, c.lo) << i;
      EXPECT_LE(qp, c.hi) << i;
    }
    // Every picture was reported.
    EXPECT_EQ(e->Avbr().GOPFrameCount, 4);
    EXPECT_GT(e->Avbr().m_TotalBits, 0.0);
  }
}

TEST(RateControl, OnlyRateControlModeOneRunsTheController) {
  for (int32_t mode : {0, 2, 3}) {
    Status status = SWE_OK;
    swetest::EncoderPtr e = swetest::MakeEncoder(RateParams(mode, 1000), &status);
    ASSERT_TRUE(e) << mode << " " << status;
    EXPECT_FALSE(e->Avbr().m_bInitialized) << mode;
    const int32_t qp = CodePicture(*e, 0, &status);
    ASSERT_EQ(status, SWE_OK);
    EXPECT_LT(qp, 51) << mode;  // the parameters' QP, not the starved controller's
  }
}

TEST(RateControl, FieldPairsCountFields) {
  Status status = SWE_OK;
  swetest::EncoderPtr e = swetest::MakeEncoder(RateParams(1, 1000000, 1), &status);
  ASSERT_TRUE(e) << status;
  EXPECT_DOUBLE_EQ(e->Avbr().m_FrameRate, 60.0);
  EXPECT_DOUBLE_EQ(e->Avbr().m_BitsPerFrame, 1000000 / 60.0);
}

TEST(RateControl, LiveSettersReachTheController) {
  Status status = SWE_OK;
  H264EncoderParams p = RateParams(1, 1000000);
  p.max_frame_duration = 100;
  swetest::EncoderPtr e = swetest::MakeEncoder(p, &status);
  ASSERT_TRUE(e) << status;
  const H264Avbr& c = e->Avbr();
  EXPECT_EQ(c.m_MaxFrameSize, 100000);

  e->SetBitRate(3000000);
  EXPECT_DOUBLE_EQ(c.m_BitRate, 3000000.0);
  EXPECT_DOUBLE_EQ(c.m_BitsPerFrame, 100000.0);
  EXPECT_EQ(e->Params().bit_rate, 3000000);
  EXPECT_EQ(c.m_MaxFrameSize, 100000);  // the ceilings are not recomputed by the bit rate
  e->SetBitRate(0);                     // refused
  EXPECT_DOUBLE_EQ(c.m_BitRate, 3000000.0);

  e->SetMaxFrameDuration(50);  // lower: the minimum stays
  EXPECT_EQ(c.m_MaxFrameSize, 150000);
  const_cast<H264Avbr&>(c).m_nMinQI = 20;
  e->SetMaxFrameDuration(40);
  EXPECT_EQ(c.m_nMinQI, 20);
  e->SetMaxFrameDuration(80);  // higher: the minimum resets
  EXPECT_EQ(c.m_nMinQI, 1);
  EXPECT_EQ(c.m_MaxFrameSize, 240000);

  e->SetMaxBitRate(2000000);
  EXPECT_EQ(c.m_MaxBitRate, 2000000);
  EXPECT_EQ(e->Params().max_bit_rate, 2000000);
  e->SetMaxBitRate(-1);  // the setter passes only values from 0 up
  EXPECT_EQ(c.m_MaxBitRate, 2000000);

  // With constant QP the setters leave everything alone.
  swetest::EncoderPtr constant = swetest::MakeEncoder(RateParams(0, 1000000), &status);
  ASSERT_TRUE(constant);
  constant->SetBitRate(5000000);
  constant->SetMaxBitRate(5000000);
  constant->SetMaxFrameDuration(10);
  EXPECT_EQ(constant->Params().max_bit_rate, 0);
  EXPECT_EQ(constant->Params().max_frame_duration, 0);
  EXPECT_DOUBLE_EQ(constant->Avbr().m_BitRate, 0.0);
}
