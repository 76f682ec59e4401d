/*
 * Turns the media types of a connection into encoder settings, builds and tears down the software
 * engine with its frame ring and worker, and completes output types from preset lists.
 * CheckMediaType keeps size, frame duration and input format in members; StartEncoder has
 * SetupFormats copy the sizes into m_settings, builds the engine from them, sizes the ring from
 * the engine's picture and starts the worker last. Types must therefore be set before the start,
 * since an engine already built is reused until StopEncoder closes it. Changes during a run travel
 * as bits in m_liveChanges, from PostLiveChange to ApplyLiveChanges.
 */
#include "BaseH264Encoder.h"

#include <dvdmedia.h>

#include "H264MediaTypes.h"
#include "InputConversion.h"
#include "MediaTypeUtilities.h"
#include "Trace.h"

namespace {

// Rounds up to the next multiple of 16: 1080 gives 1095 & ~15 = 1088, while 1088 stays 1088.
LONG Align16(LONG value) { return (value + 15) & ~15; }

// A null pointer matches no GUID, so callers can test optional types without a check of their own.
bool Is(const GUID* a, const GUID& b) { return a && IsEqualGUID(*a, b) != FALSE; }

// The frame duration and bitmap header of a whole VIDEOINFOHEADER or
// VIDEOINFOHEADER2 block; false for any other block.
bool ReadVideoInfo(const GUID* formatType, const BYTE* format, ULONG length, REFERENCE_TIME* avgTimePerFrame,
                   BITMAPINFOHEADER* header) {
    // The length check behind this call makes the casts below valid; on failure both outputs are
    // left untouched.
    const BITMAPINFOHEADER* bitmap = GetVideoInfoBitmapHeader(formatType, format, length);
    if (!bitmap) return false;
    // Both blocks keep the frame duration at the same offset.
    *avgTimePerFrame = reinterpret_cast<const VIDEOINFOHEADER*>(format)->AvgTimePerFrame;
    *header = *bitmap;
    return true;
}

// Maps a subtype to an INPUT_ code. A null or unrecognised subtype yields `current`, so the caller
// keeps the format it already had.
LONG InputFormatOf(const GUID* subtype, LONG current) {
    if (Is(subtype, MEDIASUBTYPE_RGB24)) return INPUT_RGB24;
    if (Is(subtype, MEDIASUBTYPE_RGB32)) return INPUT_RGB32;
    // Must stay ahead of the loop, which dereferences subtype; the two tests above accept null.
    if (!subtype) return current;
    const struct {
        DWORD fourcc;
        LONG format;
    } fourccs[] = {{MAKEFOURCC('Y', 'V', '1', '2'), INPUT_YV12}, {MAKEFOURCC('Y', 'U', 'Y', '2'), INPUT_YUY2},
                   {MAKEFOURCC('U', 'Y', 'V', 'Y'), INPUT_UYVY}, {MAKEFOURCC('I', '4', '2', '0'), INPUT_I420},
                   {MAKEFOURCC('I', 'Y', 'U', 'V'), INPUT_I420}, {MAKEFOURCC('N', 'V', '1', '2'), INPUT_NV12}};
    for (const auto& f : fourccs)
        if (IsFourccSubtype(*subtype, f.fourcc)) return f.format;
    return current;
}

// The converter codes of the output types offered for each output format
// while a hardware engine is active, in order.
struct PresetRow {
    // The number of valid entries in codes. Unused entries are zero, and 0 is itself a converter
    // code, so the end of a row cannot be told from its contents.
    int count;
    int codes[8];
};
const PresetRow& PresetRowOf(LONG outputFormat) {
    static const PresetRow byteStream = {5, {3, 5, 0, 1, 2}};
    static const PresetRow avc1 = {5, {0, 1, 2, 3, 5}};
    static const PresetRow own = {6, {8, 3, 5, 0, 1, 2}};
    static const PresetRow rtp = {8, {6, 7, 4, 3, 5, 0, 1, 2}};
    switch (outputFormat) {
        case H264FORMAT_AUTO:
        case H264FORMAT_STANDARD_H264:
        case H264FORMAT_BASELINE_H264:
        case H264FORMAT_HIGH_H264: return byteStream;
        case H264FORMAT_ORVO: return own;
        case H264FORMAT_BASELINE_RTP:
        case H264FORMAT_MAIN_RTP: return rtp;
        default: return avc1;  // the avc1 formats and the devices
    }
}

}  // namespace

