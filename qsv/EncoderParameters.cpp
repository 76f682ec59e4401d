/*
 * Translates settings to and from Media SDK parameters and derives the values that depend on
 * picture size and frame rate. ApplyPreset is the centre: it rebuilds the parameter structure,
 * then reads a bit rate off a curve of pixels per frame, scaled by preset. CopyConfigToParam calls
 * it on both sides of its own writes, so the order there decides which values last. Results go
 * into structures the caller owns, and extension buffers are edited in place.
 */
#include "EncoderParameters.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The result points into the caller's own buffer, so a write through it changes the attached
// option. The cast works because the header is the first member of the option.
mfxExtCodingOption* FindCodingOption(const mfxVideoParam* params) {
  if (!params->ExtParam) return nullptr;
  for (mfxU16 i = 0; i < params->NumExtParam; ++i) {
    mfxExtBuffer* buffer = params->ExtParam[i];
    if (buffer && buffer->BufferId == MFX_EXTBUFF_CODING_OPTION) return reinterpret_cast<mfxExtCodingOption*>(buffer);
  }
  return nullptr;
}

// r + 0.5 truncated to its low 32 bits.
mfxU32 RoundToU32(double value) { return static_cast<mfxU32>(static_cast<mfxI64>(value + 0.5)); }

void AddAvcBitratePoints(CPiecewiseLinear* function) {
  // Pixels per frame at 30 frames a second -> kbit/s.
  function->AddPoint(25344, 225);
  function->AddPoint(101376, 1000);
  // For example, 720 x 576 at 30 frames a second gives 414720 and hits this point: 4000 kbit/s
  // before scaling.
  function->AddPoint(414720, 4000);
  function->AddPoint(2058240, 5000);
}

}  // namespace

void KeepRequestedQp(mfxVideoParam* result, const mfxVideoParam* request) {
  // The SDK keeps the QPs in the same storage as the initial delay and the bit rates. Writing them
  // under another rate control method would overwrite those values.
  if (result->mfx.RateControlMethod != MFX_RATECONTROL_CQP) return;
  result->mfx.QPI = request->mfx.QPI;
  result->mfx.QPP = request->mfx.QPP;
  result->mfx.QPB = request->mfx.QPB;
}

bool IsCavlcEnabled(const mfxVideoParam* params) {
  const mfxExtCodingOption* option = FindCodingOption(params);
  return option && option->CAVLC == MFX_CODINGOPTION_ON;
}

mfxStatus CopyParamToConfig(VideoEncoderConfig* config, const mfxVideoParam* params) {
  if (!config || !params) return MFX_ERR_NULL_PTR;
  const mfxInfoMFX& mfx = params->mfx;
  config->Profile = mfx.CodecProfile;
  config->Level = mfx.CodecLevel;
  config->PSControl.GopPicSize = mfx.GopPicSize;
  config->PSControl.GopRefDist = mfx.GopRefDist;
  config->PSControl.NumSlice = mfx.NumSlice;
  config->PSControl.BufferSizeInKB = mfx.BufferSizeInKB;
  config->PCControl = mfx.FrameInfo.PicStruct;
  // The visible size is reported, not the aligned one: 1080 rows, not 1088.
  config->FrameControl.width = mfx.FrameInfo.CropW;
  config->FrameControl.height = mfx.FrameInfo.CropH;
  config->FrameControl.frameRateN = mfx.FrameInfo.FrameRateExtN;
  config->FrameControl.frameRateD = mfx.FrameInfo.FrameRateExtD;
  config->RCControl.rc_method = mfx.RateControlMethod;
  config->RCControl.bitrate = mfx.TargetKbps;
  config->RCControl.qp = mfx.QPI;
  config->TargetUsage = mfx.TargetUsage;
  config->CodingMode = IsCavlcEnabled(params) ? 1 : 0;
  return MFX_ERR_NONE;
}

