// IQVH264Encoder: the settings with their ranges, the live ones that reach a
// running software encoder, the ones that renegotiate the output, the engine
// and GPU queries. The members take no lock: each writes single fields of the
// record. A value outside its range is refused and changes nothing.
#include <cmath>

#include "DateText.h"
#include "H264Encoder.h"
#include "H264EncoderPins.h"
#include "Trace.h"
#include "TraceTexts.h"

namespace {

// Both bit rate limits are inclusive. put_BitRate and put_MaxBitRate share them, and
// put_MaxBitRate lets 0 and -1 through as well.
const LONG kLowestBitRate = 500;
const LONG kHighestBitRate = 50000000;
// Serves twice: as the lowest length put_MaxRtpPacketLength takes, and as the threshold below
// which get_MaxRtpPacketLength reports 1250 instead of the stored number.
const LONG kShortestRtpPacket = 142;
// An RTP packet travels in a datagram or behind a 16-bit length.
const LONG kLongestRtpPacket = 65535;
// Time-stamp start values in microseconds that fit the stored 64-bit count.
const double kLargestTimeStampStart = 9223372036854775807.0;

// Both ends belong to the range. Enumeration arguments convert to LONG, so the setters can pass
// their first and last enumerator as limits.
bool InRange(LONG value, LONG low, LONG high) { return value >= low && value <= high; }

// The reconnection's failure once the value is stored.
HRESULT StoredThen(HRESULT reconnection) { return FAILED(reconnection) ? reconnection : S_OK; }

}  // namespace

// Passes on only which setting changed, not its value, so a setter must write the record before it
// calls this.
void CH264Encoder::ApplyLive(LONG change) { m_engineFrame.PostLiveChange(change); }

