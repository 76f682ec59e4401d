/*
 * Turns the filter's settings and the input media type into one NVENC session configuration. The
 * picture size is checked first, then rate control and frame rate are set, and the output format
 * comes last and may override bit rates and B frames. The order therefore matters: the format
 * switch works on values the earlier steps left. An output kind of 2 adds slice and RTP values at
 * the end.
 */
#include "NvencSettingsMapping.h"

#include <vfwmsgs.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "MediaTypeUtilities.h"
#include "OutputFormats.h"

namespace {

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// The FrameRate setting as a fraction; false when the rate must come from the input.
bool FrameRateFraction(float frameRate, int* numerator, int* denominator) {
    // Not above 0 (the default -1 and not-a-number included), or too large
    // for the thousandths to fit: the input's rate.
    if (!(frameRate > 0.0f) || frameRate >= 2147483.0f) return false;
    // Both NTSC rates get their exact 1001 fraction; the tolerance is needed because neither value
    // has an exact float. Other rates go to thousandths, cut rather than rounded: 12.5 becomes
    // 12500/1000.
    const double rate = frameRate;
    if (std::fabs(rate - 29.97) < 0.01) {
        *numerator = 30000;
        *denominator = 1001;
    } else if (std::fabs(rate - 59.94) < 0.01) {
        *numerator = 60000;
        *denominator = 1001;
    } else {
        *numerator = static_cast<int>(rate * 1000.0);
        *denominator = 1000;
    }
    return true;
}

}  // namespace

HRESULT MapNvencSettings(const H264EncoderSettings& s, int outputKind, const AM_MEDIA_TYPE* inputType,
                         NvencSettingsMapping* m) {
    // Fields not set below rely on this zero, such as constQP under CBR, or sliceCount and the RTP
    // values outside kind 2. A failing return leaves the mapping zeroed or partly filled.
    memset(m, 0, sizeof(*m));
    NvEncSessionConfig& c = m->config;
    const BITMAPINFOHEADER* header = inputType ? GetBitmapInfoHeader(inputType) : nullptr;
    if (!header) return VFW_E_INVALID_MEDIA_TYPE;
    // A negative biHeight marks a top-down picture. Widening before the negation keeps the lowest
    // 32-bit value from overflowing.
    const LONGLONG absoluteHeight = header->biHeight < 0 ? -static_cast<LONGLONG>(header->biHeight) : header->biHeight;
    // The buffer pairs and the RTP buffer are sized width x height x 3.
    if (header->biWidth < 0 || static_cast<LONGLONG>(header->biWidth) * absoluteHeight * 3 > INT_MAX)
        return VFW_E_INVALID_MEDIA_TYPE;
    // A 1921 x 1082 input is encoded as 1920 x 1080, while sourceHeight stays 1082.
    c.width = header->biWidth & ~1;
    c.height = static_cast<int>(absoluteHeight) & ~3;
    m->sourceHeight = static_cast<int>(absoluteHeight) & ~1;
    c.presetGUID = NV_ENC_PRESET_DEFAULT_GUID;
    c.pictureStructure = s.EnableSuperCompression ? 2 : 1;
    c.bFrames = Clamp(s.PFrameInterval, 0, 2);
    // Outside the frames unit, an interval of 10 with 2 B frames gives (10 - 1) x 3 + 1 = 28
    // frames.
    if (s.IFrameIntervalUnit == H264FRAMEINTERVALUNIT_FRAMES)
        c.gopLength = s.IFrameInterval;
    else if (c.bFrames > 0 && s.IFrameInterval > 1)
        c.gopLength = (s.IFrameInterval - 1) * (c.bFrames + 1) + 1;  // IFrameInterval counts anchors
    else
        c.gopLength = s.IFrameInterval;

    if (s.EnableRateControl) {
        c.rateControlMode = NV_ENC_PARAMS_RC_CBR;
        c.averageBitRate = s.BitRate;
        c.maxBitRate = GetMaxBitrateSetting(s);
    } else {
        c.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
        c.averageBitRate = 0;
        c.maxBitRate = 0;
        c.constQP = Clamp(s.QualityFactor, 1, 50);
    }
    c.cavlc = s.SymbolMode != H264SYMBOLMODE_CABAC;

    m->avgTimePerFrame = GetAvgTimePerFrame(inputType);
    m->frameRate = s.FrameRate;
    if (!FrameRateFraction(s.FrameRate, &c.frameRateNum, &c.frameRateDen)) {
        if (m->avgTimePerFrame <= 0 || m->avgTimePerFrame > INT_MAX) return VFW_E_INVALID_MEDIA_TYPE;
        // AvgTimePerFrame counts 100 ns units, so 400000 is 10000000/400000, or 25 frames a
        // second.
        c.frameRateNum = 10000000;
        c.frameRateDen = static_cast<int>(m->avgTimePerFrame);
        ReduceRatio(&c.frameRateNum, &c.frameRateDen);
    }

    // Reduced rates in 64 bits: 94 x 50000000 does not fit 32.
    auto reduceTo = [&c](int percent) {
        // The full average becomes the peak before it is cut, replacing the one from
        // GetMaxBitrateSetting: 1000000 at 94 percent gives peak 1000000 and average 940000. Under
        // constant QP both stay 0.
        c.maxBitRate = c.averageBitRate;
        c.averageBitRate = static_cast<int>(static_cast<LONGLONG>(c.averageBitRate) * percent / 100);
    };
    switch (s.OutputFormat) {
        case H264FORMAT_AUTO:
        case H264FORMAT_STANDARD_H264:
        case H264FORMAT_STANDARD_AVC1:
        case H264FORMAT_ORVO:
        case H264FORMAT_MAIN_RTP:
        case H264FORMAT_IPAD:
            c.profileGUID = NV_ENC_H264_PROFILE_MAIN_GUID;
            break;
        case H264FORMAT_IPOD:
            c.profileGUID = NV_ENC_H264_PROFILE_BASELINE_GUID;
            // Under CBR constQP is still 0, so this cap acts on constant QP alone.
            if (c.constQP > 15) c.constQP = 15;
            reduceTo(93);
            // The Baseline profile has no B slices.
            c.bFrames = 0;
            break;
        case H264FORMAT_PSP:
            c.profileGUID = NV_ENC_H264_PROFILE_MAIN_GUID;
            c.bFrames = 0;
            break;
        case H264FORMAT_BASELINE_H264:
        case H264FORMAT_BASELINE_AVC1:
        case H264FORMAT_BASELINE_RTP:
            c.profileGUID = NV_ENC_H264_PROFILE_BASELINE_GUID;
            reduceTo(94);
            c.bFrames = 0;
            break;
        case H264FORMAT_HIGH_H264:
        case H264FORMAT_HIGH_AVC1:
            c.profileGUID = NV_ENC_H264_PROFILE_HIGH_GUID;
            break;
        default:
            break;  // the preset's profile
    }

    m->lengthPrefixed = outputKind != 0;
    if (outputKind == 2) {
        // Rounds up, so a partial last row gets its own slice: 1080 lines give 68.
        c.sliceCount = static_cast<int>((absoluteHeight + 15) / 16);  // one per macroblock row
        m->rtpMode = 2;
        m->maxRtpPacketLength = s.MaxRtpPacketLength;
        m->rtpPayloadType = s.RtpPayloadType;
        m->rtpSsrc = static_cast<int>(s.RtpSynchronizationSourceIdentifier);
    }
    return S_OK;
}
