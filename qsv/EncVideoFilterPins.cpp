// The Quick Sync object's pins and the allocator requirements they give the
// upstream filter.
#include "EncVideoFilterPins.h"

#include <mferror.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "EncVideoFilter.h"
#include "MediaTypeUtilities.h"
#include "Trace.h"
#include "TraceTexts.h"

// {EFEF5175-5C7D-4CE2-BBBD-34FF8BCA6554}
const GUID kVideoAccelerationService = {0xefef5175, 0x5c7d, 0x4ce2, {0xbb, 0xbd, 0x34, 0xff, 0x8b, 0xca, 0x65, 0x54}};

namespace {

// Hands out a fresh copy on the COM heap, which the caller frees with CoTaskMemFree. The added 1
// makes room for the terminating null: "In" takes 3 characters, 6 bytes.
HRESULT CopyId(const wchar_t* text, LPWSTR* id) {
  if (!id) return E_POINTER;
  const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, text, bytes);
  return S_OK;
}

// A system library by its full path, never through the search path.
HMODULE LoadSystemLibrary(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // GetSystemDirectoryW returns 0 on failure and the size it needs when the buffer is too short,
  // so only a length between those bounds means that folder holds a path.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + name;
  return LoadLibraryW(path.c_str());
}

// The adapter of the machine's hardware implementation, as a temporary
// session reports it.
UINT HardwareAdapter() {
  mfxVersion version = {1, 1};
  mfxSession session = nullptr;
  // Only negative codes are failures: a warning is positive and still leaves a session to query.
  // Each failure in this function falls back to adapter 0.
  if (MFXInit(MFX_IMPL_HARDWARE_ANY, &version, &session) < MFX_ERR_NONE || !session) return 0;
  mfxIMPL impl = 0;
  const mfxStatus status = MFXQueryIMPL(session, &impl);
  // Closed before the status is looked at, so the session ends on both outcomes.
  MFXClose(session);
  if (status != MFX_ERR_NONE) return 0;
  // The implementations count from one and Direct3D adapters from zero: MFX_IMPL_HARDWARE2 is
  // adapter 1, and a type not listed here gives 0.
  switch (MFX_IMPL_BASETYPE(impl)) {
    case MFX_IMPL_HARDWARE2: return 1;
    case MFX_IMPL_HARDWARE3: return 2;
    case MFX_IMPL_HARDWARE4: return 3;
    default: return 0;
  }
}

}  // namespace

CEncoderInputPin::CEncoderInputPin(CEncVideoFilter* filter, HRESULT* phr)
    : CTransformInputPin(L"Quick Sync input", filter, phr, L"In"), m_pEncoderFilter(filter) {}

HRESULT STDMETHODCALLTYPE CEncoderInputPin::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The upstream decoder reaches the object's sharing interfaces through the pin.
  if (iid == IID_IExposeMfxMemTypeFlags || iid == IID_IShareMfxSession)
    return m_pEncoderFilter->NonDelegatingQueryInterface(iid, ppv);
  return CTransformInputPin::NonDelegatingQueryInterface(iid, ppv);
}

STDMETHODIMP CEncoderInputPin::QueryId(LPWSTR* id) { return CopyId(L"In", id); }

// Computes the size from the connection's media type, so the pin needs an agreed type first. The
// buffer count then comes from the filter's surface query, which also updates the filter's own
// parameters.
STDMETHODIMP CEncoderInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) {
  if (!properties) return E_POINTER;
  AM_MEDIA_TYPE type = {};
  const HRESULT hr = ConnectionMediaType(&type);
  if (FAILED(hr)) return hr;
  // Read through the checked helper: a block too short for its header gives
  // no size to read.
  const BITMAPINFOHEADER* header = GetBitmapInfoHeader(&type);
  if (!header) {
    FreeMediaType(type);
    return E_FAIL;
  }
  // A negative biHeight marks a top-down picture. Widening before the negation keeps even the
  // smallest LONG from overflowing.
  const LONGLONG height = header->biHeight < 0 ? -LONGLONG(header->biHeight) : LONGLONG(header->biHeight);
  const LONGLONG width = (LONGLONG(header->biWidth) + 15) & ~15LL;
  // Rows are rounded up to 32 and the bits of a row up to whole bytes. For 1920 x 1080 at 12 bits
  // per pixel that is 1088 rows of 2880 bytes, 3133440 in all.
  const LONGLONG size = ((height + 31) & ~31LL) * ((width * header->biBitCount + 7) / 8);
  FreeMediaType(type);
  properties->cBuffers = 16;
  // The product is formed in 64 bits and capped, because cbBuffer is a long.
  properties->cbBuffer = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<long>(size);
  properties->cbAlign = 16;
  properties->cbPrefix = 0;
  // The starting 16 matters: QuerySurfaceCounts can return S_OK without writing its outputs, and
  // this value then becomes the buffer count.
  mfxU16 minimum = 0;
  mfxU16 suggested = 16;
  if (SUCCEEDED(m_pEncoderFilter->QuerySurfaceCounts(properties->cbBuffer, &minimum, &suggested)))
    properties->cBuffers = suggested;
  return S_OK;
}

