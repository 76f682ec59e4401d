#pragma once
// COM identity for DirectShow objects: a non-delegating unknown that an outer
// object can aggregate, and the live-object count that DllCanUnloadNow reads.
#include <windows.h>
#include <unknwn.h>

// Same vtable shape as IUnknown, so the inner unknown can be handed out as one.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// Every live object counts against unloading the module.
class CBaseObject {
 public:
  explicit CBaseObject(const wchar_t* name);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  static LONG ObjectsActive();

 protected:
  const wchar_t* m_pName;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(const wchar_t* name, IUnknown* outer, HRESULT* phr = nullptr);
  ~CUnknown() override = default;

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  // The controlling unknown: the outer object when aggregated, else ourselves.
  IUnknown* GetOwner() const { return m_pUnknown; }

 protected:
  volatile LONG m_cRef;

 private:
  IUnknown* const m_pUnknown;
};

// Hands out an interface pointer with a reference, as QueryInterface must.
HRESULT GetInterface(IUnknown* unknown, void** ppv);

// The public IUnknown of a class derived from CUnknown forwards to the owner.
#define DECLARE_IUNKNOWN                                                             \
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {                     \
    return GetOwner()->QueryInterface(iid, ppv);                                     \
  }                                                                                  \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }            \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
