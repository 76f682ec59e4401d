/*
 * Implements the COM face of a media object once, so that a derived class supplies only the
 * processing. A call takes the lock, has its arguments checked and is then answered from the
 * stored stream types or passed to the derived class. Types come first: until each input and
 * output stream has one, allocating and processing answer DMO_E_TYPE_NOT_SET. Streaming resources
 * are then allocated on request or by the first ProcessInput or ProcessOutput, and one flag
 * records that they exist.
 */
#pragma once
// IMediaObject for a DMO class T with a fixed number of streams. The template
// keeps each stream's media type, validates stream indices and arguments,
// holds its lock around every call and dispatches to T's Internal* methods:
//   InternalGetInputStreamInfo(DWORD, DWORD*)      InternalGetOutputStreamInfo(DWORD, DWORD*)
//   InternalGetInputType(DWORD, DWORD, DMO_MEDIA_TYPE*)   InternalGetOutputType(same)
//   InternalCheckInputType(DWORD, const DMO_MEDIA_TYPE*)  InternalCheckOutputType(same)
//   InternalGetInputSizeInfo(DWORD, DWORD*, DWORD*, DWORD*)
//   InternalGetOutputSizeInfo(DWORD, DWORD*, DWORD*)
//   InternalGetInputMaxLatency(DWORD, REFERENCE_TIME*)  InternalSetInputMaxLatency(DWORD, REFERENCE_TIME)
//   InternalFlush()  InternalDiscontinuity(DWORD)
//   InternalAllocateStreamingResources()  InternalFreeStreamingResources()
//   InternalAcceptingInput(DWORD)  (S_OK when the stream takes input now)
//   InternalProcessInput(DWORD, IMediaBuffer*, DWORD, REFERENCE_TIME, REFERENCE_TIME)
//   InternalProcessOutput(DWORD, DWORD, DMO_OUTPUT_DATA_BUFFER*, DWORD*)
// T supplies IUnknown (its interfaces delegate to its controlling unknown).
#include "DmoHeaders.h"

// T is the class deriving from this template, so the Internal* calls are resolved at compile time
// and need not be virtual. They run with the lock held.
template <class T, int kInputStreams, int kOutputStreams>
class IMediaObjectImpl : public IMediaObject {
  static_assert(kInputStreams > 0 && kOutputStreams >= 0, "a DMO has input streams");

 public:
  STDMETHODIMP GetStreamCount(DWORD* inputs, DWORD* outputs) override {
    // The guard is a named local, so the lock is held until the method returns, on the error paths
    // too.
    Guard guard(this);
    if (!inputs || !outputs) return E_POINTER;
    *inputs = kInputStreams;
    *outputs = kOutputStreams;
    return S_OK;
  }

  STDMETHODIMP GetInputStreamInfo(DWORD index, DWORD* flags) override {
    Guard guard(this);
    // The index is unsigned, so one comparison covers the whole range; with two input streams, 0
    // and 1 pass and 2 is refused.
    if (index >= kInputStreams) return DMO_E_INVALIDSTREAMINDEX;
    if (!flags) return E_POINTER;
    return Derived()->InternalGetInputStreamInfo(index, flags);
  }

  STDMETHODIMP GetOutputStreamInfo(DWORD index, DWORD* flags) override {
    Guard guard(this);
    // With no output streams every index is refused here, so the placeholder element of m_output
    // is not reached.
    if (index >= kOutputStreams) return DMO_E_INVALIDSTREAMINDEX;
    if (!flags) return E_POINTER;
    return Derived()->InternalGetOutputStreamInfo(index, flags);
  }

  // A null type asks only whether the index exists.
  STDMETHODIMP GetInputType(DWORD index, DWORD typeIndex, DMO_MEDIA_TYPE* type) override {
    Guard guard(this);
    if (index >= kInputStreams) return DMO_E_INVALIDSTREAMINDEX;
    return Derived()->InternalGetInputType(index, typeIndex, type);
  }

