// Media negotiation of the encoder filter: the input types it takes, the
// output types it offers and accepts, the output buffers and the capture of
// the types set. Offering and checking types changes nothing that runs.
#include "H264Encoder.h"

#include <dvdmedia.h>

#include <initializer_list>

#include "H264MediaTypes.h"
#include "MediaTypeUtilities.h"
#include "Trace.h"
#include "TraceTexts.h"

namespace {

// The largest picture side any engine codes.
const LONG kLargestPictureSide = 4096;

// Compares the subtype with each code in turn; an empty list matches nothing.
bool IsOneOf(const GUID& subtype, std::initializer_list<DWORD> fourccs) {
    for (DWORD fourcc : fourccs)
        if (IsFourccSubtype(subtype, fourcc)) return true;
    return false;
}

const DWORD kYV12 = MAKEFOURCC('Y', 'V', '1', '2');
// I420 and IYUV are two codes for the same layout, so both must be listed wherever one is
// accepted.
const DWORD kI420 = MAKEFOURCC('I', '4', '2', '0');
const DWORD kIYUV = MAKEFOURCC('I', 'Y', 'U', 'V');
const DWORD kNV12 = MAKEFOURCC('N', 'V', '1', '2');
const DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
const DWORD kUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');

}  // namespace

// The filter's own checks run first and hold for every engine. An active hardware engine can then
// only narrow the choice further.
HRESULT CH264Encoder::CheckInputType(const CMediaType* input) {
    if (!input) return E_POINTER;
    if (!IsEqualGUID(input->majortype, MEDIATYPE_Video)) return E_INVALIDARG;
    // VIDEOINFOHEADER2 can describe non-square pixels, so it needs the extra test. The plain
    // VIDEOINFOHEADER has no aspect ratio field to check.
    if (IsEqualGUID(input->formattype, FORMAT_VideoInfo2)) {
        if (!IsSquarePixelVideoType(input)) return E_INVALIDARG;
    } else if (!IsEqualGUID(input->formattype, FORMAT_VideoInfo)) {
        return E_INVALIDARG;
    }
    const GUID& subtype = input->subtype;
    // The two YUV groups are kept apart because their rules for even sides differ below.
    const bool planar = IsOneOf(subtype, {kYV12, kI420, kIYUV, kNV12});
    const bool packed = IsOneOf(subtype, {kYUY2, kUYVY});
    if (!planar && !packed && !IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) && !IsEqualGUID(subtype, MEDIASUBTYPE_RGB32))
        return E_INVALIDARG;
    // A block shorter than its header, or a picture no engine codes: empty,
    // or beyond the largest side.
    const BITMAPINFOHEADER* header = GetVideoInfoBitmapHeader(&input->formattype, input->pbFormat, input->cbFormat);
    if (!header) return E_INVALIDARG;
    const LONGLONG width = header->biWidth;
    // A negative height marks a top-down picture, so -1080 counts as 1080. Widening before the
    // negation matters for -2^31, whose positive counterpart does not fit a LONG.
    const LONGLONG height = header->biHeight < 0 ? -LONGLONG(header->biHeight) : LONGLONG(header->biHeight);
    // A side of 4096 passes and 4097 does not. Unlike the height, a negative width is refused.
    if (width <= 0 || width > kLargestPictureSide || height == 0 || height > kLargestPictureSide) return E_INVALIDARG;
    // Planar formats here share one chroma sample among 2 x 2 pixels, so both sides must be even.
    // Packed ones share it between two neighbours in a row, so 1920 x 1081 passes as YUY2 but
    // fails as NV12. RGB has no such rule.
    if (planar && ((width & 1) || (height & 1))) return E_FAIL;
    if (packed && (width & 1)) return E_FAIL;
    switch (ActiveEngine()) {
        case EncoderEngine::QuickSync: return m_pQuickSync->Filter()->CheckInputType(input);
        case EncoderEngine::Cuda: return ActiveNvidiaEngine()->CheckInputType(input);
        default: return S_OK;
    }
}

