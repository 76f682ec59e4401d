/*
 * Serves COM classes from a table of entries: GetClassObject finds the entry for a class id and
 * wraps it in a class factory, whose CreateInstance calls the entry's creator. Init must supply
 * the table before lookups or registration can find anything. Factories and server locks share the
 * one lock count in g_comModule.
 */
#include "ComModule.h"

#include <new>

#include "ClassRegistry.h"

ComModule g_comModule;

namespace {

class ComClassFactory : public IClassFactory {
 public:
  // The factory holds a module lock for its whole life, released in the destructor.
  explicit ComClassFactory(const ComClassEntry* entry) : m_pEntry(entry) { g_comModule.Lock(); }
  virtual ~ComClassFactory() { g_comModule.Unlock(); }

  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the members are gone after the delete.
    LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) delete this;
    return count;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return m_pEntry->createInstance(outer, iid, ppv);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      g_comModule.Lock();
    else
      g_comModule.Unlock();
    return S_OK;
  }

 private:
  // Starts at 1 for the creator, which gives that reference up with Release.
  volatile LONG m_cRef = 1;
  const ComClassEntry* const m_pEntry;
};

}  // namespace

HRESULT ComModule::Init(const ComClassEntry* map, int count, HINSTANCE instance) {
  // Only the pointer is kept, so the table must stay valid until Term.
  m_pMap = map;
  m_nClasses = count;
  m_hInstance = instance;
  return S_OK;
}

void ComModule::Term() {
  m_pMap = nullptr;
  m_nClasses = 0;
}

bool ComModule::ServesClass(REFCLSID clsid) const {
  for (int i = 0; i < m_nClasses; ++i)
    if (IsEqualCLSID(*m_pMap[i].clsid, clsid)) return true;
  return false;
}

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (int i = 0; i < m_nClasses; ++i) {
    if (!IsEqualCLSID(*m_pMap[i].clsid, clsid)) continue;
    auto* factory = new (std::nothrow) ComClassFactory(&m_pMap[i]);
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(iid, ppv);
    // Drops the creator's reference: after a successful query the caller's own keeps the factory
    // alive, after a failed one this deletes it.
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::RegisterServer() {
  for (int i = 0; i < m_nClasses; ++i) {
    if (!m_pMap[i].updateRegistry) continue;
    HRESULT hr = m_pMap[i].updateRegistry(true);
    // Registration stops at the first failure, and entries already written stay.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ComModule::UnregisterServer() {
  HRESULT result = S_OK;
  for (int i = 0; i < m_nClasses; ++i) {
    if (!m_pMap[i].updateRegistry) continue;
    HRESULT hr = m_pMap[i].updateRegistry(false);
    // Removal goes on through the remaining classes and reports the first failure.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

std::wstring ComModule::ModulePath() const { return ModuleFileName(m_hInstance); }
