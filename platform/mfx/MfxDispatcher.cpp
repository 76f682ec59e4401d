/*
 * Loads a Media SDK runtime library when a session opens and passes later calls to it through
 * function pointers kept in the session. MFXInit turns the requested implementation into an
 * ordered list of attempts; each loads a library by full path, resolves its exports and calls its
 * Init, until one yields a session. The caller's handle is a wrapper around the module, the export
 * table and the runtime's own session, which the forwarding functions unwrap. MFXClose releases
 * all of these. The folder setting is shared by all callers and guarded by a mutex.
 */
#include "MfxDispatcher.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

const wchar_t kMfxHardwareRuntimeName[] = L"libmfxhw32.dll";
const wchar_t kMfxSoftwareRuntimeName[] = L"libmfxsw32.dll";

namespace {

// The runtime's exports, by position in the table below.
struct RuntimeEntryPoints {
  // Signatures and calling convention must match the library's exports: GetProcAddress yields an
  // untyped address, so the compiler cannot catch a mismatch.
  mfxStatus(MFX_CDECL* Init)(mfxIMPL, mfxVersion*, mfxSession*);
  mfxStatus(MFX_CDECL* Close)(mfxSession);
  mfxStatus(MFX_CDECL* QueryIMPL)(mfxSession, mfxIMPL*);
  mfxStatus(MFX_CDECL* SetFrameAllocator)(mfxSession, mfxFrameAllocator*);
  mfxStatus(MFX_CDECL* SetHandle)(mfxSession, mfxHandleType, mfxHDL);
  mfxStatus(MFX_CDECL* SyncOperation)(mfxSession, mfxSyncPoint, mfxU32);
  mfxStatus(MFX_CDECL* EncodeQuery)(mfxSession, mfxVideoParam*, mfxVideoParam*);
  mfxStatus(MFX_CDECL* EncodeQueryIOSurf)(mfxSession, mfxVideoParam*, mfxFrameAllocRequest*);
  mfxStatus(MFX_CDECL* EncodeInit)(mfxSession, mfxVideoParam*);
  mfxStatus(MFX_CDECL* EncodeReset)(mfxSession, mfxVideoParam*);
  mfxStatus(MFX_CDECL* EncodeClose)(mfxSession);
  mfxStatus(MFX_CDECL* EncodeGetVideoParam)(mfxSession, mfxVideoParam*);
  mfxStatus(MFX_CDECL* EncodeGetEncodeStat)(mfxSession, mfxEncodeStat*);
  mfxStatus(MFX_CDECL* EncodeFrameAsync)(mfxSession, mfxEncodeCtrl*, mfxFrameSurface1*, mfxBitstream*,
                                         mfxSyncPoint*);
  mfxStatus(MFX_CDECL* VppQueryIOSurf)(mfxSession, mfxVideoParam*, mfxFrameAllocRequest*);
  mfxStatus(MFX_CDECL* VppInit)(mfxSession, mfxVideoParam*);
  mfxStatus(MFX_CDECL* VppClose)(mfxSession);
  mfxStatus(MFX_CDECL* VppRunFrameAsync)(mfxSession, mfxFrameSurface1*, mfxFrameSurface1*, mfxExtVppAuxData*,
                                         mfxSyncPoint*);
  mfxStatus(MFX_CDECL* UserRegister)(mfxSession, mfxU32, const mfxPlugin*);
  mfxStatus(MFX_CDECL* UserUnregister)(mfxSession, mfxU32);
  mfxStatus(MFX_CDECL* UserLoad)(mfxSession, const mfxPluginUID*, mfxU32);
  mfxStatus(MFX_CDECL* UserUnLoad)(mfxSession, const mfxPluginUID*);
};

// Ties an export's name to the byte offset of its pointer in RuntimeEntryPoints, so that one loop
// in LoadRuntime can fill the whole table.
struct ExportName {
  const char* name;
  size_t offset;
  bool required;  // a runtime without it is not used
};

#define RUNTIME_EXPORT(field, name, required) {name, offsetof(RuntimeEntryPoints, field), required}
// Rows are matched to fields by offset, so their order is free. A field without a row would stay
// null. Init and Close are called without a null check, so both must stay required.
const ExportName kExports[] = {
    RUNTIME_EXPORT(Init, "MFXInit", true),
    RUNTIME_EXPORT(Close, "MFXClose", true),
    RUNTIME_EXPORT(QueryIMPL, "MFXQueryIMPL", true),
    RUNTIME_EXPORT(SetFrameAllocator, "MFXVideoCORE_SetFrameAllocator", true),
    RUNTIME_EXPORT(SetHandle, "MFXVideoCORE_SetHandle", true),
    RUNTIME_EXPORT(SyncOperation, "MFXVideoCORE_SyncOperation", true),
    RUNTIME_EXPORT(EncodeQuery, "MFXVideoENCODE_Query", true),
    RUNTIME_EXPORT(EncodeQueryIOSurf, "MFXVideoENCODE_QueryIOSurf", true),
    RUNTIME_EXPORT(EncodeInit, "MFXVideoENCODE_Init", true),
    RUNTIME_EXPORT(EncodeReset, "MFXVideoENCODE_Reset", true),
    RUNTIME_EXPORT(EncodeClose, "MFXVideoENCODE_Close", true),
    RUNTIME_EXPORT(EncodeGetVideoParam, "MFXVideoENCODE_GetVideoParam", true),
    RUNTIME_EXPORT(EncodeGetEncodeStat, "MFXVideoENCODE_GetEncodeStat", true),
    RUNTIME_EXPORT(EncodeFrameAsync, "MFXVideoENCODE_EncodeFrameAsync", true),
    RUNTIME_EXPORT(VppQueryIOSurf, "MFXVideoVPP_QueryIOSurf", true),
    RUNTIME_EXPORT(VppInit, "MFXVideoVPP_Init", true),
    RUNTIME_EXPORT(VppClose, "MFXVideoVPP_Close", true),
    RUNTIME_EXPORT(VppRunFrameAsync, "MFXVideoVPP_RunFrameVPPAsync", true),
    RUNTIME_EXPORT(UserRegister, "MFXVideoUSER_Register", false),
    RUNTIME_EXPORT(UserUnregister, "MFXVideoUSER_Unregister", false),
    RUNTIME_EXPORT(UserLoad, "MFXVideoUSER_Load", false),
    RUNTIME_EXPORT(UserUnLoad, "MFXVideoUSER_UnLoad", false),
};
#undef RUNTIME_EXPORT

std::mutex g_folderLock;
std::wstring g_runtimeFolder;

// Cuts at the last slash of either kind and drops it: C:\App\host.exe gives C:\App. A path without
// a slash gives an empty result, which CandidatePaths skips.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Full paths only, so that no search can pick up a library from elsewhere.
std::vector<std::wstring> CandidatePaths(const wchar_t* name) {
  std::vector<std::wstring> folders;
  {
    std::lock_guard<std::mutex> lock(g_folderLock);
    if (!g_runtimeFolder.empty()) folders.push_back(g_runtimeFolder);
  }
  // A folder that has been set replaces the defaults; it is not merely tried before them.
  if (folders.empty()) {
    wchar_t buffer[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A null module means the process's executable. On truncation GetModuleFileNameW returns the
    // buffer size, so a length of MAX_PATH is refused as well as 0 for failure.
    // GetSystemDirectoryW returns the larger size it needs, which the same test catches below.
    if (length > 0 && length < MAX_PATH) folders.push_back(FolderOf(buffer));
    length = GetSystemDirectoryW(buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) folders.push_back(buffer);
  }
  std::vector<std::wstring> paths;
  for (const auto& folder : folders)
    if (!folder.empty()) paths.push_back(folder + L"\\" + name);
  return paths;
}

// The library with every required export, or null.
HMODULE LoadRuntime(const wchar_t* name, RuntimeEntryPoints* entries) {
  // An incomplete library is freed and the next folder tried. The entries are written only on
  // success, and the caller then owns the module reference and must free it.
  for (const auto& path : CandidatePaths(name)) {
    // Keeps Windows from showing an error box when a library cannot be loaded. The mode belongs to
    // the whole process, so the old one is restored straight after the load.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // With a full path, this flag starts the search for the library's own dependencies in its
    // folder instead of the application's.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(oldMode);
    if (!module) continue;
    RuntimeEntryPoints found = {};
    bool complete = true;
    for (const auto& entry : kExports) {
      FARPROC proc = GetProcAddress(module, entry.name);
      if (!proc && entry.required) {
        complete = false;
        break;
      }
      // The fields have different pointer types, so the address is copied as bytes. A missing
      // optional export stores null, which FORWARD checks for later.
      std::memcpy(reinterpret_cast<char*>(&found) + entry.offset, &proc, sizeof(proc));
    }
    if (complete) {
      *entries = found;
      return module;
    }
    FreeLibrary(module);
  }
  return nullptr;
}

struct Attempt {
  const wchar_t* library;
  mfxIMPL impl;
};

// The libraries and implementations an implementation request allows, in order.
std::vector<Attempt> AttemptsFor(mfxIMPL impl) {
  // Flags above the low byte are carried into each attempt. A request of 0x0103 has base type 3
  // and flags 0x0100, so it gives hardware attempts 0x0102, 0x0105, 0x0106 and 0x0107, then
  // software 0x0101.
  const mfxIMPL flags = impl & ~0xFF;
  const mfxIMPL hardware[] = {MFX_IMPL_HARDWARE, MFX_IMPL_HARDWARE2, MFX_IMPL_HARDWARE3, MFX_IMPL_HARDWARE4};
  std::vector<Attempt> attempts;
  switch (MFX_IMPL_BASETYPE(impl)) {
    // Tries just the first hardware implementation before software, where MFX_IMPL_AUTO_ANY goes
    // through all four.
    case MFX_IMPL_AUTO:
      attempts.push_back({kMfxHardwareRuntimeName, MFX_IMPL_HARDWARE | flags});
      attempts.push_back({kMfxSoftwareRuntimeName, MFX_IMPL_SOFTWARE | flags});
      break;
    case MFX_IMPL_AUTO_ANY:
      for (mfxIMPL h : hardware) attempts.push_back({kMfxHardwareRuntimeName, h | flags});
      attempts.push_back({kMfxSoftwareRuntimeName, MFX_IMPL_SOFTWARE | flags});
      break;
    case MFX_IMPL_HARDWARE_ANY:
      for (mfxIMPL h : hardware) attempts.push_back({kMfxHardwareRuntimeName, h | flags});
      break;
    case MFX_IMPL_SOFTWARE:
      attempts.push_back({kMfxSoftwareRuntimeName, impl});
      break;
    case MFX_IMPL_HARDWARE:
    case MFX_IMPL_HARDWARE2:
    case MFX_IMPL_HARDWARE3:
    case MFX_IMPL_HARDWARE4:
      attempts.push_back({kMfxHardwareRuntimeName, impl});
      break;
    // An unknown base type leaves the list empty, so MFXInit loads nothing and returns its initial
    // MFX_ERR_UNSUPPORTED.
    default:
      break;
  }
  return attempts;
}

}  // namespace

// A session of ours: the runtime it runs on and the runtime's own session.
struct _mfxSession {
  // Holds the session's own reference to the library. The pointers in entries are valid only while
  // it stays loaded.
  HMODULE module;
  RuntimeEntryPoints entries;
  mfxSession runtime;
};

void SetMfxRuntimeFolder(const wchar_t* folder) {
  std::lock_guard<std::mutex> lock(g_folderLock);
  g_runtimeFolder = folder ? folder : L"";
}

// The first attempt that succeeds wins. If none does, the result is the status of the last attempt
// whose library loaded, or MFX_ERR_UNSUPPORTED if none loaded.
mfxStatus MFXInit(mfxIMPL impl, mfxVersion* version, mfxSession* session) {
  if (!session) return MFX_ERR_NULL_PTR;
  *session = nullptr;
  mfxStatus status = MFX_ERR_UNSUPPORTED;
  for (const Attempt& attempt : AttemptsFor(impl)) {
    RuntimeEntryPoints entries = {};
    HMODULE module = LoadRuntime(attempt.library, &entries);
    if (!module) continue;
    mfxSession runtime = nullptr;
    status = entries.Init(attempt.impl, version, &runtime);
    // Warnings are positive and count as success: MFX_WRN_PARTIAL_ACCELERATION (4) opens the
    // session and is returned to the caller.
    if (status >= MFX_ERR_NONE && runtime) {
      _mfxSession* ours = new (std::nothrow) _mfxSession{module, entries, runtime};
      if (ours) {
        *session = ours;
        return status;
      }
      // Without a wrapper the caller could never close the runtime's session, so it is closed
      // here, while the library is still loaded.
      status = MFX_ERR_MEMORY_ALLOC;
      entries.Close(runtime);
    } else if (status >= MFX_ERR_NONE) {
      // A success status without a session becomes an error, so that a caller who sees success can
      // rely on the handle.
      status = MFX_ERR_UNSUPPORTED;
    }
    // Drops this attempt's reference before the next attempt, which loads its library again even
    // when the name is the same.
    FreeLibrary(module);
  }
  return status;
}

mfxStatus MFXClose(mfxSession session) {
  if (!session) return MFX_ERR_INVALID_HANDLE;
  // Close runs code inside the library, so it must come before FreeLibrary, and the module is read
  // before the wrapper is deleted. The teardown goes on even if Close reports an error, so the
  // handle is dead whatever status comes back.
  const mfxStatus status = session->entries.Close(session->runtime);
  FreeLibrary(session->module);
  delete session;
  return status;
}

// Every other call goes to the session's runtime, if it has the entry point.
#define FORWARD(entry, ...)                                 \
  do {                                                      \
    if (!session) return MFX_ERR_INVALID_HANDLE;            \
    if (!session->entries.entry) return MFX_ERR_UNSUPPORTED; \
    return session->entries.entry(session->runtime, ##__VA_ARGS__); \
  } while (false)

// FORWARD is the whole body and returns on every path. It refuses a null session, then a null
// entry point, and passes the runtime its own session, not our wrapper. The runtime's status comes
// back unchanged.
mfxStatus MFXQueryIMPL(mfxSession session, mfxIMPL* impl) { FORWARD(QueryIMPL, impl); }

mfxStatus MFXVideoCORE_SetFrameAllocator(mfxSession session, mfxFrameAllocator* allocator) {
  FORWARD(SetFrameAllocator, allocator);
}

mfxStatus MFXVideoCORE_SetHandle(mfxSession session, mfxHandleType type, mfxHDL handle) {
  FORWARD(SetHandle, type, handle);
}

mfxStatus MFXVideoCORE_SyncOperation(mfxSession session, mfxSyncPoint syncPoint, mfxU32 waitMs) {
  FORWARD(SyncOperation, syncPoint, waitMs);
}

mfxStatus MFXVideoENCODE_Query(mfxSession session, mfxVideoParam* in, mfxVideoParam* out) {
  FORWARD(EncodeQuery, in, out);
}

mfxStatus MFXVideoENCODE_QueryIOSurf(mfxSession session, mfxVideoParam* params, mfxFrameAllocRequest* request) {
  FORWARD(EncodeQueryIOSurf, params, request);
}

mfxStatus MFXVideoENCODE_Init(mfxSession session, mfxVideoParam* params) { FORWARD(EncodeInit, params); }

mfxStatus MFXVideoENCODE_Reset(mfxSession session, mfxVideoParam* params) { FORWARD(EncodeReset, params); }

// With no further arguments, the ## in FORWARD removes the comma before them. This closes the
// encoder only; the session and its library stay until MFXClose.
mfxStatus MFXVideoENCODE_Close(mfxSession session) { FORWARD(EncodeClose); }

mfxStatus MFXVideoENCODE_GetVideoParam(mfxSession session, mfxVideoParam* params) {
  FORWARD(EncodeGetVideoParam, params);
}

mfxStatus MFXVideoENCODE_GetEncodeStat(mfxSession session, mfxEncodeStat* stat) {
  FORWARD(EncodeGetEncodeStat, stat);
}

// Nothing is copied or waited for here. The sync point comes from this session's runtime, so it
// must be passed to MFXVideoCORE_SyncOperation with the same session.
mfxStatus MFXVideoENCODE_EncodeFrameAsync(mfxSession session, mfxEncodeCtrl* control, mfxFrameSurface1* surface,
                                          mfxBitstream* bitstream, mfxSyncPoint* syncPoint) {
  FORWARD(EncodeFrameAsync, control, surface, bitstream, syncPoint);
}

// The array parameter is really a pointer, so the compiler does not enforce its length; the caller
// must supply both elements.
mfxStatus MFXVideoVPP_QueryIOSurf(mfxSession session, mfxVideoParam* params, mfxFrameAllocRequest request[2]) {
  FORWARD(VppQueryIOSurf, params, request);
}

mfxStatus MFXVideoVPP_Init(mfxSession session, mfxVideoParam* params) { FORWARD(VppInit, params); }

mfxStatus MFXVideoVPP_Close(mfxSession session) { FORWARD(VppClose); }

mfxStatus MFXVideoVPP_RunFrameVPPAsync(mfxSession session, mfxFrameSurface1* in, mfxFrameSurface1* out,
                                       mfxExtVppAuxData* aux, mfxSyncPoint* syncPoint) {
  FORWARD(VppRunFrameAsync, in, out, aux, syncPoint);
}

// The plug-in exports are the optional ones, so a session can be open while this pointer is null;
// the check in FORWARD then keeps the call from jumping to null.
mfxStatus MFXVideoUSER_Register(mfxSession session, mfxU32 type, const mfxPlugin* plugin) {
  FORWARD(UserRegister, type, plugin);
}

mfxStatus MFXVideoUSER_Unregister(mfxSession session, mfxU32 type) { FORWARD(UserUnregister, type); }

mfxStatus MFXVideoUSER_Load(mfxSession session, const mfxPluginUID* uid, mfxU32 version) {
  FORWARD(UserLoad, uid, version);
}

mfxStatus MFXVideoUSER_UnLoad(mfxSession session, const mfxPluginUID* uid) { FORWARD(UserUnLoad, uid); }

#undef FORWARD
