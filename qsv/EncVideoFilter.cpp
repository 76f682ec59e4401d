// The Quick Sync filter object: construction, COM surface, the owner's
// operations and the streaming lifecycle.
#include "EncVideoFilter.h"

#include <dvdmedia.h>
#include <evcode.h>

#include <new>
#include <utility>

#include "MediaTypeUtilities.h"
#include "QsvRegistry.h"
#include "Trace.h"

HRESULT MapEncodeStatus(mfxStatus status, const mfxFrameInfo& encoderFrame) {
  if (status == MFX_ERR_MEMORY_ALLOC) return E_OUTOFMEMORY;
  if (status == MFX_ERR_ABORTED) {
    const mfxU32 pixels = static_cast<mfxU32>(encoderFrame.Width) * encoderFrame.Height;
    return pixels > 4000000 ? E_OUTOFMEMORY : E_ABORT;
  }
  return E_FAIL;
}

CEncVideoFilter::CEncVideoFilter(const wchar_t* name, IUnknown* outer, REFCLSID clsid, mfxU32 codec, HRESULT* phr,
                                 mfxU16 minorVersion, mfxU16 majorVersion)
    : CTransformFilter(name, outer, clsid),
      m_mfxVersion{minorVersion, majorVersion},
      m_mfxVppParams(),
      m_config(),
      m_timeStamps(20),
      m_codec(codec) {
  m_mfxEncParams.params.mfx.CodecId = codec;
  if (codec == MFX_CODEC_AVC) InitCodingOption(&m_mfxEncParams);
  m_pRateInfo = new (std::nothrow) EncoderRateInfo{0.0, 0, 0};
  mfxStatus status = MFX_ERR_NONE;
  m_pEncoder = new (std::nothrow) CMfxEncoder(codec, minorVersion, majorVersion, &status);
  if (m_pEncoder && status != MFX_ERR_NONE && phr) *phr = E_FAIL;
  WriteRegistryDword(L"RealBitrate", 0, GetQsvSettingsKey());
  WriteRegistryDword(L"FramesEncoded", 0, GetQsvSettingsKey());
}

CEncVideoFilter::~CEncVideoFilter() {
  // The core's sync thread ends before the rest goes.
  delete m_pEncoder;
  delete m_pRateInfo;
  SysFreeString(m_bstrFilterName);
}

HRESULT STDMETHODCALLTYPE CEncVideoFilter::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IVideoEncoderProperty)
    return GetInterface(static_cast<IVideoEncoderProperty*>(this), ppv);
  if (iid == IID_IAboutProperty) return GetInterface(static_cast<IAboutProperty*>(this), ppv);
  if (iid == IID_IConfigureVideoEncoder) return GetInterface(static_cast<IConfigureVideoEncoder*>(this), ppv);
  if (iid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (iid == IID_IExposeMfxMemTypeFlags) return GetInterface(static_cast<IExposeMfxMemTypeFlags*>(this), ppv);
  if (iid == IID_IShareMfxSession) return GetInterface(static_cast<IShareMfxSession*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(iid, ppv);
}

STDMETHODIMP CEncVideoFilter::GetFilterName(BSTR* name) {
  if (!name) return E_POINTER;
  // A copy: a COM caller frees what it receives.
  *name = nullptr;
  if (!m_bstrFilterName) return S_OK;
  *name = SysAllocString(m_bstrFilterName);
  return *name ? S_OK : E_OUTOFMEMORY;
}

bool CEncVideoFilter::IsHardwareImpl() { return m_pEncoder && m_pEncoder->IsHardwareSession(); }

bool CEncVideoFilter::IsRunning() {
  FILTER_STATE state = m_State;
  if (m_pOwner && FAILED(m_pOwner->GetState(0, &state))) return false;
  return state == State_Running;
}

HRESULT CEncVideoFilter::ConnectDownstreamAllocator(IPin* inputPin) {
  if (!inputPin) return E_POINTER;
  IMemInputPin* memInput = nullptr;
  if (FAILED(inputPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memInput)))) return E_FAIL;
  IMemAllocator* allocator = nullptr;
  const HRESULT hr = memInput->GetAllocator(&allocator);
  memInput->Release();
  if (FAILED(hr) || !allocator) return E_FAIL;
  HRESULT result = hr;
  IMfxFrameAllocatorSource* source = nullptr;
  if (SUCCEEDED(allocator->QueryInterface(IID_IMfxFrameAllocatorSource, reinterpret_cast<void**>(&source)))) {
    MFXFrameAllocator* frames = nullptr;
    if (FAILED(source->GetFrameAllocator(&frames)) || !frames || !m_pEncoder ||
        m_pEncoder->SetExternalFrameAllocator(frames) < MFX_ERR_NONE)
      result = E_FAIL;
    source->Release();
  }
  allocator->Release();
  return result;
}

