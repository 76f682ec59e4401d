// The encoder core's session, set-up, start, stop and close.
#include "MfxEncoder.h"

#include <process.h>

#include <cmath>
#include <cstring>
#include <new>

#include "CscPlugin.h"
#include "EncoderParameters.h"
#include "mfx/MfxVppPlugin.h"

namespace {

// Holds a critical section for the length of a scope, early returns included. Copying is ruled out
// because a second destructor would leave the section once too often.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~CriticalSectionLock() { LeaveCriticalSection(section_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

// Partial acceleration and adjusted parameters are warnings the encoder can work with, so they
// count as success; other warnings do not.
bool Passes(mfxStatus status) {
  return status == MFX_ERR_NONE || status == MFX_WRN_PARTIAL_ACCELERATION ||
         status == MFX_WRN_INCOMPATIBLE_VIDEO_PARAM;
}

// Compares the whole structure byte by byte, so a frame rate written in another form already
// counts as a difference.
bool SameFrameInfo(const mfxFrameInfo& a, const mfxFrameInfo& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

}  // namespace

bool IsHardwareImplementation(mfxIMPL impl) {
  // The base type drops the flags for the acceleration interface, which would otherwise make the
  // comparisons below fail.
  const mfxIMPL base = MFX_IMPL_BASETYPE(impl);
  return base == MFX_IMPL_HARDWARE || base == MFX_IMPL_HARDWARE2 || base == MFX_IMPL_HARDWARE3 ||
         base == MFX_IMPL_HARDWARE4;
}

// Turns 100 ns units into the 90 kHz clock of the library and cuts off the fraction: 333333 gives
// 2999. A time of exactly minus one second stands for no time stamp.
mfxU64 ConvertToMfxTime(LONGLONG time) {
  if (time == -10000000) return MFX_TIMESTAMP_UNKNOWN;
  return static_cast<mfxU64>(static_cast<mfxI64>(std::trunc(time / 10000000.0 * 90000.0)));
}

// A session that fails to open shows only in status. The rest of the set-up still runs, so the
// destructor finds its locks and buffers in order.
CMfxEncoder::CMfxEncoder(mfxU32 codec, mfxU16 minorVersion, mfxU16 majorVersion, mfxStatus* status)
    : m_cscAuxParams{0, 0},
      m_bUseVpp(0),
      m_bPartialAcceleration(0),
      m_bInitialized(0),
      m_bInputHeld(0),
      m_bUpstreamSurface(0),
      m_bFlushing(0),
      m_nUpstreamSurfaces(0),
      m_pExternalAllocator(nullptr),
      m_mfxVppParams(),
      m_extVppDoNotUseList{},
      m_extVppDoNotUse(),
      m_vppDoNotUseAlgorithms{MFX_EXTBUFF_VPP_DENOISE, MFX_EXTBUFF_VPP_SCENE_ANALYSIS, MFX_EXTBUFF_VPP_DETAIL,
                              MFX_EXTBUFF_VPP_PROCAMP},
      m_extLowLatencyList{},
      m_extLowLatency(),
      m_pmfxENC(nullptr),
      m_pmfxVPP(nullptr),
      m_pSurfaces(nullptr),
      m_nSurfaces(0),
      m_pOwnAllocator(nullptr),
      m_allocResponse(),
      m_pNotifier(nullptr),
      m_hSyncThread(nullptr),
      m_hSyncWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_nState(0),
      m_bStopRequested(false),
      m_apiVersion{minorVersion, majorVersion},
      m_pluginLoader(&m_mfxSession),
      m_pollLimit(kDefaultPollLimit),
      m_lastSyncExitCode(STILL_ACTIVE) {
  // The codec must be set before OpenSession, which reads it to decide whether the HEVC plug-in
  // has to be loaded.
  m_mfxEncParams.params.mfx.CodecId = codec;
  if (codec == MFX_CODEC_AVC) InitCodingOption(&m_mfxEncParams);
  const mfxStatus opened = OpenSession();
  if (status) *status = opened;
  InitializeCriticalSectionAndSpinCount(&m_csLock, 0x80000400);
  InitializeCriticalSection(&m_csEncodeCall);
  // Only denoise and scene analysis are switched off.
  m_extVppDoNotUse.Header.BufferId = MFX_EXTBUFF_VPP_DONOTUSE;
  m_extVppDoNotUse.Header.BufferSz = sizeof(mfxExtVPPDoNotUse);
  // The list names four algorithms, but a count of 2 makes the VPP read only the first two, so
  // their order matters.
  m_extVppDoNotUse.NumAlg = 2;
  m_extVppDoNotUse.AlgList = m_vppDoNotUseAlgorithms;
  m_extVppDoNotUseList[0] = &m_extVppDoNotUse.Header;
  m_extLowLatency.Header.BufferId = MFX_EXTBUFF_CODING_OPTION;
  m_extLowLatency.Header.BufferSz = sizeof(mfxExtCodingOption);
  // Tells a decoder that it needs to hold only one frame. Init and ResetParams attach this buffer
  // when AsyncDepth and GopRefDist are both 1.
  m_extLowLatency.MaxDecFrameBuffering = 1;
  m_extLowLatencyList[0] = &m_extLowLatency.Header;
}

// Stop comes first because it waits for the sync thread and takes m_csLock. The encoder and VPP
// objects were made on the session, so they go before it closes, as does the plug-in.
CMfxEncoder::~CMfxEncoder() {
  Stop();
  DeleteCriticalSection(&m_csEncodeCall);
  DeleteCriticalSection(&m_csLock);
  if (m_hSyncWake) CloseHandle(m_hSyncWake);
  delete m_pmfxENC;
  delete m_pmfxVPP;
  delete m_pOwnAllocator;
  m_pluginLoader.Unload();
  m_mfxSession.Close();
  m_bitstreamPool.FreeAll();
}

// Starts from nothing each time: components of an earlier session are deleted before that session
// closes. The two components exist together or not at all.
mfxStatus CMfxEncoder::OpenSession() {
  delete m_pmfxENC;
  delete m_pmfxVPP;
  m_pmfxENC = nullptr;
  m_pmfxVPP = nullptr;
  m_mfxSession.Close();
  mfxStatus status = m_mfxSession.Init(MFX_IMPL_AUTO_ANY, &m_apiVersion);
  if (status < MFX_ERR_NONE) return status;
  if (m_mfxEncParams.params.mfx.CodecId == MFX_CODEC_HEVC) {
    // The HEVC encoder is a plug-in of the session.
    mfxIMPL impl = MFX_IMPL_AUTO_ANY;
    const mfxStatus loaded = m_pluginLoader.Load(&impl, &m_apiVersion);
    if (loaded < MFX_ERR_NONE) return loaded;
    status = loaded;
  }
  // A warning leaves the core without components: every later operation
  // that needs them answers MFX_ERR_NOT_INITIALIZED.
  if (status != MFX_ERR_NONE) return status;
  m_pmfxENC = new (std::nothrow) MFXVideoENCODE(m_mfxSession);
  m_pmfxVPP = new (std::nothrow) MFXVideoMultiVPP(m_mfxSession);
  if (!m_pmfxENC || !m_pmfxVPP) {
    delete m_pmfxENC;
    delete m_pmfxVPP;
    m_pmfxENC = nullptr;
    m_pmfxVPP = nullptr;
    return MFX_ERR_MEMORY_ALLOC;
  }
  return MFX_ERR_NONE;
}

// The first allocator stays for the life of the object; a later call answers success without
// replacing it. The allocator is not owned here, and the destructor leaves it alone.
mfxStatus CMfxEncoder::SetExternalFrameAllocator(MFXFrameAllocator* allocator) {
  if (m_pExternalAllocator) return MFX_ERR_NONE;
  if (!allocator) return MFX_ERR_NULL_PTR;
  m_pExternalAllocator = allocator;
  mfxStatus status = m_mfxSession.SetFrameAllocator(allocator);
  if (status < MFX_ERR_NONE) return status;
  // An allocator of Direct3D frames also gives the session its device manager, which the library
  // needs to reach those frames.
  if (D3DFrameAllocator* d3d = dynamic_cast<D3DFrameAllocator*>(allocator)) {
    status = m_mfxSession.SetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, d3d->GetDeviceManager());
    if (status < MFX_ERR_NONE) return status;
  }
  return MFX_ERR_NONE;
}