// Checks the allocator finally chosen, since the upstream filter may have settled on other numbers
// than it was asked for. The requirements are computed afresh here, so the comparison uses the
// parameters as they stand now.
STDMETHODIMP CEncoderInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator || !m_pFilter) return E_POINTER;
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = allocator->GetProperties(&actual);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES required = {};
  hr = GetAllocatorRequirements(&required);
  if (FAILED(hr)) return hr;
  // Count and size must each suffice; a surplus in one does not make up for the other. With 16
  // buffers required, 8 larger ones are still refused. Alignment and prefix are not compared.
  if (actual.cBuffers < required.cBuffers || actual.cbBuffer < required.cbBuffer) {
    Trace("\nEncInputPin::NotifyAllocator: Fail connection! I need %d x %d buffers. Available=%d x %d",
          static_cast<int>(required.cBuffers), static_cast<int>(required.cbBuffer), static_cast<int>(actual.cBuffers),
          static_cast<int>(actual.cbBuffer));
    Trace("\n **** Upstream pin: %s", GetPinInfoText(GetConnected()));
    return E_FAIL;
  }
  // Every buffer holds at most one frame in flight: the ring holds their times.
  m_pEncoderFilter->TimeStamps()->Reserve(static_cast<DWORD>(actual.cBuffers));
  return CBaseInputPin::NotifyAllocator(allocator, readOnly);
}

CVideoMemEncoderInputPin::CVideoMemEncoderInputPin(CEncVideoFilter* filter, HRESULT* phr)
    : CEncoderInputPin(filter, phr) {}

// The interfaces go before the libraries, because the code behind Release lives in those DLLs.
// Unloading first would leave the calls pointing into unmapped memory.
CVideoMemEncoderInputPin::~CVideoMemEncoderInputPin() {
  if (m_pDevice) m_pDevice->Release();
  if (m_pDeviceManager) m_pDeviceManager->Release();
  if (m_pD3D) m_pD3D->Release();
  if (m_hDxva2) FreeLibrary(m_hDxva2);
  if (m_hD3D9) FreeLibrary(m_hD3D9);
}

HRESULT STDMETHODCALLTYPE CVideoMemEncoderInputPin::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == __uuidof(IMFGetService)) return GetInterface(static_cast<IMFGetService*>(this), ppv);
  if (iid == __uuidof(IDirectXVideoMemoryConfiguration))
    return GetInterface(static_cast<IDirectXVideoMemoryConfiguration*>(this), ppv);
  return CEncoderInputPin::NonDelegatingQueryInterface(iid, ppv);
}

STDMETHODIMP CVideoMemEncoderInputPin::GetService(REFGUID service, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (service != kVideoAccelerationService || iid != __uuidof(IDirect3DDeviceManager9))
    return MF_E_UNSUPPORTED_SERVICE;
  // Held across the test and the creation, so that two simultaneous first requests cannot both
  // build a manager.
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  if (!m_pDeviceManager) hr = CreateDeviceManager();
  if (FAILED(hr)) return hr;
  if (!m_pDeviceManager || !m_pDevice) return E_UNEXPECTED;
  // The caller gets a reference of its own and must release it; the pin keeps its reference until
  // it is destroyed.
  m_pDeviceManager->AddRef();
  *object = m_pDeviceManager;
  return hr;
}

