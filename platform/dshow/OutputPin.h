#pragma once
// An output pin that delivers samples to a downstream IMemInputPin from an
// allocator it agrees with that pin, with its own pending-error slots.
#include "BasePin.h"

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                 LPCWSTR pinName);
  ~CBaseOutputPin() override;

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // The downstream pin's allocator when it has one, else a memory allocator.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  virtual HRESULT InitAllocator(IMemAllocator** allocator);
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                    REFERENCE_TIME* stop, DWORD flags);
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // Data only flows downstream through an output pin.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // Pending-error slots of the pin.
  virtual HRESULT SetPendingError(HRESULT hr);
  virtual HRESULT SetAbortError(HRESULT hr);
  virtual HRESULT OnError(HRESULT hr);

  // Delivers to receivePin through an allocator another output pin agreed
  // with it, without a negotiation of its own: the pin of an embedded object
  // that stands in for its host's connection. The host's pin commits and
  // decommits that allocator.
  HRESULT ShareConnection(IPin* receivePin, IMemAllocator* allocator);

  IMemAllocator* Allocator() const { return m_pAllocator; }
  IMemInputPin* InputPin() const { return m_pInputPin; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  IMemInputPin* m_pInputPin = nullptr;

 private:
  PendingErrorSlots m_errorSlots;
};
