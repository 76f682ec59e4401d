/*
 * Turns input samples into output samples through the Transform of a derived filter. The two pins
 * mostly forward to the filter: a sample enters at the input pin's Receive, gets an output buffer
 * with copied properties from InitializeOutputSample, passes through Transform and leaves by the
 * output pin's Deliver. The input has to be connected first, since output types are checked
 * against the input type. Samples and end of stream run under m_csReceive, state changes and
 * flushes under m_csFilter; Stop and Pause take m_csFilter first when they need both.
 */
#include "Transform.h"

#include <cwchar>
#include <new>

#include <evcode.h>

// Both pins are given the filter's m_csFilter as their lock, so connecting a pin and changing the
// filter's state exclude each other.
CTransformInputPin::CTransformInputPin(const wchar_t* objectName, CTransformFilter* filter,
                                       HRESULT* phr, LPCWSTR pinName)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, pinName),
      m_pTransformFilter(filter) {}

HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
  // The filter's result is ignored: its hook hears of the break but cannot prevent it.
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
  HRESULT hr = m_pTransformFilter->CheckInputType(type);
  // Anything but S_OK refuses the type, including the success code S_FALSE.
  if (hr != S_OK) return hr;
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  // With the output already connected, a new input type must also work with the type agreed
  // downstream.
  if (output && output->IsConnected())
    return m_pTransformFilter->CheckTransform(type, &output->CurrentMediaType());
  return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
  HRESULT hr = CBasePin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* sample) {
  // Held through Transform and delivery, so samples are handled one at a time and Stop can wait
  // for the current one.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  // The base class goes first, because the filter reads the sample's properties from SampleProps()
  // afterwards. S_FALSE from it also ends the call and goes back upstream.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_pTransformFilter->Receive(sample);
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
  // The same lock as Receive, so end of stream cannot overtake a sample still being transformed.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pTransformFilter->EndOfStream();
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
  // m_csReceive is deliberately not taken: a flush has to get through while a Receive is blocked
  // downstream, or it could not release it.
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput ||
      !m_pTransformFilter->m_pOutput->IsConnected())
    return VFW_E_NOT_CONNECTED;
  // The input pin enters the flush before downstream is told; EndFlush goes the other way round,
  // so downstream is ready before the input pin leaves the flush.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput ||
      !m_pTransformFilter->m_pOutput->IsConnected())
    return VFW_E_NOT_CONNECTED;
  HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                            double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return m_pTransformFilter->NewSegment(start, stop, rate);
}

CTransformOutputPin::CTransformOutputPin(const wchar_t* objectName, CTransformFilter* filter,
                                         HRESULT* phr, LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, pinName),
      m_pTransformFilter(filter) {}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  // The output type follows from the input type.
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  if (!input || !input->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* request) {
  return m_pTransformFilter->DecideBufferSize(allocator, request);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  if (!input || !input->IsConnected()) return E_INVALIDARG;
  return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
  HRESULT hr = CBasePin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  // A success code that ends the enumeration: without an input type there is nothing to offer.
  if (!input || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_pTransformFilter->GetMediaType(position, type);
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter*, Quality quality) {
  return m_pTransformFilter->AlterQuality(quality);
}

CTransformFilter::CTransformFilter(const wchar_t* name, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

int CTransformFilter::GetPinCount() { return 2; }

CBasePin* CTransformFilter::GetPin(int index) {
  // A derived filter may have made its own pins in its constructor.
  if (!m_pInput) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransformInputPin(L"Transform input pin", this, &hr, L"XForm In");
    if (!m_pInput || FAILED(hr)) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
    m_pOutput =
        new (std::nothrow) CTransformOutputPin(L"Transform output pin", this, &hr, L"XForm Out");
    // The pins exist together or not at all: a failure of the second destroys the first too, and
    // the next call starts afresh. Deleting a null pointer does nothing.
    if (!m_pOutput || FAILED(hr)) {
      delete m_pInput;
      delete m_pOutput;
      m_pInput = nullptr;
      m_pOutput = nullptr;
      return nullptr;
    }
  }
  if (index == 0) return m_pInput;
  if (index == 1) return m_pOutput;
  return nullptr;
}

STDMETHODIMP CTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  // The classic short ids as well as the pin names.
  CBasePin* found = nullptr;
  // The comparison is exact, case included. Other ids, such as a pin's own name, go to the base
  // class.
  if (std::wcscmp(id, L"In") == 0) found = GetPin(0);
  else if (std::wcscmp(id, L"Out") == 0) found = GetPin(1);
  if (found) return GetInterface(static_cast<IPin*>(found), reinterpret_cast<void**>(pin));
  return CBaseFilter::FindPin(id, pin);
}