// Answers 1 when the input is padded in width or differs from the output in any field. Rates are
// compared as written, so 30/1 and 60/2 differ here, while Init levels such a pair before its own
// test.
mfxU32 CMfxEncoder::NeedsVpp(const mfxVideoParam* params) const {
  if (!params) return 0;
  const mfxFrameInfo& in = params->vpp.In;
  return in.Width != in.CropW || !SameFrameInfo(in, params->vpp.Out) ? 1 : 0;
}

// Makes the VPP object a plug-in host, keeping one that is already there, and gives it the
// factory, the conversion settings and the allocator in use.
mfxStatus CMfxEncoder::UseCscPlugin() {
  if (!m_pmfxVPP || !m_pmfxVPP->IsPluginHost()) {
    delete m_pmfxVPP;
    m_pmfxVPP = new (std::nothrow) MFXVideoVPPPlugin(m_mfxSession);
    if (!m_pmfxVPP) return MFX_ERR_MEMORY_ALLOC;
  }
  MFXVideoVPPPlugin* host = static_cast<MFXVideoVPPPlugin*>(m_pmfxVPP);
  const mfxStatus status = host->SetPluginFactory(&CreateCSCPlugin);
  if (status < MFX_ERR_NONE) return status;
  host->SetAuxParams(&m_cscAuxParams, sizeof(m_cscAuxParams));
  // The object's own allocator goes before the external one, the same choice that InitOwnSurfaces
  // and Close make.
  MFXFrameAllocator* allocator = m_pOwnAllocator ? static_cast<MFXFrameAllocator*>(m_pOwnAllocator) : m_pExternalAllocator;
  if (allocator) return host->SetFrameAllocator(allocator);
  return status;
}