mfxStatus CopyConfigToParam(const VideoEncoderConfig* config, mfxVideoParam* params) {
  if (!config || !params) return MFX_ERR_NULL_PTR;
  // This first pass rejects an unsupported preset before a manual word is written. With preset 0
  // it does nothing.
  const mfxStatus status = ApplyPreset(params, config->Preset);
  if (status < MFX_ERR_NONE) return status;
  mfxInfoMFX& mfx = params->mfx;
  mfx.CodecLevel = static_cast<mfxU16>(config->Level);
  mfx.CodecProfile = static_cast<mfxU16>(config->Profile);
  mfx.FrameInfo.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  mfx.FrameInfo.FrameRateExtN = config->FrameControl.frameRateN;
  mfx.FrameInfo.FrameRateExtD = config->FrameControl.frameRateD;
  mfx.GopRefDist = static_cast<mfxU16>(config->PSControl.GopRefDist & 0xFF);
  mfx.GopPicSize = static_cast<mfxU16>(config->PSControl.GopPicSize);
  mfx.BufferSizeInKB = static_cast<mfxU16>(config->PSControl.BufferSizeInKB);
  mfx.NumSlice = static_cast<mfxU16>(config->PSControl.NumSlice);
  mfx.RateControlMethod = static_cast<mfxU16>(config->RCControl.rc_method);
  if (config->RCControl.rc_method == MFX_RATECONTROL_CQP) {
    const DWORD qp = config->RCControl.qp;
    mfx.QPI = static_cast<mfxU16>(qp);
    mfx.QPP = static_cast<mfxU16>(qp + 1 < 51 ? qp + 1 : 51);
    mfx.QPB = static_cast<mfxU16>(qp + 2 < 51 ? qp + 2 : 51);
  } else {
    mfx.TargetUsage = static_cast<mfxU16>(config->TargetUsage & 0xFF);
    mfx.TargetKbps = static_cast<mfxU16>(config->RCControl.bitrate);
    mfx.MaxKbps = static_cast<mfxU16>(config->RCControl.bitrate);
  }
  // A zero size means "not set" and keeps the crop already in the parameters.
  if (config->FrameControl.width) mfx.FrameInfo.CropW = static_cast<mfxU16>(config->FrameControl.width);
  if (config->FrameControl.height) mfx.FrameInfo.CropH = static_cast<mfxU16>(config->FrameControl.height);
  if (mfx.CodecId == MFX_CODEC_AVC) {
    mfxExtCodingOption* option = FindCodingOption(params);
    if (option) option->CAVLC = config->CodingMode == 1 ? MFX_CODINGOPTION_ON : MFX_CODINGOPTION_OFF;
  }
  // A nonzero preset clears the manual GOP, level and rate control words again, but keeps the
  // frame description. Its bit rate therefore follows the size and frame rate just written.
  ApplyPreset(params, config->Preset);
  return MFX_ERR_NONE;
}

HRESULT SetFrameSize(mfxFrameInfo* frame, mfxU16 width, mfxU16 height) {
  if (!frame) return E_POINTER;
  if (height) {
    frame->Height = height;
    frame->CropH = height;
  }
  if (width) {
    frame->Width = width;
    frame->CropW = width;
  }
  // Rounds up even when no new size was given; the crop keeps the visible size. 1920 x 1080
  // becomes 1920 x 1088 with a crop height of 1080.
  frame->Width = static_cast<mfxU16>((frame->Width + 15) & ~15);
  frame->Height = static_cast<mfxU16>((frame->Height + 31) & ~31);
  return S_OK;
}