// The input type is ignored: the output type is judged on its own.
HRESULT CH264Encoder::CheckTransform(const CMediaType*, const CMediaType* output) {
    if (!output) return E_POINTER;
    const GUID& subtype = output->subtype;
    if (IsEqualGUID(output->majortype, MEDIATYPE_Stream)) {
        if (!IsEqualGUID(subtype, GUID_NULL) && !IsEqualGUID(subtype, MEDIASUBTYPE_h264) &&
            !IsEqualGUID(subtype, MEDIASUBTYPE_H264_RTP))
            return TraceError(E_INVALIDARG, __LINE__, __FILE__);
    } else if (IsEqualGUID(output->majortype, MEDIATYPE_Video)) {
        // Subtypes whose codes differ only in upper and lower case are different GUIDs, so each
        // spelling has its own entry.
        const GUID* accepted[] = {&MEDIASUBTYPE_Q264,     &MEDIASUBTYPE_QX64, &MEDIASUBTYPE_h264,
                                  &MEDIASUBTYPE_H264,     &MEDIASUBTYPE_avc1_ISO, &MEDIASUBTYPE_avc1,
                                  &MEDIASUBTYPE_AVC1,     &MEDIASUBTYPE_H264_RTP};
        bool found = false;
        for (const GUID* g : accepted) found = found || IsEqualGUID(subtype, *g);
        if (!found) return TraceError(E_INVALIDARG, __LINE__, __FILE__);
    } else {
        return TraceError(E_INVALIDARG, __LINE__, __FILE__);
    }
    // The format block must hold at least a whole VIDEOINFOHEADER. Any other format passes only
    // with a GUID_NULL subtype, which the checks above allow for streams but not for video.
    if (IsEqualGUID(output->formattype, FORMAT_VideoInfo)) {
        if (!output->pbFormat || output->cbFormat < sizeof(VIDEOINFOHEADER))
            return TraceError(E_INVALIDARG, __LINE__, __FILE__);
    } else if (!IsEqualGUID(subtype, GUID_NULL)) {
        return TraceError(E_INVALIDARG, __LINE__, __FILE__);
    }
    return S_OK;
}

HRESULT CH264Encoder::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    // Output types are derived from the input's current type, so none can be offered before the
    // input is connected.
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    const CMediaType& input = m_pInput->CurrentMediaType();
    switch (ActiveEngine()) {
        case EncoderEngine::QuickSync: {
            // Quick Sync asks for type 0 at every position and leaves the differences to
            // ApplyProfilePreset. The software branch passes the position on instead.
            HRESULT hr = m_engineFrame.GetMediaType(0, &input.majortype, &input.formattype, input.pbFormat,
                                                    input.cbFormat, nullptr, type);
            // Compared with S_OK rather than tested with FAILED, so that other success codes also
            // go back before a preset is applied.
            if (hr != S_OK) return hr;
            return m_engineFrame.ApplyProfilePreset(position, type);
        }
        case EncoderEngine::Cuda: return GetCudaMediaType(position, type);
        default:
            return m_engineFrame.GetMediaType(position, &input.majortype, &input.formattype, input.pbFormat,
                                              input.cbFormat, nullptr, type);
    }
}

// The caller must make sure that an NVIDIA engine is active and the input pin exists, since both
// are used here without a test.
HRESULT CH264Encoder::ApplyNvidiaSettings() {
    const LONG kind = GetOutputSubtypeKind();
    return ActiveNvidiaEngine()->ApplySettings(&m_engineFrame.m_settings, kind, m_engineFrame.m_iHeight,
                                               &m_pInput->CurrentMediaType(), &m_ptsHelper);
}

