/*
 * Runs a plug-in inside the process and, when needed, passes its output on to a VPP on the
 * session. The plug-in comes from SetPluginFactory, and the allocator and auxiliary parameters are
 * kept for it until Init starts it. Init also decides whether a VPP follows, and if so allocates
 * the frames between the two. RunFrameVPPAsync then sends a picture through the plug-in, either
 * straight to the caller's surface or through one of those frames. Close undoes Init but keeps the
 * plug-in for another Init.
 */
#include "MfxVppPlugin.h"

#include <cstring>

namespace {

// Compares raw bytes, reserved fields included, so both structures must be filled alike; a stray
// difference counts as a different format and adds a stage.
bool SameFrameInfo(const mfxFrameInfo& a, const mfxFrameInfo& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// The plug-in's output already is what the chain puts out: no VPP after it.
bool NeedsStageAfter(const mfxVideoParam& after) {
  // An input width that differs from its crop width forces the stage even when input and output
  // match: width 1376 with crop width 1366 needs a VPP, 1920 with 1920 does not.
  return after.vpp.In.Width != after.vpp.In.CropW || !SameFrameInfo(after.vpp.In, after.vpp.Out);
}

bool Passes(mfxStatus status) {
  // These two warnings still leave a VPP the chain can use; Init treats any other nonzero status
  // as a failure.
  return status == MFX_ERR_NONE || status == MFX_WRN_PARTIAL_ACCELERATION ||
         status == MFX_WRN_INCOMPATIBLE_VIDEO_PARAM;
}

}  // namespace

MFXVideoVPPPlugin::MFXVideoVPPPlugin(mfxSession session) : MFXVideoMultiVPP(session) {
  // The allocator entries in the core services stay null until SetFrameAllocator copies a table
  // in.
  std::memset(&m_core, 0, sizeof(m_core));
  std::memset(&m_response, 0, sizeof(m_response));
  m_core.pthis = this;
  m_core.IncreaseReference = IncreaseReference;
  m_core.DecreaseReference = DecreaseReference;
}

MFXVideoVPPPlugin::~MFXVideoVPPPlugin() {
  // Must come before Release, because Close still calls into the plug-in.
  Close();
  if (m_pPlugin) m_pPlugin->Release();
}

mfxStatus MFXVideoVPPPlugin::SetPluginFactory(CreatePluginFunction create) {
  if (!create) return MFX_ERR_NULL_PTR;
  // The same factory keeps the existing plug-in and its state. If the factory made none last time,
  // m_pPlugin is null and it is called again.
  if (m_pPlugin && create == m_create) return MFX_ERR_NONE;
  Close();
  if (m_pPlugin) m_pPlugin->Release();
  m_create = create;
  m_pPlugin = create();
  if (!m_pPlugin) return MFX_ERR_MEMORY_ALLOC;
  if (m_pAllocator) m_pPlugin->SetFrameAllocator(m_pAllocator);
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoVPPPlugin::SetAuxParams(const void* block, int size) {
  if (!block || size <= 0) return MFX_ERR_NULL_PTR;
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  // Keeps a copy, so the caller's block may go away. A plug-in that is already running does not
  // see it until the next Init.
  m_aux.assign(bytes, bytes + size);
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoVPPPlugin::SetFrameAllocator(mfxFrameAllocator* allocator) {
  if (!allocator) return MFX_ERR_NULL_PTR;
  // The pointer is kept for allocating and freeing the host's frames, so the allocator must
  // outlive them; the core services get a copy of the table.
  m_pAllocator = allocator;
  m_core.FrameAllocator = *allocator;
  return m_pPlugin ? m_pPlugin->SetFrameAllocator(allocator) : MFX_ERR_NONE;
}

// Besides filling the requests it sets m_nSuggested, which Init uses to size the frame pool.
mfxStatus MFXVideoVPPPlugin::QueryIOSurf(mfxVideoParam* pluginParams, mfxFrameAllocRequest request[2],
                                         mfxVideoParam* afterParams) {
  if (!pluginParams || !request || !afterParams) return MFX_ERR_NULL_PTR;
  if (!m_pPlugin) return MFX_ERR_NOT_INITIALIZED;
  mfxFrameAllocRequest pluginOut = {};
  mfxStatus status = m_pPlugin->QueryIOSurf(pluginParams, &request[0], &pluginOut);
  if (status < MFX_ERR_NONE) return status;
  m_nSuggested = pluginOut.NumFrameSuggested;
  if (!NeedsStageAfter(*afterParams)) {
    request[1] = pluginOut;
    return status;
  }
  mfxFrameAllocRequest after[2] = {};
  status = MFXVideoVPP::QueryIOSurf(afterParams, after);
  if (status < MFX_ERR_NONE) return status;
  // The frames in between serve both sides: 3 suggested for the plug-in's output and 2 for the
  // VPP's input make 5.
  m_nSuggested = static_cast<mfxU16>(pluginOut.NumFrameSuggested + after[0].NumFrameSuggested);
  request[1] = after[1];
  return status;
}

// Starts the plug-in, then the frames, then the VPP that reads them. Any earlier run is closed
// first.
mfxStatus MFXVideoVPPPlugin::Init(mfxVideoParam* pluginParams, mfxVideoParam* beforeParams,
                                  mfxVideoParam* afterParams) {
  if (!pluginParams || !afterParams) return MFX_ERR_NULL_PTR;
  if (beforeParams) return MFX_ERR_UNSUPPORTED;
  if (!m_pPlugin) return MFX_ERR_NOT_INITIALIZED;
  Close();
  // The host is the plug-in's Media SDK: it attaches the core services.
  mfxStatus status = m_pPlugin->PluginInit(&m_core);
  if (status < MFX_ERR_NONE) return status;
  status = m_pPlugin->Init(pluginParams);
  if (status < MFX_ERR_NONE) {
    // m_bInitialized is not set yet, so Close would skip the plug-in; the attached core has to be
    // detached here.
    m_pPlugin->PluginClose();
    return status;
  }
  if (!m_aux.empty()) m_pPlugin->SetAuxParams(m_aux.data(), static_cast<int>(m_aux.size()));
  // From here on Close shuts the plug-in down, which the failure paths below rely on.
  m_bInitialized = true;
  m_bStageAfter = NeedsStageAfter(*afterParams);
  if (!m_bStageAfter) return MFX_ERR_NONE;

  mfxFrameAllocRequest requests[2] = {};
  // Called for m_nSuggested only; the requests are dropped, and a suggestion of 0 becomes 2
  // frames.
  QueryIOSurf(pluginParams, requests, afterParams);
  const mfxU16 count = m_nSuggested ? m_nSuggested : 2;
  status = AllocateFrames(afterParams->vpp.In, count);
  if (status != MFX_ERR_NONE) {
    Close();
    return status;
  }
  status = MFXVideoVPP::Init(afterParams);
  if (!Passes(status)) {
    FreeFrames();
    // With the flag cleared, Close leaves the session's VPP alone and shuts down the plug-in.
    m_bStageAfter = false;
    Close();
    return status;
  }
  return status;
}

// The VPP closes before the frames it reads are freed, and the plug-in goes last. The cleared
// flags make repeated calls harmless.
mfxStatus MFXVideoVPPPlugin::Close() {
  if (m_bStageAfter) MFXVideoVPP::Close();
  m_bStageAfter = false;
  FreeFrames();
  if (m_bInitialized && m_pPlugin) {
    m_pPlugin->Close();
    m_pPlugin->PluginClose();
  }
  m_bInitialized = false;
  return MFX_ERR_NONE;
}

// Widens frames whose crop exceeds their width: crop 1366 in width 1360 gives (1366 + 15) & ~15 =
// 1376. The surfaces receive only a memory id, so their samples are reached by locking through the
// allocator.
mfxStatus MFXVideoVPPPlugin::AllocateFrames(const mfxFrameInfo& info, mfxU16 count) {
  if (!m_pAllocator || !m_pAllocator->Alloc) return MFX_ERR_NOT_INITIALIZED;
  mfxFrameAllocRequest request = {};
  request.Info = info;
  // The plug-in writes its whole input width.
  if (request.Info.CropW > request.Info.Width) request.Info.Width = static_cast<mfxU16>((request.Info.CropW + 15) & ~15);
  request.Type = MFX_MEMTYPE_FROM_VPPIN | MFX_MEMTYPE_SYSTEM_MEMORY;
  request.NumFrameMin = count;
  request.NumFrameSuggested = count;
  mfxFrameAllocResponse response = {};
  const mfxStatus status = m_pAllocator->Alloc(m_pAllocator->pthis, &request, &response);
  if (status != MFX_ERR_NONE || !response.mids || response.NumFrameActual == 0) return MFX_ERR_MEMORY_ALLOC;
  m_response = response;
  m_frames.assign(response.NumFrameActual, mfxFrameSurface1());
  for (mfxU16 i = 0; i < response.NumFrameActual; ++i) {
    m_frames[i].Info = request.Info;
    m_frames[i].Data.MemId = response.mids[i];
  }
  return MFX_ERR_NONE;
}

void MFXVideoVPPPlugin::FreeFrames() {
  m_frames.clear();
  if (m_response.mids && m_pAllocator && m_pAllocator->Free) m_pAllocator->Free(m_pAllocator->pthis, &m_response);
  // A cleared response keeps a second call from freeing the same frames again.
  std::memset(&m_response, 0, sizeof(m_response));
}

// Runs one task to its end on the calling thread. If Submit does not return MFX_ERR_NONE, neither
// Execute nor FreeResources follows.
mfxStatus MFXVideoVPPPlugin::RunPlugin(mfxFrameSurface1* in, mfxFrameSurface1* out) {
  mfxHDL inputs[1] = {in};
  mfxHDL outputs[1] = {out};
  mfxThreadTask task = nullptr;
  mfxStatus status = m_pPlugin->Submit(inputs, 1, outputs, 1, &task);
  if (status != MFX_ERR_NONE) return status;
  mfxStatus executed = MFX_TASK_WORKING;
  // The part number rises with each call: a plug-in that answers MFX_TASK_WORKING twice is called
  // with 0, 1 and 2.
  for (mfxU32 part = 0; executed == MFX_TASK_WORKING; ++part) executed = m_pPlugin->Execute(task, 0, part);
  m_pPlugin->FreeResources(task, executed);
  return executed;
}

mfxStatus MFXVideoVPPPlugin::RunFrameVPPAsync(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxExtVppAuxData* aux,
                                              mfxSyncPoint* syncPoint) {
  if (!syncPoint) return MFX_ERR_NULL_PTR;
  if (!m_bInitialized || !m_pPlugin) return MFX_ERR_NOT_INITIALIZED;
  if (!in) return MFX_ERR_MORE_DATA;
  if (!out) return MFX_ERR_NULL_PTR;
  if (!m_bStageAfter) {
    const mfxStatus status = RunPlugin(in, out);
    // The picture is complete when the call returns; the encoder after the
    // chain needs no sync point to wait for.
    *syncPoint = nullptr;
    return status;
  }
  mfxFrameSurface1* between = nullptr;
  for (auto& frame : m_frames) {
    if (frame.Data.Locked == 0) {
      between = &frame;
      break;
    }
  }
  // Checked before the plug-in runs, so the caller can retry with the same picture without it
  // being processed twice.
  if (!between) return MFX_WRN_DEVICE_BUSY;
  const mfxStatus status = RunPlugin(in, between);
  if (status != MFX_ERR_NONE) return status;
  // The VPP sees the frame in between rather than the input, so time stamp and order are carried
  // over.
  between->Data.TimeStamp = in->Data.TimeStamp;
  between->Data.FrameOrder = in->Data.FrameOrder;
  // The qualified name matters: a plain call would dispatch back to this override.
  return MFXVideoVPP::RunFrameVPPAsync(between, out, aux, syncPoint);
}

mfxStatus MFX_CDECL MFXVideoVPPPlugin::IncreaseReference(mfxHDL, mfxFrameData* data) {
  if (!data) return MFX_ERR_NULL_PTR;
  // A nonzero count keeps RunFrameVPPAsync from picking the frame for another picture.
  ++data->Locked;
  return MFX_ERR_NONE;
}

mfxStatus MFX_CDECL MFXVideoVPPPlugin::DecreaseReference(mfxHDL, mfxFrameData* data) {
  if (!data) return MFX_ERR_NULL_PTR;
  // An unmatched release is refused, so the count cannot drop below zero.
  if (data->Locked == 0) return MFX_ERR_UNDEFINED_BEHAVIOR;
  --data->Locked;
  return MFX_ERR_NONE;
}
