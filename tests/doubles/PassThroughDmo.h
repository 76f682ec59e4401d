#pragma once
// A DMO with one input and one output stream that returns each input buffer
// unchanged in the next output buffer, with its times and sync flag. Its
// output type is its input type.
#include <string>
#include <vector>

#include "com/ComObject.h"
#include "dmo/MediaObjectImpl.h"

// {6C1D6F9A-2B1E-4F4B-9F0D-5E1A7A3C2B02}
extern const CLSID CLSID_PassThroughDmo;

class PassThroughDmo : public ComObjectRoot,
                       public IMediaObjectImpl<PassThroughDmo, 1, 1> {
 public:
  explicit PassThroughDmo(IUnknown* outer);
  ~PassThroughDmo() override;

  DECLARE_COM_DELEGATING_IUNKNOWN

  static HRESULT UpdateRegistry(bool registering);

  HRESULT InternalGetInputStreamInfo(DWORD index, DWORD* flags);
  HRESULT InternalGetOutputStreamInfo(DWORD index, DWORD* flags);
  HRESULT InternalGetInputType(DWORD index, DWORD typeIndex, DMO_MEDIA_TYPE* type);
  HRESULT InternalGetOutputType(DWORD index, DWORD typeIndex, DMO_MEDIA_TYPE* type);
  HRESULT InternalCheckInputType(DWORD index, const DMO_MEDIA_TYPE* type);
  HRESULT InternalCheckOutputType(DWORD index, const DMO_MEDIA_TYPE* type);
  HRESULT InternalGetInputSizeInfo(DWORD index, DWORD* size, DWORD* lookahead, DWORD* alignment);
  HRESULT InternalGetOutputSizeInfo(DWORD index, DWORD* size, DWORD* alignment);
  HRESULT InternalGetInputMaxLatency(DWORD index, REFERENCE_TIME* latency);
  HRESULT InternalSetInputMaxLatency(DWORD index, REFERENCE_TIME latency);
  HRESULT InternalFlush();
  HRESULT InternalDiscontinuity(DWORD index);
  HRESULT InternalAllocateStreamingResources();
  HRESULT InternalFreeStreamingResources();
  HRESULT InternalAcceptingInput(DWORD index);
  HRESULT InternalProcessInput(DWORD index, IMediaBuffer* buffer, DWORD flags,
                               REFERENCE_TIME timestamp, REFERENCE_TIME timelength);
  HRESULT InternalProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers,
                                DWORD* status);

  // The names of the IMediaObject calls that reached the Internal* methods,
  // in order, across all objects of the process (cleared by the caller).
  static std::vector<std::string> CallLog();
  static void ClearCallLog();

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  void Log(const char* call);
  DWORD SampleSize() const;

  IMediaBuffer* m_pHeld = nullptr;
  DWORD m_heldFlags = 0;
  REFERENCE_TIME m_heldTime = 0;
  REFERENCE_TIME m_heldLength = 0;
};
