#pragma once
// An input pin that takes samples through IMemInputPin.
#include "BasePin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                LPCWSTR pinName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** ppv) override;

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  // Checks the streaming state and records the sample's properties; a
  // derived pin processes the sample when this returns S_OK.
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
  STDMETHODIMP ReceiveCanBlock() override;

  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

  // S_FALSE while flushing, VFW_E_WRONG_STATE when stopped,
  // VFW_E_RUNTIME_ERROR after a run-time error.
  virtual HRESULT CheckStreaming();
  // The properties of the last sample received.
  AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }
  BOOL IsFlushing() const { return m_bFlushing; }
  BOOL IsReadOnly() const { return m_bReadOnly; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  BOOL m_bReadOnly = FALSE;
  BOOL volatile m_bFlushing = FALSE;
  BOOL volatile m_bRunTimeError = FALSE;
  AM_SAMPLE2_PROPERTIES m_SampleProps = {};
};
