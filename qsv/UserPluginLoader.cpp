/*
 * Load asks the Media SDK for its plug-in by UID, once on the open session and, if the
 * implementation was automatic, again on a reopened one, before it hands over to LoadKernelPlugin.
 * m_session copies the core session's handle, and Unload does nothing while it is null.
 * m_pKernelLoader tells Unload which kind of plug-in to release. The test path is shared by all
 * loaders, so a lock guards it.
 */
#include "UserPluginLoader.h"

#include <cstdio>
#include <mutex>
#include <new>

const mfxPluginUID MFX_PLUGINID_HEVCE_SW = {
    {0x2f, 0xca, 0x99, 0x74, 0x9f, 0xdb, 0x49, 0xae, 0xb1, 0x21, 0xa5, 0xb6, 0x3e, 0xf5, 0x68, 0xf7}};

namespace {

std::mutex g_pathLock;
std::wstring g_testModulePath;

// The full path of the module this code is linked into.
std::wstring ThisModulePath() {
  {
    std::lock_guard<std::mutex> lock(g_pathLock);
    if (!g_testModulePath.empty()) return g_testModulePath;
  }
  HMODULE module = nullptr;
  // A function's own address identifies the module holding it, DLL or executable; the reference
  // count stays unchanged, so nothing needs releasing.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ThisModulePath), &module))
    return std::wstring();
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  // A path that does not fit is cut and reported as MAX_PATH long, so that length counts as
  // failure.
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(path, length);
}

}  // namespace

std::wstring KernelPluginPathBeside(const std::wstring& modulePath) {
  // "C:\app\enc.dll" is cut at index 6 and gives "C:\app\QEncH265Krn.dll"; "D:enc.dll" gives
  // "D:QEncH265Krn.dll".
  size_t cut = modulePath.find_last_of(L'\\');
  if (cut == std::wstring::npos) cut = modulePath.find_last_of(L':');
  if (cut == std::wstring::npos) return std::wstring();
  return modulePath.substr(0, cut + 1) + L"QEncH265Krn.dll";
}

void UserPluginLoader::SetModulePathForTests(const wchar_t* path) {
  std::lock_guard<std::mutex> lock(g_pathLock);
  g_testModulePath = path ? path : L"";
}

UserPluginLoader::~UserPluginLoader() {
  Unload();
  m_pKernelLoader.reset();
}

mfxStatus UserPluginLoader::Load(mfxIMPL* impl, mfxVersion* version) {
  if (!impl || !m_pCoreSession) return MFX_ERR_NULL_PTR;
  m_session = *m_pCoreSession;
  m_uid = MFX_PLUGINID_HEVCE_SW;
  if (MFXVideoUSER_Load(m_session, &m_uid, 1) == MFX_ERR_NONE) return MFX_ERR_NONE;
  if (*impl == MFX_IMPL_AUTO_ANY) {
    // The software implementation has the plug-in where the hardware one did not.
    m_pCoreSession->Close();
    *impl = MFX_IMPL_SOFTWARE;
    const mfxStatus status = m_pCoreSession->Init(*impl, version);
    // Warnings are positive and let the reopened session go on.
    if (status < MFX_ERR_NONE) {
      // The old handle died with Close; null keeps Unload off it.
      m_session = nullptr;
      std::printf("\nReturn on error: error code %d,\t%s\t%d\n\n", static_cast<int>(status), "UserPluginLoader.cpp",
                  66);
      return status;
    }
    m_session = *m_pCoreSession;
    if (MFXVideoUSER_Load(m_session, &m_uid, 1) == MFX_ERR_NONE) return MFX_ERR_NONE;
  }
  return LoadKernelPlugin();
}

mfxStatus UserPluginLoader::LoadKernelPlugin() {
  // Without this module's own path nothing is loaded: never a bare name
  // through the search path.
  const std::wstring path = KernelPluginPathBeside(ThisModulePath());
  if (path.empty()) return MFX_ERR_UNSUPPORTED;
  std::unique_ptr<PluginLoader<MFXEncoderPlugin>> loader(
      new (std::nothrow) PluginLoader<MFXEncoderPlugin>(m_session, path.c_str()));
  // A loader whose module did not load is destroyed on return.
  if (loader && loader->IsLoaded()) m_pKernelLoader = std::move(loader);
  return m_pKernelLoader ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED;
}

void UserPluginLoader::Unload() {
  if (!m_session) return;
  if (m_pKernelLoader) {
    m_pKernelLoader.reset();
  } else {
    MFXVideoUSER_UnLoad(m_session, &m_uid);
  }
  m_session = nullptr;
}
