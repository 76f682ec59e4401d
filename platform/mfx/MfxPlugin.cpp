/*
 * Connects the plug-in callback table to C++ objects. The base constructor stores the object and a
 * set of thunks in the table; a host calls an entry with pthis, and the thunk passes the call to
 * the virtual method, or returns MFX_ERR_NULL_PTR when pthis is null.
 */
#include "MfxPlugin.h"

#include <cstring>

namespace {

// The constructor stores an MFXPluginBase pointer, so the void pointer must go back to that type
// before the step up to MFXPlugin.
MFXPlugin* Of(mfxHDL pthis) { return static_cast<MFXPlugin*>(static_cast<MFXPluginBase*>(pthis)); }

mfxStatus MFX_CDECL PluginInitThunk(mfxHDL pthis, mfxCoreInterface* core) {
  return pthis ? Of(pthis)->PluginInit(core) : MFX_ERR_NULL_PTR;
}
mfxStatus MFX_CDECL PluginCloseThunk(mfxHDL pthis) { return pthis ? Of(pthis)->PluginClose() : MFX_ERR_NULL_PTR; }
mfxStatus MFX_CDECL GetPluginParamThunk(mfxHDL pthis, mfxPluginParam* par) {
  return pthis ? Of(pthis)->GetPluginParam(par) : MFX_ERR_NULL_PTR;
}
mfxStatus MFX_CDECL SubmitThunk(mfxHDL pthis, const mfxHDL* in, mfxU32 inCount, const mfxHDL* out, mfxU32 outCount,
                                mfxThreadTask* task) {
  return pthis ? Of(pthis)->Submit(in, inCount, out, outCount, task) : MFX_ERR_NULL_PTR;
}
mfxStatus MFX_CDECL ExecuteThunk(mfxHDL pthis, mfxThreadTask task, mfxU32 uidP, mfxU32 uidA) {
  return pthis ? Of(pthis)->Execute(task, uidP, uidA) : MFX_ERR_NULL_PTR;
}
mfxStatus MFX_CDECL FreeResourcesThunk(mfxHDL pthis, mfxThreadTask task, mfxStatus status) {
  return pthis ? Of(pthis)->FreeResources(task, status) : MFX_ERR_NULL_PTR;
}

}  // namespace

MFXPluginBase::MFXPluginBase() {
  // Clears the reserved entries too, so whatever is not assigned below reads as null.
  std::memset(&m_table, 0, sizeof(m_table));
  m_table.pthis = this;
  m_table.PluginInit = PluginInitThunk;
  m_table.PluginClose = PluginCloseThunk;
  m_table.GetPluginParam = GetPluginParamThunk;
  m_table.Submit = SubmitThunk;
  m_table.Execute = ExecuteThunk;
  m_table.FreeResources = FreeResourcesThunk;
}