STDMETHODIMP CH264Encoder::get_QualityFactor(LONG* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = m_engineFrame.m_settings.QualityFactor;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_QualityFactor(LONG newVal) {
    // 1 and 51 are accepted, 0 and 52 are refused.
    if (!InRange(newVal, 1, 51)) return E_INVALIDARG;
    m_engineFrame.m_settings.QualityFactor = newVal;
    // The change is posted without OnSettingsChanged, so a new quality does not renegotiate the
    // output.
    ApplyLive(LIVE_QUALITY);
    return S_OK;
}

STDMETHODIMP CH264Encoder::get_IFrameInterval(LONG* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = m_engineFrame.m_settings.IFrameInterval;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_IFrameInterval(LONG newVal) {
    H264EncoderSettings& s = m_engineFrame.m_settings;
    // An unchanged value leaves before the range check, renegotiates nothing and posts nothing.
    if (newVal == s.IFrameInterval) return S_OK;
    // The upper limit depends on the unit in force: 121 when counting frames, 61 otherwise. A
    // value of 100 passes with H264INTERVALUNIT_FRAME and is refused with the other units, so a
    // caller changing both sets the unit first.
    if (!InRange(newVal, 0, s.IFrameIntervalUnit == H264INTERVALUNIT_FRAME ? 121 : 61)) return E_INVALIDARG;
    // Kept because the next line overwrites it, and the test below needs both sides. Going from 30
    // to 1 or from 1 to 30 renegotiates the output; going from 30 to 60 does not.
    const LONG old = s.IFrameInterval;
    s.IFrameInterval = newVal;
    HRESULT hr = S_OK;
    // Every picture an I picture, or no longer: the output type changes.
    if (old == 1 || newVal == 1) hr = OnSettingsChanged();
    // Posted even when the renegotiation failed, because the value is already stored. The failure
    // is still what the caller gets back.
    ApplyLive(LIVE_IFRAME_INTERVAL);
    return StoredThen(hr);
}

STDMETHODIMP CH264Encoder::get_PFrameInterval(LONG* pVal) {
    if (!pVal) return E_INVALIDARG;
    H264EncoderSettings& s = m_engineFrame.m_settings;
    // This getter can write: a number above 2 is lowered in the record itself, not just in the
    // answer. put_PFrameInterval refuses such numbers, so one found here was put into the record
    // some other way.
    if (s.PFrameInterval > 2) s.PFrameInterval = 2;
    *pVal = s.PFrameInterval;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_PFrameInterval(LONG newVal) {
    // The cast covers both ends with one comparison: -1 becomes 4294967295 and fails the test just
    // as 3 does.
    if (static_cast<ULONG>(newVal) > 2) return E_INVALIDARG;
    m_engineFrame.m_settings.PFrameInterval = newVal;
    // There is no test for an unchanged value here, so each accepted call goes through
    // OnSettingsChanged.
    return StoredThen(OnSettingsChanged());
}

STDMETHODIMP CH264Encoder::get_SymbolMode(eH264SYMBOLMODE* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = static_cast<eH264SYMBOLMODE>(m_engineFrame.m_settings.SymbolMode);
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_SymbolMode(eH264SYMBOLMODE newVal) {
    if (newVal != H264SYMBOL_CAVLC && newVal != H264SYMBOL_CABAC) return E_INVALIDARG;
    m_engineFrame.m_settings.SymbolMode = newVal;
    // A failure returned here does not undo the store: get_SymbolMode already reports the new
    // mode.
    return StoredThen(OnSettingsChanged());
}

STDMETHODIMP CH264Encoder::get_FrameRate(float* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = m_engineFrame.m_settings.FrameRate;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_FrameRate(float newVal) {
    m_engineFrame.m_settings.FrameRate = newVal;
    return StoredThen(OnSettingsChanged());
}

// The record holds a number, not a VARIANT_BOOL. Anything above 0 reads as VARIANT_TRUE, while 0
// and negative numbers read as VARIANT_FALSE.
STDMETHODIMP CH264Encoder::get_EnableRateControl(VARIANT_BOOL* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = m_engineFrame.m_settings.EnableRateControl > 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_EnableRateControl(VARIANT_BOOL newVal) {
    // Any nonzero input becomes 1. A caller passing 1 and one passing VARIANT_TRUE, which is -1,
    // therefore both match a stored 1 and return below without renegotiating.
    const LONG value = newVal ? 1 : 0;
    if (value == m_engineFrame.m_settings.EnableRateControl) return S_OK;
    m_engineFrame.m_settings.EnableRateControl = value;
    return StoredThen(OnSettingsChanged());
}

STDMETHODIMP CH264Encoder::get_BitRate(LONG* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = m_engineFrame.m_settings.BitRate;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_BitRate(LONG newVal) {
    Trace("\n put_BitRate %d ", static_cast<int>(newVal));
    if (!InRange(newVal, kLowestBitRate, kHighestBitRate)) return E_INVALIDARG;
    m_engineFrame.m_settings.BitRate = newVal;
    // Reaches the encoder as a live change, so the bit rate can be altered repeatedly without
    // going through OnSettingsChanged.
    ApplyLive(LIVE_BIT_RATE);
    return S_OK;
}

// The record keeps no encoding speed: the setting is not implemented.
STDMETHODIMP CH264Encoder::get_EncodingSpeed(eH264ENCODINGSPEED* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = static_cast<eH264ENCODINGSPEED>(0);
    // The out value has been set to 0 by now, so a caller that ignores the failure does not read
    // an uninitialised variable.
    return E_NOTIMPL;
}

STDMETHODIMP CH264Encoder::put_EncodingSpeed(eH264ENCODINGSPEED newVal) {
    // The range check comes first so that a caller can tell a wrong number from a proper one that
    // is not supported. Neither is stored.
    if (!InRange(newVal, H264SPEED_1, H264SPEED_4)) return E_INVALIDARG;
    return E_NOTIMPL;
}

STDMETHODIMP CH264Encoder::get_EncodingThreads(eH264ENCODINGTHREADS* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = static_cast<eH264ENCODINGTHREADS>(m_engineFrame.m_settings.EncodingThreads);
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_EncodingThreads(eH264ENCODINGTHREADS newVal) {
    Trace("\n put_EncodingThreads %d ", static_cast<int>(newVal));
    // The unsigned cast turns negative numbers into large ones, so this single test admits exactly
    // 0 up to H264THREAD_8.
    if (static_cast<ULONG>(newVal) > H264THREAD_8) return TraceError(E_INVALIDARG, __LINE__, "encoder");
    // Returning here spares an unchanged thread count the renegotiation below.
    if (newVal == m_engineFrame.m_settings.EncodingThreads) return S_OK;
    m_engineFrame.m_settings.EncodingThreads = newVal;
    return StoredThen(OnSettingsChanged());
}

STDMETHODIMP CH264Encoder::get_OutputFormat(eH264OUTPUTFORMAT* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = static_cast<eH264OUTPUTFORMAT>(m_engineFrame.m_settings.OutputFormat);
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_OutputFormat(eH264OUTPUTFORMAT newVal) { return SetOutputFormat(newVal); }

// Shared by put_OutputFormat and put_RestrictAvailableOutputFormats. All checks come before the
// store, so a refused format leaves the record and the connections as they were.
HRESULT CH264Encoder::SetOutputFormat(LONG format) {
    if (!InRange(format, H264FORMAT_AUTO, H264FORMAT_HIGH_AVC1)) return E_INVALIDARG;
    const bool anyEngineObject = m_pQuickSync || m_pNvenc || m_pCudaEncoder;
    // Formats from H264FORMAT_HIGH_H264 upward need at least one engine object. It only has to
    // exist; whether it is active at the moment is not asked.
    if (format >= H264FORMAT_HIGH_H264 && !anyEngineObject) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    // Both states must be read before the store, since whether an engine is active can change with
    // the format. After the store the earlier answer could no longer be had.
    const bool quickSyncBefore = IsQuickSyncActive() != FALSE;
    const bool cudaBefore = IsCudaActive() != FALSE;
    // With the restriction on, only the three AVC1 formats pass. The automatic format is refused
    // too.
    if (m_bRestrictFormats && format != H264FORMAT_STANDARD_AVC1 && format != H264FORMAT_BASELINE_AVC1 &&
        format != H264FORMAT_HIGH_AVC1)
        return E_INVALIDARG;
    H264EncoderSettings& s = m_engineFrame.m_settings;
    // Stands after the checks, so even the current format is refused if it no longer passes them.
    if (format == s.OutputFormat) return S_OK;
    s.OutputFormat = format;
    HRESULT hr = S_OK;
    // Only an engine that has just become active leads to a reconnection from the input pin. One
    // that drops out is handled by OnSettingsChanged alone.
    if ((!quickSyncBefore && IsQuickSyncActive()) || (!cudaBefore && IsCudaActive())) hr = ReconnectFromInputPin();
    // Runs even if the reconnection failed, so that the stored format still takes effect. When
    // both fail, the reconnection's error is the one returned.
    const HRESULT settings = OnSettingsChanged();
    return StoredThen(FAILED(hr) ? hr : settings);
}

STDMETHODIMP CH264Encoder::get_EnableSuperCompression(VARIANT_BOOL* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = m_engineFrame.m_settings.EnableSuperCompression > 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_EnableSuperCompression(VARIANT_BOOL newVal) {
    // Only the two boolean values: any other number used to switch it off
    // silently.
    if (newVal != VARIANT_TRUE && newVal != VARIANT_FALSE) return E_INVALIDARG;
    // As in SetOutputFormat, the engine states are taken before the store so that an engine
    // becoming active can be noticed afterwards.
    const bool quickSyncBefore = IsQuickSyncActive() != FALSE;
    const bool cudaBefore = IsCudaActive() != FALSE;
    // Comparing with VARIANT_TRUE is enough here because the check above let only the two boolean
    // values through.
    const LONG value = newVal == VARIANT_TRUE ? 1 : 0;
    H264EncoderSettings& s = m_engineFrame.m_settings;
    if (value == s.EnableSuperCompression) return S_OK;
    s.EnableSuperCompression = value;
    HRESULT hr = S_OK;
    if ((!quickSyncBefore && IsQuickSyncActive()) || (!cudaBefore && IsCudaActive())) hr = ReconnectFromInputPin();
    const HRESULT settings = OnSettingsChanged();
    return StoredThen(FAILED(hr) ? hr : settings);
}

STDMETHODIMP CH264Encoder::get_TimeQualityFactorFileName(BSTR* pVal) {
    // The string is set to null before the failure, so a caller that frees it regardless hands
    // SysFreeString a null, which it accepts.
    if (pVal) *pVal = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CH264Encoder::put_TimeQualityFactorFileName(BSTR newVal) {
    // A null BSTR and an empty string count as the same request, to use no file, and succeed. The
    // null test must come first because the second test reads the first character.
    return !newVal || !newVal[0] ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CH264Encoder::WriteToRegistry() {
    // The time-stamp values live in m_ptsHelper and not in the settings record, so they are
    // gathered here and passed separately. The format restriction and the drift corrector are not
    // among the values handed over.
    PrecisionTimeStampValues timeStamps;
    timeStamps.enable = m_ptsHelper.m_bEnable;
    timeStamps.startValue = m_ptsHelper.m_llStartValue;
    return SaveEncoderSettings(m_settingsRoot, m_engineFrame.m_settings, m_engineFrame.m_engineSwitches, timeStamps);
}

STDMETHODIMP CH264Encoder::get_RestrictAvailableOutputFormats(eH264RESTRICTFORMATS* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = static_cast<eH264RESTRICTFORMATS>(m_bRestrictFormats);
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_RestrictAvailableOutputFormats(eH264RESTRICTFORMATS newVal) {
    if (newVal == H264FRESTRICTFORMATS_NONE) {
        // Lifting the restriction leaves the output format alone: one that was switched to AVC1 is
        // not switched back.
        m_bRestrictFormats = 0;
        return S_OK;
    }
    if (newVal != H264RESTRICTFORMATS_AVC1) return E_INVALIDARG;
    // Set before the switch, so SetOutputFormat already applies the restriction. Each replacement
    // chosen below is an AVC1 format and passes it.
    m_bRestrictFormats = 1;
    // The replacement keeps the profile where there is a counterpart: baseline H264 becomes
    // baseline AVC1 and high H264 becomes high AVC1. Every other format, the automatic one
    // included, becomes standard AVC1.
    switch (m_engineFrame.m_settings.OutputFormat) {
        case H264FORMAT_STANDARD_AVC1:
        case H264FORMAT_BASELINE_AVC1:
        case H264FORMAT_HIGH_AVC1: break;
        case H264FORMAT_BASELINE_H264: SetOutputFormat(H264FORMAT_BASELINE_AVC1); break;
        case H264FORMAT_HIGH_H264: SetOutputFormat(H264FORMAT_HIGH_AVC1); break;
        default: SetOutputFormat(H264FORMAT_STANDARD_AVC1); break;
    }
    return S_OK;
}

STDMETHODIMP CH264Encoder::SetNextFrameAsKey() {
    // A one-time request: nothing is written to the record, so there is no value to read back or
    // to save.
    ApplyLive(LIVE_KEY_FRAME);
    return S_OK;
}

// The level argument has no name because it is not used: every level gets the same defaults.
STDMETHODIMP CH264Encoder::ResetToDefaults(eH264APILEVEL) {
    m_engineFrame.SetDefaultSettings();
    m_engineFrame.SetupFormats();
    return S_OK;
}

STDMETHODIMP CH264Encoder::get_IFrameIntervalUnit(eH264FRAMEINTERVALUNIT* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = static_cast<eH264FRAMEINTERVALUNIT>(m_engineFrame.m_settings.IFrameIntervalUnit);
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_IFrameIntervalUnit(eH264FRAMEINTERVALUNIT newVal) {
    H264EncoderSettings& s = m_engineFrame.m_settings;
    if (newVal == s.IFrameIntervalUnit) return S_OK;
    if (!InRange(newVal, H264INTERVALUNIT_PFRAME, H264INTERVALUNIT_FRAME)) return E_INVALIDARG;
    // Only the unit is written here. A stored interval of 30 stays 30 and is counted in the new
    // unit from now on, and later calls of put_IFrameInterval are held to that unit's limit.
    s.IFrameIntervalUnit = newVal;
    return StoredThen(OnSettingsChanged());
}

STDMETHODIMP CH264Encoder::get_MaxRtpPacketLength(LONG* pVal) {
    if (!pVal) return E_INVALIDARG;
    // A stored length below 142 is reported as 1250 without being corrected in the record, unlike
    // in get_PFrameInterval. A stored 0 reads as 1250, a stored 142 as 142.
    const LONG length = m_engineFrame.m_settings.MaxRtpPacketLength;
    *pVal = length < kShortestRtpPacket ? 1250 : length;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_MaxRtpPacketLength(LONG newVal) {
    if (!InRange(newVal, kShortestRtpPacket, kLongestRtpPacket)) return TraceError(E_INVALIDARG, __LINE__, "encoder");
    m_engineFrame.m_settings.MaxRtpPacketLength = newVal;
    return S_OK;
}

STDMETHODIMP CH264Encoder::get_RtpPayloadType(LONG* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = m_engineFrame.m_settings.RtpPayloadType;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_RtpPayloadType(LONG newVal) {
    // The payload type has seven bits in the RTP header, so 127 is the largest. The unsigned cast
    // refuses negative numbers in the same test.
    if (static_cast<ULONG>(newVal) > 127) return TraceError(E_INVALIDARG, __LINE__, "encoder");
    m_engineFrame.m_settings.RtpPayloadType = newVal;
    return S_OK;
}

STDMETHODIMP CH264Encoder::get_RtpSynchronizationSourceIdentifier(LONG* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = static_cast<LONG>(m_engineFrame.m_settings.RtpSynchronizationSourceIdentifier);
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_RtpSynchronizationSourceIdentifier(LONG newVal) {
    // Every 32-bit pattern is a usable identifier, so there is no range check. A caller's -1 is
    // stored as 0xFFFFFFFF, and the getter's cast turns it back into -1.
    m_engineFrame.m_settings.RtpSynchronizationSourceIdentifier = static_cast<DWORD>(newVal);
    return S_OK;
}

STDMETHODIMP CH264Encoder::get_RtpSlicingMethod(eH264RTPSLICINGMETHOD* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = static_cast<eH264RTPSLICINGMETHOD>(m_engineFrame.m_settings.RtpSlicingMethod);
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_RtpSlicingMethod(eH264RTPSLICINGMETHOD newVal) {
    if (!InRange(newVal, H264RTPSLICINGMETHOD_MAXBUFFERLENGTH, H264RTPSLICINGMETHOD_MACROBLOCKROW))
        return TraceError(E_INVALIDARG, __LINE__, "encoder");
    m_engineFrame.m_settings.RtpSlicingMethod = newVal;
    return S_OK;
}

STDMETHODIMP CH264Encoder::get_Capability(eH264CAPABILITY* pVal) {
    if (!pVal) return E_POINTER;
    // The answer goes by which engine objects exist, not by which one is active. A Quick Sync
    // object replaces the software value, whereas an NVIDIA engine adds its bit to whatever is
    // there.
    LONG value = H264CAPABILITY_SOFTWARE;
    if (m_pQuickSync) value = m_pQuickSync->IsHardwareImpl() ? H264CAPABILITY_QUICKSYNC : H264CAPABILITY_SOFTWARE_NEW;
    if (m_pCudaEncoder || m_pNvenc) value |= H264CAPABILITY_CUDA;
    Trace("\nget_Capability: returning %x", static_cast<unsigned>(value));
    *pVal = static_cast<eH264CAPABILITY>(value);
    return S_OK;
}

STDMETHODIMP CH264Encoder::get_EnableCompressionEngine(eH264COMPRESSIONENGINE engine, VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    const EngineSwitches& switches = m_engineFrame.m_engineSwitches;
    if (engine == H264COMPRESSIONENGINE_QUICKSYNC_HARDWARE) {
        *pVal = switches.EnableQuickSyncHardware > 0 ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (engine == H264COMPRESSIONENGINE_CUDA_HARDWARE) {
        *pVal = switches.EnableCudaHardware > 0 ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        // An unknown engine is refused without writing the out value.
        return E_INVALIDARG;
    }
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_EnableCompressionEngine(eH264COMPRESSIONENGINE engine, VARIANT_BOOL newVal) {
    EngineSwitches& switches = m_engineFrame.m_engineSwitches;
    // Reduced to 0 or 1 so that the comparison with the stored switch works for any nonzero input.
    const LONG value = newVal ? 1 : 0;
    HRESULT hr = S_OK;
    if (engine == H264COMPRESSIONENGINE_QUICKSYNC_HARDWARE) {
        if (value == switches.EnableQuickSyncHardware) return S_OK;
        const bool before = IsQuickSyncActive() != FALSE;
        switches.EnableQuickSyncHardware = value;
        // Quick Sync reconnects on a change in either direction. Flipping the switch while the
        // engine's active state stays the same only stores the value.
        if (before != (IsQuickSyncActive() != FALSE)) {
            hr = ReconnectFromInputPin();
            // Called whatever the reconnection returned; the earlier failure keeps precedence in
            // the result.
            const HRESULT settings = OnSettingsChanged();
            if (SUCCEEDED(hr)) hr = settings;
        }
    } else if (engine == H264COMPRESSIONENGINE_CUDA_HARDWARE) {
        if (value == switches.EnableCudaHardware) return S_OK;
        const bool before = IsCudaActive() != FALSE;
        switches.EnableCudaHardware = value;
        // For CUDA only becoming active matters. Switching it off stores the value and neither
        // reconnects nor calls OnSettingsChanged here.
        if (!before && IsCudaActive()) {
            hr = ReconnectFromInputPin();
            const HRESULT settings = OnSettingsChanged();
            if (SUCCEEDED(hr)) hr = settings;
        }
    } else {
        return E_INVALIDARG;
    }
    return StoredThen(hr);
}

STDMETHODIMP CH264Encoder::GetCUDAInfo(LONG* gpuCount, BSTR* description, LONG* installedDriver,
                                       LONG* requiredDriver) {
    // The sources are tried in order: the object kept for such queries, the existing CUDA encoder,
    // a temporary one, and finally a fixed answer.
    if (m_pCudaInfo) return m_pCudaInfo->GetCUDAInfo(gpuCount, description, installedDriver, requiredDriver);
    if (m_pCudaEncoder) return m_pCudaEncoder->GetCUDAInfo(gpuCount, description, installedDriver, requiredDriver);
    if (m_pEngines && m_pEngines->createCudaEncoder) {
        HRESULT hr = S_OK;
        // This engine exists only for the query. The method owns it, deletes it before returning
        // and never stores it in m_pCudaEncoder, so asking does not change which engines the
        // filter has.
        NvidiaEngine* temporary = m_pEngines->createCudaEncoder(&m_virtualEncoder, &hr);
        if (!temporary) return E_OUTOFMEMORY;
        hr = temporary->GetCUDAInfo(gpuCount, description, installedDriver, requiredDriver);
        delete temporary;
        return hr;
    }
    // No NVIDIA engine in this module: the answer of a machine without GPUs.
    Trace("\nGetCUDAInfo: GPUCount = %d", 0);
    // In this branch each out pointer is optional, and a null one is skipped.
    if (gpuCount) *gpuCount = 0;
    if (description) {
        *description = SysAllocString(L"");
        if (!*description) return E_OUTOFMEMORY;
    }
    if (installedDriver) *installedDriver = 0;
    if (requiredDriver) *requiredDriver = 5050;
    return S_OK;
}

STDMETHODIMP CH264Encoder::get_MaxBitRate(LONG* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = m_engineFrame.m_settings.MaxBitRate;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_MaxBitRate(LONG newVal) {
    Trace("\n  H264E.put_MaxBitRate(%d)", static_cast<int>(newVal));
    // 0 and -1 are accepted besides the normal range, so 1 to 499 are refused although 0 is not.
    if (newVal != 0 && newVal != -1 && !InRange(newVal, kLowestBitRate, kHighestBitRate)) return E_INVALIDARG;
    m_engineFrame.m_settings.MaxBitRate = newVal;
    ApplyLive(LIVE_MAX_BIT_RATE);
    return S_OK;
}

STDMETHODIMP CH264Encoder::get_MaxFrameDuration(LONG* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = m_engineFrame.m_settings.MaxFrameDuration;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_MaxFrameDuration(LONG newVal) {
    Trace("\n  H264E.put_MaxFrameDuration(%s)", FormatDuration(newVal));
    // 0 is accepted and there is no upper limit; only negative durations are refused.
    if (newVal < 0) return E_INVALIDARG;
    m_engineFrame.m_settings.MaxFrameDuration = newVal;
    ApplyLive(LIVE_MAX_FRAME_DURATION);
    return S_OK;
}

STDMETHODIMP CH264Encoder::get_PreferredCUDADevice(LONG* pVal) {
    NvidiaEngine* engine = ActiveNvidiaEngine();
    // Without an active NVIDIA engine there is nobody to ask, and the out value stays untouched.
    if (!engine) return ORMM_E_CUDA_DEVICE_NOT_AVAILABLE;
    return engine->GetDesiredGPU(pVal);
}

STDMETHODIMP CH264Encoder::put_PreferredCUDADevice(LONG newVal) {
    NvidiaEngine* engine = ActiveNvidiaEngine();
    if (!engine) return ORMM_E_CUDA_DEVICE_NOT_AVAILABLE;
    // The choice goes straight to the engine and is not written to the record here, so an NVIDIA
    // engine must be active at the time of the call.
    return engine->SetDesiredGPU(newVal);
}

STDMETHODIMP CH264Encoder::get_SelectedCUDADevice(LONG* pVal) {
    NvidiaEngine* engine = ActiveNvidiaEngine();
    if (!engine) return ORMM_E_CUDA_DEVICE_NOT_AVAILABLE;
    // Asks for the selected GPU, a separate query from the desired one that
    // put_PreferredCUDADevice sets.
    return engine->GetSelectedGPU(pVal);
}

STDMETHODIMP CH264Encoder::GetCUDADeviceSettings(LONG device, BSTR* name, BSTR* description, LONG* usagePercentage,
                                                 LONG* currentTemp, LONG* minTemp, LONG* maxTemp) {
    NvidiaEngine* engine = ActiveNvidiaEngine();
    if (!engine) return ORMM_E_CUDA_DEVICE_NOT_AVAILABLE;
    return engine->GetGPUInfo(device, name, description, usagePercentage, currentTemp, minTemp, maxTemp);
}

STDMETHODIMP CH264Encoder::get_EnablePrecisionTimeStamp(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_ptsHelper.m_bEnable;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_EnablePrecisionTimeStamp(VARIANT_BOOL newVal) {
    m_ptsHelper.m_bEnable = newVal;
    return S_OK;
}

// A double holds whole numbers exactly only up to 2^53, so a larger start value may come back
// slightly rounded.
STDMETHODIMP CH264Encoder::get_PrecisionTimeStampStartValue(double* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<double>(m_ptsHelper.m_llStartValue);
    return S_OK;
}

// As a double, kLargestTimeStampStart rounds up to 2^63, which explains the uneven tests: 2^63
// itself would overflow and is refused, while -2^63 is the lowest LONGLONG and passes. Infinities
// fail the same tests.
STDMETHODIMP CH264Encoder::put_PrecisionTimeStampStartValue(double newVal) {
    // NaN and values beyond the 64-bit count have no stored form.
    if (std::isnan(newVal) || newVal >= kLargestTimeStampStart || newVal < -kLargestTimeStampStart)
        return E_INVALIDARG;
    // The cast cuts off the fraction. For values from 0 up, 0.4 is added first: 10.7 becomes 11.1
    // and is stored as 11, while 10.5 becomes 10.9 and is stored as 10. Negative values are just
    // cut towards zero, so -10.7 is stored as -10.
    m_ptsHelper.m_llStartValue = newVal >= 0 ? static_cast<LONGLONG>(newVal + 0.4) : static_cast<LONGLONG>(newVal);
    return S_OK;
}

STDMETHODIMP CH264Encoder::ConvertDateToPrecisionTimeStamp(BSTR date, BSTR format, double* value) {
    // Only converts. To use the result, the caller passes it to put_PrecisionTimeStampStartValue.
    return ParseTimeStampStartValue(date, format, value);
}

STDMETHODIMP CH264Encoder::get_EnableDriftCorrector(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_bEnableDriftCorrector;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_EnableDriftCorrector(VARIANT_BOOL newVal) {
    m_bEnableDriftCorrector = newVal;
    return S_OK;
}
