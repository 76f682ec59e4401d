// The Quick Sync object's output: each access unit the core hands back
// becomes one or more samples on the output pin, with the sync-point flag and
// the times of the time-stamp generator.
#include <cstring>

#include "EncVideoFilter.h"

mfxStatus CEncVideoFilter::OnFrameReady(mfxBitstream* bitstream) {
  // The core always gets 0 back and goes on with the next access unit. A
  // failed delivery is kept as the object's pending error, which the next
  // Receive answers: encoding does not go on into a downstream that fails.
  const HRESULT hr = DeliverAccessUnit(bitstream);
  if (FAILED(hr)) SetPendingError(hr);
  return MFX_ERR_NONE;
}

HRESULT CEncVideoFilter::DeliverAccessUnit(mfxBitstream* bitstream) {
  if (!bitstream || !bitstream->Data) return E_POINTER;
  if (bitstream->DataLength == 0) return S_OK;
  const TimeStampEntry times = m_timeStamps.NextOutputTime();
  REFERENCE_TIME start = times.start;
  REFERENCE_TIME stop = times.stop;
  bool syncPoint = true;
  bool first = true;
  bool more = false;
  if (m_pAdapter) {
    syncPoint = m_pAdapter->IsKeyFrame(bitstream);
    m_pAdapter->OnSampleTime(bitstream, start);
  }
  mfxU8* data = bitstream->Data;
  mfxU32 length = bitstream->DataLength;
  do {
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pOutput ? m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0) : E_UNEXPECTED;
    if (FAILED(hr)) return hr;
    if (!sample) return E_POINTER;
    sample->SetSyncPoint(syncPoint ? TRUE : FALSE);
    if (m_pAdapter) {
      const mfxStatus converted = m_pAdapter->Convert(bitstream, &data, &length, first);
      if (converted < MFX_ERR_NONE) {
        sample->Release();
        return E_UNEXPECTED;
      }
      more = converted == MFX_TASK_WORKING;
      if (more) first = false;
    }
    BYTE* target = nullptr;
    hr = sample->GetPointer(&target);
    if (SUCCEEDED(hr) && sample->GetSize() < static_cast<long>(length)) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
      std::memcpy(target, data, length);
      hr = sample->SetActualDataLength(static_cast<long>(length));
    }
    if (SUCCEEDED(hr)) hr = sample->SetTime(&start, &stop);
    if (SUCCEEDED(hr)) hr = m_pOutput->Deliver(sample);
    sample->Release();
    if (FAILED(hr)) return hr;
  } while (more);
  bitstream->DataLength = 0;
  return S_OK;
}