// The way back from UseCscPlugin: a plug-in host is replaced by a plain VPP, and a plain one is
// kept.
mfxStatus CMfxEncoder::UsePlainVpp() {
  if (m_pmfxVPP && !m_pmfxVPP->IsPluginHost()) return MFX_ERR_NONE;
  delete m_pmfxVPP;
  m_pmfxVPP = new (std::nothrow) MFXVideoMultiVPP(m_mfxSession);
  return m_pmfxVPP ? MFX_ERR_NONE : MFX_ERR_MEMORY_ALLOC;
}

mfxStatus CMfxEncoder::PrepareVppStage(bool chain) { return chain ? UseCscPlugin() : UsePlainVpp(); }

namespace {

// The plug-in converts without scaling: its output has the input's size, in
// NV12; the VPP after it takes that and gives what the encoder codes.
void ChainStages(const mfxVideoParam& vpp, mfxVideoParam* plugin, mfxVideoParam* after) {
  *plugin = vpp;
  // With 1280x720 RGB in and 640x360 out, the plug-in gives 1280x720 NV12 and the stage after it
  // does the scaling.
  plugin->vpp.Out = vpp.vpp.In;
  plugin->vpp.Out.FourCC = MFX_FOURCC_NV12;
  *after = vpp;
  after->vpp.In.FourCC = MFX_FOURCC_NV12;
}

}  // namespace

// Works on copies, so the caller's parameters stay as they are whatever the library changes. In
// the requests, index 0 is the VPP input and index 1 its output.
mfxStatus CMfxEncoder::QueryVppStage(const mfxVideoParam* vpp, mfxFrameAllocRequest requests[2]) {
  if (!vpp || !m_pmfxVPP) return MFX_ERR_NULL_PTR;
  if (!m_pmfxVPP->IsPluginHost()) {
    mfxVideoParam copy = *vpp;
    return m_pmfxVPP->QueryIOSurf(&copy, requests);
  }
  mfxVideoParam plugin, after;
  ChainStages(*vpp, &plugin, &after);
  return static_cast<MFXVideoVPPPlugin*>(m_pmfxVPP)->QueryIOSurf(&plugin, requests, &after);
}

