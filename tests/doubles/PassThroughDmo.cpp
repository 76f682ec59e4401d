/*
 * Copies each input buffer into a later output buffer, holding one buffer in between.
 * InternalProcessInput keeps a reference to the buffer with its flags and times;
 * InternalProcessOutput copies the bytes, passes on the sync point and times, and releases it,
 * after which InternalAcceptingInput returns S_OK again. The input type has to be set before an
 * output type can be offered or accepted. Many of the calls also append their name to one log that
 * all objects share under a lock.
 */
#include "PassThroughDmo.h"

#include <cstring>

#include <strmif.h>
#include <uuids.h>
#include <amvideo.h>

#include "com/ClassRegistry.h"

const CLSID CLSID_PassThroughDmo = {
    0x6c1d6f9a, 0x2b1e, 0x4f4b, {0x9f, 0x0d, 0x5e, 0x1a, 0x7a, 0x3c, 0x2b, 0x02}};

namespace {

struct CallLogState {
  CallLogState() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  std::vector<std::string> calls;
};

// Built on first use, so the constructor of CallLogState has the lock ready before the first entry
// is written.
CallLogState& TheCallLog() {
  static CallLogState state;
  return state;
}

// Sample size and the fixed-size and compression fields are left out of the comparison. The
// lengths are compared before the bytes, so memcmp stays inside both format blocks, and a length
// of 0 skips it, which allows null pbFormat pointers.
bool SameType(const DMO_MEDIA_TYPE& a, const DMO_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
         a.cbFormat == b.cbFormat &&
         (a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0);
}

}  // namespace

PassThroughDmo::PassThroughDmo(IUnknown* outer) : ComObjectRoot(outer) {}

PassThroughDmo::~PassThroughDmo() {
  if (m_pHeld) m_pHeld->Release();
}

void* PassThroughDmo::FindInterface(REFIID iid) {
  if (iid == IID_IMediaObject) return static_cast<IMediaObject*>(this);
  return nullptr;
}

HRESULT PassThroughDmo::UpdateRegistry(bool registering) {
  if (!registering) return UnregisterInprocServer(CLSID_PassThroughDmo);
  return RegisterInprocServer(CLSID_PassThroughDmo, L"Pass-through DMO", g_comModule.ModulePath());
}

// Returns a copy taken under the lock, so later logging does not change what the caller holds.
std::vector<std::string> PassThroughDmo::CallLog() {
  CallLogState& log = TheCallLog();
  EnterCriticalSection(&log.lock);
  std::vector<std::string> calls = log.calls;
  LeaveCriticalSection(&log.lock);
  return calls;
}

void PassThroughDmo::ClearCallLog() {
  CallLogState& log = TheCallLog();
  EnterCriticalSection(&log.lock);
  log.calls.clear();
  LeaveCriticalSection(&log.lock);
}

void PassThroughDmo::Log(const char* call) {
  CallLogState& log = TheCallLog();
  EnterCriticalSection(&log.lock);
  log.calls.push_back(call);
  LeaveCriticalSection(&log.lock);
}

// Never returns 0: biSizeImage is tried first, then lSampleSize, then 1. With biSizeImage 0 and
// lSampleSize 4096 the result is 4096; with both 0, or with no input type set, it is 1.
DWORD PassThroughDmo::SampleSize() const {
  const DMO_MEDIA_TYPE* type = InputType(0);
  if (!type) return 1;
  if (type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    DWORD size = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader.biSizeImage;
    if (size > 0) return size;
  }
  return type->lSampleSize > 0 ? type->lSampleSize : 1;
}

HRESULT PassThroughDmo::InternalGetInputStreamInfo(DWORD, DWORD* flags) {
  *flags = DMO_INPUT_STREAMF_WHOLE_SAMPLES | DMO_INPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER;
  return S_OK;
}

HRESULT PassThroughDmo::InternalGetOutputStreamInfo(DWORD, DWORD* flags) {
  *flags = DMO_OUTPUT_STREAMF_WHOLE_SAMPLES | DMO_OUTPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER;
  return S_OK;
}

HRESULT PassThroughDmo::InternalGetInputType(DWORD, DWORD, DMO_MEDIA_TYPE*) {
  // Any video type is taken; there is none to prefer.
  return DMO_E_NO_MORE_ITEMS;
}

// Logged before the checks, so the call that ends an enumeration is in the log too. A null type
// only asks whether index 0 exists. Otherwise MoCopyMediaType allocates a new format block, which
// the caller has to free.
HRESULT PassThroughDmo::InternalGetOutputType(DWORD, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  Log("GetOutputType");
  if (typeIndex > 0) return DMO_E_NO_MORE_ITEMS;
  const DMO_MEDIA_TYPE* input = InputType(0);
  if (!input) return DMO_E_TYPE_NOT_SET;
  if (!type) return S_OK;
  return MoCopyMediaType(type, input);
}

