#pragma once
// The COM module of classes served outside the DirectShow template table:
// an object map, class factories that support aggregation, the module's lock
// count (live objects, factories and server locks) and registration.
#include <windows.h>
#include <unknwn.h>

#include <string>

// One class of the object map.
struct ComClassEntry {
  const CLSID* clsid;
  // Creates the object, aggregated when outer is not null (iid is then IID_IUnknown).
  HRESULT (*createInstance)(IUnknown* outer, REFIID iid, void** ppv);
  // Writes (true) or removes (false) the class's registry entries.
  HRESULT (*updateRegistry)(bool registering);
};

class ComModule {
 public:
  HRESULT Init(const ComClassEntry* map, int count, HINSTANCE instance);
  void Term();

  bool ServesClass(REFCLSID clsid) const;
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
  // Applies every class's registry function; the first failure is returned.
  HRESULT RegisterServer();
  HRESULT UnregisterServer();

  LONG Lock() { return InterlockedIncrement(&m_cLocks); }
  LONG Unlock() { return InterlockedDecrement(&m_cLocks); }
  LONG GetLockCount() const { return InterlockedCompareExchange(const_cast<LONG*>(&m_cLocks), 0, 0); }
  HINSTANCE ModuleInstance() const { return m_hInstance; }
  std::wstring ModulePath() const;

 private:
  const ComClassEntry* m_pMap = nullptr;
  int m_nClasses = 0;
  HINSTANCE m_hInstance = nullptr;
  volatile LONG m_cLocks = 0;
};

// The module object of this DLL (or test program).
extern ComModule g_comModule;
