// What the Quick Sync object shares with an upstream Media SDK decoder: the
// memory type its surfaces should have and the encoder's session.
#include <cstring>

#include "EncVideoFilter.h"

STDMETHODIMP CEncVideoFilter::GetMemTypeFlags(DWORD* flags) {
  if (!flags) return E_POINTER;
  CAutoLock lock(&m_csEncoderLock);
  const mfxFrameInfo& in = m_mfxVppParams.vpp.In;
  const mfxFrameInfo& out = m_mfxVppParams.vpp.Out;
  m_bVppNeeded = in.Width != in.CropW || std::memcmp(&in, &out, sizeof(in)) != 0;
  *flags = m_bVppNeeded ? MFX_MEMTYPE_FROM_VPPIN : MFX_MEMTYPE_FROM_ENCODE;
  return S_OK;
}

STDMETHODIMP CEncVideoFilter::GetMfxSession(void** session) {
  if (!session) return E_POINTER;
  *session = m_pEncoder ? static_cast<void*>(m_pEncoder->Session()) : nullptr;
  return m_pEncoder ? S_OK : E_FAIL;
}

// Sharing the session changes nothing in how the object encodes.
STDMETHODIMP CEncVideoFilter::SetSessionShared() { return S_OK; }
