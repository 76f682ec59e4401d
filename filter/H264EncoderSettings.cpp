/*
 * Supplies the default settings record and repairs one that was read from storage.
 * FillDefaultSettings and ValidateStoredSettings draw on the same constants, so a rejected field
 * ends up with the value a fresh record has. The remaining functions derive the output format and
 * the maximum bit rate that suit the engine in use. Nothing is kept between calls: each function
 * works on the record or value it is given.
 */
#include "H264EncoderSettings.h"

#include <cstring>

#include "RtpClock.h"

namespace {

// The documented defaults of the stored fields.
const LONG kDefaultQualityFactor = 28;
const LONG kDefaultIFrameInterval = 12;
const LONG kDefaultPFrameInterval = 1;
const LONG kDefaultSymbolMode = H264SYMBOLMODE_CABAC;
const float kDefaultFrameRate = -1.0f;
const LONG kDefaultBitRate = 5000000;
const LONG kDefaultIdrInterval = 1;
const LONG kDefaultMaxRtpPacketLength = 1250;
const LONG kDefaultRtpPayloadType = 97;
const LONG kDefaultRtpSlicingMethod = H264RTPSLICINGMETHOD_MACROBLOCKROW;

const LONG kMinBitRate = 500;
const LONG kMaxBitRate = 50000000;
const LONG kMinRtpPacketLength = 142;
const LONG kMaxEncodingThreads = 8;

bool InRange(LONG value, LONG low, LONG high) { return value >= low && value <= high; }

// An outside value takes the fallback, not the nearest limit: a QualityFactor of 60 becomes 28,
// not 51.
void KeepInRange(LONG* value, LONG low, LONG high, LONG fallback) {
    if (!InRange(*value, low, high)) *value = fallback;
}

// 1.2 x the bit rate, truncated, without leaving the 32-bit range.
LONG AutomaticMaxBitRate(LONG bitRate) {
    const double value = static_cast<double>(bitRate) * 1.2;
    // Converting a double outside the range of LONG is undefined, so the limits are tested first:
    // 2000000000 x 1.2 gives 0x7FFFFFFF.
    if (value >= 2147483647.0) return 0x7FFFFFFF;
    if (value <= -2147483648.0) return static_cast<LONG>(0x80000000u);
    return static_cast<LONG>(value);
}

}  // namespace

void FillDefaultSettings(H264EncoderSettings* s) {
    // Clears the reserved and padding bytes too, so that the stored record has no indeterminate
    // bytes. The fields not set below keep 0, which for MaxBitRate means no limit.
    std::memset(s, 0, sizeof *s);
    s->QualityFactor = kDefaultQualityFactor;
    s->IFrameInterval = kDefaultIFrameInterval;
    s->PFrameInterval = kDefaultPFrameInterval;
    s->SymbolMode = kDefaultSymbolMode;
    s->FrameRate = kDefaultFrameRate;
    s->BitRate = kDefaultBitRate;
    s->IdrInterval = kDefaultIdrInterval;
    s->MaxRtpPacketLength = kDefaultMaxRtpPacketLength;
    s->RtpPayloadType = kDefaultRtpPayloadType;
    s->RtpSlicingMethod = kDefaultRtpSlicingMethod;
    LARGE_INTEGER counter = {}, frequency = {};
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    // 90 kHz ticks of the counter, computed without the overflow of
    // counter x 90000 on a machine that has run for months.
    s->RtpSynchronizationSourceIdentifier = RtpClock::TicksOf(counter.QuadPart, frequency.QuadPart);
}

