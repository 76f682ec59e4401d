// The encoder filter's construction and destruction, its COM interfaces other
// than the control interface, the engine selection and the filter-level state
// operations.
#include "H264Encoder.h"

#include <new>
#include <vector>

#include "H264EncoderPins.h"
#include "H264MediaTypes.h"
#include "MediaTypeUtilities.h"
#include "SettingsStream.h"
#include "Trace.h"
#include "TraceTexts.h"

const WCHAR kH264EncoderFilterName[] = L"ORVO H264 Encoder (4.0)";
// {AF16781B-E5A4-465F-8D9C-D3EF08EB5D30}
const CLSID CLSID_H264EncoderProperties = {0xAF16781B, 0xE5A4, 0x465F, {0x8D, 0x9C, 0xD3, 0xEF, 0x08, 0xEB, 0x5D, 0x30}};
// {7B68D3ED-48D8-49B7-B60B-F73339109DC7}
const CLSID CLSID_H264EncoderPropertiesAbout = {0x7B68D3ED, 0x48D8, 0x49B7, {0xB6, 0x0B, 0xF7, 0x33, 0x39, 0x10, 0x9D, 0xC7}};

// CreateInstance reads this when a filter is made, and the constructor makes the engines at once,
// so it has to be set before that. While it is null, filters run without hardware engines.
const HardwareEngineFactory* g_pHardwareEngines = nullptr;

namespace {

// Filters after which the software path codes every input frame once. The
// products they belong to are not part of this system: none are listed.
const std::vector<CLSID>& FiltersWithoutRateConversion() {
    static const std::vector<CLSID> filters;
    return filters;
}

// Each version of the control interface has to be listed here; an identifier that is not goes on
// to the base class in NonDelegatingQueryInterface.
bool IsControlInterface(REFIID iid) {
    const IID* const ids[] = {&IID_IQVH264Encoder,      &IID_IQVH264EncoderOld1,  &IID_IQVH264EncoderOld2,
                              &IID_IQVH264EncoderOld3,  &IID_IQVH264EncoderOld4,  &IID_IQVH264EncoderOld5,
                              &IID_IQVH264EncoderOld6,  &IID_IQVH264EncoderOld7,  &IID_IQVH264EncoderOld8,
                              &IID_IQVH264EncoderOld9,  &IID_IQVH264EncoderOld10, &IID_IQVH264EncoderOld11};
    for (const IID* id : ids)
        if (IsEqualIID(iid, *id)) return true;
    return false;
}

// Copies min(bytes, text's bytes) of a UTF-16 text with its terminator and
// ends the buffer at its last whole character, as GetInfo's callers expect.
void CopyInfoText(LPWSTR buffer, int* bytes, const wchar_t* text, int textBytes) {
    // Without a size the whole text is copied with its terminator, so the buffer must have room
    // for all of it.
    if (!bytes) {
        memcpy(buffer, text, static_cast<size_t>(textBytes));
        return;
    }
    const int size = *bytes;
    if (size < 2) return;
    memcpy(buffer, text, static_cast<size_t>(size < textBytes ? size : textBytes));
    // Cuts a text that did not fit. For "4.0", 8 bytes with its terminator, a size of 6 copies
    // three characters and then puts the terminator at index 6 / 2 - 1 = 2, leaving "4.". With a
    // larger size the copied terminator already ends the text and this one lands at or behind it.
    buffer[size / 2 - 1] = L'\0';
}

}  // namespace

CH264EncoderEngineFrame::CH264EncoderEngineFrame(CH264Encoder* filter, HKEY settingsRoot)
    : CBaseH264Encoder(settingsRoot), m_pFilter(filter) {}

CH264EncoderEngineFrame::~CH264EncoderEngineFrame() {
    // The worker calls the filter's hooks: it ends while they still work.
    WorkerStop();
}

FILTER_STATE CH264EncoderEngineFrame::GetState() { return m_pFilter->FrameState(); }
const BITMAPINFOHEADER* CH264EncoderEngineFrame::GetInputFormat() { return m_pFilter->InputBitmapHeader(); }
HRESULT CH264EncoderEngineFrame::OnSettingsChanged() { return m_pFilter->OnSettingsChanged(); }

