#pragma once
// The reference count and aggregation of a COM object of the module: an inner
// (non-delegating) unknown that the outer object holds, and a controlling
// unknown to which the object's interfaces delegate. A live object keeps the
// module locked.
#include <windows.h>
#include <unknwn.h>

#include <new>

#include "ComModule.h"

class ComObjectRoot {
 public:
  explicit ComObjectRoot(IUnknown* outer)
      : m_inner(this), m_pOuter(outer ? outer : static_cast<IUnknown*>(&m_inner)) {
    g_comModule.Lock();
  }
  virtual ~ComObjectRoot() { g_comModule.Unlock(); }
  ComObjectRoot(const ComObjectRoot&) = delete;
  ComObjectRoot& operator=(const ComObjectRoot&) = delete;

  IUnknown* ControllingUnknown() const { return m_pOuter; }
  IUnknown* InnerUnknown() { return &m_inner; }

  virtual HRESULT FinalConstruct() { return S_OK; }
  virtual void FinalRelease() {}

 protected:
  // The interface map: the interface pointer for iid, or null. IUnknown is
  // answered by the root.
  virtual void* FindInterface(REFIID iid) = 0;

 private:
  class NonDelegatingUnknown : public IUnknown {
   public:
    explicit NonDelegatingUnknown(ComObjectRoot* owner) : m_pOwner(owner) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (iid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      void* found = m_pOwner->FindInterface(iid);
      *ppv = found;
      if (!found) return E_NOINTERFACE;
      static_cast<IUnknown*>(found)->AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
      LONG count = InterlockedDecrement(&m_cRef);
      if (count == 0) {
        m_cRef = 1;  // a release during destruction must not delete twice
        m_pOwner->FinalRelease();
        delete m_pOwner;
      }
      return count;
    }

   private:
    ComObjectRoot* const m_pOwner;
    volatile LONG m_cRef = 0;
  };

  NonDelegatingUnknown m_inner;
  IUnknown* const m_pOuter;
};

// The IUnknown of each interface of a ComObjectRoot class delegates.
#define DECLARE_COM_DELEGATING_IUNKNOWN                                           \
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {                  \
    return ControllingUnknown()->QueryInterface(iid, ppv);                        \
  }                                                                               \
  STDMETHODIMP_(ULONG) AddRef() override { return ControllingUnknown()->AddRef(); } \
  STDMETHODIMP_(ULONG) Release() override { return ControllingUnknown()->Release(); }

// The object creator of an object-map entry for class T (constructor T(outer)).
template <class T>
HRESULT CreateComObject(IUnknown* outer, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  T* object = new (std::nothrow) T(outer);
  if (!object) return E_OUTOFMEMORY;
  IUnknown* inner = object->InnerUnknown();
  inner->AddRef();
  HRESULT hr = object->FinalConstruct();
  if (SUCCEEDED(hr)) hr = inner->QueryInterface(iid, ppv);
  inner->Release();
  return hr;
}
