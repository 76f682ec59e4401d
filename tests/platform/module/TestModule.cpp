// A small COM server built like the product's: the pass-through transform in
// the DirectShow template table, the pass-through DMO in the COM module.
#include <windows.h>

#include "PassThroughDmo.h"
#include "PassThroughTransform.h"
#include "com/ComModule.h"
#include "dshow/FactoryTemplate.h"

namespace {

// A null subtype in registration data stands for any subtype, so the pins are registered for video
// of whatever format.
const AMOVIESETUP_MEDIATYPE kVideoAny = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};

const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideoAny},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideoAny},
};

// MERIT_DO_NOT_USE keeps automatic graph building from picking the filter. The 2 is the length of
// kPins and must change with it.
const AMOVIESETUP_FILTER kPassThroughSetup = {&CLSID_PassThroughTransform,
                                              L"Platform test pass-through", MERIT_DO_NOT_USE, 2,
                                              kPins};

// DllMain passes the length of this table as a literal 1, so a further entry needs that number
// raised too.
const ComClassEntry kObjectMap[] = {
    {&CLSID_PassThroughDmo, &CreateComObject<PassThroughDmo>, &PassThroughDmo::UpdateRegistry},
};

}  // namespace

// The DirectShow base classes find this table and its count by these global names, so both stay
// outside the unnamed namespace.
CFactoryTemplate g_Templates[] = {
    {L"Platform test pass-through", &CLSID_PassThroughTransform,
     &PassThroughTransform::CreateInstance, nullptr, &kPassThroughSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_comModule.Init(kObjectMap, 1, instance);
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    g_comModule.Term();
  }
  return DllEntryPoint(instance, reason, reserved);
}

// The COM module is asked first; a class it does not serve goes to the templates, which also give
// the answer for unknown classes.
STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (g_comModule.ServesClass(clsid)) return g_comModule.GetClassObject(clsid, iid, ppv);
  return DllGetClassObjectFromTemplates(clsid, iid, ppv);
}

// Both halves must be idle: live template objects or a lock held in the COM module each keep the
// DLL loaded.
STDAPI DllCanUnloadNow() {
  if (DllCanUnloadNowForTemplates() != S_OK) return S_FALSE;
  return g_comModule.GetLockCount() == 0 ? S_OK : S_FALSE;
}

// The filter is registered first, and if that fails the COM module's classes are not attempted.
STDAPI DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  return g_comModule.RegisterServer();
}

STDAPI DllUnregisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr)) return hr;
  return g_comModule.UnregisterServer();
}