mfxStatus ApplyPreset(mfxVideoParam* params, mfxU32 preset) {
  if (!params) return MFX_ERR_NULL_PTR;
  if (preset == 0) return MFX_ERR_NONE;
  const mfxFrameInfo frame = params->mfx.FrameInfo;
  const mfxU32 codec = params->mfx.CodecId;
  const mfxU16 savedKbps = params->mfx.TargetKbps;
  // The coding option stays attached, so that its settings survive a preset.
  mfxExtBuffer** const ext = params->ExtParam;
  const mfxU16 extCount = params->NumExtParam;
  // Whatever was not saved above is lost, IOPattern and AsyncDepth included, so a caller has to
  // set those after the preset.
  std::memset(params, 0, sizeof(*params));
  params->mfx.FrameInfo = frame;
  params->mfx.CodecId = codec;
  params->ExtParam = ext;
  params->NumExtParam = extCount;
  params->mfx.GopRefDist = 3;
  params->mfx.GopPicSize = 16;
  params->mfx.TargetKbps = savedKbps;
  params->mfx.MaxKbps = savedKbps;
  switch (preset) {
    case 1:
      params->mfx.TargetUsage = 4;
      break;
    case 2:
      params->mfx.TargetUsage = 1;
      break;
    case 3:
      params->mfx.TargetUsage = 7;
      break;
    case 4:
      params->mfx.TargetUsage = 4;
      params->mfx.NumRefFrame = 1;
      // A distance of 1 means no B frames, so no frame waits for a later one, and an AsyncDepth of
      // 1 keeps a single frame in flight.
      params->mfx.GopRefDist = 1;
      params->mfx.RateControlMethod = MFX_RATECONTROL_VBR;
      params->AsyncDepth = 1;
      break;
    default:
      return MFX_ERR_UNSUPPORTED;
  }
  mfxFrameInfo& info = params->mfx.FrameInfo;
  // The bit rate below needs a picture area, so a missing size is replaced here.
  if (info.CropW == 0 || info.CropH == 0) {
    info.CropW = 720;
    info.CropH = 576;
  }
  CPiecewiseLinear bitrates;
  const bool avc = codec == MFX_CODEC_AVC;
  if (avc) {
    AddAvcBitratePoints(&bitrates);
    info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    params->mfx.CodecProfile = 100;
  }
  const double rate = FrameRateFromRatio(info.FrameRateExtN, info.FrameRateExtD);
  // Low latency respects a bit rate that was already set; the other presets replace it when the
  // curve gives one.
  if (savedKbps != 0 && preset == 4) return MFX_ERR_NONE;
  const double y = ScaleBitrateForPreset(avc ? &bitrates : nullptr, preset,
                                         rate * info.CropW * info.CropH / 30.0);
  // Codecs other than AVC have no curve and yield 0, so they keep the saved bit rate.
  if (!(y > 0)) return MFX_ERR_NONE;
  const mfxU16 kbps = static_cast<mfxU16>(static_cast<mfxI64>(y));
  params->mfx.TargetKbps = kbps;
  params->mfx.MaxKbps = kbps;
  // A positive result below 1 kbit/s truncates to 0, which is reported as unsupported.
  return kbps != 0 ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED;
}

double ScaleBitrateForPreset(const CPiecewiseLinear* bitrates, mfxU32 preset, double x) {
  if (!bitrates || preset > 4) return 0.0;
  // At 4000 kbit/s on the curve, preset 2 gives 4000, preset 3 gives 2000 and the remaining ones
  // 3000.
  switch (preset) {
    case 2:
      return bitrates->Evaluate(x);
    case 3:
      return bitrates->Evaluate(x) * 0.5;
    default:
      return bitrates->Evaluate(x) * 0.75;
  }
}

double FrameRateFromRatio(mfxU32 numerator, mfxU32 denominator) {
  if (numerator == 0 || denominator == 0) return 0.0;
  return static_cast<double>(numerator) / denominator;
}

mfxU16 EstimateDefaultBitrate(mfxU32 codec, mfxU16 targetUsage, mfxU32 width, mfxU32 height, double frameRate) {
  CPiecewiseLinear bitrates;
  if (codec == MFX_CODEC_AVC) {
    // The extra origin point lets small pictures scale down towards zero; the preset curve has no
    // such point.
    bitrates.AddPoint(0, 0);
    AddAvcBitratePoints(&bitrates);
  }
  const double x = static_cast<mfxU32>(width * height) * frameRate / 30.0;
  if (x == 0) return 0;
  double y = bitrates.Evaluate(x);
  // The factors match the presets that set these usages: 7 halves the rate, 1 takes it in full,
  // others take three quarters.
  if (targetUsage == 7) {
    y *= 0.5;
  } else if (targetUsage != 1) {
    y *= 0.75;
  }
  return static_cast<mfxU16>(static_cast<mfxI64>(y));
}

