/*
 * Turns a ScriptedFrame into a media sample and sends it through the filter's one output pin. A
 * push takes a buffer from the pin, fills in the bytes, times and flags, delivers it on the
 * calling thread and hands back the downstream result. The stream calls go straight to the pin.
 * The pin's type is guarded by the filter's critical section, so a test can change it while other
 * calls read it.
 */
#include "ScriptedSource.h"

#include <cstring>

class ScriptedSource::Pin : public CBaseOutputPin {
 public:
  Pin(ScriptedSource* filter, const AM_MEDIA_TYPE& type, long bufferSize, HRESULT* phr)
      : CBaseOutputPin(L"Scripted source pin", filter, &filter->m_csFilter, phr, L"Out"),
        m_type(type),
        m_bufferSize(bufferSize) {}

  HRESULT CheckMediaType(const CMediaType* type) override {
    CAutoLock lock(m_pLock);
    return *type == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return E_INVALIDARG;
    // One type is on offer, at position 0; from 1 on the enumeration is over.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    CAutoLock lock(m_pLock);
    *type = m_type;
    return S_OK;
  }
  void SetType(const AM_MEDIA_TYPE& type) {
    CAutoLock lock(m_pLock);
    m_type = type;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    // The peer's request is raised, not replaced: larger wishes stay as they are.
    if (request->cBuffers < 2) request->cBuffers = 2;
    if (request->cbBuffer < m_bufferSize) request->cbBuffer = m_bufferSize;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than was asked, so the granted size decides.
    return actual.cbBuffer < m_bufferSize ? E_FAIL : S_OK;
  }

 private:
  CMediaType m_type;
  long m_bufferSize;
};

ScriptedSource* ScriptedSource::Create(const AM_MEDIA_TYPE& type, long bufferSize) {
  auto* filter = new ScriptedSource(type, bufferSize);
  filter->NonDelegatingAddRef();
  return filter;
}

ScriptedSource::ScriptedSource(const AM_MEDIA_TYPE& type, long bufferSize)
    : CBaseFilter(L"Scripted source", nullptr, &m_csFilter, GUID_NULL) {
  HRESULT hr = S_OK;
  m_pPin = new Pin(this, type, bufferSize, &hr);
}

ScriptedSource::~ScriptedSource() { delete m_pPin; }

CBasePin* ScriptedSource::GetPin(int index) { return index == 0 ? m_pPin : nullptr; }

IPin* ScriptedSource::OutputPin() { return m_pPin; }

void ScriptedSource::SetMediaType(const AM_MEDIA_TYPE& type) { m_pPin->SetType(type); }

HRESULT ScriptedSource::Push(const ScriptedFrame& frame) {
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pPin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // Checked before the copy, which would otherwise run past the buffer. The sample is released on
  // this path too.
  if (static_cast<long>(frame.data.size()) > sample->GetSize()) {
    sample->Release();
    return E_OUTOFMEMORY;
  }
  if (!frame.data.empty()) std::memcpy(data, frame.data.data(), frame.data.size());
  sample->SetActualDataLength(static_cast<long>(frame.data.size()));
  REFERENCE_TIME start = frame.start;
  REFERENCE_TIME stop = frame.stop;
  // Null pointers leave the sample without times.
  sample->SetTime(frame.timed ? &start : nullptr, frame.timed ? &stop : nullptr);
  sample->SetSyncPoint(frame.syncPoint);
  sample->SetDiscontinuity(frame.discontinuity);
  sample->SetPreroll(frame.preroll);
  hr = m_pPin->Deliver(sample);
  // Gives up this function's own reference, whatever Deliver returned.
  sample->Release();
  return hr;
}

HRESULT ScriptedSource::PushEndOfStream() { return m_pPin->DeliverEndOfStream(); }

HRESULT ScriptedSource::PushNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return m_pPin->DeliverNewSegment(start, stop, rate);
}

HRESULT ScriptedSource::PushBeginFlush() { return m_pPin->DeliverBeginFlush(); }

HRESULT ScriptedSource::PushEndFlush() { return m_pPin->DeliverEndFlush(); }
