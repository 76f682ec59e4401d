#pragma once
// An IMediaBuffer over a vector, for calling a DMO the way a host does.
#include <vector>

#include "dmo/DmoHeaders.h"

namespace platformtest {

class TestMediaBuffer : public IMediaBuffer {
 public:
  explicit TestMediaBuffer(DWORD maxLength) : data_(maxLength) {}
  virtual ~TestMediaBuffer() = default;

  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaBuffer) {
      *ppv = static_cast<IMediaBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG count = InterlockedDecrement(&refs_);
    if (count == 0) delete this;
    return count;
  }
  STDMETHODIMP SetLength(DWORD length) override {
    if (length > data_.size()) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  STDMETHODIMP GetMaxLength(DWORD* maxLength) override {
    if (!maxLength) return E_POINTER;
    *maxLength = static_cast<DWORD>(data_.size());
    return S_OK;
  }
  STDMETHODIMP GetBufferAndLength(BYTE** buffer, DWORD* length) override {
    if (!buffer || !length) return E_POINTER;
    *buffer = data_.data();
    *length = length_;
    return S_OK;
  }
  LONG References() const { return refs_; }

 private:
  volatile LONG refs_ = 1;
  std::vector<BYTE> data_;
  DWORD length_ = 0;
};

}  // namespace platformtest