// Checks the length against the full structure before casting, so a returned pointer lies wholly
// inside the caller's block. It points into that block and is valid no longer than it.
const BITMAPINFOHEADER* GetVideoInfoBitmapHeader(const GUID* formatType, const BYTE* format, ULONG length) {
    if (!formatType || !format) return nullptr;
    if (IsEqualGUID(*formatType, FORMAT_VideoInfo) && length >= sizeof(VIDEOINFOHEADER))
        return &reinterpret_cast<const VIDEOINFOHEADER*>(format)->bmiHeader;
    if (IsEqualGUID(*formatType, FORMAT_VideoInfo2) && length >= sizeof(VIDEOINFOHEADER2))
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(format)->bmiHeader;
    return nullptr;
}

CBaseH264Encoder::CBaseH264Encoder(HKEY settingsRoot) {
    // Defaults go first; in the reverse order they would overwrite the stored values just loaded.
    SetDefaultSettings();
    LoadEncoderSettings(settingsRoot, &m_settings, &m_engineSwitches);
    m_rtInputAvgTimePerFrame = 0;
    m_rateConverter.m_rtOutputFrameDuration = 0;
    m_bStreamOutput = 0;
}

CBaseH264Encoder::~CBaseH264Encoder() {
    // The worker is stopped before the ring and the engine it works with are released.
    WorkerStop();
    m_frameRing.FreeBuffers();
    m_engine.Close();
}

void CBaseH264Encoder::SetDefaultSettings() {
    FillDefaultSettings(&m_settings);
    m_engineSwitches.EnableQuickSyncHardware = 1;
    m_engineSwitches.EnableCudaHardware = 1;
}

int CBaseH264Encoder::ConvertInputFrame(const FrameRingSlot* slot, const BYTE* data) {
    // The :: selects the free function, because the plain name would find this member. A null slot
    // or null data gives 0.
    return slot && data ? ::ConvertInputFrame(*slot, data) : 0;
}

// Input types update size, format and duration; output types update the output duration and the
// stream flag. A direction other than 0 or 1 is accepted without effect, and a rejected format
// block changes no member.
HRESULT CBaseH264Encoder::CheckMediaType(LONG direction, const GUID* majorType, const GUID* subtype,
                                         const GUID* formatType, const BYTE* format, ULONG formatLength) {
    if (direction != 0 && direction != 1) return S_OK;
    // A stream output is accepted before its format block is read, so it needs no video header and
    // leaves the output frame duration as it was.
    if (direction == 1 && Is(majorType, MEDIATYPE_Stream)) {
        m_bStreamOutput = 1;
        return S_OK;
    }
    REFERENCE_TIME avgTimePerFrame = 0;
    BITMAPINFOHEADER header = {};
    if (!ReadVideoInfo(formatType, format, formatLength, &avgTimePerFrame, &header)) return VFW_E_INVALIDMEDIATYPE;
    if (direction == 1) {
        m_rateConverter.m_rtOutputFrameDuration = avgTimePerFrame;
        m_bStreamOutput = 0;
        return S_OK;
    }
    m_iWidth = header.biWidth;
    // The sign of biHeight tells the row order, so both forms are kept: -1080 is stored as height
    // 1080 and signed height -1080.
    m_iHeight = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    m_iSignedHeight = header.biHeight;
    // The host's hook runs with the new sizes in place, but before the input format and frame
    // duration below are updated.
    OnSettingsChanged();
    m_eInputFormat = InputFormatOf(subtype, m_eInputFormat);
    m_rtInputAvgTimePerFrame = avgTimePerFrame;
    return S_OK;
}

