/*
 * Builds and drives a DirectShow filter graph through one graph manager, whose builder, control
 * and event interfaces are held side by side. Create has to succeed before filters are added or
 * connected, and Release drops all three interfaces. The free functions pick a filter's pin by
 * direction and count drained events by code.
 */
#include "GraphHelpers.h"

#include <uuids.h>

namespace platformtest {

HRESULT Graph::Create() {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGraphBuilder, builder_.OutVoid());
  if (FAILED(hr)) return hr;
  control_ = builder_.As<IMediaControl>(IID_IMediaControl);
  events_ = builder_.As<IMediaEvent>(IID_IMediaEvent);
  return control_ && events_ ? S_OK : E_NOINTERFACE;
}

void Graph::Release() {
  events_.Reset();
  control_.Reset();
  builder_.Reset();
}

HRESULT Graph::Add(IBaseFilter* filter, const wchar_t* name) { return builder_->AddFilter(filter, name); }

HRESULT Graph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) {
  return builder_->ConnectDirect(out, in, type);
}

HRESULT Graph::Connect(IPin* out, IPin* in) { return builder_->Connect(out, in); }

OAFilterState Graph::State() {
  OAFilterState state = State_Stopped;
  control_->GetState(5000, &state);
  return state;
}

long Graph::WaitForCompletion(long timeoutMs) {
  long code = 0;
  HRESULT hr = events_->WaitForCompletion(timeoutMs, &code);
  return hr == S_OK ? code : 0;
}

std::vector<GraphEvent> Graph::TakeEvents() {
  std::vector<GraphEvent> taken;
  GraphEvent event;
  // A zero timeout makes GetEvent return at once on an empty queue, which ends the loop.
  while (events_->GetEvent(&event.code, &event.param1, &event.param2, 0) == S_OK) {
    taken.push_back(event);
    events_->FreeEventParams(event.code, event.param1, event.param2);
  }
  return taken;
}

// The returned pointer carries no reference: the caller must not release it, and it holds only
// while the filter lives. Null means no pin has that direction or enumeration failed.
IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  testsupport::ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Out()))) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION found;
    pin->QueryDirection(&found);
    pin->Release();  // the filter keeps it alive
    if (found == direction) return pin;
  }
  return nullptr;
}

int CountEvents(const std::vector<GraphEvent>& events, long code) {
  int count = 0;
  for (const auto& event : events)
    if (event.code == code) ++count;
  return count;
}

}  // namespace platformtest