mfxU32 CMfxEncoder::OutputBufferSize() const {
  const mfxInfoMFX& mfx = m_mfxEncParams.params.mfx;
  // The library counts a kilobyte as 1000 bytes, so 500 gives 500000. Without a size from the
  // encoder, four bytes per pixel are taken: 1920x1088 gives 8355840.
  if (mfx.BufferSizeInKB) return mfx.BufferSizeInKB * 1000u;
  return static_cast<mfxU32>(mfx.FrameInfo.Width) * mfx.FrameInfo.Height * 4;
}

// Allocates one set of frames that the VPP writes and the encoder reads. On failure it leaves what
// it has made so far; Init then calls Close, which frees it.
mfxStatus CMfxEncoder::InitOwnSurfaces() {
  if (!m_pOwnAllocator && !m_pExternalAllocator) {
    m_pOwnAllocator = new (std::nothrow) SysMemFrameAllocator;
    if (!m_pOwnAllocator) return MFX_ERR_MEMORY_ALLOC;
    m_pOwnAllocator->Init(nullptr);
    const mfxStatus status = m_mfxSession.SetFrameAllocator(m_pOwnAllocator);
    if (status < MFX_ERR_NONE) {
      // Not kept: the session never took it, so the next Init offers one again.
      delete m_pOwnAllocator;
      m_pOwnAllocator = nullptr;
      return status;
    }
  }
  MFXFrameAllocator* allocator = m_pOwnAllocator ? m_pOwnAllocator : m_pExternalAllocator;
  mfxFrameAllocRequest encoderRequest = {};
  mfxFrameAllocRequest vppRequests[2] = {};
  {
    const mfxStatus status = PrepareVppStage((m_cscAuxParams.Enable & 0xFF) != 0);
    if (status < MFX_ERR_NONE) return status;
    // Its answer shows at Init.
    QueryVppStage(&m_mfxVppParams, vppRequests);
  }
  if (m_pmfxENC->QueryIOSurf(&m_mfxEncParams.params, &encoderRequest) == MFX_WRN_PARTIAL_ACCELERATION)
    m_bPartialAcceleration = 1;

  // Both stages may hold frames at the same time, so their suggestions are added, with 0 counted
  // as 1: 3 and 5 give 8.
  const mfxU32 total = (vppRequests[1].NumFrameSuggested ? vppRequests[1].NumFrameSuggested : 1u) +
                       (encoderRequest.NumFrameSuggested ? encoderRequest.NumFrameSuggested : 1u);
  // Surface indices are 8-bit with 0xFF for none.
  if (total > 255) return MFX_ERR_UNSUPPORTED;
  encoderRequest.NumFrameMin = static_cast<mfxU16>(total);
  encoderRequest.NumFrameSuggested = static_cast<mfxU16>(total);
  encoderRequest.Info = m_mfxEncParams.params.mfx.FrameInfo;
  // The merged type lets the same frames serve as VPP output and as encoder input.
  encoderRequest.Type = static_cast<mfxU16>(encoderRequest.Type | vppRequests[1].Type);
  const mfxStatus allocated = allocator->Alloc(allocator->pthis, &encoderRequest, &m_allocResponse);
  if (allocated < MFX_ERR_NONE) return MFX_ERR_MEMORY_ALLOC;
  if (allocated > MFX_ERR_NONE) return allocated;
  // The frames the allocator returned are the surfaces, whatever was asked.
  const mfxU16 count = m_allocResponse.NumFrameActual;
  if (count == 0 || count > 255 || !m_allocResponse.mids) return MFX_ERR_MEMORY_ALLOC;
  // The array starts with null pointers and m_nSurfaces is set before the loop, so if a surface
  // can't be made, Close can still delete the full range.
  m_pSurfaces = new (std::nothrow) mfxFrameSurface1*[count]();
  if (!m_pSurfaces) return MFX_ERR_MEMORY_ALLOC;
  m_nSurfaces = count;
  for (mfxU16 i = 0; i < count; ++i) {
    m_pSurfaces[i] = new (std::nothrow) mfxFrameSurface1();
    if (!m_pSurfaces[i]) return MFX_ERR_MEMORY_ALLOC;
    m_pSurfaces[i]->Info = m_mfxEncParams.params.mfx.FrameInfo;
    m_pSurfaces[i]->Data.MemId = m_allocResponse.mids[i];
  }
  return MFX_ERR_NONE;
}