void CEncVideoFilter::PublishImplementation() {
  WriteRegistryDword(L"IsHWMfxLib", IsHardwareImpl() ? 1 : 0, GetQsvSettingsKey());
  WriteRegistryDword(L"IsEncodePartiallyAccelerated", m_pEncoder ? m_pEncoder->m_bPartialAcceleration : 0,
                     GetQsvSettingsKey());
}

void CEncVideoFilter::NotifyError(HRESULT hr) {
  if (GetFilterGraph()) NotifyEvent(EC_ERRORABORT, hr, 0);
}

HRESULT CEncVideoFilter::StartCore() {
  const mfxStatus status = m_pEncoder->Start(&m_mfxEncParams, &m_mfxVppParams, this);
  if (status == MFX_ERR_MEMORY_ALLOC) return E_OUTOFMEMORY;
  // A start that left the core closed failed, whatever its status.
  if (status < MFX_ERR_NONE || !m_pEncoder->m_bInitialized) return E_FAIL;
  PublishImplementation();
  return S_OK;
}

HRESULT CEncVideoFilter::StartEncoder() {
  CAutoLock lock(&m_csEncoderLock);
  m_bStopped = 0;
  if (m_pRateInfo) m_pRateInfo->framesEncoded = 0;
  m_nFramesReceived = 0;
  // A delivery failure of the last run is not this run's.
  ClearPendingErrors();
  if (!m_pEncoder) return E_FAIL;
  m_pEncoder->ClearStopRequest();
  m_pEncoder->m_cscAuxParams = CSCAuxParams{0, 0};
  if (m_bUseCscPlugin) {
    const BITMAPINFOHEADER* header = m_pInput ? GetBitmapInfoHeader(&m_pInput->CurrentMediaType()) : nullptr;
    m_pEncoder->m_cscAuxParams.Flip = header && header->biHeight > 0 ? 1 : 0;
    m_pEncoder->m_cscAuxParams.Enable = 1;
  }
  const HRESULT hr = StartCore();
  if (FAILED(hr)) return hr;
  m_timeStamps.Reset();
  const mfxFrameInfo& coded = m_mfxEncParams.params.mfx.FrameInfo;
  const mfxFrameInfo& input = m_mfxVppParams.vpp.In;
  const float target =
      coded.FrameRateExtD ? static_cast<float>(coded.FrameRateExtN) / static_cast<float>(coded.FrameRateExtD) : 0.0f;
  const LONGLONG inputDuration =
      input.FrameRateExtN ? 10000000LL * input.FrameRateExtD / input.FrameRateExtN : 0;
  m_timeStamps.SetRate(target, inputDuration);
  return S_OK;
}

HRESULT CEncVideoFilter::StopEncoder() {
  CAutoLock lock(&m_csEncoderLock);
  m_bStopped = 1;
  if (m_pEncoder) m_pEncoder->Stop();
  return S_OK;
}

HRESULT CEncVideoFilter::StartStreaming() {
  const HRESULT started = StartEncoder();
  const HRESULT base = CTransformFilter::StartStreaming();
  return FAILED(started) ? started : base;
}

HRESULT CEncVideoFilter::StopStreaming() {
  StopEncoder();
  return CTransformFilter::StopStreaming();
}

