#pragma once
// Loads a plug-in module by its full path, makes its plug-in through the
// module's factory export and registers it with a session; deleting the
// loader unregisters the plug-in and lets the module go.
#include <windows.h>

#include "MfxDispatcher.h"
#include "MfxPlugin.h"

// An encoder plug-in made by a plug-in module.
class MFXEncoderPlugin {
 public:
  virtual ~MFXEncoderPlugin() = default;
  virtual const mfxPlugin* GetPluginTable() = 0;
  // Deletes the plug-in (in the module that made it).
  virtual void Release() = 0;
};

template <class Plugin>
struct PluginModuleTraits;

template <>
struct PluginModuleTraits<MFXEncoderPlugin> {
  using Factory = MFXEncoderPlugin*(MFX_CDECL*)();
  static constexpr const char* kFactoryExport = "mfxCreateEncoderPlugin";
  static constexpr mfxU32 kType = MFX_PLUGINTYPE_VIDEO_ENCODE;
};

template <class Plugin>
class PluginLoader {
 public:
  using Traits = PluginModuleTraits<Plugin>;

  // path: the module's full path; nothing is looked up through the search path.
  PluginLoader(mfxSession session, const wchar_t* path) : m_session(session) {
    if (!path || !path[0]) return;
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    m_module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(oldMode);
    if (!m_module) return;
    auto create = reinterpret_cast<typename Traits::Factory>(
        reinterpret_cast<void*>(GetProcAddress(m_module, Traits::kFactoryExport)));
    if (!create) return;
    Plugin* plugin = create();
    if (!plugin) return;
    const mfxPlugin* table = plugin->GetPluginTable();
    if (!table || MFXVideoUSER_Register(m_session, Traits::kType, table) != MFX_ERR_NONE) {
      plugin->Release();
      return;
    }
    m_plugin = plugin;
  }
  ~PluginLoader() {
    if (m_plugin) {
      MFXVideoUSER_Unregister(m_session, Traits::kType);
      m_plugin->Release();
    }
    if (m_module) FreeLibrary(m_module);
  }
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  // A plug-in was made and registered.
  bool IsLoaded() const { return m_plugin != nullptr; }

 private:
  mfxSession m_session;
  HMODULE m_module = nullptr;
  Plugin* m_plugin = nullptr;
};
