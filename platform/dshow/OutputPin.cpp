/*
 * Implements the sending end of a pin connection. CheckConnect obtains the downstream
 * IMemInputPin, CompleteConnect agrees an allocator with it, and Active commits that allocator so
 * that GetDeliveryBuffer can hand out samples for Deliver. Samples travel through m_pInputPin,
 * whereas end of stream, flushes and new segments go through the connected IPin. BreakConnect
 * undoes the connection by releasing both the allocator and the input interface. Errors stored
 * during streaming are exchanged for the real codes in OnError.
 */
#include "OutputPin.h"

CBaseOutputPin::CBaseOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  // The reference stays in m_pInputPin for CompleteConnect and Deliver. The call overwrites the
  // member, so it must hold no reference on entry.
  hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  return FAILED(hr) ? VFW_E_NO_TRANSPORT : S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  // DecideAllocator nulls its output when it fails, so m_pAllocator is either agreed with the
  // input pin or null.
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::ShareConnection(IPin* receivePin, IMemAllocator* allocator) {
  if (!receivePin || !allocator) return E_POINTER;
  IMemInputPin* input = nullptr;
  if (FAILED(receivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input))))
    return VFW_E_NO_TRANSPORT;
  CAutoLock lock(m_pLock);
  AttachConnectedPin(receivePin);
  if (m_pInputPin) m_pInputPin->Release();
  m_pInputPin = input;
  // AddRef comes before the Release below, since both may concern the same allocator. The input
  // interface needs no AddRef, as QueryInterface already took its reference.
  allocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = allocator;
  return S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!pin) return VFW_E_NO_TRANSPORT;
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES request = {};
  // The result is ignored because the requirements are optional: CBaseInputPin answers E_NOTIMPL,
  // and the request then stays zero except for the alignment, which is raised to 1.
  pin->GetAllocatorRequirements(&request);
  if (request.cbAlign == 0) request.cbAlign = 1;

  HRESULT hr = pin->GetAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  // Whichever step failed, drop the downstream pin's allocator and go through the same steps with
  // one of our own. The result of the first attempt is lost; the caller sees that of the second.
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }

  hr = InitAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(allocator));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* stop, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  IPin* connected = m_Connected;
  if (!connected) return VFW_E_NOT_CONNECTED;
  return connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  IPin* connected = m_Connected;
  if (!connected) return VFW_E_NOT_CONNECTED;
  return connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  IPin* connected = m_Connected;
  if (!connected) return VFW_E_NOT_CONNECTED;
  return connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  IPin* connected = m_Connected;
  if (!connected) return VFW_E_NOT_CONNECTED;
  return connected->NewSegment(start, stop, rate);
}

HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  // Until the commit, GetBuffer on the allocator fails, so no sample can be obtained before the
  // pin is active.
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  // Decommitting also wakes a thread blocked in GetBuffer, which lets a streaming thread finish
  // during a stop.
  return m_pAllocator->Decommit();
}

STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT CBaseOutputPin::SetPendingError(HRESULT hr) { return m_errorSlots.StorePending(hr); }

HRESULT CBaseOutputPin::SetAbortError(HRESULT hr) { return m_errorSlots.StoreAbort(hr); }

HRESULT CBaseOutputPin::OnError(HRESULT hr) {
  HRESULT pending = S_OK;
  HRESULT abort = S_OK;
  // Stored errors replace hr whatever its value, and a downstream error wins over one of this
  // filter. After SetAbortError(E_FAIL), the caller passes in E_ABORTED_BY_THIS_FILTER and gets
  // E_FAIL back, with the graph notified. If both slots are set, the abort error is discarded
  // without a notification.
  m_errorSlots.Take(&pending, &abort);
  if (pending != 0) return pending;
  if (abort != 0) {
    if (m_pFilter) {
      OutputDebugStringW(L"\nCBaseOutputPin::OnError - calling NotifyGraphOnError");
      m_pFilter->NotifyGraphOnError(abort);
    }
    return abort;
  }
  return hr;
}
