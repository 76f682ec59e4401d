/*
 * Adds or removes the COM servers and the filter mapper entries for the g_Templates table. Both
 * passes walk the whole table and keep the first error, so one bad entry does not stop the rest.
 */
#include "FactoryTemplate.h"

#include <uuids.h>

#include "../com/ClassRegistry.h"

namespace {

HRESULT RegisterFilters(IFilterMapper2* mapper, BOOL registering) {
  HRESULT result = S_OK;
  for (int i = 0; i < g_cTemplates; ++i) {
    const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
    // An entry without filter setup data is registered as a COM server only.
    if (!setup) continue;
    HRESULT hr;
    if (registering) {
      REGFILTER2 description = {};
      description.dwVersion = 1;
      description.dwMerit = setup->dwMerit;
      description.cPins = setup->nPins;
      description.rgPins = setup->lpPin;
      hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr,
                                  &CLSID_LegacyAmFilterCategory, nullptr, &description);
    } else {
      hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
      // Already gone is what we wanted.
      if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = S_OK;
    }
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT RegisterServers(BOOL registering) {
  std::wstring path = ModuleFileName(g_hInst);
  // Only registering writes the path; removal goes by class id alone.
  if (registering && path.empty()) return E_FAIL;
  HRESULT result = S_OK;
  for (int i = 0; i < g_cTemplates; ++i) {
    HRESULT hr = registering
                     ? RegisterInprocServer(*g_Templates[i].m_ClsID, g_Templates[i].m_Name, path)
                     : UnregisterInprocServer(*g_Templates[i].m_ClsID);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL registering) {
  // Servers exist before the filters that name them, and go after them.
  HRESULT hr = S_OK;
  if (registering) {
    hr = RegisterServers(TRUE);
    if (FAILED(hr)) return hr;
  }
  // This result only decides whether CoUninitialize is owed. A thread already initialised in
  // another mode gives a failure here, yet COM is usable on it.
  HRESULT hrCom = CoInitialize(nullptr);
  IFilterMapper2* mapper = nullptr;
  hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                        reinterpret_cast<void**>(&mapper));
  if (SUCCEEDED(hr)) {
    hr = RegisterFilters(mapper, registering);
    // The mapper must be released before CoUninitialize.
    mapper->Release();
  }
  if (SUCCEEDED(hrCom)) CoUninitialize();
  // When removing the filters fails, the servers stay registered.
  if (FAILED(hr)) return hr;
  if (!registering) hr = RegisterServers(FALSE);
  return hr;
}
