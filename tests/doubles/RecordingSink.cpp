/*
 * Ends a stream and records what arrives, so that a caller can inspect it afterwards. The pin
 * copies each accepted sample and appends the name of each recorded stream call to a list kept in
 * the filter. FailSample and RefuseType steer what the pin answers. This shared state is guarded
 * by m_csRecord, because streaming and inspection may run on different threads.
 */
#include "RecordingSink.h"

#include <evcode.h>

class RecordingSink::Pin : public CBaseInputPin {
 public:
  Pin(RecordingSink* filter, HRESULT* phr)
      : CBaseInputPin(L"Recording sink pin", filter, &filter->m_csFilter, phr, L"In"),
        m_pSinkFilter(filter) {}

  HRESULT CheckMediaType(const CMediaType* type) override {
    CAutoLock lock(&m_pSinkFilter->m_csRecord);
    return m_pSinkFilter->m_refusing && *type == m_pSinkFilter->m_refused ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
  }

  // Samples the base class does not accept with S_OK are neither recorded nor counted. The bytes
  // are copied because the sample's buffer can be reused after the return. A sample chosen by
  // FailSample is still recorded and takes an index; only the result changes.
  STDMETHODIMP Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    RecordedSample record;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    long length = sample->GetActualDataLength();
    if (data && length > 0) record.data.assign(data, data + length);
    record.timeResult = sample->GetTime(&record.start, &record.stop);
    record.syncPoint = sample->IsSyncPoint() == S_OK;
    record.discontinuity = sample->IsDiscontinuity() == S_OK;
    record.preroll = sample->IsPreroll() == S_OK;
    CAutoLock lock(&m_pSinkFilter->m_csRecord);
    size_t index = m_pSinkFilter->m_received++;
    m_pSinkFilter->m_samples.push_back(std::move(record));
    m_pSinkFilter->m_calls.push_back("Sample");
    auto failure = m_pSinkFilter->m_failures.find(index);
    return failure == m_pSinkFilter->m_failures.end() ? S_OK : failure->second;
  }

  // A renderer has to signal EC_COMPLETE for the filter graph to learn that playback has ended.
  STDMETHODIMP EndOfStream() override {
    Record("EndOfStream");
    m_pSinkFilter->NotifyEvent(EC_COMPLETE, S_OK,
                               reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pSinkFilter)));
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override {
    Record("BeginFlush");
    return CBaseInputPin::BeginFlush();
  }
  STDMETHODIMP EndFlush() override {
    Record("EndFlush");
    return CBaseInputPin::EndFlush();
  }
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    Record("NewSegment");
    return CBaseInputPin::NewSegment(start, stop, rate);
  }

 private:
  void Record(const char* call) {
    CAutoLock lock(&m_pSinkFilter->m_csRecord);
    m_pSinkFilter->m_calls.push_back(call);
  }
  RecordingSink* m_pSinkFilter;
};

// The caller owns the reference added here and has to release it.
RecordingSink* RecordingSink::Create() {
  auto* filter = new RecordingSink();
  filter->NonDelegatingAddRef();
  return filter;
}

RecordingSink::RecordingSink() : CBaseFilter(L"Recording sink", nullptr, &m_csFilter, GUID_NULL) {
  HRESULT hr = S_OK;
  m_pPin = new Pin(this, &hr);
}

RecordingSink::~RecordingSink() { delete m_pPin; }

HRESULT STDMETHODCALLTYPE RecordingSink::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IAMFilterMiscFlags)
    return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(iid, ppv);
}

STDMETHODIMP_(ULONG) RecordingSink::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

CBasePin* RecordingSink::GetPin(int index) { return index == 0 ? m_pPin : nullptr; }

IPin* RecordingSink::InputPin() { return m_pPin; }

void RecordingSink::FailSample(size_t index, HRESULT hr) {
  CAutoLock lock(&m_csRecord);
  m_failures[index] = hr;
}

// Null lifts the refusal; the old type stays in m_refused but is ignored while m_refusing is
// false. Only later CheckMediaType calls are affected.
void RecordingSink::RefuseType(const AM_MEDIA_TYPE* type) {
  CAutoLock lock(&m_csRecord);
  if (type) m_refused = *type;
  m_refusing = type != nullptr;
}

std::vector<RecordedSample> RecordingSink::Samples() {
  CAutoLock lock(&m_csRecord);
  return m_samples;
}

std::vector<std::string> RecordingSink::Calls() {
  CAutoLock lock(&m_csRecord);
  return m_calls;
}
