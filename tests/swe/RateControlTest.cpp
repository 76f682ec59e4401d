// The rate controllers inside the encoder: chosen by the rate-control mode
// and the output format, they set every picture's QP, hear every picture's
// bits and take the live setters; and the noise filter on the way in.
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

TEST(RateControl, TheModeAndFormatChooseTheController) {
  struct Case {
    int32_t mode;
    int32_t format;
    bool avbr, model, frameLevel;
  };
  const Case cases[] = {
      {0, 0, false, false, false}, {1, 0, true, false, false}, {1, H264FORMAT_MAIN_RTP, true, false, false},
      {1, H264FORMAT_IPOD, false, true, false}, {2, 0, false, false, true}, {2, H264FORMAT_IPOD, false, false, true},
      {3, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", format " << c.format);
    Status status = SWE_OK;
    H264EncoderParams p = RateParams(c.mode, 1000);
    p.output_format = c.format;
    swetest::EncoderPtr e = swetest::MakeEncoder(p, &status);
    ASSERT_TRUE(e) << status;
    EXPECT_EQ(e->Avbr().m_bInitialized, c.avbr);
    EXPECT_EQ(e->ConstRateControl() != nullptr, c.model);
    EXPECT_EQ(e->FrameLevelRc().m_BitRate > 0, c.frameLevel);
    const int32_t qp = CodePicture(*e, 0, &status);
    ASSERT_EQ(status, SWE_OK);
    // Without a controller the parameters' QP codes; the starved
    // controllers code far coarser.
    if (c.avbr || c.frameLevel)
      EXPECT_EQ(qp, 51);
    else if (c.model)
      EXPECT_EQ(qp, 26);  // the first picture of its type
    else
      EXPECT_EQ(qp, p.qp);
  }
}

TEST(RateControl, ModelBasedControllerTakesItsLimitsFromTheParameters) {
  Status status = SWE_OK;
  H264EncoderParams p = RateParams(1, 200000);
  p.output_format = H264FORMAT_IPOD;
  p.rc_min_qp = 12;
  p.rc_max_qp = 42;
  p.rc_max_qp_i = 27;
  p.rc_mb_qp_range = 1;
  p.rc_gop_length = 0;
  p.rc_min_target_ratio = 0.1;
  p.rc_max_target_ratio = 5.0;
  p.rc_i_target_scale = 2.0;
  swetest::EncoderPtr e = swetest::MakeEncoder(p, &status);
  ASSERT_TRUE(e) << status;
  const CH264ConstRateControl& c = *e->ConstRateControl();
  EXPECT_EQ(c.m_MinQp, 12u);
  EXPECT_EQ(c.m_LastPQp, 12u);
  EXPECT_EQ(c.m_MaxQp, 42u);
  EXPECT_EQ(c.m_MaxQpI, 27u);
  EXPECT_EQ(c.m_MbQpRange, 1u);
  EXPECT_EQ(c.m_GopLength, 0u);
  EXPECT_DOUBLE_EQ(c.m_MinTargetRatio, 0.1);
  EXPECT_DOUBLE_EQ(c.m_MaxTargetRatio, 5.0);
  EXPECT_DOUBLE_EQ(c.m_ITargetScale, 2.0);
  EXPECT_EQ(c.m_Width, 64u);
  EXPECT_EQ(c.m_Height, 48u);
  EXPECT_EQ(c.m_Pitch, static_cast<uint32_t>(H264EncYUVBufferPadded::PitchFor(64)));
  EXPECT_EQ(c.m_BitRate, 200000u);
  // I pictures only: the first at 26, every later one two below the last P
  // QP, which without P pictures is the minimum. Every picture reaches the
  // controller with its picture number since the IDR picture and its
  // macroblocks' QPs.
  EXPECT_EQ(CodePicture(*e, 0, &status), 26);
  EXPECT_EQ(c.m_PicturesCoded, 1u);
  EXPECT_EQ(c.m_pHistory[0].qp.Newest(), 26);
  for (int32_t i = 1; i < 4; ++i) {
    EXPECT_EQ(CodePicture(*e, i, &status), 10) << i;
    ASSERT_EQ(status, SWE_OK);
    EXPECT_EQ(c.m_FrameNum, static_cast<uint32_t>(i));  // pictures since the IDR picture
  }
  EXPECT_EQ(c.m_PicturesCoded, 4u);
  EXPECT_EQ(c.m_pHistory[0].qp.Newest(), 10);
  EXPECT_GT(c.m_pHistory[0].bits.Newest(), 0);
}

