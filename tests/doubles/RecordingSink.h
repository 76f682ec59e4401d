#pragma once
// A renderer that records every sample and stream call it gets. It sends
// EC_COMPLETE at end of stream and exposes IAMFilterMiscFlags, as Wine's
// graph requires of a renderer before WaitForCompletion can finish.
#include <map>
#include <string>
#include <vector>

#include "dshow/BaseFilter.h"
#include "dshow/InputPin.h"
#include "dshow/MediaType.h"

struct RecordedSample {
  std::vector<BYTE> data;
  HRESULT timeResult = S_OK;  // of IMediaSample::GetTime
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
  bool discontinuity = false;
  bool preroll = false;
};

class RecordingSink : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  static RecordingSink* Create();

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** ppv) override;
  STDMETHODIMP_(ULONG) GetMiscFlags() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override;
  IPin* InputPin();

  // The n-th sample received (from 0) is answered with this result.
  void FailSample(size_t index, HRESULT hr);
  // Connections in this type are refused from now on; null accepts every type again.
  void RefuseType(const AM_MEDIA_TYPE* type);
  std::vector<RecordedSample> Samples();
  // "NewSegment", "BeginFlush", "EndFlush", "EndOfStream" and "Sample", in order.
  std::vector<std::string> Calls();

 private:
  class Pin;
  RecordingSink();
  ~RecordingSink() override;

  CCritSec m_csFilter;
  CCritSec m_csRecord;
  Pin* m_pPin;
  std::vector<RecordedSample> m_samples;
  std::vector<std::string> m_calls;
  std::map<size_t, HRESULT> m_failures;
  CMediaType m_refused;
  bool m_refusing = false;
  size_t m_received = 0;
};