// Builds in the order libraries, Direct3D object, device, manager, then binds the device to the
// manager. Each finished piece is stored in a member at once, so when a later step fails, the next
// request reuses what exists and the destructor still releases it.
HRESULT CVideoMemEncoderInputPin::CreateDeviceManager() {
  // The desktop: a window of this session that outlives the device, never
  // whatever window of another process happens to lie at (0, 0).
  HWND window = GetDesktopWindow();
  D3DPRESENT_PARAMETERS present = {};
  present.BackBufferWidth = 320;
  present.BackBufferHeight = 240;
  present.BackBufferFormat = D3DFMT_X8R8G8B8;
  present.BackBufferCount = 1;
  present.SwapEffect = D3DSWAPEFFECT_DISCARD;
  present.hDeviceWindow = window;
  present.Windowed = TRUE;
  present.Flags = D3DPRESENTFLAG_VIDEO;
  present.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;

  if (!m_hD3D9) m_hD3D9 = LoadSystemLibrary(L"d3d9.dll");
  if (!m_hDxva2) m_hDxva2 = LoadSystemLibrary(L"dxva2.dll");
  using CreateD3D = IDirect3D9*(WINAPI*)(UINT);
  using CreateManager = HRESULT(WINAPI*)(UINT*, IDirect3DDeviceManager9**);
  // The entry points are looked up at run time. A missing library or export leaves a null pointer,
  // which is tested before the call and ends in an error code.
  auto createD3D = m_hD3D9 ? reinterpret_cast<CreateD3D>(reinterpret_cast<void*>(
                                 GetProcAddress(m_hD3D9, "Direct3DCreate9")))
                           : nullptr;
  auto createManager = m_hDxva2 ? reinterpret_cast<CreateManager>(reinterpret_cast<void*>(
                                      GetProcAddress(m_hDxva2, "DXVA2CreateDirect3DDeviceManager9")))
                                : nullptr;
  if (!m_pD3D) m_pD3D = createD3D ? createD3D(D3D_SDK_VERSION) : nullptr;
  if (!m_pD3D) return E_FAIL;
  HRESULT hr = S_OK;
  if (!m_pDevice) {
    // The device is made on the adapter the Media SDK reports, so that decoder, encoder and
    // surfaces share one GPU. The multithreaded flag is needed because the manager lets several
    // threads use the device; the FPU flag stops Direct3D from changing the calling thread's
    // floating-point precision.
    hr = m_pD3D->CreateDevice(HardwareAdapter(), D3DDEVTYPE_HAL, window,
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE,
                              &present, &m_pDevice);
    if (FAILED(hr)) {
      m_pDevice = nullptr;
      return E_UNEXPECTED;
    }
  }
  UINT token = 0;
  if (!createManager) return E_UNEXPECTED;
  hr = createManager(&token, &m_pDeviceManager);
  if (FAILED(hr) || !m_pDeviceManager) {
    m_pDeviceManager = nullptr;
    return E_UNEXPECTED;
  }
  // ResetDevice accepts only the token that was issued when this manager was created, so the two
  // must stay together.
  hr = m_pDeviceManager->ResetDevice(m_pDevice, token);
  return hr;
}

STDMETHODIMP CVideoMemEncoderInputPin::GetAvailableSurfaceTypeByIndex(DWORD index, DXVA2_SurfaceType* type) {
  // The list has one entry; failing at index 1 tells an enumerating caller that it has reached the
  // end.
  if (index != 0) return E_FAIL;
  if (!type) return E_POINTER;
  *type = DXVA2_SurfaceType_DecoderRenderTarget;
  return S_OK;
}

STDMETHODIMP CVideoMemEncoderInputPin::SetSurfaceType(DXVA2_SurfaceType type) {
  return type == DXVA2_SurfaceType_DecoderRenderTarget ? S_OK : E_FAIL;
}

CEncoderOutputPin::CEncoderOutputPin(CEncVideoFilter* filter, HRESULT* phr)
    : CTransformOutputPin(L"Quick Sync output", filter, phr, L"Out") {}

STDMETHODIMP CEncoderOutputPin::QueryId(LPWSTR* id) { return CopyId(L"Out", id); }

// What the encoder needs of the upstream filter ----------------------------