  STDMETHODIMP GetOutputType(DWORD index, DWORD typeIndex, DMO_MEDIA_TYPE* type) override {
    Guard guard(this);
    if (index >= kOutputStreams) return DMO_E_INVALIDSTREAMINDEX;
    return Derived()->InternalGetOutputType(index, typeIndex, type);
  }

  STDMETHODIMP SetInputType(DWORD index, const DMO_MEDIA_TYPE* type, DWORD flags) override {
    Guard guard(this);
    if (index >= kInputStreams) return DMO_E_INVALIDSTREAMINDEX;
    // The check is passed in as a callable so that inputs and outputs share SetStreamType, each
    // with its own stream and its own Internal* method.
    return SetStreamType(m_input[index], type, flags, [&](const DMO_MEDIA_TYPE* candidate) {
      return Derived()->InternalCheckInputType(index, candidate);
    });
  }

  STDMETHODIMP SetOutputType(DWORD index, const DMO_MEDIA_TYPE* type, DWORD flags) override {
    Guard guard(this);
    if (index >= kOutputStreams) return DMO_E_INVALIDSTREAMINDEX;
    return SetStreamType(m_output[index], type, flags, [&](const DMO_MEDIA_TYPE* candidate) {
      return Derived()->InternalCheckOutputType(index, candidate);
    });
  }

  STDMETHODIMP GetInputCurrentType(DWORD index, DMO_MEDIA_TYPE* type) override {
    Guard guard(this);
    if (index >= kInputStreams) return DMO_E_INVALIDSTREAMINDEX;
    if (!type) return E_POINTER;
    if (!m_input[index].set) return DMO_E_TYPE_NOT_SET;
    // The copy gets a format block of its own, which the caller releases with MoFreeMediaType.
    return MoCopyMediaType(type, &m_input[index].type);
  }

  STDMETHODIMP GetOutputCurrentType(DWORD index, DMO_MEDIA_TYPE* type) override {
    Guard guard(this);
    if (index >= kOutputStreams) return DMO_E_INVALIDSTREAMINDEX;
    if (!type) return E_POINTER;
    if (!m_output[index].set) return DMO_E_TYPE_NOT_SET;
    return MoCopyMediaType(type, &m_output[index].type);
  }

  STDMETHODIMP GetInputSizeInfo(DWORD index, DWORD* size, DWORD* lookahead,
                                DWORD* alignment) override {
    Guard guard(this);
    if (index >= kInputStreams) return DMO_E_INVALIDSTREAMINDEX;
    if (!size || !lookahead || !alignment) return E_POINTER;
    // Sizes are asked of the derived class only once a type is set, so it can rely on
    // InputType(index) not being null.
    if (!m_input[index].set) return DMO_E_TYPE_NOT_SET;
    return Derived()->InternalGetInputSizeInfo(index, size, lookahead, alignment);
  }

  STDMETHODIMP GetOutputSizeInfo(DWORD index, DWORD* size, DWORD* alignment) override {
    Guard guard(this);
    if (index >= kOutputStreams) return DMO_E_INVALIDSTREAMINDEX;
    if (!size || !alignment) return E_POINTER;
    if (!m_output[index].set) return DMO_E_TYPE_NOT_SET;
    return Derived()->InternalGetOutputSizeInfo(index, size, alignment);
  }

  STDMETHODIMP GetInputMaxLatency(DWORD index, REFERENCE_TIME* latency) override {
    Guard guard(this);
    if (index >= kInputStreams) return DMO_E_INVALIDSTREAMINDEX;
    if (!latency) return E_POINTER;
    return Derived()->InternalGetInputMaxLatency(index, latency);
  }

  STDMETHODIMP SetInputMaxLatency(DWORD index, REFERENCE_TIME latency) override {
    Guard guard(this);
    if (index >= kInputStreams) return DMO_E_INVALIDSTREAMINDEX;
    return Derived()->InternalSetInputMaxLatency(index, latency);
  }

  STDMETHODIMP Flush() override {
    Guard guard(this);
    return Derived()->InternalFlush();
  }

  STDMETHODIMP Discontinuity(DWORD index) override {
    Guard guard(this);
    if (index >= kInputStreams) return DMO_E_INVALIDSTREAMINDEX;
    return Derived()->InternalDiscontinuity(index);
  }

