#pragma once
// Our dispatcher of the Media SDK: these functions have the runtime's names
// and meanings, and forward to a runtime library loaded when a session opens.
// MFXInit looks for the hardware runtime first and the software runtime
// second, as the implementation asked for allows; without a usable runtime it
// answers MFX_ERR_UNSUPPORTED and nothing else happens. A session keeps its
// runtime loaded until MFXClose.
#include <windows.h>

#include "MfxDefs.h"

// The runtime libraries, in the order MFX_IMPL_AUTO_ANY tries them.
extern const wchar_t kMfxHardwareRuntimeName[];  // "libmfxhw32.dll"
extern const wchar_t kMfxSoftwareRuntimeName[];  // "libmfxsw32.dll"

// Where the runtime libraries are looked for. By default (null or empty) only
// the application's folder and the system folder, never the current folder or
// PATH. Tests point it at a folder of their own. Sessions already open keep
// their runtime.
void SetMfxRuntimeFolder(const wchar_t* folder);

mfxStatus MFXInit(mfxIMPL impl, mfxVersion* version, mfxSession* session);
mfxStatus MFXClose(mfxSession session);
mfxStatus MFXQueryIMPL(mfxSession session, mfxIMPL* impl);

mfxStatus MFXVideoCORE_SetFrameAllocator(mfxSession session, mfxFrameAllocator* allocator);
mfxStatus MFXVideoCORE_SetHandle(mfxSession session, mfxHandleType type, mfxHDL handle);
mfxStatus MFXVideoCORE_SyncOperation(mfxSession session, mfxSyncPoint syncPoint, mfxU32 waitMs);

mfxStatus MFXVideoENCODE_Query(mfxSession session, mfxVideoParam* in, mfxVideoParam* out);
mfxStatus MFXVideoENCODE_QueryIOSurf(mfxSession session, mfxVideoParam* params, mfxFrameAllocRequest* request);
mfxStatus MFXVideoENCODE_Init(mfxSession session, mfxVideoParam* params);
mfxStatus MFXVideoENCODE_Reset(mfxSession session, mfxVideoParam* params);
mfxStatus MFXVideoENCODE_Close(mfxSession session);
mfxStatus MFXVideoENCODE_GetVideoParam(mfxSession session, mfxVideoParam* params);
mfxStatus MFXVideoENCODE_GetEncodeStat(mfxSession session, mfxEncodeStat* stat);
mfxStatus MFXVideoENCODE_EncodeFrameAsync(mfxSession session, mfxEncodeCtrl* control, mfxFrameSurface1* surface,
                                          mfxBitstream* bitstream, mfxSyncPoint* syncPoint);

// request[0] describes the input side, request[1] the output side.
mfxStatus MFXVideoVPP_QueryIOSurf(mfxSession session, mfxVideoParam* params, mfxFrameAllocRequest request[2]);
mfxStatus MFXVideoVPP_Init(mfxSession session, mfxVideoParam* params);
mfxStatus MFXVideoVPP_Close(mfxSession session);
mfxStatus MFXVideoVPP_RunFrameVPPAsync(mfxSession session, mfxFrameSurface1* in, mfxFrameSurface1* out,
                                       mfxExtVppAuxData* aux, mfxSyncPoint* syncPoint);

// Plug-in entry points; a runtime without them answers MFX_ERR_UNSUPPORTED.
mfxStatus MFXVideoUSER_Register(mfxSession session, mfxU32 type, const mfxPlugin* plugin);
mfxStatus MFXVideoUSER_Unregister(mfxSession session, mfxU32 type);
mfxStatus MFXVideoUSER_Load(mfxSession session, const mfxPluginUID* uid, mfxU32 version);
mfxStatus MFXVideoUSER_UnLoad(mfxSession session, const mfxPluginUID* uid);
