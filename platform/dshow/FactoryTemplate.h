#pragma once
// The table of classes a DirectShow module serves, its class factory, the
// DLL entry helpers and the registration of servers and filters. The module
// defines g_Templates and g_cTemplates.
#include <windows.h>
#include <strmif.h>

#include "Unknown.h"

typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(IUnknown* outer, HRESULT* phr);
typedef void(CALLBACK* LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

// The filter mapper's own structures describe pins and their media types.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID clsid) const { return IsEqualCLSID(*m_ClsID, clsid); }
  CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;
extern HINSTANCE g_hInst;

class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* factoryTemplate);

  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // Aggregation only through IID_IUnknown (E_NOINTERFACE otherwise).
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL lock) override;

  static BOOL IsLocked() { return InterlockedCompareExchange(&s_cLocked, 0, 0) > 0; }

 private:
  volatile LONG m_cRef = 1;
  const CFactoryTemplate* const m_pTemplate;
  static volatile LONG s_cLocked;
};

// Call from DllMain: records the module handle and runs the templates' init routines.
BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);
// The class factory of a class in g_Templates; CLASS_E_CLASSNOTAVAILABLE otherwise.
HRESULT DllGetClassObjectFromTemplates(REFCLSID clsid, REFIID iid, void** ppv);
// S_FALSE while any object lives or the server is locked.
HRESULT DllCanUnloadNowForTemplates();
// Registers (TRUE) or removes (FALSE) every template's class as an in-process
// server (ThreadingModel "Both") and every filter description with the filter
// mapper, in the legacy filter category.
HRESULT AMovieDllRegisterServer2(BOOL registering);