// Sets up encoder, VPP, surfaces and sync thread, in that order of dependence. Start calls it with
// m_csLock held and the former sync thread ended. The encoder block is both input and output: on
// success it holds the values the encoder really uses. The VPP block takes over the encoder's
// AsyncDepth.
mfxStatus CMfxEncoder::Init(EncodeParamBlock* encoder, mfxVideoParam* vpp) {
  if (!vpp) return MFX_ERR_NULL_PTR;
  Close();
  mfxIMPL impl = 0;
  // If the library can't say what it runs on, 0 is taken, which is not a hardware type and leads
  // to system memory below.
  if (m_mfxSession.QueryIMPL(&impl) != MFX_ERR_NONE) impl = 0;

  vpp->AsyncDepth = encoder->params.AsyncDepth;
  CopyEncodeParamBlock(&m_mfxEncParams, encoder);
  m_mfxVppParams = *vpp;

  mfxStatus status = MFX_ERR_NONE;
  mfxFrameInfo& in = m_mfxVppParams.vpp.In;
  mfxFrameInfo& out = m_mfxVppParams.vpp.Out;
  // Cross multiplication finds equal rates in different forms, such as 60/2 and 30/1, where 60 * 1
  // equals 2 * 30. The output then takes the input's form, so the byte comparison below doesn't
  // call for a VPP without need. The 64-bit products can't overflow.
  if (in.FrameRateExtN != out.FrameRateExtN &&
      static_cast<mfxU64>(in.FrameRateExtN) * out.FrameRateExtD ==
          static_cast<mfxU64>(in.FrameRateExtD) * out.FrameRateExtN) {
    out.FrameRateExtN = in.FrameRateExtN;
    out.FrameRateExtD = in.FrameRateExtD;
  }
  if (in.Width == in.CropW && SameFrameInfo(in, out)) {
    m_bUseVpp = 0;
  } else {
    // With a VPP in front, the encoder gets the VPP's output and must be described by it.
    m_mfxEncParams.params.mfx.FrameInfo = out;
    m_bUseVpp = 1;
    m_mfxVppParams.ExtParam = m_extVppDoNotUseList;
    m_mfxVppParams.NumExtParam = 1;
    const mfxFrameInfo& coded = encoder->params.mfx.FrameInfo;
    // 1920x1088 has 2088960 pixels and keeps its depth; 3840x2160 has 8294400 and is held to 2.
    if (static_cast<mfxU32>(coded.Width) * coded.Height > 4000000) m_mfxVppParams.AsyncDepth = 2;
  }

  // Video memory only on hardware, and only with the upstream's Direct3D frames.
  if (IsHardwareImplementation(impl) && dynamic_cast<D3DFrameAllocator*>(m_pExternalAllocator)) {
    m_mfxEncParams.params.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY;
    m_mfxVppParams.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY;
  } else {
    m_mfxEncParams.params.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    m_mfxVppParams.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  }

  // Declared before the first goto, because C++ forbids a jump past the initialisation of a
  // variable that is still in scope at the label. The inner blocks further down have the same
  // reason.
  EncodeParamBlock query;
  if (m_bUseVpp) {
    status = InitOwnSurfaces();
    if (status != MFX_ERR_NONE) goto failed;
  }

  query.params.mfx.CodecId = m_mfxEncParams.params.mfx.CodecId;
  if (query.params.mfx.CodecId == MFX_CODEC_AVC) InitCodingOption(&query);
  // The corrected values land in query, apart from the requested ones, and Init below works from
  // query.
  status = m_pmfxENC->Query(&m_mfxEncParams.params, &query.params);
  if (status == MFX_WRN_PARTIAL_ACCELERATION) m_bPartialAcceleration = 1;
  if (!Passes(status)) goto failed;
  KeepRequestedQp(&query.params, &m_mfxEncParams.params);

  // One frame in flight and no B frames: the low-latency buffer takes the place of the block's own
  // list. ResetParams tests the same two fields and must stay in step with this.
  if (m_mfxEncParams.params.AsyncDepth == 1 && m_mfxEncParams.params.mfx.GopRefDist == 1) {
    query.params.ExtParam = m_extLowLatencyList;
    query.params.NumExtParam = 1;
  }
  status = m_pmfxENC->Init(&query.params);
  if (status == MFX_WRN_PARTIAL_ACCELERATION) m_bPartialAcceleration = 1;
  if (!Passes(status)) goto failed;

  if (query.params.mfx.RateControlMethod == MFX_RATECONTROL_VBR) {
    // Two resets, the first with other rates, make the encoder take the rates.
    for (int step : {10, -10}) {
      query.params.mfx.TargetKbps = static_cast<mfxU16>(query.params.mfx.TargetKbps + step);
      query.params.mfx.MaxKbps = static_cast<mfxU16>(query.params.mfx.MaxKbps + step);
      status = m_pmfxENC->Reset(&query.params);
      if (status == MFX_WRN_PARTIAL_ACCELERATION) m_bPartialAcceleration = 1;
      if (!Passes(status)) goto failed;
    }
  }

  {
    // GetVideoParam overwrites the caller's block, so the requested target usage is kept aside and
    // put back.
    const mfxU16 targetUsage = encoder->params.mfx.TargetUsage;
    status = m_pmfxENC->GetVideoParam(&encoder->params);
    encoder->params.mfx.TargetUsage = targetUsage;
    if (status != MFX_ERR_NONE) goto failed;
  }

  if (m_bUseVpp) {
    if (m_pmfxVPP->IsPluginHost()) {
      mfxVideoParam plugin, after;
      ChainStages(m_mfxVppParams, &plugin, &after);
      status = static_cast<MFXVideoVPPPlugin*>(m_pmfxVPP)->Init(&plugin, nullptr, &after);
    } else {
      status = m_pmfxVPP->Init(&m_mfxVppParams);
    }
    if (!Passes(status)) goto failed;
  }

  {
    // Without surfaces of its own or of the upstream filter, the pool keeps
    // its default limit: a limit of 0 would never hand out a bitstream.
    mfxU32 limit = m_nSurfaces ? m_nSurfaces : m_nUpstreamSurfaces;
    if (limit == 0) limit = BitstreamPool::kDefaultLimit;
    // The limit is not set below the number of entries the pool already has.
    if (limit >= m_bitstreamPool.EntryCount()) m_bitstreamPool.SetLimit(limit);
  }

  m_lastSyncExitCode = STILL_ACTIVE;
  // The sync thread ends at once in a stopping state, and the last stop
  // left that state behind: the new thread must find the state of this
  // start, running unless a stop is requested (asked after the store, so
  // that a request meanwhile is not overwritten).
  m_nState = 0;
  if (m_bStopRequested) m_nState = 1;
  m_hSyncThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, SyncThreadProc, this, 0, nullptr));
  if (!m_hSyncThread) {
    status = MFX_ERR_UNKNOWN;
    goto failed;
  }
  m_bUpstreamSurface = 0;
  m_bInitialized = 1;
  return MFX_ERR_NONE;

