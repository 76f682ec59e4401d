// The NVENC engine's entries for the settings and the input type.

#include <vfwmsgs.h>

#include "CudaNvenc.h"
#include "MediaTypeUtilities.h"
#include "NvencSettingsMapping.h"

// Turns the encoder settings and the input type into the session configuration and the members
// that the streaming and output code reads. SetMediaType goes through ApplySettings, which maps
// into a local structure first and then, under m_ControlSection, either compares it with the
// running configuration or stores it and calls SetParams when it differs.
HRESULT CUDANvenc::ApplySettings(const H264EncoderSettings* settings, int outputKind, const AM_MEDIA_TYPE* inputType,
                                 CPrecisionTimeStampHelperH264* timeStampHelper) {
    if (!settings) return E_POINTER;
    CAutoLock control(&m_ControlSection);
    NvencSettingsMapping mapping;
    const HRESULT mapped = MapNvencSettings(*settings, outputKind, inputType, &mapping);
    // The callback fields are filled in before the comparisons below, since m_Config holds them
    // too.
    mapping.config.outputCallback = &CUDANvenc::OutputCallback;
    mapping.config.callbackContext = this;
    if (m_nState == 3) {
        // A running encoder keeps its configuration: the threads read it.
        if (FAILED(mapped)) return mapped;
        return mapping.config == m_Config ? S_OK : VFW_E_WRONG_STATE;
    }

    const NvEncSessionConfig previous = m_Config;
    m_pTimeStampHelper = timeStampHelper;
    memset(&m_Config, 0, sizeof(m_Config));
    if (FAILED(mapped)) return mapped;
    m_mtIn = *inputType;
    m_nSourceHeight = mapping.sourceHeight;
    m_fFrameRate = mapping.frameRate;
    if (mapping.avgTimePerFrame > 0) m_RateConverterDriver.m_rateConverter.m_rtInputFrameDuration = mapping.avgTimePerFrame;
    m_bLengthPrefixed = mapping.lengthPrefixed;
    m_nRtpMode = mapping.rtpMode;
    m_nMaxRtpPacketLength = mapping.maxRtpPacketLength;
    m_nRtpPayloadType = mapping.rtpPayloadType;
    m_nRtpSsrc = mapping.rtpSsrc;
    m_Config = mapping.config;
    if (m_Config == previous) return S_OK;
    const HRESULT hr = SetParams(FALSE);
    // Clearing the configuration keeps a retry with the same settings from being taken for
    // unchanged and skipping SetParams.
    if (FAILED(hr)) memset(&m_Config, 0, sizeof(m_Config));
    return hr;
}

// Handles direction 0 and accepts other directions without action. The settings are applied before
// the subtype is judged, so a refused subtype leaves them, and m_nInputSubtype, in place.
HRESULT CUDANvenc::SetMediaType(int direction, const AM_MEDIA_TYPE* mediaType, const H264EncoderSettings* settings,
                                CPrecisionTimeStampHelperH264* timeStampHelper) {
    if (direction != 0) return S_OK;
    const HRESULT hr = ApplySettings(settings, kNvencOutputStartCodes, mediaType, timeStampHelper);
    if (FAILED(hr)) return hr;
    m_nInputSubtype = ClassifyInputSubtype(mediaType);
    switch (m_nInputSubtype) {
        case INPUT_SUBTYPE_YV12:
        case INPUT_SUBTYPE_I420:
        case INPUT_SUBTYPE_IYUV:
        case INPUT_SUBTYPE_NV12:
            return S_OK;
    }
    return VFW_E_INVALID_MEDIA_TYPE;
}
