#pragma once
// From the Quick Sync settings to the encoder's parameters and back, and the
// values the settings leave open: a preset's parameters and default bit rate,
// the frame-rate ratio, the pixel aspect ratio and the aligned frame size.
// No state, no locks.
#include <windows.h>

#include "EncodeParamBlock.h"
#include "PiecewiseLinear.h"
#include "VideoEncoderConfig.h"
#include "mfx/MfxDefs.h"

// Under constant QP the result keeps the QPs that were asked for.
void KeepRequestedQp(mfxVideoParam* result, const mfxVideoParam* request);
// The first attached coding option decides; false without one.
bool IsCavlcEnabled(const mfxVideoParam* params);

// MFX_ERR_NULL_PTR for a null argument; words the parameters do not carry
// are left as they were.
mfxStatus CopyParamToConfig(VideoEncoderConfig* config, const mfxVideoParam* params);
// A preset other than 0 governs GOP, rate control and target usage: it is
// applied before and again after the manual words.
mfxStatus CopyConfigToParam(const VideoEncoderConfig* config, mfxVideoParam* params);

// Nonzero sizes replace size and crop; then Width is aligned to 16 and
// Height to 32.
HRESULT SetFrameSize(mfxFrameInfo* frame, mfxU16 width, mfxU16 height);

// Presets 0 (none) to 4 (low latency); MFX_ERR_UNSUPPORTED for any other,
// with the parameters already cleared. The frame description, codec,
// extensions and (for presets that keep it) the bit rate survive.
mfxStatus ApplyPreset(mfxVideoParam* params, mfxU32 preset);
double ScaleBitrateForPreset(const CPiecewiseLinear* bitrates, mfxU32 preset, double x);
// 0 when either part is 0.
double FrameRateFromRatio(mfxU32 numerator, mfxU32 denominator);
// kbit/s for a picture size and frame rate at a target usage.
mfxU16 EstimateDefaultBitrate(mfxU32 codec, mfxU16 targetUsage, mfxU32 width, mfxU32 height, double frameRate);

// Whole rates as n/1, NTSC rates as n·1000/1001, others in 1/10000 steps.
mfxStatus FrameRateToRatio(double frameRate, mfxU32* numerator, mfxU32* denominator);
// The pixel aspect of a width x height picture shown at aspectW:aspectH.
mfxStatus DisplayAspectToPixelAspect(mfxU32 aspectW, mfxU32 aspectH, mfxU32 width, mfxU32 height,
                                     mfxU16* pixelW, mfxU16* pixelH);
mfxU32 GreatestCommonDivisor(mfxU32 a, mfxU32 b);
