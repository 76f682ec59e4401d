#pragma once
// IPersistStream for a filter: a version number written as text in front of
// the filter's own data.
#include <windows.h>
#include <objidl.h>

class CPersistStream : public IPersistStream {
 public:
  CPersistStream(IUnknown* outer, HRESULT* phr);
  virtual ~CPersistStream() = default;

  STDMETHODIMP IsDirty() override;
  STDMETHODIMP Load(IStream* stream) override;
  STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

  // The version text: "%011d " in UTF-16, 24 bytes.
  static constexpr ULONG kVersionBytes = 24;

  HRESULT SetDirty(BOOL dirty) {
    m_fDirty = dirty;
    return S_OK;
  }

 protected:
  virtual HRESULT WriteToStream(IStream*) { return S_OK; }
  virtual HRESULT ReadFromStream(IStream*) { return S_OK; }
  virtual int SizeMax() { return 0; }
  virtual DWORD GetSoftwareVersion() { return 0; }

  BOOL m_fDirty = FALSE;
  DWORD mPS_dwFileVersion = 0;  // the version found by the last Load
};
