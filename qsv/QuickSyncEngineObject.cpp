/*
 * Wraps the H.264 filter object for the encoder filter: it creates the object, holds one reference
 * for its own lifetime and forwards calls to it. When that object could not be allocated, the
 * forwarding calls fail or do nothing.
 */
#include "QuickSyncEngineObject.h"

#include <new>

QuickSyncEngineObject::QuickSyncEngineObject(HRESULT* hr) {
  HRESULT result = S_OK;
  m_pObject = new (std::nothrow) CH264EncVideoFilter(L"ORVO H264 QSV Encoder Object", nullptr, &result);
  // The reference is taken even when result is a failure, so a non-null m_pObject does not prove
  // success; *hr does.
  if (m_pObject) m_pObject->NonDelegatingAddRef();
  if (hr) *hr = m_pObject ? result : E_OUTOFMEMORY;
}

QuickSyncEngineObject::~QuickSyncEngineObject() {
  if (m_pObject) m_pObject->NonDelegatingRelease();
}

void QuickSyncEngineObject::SetOwner(CBaseFilter* owner) {
  if (m_pObject) m_pObject->SetOwner(owner);
}

BOOL QuickSyncEngineObject::IsHardwareImpl() { return m_pObject && m_pObject->IsHardwareImpl(); }

HRESULT QuickSyncEngineObject::SetEncoderSettings(const H264EncoderSettings* settings, int outputKind, LONG height,
                                                  CPrecisionTimeStampHelperH264* timeStamps) {
  if (!m_pObject) return E_FAIL;
  return m_pObject->SetEncoderSettings(settings, outputKind, height, timeStamps);
}

HRESULT QuickSyncEngineObject::ConnectDownstreamAllocator(IPin* inputPin) {
  if (!m_pObject) return E_FAIL;
  return m_pObject->ConnectDownstreamAllocator(inputPin);
}

QuickSyncEngine* CreateQuickSyncEngine(HRESULT* hr) {
  QuickSyncEngineObject* engine = new (std::nothrow) QuickSyncEngineObject(hr);
  // The constructor never ran in this case, so *hr has to be set here.
  if (!engine && hr) *hr = E_OUTOFMEMORY;
  return engine;
}