failed:
  // Close undoes whatever part of the set-up was reached.
  Close();
  m_bUpstreamSurface = 0;
  m_bInitialized = 0;
  return status;
}

// Asks the sync thread to end and looks every millisecond whether it has. The answer false means
// that a stop request cut the wait short; the handle is then kept for a later call. Start and Stop
// call this before they take m_csLock, so the wait doesn't hold that lock.
bool CMfxEncoder::EndSyncThread(bool giveUpOnStopRequest) {
  if (!m_hSyncThread) return true;
  // The state must be set before the wake, or the thread could wake and still find the old state.
  m_nState = 1;
  WakeSyncThread();
  while (WaitForSingleObject(m_hSyncThread, 1) == WAIT_TIMEOUT) {
    if (giveUpOnStopRequest && m_bStopRequested) return false;
  }
  GetExitCodeThread(m_hSyncThread, &m_lastSyncExitCode);
  CloseHandle(m_hSyncThread);
  m_hSyncThread = nullptr;
  m_nState = m_bStopRequested ? 1 : 0;
  return true;
}

// Neither waits nor takes a lock. The flag is set before the state, while Init stores the state
// and then reads the flag: either Init sees the request, or its 0 was stored before the 1 written
// here. In both cases the state ends as stopping.
void CMfxEncoder::RequestStop() {
  m_bStopRequested = true;
  m_nState = 1;
  WakeSyncThread();
}