HRESULT CH264Encoder::GetCudaMediaType(int position, CMediaType* type) {
    NvidiaEngine* engine = ActiveNvidiaEngine();
    // While a stream runs, offering types must not touch the running engine.
    const bool streaming = m_streamingEngine != EncoderEngine::None;
    // Position 0 starts an enumeration, so the settings are handed over once there. Later
    // positions work with what the engine already has.
    if (position == 0 && !streaming) {
        const HRESULT hr = ApplyNvidiaSettings();
        if (FAILED(hr)) return hr;
    }
    CBuffer header;
    HRESULT hr = engine->GetSeqBuffer(&header);
    if (SUCCEEDED(hr)) {
        const CMediaType& input = m_pInput->CurrentMediaType();
        // The engine's header in an Annex B type; the record is not touched.
        hr = m_engineFrame.GetMediaType(0, &input.majortype, &input.formattype, input.pbFormat, input.cbFormat,
                                        &header, type, H264FORMAT_STANDARD_H264);
        if (hr != S_OK) return hr;
        const LONG height = m_engineFrame.m_iHeight;
        // For NVENC the height is rounded down to a multiple of 4: 1082 becomes 1080. Heights up
        // to 4 are left alone, since rounding 3 down would give 0.
        if (engine == m_pNvenc && height % 4 != 0 && height > 4) {
            if (BITMAPINFOHEADER* bitmap = GetBitmapInfoHeader(type)) bitmap->biHeight &= ~3;
        }
        return m_engineFrame.ApplyProfilePreset(position, type);
    }
    // Only this error, and only while nothing streams, makes the filter give up the NVIDIA
    // engines. Other errors go back to the caller with the engines kept.
    if (hr == E_CUDA_FAILED_CREATE_HWENCODER && !streaming) {
        Trace("\n264E.GetMediaType(%p, %d): CUDA GetSeqBuffer failed E_CUDA_FAILED_CREATE_HWENCODER! Switch to "
              "software mode",
              static_cast<void*>(this), position);
        // The local engine pointer must not be used after this call. The engines have to be gone
        // before GetMediaType is called again, or it would choose the same branch once more.
        DeleteNvidiaEngines();
        m_bReconnectInputPending = 1;
        return GetMediaType(position, type);
    }
    Trace("\n264E.GetMediaType: CUDA GetSeqBuffer failed %s!", GetErrorText(hr));
    return hr;
}

LONG CH264Encoder::GetMaxOutputSize(const BITMAPINFOHEADER* header) {
    if (!header) return 0;
    // Unsigned 64 bits hold 3 x 2^31 x 2^31: no size wraps.
    const ULONGLONG width = header->biWidth < 0 ? -LONGLONG(header->biWidth) : LONGLONG(header->biWidth);
    const ULONGLONG height = header->biHeight < 0 ? -LONGLONG(header->biHeight) : LONGLONG(header->biHeight);
    // Allows three bytes per pixel: 1920 x 1080 gives 6220800.
    const ULONGLONG bytes = width * height * 3;
    // Buffer sizes are LONG, so larger results are capped: 32768 x 32768 would need 3221225472 and
    // yields 2147483647.
    return bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(bytes);
}

HRESULT CH264Encoder::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    // Quick Sync sizes its own buffers, but not while an input reconnection is pending; then the
    // general sizing below applies.
    if (ActiveEngine() == EncoderEngine::QuickSync && !m_bReconnectInputPending)
        return m_pQuickSync->Filter()->DecideBufferSize(allocator, request);
    const BITMAPINFOHEADER* header = InputBitmapHeader();
    if (!header) return E_UNEXPECTED;
    if (m_engineFrame.m_bStreamOutput) request->cbAlign = 1;
    // Count and size are only ever raised, so a larger wish already in the request survives.
    if (request->cBuffers < 1) request->cBuffers = 1;
    const LONG size = GetMaxOutputSize(header);
    if (request->cbBuffer < size) request->cbBuffer = size;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    // An allocator may report success and still grant less than was asked, so the granted values
    // are compared too.
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) {
        Trace(" return E_FAIL");
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CH264Encoder::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
    if (!type) return E_POINTER;
    // Inputs are checked as index 0 and outputs as index 1.
    return m_engineFrame.CheckMediaType(direction == PINDIR_INPUT ? 0 : 1, &type->majortype, &type->subtype,
                                        &type->formattype, type->pbFormat, type->cbFormat);
}

HRESULT CH264Encoder::BreakConnect(PIN_DIRECTION direction) {
    // Asks whether the Quick Sync object exists, not whether it is active, so it hears of the
    // disconnection even when another engine is in use.
    if (direction == PINDIR_OUTPUT && m_pQuickSync) m_pQuickSync->Filter()->BreakConnect(PINDIR_OUTPUT);
    return S_OK;
}

HRESULT CH264Encoder::CompleteConnect(PIN_DIRECTION direction, IPin*) {
    // The allocator is linked only if the input is already connected, because the call works on
    // the input pin.
    if (direction == PINDIR_OUTPUT && ActiveEngine() == EncoderEngine::QuickSync && m_pInput->IsConnected())
        return m_pQuickSync->ConnectDownstreamAllocator(m_pInput);
    return S_OK;
}
