#pragma once
// What the NVENC engine makes of the filter's settings record, its output
// kind and the input media type: the session configuration (without the
// output callback) and the engine values beside it.

#include <windows.h>
#include <strmif.h>

#include "H264EncoderSettings.h"
#include "NvHWEncoder.h"

struct NvencSettingsMapping {
    NvEncSessionConfig config;
    int sourceHeight;            // |biHeight| rounded down to even
    float frameRate;             // the FrameRate setting, for the rate converter
    LONGLONG avgTimePerFrame;    // of the input type
    int lengthPrefixed;
    int rtpMode;                 // 2 in RTP mode, else 0
    int maxRtpPacketLength;
    int rtpPayloadType;
    int rtpSsrc;
};

// VFW_E_INVALID_MEDIA_TYPE for a type without a usable bitmap header, for a
// picture whose buffers would not fit 32-bit sizes, and when the frame rate
// comes from the input while its AvgTimePerFrame is not a positive 32-bit
// value (a rate of n/0 is no rate).
HRESULT MapNvencSettings(const H264EncoderSettings& settings, int outputKind, const AM_MEDIA_TYPE* inputType,
                         NvencSettingsMapping* mapping);