const GUID* CH264EncoderEngineFrame::GetOutputMediaSubType() {
    CBasePin* output = m_pFilter->m_pOutput;
    // The pointer leads into the pin's own current type, so it is good only as long as that
    // connection and its type last.
    return output && output->IsConnected() ? &output->CurrentMediaType().subtype : nullptr;
}

const AM_MEDIA_TYPE* CH264EncoderEngineFrame::GetOutputMediaType() {
    CBasePin* output = m_pFilter->m_pOutput;
    return output && output->IsConnected() ? &output->CurrentMediaType() : nullptr;
}

HRESULT CH264EncoderEngineFrame::OnEncodedFrame() { return m_pFilter->OnEncodedFrame(); }

CUnknown* WINAPI CH264Encoder::CreateInstance(IUnknown* outer, HRESULT* phr) {
    CH264Encoder* filter = new (std::nothrow) CH264Encoder(kH264EncoderFilterName, outer, phr, g_pHardwareEngines);
    // When the constructor itself fails, the object is still returned and the error is in *phr, so
    // callers must check both.
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

CH264Encoder::CH264Encoder(const wchar_t* name, IUnknown* outer, HRESULT* phr, const HardwareEngineFactory* engines,
                           HKEY settingsRoot)
    : CTransformFilter(name, outer, CLSID_QVH264Encoder),
      CPersistStream(outer, phr),
      m_engineFrame(this, settingsRoot),
      m_virtualEncoder(this),
      m_settingsRoot(settingsRoot),
      m_pEngines(engines) {
    m_bEnableDriftCorrector = 0;
    m_pDriftCorrector = nullptr;
    Trace("\n264E(%p)", static_cast<void*>(this));
    // The engines come before the downgrade at the end of the constructor, which depends on
    // whether m_pQuickSync exists.
    CreateHardwareEngines(engines);
    m_bReconnectInputPending = 0;

    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CH264EncoderInputPin(this, &hr);
    if (m_pInput && SUCCEEDED(hr)) m_pOutput = new (std::nothrow) CH264EncoderOutputPin(this, &hr);
    if (!m_pInput || !m_pOutput) hr = E_OUTOFMEMORY;
    if (FAILED(hr) && phr) *phr = hr;

    PrecisionTimeStampValues timeStamps;
    LoadPrecisionTimeStampValues(settingsRoot, &timeStamps);
    m_ptsHelper.m_bEnable = timeStamps.enable;
    m_ptsHelper.m_llStartValue = timeStamps.startValue;
    // The settings may hold a format that only a Quick Sync object can serve. Without one, 11
    // becomes 1 and 12 or above becomes 2 before a pin can offer it.
    DowngradeHighProfileFormat(&m_engineFrame.m_settings.OutputFormat);
}

CH264Encoder::~CH264Encoder() {
    Trace("\n~264E(%p) ", static_cast<void*>(this));
    // The worker calls back into the filter, so it has to end before the engines and members go.
    // The engine frame's own destructor would stop it only after this body has finished.
    m_engineFrame.WorkerStop();
    delete m_pQuickSync;
    m_pQuickSync = nullptr;
    // These engines deliver through m_virtualEncoder, a member of this filter. Deleting them here,
    // in the destructor's body, ends them while that member still exists.
    DeleteNvidiaEngines();
    delete m_pCudaInfo;
    m_pCudaInfo = nullptr;
    // The filter is known to the corrector by its address cut to 32 bits, so registration must use
    // the same conversion. The corrector is only unregistered here, not deleted.
    if (m_pDriftCorrector) m_pDriftCorrector->Unregister(static_cast<DWORD>(reinterpret_cast<DWORD_PTR>(this)));
    m_pDriftCorrector = nullptr;
}

void CH264Encoder::CreateHardwareEngines(const HardwareEngineFactory* engines) {
    // No failure in this method reaches the constructor's result: an engine that cannot be made is
    // deleted and its pointer stays null, and the filter works with what is left. The engine
    // selection relies on a non-null pointer meaning a usable engine.
    if (!engines) return;
    if (engines->createQuickSync) {
        HRESULT hr = S_OK;
        QuickSyncEngine* engine = engines->createQuickSync(&hr);
        CTransformFilter* filter = engine ? engine->Filter() : nullptr;
        // Kept only when it was built and both of its pins exist.
        if (engine && SUCCEEDED(hr) && filter && filter->GetPin(0) && filter->GetPin(1)) {
            m_pQuickSync = engine;
            m_pQuickSync->SetOwner(this);
        } else {
            delete engine;
        }
    }
    // The inventory is a condition for both NVIDIA engines: when it cannot be made, neither of
    // them is tried.
    if (!engines->createGpuInventory) return;
    HRESULT hr = S_OK;
    m_pCudaInfo = engines->createGpuInventory(&hr);
    if (!m_pCudaInfo || FAILED(hr)) {
        // A factory may return null and leave hr at S_OK, so a null result is reported as lack of
        // memory.
        Trace("\nCUDAInfo constructor failed %s", GetErrorText(m_pCudaInfo ? hr : E_OUTOFMEMORY));
        delete m_pCudaInfo;
        m_pCudaInfo = nullptr;
        return;
    }
    if (engines->createNvenc) {
        hr = S_OK;
        m_pNvenc = engines->createNvenc(&m_virtualEncoder, &hr);
        if (!m_pNvenc || FAILED(hr)) {
            Trace("\nCUDANvenc constructor failed %s", GetErrorText(m_pNvenc ? hr : E_OUTOFMEMORY));
            delete m_pNvenc;
            m_pNvenc = nullptr;
        }
    }
    // Tried even when NVENC was made. ActiveNvidiaEngine prefers NVENC, so this engine serves when
    // NVENC is absent.
    if (engines->createCudaEncoder) {
        hr = S_OK;
        m_pCudaEncoder = engines->createCudaEncoder(&m_virtualEncoder, &hr);
        if (!m_pCudaEncoder || FAILED(hr)) {
            Trace("\nCUDAH264Encoder constructor failed %s", GetErrorText(m_pCudaEncoder ? hr : E_OUTOFMEMORY));
            delete m_pCudaEncoder;
            m_pCudaEncoder = nullptr;
        }
    }
}

void CH264Encoder::DeleteNvidiaEngines() {
    delete m_pNvenc;
    m_pNvenc = nullptr;
    delete m_pCudaEncoder;
    m_pCudaEncoder = nullptr;
}

// The cast holds because the constructor puts only this pin class into m_pInput; the result is
// null if the pin could not be made.
CH264EncoderInputPin* CH264Encoder::InputPin() const { return static_cast<CH264EncoderInputPin*>(m_pInput); }
CH264EncoderOutputPin* CH264Encoder::OutputPin() const { return static_cast<CH264EncoderOutputPin*>(m_pOutput); }

HRESULT STDMETHODCALLTYPE CH264Encoder::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The filter inherits IUnknown along several paths, so each answer names the base whose vtable
    // the caller will use. A cast to the wrong base would hand out a pointer with other methods
    // behind it.
    if (IsEqualIID(iid, IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (IsEqualIID(iid, IID_IAMVideoCompression)) return GetInterface(static_cast<IAMVideoCompression*>(this), ppv);
    // Every version is a prefix of the newest one. Asking for an interface
    // changes no setting.
    if (IsControlInterface(iid) || IsEqualIID(iid, IID_IDispatch))
        return GetInterface(static_cast<IQVH264Encoder*>(this), ppv);
    if (IsEqualIID(iid, IID_IPersistStream)) return GetInterface(static_cast<IPersistStream*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(iid, ppv);
}

STDMETHODIMP CH264Encoder::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_QVH264Encoder;
    return S_OK;
}

// Engine selection -----------------------------------------------------------

BOOL CH264Encoder::IsQuickSyncActive() {
    // The tests run in order of strength. Super compression below the High formats belongs to the
    // software engine. Then the user's switch counts, provided the implementation is real
    // hardware. What is left is a High format, which Quick Sync takes even with its switch off.
    if (!m_pQuickSync) return FALSE;
    const H264EncoderSettings& s = m_engineFrame.m_settings;
    if (s.EnableSuperCompression && s.OutputFormat < H264FORMAT_HIGH_H264) return FALSE;
    if (m_engineFrame.m_engineSwitches.EnableQuickSyncHardware && m_pQuickSync->IsHardwareImpl()) return TRUE;
    if (s.OutputFormat < H264FORMAT_HIGH_H264) return FALSE;
    // CUDA goes first for a High format when it is switched on and has an engine. With the switch
    // on and m_pNvenc present this gives FALSE and IsCudaActive gives TRUE; with the switch off,
    // or with no NVIDIA engine, Quick Sync takes the stream.
    return !m_engineFrame.m_engineSwitches.EnableCudaHardware || (!m_pNvenc && !m_pCudaEncoder);
}

BOOL CH264Encoder::IsCudaActive() {
    if (!m_pNvenc && !m_pCudaEncoder) return FALSE;
    const H264EncoderSettings& s = m_engineFrame.m_settings;
    if (s.EnableSuperCompression && s.OutputFormat < H264FORMAT_HIGH_H264) return FALSE;
    if (m_engineFrame.m_engineSwitches.EnableCudaHardware) return TRUE;
    // Reached with the CUDA switch off. A High format still goes to CUDA then, but ActiveEngine
    // asks Quick Sync first, so this decides only when Quick Sync has declined.
    return s.OutputFormat >= H264FORMAT_HIGH_H264;
}

EncoderEngine CH264Encoder::ActiveEngine() {
    // Read once into a local: the member is volatile and may turn to None on another thread
    // between the test and the return.
    const EncoderEngine streaming = m_streamingEngine;
    if (streaming != EncoderEngine::None) return streaming;
    if (IsQuickSyncActive()) return EncoderEngine::QuickSync;
    if (IsCudaActive()) return EncoderEngine::Cuda;
    return EncoderEngine::Software;
}

int CH264Encoder::GetOutputSubtypeKind() {
    // An unconnected output counts as Annex B, so callers need no connection to ask.
    if (!m_pOutput || !m_pOutput->IsConnected()) return OUTPUT_KIND_ANNEX_B;
    const CMediaType& type = m_pOutput->CurrentMediaType();
    // The major type alone is enough: a stream type means RTP whatever its subtype.
    if (IsEqualGUID(type.majortype, MEDIATYPE_Stream) || IsEqualGUID(type.subtype, MEDIASUBTYPE_H264_RTP))
        return OUTPUT_KIND_RTP;
    if (IsEqualGUID(type.subtype, MEDIASUBTYPE_QX64) || IsEqualGUID(type.subtype, MEDIASUBTYPE_Q264) ||
        IsEqualGUID(type.subtype, MEDIASUBTYPE_H264) || IsEqualGUID(type.subtype, MEDIASUBTYPE_h264))
        return OUTPUT_KIND_ANNEX_B;
    // The fallback for subtypes not named above; a new Annex B subtype has to join the list there
    // or its stream is treated as length-prefixed.
    return OUTPUT_KIND_LENGTH_PREFIXED;
}

const char* CH264Encoder::GetEngineName() {
    switch (ActiveEngine()) {
        case EncoderEngine::QuickSync: return "QuickSync";
        case EncoderEngine::Cuda: return "CUDA";
        default: return "ORVO";
    }
}

BOOL CH264Encoder::DowngradeHighProfileFormat(LONG* outputFormat) {
    // The :: reaches the free function, whose name this member hides.
    return ::DowngradeHighProfileFormat(outputFormat, m_pQuickSync != nullptr);
}

// Hooks of the engine frame --------------------------------------------------

FILTER_STATE CH264Encoder::FrameState() { return m_State; }

const BITMAPINFOHEADER* CH264Encoder::InputBitmapHeader() {
    if (!m_pInput || !m_pInput->IsConnected()) return nullptr;
    return GetBitmapInfoHeader(&m_pInput->CurrentMediaType());
}

// State operations ------------------------------------------------------------

HRESULT CH264Encoder::ScanGraphForKnownFilters() {
    // Cleared first, so that a filter found by an earlier scan has no effect once it has left the
    // graph. Without a graph, or when enumeration fails, the flag stays 0.
    m_engineFrame.m_bNoRateConversion = 0;
    if (!m_pGraph) return S_OK;
    IEnumFilters* filters = nullptr;
    HRESULT hr = m_pGraph->EnumFilters(&filters);
    if (FAILED(hr)) return hr;
    IBaseFilter* filter = nullptr;
    // The loop ends at the first match, as one is enough. Next hands over a reference for each
    // filter, which is released on every pass, also when GetClassID fails.
    while (!m_engineFrame.m_bNoRateConversion && filters->Next(1, &filter, nullptr) == S_OK) {
        CLSID clsid = GUID_NULL;
        if (SUCCEEDED(filter->GetClassID(&clsid))) {
            for (const CLSID& known : FiltersWithoutRateConversion())
                if (IsEqualCLSID(clsid, known)) m_engineFrame.m_bNoRateConversion = 1;
        }
        filter->Release();
    }
    filters->Release();
    return S_OK;
}

STDMETHODIMP CH264Encoder::Pause() {
    CAutoLock lock(&m_csFilter);
    // Only the step out of the stopped state scans the graph; pausing a running filter keeps the
    // earlier answer. The scan comes before the base class's Pause, so the flag is settled when
    // streaming starts. A failed scan does not prevent the pause.
    if (m_State == State_Stopped) ScanGraphForKnownFilters();
    Trace("\n+ 264E.Pause(%p) from %s...", static_cast<void*>(this), GetFilterStateName(m_State));
    const HRESULT hr = CTransformFilter::Pause();
    Trace("\n- 264E.Pause(%p) returned %s\n-----------------------------\n", static_cast<void*>(this),
          GetErrorText(hr));
    return hr;
}

STDMETHODIMP CH264Encoder::Stop() {
    CAutoLock lock(&m_csFilter);
    Trace("\n264E.Stop");
    // Asked before anything stops: once streaming has ended, ActiveEngine goes by the current
    // settings, which may name another engine than the one that was running.
    const EncoderEngine engine = ActiveEngine();
    // Raised before the first engine is told to stop and lowered only after the base class is
    // done, so it covers every sample refused in between.
    InterlockedExchange(&m_bStopping, 1);
    if (engine == EncoderEngine::QuickSync) {
        m_pQuickSync->Filter()->Stop();
    } else if (engine == EncoderEngine::Cuda) {
        if (m_pNvenc) m_pNvenc->StopStreaming();
    } else if (m_State != State_Stopped && m_pOutput && m_pOutput->IsConnected()) {
        // A delivery waiting for a buffer ends now, so that the worker can stop.
        m_pOutput->Inactive();
    }
    // Runs for every engine, and after the output pin was made inactive on the software path; the
    // other way round it could wait for a worker that is itself waiting for a buffer.
    m_engineFrame.WorkerStop();
    const HRESULT hr = CTransformFilter::Stop();
    InterlockedExchange(&m_bStopping, 0);
    return hr;
}

STDMETHODIMP CH264Encoder::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    // The Quick Sync engine contains a filter of its own, which has to follow this one into and
    // out of the graph. Its result is not used; the caller gets the base class's.
    if (m_pQuickSync) m_pQuickSync->Filter()->JoinFilterGraph(graph, name);
    return CTransformFilter::JoinFilterGraph(graph, name);
}

// IAMVideoCompression ---------------------------------------------------------
// The filter takes its compression settings through IQVH264Encoder only:
// setters here store nothing, so they fail; the getters report the default.

STDMETHODIMP CH264Encoder::put_KeyFrameRate(long) { return E_NOTIMPL; }

STDMETHODIMP CH264Encoder::get_KeyFrameRate(long* keyFrameRate) {
    if (!keyFrameRate) return E_POINTER;
    *keyFrameRate = -1;
    return S_OK;
}

STDMETHODIMP CH264Encoder::put_PFramesPerKeyFrame(long) { return E_NOTIMPL; }

STDMETHODIMP CH264Encoder::get_PFramesPerKeyFrame(long* frames) {
    if (!frames) return E_POINTER;
    *frames = -1;
    return S_OK;
}

// S_FALSE is a success code, so a caller that tests with SUCCEEDED does not notice that nothing
// was stored; it has to compare with S_OK.
STDMETHODIMP CH264Encoder::put_Quality(double) { return S_FALSE; }
STDMETHODIMP CH264Encoder::put_WindowSize(DWORDLONG) { return S_FALSE; }

// Not supported, and said so; the caller's variable still gets a value:
// the default quality, and no window.
STDMETHODIMP CH264Encoder::get_Quality(double* quality) {
    if (!quality) return E_POINTER;
    *quality = -1.0;
    return S_FALSE;
}

STDMETHODIMP CH264Encoder::get_WindowSize(DWORDLONG* windowSize) {
    if (!windowSize) return E_POINTER;
    *windowSize = 0;
    return S_FALSE;
}

STDMETHODIMP CH264Encoder::OverrideKeyFrame(long) { return S_FALSE; }
STDMETHODIMP CH264Encoder::OverrideFrameSize(long, long) { return S_FALSE; }

STDMETHODIMP CH264Encoder::GetInfo(LPWSTR version, int* versionBytes, LPWSTR description, int* descriptionBytes,
                                   long* defaultKeyFrameRate, long*, double*, long* capabilities) {
    // Each text can be asked for in two steps: a null text pointer yields the size in bytes,
    // terminator included, and a second call with a buffer of that size gets the text. For "4.0"
    // the size is 4 characters of 2 bytes, 8 in all. The size variable is not updated when text is
    // copied, and the two unnamed defaults are never written.
    static const wchar_t kVersion[] = L"4.0";
    static const wchar_t kDescription[] = L"ORVO H264 Codec (4.0)";
    if (!version) {
        if (versionBytes) *versionBytes = sizeof kVersion;
    } else {
        CopyInfoText(version, versionBytes, kVersion, sizeof kVersion);
    }
    if (!description) {
        if (descriptionBytes) *descriptionBytes = sizeof kDescription;
    } else {
        CopyInfoText(description, descriptionBytes, kDescription, sizeof kDescription);
    }
    if (defaultKeyFrameRate) *defaultKeyFrameRate = 20;
    if (capabilities) *capabilities = CompressionCaps_CanKeyFrame | CompressionCaps_CanBFrame;
    return S_OK;
}

// ISpecifyPropertyPages -------------------------------------------------------

STDMETHODIMP CH264Encoder::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    // Set to 0 before the allocation, so that a failure leaves the caller an empty list. On
    // success the caller owns the array and frees it with CoTaskMemFree.
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->cElems = 2;
    pages->pElems[0] = CLSID_H264EncoderProperties;
    pages->pElems[1] = CLSID_H264EncoderPropertiesAbout;
    return S_OK;
}