// Writes sizes and packaging into m_settings, which the engine is then built from. Without an
// output type the packaging fields keep their values; an output type that is not recognised gives
// E_FAIL after the sizes have already been written.
HRESULT CBaseH264Encoder::SetupFormats() {
    H264EncoderSettings& s = m_settings;
    s.Width = m_iWidth;
    s.AlignedWidth = Align16(m_iWidth);
    s.Height = m_iHeight;
    s.InputHeight = m_iSignedHeight;
    // Always from the height: a stale value from an earlier connection would
    // make the work picture too small for the input.
    s.AlignedHeight = Align16(m_iHeight);
    if (s.IFrameIntervalUnit < 0 || s.IFrameIntervalUnit > 1) s.IFrameIntervalUnit = 0;

    const AM_MEDIA_TYPE* output = GetOutputMediaType();
    if (output) {
        const GUID* subtypeHook = GetOutputMediaSubType();
        // A subtype supplied by the host's hook takes precedence over the one in the media type.
        const GUID* subtype = subtypeHook ? subtypeHook : &output->subtype;
        // The major type matters as well as the subtype: MEDIASUBTYPE_h264 selects the RTP prefix
        // mode under Stream, but start codes under Video.
        if (IsEqualGUID(output->majortype, MEDIATYPE_Stream)) {
            if (!Is(subtype, MEDIASUBTYPE_h264) && !Is(subtype, MEDIASUBTYPE_H264_RTP)) return E_FAIL;
            s.NalPrefixMode = NAL_PREFIX_RTP;
        } else if (IsEqualGUID(output->majortype, MEDIATYPE_Video)) {
            if (Is(subtype, MEDIASUBTYPE_Q264) || Is(subtype, MEDIASUBTYPE_h264) || Is(subtype, MEDIASUBTYPE_H264)) {
                s.NalPrefixMode = NAL_PREFIX_START_CODES;
            } else if (Is(subtype, MEDIASUBTYPE_QX64)) {
                s.NalPrefixMode = NAL_PREFIX_START_CODES;
                s.EnableSuperCompression = 1;
            } else if (Is(subtype, MEDIASUBTYPE_H264_RTP)) {
                s.NalPrefixMode = NAL_PREFIX_RTP;
            } else if (Is(subtype, MEDIASUBTYPE_avc1_ISO) || Is(subtype, MEDIASUBTYPE_avc1) ||
                       Is(subtype, MEDIASUBTYPE_AVC1)) {
                s.NalPrefixMode = NAL_PREFIX_LENGTH4;
            } else {
                return E_FAIL;
            }
        } else {
            return E_FAIL;
        }
        s.Reserved44 = 0;
        s.Reserved52 = 0;
    }
    // Runs after the output type was examined, so these formats switch super compression off even
    // when MEDIASUBTYPE_QX64 has just switched it on.
    switch (s.OutputFormat) {
        case H264FORMAT_IPOD:
        case H264FORMAT_PSP:
        case H264FORMAT_BASELINE_H264:
        case H264FORMAT_BASELINE_AVC1:
        case H264FORMAT_BASELINE_RTP:
        case H264FORMAT_IPAD: s.EnableSuperCompression = 0; break;
        default: break;
    }
    // Out-of-range values are replaced by a default, not clamped to the nearest limit: a length of
    // 141 becomes 1250, while 142 is kept.
    if (s.MaxRtpPacketLength < 142) s.MaxRtpPacketLength = 1250;
    // The payload type is a 7-bit field of the RTP header, hence 0 to 127.
    if (s.RtpPayloadType < 0 || s.RtpPayloadType > 127) s.RtpPayloadType = 97;
    if (s.RtpSlicingMethod < 0 || s.RtpSlicingMethod > 1) s.RtpSlicingMethod = 1;
    return S_OK;
}

// Picks the converter code at `position` in the row of the stored output format: H264FORMAT_ORVO
// at position 1 gives code 3, and position 6 is past its end. VFW_S_NO_MORE_ITEMS is a success
// code, so callers must compare for it and not rely on FAILED.
HRESULT CBaseH264Encoder::ApplyProfilePreset(LONG position, CMediaType* mediaType) {
    if (!mediaType) return E_POINTER;
    if (m_settings.OutputFormat < 0 || m_settings.OutputFormat >= kOutputFormatCount) return VFW_S_NO_MORE_ITEMS;
    const PresetRow& row = PresetRowOf(m_settings.OutputFormat);
    if (position < 0 || position >= row.count) return VFW_S_NO_MORE_ITEMS;
    // A converter of its own: offering types must not change the running one.
    RateConverter converter;
    // SetRate takes the rate by pointer; passing a copy keeps the stored setting out of its reach.
    float frameRate = m_settings.FrameRate;
    converter.SetRate(&frameRate, GetAvgTimePerFrame(mediaType));
    HRESULT hr = SetAvgTimePerFrame(mediaType, converter.m_rtOutputFrameDuration);
    if (FAILED(hr)) return hr;
    hr = ChangeFormatToVideoInfo(mediaType, FALSE);
    if (FAILED(hr)) return hr;
    return H264MediaTypeConverter::Convert(mediaType, row.codes[position]);
}