  STDMETHODIMP AllocateStreamingResources() override {
    Guard guard(this);
    return AllocateIfNeeded();
  }

  STDMETHODIMP FreeStreamingResources() override {
    Guard guard(this);
    if (!m_bResourcesAllocated) return S_OK;
    // The flag drops before the derived class is called, so even a failed release counts as done
    // and the next processing call allocates afresh.
    m_bResourcesAllocated = false;
    return Derived()->InternalFreeStreamingResources();
  }

  STDMETHODIMP GetInputStatus(DWORD index, DWORD* flags) override {
    Guard guard(this);
    // Unlike ProcessInput, a status query allocates nothing, so InternalAcceptingInput must also
    // cope with being called before streaming resources exist.
    if (index >= kInputStreams) return DMO_E_INVALIDSTREAMINDEX;
    if (!flags) return E_POINTER;
    *flags = Derived()->InternalAcceptingInput(index) == S_OK ? DMO_INPUT_STATUSF_ACCEPT_DATA : 0;
    return S_OK;
  }

  STDMETHODIMP ProcessInput(DWORD index, IMediaBuffer* buffer, DWORD flags,
                            REFERENCE_TIME timestamp, REFERENCE_TIME timelength) override {
    Guard guard(this);
    if (index >= kInputStreams) return DMO_E_INVALIDSTREAMINDEX;
    if (!buffer) return E_POINTER;
    const DWORD known = DMO_INPUT_DATA_BUFFERF_SYNCPOINT | DMO_INPUT_DATA_BUFFERF_TIME |
                        DMO_INPUT_DATA_BUFFERF_TIMELENGTH;
    // Unknown flag bits are refused before anything is allocated or the buffer is passed on.
    if (flags & ~known) return E_INVALIDARG;
    HRESULT hr = AllocateIfNeeded();
    if (FAILED(hr)) return hr;
    // Asked after allocation, so the answer can depend on the resources. Only S_OK accepts;
    // S_FALSE, though a success code, refuses the buffer.
    if (Derived()->InternalAcceptingInput(index) != S_OK) return DMO_E_NOTACCEPTING;
    return Derived()->InternalProcessInput(index, buffer, flags, timestamp, timelength);
  }