STDMETHODIMP CEncVideoFilter::Stop() {
  {
    // Samples are refused and the core's waits end before the base waits
    // for a Receive in progress: that Receive may itself wait for the core.
    CAutoLock lock(&m_csFilter);
    m_bStopped = 1;
    if (m_pEncoder) m_pEncoder->RequestStop();
  }
  const HRESULT hr = CTransformFilter::Stop();
  if (FAILED(hr)) return hr;
  m_bStopped = 1;
  if (m_pEncoder) m_pEncoder->RequestStop();
  return S_OK;
}

HRESULT CEncVideoFilter::MakeOwnSurface(IMediaSample* sample, mfxFrameSurface1** made) {
  *made = nullptr;
  mfxFrameSurface1* surface = new (std::nothrow) mfxFrameSurface1();
  if (!surface) return E_OUTOFMEMORY;
  m_pEncoder->m_bInputHeld = 0;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) {
    start = -10000000;
    stop = 0;
  } else if (start < 0 && start != -10000000) {
    start = 0;
  }
  surface->Data.TimeStamp = ConvertToMfxTime(start);
  const mfxFrameInfo* description =
      m_pEncoder->m_bUseVpp ? &m_mfxVppParams.vpp.In : &m_mfxEncParams.params.mfx.FrameInfo;
  if (InitSurfaceFromSample(surface, description, sample) != MFX_ERR_NONE) {
    NotifyError(E_FAIL);
    delete surface;
    return E_FAIL;
  }
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p)) || !p) {
    delete surface;
    return E_FAIL;
  }
  const CMediaType& input = m_pInput->CurrentMediaType();
  const BITMAPINFOHEADER* header = nullptr;
  if (input.formattype == FORMAT_VideoInfo2 || input.formattype == FORMAT_VideoInfo) {
    header = GetBitmapInfoHeader(&input);
    if (!header) {
      delete surface;
      return E_UNEXPECTED;
    }
  }
  const size_t h = header ? static_cast<size_t>(header->biHeight < 0 ? -header->biHeight : header->biHeight) : 0;
  mfxFrameData& data = surface->Data;
  const size_t plane = static_cast<size_t>(data.Pitch) * h;
  switch (surface->Info.FourCC) {
    case MFX_FOURCC_NV12:
      data.Y = p;
      data.UV = p + plane;
      break;
    case MFX_FOURCC_YV12:
      data.Y = p;
      data.V = p + plane;
      data.U = data.V + plane / 4;
      if (m_bSwapChroma) std::swap(data.U, data.V);
      break;
    case MFX_FOURCC_YUY2:
      data.Y = p;
      data.U = p + 1;
      data.V = p + 3;
      break;
    case MFX_FOURCC_RGB4:
      data.R = p;
      data.G = p + 4;
      data.B = p + 8;
      break;
    default:
      delete surface;
      return E_UNEXPECTED;
  }
  // The time goes in last, so that a sample refused above leaves no time
  // behind for another frame to take.
  if (!m_timeStamps.Push(TimeStampEntry{start, stop})) {
    Trace("\n%s.Receive: the time-stamp ring is full; sample refused", m_szLogPrefix);
    NotifyError(E_FAIL);
    delete surface;
    return E_FAIL;
  }
  *made = surface;
  return S_OK;
}

HRESULT CEncVideoFilter::Receive(IMediaSample* sample) {
  if (m_bStopped) return VFW_E_WRONG_STATE;
  CAutoLock lock(&m_csEncoderLock);
  if (!sample) return S_OK;
  if (m_bStopped || !m_pEncoder) return E_FAIL;
  // A delivery that failed downstream fails the next sample.
  const HRESULT pending = CheckPendingError(S_OK);
  if (pending != S_OK) return pending;

  IMfxSurfaceSample* upstream = nullptr;
  mfxFrameSurface1* surface = nullptr;
  if (SUCCEEDED(sample->QueryInterface(IID_IMfxSurfaceSample, reinterpret_cast<void**>(&upstream)))) {
    if (FAILED(upstream->GetFrameSurface(&surface)) || !surface) {
      upstream->Release();
      return E_FAIL;
    }
  } else {
    const HRESULT hr = MakeOwnSurface(sample, &surface);
    if (FAILED(hr)) return hr;
  }

  mfxStatus status = MFX_ERR_NONE;
  if (!m_pEncoder->m_bInitialized || UpdateFrameInfo(&surface->Info)) {
    status = m_pEncoder->Start(&m_mfxEncParams, &m_mfxVppParams, this);
    PublishImplementation();
  }
  m_pEncoder->m_bUpstreamSurface = upstream ? 1 : 0;
  if (status == MFX_ERR_NONE) {
    ++m_nFramesReceived;
    status = m_pEncoder->RunEncode(sample, surface);
  }
  HRESULT result = S_OK;
  if (status != MFX_ERR_NONE && status != MFX_ERR_MORE_DATA) {
    result = MapEncodeStatus(status, m_mfxEncParams.params.mfx.FrameInfo);
    if (status != kMfxEncoderStopping) NotifyError(result);
    if (m_pEncoder->m_bFlushing) result = S_FALSE;
  }
  if (upstream) {
    upstream->Release();
  } else if (!m_pEncoder->m_bInputHeld) {
    delete surface;
  }
  return result;
}