// Works in place, and the order matters: the interval unit is settled before the interval, and
// BitRate before the MaxBitRate that is measured against it.
void ValidateStoredSettings(H264EncoderSettings* s) {
    // Derived from the media types when streaming starts; never stored state.
    s->Width = s->Height = s->AlignedWidth = s->AlignedHeight = s->InputHeight = 0;
    s->Reserved52 = 0;
    s->HeaderOnly = 0;
    std::memset(s->Padding97, 0, sizeof s->Padding97);
    if (s->NalPrefixMode != NAL_PREFIX_START_CODES && s->NalPrefixMode != NAL_PREFIX_LENGTH4 &&
        s->NalPrefixMode != NAL_PREFIX_RTP)
        s->NalPrefixMode = NAL_PREFIX_START_CODES;

    KeepInRange(&s->QualityFactor, 1, 51, kDefaultQualityFactor);
    KeepInRange(&s->IFrameIntervalUnit, H264FRAMEINTERVALUNIT_PFRAMES, H264FRAMEINTERVALUNIT_FRAMES,
                H264FRAMEINTERVALUNIT_PFRAMES);
    // The limit depends on the unit: an interval of 100 stays when counted in frames, but becomes
    // 12 when counted in P frames.
    KeepInRange(&s->IFrameInterval, 0, s->IFrameIntervalUnit == H264FRAMEINTERVALUNIT_FRAMES ? 121 : 61,
                kDefaultIFrameInterval);
    KeepInRange(&s->PFrameInterval, 0, 2, kDefaultPFrameInterval);
    KeepInRange(&s->SymbolMode, H264SYMBOLMODE_CAVLC, H264SYMBOLMODE_CABAC, kDefaultSymbolMode);
    // Any nonzero value means on and is made 1, rather than being replaced by a default.
    if (s->EnableRateControl != 0) s->EnableRateControl = 1;
    KeepInRange(&s->BitRate, kMinBitRate, kMaxBitRate, kDefaultBitRate);
    KeepInRange(&s->OutputFormat, 0, kOutputFormatCount - 1, H264FORMAT_AUTO);
    KeepInRange(&s->EncodingThreads, 0, kMaxEncodingThreads, 0);
    if (s->IdrInterval < 0) s->IdrInterval = kDefaultIdrInterval;
    KeepInRange(&s->EnableSuperCompression, 0, 1, 0);
    if (s->MaxRtpPacketLength < kMinRtpPacketLength) s->MaxRtpPacketLength = kDefaultMaxRtpPacketLength;
    KeepInRange(&s->RtpPayloadType, 0, 127, kDefaultRtpPayloadType);
    KeepInRange(&s->RtpSlicingMethod, H264RTPSLICINGMETHOD_MAXBUFFERLENGTH, H264RTPSLICINGMETHOD_MACROBLOCKROW,
                kDefaultRtpSlicingMethod);
    // 0 and -1 are modes, not rates, and so are exempt from the range.
    if (s->MaxBitRate != 0 && s->MaxBitRate != -1 && !InRange(s->MaxBitRate, kMinBitRate, kMaxBitRate))
        s->MaxBitRate = 0;
    // A ceiling below the target rate cannot hold: with a BitRate of 5000000, a MaxBitRate of
    // 1000000 becomes 6000000.
    if (s->MaxBitRate > 0 && s->MaxBitRate < s->BitRate) s->MaxBitRate = AutomaticMaxBitRate(s->BitRate);
    if (s->MaxFrameDuration < 0) s->MaxFrameDuration = 0;
}

BOOL DowngradeHighProfileFormat(LONG* outputFormat, BOOL haveQuickSyncEngine) {
    // The comparison relies on the High Profile formats having the highest numbers. A null pointer
    // counts as nothing to change.
    if (!outputFormat || haveQuickSyncEngine || *outputFormat < H264FORMAT_HIGH_H264) return FALSE;
    *outputFormat = *outputFormat == H264FORMAT_HIGH_H264 ? H264FORMAT_STANDARD_H264 : H264FORMAT_STANDARD_AVC1;
    return TRUE;
}

LONG GetMaxBitrateSetting(const H264EncoderSettings& s) {
    if (s.MaxBitRate == 0) return 0x3FFFFFFF;
    // Computed at each call, so an automatic maximum follows later changes of BitRate: 5000000
    // gives 6000000.
    if (s.MaxBitRate == -1) return AutomaticMaxBitRate(s.BitRate);
    return s.MaxBitRate;
}
