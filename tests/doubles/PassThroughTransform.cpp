/*
 * Copies the bytes of each input sample into an output sample, with one media type on both sides.
 * The type of the connected input pin is the sole type offered for output, and CheckTransform
 * rejects a pair that differs. DecideBufferSize uses the same pin to make output buffers large
 * enough for the input.
 */
#include "PassThroughTransform.h"

#include <cstring>
#include <new>

const CLSID CLSID_PassThroughTransform = {
    0x6c1d6f9a, 0x2b1e, 0x4f4b, {0x9f, 0x0d, 0x5e, 0x1a, 0x7a, 0x3c, 0x2b, 0x01}};

CUnknown* CALLBACK PassThroughTransform::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) PassThroughTransform(L"Pass-through transform", outer);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

PassThroughTransform::PassThroughTransform(const wchar_t* name, IUnknown* outer)
    : CTransformFilter(name, outer, CLSID_PassThroughTransform) {}

HRESULT PassThroughTransform::CheckInputType(const CMediaType* input) {
  return input->IsValid() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PassThroughTransform::CheckTransform(const CMediaType* input, const CMediaType* output) {
  return *input == *output ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Takes the larger of the upstream buffer size and the type's sample size, at least 1, and never
// lowers the request. Upstream 4096 with sample size 6000 asks for 6000. If GetAllocator fails,
// upstream stays zero and the type decides.
HRESULT PassThroughTransform::DecideBufferSize(IMemAllocator* allocator,
                                               ALLOCATOR_PROPERTIES* request) {
  // Room for whatever the upstream allocator hands us.
  ALLOCATOR_PROPERTIES upstream = {};
  IMemAllocator* inputAllocator = nullptr;
  if (SUCCEEDED(m_pInput->GetAllocator(&inputAllocator))) {
    inputAllocator->GetProperties(&upstream);
    inputAllocator->Release();
  }
  long size = upstream.cbBuffer;
  if (size < static_cast<long>(m_pInput->CurrentMediaType().GetSampleSize()))
    size = m_pInput->CurrentMediaType().GetSampleSize();
  if (size < 1) size = 1;
  if (request->cBuffers < 1) request->cBuffers = 1;
  if (request->cbBuffer < size) request->cbBuffer = size;
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than was asked, so the granted size is checked.
  return actual.cbBuffer < size ? E_FAIL : S_OK;
}

HRESULT PassThroughTransform::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *type = m_pInput->CurrentMediaType();
  return S_OK;
}

// The capacity is checked before anything is written. Only the bytes and their length are set
// here.
HRESULT PassThroughTransform::Transform(IMediaSample* input, IMediaSample* output) {
  BYTE* source = nullptr;
  BYTE* target = nullptr;
  input->GetPointer(&source);
  output->GetPointer(&target);
  long length = input->GetActualDataLength();
  if (length > output->GetSize()) return E_FAIL;
  if (length > 0) std::memcpy(target, source, length);
  output->SetActualDataLength(length);
  return S_OK;
}