TEST(RateControl, ModelBasedControllerCountsPicturesSinceTheIdrPicture) {
  // Every third key picture an IDR picture (the encoder's own engine codes
  // I pictures only, so every picture is a key picture).
  Status status = SWE_OK;
  H264EncoderParams p = RateParams(1, 200000);
  p.output_format = H264FORMAT_IPOD;
  p.gop_length = 1;
  p.idr_interval = 3;
  swetest::EncoderPtr e = swetest::MakeEncoder(p, &status);
  ASSERT_TRUE(e) << status;
  const CH264ConstRateControl& c = *e->ConstRateControl();
  std::vector<uint32_t> numbers;
  for (int32_t i = 0; i < 7; ++i) {
    CodePicture(*e, i, &status);
    ASSERT_EQ(status, SWE_OK);
    numbers.push_back(c.m_FrameNum);
  }
  EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0}));
}

TEST(RateControl, FrameLevelControllerInTheEncoder) {
  Status status = SWE_OK;
  H264EncoderParams p = RateParams(2, 150001);
  p.frame_count_limit = 10;
  p.gop_length = 1;
  swetest::EncoderPtr e = swetest::MakeEncoder(p, &status);
  ASSERT_TRUE(e) << status;
  const H264FrameLevelRc& c = e->FrameLevelRc();
  EXPECT_EQ(c.m_BitRate, 150400);
  EXPECT_EQ(c.m_GopLength, 1);  // the smaller of the GOP and the picture count
  EXPECT_EQ(c.m_AnchorDistance, 1);
  EXPECT_DOUBLE_EQ(c.m_RcFrameRate, 30.0);
  H264EncoderParams info;
  ASSERT_EQ(e->GetInfo(&info), SWE_OK);
  EXPECT_EQ(info.quality_measure, 100 - 100 * (c.m_RcQp[0] + c.m_RcQp[1] + c.m_RcQp[2]) / 336);
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t qp = CodePicture(*e, i, &status);
    ASSERT_EQ(status, SWE_OK);
    EXPECT_EQ(qp, c.m_LastQp[0]) << i;  // the QP it chose is the one coded
  }
  EXPECT_NE(c.m_Excess, 0.0);
  // A new bit rate through SetParams starts the controller again; asking
  // for it once more changes nothing.
  ASSERT_EQ(e->GetInfo(&info), SWE_OK);
  info.stream_bit_rate = 300000;
  EXPECT_EQ(e->SetParams(&info), SWE_OK);
  EXPECT_EQ(c.m_BitRate, 300000);
  EXPECT_EQ(e->Params().bit_rate, 300000);
  EXPECT_EQ(c.m_Excess, 0.0);
  CodePicture(*e, 4, &status);
  const double excess = c.m_Excess;
  EXPECT_EQ(e->SetParams(&info), SWE_OK);
  EXPECT_EQ(c.m_Excess, excess);
  // Outside mode 2 a new bit rate is refused.
  swetest::EncoderPtr avbr = swetest::MakeEncoder(RateParams(1, 150000), &status);
  ASSERT_TRUE(avbr);
  ASSERT_EQ(avbr->GetInfo(&info), SWE_OK);
  info.stream_bit_rate = 300000;
  EXPECT_EQ(avbr->SetParams(&info), SWE_UNSUPPORTED);
}

TEST(RateControl, NoiseFilterIsCreatedDisabledAndChecksSizesOnceEnabled) {
  Status status = SWE_OK;
  swetest::EncoderPtr e = swetest::MakeEncoder(RateParams(0, 0), &status);
  ASSERT_TRUE(e);
  ASSERT_NE(e->NoiseFilter(), nullptr);
  EXPECT_FALSE(e->NoiseFilter()->IsEnabled());
  // Enabled before Init, the filter refuses a size off its grid at the
  // sequence start, and Init fails.
  for (int32_t width : {64, 66}) {
    swetest::EncoderPtr f(CreateH264VideoEncoder());
    ASSERT_TRUE(f);
    f->NoiseFilter()->Enable(true);
    H264EncoderParams p = swetest::Params(width, 48);
    EXPECT_EQ(f->Init(&p), width % 4 == 0 ? SWE_OK : SWE_OPERATION_FAILED) << width;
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