STDMETHODIMP CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // Makes the pins if nobody has asked for them yet; both pointers can be used after this.
  if (!GetPin(0)) return E_OUTOFMEMORY;
  // Pause does not call StartStreaming unless both pins are connected, so there is no streaming to
  // stop here.
  if (!m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  // Refuse new samples first, then wait for a Receive in progress.
  m_pInput->Inactive();
  CAutoLock receiveLock(&m_csReceive);
  // With m_csReceive held no sample is inside Transform, so the output pin and the derived
  // filter's streaming resources can be shut down.
  m_pOutput->Inactive();
  HRESULT hr = StopStreaming();
  // If StopStreaming fails the state is left as it was, and a later Stop goes through the steps
  // again.
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Paused) return S_OK;
  if (!GetPin(0)) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  if (!m_pInput->IsConnected()) {
    // Nothing will arrive: tell downstream at once.
    if (m_pOutput->IsConnected() && !m_bEOSDelivered) {
      // The flag keeps this to one end of stream per run; Stop clears it.
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
  } else if (!m_pOutput->IsConnected()) {
    m_State = State_Paused;
  } else {
    // Going from running to paused keeps the stream alive, so StartStreaming is called only when
    // leaving the stopped state. It comes before the base Pause, so the derived filter is prepared
    // before the pins become active.
    if (m_State == State_Stopped) {
      CAutoLock receiveLock(&m_csReceive);
      hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  }
  // A fresh start for skip handling: the next dropped sample raises the quality event again.
  m_bSampleSkipped = FALSE;
  m_bQualityChanged = FALSE;
  return hr;
}

// A derived filter overrides this or Receive; otherwise each media sample fails with E_UNEXPECTED.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

HRESULT CTransformFilter::StartStreaming() { return S_OK; }

HRESULT CTransformFilter::StopStreaming() { return S_OK; }

HRESULT CTransformFilter::AlterQuality(Quality) { return S_FALSE; }

HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }

HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }

HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }

// Gets an output buffer and copies times, flags and media times from the input, but no data. On
// success the caller owns one reference to *output; on failure *output is null and nothing is left
// to release.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** output) {
  if (!output) return E_POINTER;
  *output = nullptr;
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
  if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
  bool timed = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  IMediaSample* out = nullptr;
  // Null times tell the allocator that the sample has none; the stored values mean nothing without
  // AM_SAMPLE_TIMEVALID.
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, timed ? &props->tStart : nullptr,
                                            timed ? &props->tStop : nullptr, flags);
  if (FAILED(hr)) return hr;

  IMediaSample2* out2 = nullptr;
  if (SUCCEEDED(out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&out2)))) {
    AM_SAMPLE2_PROPERTIES outProps = {};
    // Reads only the 16 bytes in front of tStart. This keeps the buffer's own lActual, which the
    // wider write below would otherwise set to zero.
    hr = out2->GetProperties(FIELD_OFFSET(AM_SAMPLE2_PROPERTIES, tStart),
                             reinterpret_cast<BYTE*>(&outProps));
    if (SUCCEEDED(hr)) {
      outProps.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
      // The type-changed bit comes from the output buffer, the other bits from the input, since a
      // format change on one side says nothing about the other. Input 0x19 (type changed 0x08,
      // time valid 0x10, sync point 0x01) with output 0 gives 0x11; input 0x11 with output 0x08
      // gives 0x19.
      outProps.dwSampleFlags =
          (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) |
          (props->dwSampleFlags & ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED));
      if (m_bSampleSkipped) outProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
      outProps.tStart = props->tStart;
      outProps.tStop = props->tStop;
      outProps.cbData = FIELD_OFFSET(AM_SAMPLE2_PROPERTIES, dwStreamId);
      // Writes the 32 bytes up to dwStreamId, so the stream id, media type and buffer pointer of
      // the output sample stay as they are.
      hr = out2->SetProperties(FIELD_OFFSET(AM_SAMPLE2_PROPERTIES, dwStreamId),
                               reinterpret_cast<BYTE*>(&outProps));
    }
    out2->Release();
    if (FAILED(hr)) {
      out->Release();
      return hr;
    }
  } else {
    // Without IMediaSample2 the same facts are set one by one through the older interface.
    if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) out->SetTime(&props->tStart, &props->tStop);
    if (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) out->SetSyncPoint(TRUE);
    if (props->dwSampleFlags & AM_SAMPLE_PREROLL) out->SetPreroll(TRUE);
    if ((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) || m_bSampleSkipped)
      out->SetDiscontinuity(TRUE);
  }
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  // Media times are optional, so a sample without them is not an error.
  if (sample->GetMediaTime(&mediaStart, &mediaStop) == S_OK) out->SetMediaTime(&mediaStart, &mediaStop);
  *output = out;
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  // Stream control samples pass through untouched.
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out);
  // S_OK delivers, S_FALSE drops the sample, and an error goes upstream with nothing delivered.
  // For results S_OK, S_FALSE, S_OK the second sample is dropped and the third goes out marked as
  // a discontinuity, because InitializeOutputSample reads m_bSampleSkipped before it is cleared
  // here.
  if (hr == S_OK) {
    m_bSampleSkipped = FALSE;
    hr = m_pOutput->Deliver(out);
  } else if (hr == S_FALSE) {
    m_bSampleSkipped = TRUE;
    // One event is enough for a run of drops; Pause arms it again.
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    // Upstream must see success, or it would take a dropped sample as a reason to stop sending.
    hr = S_OK;
  }
  // Gives up this method's own reference whatever the outcome; a receiver that keeps the sample
  // holds its own.
  out->Release();
  return hr;
}

// Passed straight on, as this class holds no samples back. An override that queues output has to
// deliver it before the end of stream.
HRESULT CTransformFilter::EndOfStream() {
  if (!m_pOutput) return S_OK;
  return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
  if (!m_pOutput) return S_OK;
  return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
  if (!m_pOutput) return S_OK;
  return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  ClearPendingErrors();
  if (!m_pOutput) return S_OK;
  return m_pOutput->DeliverNewSegment(start, stop, rate);
}

HRESULT CTransformFilter::NotifyGraphOnError(HRESULT hr) {
  // The input pin is marked before the abort is reported. End of stream goes out last, so that
  // renderers downstream do not wait for samples that will not come; the result returned is that
  // of the report alone.
  if (m_pInput) m_pInput->m_bRunTimeError = TRUE;
  HRESULT result = NotifyErrorAbort(hr);
  if (m_pOutput && m_pOutput->IsConnected()) m_pOutput->DeliverEndOfStream();
  return result;
}
