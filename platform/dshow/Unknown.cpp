/*
 * Gives COM objects their reference count and identity, and keeps the module's count of live
 * objects. A new object starts with a reference count of zero, so its creator must take the first
 * reference; the release that brings the count back to zero deletes it.
 */
#include "Unknown.h"

namespace {
volatile LONG g_cActiveObjects = 0;
}

CBaseObject::CBaseObject(const wchar_t* name) : m_pName(name) {
  InterlockedIncrement(&g_cActiveObjects);
}

CBaseObject::~CBaseObject() { InterlockedDecrement(&g_cActiveObjects); }

LONG CBaseObject::ObjectsActive() { return InterlockedCompareExchange(&g_cActiveObjects, 0, 0); }

CUnknown::CUnknown(const wchar_t* name, IUnknown* outer, HRESULT*)
    : CBaseObject(name),
      m_cRef(0),
      m_pUnknown(outer ? outer
                       : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this))) {}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The inner unknown is handed out through its own vtable, so the AddRef in GetInterface reaches
  // NonDelegatingAddRef and not an outer object.
  if (iid == IID_IUnknown)
    return GetInterface(reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this)), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() { return InterlockedIncrement(&m_cRef); }

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
  LONG count = InterlockedDecrement(&m_cRef);
  if (count == 0) {
    // A destructor that AddRefs and Releases itself must not delete twice.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return count;
}

HRESULT GetInterface(IUnknown* unknown, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = unknown;
  unknown->AddRef();
  return S_OK;
}