mfxStatus CMfxEncoder::Start(EncodeParamBlock* encoder, mfxVideoParam* vpp, INotifier* notifier) {
  // A sync thread held up in its delivery would hold up this start; a stop
  // request ends the wait (the thread is ended by the next Stop or Start).
  if (!EndSyncThread(true)) return kMfxEncoderStopping;
  if (!encoder) return MFX_ERR_NULL_PTR;
  CriticalSectionLock lock(&m_csLock);
  // Init answers a failing call's status unchanged, a warning included.
  const mfxStatus status = Init(encoder, vpp);
  // m_bInitialized decides here because Init can fail with a warning, which a test for negative
  // values would let through.
  if (m_bInitialized) {
    m_pNotifier = notifier;
  } else {
    Close();
  }
  // After a successful Init the block holds the encoder's own values, so the core goes on with
  // those and not with the requested ones.
  CopyEncodeParamBlock(&m_mfxEncParams, encoder);
  m_bFlushing = 0;
  m_nState = m_bStopRequested ? 1 : 0;
  return status;
}

// Waits for the sync thread without a time limit, and only then takes the lock and closes.
mfxStatus CMfxEncoder::Stop() {
  EndSyncThread(false);
  CriticalSectionLock lock(&m_csLock);
  Close();
  return MFX_ERR_NONE;
}

// Frees what belongs to one run but keeps the session, the components and the allocator for the
// next Init. It can be called again, since what is freed is also cleared. It does not end the sync
// thread, so the callers do that first.
mfxStatus CMfxEncoder::Close() {
  // Encoder and VPP are closed first, so that they let go of the surfaces before those are
  // deleted.
  if (m_pmfxENC) m_pmfxENC->Close();
  if (m_pmfxVPP) m_pmfxVPP->Close();
  for (const HeldInput& held : m_heldInputs) {
    // The surface record belongs to the list; of the sample only a reference is held, and it may
    // be null.
    delete held.surface;
    if (held.sample) held.sample->Release();
  }
  m_heldInputs.clear();
  // Outputs not yet delivered are dropped with their records.
  m_bitstreamPool.FreeAll();
  m_pendingOutputs.clear();
  if (m_pSurfaces) {
    for (mfxU16 i = 0; i < m_nSurfaces; ++i) delete m_pSurfaces[i];
    delete[] m_pSurfaces;
  }
  m_pSurfaces = nullptr;
  m_nSurfaces = 0;
  m_bInitialized = 0;
  if (m_allocResponse.mids || m_allocResponse.NumFrameActual) {
    MFXFrameAllocator* allocator = m_pOwnAllocator ? m_pOwnAllocator : m_pExternalAllocator;
    if (!allocator) return MFX_ERR_UNDEFINED_BEHAVIOR;
    const mfxStatus status = allocator->Free(allocator->pthis, &m_allocResponse);
    if (status < MFX_ERR_NONE) return status;
    // Cleared only after a successful Free, so after a failure a later Close tries again.
    std::memset(&m_allocResponse, 0, sizeof(m_allocResponse));
  }
  return MFX_ERR_NONE;
}