// Builds what is missing and starts the worker. For a running host the build is skipped, and an
// engine already built is kept with its ring and time stamps.
HRESULT CBaseH264Encoder::StartEncoder(FILTER_STATE state) {
    CAutoLock stateLock(&m_csState);
    // Read before SetupFormats, which can overwrite both. They are put back before the result is
    // checked, so a failed start restores them too.
    const LONG superCompression = m_settings.EnableSuperCompression;
    const LONG fieldFlag = m_settings.Reserved44;
    m_nInputFrames = 0;
    m_rateConverter.ResetOutputCount();
    m_rateConverter.SetRate(&m_settings.FrameRate, m_rtInputAvgTimePerFrame);
    HRESULT hr = S_OK;
    if (state == State_Stopped || state == State_Paused) {
        CAutoLock engineLock(&m_csEncoder);
        if (!m_engine.IsBuilt()) {
            hr = SetupFormats();
            if (SUCCEEDED(hr)) {
                // Time stamps left from an earlier encoder must not be paired with the access
                // units of the new one.
                m_timeStamps.Reset();
                // A new encoder starts from the stored values and counts its
                // frames from 0.
                InterlockedExchange(&m_liveChanges, 0);
                m_nInputTimes = 0;
                const int status = m_engine.Init(m_settings);
                if (status != 0) {
                    TraceFileLine(__LINE__, __FILE__, "the software engine cannot be built (%d)", status);
                    hr = E_UNEXPECTED;
                }
            }
            if (SUCCEEDED(hr)) {
                CAutoLock inputLock(&m_csInput);
                // The ring can be set up only after Init, because it takes its aligned dimensions
                // from the engine's work picture.
                const cYUVBuf& work = m_engine.m_workPicture;
                hr = m_frameRing.Setup(m_settings.InputHeight, m_settings.Height, m_settings.Width, work.m_iHeight,
                                       work.m_iWidth, work.m_iWidth * work.m_iHeight, m_eInputFormat,
                                       m_settings.Reserved44, m_settings.EnableSuperCompression);
            }
            // A half-built engine must not pass for a built one.
            if (FAILED(hr)) m_engine.Close();
        }
    }
    // What the format set-up changed in these two served the engine only.
    m_settings.Reserved44 = fieldFlag;
    m_settings.EnableSuperCompression = superCompression;
    if (FAILED(hr)) return hr;
    // The worker starts once engine and ring are complete, and the state becomes ENCODER_STARTED
    // only if that succeeds.
    hr = WorkerStart(kEncoderTaskSlots);
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    m_encoderState = ENCODER_STARTED;
    return S_OK;
}

HRESULT CBaseH264Encoder::StopEncoder(FILTER_STATE state) {
    CAutoLock stateLock(&m_csState);
    // Set first, so that PostLiveChange drops changes from here on. With a running host this is
    // all the call does.
    m_encoderState = ENCODER_STOPPED;
    if (state == State_Stopped || state == State_Paused) {
        CAutoLock engineLock(&m_csEncoder);
        if (m_engine.IsBuilt()) {
            WorkerStop();
            // Producer calls hold this lock, so none can be using the ring while its buffers are
            // freed.
            CAutoLock inputLock(&m_csInput);
            m_engine.Close();
            m_frameRing.FreeBuffers();
        }
    }
    return S_OK;
}

// Passes State_Paused whatever the host's real state, since a running state would skip both the
// teardown and the build. In ENCODER_STARTED nothing needs restarting.
HRESULT CBaseH264Encoder::NewSegment() {
    switch (m_encoderState) {
        case ENCODER_STOPPED: return StartEncoder(State_Paused);
        case ENCODER_STARTED: return S_OK;
        case ENCODER_RECEIVING:
            StopEncoder(State_Paused);
            return StartEncoder(State_Paused);
        default: Trace("\nCBaseH264Encoder::NewSegment: Warning! Unknown m_encoderState!"); return S_OK;
    }
}

// Bits accumulate until the coding thread collects them: LIVE_QUALITY (1) and then LIVE_BIT_RATE
// (4) leave 5. Only the kind of change is posted, so the value must be in m_settings beforehand,
// and repeated changes collapse into the latest value.
void CBaseH264Encoder::PostLiveChange(LONG changes) {
    if (m_encoderState == ENCODER_STOPPED) return;
    InterlockedOr(&m_liveChanges, changes);
}

void CBaseH264Encoder::ApplyLiveChanges() {
    // Reads and clears in one atomic step, so a bit posted during the calls below survives for the
    // next frame.
    const LONG changes = InterlockedExchange(&m_liveChanges, 0);
    if (!changes || !m_engine.m_pEncoder) return;
    SWE::H264VideoEncoder* encoder = m_engine.m_pEncoder;
    const H264EncoderSettings& s = m_settings;
    // The encoder's own checks decide what each value changes; their results
    // are not errors of the stream.
    if (changes & LIVE_QUALITY) encoder->SetQP(s.QualityFactor);
    if (changes & LIVE_IFRAME_INTERVAL) encoder->SetIFrameInterval(s.IFrameIntervalUnit, s.IFrameInterval, s.PFrameInterval);
    if (changes & LIVE_BIT_RATE) encoder->SetBitRate(s.BitRate);
    if (changes & LIVE_MAX_BIT_RATE) encoder->SetMaxBitRate(s.MaxBitRate);
    if (changes & LIVE_MAX_FRAME_DURATION) encoder->SetMaxFrameDuration(s.MaxFrameDuration);
    if (changes & LIVE_KEY_FRAME) encoder->SetNextFrameAsKey();
}
