#pragma once
// The user plug-in interface of the Media SDK as this module uses it: the
// callback table a plug-in hands over, the core services it is given, and
// the C++ bases that forward the table to virtual operations. The layouts
// are ours; only what the colour-conversion plug-in and its host use is
// declared.
#include "MfxDefs.h"

constexpr mfxU32 MFX_THREADPOLICY_SERIAL = 0;
constexpr mfxU32 MFX_THREADPOLICY_PARALLEL = 1;
// Plug-in types for MFXVideoUSER_Register.
constexpr mfxU32 MFX_PLUGINTYPE_VIDEO_GENERAL = 0;
constexpr mfxU32 MFX_PLUGINTYPE_VIDEO_ENCODE = 3;

struct mfxPluginParam {
  mfxU32 reserved[6];
  mfxU16 reserved1;
  mfxU16 PluginVersion;
  mfxVersion APIVersion;
  mfxPluginUID PluginUID;
  mfxU32 Type;
  mfxU32 CodecId;
  mfxU32 ThreadPolicy;
  mfxU32 MaxThreadNum;
};

// What the host offers a plug-in: its frame allocator and the surface
// reference counts.
struct mfxCoreInterface {
  mfxHDL pthis;
  mfxHDL reserved1[2];
  mfxFrameAllocator FrameAllocator;
  mfxStatus(MFX_CDECL* IncreaseReference)(mfxHDL pthis, mfxFrameData* data);
  mfxStatus(MFX_CDECL* DecreaseReference)(mfxHDL pthis, mfxFrameData* data);
  mfxHDL reserved2[8];
};

struct mfxPlugin {
  mfxHDL pthis;
  mfxStatus(MFX_CDECL* PluginInit)(mfxHDL pthis, mfxCoreInterface* core);
  mfxStatus(MFX_CDECL* PluginClose)(mfxHDL pthis);
  mfxStatus(MFX_CDECL* GetPluginParam)(mfxHDL pthis, mfxPluginParam* par);
  mfxStatus(MFX_CDECL* Submit)(mfxHDL pthis, const mfxHDL* in, mfxU32 inCount, const mfxHDL* out, mfxU32 outCount,
                               mfxThreadTask* task);
  mfxStatus(MFX_CDECL* Execute)(mfxHDL pthis, mfxThreadTask task, mfxU32 uidP, mfxU32 uidA);
  mfxStatus(MFX_CDECL* FreeResources)(mfxHDL pthis, mfxThreadTask task, mfxStatus status);
  mfxHDL reserved[9];
};

// A plug-in's operations: those of the callback table, then those its host
// calls directly.
class MFXPlugin {
 public:
  virtual ~MFXPlugin() = default;
  virtual mfxStatus Init(mfxVideoParam* par) = 0;
  virtual mfxStatus PluginInit(mfxCoreInterface* core) = 0;
  virtual mfxStatus PluginClose() = 0;
  virtual mfxStatus GetPluginParam(mfxPluginParam* par) = 0;
  virtual mfxStatus Execute(mfxThreadTask task, mfxU32 uidP, mfxU32 uidA) = 0;
  virtual mfxStatus FreeResources(mfxThreadTask task, mfxStatus status) = 0;
  virtual mfxStatus QueryIOSurf(mfxVideoParam* par, mfxFrameAllocRequest* in, mfxFrameAllocRequest* out) = 0;
  // Deletes the plug-in.
  virtual void Release() = 0;
  virtual mfxStatus Close() = 0;
  virtual mfxStatus SetAuxParams(void* block, int size) = 0;
  virtual mfxStatus SetHandle(mfxHandleType type, mfxHDL handle) = 0;
  virtual mfxStatus SetFrameAllocator(mfxFrameAllocator* allocator) = 0;
  virtual mfxStatus Submit(const mfxHDL* in, mfxU32 inCount, const mfxHDL* out, mfxU32 outCount,
                           mfxThreadTask* task) = 0;
};

// Builds the callback table of a plug-in: each entry forwards to the
// virtual operation of the object in pthis.
class MFXPluginBase : public MFXPlugin {
 public:
  MFXPluginBase();
  // The table, pointing at this object.
  const mfxPlugin* GetPluginTable() const { return &m_table; }

 private:
  mfxPlugin m_table;
};

// What a plug-in module or factory makes.
using CreatePluginFunction = MFXPlugin* (*)();
