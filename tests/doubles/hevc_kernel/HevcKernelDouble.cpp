// A stand-in for the HEVC encoder kernel module: it exports the factory the
// plug-in loader looks for and makes a plug-in whose callback table does
// nothing. Tests count the plug-ins alive through Test_PluginsAlive.
#include <windows.h>

#include <cstring>

#include "mfx/MfxPluginLoader.h"

namespace {

LONG g_alive = 0;

class KernelPlugin : public MFXEncoderPlugin {
 public:
  KernelPlugin() {
    std::memset(&m_table, 0, sizeof(m_table));
    m_table.pthis = this;
    InterlockedIncrement(&g_alive);
  }
  ~KernelPlugin() override { InterlockedDecrement(&g_alive); }
  const mfxPlugin* GetPluginTable() override { return &m_table; }
  void Release() override { delete this; }

 private:
  mfxPlugin m_table;
};

}  // namespace

extern "C" __declspec(dllexport) MFXEncoderPlugin* MFX_CDECL mfxCreateEncoderPlugin() { return new KernelPlugin; }
extern "C" __declspec(dllexport) LONG Test_PluginsAlive() { return g_alive; }
