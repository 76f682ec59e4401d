/*
 * Connects a pin to its peer and keeps the agreed media type. Connect goes through AgreeMediaType,
 * which either tries one complete type or lets TryMediaTypes walk both pins' lists; each try ends
 * up in AttemptConnection. That calls the peer's ReceiveConnection, which does the same checks
 * from the other side. Derived pins take part through CheckConnect, CheckMediaType, SetMediaType,
 * CompleteConnect and BreakConnect. m_Connected holds a counted reference for as long as the pin
 * is connected.
 */
#include "BasePin.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "Enumerators.h"

// The filter pointer is stored without an AddRef; the pin's own references are forwarded to that
// same filter.
CBasePin::CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr, phr), m_dir(direction), m_pLock(lock), m_pFilter(filter) {
  if (pinName) {
    size_t length = std::wcslen(pinName) + 1;
    m_pName = new (std::nothrow) WCHAR[length];
    if (m_pName) std::wmemcpy(m_pName, pinName, length);
  }
}

CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
  delete[] m_pName;
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (iid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(iid, ppv);
}

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() {
  return m_pFilter ? m_pFilter->AddRef() : CUnknown::NonDelegatingAddRef();
}

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() {
  return m_pFilter ? m_pFilter->Release() : CUnknown::NonDelegatingRelease();
}

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (!receivePin) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  // Connections change only while the filter is stopped; a pin without a filter counts as stopped.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  CMediaType requested;
  if (type) requested = *type;
  return AgreeMediaType(receivePin, type ? &requested : nullptr);
}

// A complete type gets exactly one attempt and its result is returned as is. A null or partial
// type starts the search, with the partial one acting as a filter. A specific failure outranks
// VFW_E_NO_ACCEPTABLE_TYPES: if the first pass ends in E_FAIL and the second finds nothing
// suitable, E_FAIL is returned. If both passes fail specifically, the second one's error wins.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* type) {
  if (type && !type->IsPartiallySpecified()) return AttemptConnection(receivePin, type);
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  // The receiving pin's preferences first, then ours.
  for (int pass = 0; pass < 2; ++pass) {
    IEnumMediaTypes* types = nullptr;
    HRESULT hr = pass == 0 ? receivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
    if (SUCCEEDED(hr) && types) {
      hr = TryMediaTypes(receivePin, type, types);
      types->Release();
      if (SUCCEEDED(hr)) return hr;
      if (hr != VFW_E_NO_ACCEPTABLE_TYPES) result = hr;
    }
  }
  return result;
}

// Stops at the first type that connects. Otherwise it returns the error of the last attempt, or
// VFW_E_NO_ACCEPTABLE_TYPES if the list was empty or nothing matched the partial type.
HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial,
                                IEnumMediaTypes* types) {
  // Starts from the first type, wherever the enumerator stood before.
  types->Reset();
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1) break;
    // The type is taken over before the enumerator's block is freed, since each fetched block
    // belongs to this loop, including those skipped below.
    CMediaType type(*candidate);
    DeleteMediaType(candidate);
    if (partial && !type.MatchesPartial(partial)) continue;
    HRESULT hr = AttemptConnection(receivePin, &type);
    if (SUCCEEDED(hr)) return hr;
    result = hr;
  }
  return result;
}

// Runs one full attempt and leaves the pin unconnected if any step fails, so the next type can be
// tried. The caller must hold m_pLock.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    // BreakConnect runs even though nothing is connected yet, so an override can undo what its
    // CheckConnect acquired. Overrides must therefore cope with a null m_Connected.
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(type);
  // Only S_OK accepts the type. S_FALSE is a success code, so it is turned into
  // VFW_E_TYPE_NOT_ACCEPTED; otherwise callers would take the refusal for a connection.
  if (hr != S_OK) {
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The peer is recorded before SetMediaType and CompleteConnect, so overrides of both can use
  // m_Connected.
  m_Connected = receivePin;
  m_Connected->AddRef();
  hr = SetMediaType(type);
  if (SUCCEEDED(hr)) {
    hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), type);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receivePin);
      if (SUCCEEDED(hr)) return hr;
      // By now the peer considers itself connected, so it has to be told to let go before this
      // side clears its own pointer.
      receivePin->Disconnect();
    }
  }
  DisconnectInternal();
  BreakConnect();
  return hr;
}

// The passive half of AttemptConnection: it judges the single type offered and never searches for
// another. On failure it only undoes its own side, as the connector handles the error itself.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType offered(*type);
  hr = CheckMediaType(&offered);
  if (hr != S_OK) {
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&offered);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(connector);
    if (SUCCEEDED(hr)) return hr;
  }
  DisconnectInternal();
  BreakConnect();
  return hr;
}

void CBasePin::DisconnectInternal() {
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!m_Connected) return S_FALSE;
  // An override of BreakConnect still sees m_Connected here, and if it fails the connection stays
  // in place. After a failed attempt the order is reversed: the pointer is cleared first.
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  DisconnectInternal();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_Connected) {
    // Zeroing the structure leaves the caller with no stale pointers to free.
    std::memset(type, 0, sizeof(*type));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = m_pFilter;
  if (m_pFilter) m_pFilter->AddRef();
  info->achName[0] = L'\0';
  if (m_pName) lstrcpynW(info->achName, m_pName, MAX_PIN_NAME);
  info->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  const WCHAR* name = m_pName ? m_pName : L"";
  // The size includes the terminator: a pin named "In" needs 3 * 2 = 6 bytes. The caller frees the
  // block with CoTaskMemFree; an unnamed pin yields an empty string.
  size_t bytes = (std::wcslen(name) + 1) * sizeof(WCHAR);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, name, bytes);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  CMediaType offered(*type);
  HRESULT hr = CheckMediaType(&offered);
  // Every refusal, including a failure code, is reported as S_FALSE.
  return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (!types) return E_POINTER;
  *types = new (std::nothrow) CEnumMediaTypes(this);
  return *types ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
  CAutoLock lock(m_pLock);
  m_pQSink = sink;  // not referenced, as the interface requires
  return S_OK;
}

// By default a pin offers no types of its own, so the second pass of AgreeMediaType finds nothing
// and the peer's list decides.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT CBasePin::SetMediaType(const CMediaType* type) { return m_mt.Set(*type); }

// Rejects a peer with the same direction, since an output can only be joined to an input.
HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION direction;
  HRESULT hr = pin->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

// Called by the filter's Pause when it leaves Stopped; a failure makes Pause fail.
HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() { return S_OK; }

HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

// AddRef comes first so that attaching the pin already held is harmless. Only the pointer changes:
// m_mt keeps its value and no connection hook runs.
void CBasePin::AttachConnectedPin(IPin* pin) {
  if (pin) pin->AddRef();
  if (m_Connected) m_Connected->Release();
  m_Connected = pin;
}
