#pragma once
// A VPP stage that is a chain: a user plug-in, then a Media SDK VPP when the
// plug-in's output still needs one. The host drives the plug-in in this
// process, in the Media SDK's place: it gives it its core services (the
// frame allocator and surface reference counts), initialises it, hands it
// the auxiliary parameters, and runs one task per picture (Submit, Execute
// while it answers MFX_TASK_WORKING, FreeResources). The VPP after it runs on
// the session, on frames of the host's own from the frame allocator.
#include <vector>

#include "MfxMultiVpp.h"
#include "MfxPlugin.h"

class MFXVideoVPPPlugin : public MFXVideoMultiVPP {
 public:
  explicit MFXVideoVPPPlugin(mfxSession session);
  ~MFXVideoVPPPlugin() override;

  bool IsPluginHost() const override { return true; }

  // Makes the plug-in at once; MFX_ERR_MEMORY_ALLOC when the factory makes
  // none. A plug-in made before goes.
  mfxStatus SetPluginFactory(CreatePluginFunction create);
  // Kept and handed to the plug-in at every Init.
  mfxStatus SetAuxParams(const void* block, int size);
  // Handed to the plug-in; the host's frames come from it.
  mfxStatus SetFrameAllocator(mfxFrameAllocator* allocator);

  // request[0]: what the plug-in takes; request[1]: what the chain puts out.
  mfxStatus QueryIOSurf(mfxVideoParam* pluginParams, mfxFrameAllocRequest request[2], mfxVideoParam* afterParams);
  // No VPP runs before the plug-in: beforeParams must be null.
  mfxStatus Init(mfxVideoParam* pluginParams, mfxVideoParam* beforeParams, mfxVideoParam* afterParams);
  mfxStatus Close() override;
  mfxStatus RunFrameVPPAsync(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxExtVppAuxData* aux,
                             mfxSyncPoint* syncPoint) override;

  // A chain has no single set of parameters.
  mfxStatus QueryIOSurf(mfxVideoParam*, mfxFrameAllocRequest[2]) override { return MFX_ERR_UNSUPPORTED; }
  mfxStatus Init(mfxVideoParam*) override { return MFX_ERR_UNSUPPORTED; }

  MFXPlugin* Plugin() const { return m_pPlugin; }
  // The chain runs a VPP after the plug-in.
  bool HasStageAfter() const { return m_bStageAfter; }

 private:
  static mfxStatus MFX_CDECL IncreaseReference(mfxHDL pthis, mfxFrameData* data);
  static mfxStatus MFX_CDECL DecreaseReference(mfxHDL pthis, mfxFrameData* data);
  mfxStatus RunPlugin(mfxFrameSurface1* in, mfxFrameSurface1* out);
  mfxStatus AllocateFrames(const mfxFrameInfo& info, mfxU16 count);
  void FreeFrames();

  CreatePluginFunction m_create = nullptr;
  MFXPlugin* m_pPlugin = nullptr;
  mfxCoreInterface m_core;
  mfxFrameAllocator* m_pAllocator = nullptr;
  std::vector<unsigned char> m_aux;
  bool m_bInitialized = false;
  bool m_bStageAfter = false;
  mfxFrameAllocResponse m_response;
  std::vector<mfxFrameSurface1> m_frames;
  mfxU16 m_nSuggested = 0;  // frames between the plug-in and the VPP after it
};