// Takes only the rate from params and resets the encoder with its other values unchanged. Before
// Init there is nothing to reset and the answer is success.
mfxStatus CMfxEncoder::ResetParams(EncodeParamBlock* params) {
  if (!m_bInitialized) return MFX_ERR_NONE;
  if (!params) return MFX_ERR_NULL_PTR;
  mfxVideoParam& current = m_mfxEncParams.params;
  // Under constant QP these fields are QPP and QPB: both take the new QPP.
  current.mfx.TargetKbps = params->params.mfx.TargetKbps;
  current.mfx.MaxKbps = params->params.mfx.TargetKbps;
  // The list is exchanged only for the length of the call and put back below, whether the reset
  // succeeds or not.
  mfxExtBuffer** const ext = current.ExtParam;
  const mfxU16 extCount = current.NumExtParam;
  if (current.AsyncDepth == 1 && current.mfx.GopRefDist == 1) {
    current.ExtParam = m_extLowLatencyList;
    current.NumExtParam = 1;
  }
  mfxStatus status;
  {
    // Reset and the read-back happen under one hold of the lock, so nothing else that takes it
    // comes between them. On success params receives the values now in force.
    CriticalSectionLock call(&m_csEncodeCall);
    status = m_pmfxENC ? m_pmfxENC->Reset(&current) : MFX_ERR_NOT_INITIALIZED;
    if (status == MFX_WRN_PARTIAL_ACCELERATION) m_bPartialAcceleration = 1;
    if (Passes(status)) m_pmfxENC->GetVideoParam(&params->params);
  }
  current.ExtParam = ext;
  current.NumExtParam = extCount;
  return status;
}

// A failed query counts as no hardware.
bool CMfxEncoder::IsHardwareSession() {
  mfxIMPL impl = 0;
  return m_mfxSession.QueryIMPL(&impl) == MFX_ERR_NONE && IsHardwareImplementation(impl);
}

mfxStatus CMfxEncoder::GetVideoParam(mfxVideoParam* params) {
  if (!params) return MFX_ERR_NULL_PTR;
  // The component is missing when the session could not be opened or opened with a warning.
  if (!m_pmfxENC) return MFX_ERR_NOT_INITIALIZED;
  return m_pmfxENC->GetVideoParam(params);
}

mfxStatus CMfxEncoder::GetEncodeStat(mfxEncodeStat* stat) {
  if (!stat) return MFX_ERR_NULL_PTR;
  if (!m_pmfxENC) return MFX_ERR_NOT_INITIALIZED;
  return m_pmfxENC->GetEncodeStat(stat);
}

// Gives the first surface that the library has not locked, or 0xFF if there is none. It reserves
// nothing: two calls in a row can give the same index until that surface is put to use.
mfxU8 CMfxEncoder::GetFreeSurfaceIndex() const {
  if (!m_pSurfaces) return 0xFF;
  for (mfxU16 i = 0; i < m_nSurfaces; ++i) {
    // The library changes this count from its own threads, so it is read afresh from memory on
    // every pass.
    const volatile mfxU16* locked = &m_pSurfaces[i]->Data.Locked;
    // The index fits in 8 bits and never equals 0xFF, because InitOwnSurfaces accepts at most 255
    // surfaces.
    if (*locked == 0) return static_cast<mfxU8>(i);
  }
  return 0xFF;
}

// Waits while a Start or Stop holds the lock. The number may already have changed when the caller
// looks at it.
size_t CMfxEncoder::HeldInputCount() {
  CriticalSectionLock lock(&m_csLock);
  return m_heldInputs.size();
}
