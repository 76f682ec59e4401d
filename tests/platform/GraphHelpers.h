#pragma once
// A Wine filter graph with our filters in it, and the events it reports.
#include <windows.h>
#include <control.h>
#include <evcode.h>
#include <strmif.h>

#include <vector>

#include "com_ptr.h"

namespace platformtest {

struct GraphEvent {
  long code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class Graph {
 public:
  // Creates the graph manager; COM must be initialised.
  HRESULT Create();
  void Release();
  bool Ok() const { return static_cast<bool>(builder_); }
  HRESULT Add(IBaseFilter* filter, const wchar_t* name);
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type = nullptr);
  HRESULT Connect(IPin* out, IPin* in);
  IMediaControl* Control() { return control_.Get(); }
  IGraphBuilder* Builder() { return builder_.Get(); }
  // The graph's state after the transition, waiting at most a few seconds.
  OAFilterState State();
  // EC_COMPLETE within a bounded wait: the event code, or 0 on E_ABORT.
  long WaitForCompletion(long timeoutMs = 10000);
  // Every event queued so far.
  std::vector<GraphEvent> TakeEvents();

 private:
  testsupport::ComPtr<IGraphBuilder> builder_;
  testsupport::ComPtr<IMediaControl> control_;
  testsupport::ComPtr<IMediaEvent> events_;
};

// The output pin (index 1 for a transform, 0 for a source) and the input pin of a filter.
IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION direction);

// Counts each EC_ code among the events.
int CountEvents(const std::vector<GraphEvent>& events, long code);

}  // namespace platformtest
