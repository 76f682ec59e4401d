#pragma once
// A source filter whose one output pin delivers frames the test scripts:
// bytes, times, sync-point, discontinuity and preroll flags, in a media type
// the test gives. The test's thread is the streaming thread.
#include <vector>

#include "dshow/BaseFilter.h"
#include "dshow/OutputPin.h"

struct ScriptedFrame {
  std::vector<BYTE> data;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool timed = true;
  bool syncPoint = true;
  bool discontinuity = false;
  bool preroll = false;
};

class ScriptedSource : public CBaseFilter {
 public:
  // New objects start with one reference, owned by the caller.
  static ScriptedSource* Create(const AM_MEDIA_TYPE& type, long bufferSize);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override;

  HRESULT Push(const ScriptedFrame& frame);
  HRESULT PushEndOfStream();
  HRESULT PushNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  HRESULT PushBeginFlush();
  HRESULT PushEndFlush();
  IPin* OutputPin();
  // The type the pin offers and accepts from now on, as when a filter's
  // setting changes its output; the current connection keeps its type.
  void SetMediaType(const AM_MEDIA_TYPE& type);

 private:
  class Pin;
  ScriptedSource(const AM_MEDIA_TYPE& type, long bufferSize);
  ~ScriptedSource() override;

  CCritSec m_csFilter;
  Pin* m_pPin;
};