HRESULT CEncVideoFilter::QuerySurfaceCounts(long bufferSize, mfxU16* minimum, mfxU16* suggested) {
  if (!minimum || !suggested || !m_pEncoder || !m_pEncoder->Encoder() || !m_pEncoder->Vpp()) return E_POINTER;
  CAutoLock lock(&m_csEncoderLock);
  mfxFrameAllocRequest encoderRequest = {};
  mfxFrameAllocRequest vppRequests[2] = {};
  mfxIMPL impl = 0;
  // The outputs stay untouched on this path although the result is success, so callers must
  // initialise them.
  if (m_pEncoder->Session()->QueryIMPL(&impl) != MFX_ERR_NONE) return S_OK;
  const bool video = IsHardwareImplementation(impl);
  // The memory type has to be set before the queries, whose answers depend on it. Both patterns
  // remain in the filter's parameters afterwards.
  m_mfxEncParams.params.IOPattern = video ? MFX_IOPATTERN_IN_VIDEO_MEMORY : MFX_IOPATTERN_IN_SYSTEM_MEMORY;
  m_mfxVppParams.IOPattern = video ? MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY
                                   : MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  auto passes = [](mfxStatus s) {
    return s == MFX_ERR_NONE || s == MFX_WRN_PARTIAL_ACCELERATION || s == MFX_WRN_INCOMPATIBLE_VIDEO_PARAM;
  };
  const mfxStatus encoded = m_pEncoder->Encoder()->QueryIOSurf(&m_mfxEncParams.params, &encoderRequest);
  m_bVppNeeded = m_pEncoder->NeedsVpp(&m_mfxVppParams);
  if (m_bVppNeeded) {
    // Large pictures limit the queued VPP work to two frames, or fewer if the encoder's minimum is
    // lower. A 3840 x 2160 picture at 12 bits needs 12533760 bytes and is limited; 1920 x 1080 at
    // 3133440 is not.
    if (bufferSize > 4000000)
      m_mfxVppParams.AsyncDepth = encoderRequest.NumFrameMin < 2 ? encoderRequest.NumFrameMin : 2;
    if (m_pEncoder->PrepareVppStage(NeedsCscPlugin()) < MFX_ERR_NONE) return E_UNEXPECTED;
    if (!passes(m_pEncoder->QueryVppStage(&m_mfxVppParams, vppRequests))) return E_UNEXPECTED;
  } else if (!passes(encoded)) {
    return E_UNEXPECTED;
  }
  // Entry 0 describes the VPP input and entry 1 its output. The output surfaces feed the encoder,
  // so those two counts add up, and the larger of that sum and the input count wins. With 3 for
  // VPP output, 6 for the encoder and 4 for VPP input, 9 are suggested. Without VPP both entries
  // stay zero and the encoder's counts stand alone.
  const mfxU16 encodeMin = static_cast<mfxU16>(vppRequests[1].NumFrameMin + encoderRequest.NumFrameMin);
  const mfxU16 encodeSuggested =
      static_cast<mfxU16>(vppRequests[1].NumFrameSuggested + encoderRequest.NumFrameSuggested);
  *minimum = encodeMin > vppRequests[0].NumFrameMin ? encodeMin : vppRequests[0].NumFrameMin;
  *suggested = encodeSuggested > vppRequests[0].NumFrameSuggested ? encodeSuggested : vppRequests[0].NumFrameSuggested;
  m_pEncoder->m_nUpstreamSurfaces = *suggested;
  return S_OK;
}

// Creates both pins on the first call, whichever index is asked for. The kind of input pin is
// fixed at that moment, so the session's implementation must be settled before.
CBasePin* CEncVideoFilter::GetPin(int index) {
  if (!m_pInput) {
    HRESULT hr = S_OK;
    // A hardware session can take Direct3D surfaces from a decoder upstream.
    if (IsHardwareImpl())
      m_pInput = new (std::nothrow) CVideoMemEncoderInputPin(this, &hr);
    else
      m_pInput = new (std::nothrow) CEncoderInputPin(this, &hr);
    if (!m_pInput || FAILED(hr)) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
    m_pOutput = new (std::nothrow) CEncoderOutputPin(this, &hr);
    // Either both pins exist or neither does. The test at the top looks at the input pin alone, so
    // a surviving input without an output would block a later attempt.
    if (!m_pOutput || FAILED(hr)) {
      delete m_pInput;
      delete m_pOutput;
      m_pInput = nullptr;
      m_pOutput = nullptr;
      return nullptr;
    }
  }
  if (index == 0) return m_pInput;
  if (index == 1) return m_pOutput;
  return nullptr;
}