  STDMETHODIMP ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers,
                             DWORD* status) override {
    Guard guard(this);
    // The caller must pass one buffer entry for each output stream, no more and no fewer.
    if (count != static_cast<DWORD>(kOutputStreams)) return E_INVALIDARG;
    // With zero output streams the array may be null, but status is still required.
    if ((count > 0 && !buffers) || !status) return E_POINTER;
    if (flags & ~static_cast<DWORD>(DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER)) return E_INVALIDARG;
    *status = 0;
    HRESULT hr = AllocateIfNeeded();
    if (FAILED(hr)) return hr;
    return Derived()->InternalProcessOutput(flags, count, buffers, status);
  }

  // A critical section can be entered again by the thread that owns it, so a client holding this
  // lock can still call the other methods. Each Lock with a nonzero value needs one Lock(0) from
  // the same thread.
  STDMETHODIMP Lock(LONG lock) override {
    if (lock)
      EnterCriticalSection(&m_lock);
    else
      LeaveCriticalSection(&m_lock);
    return S_OK;
  }

 protected:
  IMediaObjectImpl() {
    InitializeCriticalSection(&m_lock);
    // The members hold no defined value yet, so they are initialised rather than cleared;
    // ClearStream would read `set` and might free a garbage type.
    for (auto& stream : m_input) InitStream(stream);
    for (auto& stream : m_output) InitStream(stream);
  }

  // Frees the stored types only. The derived part is already destroyed at this point, so no
  // Internal* method may be called from here, and releasing streaming resources is left to the
  // derived class.
  virtual ~IMediaObjectImpl() {
    for (auto& stream : m_input) ClearStream(stream);
    for (auto& stream : m_output) ClearStream(stream);
    DeleteCriticalSection(&m_lock);
  }

  // The index is tested first, so an index out of range answers false without touching the array.
  bool InputTypeSet(DWORD index) const { return index < kInputStreams && m_input[index].set; }
  bool OutputTypeSet(DWORD index) const { return index < kOutputStreams && m_output[index].set; }
  // The current type, or null when none is set.
  const DMO_MEDIA_TYPE* InputType(DWORD index) const {
    return InputTypeSet(index) ? &m_input[index].type : nullptr;
  }
  // The pointer refers to the stored type itself and holds only until that stream's type is
  // replaced or cleared.
  const DMO_MEDIA_TYPE* OutputType(DWORD index) const {
    return OutputTypeSet(index) ? &m_output[index].type : nullptr;
  }
  bool StreamingResourcesAllocated() const { return m_bResourcesAllocated; }

 private:
  // While `set` is true, the stream owns the format block inside `type`.
  struct Stream {
    bool set;
    DMO_MEDIA_TYPE type;
  };

  // Ties the lock to a scope; copying is disabled because a copy would leave the critical section
  // a second time.
  class Guard {
   public:
    explicit Guard(IMediaObjectImpl* owner) : m_pOwner(owner) { EnterCriticalSection(&m_pOwner->m_lock); }
    ~Guard() { LeaveCriticalSection(&m_pOwner->m_lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    IMediaObjectImpl* m_pOwner;
  };

  T* Derived() { return static_cast<T*>(this); }

  static void InitStream(Stream& stream) {
    stream.set = false;
    ZeroMemory(&stream.type, sizeof(stream.type));
  }

  // Safe to repeat on an empty stream, since the type is freed only while `set` is true and is
  // zeroed afterwards.
  static void ClearStream(Stream& stream) {
    if (stream.set) MoFreeMediaType(&stream.type);
    InitStream(stream);
  }

  // Replaces a stream's type in full or not at all: the candidate is checked and copied before the
  // old type is freed, so a refusal or a failed copy leaves the old one in force.
  template <class Check>
  HRESULT SetStreamType(Stream& stream, const DMO_MEDIA_TYPE* type, DWORD flags, Check check) {
    if (flags & ~static_cast<DWORD>(DMO_SET_TYPEF_TEST_ONLY | DMO_SET_TYPEF_CLEAR)) return E_INVALIDARG;
    // Clearing needs no type, which is why this comes before the null check.
    if (flags & DMO_SET_TYPEF_CLEAR) {
      ClearStream(stream);
      return S_OK;
    }
    if (!type) return E_POINTER;
    HRESULT hr = check(type);
    if (FAILED(hr)) return hr;
    // A test ends here, after the derived class has judged the type and before anything is stored.
    if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
    DMO_MEDIA_TYPE copy;
    ZeroMemory(&copy, sizeof(copy));
    hr = MoCopyMediaType(&copy, type);
    if (FAILED(hr)) return hr;
    ClearStream(stream);
    // This plain assignment hands the copy's format block over to the stream, so the local must
    // not be freed.
    stream.type = copy;
    stream.set = true;
    return S_OK;
  }

  bool AllTypesSet() const {
    for (const auto& stream : m_input)
      if (!stream.set) return false;
    for (const auto& stream : m_output)
      if (!stream.set) return false;
    return true;
  }

  HRESULT AllocateIfNeeded() {
    // Tested before the flag, so clearing a type stops processing even while resources are still
    // allocated.
    if (!AllTypesSet()) return DMO_E_TYPE_NOT_SET;
    if (m_bResourcesAllocated) return S_OK;
    HRESULT hr = Derived()->InternalAllocateStreamingResources();
    // The flag is set only on success, so a failed allocation is tried again by the next call.
    if (SUCCEEDED(hr)) m_bResourcesAllocated = true;
    return hr;
  }

  CRITICAL_SECTION m_lock;
  Stream m_input[kInputStreams];
  // An array cannot have zero elements, so a class without outputs still gets one, which the
  // kOutputStreams checks keep out of use. The loops in the constructor, the destructor and
  // AllTypesSet do visit it.
  Stream m_output[kOutputStreams > 0 ? kOutputStreams : 1];
  bool m_bResourcesAllocated = false;
};
