#pragma once
// IBaseFilter for filters whose pins derive from CBasePin, with the
// pending-error slots that turn errors met inside streaming into the real
// HRESULT at the streaming entry points.
#include <windows.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "CritSec.h"
#include "PendingErrors.h"
#include "Unknown.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(const wchar_t* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid,
              HRESULT* phr = nullptr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** ppv) override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** pins) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int index) = 0;
  // Changes whenever the set of pins changes; pin enumerators compare it.
  virtual LONG GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

  BOOL IsActive() const { return m_State != State_Stopped; }
  BOOL IsStopped() const { return m_State == State_Stopped; }
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  // Sends an event to the graph's event sink; E_NOTIMPL without one.
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);
  // The graph's ReconnectEx when it offers IFilterGraph2, else Reconnect.
  HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type);

  // Pending-error slots.
  virtual HRESULT SetPendingError(HRESULT hr);
  virtual HRESULT SetAbortError(HRESULT hr);
  // Turns a stored error back into its HRESULT; an abort error also stops the graph.
  virtual HRESULT CheckPendingError(HRESULT hr);
  virtual HRESULT NotifyGraphOnError(HRESULT hr);
  // EC_ERRORABORT (hr, 0) when notify-on-error is on and the filter has a sink.
  HRESULT NotifyErrorAbort(HRESULT hr);
  void ClearPendingErrors();

 protected:
  FILTER_STATE m_State = State_Stopped;
  IReferenceClock* m_pClock = nullptr;
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName = nullptr;       // name given by JoinFilterGraph
  IFilterGraph* m_pGraph = nullptr;  // not referenced: the graph owns us
  IMediaEventSink* m_pSink = nullptr;  // not referenced either
  LONG m_PinVersion = 1;
  BOOL m_bNotifyOnError = TRUE;

 private:
  PendingErrorSlots m_errorSlots;
};