mfxStatus FrameRateToRatio(double frameRate, mfxU32* numerator, mfxU32* denominator) {
  if (!numerator || !denominator) return MFX_ERR_NULL_PTR;
  mfxU32 whole = RoundToU32(frameRate);
  if (std::fabs(whole - frameRate) < 0.0001) {
    *numerator = whole;
    *denominator = 1;
    return MFX_ERR_NONE;
  }
  // Tried only after the whole-number test. 29.97 rounds to 30 here and 30000 differs from
  // 29999.97 by far less than 10, giving 30000/1001. 12.5 fails both tests and becomes
  // 125000/10000.
  whole = RoundToU32(frameRate * 1.001);
  if (std::fabs(whole * 1000.0 - frameRate * 1001.0) < 10) {
    *numerator = whole * 1000;
    *denominator = 1001;
    return MFX_ERR_NONE;
  }
  *numerator = RoundToU32(frameRate * 10000);
  *denominator = 10000;
  return MFX_ERR_NONE;
}

mfxStatus DisplayAspectToPixelAspect(mfxU32 aspectW, mfxU32 aspectH, mfxU32 width, mfxU32 height,
                                     mfxU16* pixelW, mfxU16* pixelH) {
  if (!pixelW || !pixelH) return MFX_ERR_NULL_PTR;
  // Zeros must be turned away before the divisions below.
  if (aspectW == 0 || aspectH == 0 || width == 0 || height == 0) {
    std::printf("\nReturn on error: error code %d,\t%s\t%d\n\n", MFX_ERR_UNDEFINED_BEHAVIOR, "EncoderParameters.cpp",
                __LINE__);
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  }
  const mfxU32 divisor = GreatestCommonDivisor(width, height);
  const mfxU32 w = static_cast<mfxU16>(width / divisor);
  const mfxU32 h = static_cast<mfxU16>(height / divisor);
  mfxU32 pw;
  mfxU32 ph;
  // Cross-multiplying compares the ratios exactly, without rounding. 720 x 576 reduces to 5 x 4,
  // so at 4:3 the pixel aspect is 16:15. The result is not reduced: 1920 x 1080 at 16:9 gives
  // 144:144.
  if (aspectW * 3 == aspectH * 4) {
    pw = h * 4;
    ph = w * 3;
  } else if (aspectW * 9 == aspectH * 16) {
    pw = h * 16;
    ph = w * 9;
  } else if (aspectW * 100 == aspectH * 221) {
    pw = h * 221;
    ph = w * 100;
  } else if (h * aspectW == w * aspectH) {
    pw = 1;
    ph = 1;
  } else {
    // In thousandths: the ratio itself, not its whole part.
    pw = static_cast<mfxU32>(static_cast<double>(h * aspectW) / (w * aspectH) * 1000.0);
    // 720 x 576 shown at 3:2 gives 12/10, stored as 1200:1000.
    ph = 1000;
  }
  *pixelW = static_cast<mfxU16>(pw);
  *pixelH = static_cast<mfxU16>(ph);
  return MFX_ERR_NONE;
}

mfxU32 GreatestCommonDivisor(mfxU32 a, mfxU32 b) {
  // With one zero the other number is returned, and two zeros give 0, so a caller that divides by
  // the result must exclude that case.
  if (b == 0) return a;
  if (a == 0) return b;
  mfxU32 larger = a > b ? a : b;
  mfxU32 smaller = a > b ? b : a;
  // Euclid's steps: 720 and 576 leave 144, then 576 and 144 leave 0, so the answer is 144.
  while (smaller != 0) {
    const mfxU32 rest = larger % smaller;
    larger = smaller;
    smaller = rest;
  }
  return larger;
}
