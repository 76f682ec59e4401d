/*
 * Creates COM objects from a factory template. Each factory is bound to one template, whose
 * CreateInstance function builds the object, while the lock count is shared by all factories.
 */
#include "FactoryTemplate.h"

volatile LONG CClassFactory::s_cLocked = 0;

CClassFactory::CClassFactory(const CFactoryTemplate* factoryTemplate)
    : CBaseObject(L"Class factory"), m_pTemplate(factoryTemplate) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CClassFactory::Release() {
  // The count is kept in a local because m_cRef no longer exists after the delete.
  LONG count = InterlockedDecrement(&m_cRef);
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object can only hand its inner unknown to the outer one.
  if (outer && iid != IID_IUnknown) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  CUnknown* object = m_pTemplate->CreateInstance(outer, &hr);
  // The creator reports in two ways: no object at all, or an object whose construction set hr to a
  // failure and which must be deleted here.
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  // This temporary reference keeps the object alive during the query. If the interface is refused,
  // the release below destroys the object; otherwise the caller's reference remains. The
  // non-delegating calls are needed because the plain ones would go to the outer object.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(iid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
  if (lock)
    InterlockedIncrement(&s_cLocked);
  else
    InterlockedDecrement(&s_cLocked);
  return S_OK;
}