// IPersistStream ----------------------------------------------------------------

HRESULT CH264Encoder::WriteToStream(IStream* stream) {
    return WriteSettingsToStream(stream, m_engineFrame.m_settings, m_engineFrame.m_engineSwitches);
}

HRESULT CH264Encoder::ReadFromStream(IStream* stream) {
    const HRESULT hr = ReadSettingsFromStream(stream, &m_engineFrame.m_settings, &m_engineFrame.m_engineSwitches);
    if (FAILED(hr)) return hr;
    // The stream may have been saved where a Quick Sync engine existed, so the format gets the
    // same downgrade as in the constructor.
    DowngradeHighProfileFormat(&m_engineFrame.m_settings.OutputFormat);
    return hr;
}

int CH264Encoder::SizeMax() { return kSettingsStreamSizeMax; }
DWORD CH264Encoder::GetSoftwareVersion() { return kSettingsStreamVersion; }

// IDispatch -------------------------------------------------------------------

STDMETHODIMP CH264Encoder::GetTypeInfoCount(UINT* count) { return m_dispatch.GetTypeInfoCount(count); }

STDMETHODIMP CH264Encoder::GetTypeInfo(UINT index, LCID, ITypeInfo** typeInfo) {
    // The locale is ignored here and in the next two methods: the same type information serves
    // every language.
    return m_dispatch.GetTypeInfoFromModule(index, typeInfo);
}

STDMETHODIMP CH264Encoder::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    return m_dispatch.GetIDsOfNames(names, count, ids);
}

STDMETHODIMP CH264Encoder::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* exception, UINT* argumentError) {
    // The cast selects the IQVH264Encoder part of the object, the interface that the type
    // information describes.
    return m_dispatch.Invoke(static_cast<IQVH264Encoder*>(this), id, iid, flags, params, result, exception,
                             argumentError);
}
