/*
 * Records each reconnection and event under one lock and hands out copies, so a test can read the
 * records while another thread still calls in. A reconnection notes its name and pin, then returns
 * the answer the test has set. QueryInterface adds no reference, because the test owns the object
 * and the counts are constants.
 */
#include "FakeGraph.h"

namespace qsvtest {

STDMETHODIMP FakeGraph::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder || iid == IID_IFilterGraph2) {
    *ppv = static_cast<IFilterGraph2*>(this);
    return S_OK;
  }
  if (iid == IID_IMediaEventSink) {
    *ppv = static_cast<IMediaEventSink*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP FakeGraph::Reconnect(IPin* pin) {
  std::lock_guard<std::mutex> lock(lock_);
  calls_.push_back("Reconnect");
  lastPin_ = pin;
  return answer_;
}

STDMETHODIMP FakeGraph::ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) {
  std::lock_guard<std::mutex> lock(lock_);
  calls_.push_back("ReconnectEx");
  lastPin_ = pin;
  // Without a type the one from an earlier call stays recorded.
  if (type) lastType_ = *type;
  return answer_;
}

STDMETHODIMP FakeGraph::Notify(long code, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard<std::mutex> lock(lock_);
  events_.push_back({code, param1, param2});
  return S_OK;
}

std::vector<std::string> FakeGraph::Calls() {
  std::lock_guard<std::mutex> lock(lock_);
  return calls_;
}

IPin* FakeGraph::LastPin() {
  std::lock_guard<std::mutex> lock(lock_);
  return lastPin_;
}

CMediaType FakeGraph::LastType() {
  std::lock_guard<std::mutex> lock(lock_);
  return lastType_;
}

std::vector<RecordedEvent> FakeGraph::Events() {
  std::lock_guard<std::mutex> lock(lock_);
  return events_;
}

}  // namespace qsvtest
