// From settings to encoder parameters: the derivations of the Quick Sync object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "EncoderParameters.h"
#include "MfxEncoder.h"

namespace {

// The NTSC rates come back over 1001 and whole rates over 1. Any other rate is expected in
// ten-thousandths without reduction: 12.5 gives 125000/10000, not 25/2.
TEST(FrameRateToRatio, WholeNtscAndOtherRates) {
  const struct {
    double rate;
    mfxU32 numerator, denominator;
  } cases[] = {{25.0, 25, 1}, {29.97, 30000, 1001}, {59.94, 60000, 1001}, {12.5, 125000, 10000},
               {23.976, 24000, 1001}, {30.0, 30, 1}};
  for (const auto& c : cases) {
    mfxU32 n = 0, d = 0;
    EXPECT_EQ(MFX_ERR_NONE, FrameRateToRatio(c.rate, &n, &d)) << c.rate;
    EXPECT_EQ(c.numerator, n) << c.rate;
    EXPECT_EQ(c.denominator, d) << c.rate;
  }
  mfxU32 n = 0;
  // A missing output is refused. In the opposite direction a zero denominator gives 0.0 instead of
  // a division by zero.
  EXPECT_EQ(MFX_ERR_NULL_PTR, FrameRateToRatio(25.0, &n, nullptr));
  EXPECT_EQ(0.0, FrameRateFromRatio(30, 0));
  EXPECT_DOUBLE_EQ(30000.0 / 1001, FrameRateFromRatio(30000, 1001));
}

// The pairs follow from cross-multiplying the aspect with the picture size after removing its
// common divisor: 720x576 becomes 5x4, so 16:9 gives 16*4 = 64 and 9*5 = 45. For 5:4 at 1280x1024
// both products are 20, and 1:1 is expected. For 5:3 at 720x480 they are 10 and 9, hence
// 1111/1000.
TEST(DisplayAspectToPixelAspect, StandardAspectsAndTheRest) {
  const struct {
    mfxU32 aw, ah, w, h;
    mfxU16 pw, ph;
  } cases[] = {
      {16, 9, 1920, 1080, 144, 144},  // the ratio is not reduced
      {4, 3, 720, 480, 8, 9},
      {16, 9, 720, 576, 64, 45},
      {5, 4, 1280, 1024, 1, 1},
      {221, 100, 1920, 1080, 1989, 1600},
      // No standard aspect: the ratio in thousandths, not its whole part.
      {5, 3, 720, 480, 1111, 1000},
  };
  for (const auto& c : cases) {
    mfxU16 pw = 0, ph = 0;
    EXPECT_EQ(MFX_ERR_NONE, DisplayAspectToPixelAspect(c.aw, c.ah, c.w, c.h, &pw, &ph)) << c.aw << ":" << c.ah;
    EXPECT_EQ(c.pw, pw) << c.aw << ":" << c.ah << " " << c.w << "x" << c.h;
    EXPECT_EQ(c.ph, ph) << c.aw << ":" << c.ah << " " << c.w << "x" << c.h;
  }
  // The outputs start at 7, so that pw shows whether a rejected call wrote to it.
  mfxU16 pw = 7, ph = 7;
  EXPECT_EQ(MFX_ERR_UNDEFINED_BEHAVIOR, DisplayAspectToPixelAspect(0, 9, 1920, 1080, &pw, &ph));
  EXPECT_EQ(MFX_ERR_UNDEFINED_BEHAVIOR, DisplayAspectToPixelAspect(16, 9, 1920, 0, &pw, &ph));
  EXPECT_EQ(7, pw);
  EXPECT_EQ(MFX_ERR_NULL_PTR, DisplayAspectToPixelAspect(16, 9, 1920, 1080, nullptr, &ph));
}

TEST(GreatestCommonDivisor, ZeroAndEuclid) {
  EXPECT_EQ(5u, GreatestCommonDivisor(5, 0));
  EXPECT_EQ(7u, GreatestCommonDivisor(0, 7));
  EXPECT_EQ(120u, GreatestCommonDivisor(1920, 1080));
  EXPECT_EQ(120u, GreatestCommonDivisor(1080, 1920));
  EXPECT_EQ(1u, GreatestCommonDivisor(641, 480));
}

// Fewer than two points evaluate to 0. Outside the stored range the nearest end segment is
// continued: x = 0 gives 225 - 258.33, a negative result, and 2073600, just past the last point,
// gives about 5009.35.
TEST(PiecewiseLinear, InterpolatesInsideAndExtendsTheEndSegments) {
  CPiecewiseLinear f;
  EXPECT_EQ(0.0, f.Evaluate(10));
  f.AddPoint(25344, 225);
  EXPECT_EQ(0.0, f.Evaluate(10));  // one point is no function
  f.AddPoint(101376, 1000);
  f.AddPoint(414720, 4000);
  f.AddPoint(2058240, 5000);
  EXPECT_NEAR(225 - 25344.0 * 775 / 76032, f.Evaluate(0), 1e-9);  // -33.3...
  EXPECT_DOUBLE_EQ(1000, f.Evaluate(101376));
  EXPECT_NEAR(4000 + (2073600 - 414720) * 1000.0 / 1643520, f.Evaluate(2073600), 1e-9);
  // The first value stored for an x wins; the second one is dropped and 1000 stays.
  f.AddPoint(101376, 99999);  // an x already stored
  EXPECT_DOUBLE_EQ(1000, f.Evaluate(101376));

  // Points in any order, more than one growth step of the arrays.
  CPiecewiseLinear line;
  // The 45 points arrive from x = 440 down to 0 and lie on y = 2x + 1, so an x paired with the
  // wrong y would bend the line. 1000 and -5 lie beyond its two ends.
  for (int i = 44; i >= 0; --i) line.AddPoint(i * 10, i * 20 + 1);
  EXPECT_DOUBLE_EQ(2 * 123.5 + 1, line.Evaluate(123.5));
  EXPECT_DOUBLE_EQ(2 * 1000 + 1, line.Evaluate(1000));
  EXPECT_DOUBLE_EQ(-2 * 5 + 1, line.Evaluate(-5));
}

// Usage 4 gets three quarters of the rate of usage 1, and usage 7 half, with the fraction cut off:
// 4799 * 0.75 = 3599.25 gives 3599. A zero width or the HEVC codec gives 0, meaning no estimate.
TEST(EstimateDefaultBitrate, ByTargetUsage) {
  EXPECT_EQ(3599, EstimateDefaultBitrate(MFX_CODEC_AVC, 4, 1920, 1080, 25.0));
  EXPECT_EQ(4799, EstimateDefaultBitrate(MFX_CODEC_AVC, 1, 1920, 1080, 25.0));
  EXPECT_EQ(2399, EstimateDefaultBitrate(MFX_CODEC_AVC, 7, 1920, 1080, 25.0));
  EXPECT_EQ(0, EstimateDefaultBitrate(MFX_CODEC_AVC, 4, 0, 1080, 25.0));
  EXPECT_EQ(0, EstimateDefaultBitrate(MFX_CODEC_HEVC, 4, 1920, 1080, 25.0));
}

// Returning the block by value works because a copy points ExtParam at its own extension, which
// ACopyOwnsItsExtension checks. The stored size is aligned by SetFrameSize, while the crop keeps
// the exact picture.
EncodeParamBlock AvcBlock(mfxU16 cropW, mfxU16 cropH, mfxU32 rateN, mfxU32 rateD, mfxU16 kbps) {
  EncodeParamBlock block;
  block.params.mfx.CodecId = MFX_CODEC_AVC;
  InitCodingOption(&block);
  mfxFrameInfo& info = block.params.mfx.FrameInfo;
  info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  info.CropW = cropW;
  info.CropH = cropH;
  SetFrameSize(&info, cropW, cropH);
  info.FrameRateExtN = rateN;
  info.FrameRateExtD = rateD;
  block.params.mfx.TargetKbps = kbps;
  block.params.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
  return block;
}

// A preset clears the other parameters and writes its own, but keeps codec, frame description and
// attached coding option. At 30 frames per second usage 1 gets 5009 kbps, usage 4 three quarters
// of that and usage 7 half.
TEST(ApplyPreset, WhatEachPresetSets) {
  const struct {
    mfxU32 preset;
    mfxU16 kbpsBefore;
    mfxStatus status;
    mfxU16 targetUsage, gopRefDist, rateControl, asyncDepth, kbps;
  } cases[] = {
      {1, 1234, MFX_ERR_NONE, 4, 3, 0, 0, 3757},  // always replaces the rate
      {2, 0, MFX_ERR_NONE, 1, 3, 0, 0, 5009},
      {3, 0, MFX_ERR_NONE, 7, 3, 0, 0, 2504},
      {4, 1234, MFX_ERR_NONE, 4, 1, MFX_RATECONTROL_VBR, 1, 1234},  // keeps a given rate
      {4, 0, MFX_ERR_NONE, 4, 1, MFX_RATECONTROL_VBR, 1, 3757},
      {5, 1234, MFX_ERR_UNSUPPORTED, 0, 3, 0, 0, 1234},  // cleared all the same
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    EncodeParamBlock block = AvcBlock(1920, 1080, 30, 1, c.kbpsBefore);
    // One setting that must survive the preset and, on the next line, one that must go back to 0.
    block.codingOption.CAVLC = MFX_CODINGOPTION_ON;
    block.params.mfx.NumSlice = 4;
    const mfxFrameInfo frame = block.params.mfx.FrameInfo;
    EXPECT_EQ(c.status, ApplyPreset(&block.params, c.preset));
    EXPECT_EQ(c.targetUsage, block.params.mfx.TargetUsage);
    EXPECT_EQ(c.gopRefDist, block.params.mfx.GopRefDist);
    EXPECT_EQ(16, block.params.mfx.GopPicSize);
    EXPECT_EQ(c.rateControl, block.params.mfx.RateControlMethod);
    EXPECT_EQ(c.asyncDepth, block.params.AsyncDepth);
    EXPECT_EQ(c.kbps, block.params.mfx.TargetKbps);
    EXPECT_EQ(c.kbps, block.params.mfx.MaxKbps);
    EXPECT_EQ(0, block.params.mfx.NumSlice);
    EXPECT_EQ(0, block.params.IOPattern);
    EXPECT_EQ(MFX_CODEC_AVC, block.params.mfx.CodecId);
    EXPECT_EQ(0, std::memcmp(&frame, &block.params.mfx.FrameInfo, sizeof(frame)));
    // The coding option stays attached with its settings.
    EXPECT_TRUE(IsCavlcEnabled(&block.params));
  }
  // Preset 0 stands for manual settings: the call succeeds and clears nothing.
  EncodeParamBlock none = AvcBlock(1920, 1080, 30, 1, 1234);
  none.params.mfx.NumSlice = 4;
  EXPECT_EQ(MFX_ERR_NONE, ApplyPreset(&none.params, 0));
  EXPECT_EQ(4, none.params.mfx.NumSlice);

  // Without a picture size the preset assumes 720x576.
  EncodeParamBlock unsized = AvcBlock(0, 0, 25, 1, 0);
  EXPECT_EQ(MFX_ERR_NONE, ApplyPreset(&unsized.params, 1));
  EXPECT_EQ(720, unsized.params.mfx.FrameInfo.CropW);
  EXPECT_EQ(576, unsized.params.mfx.FrameInfo.CropH);
  EXPECT_EQ(100, unsized.params.mfx.CodecProfile);
}

TEST(ConfigAndParameters, ManualWordsReachTheParametersAndComeBack) {
  VideoEncoderConfig config = {};
  config.Profile = 77;
  config.Level = 41;
  config.PSControl.GopPicSize = 23;
  config.PSControl.GopRefDist = 0x102;  // the encoder takes the low 8 bits
  config.PSControl.NumSlice = 68;
  config.PCControl = MFX_PICSTRUCT_FIELD_TFF;  // the encoder is always given progressive
  config.FrameControl.width = 1280;
  config.FrameControl.height = 720;
  config.FrameControl.frameRateN = 30000;
  config.FrameControl.frameRateD = 1001;
  config.RCControl.rc_method = MFX_RATECONTROL_CQP;
  config.RCControl.qp = 50;
  config.CodingMode = 1;
  // The block starts with another size and rate than the configuration, so the values checked
  // below must have been copied.
  EncodeParamBlock block = AvcBlock(1920, 1080, 25, 1, 0);
  ASSERT_EQ(MFX_ERR_NONE, CopyConfigToParam(&config, &block.params));
  const mfxInfoMFX& mfx = block.params.mfx;
  EXPECT_EQ(77, mfx.CodecProfile);
  EXPECT_EQ(41, mfx.CodecLevel);
  EXPECT_EQ(23, mfx.GopPicSize);
  EXPECT_EQ(2, mfx.GopRefDist);
  EXPECT_EQ(68, mfx.NumSlice);
  EXPECT_EQ(MFX_PICSTRUCT_PROGRESSIVE, mfx.FrameInfo.PicStruct);
  EXPECT_EQ(1280, mfx.FrameInfo.CropW);
  EXPECT_EQ(720, mfx.FrameInfo.CropH);
  EXPECT_EQ(30000u, mfx.FrameInfo.FrameRateExtN);
  // With qp 50 the P and B values stop at 51, the highest QP of 8-bit H.264.
  EXPECT_EQ(50, mfx.QPI);
  EXPECT_EQ(51, mfx.QPP);
  EXPECT_EQ(51, mfx.QPB);
  EXPECT_TRUE(IsCavlcEnabled(&block.params));

  VideoEncoderConfig back = {};
  back.Preset = 3;  // not carried by the parameters: left alone
  ASSERT_EQ(MFX_ERR_NONE, CopyParamToConfig(&back, &block.params));
  EXPECT_EQ(77u, back.Profile);
  EXPECT_EQ(2u, back.PSControl.GopRefDist);
  EXPECT_EQ(MFX_PICSTRUCT_PROGRESSIVE, back.PCControl);
  EXPECT_EQ(1280u, back.FrameControl.width);
  EXPECT_EQ(50u, back.RCControl.qp);
  EXPECT_EQ(51u, back.RCControl.bitrate);  // the word shared with QPP
  EXPECT_EQ(1u, back.CodingMode);
  EXPECT_EQ(3u, back.Preset);
  EXPECT_EQ(MFX_ERR_NULL_PTR, CopyParamToConfig(nullptr, &block.params));
  EXPECT_EQ(MFX_ERR_NULL_PTR, CopyConfigToParam(&config, nullptr));

  // Other rate control: target usage and both rates from the words.
  config.RCControl.rc_method = MFX_RATECONTROL_CBR;
  config.RCControl.bitrate = 4700;
  // Target usage keeps its low 8 bits, as GopRefDist does: 0x107 becomes 7. CodingMode 0 must also
  // switch CAVLC off again, since the same block had it switched on by the first copy.
  config.TargetUsage = 0x107;
  config.CodingMode = 0;
  ASSERT_EQ(MFX_ERR_NONE, CopyConfigToParam(&config, &block.params));
  EXPECT_EQ(4700, block.params.mfx.TargetKbps);
  EXPECT_EQ(4700, block.params.mfx.MaxKbps);
  EXPECT_EQ(7, block.params.mfx.TargetUsage);
  EXPECT_FALSE(IsCavlcEnabled(&block.params));
  // A preset overrides the manual GOP and rate words.
  config.Preset = 4;
  ASSERT_EQ(MFX_ERR_NONE, CopyConfigToParam(&config, &block.params));
  EXPECT_EQ(1, block.params.mfx.GopRefDist);
  EXPECT_EQ(16, block.params.mfx.GopPicSize);
  EXPECT_EQ(MFX_RATECONTROL_VBR, block.params.mfx.RateControlMethod);
}

// A plain memberwise copy would leave params.ExtParam pointing into the source, so a later change
// to the source, or its end, would reach the copy. The copy must point at its own array, and that
// array at its own codingOption.
TEST(EncodeParamBlock, ACopyOwnsItsExtension) {
  EncodeParamBlock source = AvcBlock(176, 144, 30, 1, 100);
  source.codingOption.CAVLC = MFX_CODINGOPTION_ON;
  EncodeParamBlock copy = source;
  EXPECT_EQ(copy.extParams, copy.params.ExtParam);
  EXPECT_EQ(&copy.codingOption.Header, copy.extParams[0]);
  EXPECT_EQ(1, copy.params.NumExtParam);
  source.codingOption.CAVLC = MFX_CODINGOPTION_OFF;
  source.params.mfx.TargetKbps = 1;
  EXPECT_TRUE(IsCavlcEnabled(&copy.params));
  EXPECT_EQ(100, copy.params.mfx.TargetKbps);
  EXPECT_EQ(MFX_CODINGOPTION_OFF, copy.codingOption.AUDelimiter);
  EXPECT_EQ(MFX_EXTBUFF_CODING_OPTION, copy.codingOption.Header.BufferId);
  EXPECT_EQ(64u, copy.codingOption.Header.BufferSz);
}

// The method in the result decides, not the one in the request, which is 0 here. Under other
// methods the QP words share storage with the delay and bit rate fields, so copying them would
// overwrite the rate.
TEST(KeepRequestedQp, OnlyUnderConstantQp) {
  mfxVideoParam request = {};
  request.mfx.QPI = 20;
  request.mfx.QPP = 21;
  request.mfx.QPB = 22;
  mfxVideoParam result = {};
  result.mfx.RateControlMethod = MFX_RATECONTROL_CQP;
  result.mfx.QPI = result.mfx.QPP = result.mfx.QPB = 30;
  KeepRequestedQp(&result, &request);
  EXPECT_EQ(20, result.mfx.QPI);
  EXPECT_EQ(22, result.mfx.QPB);
  result.mfx.RateControlMethod = MFX_RATECONTROL_CBR;
  result.mfx.QPI = 30;
  KeepRequestedQp(&result, &request);
  EXPECT_EQ(30, result.mfx.QPI);
}

// Zero sizes keep the crop and only align the stored size. Width rises to a multiple of 16 and
// height, with PicStruct left at 0, to a multiple of 32: 641x481 is stored as 656x512.
TEST(SetFrameSize, SizesAndAlignment) {
  mfxFrameInfo info = {};
  info.Width = 1918;
  info.Height = 1080;
  info.CropW = 1918;
  info.CropH = 1080;
  EXPECT_EQ(S_OK, SetFrameSize(&info, 0, 0));
  EXPECT_EQ(1920, info.Width);
  EXPECT_EQ(1088, info.Height);
  EXPECT_EQ(1918, info.CropW);
  EXPECT_EQ(S_OK, SetFrameSize(&info, 641, 481));
  EXPECT_EQ(656, info.Width);
  EXPECT_EQ(512, info.Height);
  EXPECT_EQ(641, info.CropW);
  EXPECT_EQ(481, info.CropH);
  EXPECT_EQ(E_POINTER, SetFrameSize(nullptr, 1, 1));
}

// Times in 100 ns units are scaled by 9/1000 and the fraction is dropped: 333667 gives 3003. The
// result is unsigned, so a negative time is read back through mfxI64. Exactly -10000000 marks an
// unknown time and does not become -90000.
TEST(ConvertToMfxTime, NinetyKilohertzAndTheUnknownMark) {
  EXPECT_EQ(90000u, ConvertToMfxTime(10000000));
  EXPECT_EQ(3003u, ConvertToMfxTime(333667));
  EXPECT_EQ(-45000, static_cast<mfxI64>(ConvertToMfxTime(-5000000)));
  EXPECT_EQ(MFX_TIMESTAMP_UNKNOWN, ConvertToMfxTime(-10000000));
  EXPECT_EQ(0u, ConvertToMfxTime(0));
}

}  // namespace
