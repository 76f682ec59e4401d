#pragma once
// The HEVC encoder plug-in of a core built for "HEVC": the Media SDK's own
// software plug-in, on the session as opened or on one reopened with the
// software implementation; failing both, the system's HEVC encoder kernel
// module "QEncH265Krn.dll" from this module's folder.
#include <memory>
#include <string>

#include "mfx/MfxPluginLoader.h"
#include "mfx/MfxVideo.h"

// The kernel module's path beside a module: what follows the last backslash,
// or failing that the last colon, becomes "QEncH265Krn.dll"; empty for a path
// with neither (nothing is then looked up).
std::wstring KernelPluginPathBeside(const std::wstring& modulePath);

class UserPluginLoader {
 public:
  explicit UserPluginLoader(MFXVideoSession* session) : m_pCoreSession(session) {}
  ~UserPluginLoader();
  UserPluginLoader(const UserPluginLoader&) = delete;
  UserPluginLoader& operator=(const UserPluginLoader&) = delete;

  // impl: the implementation the session opened with, changed to
  // MFX_IMPL_SOFTWARE when the session had to be reopened.
  mfxStatus Load(mfxIMPL* impl, mfxVersion* version);
  // 0 or MFX_ERR_UNSUPPORTED.
  mfxStatus LoadKernelPlugin();
  void Unload();

  bool HasKernelPlugin() const { return m_pKernelLoader != nullptr; }
  // For tests: the module path the kernel module is looked for beside; null
  // restores this module's own.
  static void SetModulePathForTests(const wchar_t* path);

 private:
  MFXVideoSession* m_pCoreSession;
  mfxPluginUID m_uid = {};
  mfxSession m_session = nullptr;
  std::unique_ptr<PluginLoader<MFXEncoderPlugin>> m_pKernelLoader;
};

// The Media SDK's HEVC software encoder plug-in.
extern const mfxPluginUID MFX_PLUGINID_HEVCE_SW;