HRESULT PassThroughDmo::InternalCheckInputType(DWORD, const DMO_MEDIA_TYPE* type) {
  Log("CheckInputType");
  if (type->majortype != MEDIATYPE_Video || type->formattype != FORMAT_VideoInfo ||
      type->cbFormat < sizeof(VIDEOINFOHEADER) || !type->pbFormat)
    return DMO_E_INVALIDTYPE;
  return S_OK;
}

HRESULT PassThroughDmo::InternalCheckOutputType(DWORD, const DMO_MEDIA_TYPE* type) {
  Log("CheckOutputType");
  const DMO_MEDIA_TYPE* input = InputType(0);
  if (!input) return DMO_E_TYPE_NOT_SET;
  return SameType(*input, *type) ? S_OK : DMO_E_INVALIDTYPE;
}

HRESULT PassThroughDmo::InternalGetInputSizeInfo(DWORD, DWORD* size, DWORD* lookahead,
                                                 DWORD* alignment) {
  *size = SampleSize();
  *lookahead = 0;
  *alignment = 1;
  return S_OK;
}

HRESULT PassThroughDmo::InternalGetOutputSizeInfo(DWORD, DWORD* size, DWORD* alignment) {
  Log("GetOutputSizeInfo");
  *size = SampleSize();
  *alignment = 1;
  return S_OK;
}

HRESULT PassThroughDmo::InternalGetInputMaxLatency(DWORD, REFERENCE_TIME* latency) {
  *latency = 0;
  return S_OK;
}

HRESULT PassThroughDmo::InternalSetInputMaxLatency(DWORD, REFERENCE_TIME) { return E_NOTIMPL; }

HRESULT PassThroughDmo::InternalFlush() {
  Log("Flush");
  if (m_pHeld) {
    m_pHeld->Release();
    m_pHeld = nullptr;
  }
  return S_OK;
}

HRESULT PassThroughDmo::InternalDiscontinuity(DWORD) {
  Log("Discontinuity");
  return S_OK;
}

HRESULT PassThroughDmo::InternalAllocateStreamingResources() {
  Log("AllocateStreamingResources");
  return S_OK;
}

// InternalFlush drops a held buffer and logs as well, so one call here adds FreeStreamingResources
// and then Flush to the log.
HRESULT PassThroughDmo::InternalFreeStreamingResources() {
  Log("FreeStreamingResources");
  return InternalFlush();
}

HRESULT PassThroughDmo::InternalAcceptingInput(DWORD) { return m_pHeld ? S_FALSE : S_OK; }

// Requires that nothing is held, as InternalAcceptingInput reports: m_pHeld is overwritten without
// a release. The reference added here keeps the buffer alive until output, flush or destruction.
HRESULT PassThroughDmo::InternalProcessInput(DWORD, IMediaBuffer* buffer, DWORD flags,
                                             REFERENCE_TIME timestamp, REFERENCE_TIME timelength) {
  Log("ProcessInput");
  buffer->AddRef();
  m_pHeld = buffer;
  m_heldFlags = flags;
  m_heldTime = timestamp;
  m_heldLength = timelength;
  return S_OK;
}

HRESULT PassThroughDmo::InternalProcessOutput(DWORD, DWORD, DMO_OUTPUT_DATA_BUFFER* buffers,
                                              DWORD*) {
  Log("ProcessOutput");
  DMO_OUTPUT_DATA_BUFFER& out = buffers[0];
  // Without input there is nothing to produce, and S_FALSE says so before the output buffer is
  // looked at.
  if (!m_pHeld) return S_FALSE;
  if (!out.pBuffer) return E_POINTER;
  // Both pointers always: some IMediaBuffer implementations need them.
  BYTE* source = nullptr;
  DWORD sourceLength = 0;
  HRESULT hr = m_pHeld->GetBufferAndLength(&source, &sourceLength);
  if (FAILED(hr)) return hr;
  BYTE* target = nullptr;
  DWORD targetLength = 0;
  DWORD targetMax = 0;
  hr = out.pBuffer->GetBufferAndLength(&target, &targetLength);
  if (SUCCEEDED(hr)) hr = out.pBuffer->GetMaxLength(&targetMax);
  if (FAILED(hr)) return hr;
  // Nothing is copied and the input stays held, so a later call with a larger buffer still gets
  // all of it. For 100 bytes held and room for 60, the call succeeds with only the INCOMPLETE flag
  // set.
  if (sourceLength > targetMax) {
    out.dwStatus = DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
    return S_OK;
  }
  if (sourceLength) std::memcpy(target, source, sourceLength);
  out.pBuffer->SetLength(sourceLength);
  out.dwStatus = 0;
  if (m_heldFlags & DMO_INPUT_DATA_BUFFERF_SYNCPOINT) out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
  // The time fields are written only when the input carried them; otherwise the flag stays clear
  // and the caller's old value is left in place.
  if (m_heldFlags & DMO_INPUT_DATA_BUFFERF_TIME) {
    out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIME;
    out.rtTimestamp = m_heldTime;
  }
  if (m_heldFlags & DMO_INPUT_DATA_BUFFERF_TIMELENGTH) {
    out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
    out.rtTimelength = m_heldLength;
  }
  m_pHeld->Release();
  m_pHeld = nullptr;
  return S_OK;
}