HRESULT CEncVideoFilter::EndOfStream() {
  {
    CAutoLock lock(&m_csEncoderLock);
    // The core hands out every frame it still has before the end goes on.
    while (m_pEncoder && !m_bStopped && m_pEncoder->RunEncode(nullptr, nullptr) == MFX_ERR_NONE) {
    }
  }
  // The rate record and the registry learn what the stream came to.
  VideoEncoderStatistics statistics;
  GetStatistics(&statistics);
  if (m_pEncoder && m_pEncoder->m_bInitialized && !m_bStopped) PublishStatistics();
  return CTransformFilter::EndOfStream();
}

HRESULT CEncVideoFilter::BeginFlush() {
  const bool restart = m_pEncoder && m_pEncoder->State() == 0 && m_nFramesReceived > 0;
  if (restart) m_pEncoder->m_bFlushing = 1;
  // Downstream flushes first: a delivery of the sync thread that downstream
  // holds up ends, so that the stop below never waits for it.
  const HRESULT hr = CTransformFilter::BeginFlush();
  if (restart) {
    StopEncoder();
    StartEncoder();
  }
  return hr;
}

HRESULT CEncVideoFilter::EndFlush() {
  if (m_pEncoder) m_pEncoder->m_bFlushing = 0;
  return CTransformFilter::EndFlush();
}

HRESULT CEncVideoFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CAutoLock lock(&m_csEncoderLock);
  return CTransformFilter::NewSegment(start, stop, rate);
}

HRESULT CEncVideoFilter::BreakConnect(PIN_DIRECTION direction) {
  if (direction == PINDIR_INPUT) {
    m_config.FrameControl.width = 0;
    m_config.FrameControl.height = 0;
    m_config.FrameControl.frameRateN = 0;
    m_config.FrameControl.frameRateD = 0;
    m_mfxEncParams.params.mfx.FrameInfo.CropW = 0;
    m_mfxEncParams.params.mfx.FrameInfo.CropH = 0;
    m_mfxVppParams.vpp.Out.CropW = 0;
    m_mfxVppParams.vpp.Out.CropH = 0;
    if (IsHardwareImpl()) {
      // A hardware session starts afresh for the next connection.
      delete m_pEncoder;
      m_pEncoder = new (std::nothrow) CMfxEncoder(m_codec, m_mfxVersion.Minor, m_mfxVersion.Major, nullptr);
      if (!m_pEncoder) return E_FAIL;
    }
  }
  return CTransformFilter::BreakConnect(direction);
}

HRESULT CEncVideoFilter::CompleteConnect(PIN_DIRECTION direction, IPin* pin) {
  if (direction == PINDIR_OUTPUT) {
    if (m_pInput && m_pInput->IsConnected() && FAILED(ConnectDownstreamAllocator(m_pInput))) return E_FAIL;
    return FAILED(CTransformFilter::CompleteConnect(direction, pin)) ? E_FAIL : S_OK;
  }
  if (m_pOutput && m_pOutput->IsConnected()) {
    IFilterGraph* graph = GetFilterGraph();
    if (!graph) return E_FAIL;
    return graph->Reconnect(m_pOutput);
  }
  return CTransformFilter::CompleteConnect(direction, pin);
}
