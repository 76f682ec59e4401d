/*
 * Implements the filter side of a DirectShow graph: state changes, clock, pin lookup, graph
 * membership and error reporting. JoinFilterGraph supplies the graph and event sink that
 * ReconnectPin and the notify methods depend on. Stop, Pause and Run walk the connected pins under
 * m_pLock and pass the transition on to them before m_State changes. Errors stored through
 * SetPendingError and SetAbortError wait in m_errorSlots for CheckPendingError, which decides
 * whether the graph hears of them.
 */
#include "BaseFilter.h"

#include <cwchar>
#include <new>

#include <control.h>
#include <evcode.h>

#include "BasePin.h"
#include "Enumerators.h"

CBaseFilter::CBaseFilter(const wchar_t* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid,
                         HRESULT* phr)
    : CUnknown(name, outer, phr), m_clsid(clsid), m_pLock(lock) {}

// The clock is the one interface released here; the graph and the sink are held without a
// reference, so releasing them would unbalance their counts.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock) m_pClock->Release();
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(iid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    // One failing pin does not end the loop, so the others are still deactivated. The first
    // failure is kept: if pin 0 gives E_FAIL and pin 1 E_UNEXPECTED, the caller gets E_FAIL, and
    // the state is Stopped all the same.
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  m_State = State_Stopped;
  return result;
}

STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // Pins are activated only when leaving Stopped. Coming from Running, only m_State changes. While
  // Active runs, IsStopped still returns true.
  if (m_State == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(m_pLock);
  m_tStart = start;
  if (m_State == State_Stopped) {
    // A stopped filter passes through Pause first, so pins see Active before Run. Pause takes
    // m_pLock again, which works because a critical section can be re-entered by its owning
    // thread.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // On a filter that is already running the pins are not called again; only m_tStart takes the new
  // value.
  if (m_State != State_Running) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Run(start);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  CAutoLock lock(m_pLock);
  // AddRef comes before Release so that setting the same clock again cannot drop its last
  // reference in between.
  if (clock) clock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = clock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  CAutoLock lock(m_pLock);
  *clock = m_pClock;
  // The caller owns this reference and must release it; without a clock it gets null and S_OK.
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  *pins = new (std::nothrow) CEnumPins(this);
  return *pins ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  CAutoLock lock(m_pLock);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* candidate = GetPin(i);
    if (candidate && std::wcscmp(candidate->Name(), id) == 0)
      return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  info->achName[0] = L'\0';
  if (m_pName) lstrcpynW(info->achName, m_pName, MAX_FILTER_NAME);
  info->pGraph = m_pGraph;
  // The reference in pGraph belongs to the caller, although the filter itself holds none.
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock lock(m_pLock);
  // A null graph means leaving: the graph and sink pointers are both cleared, after which
  // NotifyEvent returns E_NOTIMPL and ReconnectPin E_NOINTERFACE.
  m_pGraph = graph;
  m_pSink = nullptr;
  if (graph) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
      // Weak reference: the graph outlives its membership.
      m_pSink = sink;
      sink->Release();
    }
  }
  delete[] m_pName;
  m_pName = nullptr;
  if (name) {
    size_t length = std::wcslen(name) + 1;
    m_pName = new (std::nothrow) WCHAR[length];
    if (m_pName) std::wmemcpy(m_pName, name, length);
  }
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  // EC_COMPLETE names the filter that finished.
  if (code == EC_COMPLETE && param2 == 0)
    param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(code, param1, param2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type) {
  if (!m_pGraph) return E_NOINTERFACE;
  IFilterGraph2* graph2 = nullptr;
  if (SUCCEEDED(m_pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2)))) {
    // The result of ReconnectEx is final, even a failure. Reconnect is used only when
    // IFilterGraph2 is not offered, and then the requested type is not passed on.
    HRESULT hr = graph2->ReconnectEx(pin, type);
    graph2->Release();
    return hr;
  }
  return m_pGraph->Reconnect(pin);
}

HRESULT CBaseFilter::SetPendingError(HRESULT hr) { return m_errorSlots.StorePending(hr); }

HRESULT CBaseFilter::SetAbortError(HRESULT hr) { return m_errorSlots.StoreAbort(hr); }

// A pending error takes precedence over an abort error. With E_FAIL pending and E_OUTOFMEMORY as
// abort, E_FAIL is returned and no EC_ERRORABORT is sent. With neither stored, the caller's own hr
// comes back unchanged.
HRESULT CBaseFilter::CheckPendingError(HRESULT hr) {
  HRESULT pending = S_OK;
  HRESULT abort = S_OK;
  m_errorSlots.Take(&pending, &abort);
  // A downstream filter reports its own failure: only hand the error back.
  if (pending != 0) return pending;
  if (abort != 0) {
    NotifyGraphOnError(abort);
    return abort;
  }
  return hr;
}

HRESULT CBaseFilter::NotifyGraphOnError(HRESULT hr) { return NotifyErrorAbort(hr); }

// The input hr is returned whether or not an event went out, so callers can return this call's
// result directly.
HRESULT CBaseFilter::NotifyErrorAbort(HRESULT hr) {
  if (m_bNotifyOnError && m_pSink) m_pSink->Notify(EC_ERRORABORT, hr, 0);
  return hr;
}

void CBaseFilter::ClearPendingErrors() { m_errorSlots.Clear(); }
