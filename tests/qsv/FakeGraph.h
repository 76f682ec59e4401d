#pragma once
// A filter graph stand-in for the Quick Sync object's tests: it records the
// reconnections it is asked for and the events it is sent, and does nothing
// else. And a filter whose state the test sets, as an owner of the object.
#include <windows.h>
#include <dshow.h>

#include <mutex>
#include <string>
#include <vector>

#include "dshow/BaseFilter.h"
#include "dshow/MediaType.h"

namespace qsvtest {

struct RecordedEvent {
  long code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class FakeGraph : public IFilterGraph2, public IMediaEventSink {
 public:
  FakeGraph() = default;
  virtual ~FakeGraph() = default;

  // IUnknown: the test owns the object; counting is for show.
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin* pin) override;
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
  // IGraphBuilder
  STDMETHODIMP Connect(IPin*, IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Render(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP SetLogFile(DWORD_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP Abort() override { return E_NOTIMPL; }
  STDMETHODIMP ShouldOperationContinue() override { return S_OK; }
  // IFilterGraph2
  STDMETHODIMP AddSourceFilterForMoniker(IMoniker*, IBindCtx*, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP RenderEx(IPin*, DWORD, DWORD*) override { return E_NOTIMPL; }
  // IMediaEventSink
  STDMETHODIMP Notify(long code, LONG_PTR param1, LONG_PTR param2) override;

  // "Reconnect" or "ReconnectEx", in order, with the pin and type they named.
  std::vector<std::string> Calls();
  IPin* LastPin();
  CMediaType LastType();
  std::vector<RecordedEvent> Events();
  // The answer of the next reconnections.
  void SetReconnectAnswer(HRESULT hr) { answer_ = hr; }

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
  std::vector<RecordedEvent> events_;
  IPin* lastPin_ = nullptr;
  CMediaType lastType_;
  HRESULT answer_ = S_OK;
};

// A filter without pins whose state the test sets.
class StateFilter : public CBaseFilter {
 public:
  StateFilter() : CBaseFilter(L"state", nullptr, &lock_, GUID_NULL) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  void SetState(FILTER_STATE state) { m_State = state; }

 private:
  CCritSec lock_;
};

}  // namespace qsvtest
