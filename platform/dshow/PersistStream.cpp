/*
 * Saves and loads an object as a fixed-length text version number followed by the data of
 * ReadFromStream and WriteToStream. The dirty flag is cleared only after the whole operation
 * succeeds.
 */
#include "PersistStream.h"

#include <cstdio>

CPersistStream::CPersistStream(IUnknown*, HRESULT*) {}

STDMETHODIMP CPersistStream::IsDirty() { return m_fDirty ? S_OK : S_FALSE; }

STDMETHODIMP CPersistStream::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  WCHAR text[kVersionBytes / sizeof(WCHAR)] = {};
  ULONG read = 0;
  HRESULT hr = stream->Read(text, kVersionBytes, &read);
  if (FAILED(hr)) return hr;
  if (read != kVersionBytes) return E_FAIL;
  DWORD version = 0;
  // Only the 11 digits are checked; the space after them is read but ignored.
  for (int i = 0; i < 11; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return E_FAIL;
    version = version * 10 + static_cast<DWORD>(text[i] - L'0');
  }
  // Set before ReadFromStream, so that the reader can choose a layout by version.
  mPS_dwFileVersion = version;
  hr = ReadFromStream(stream);
  if (SUCCEEDED(hr)) m_fDirty = FALSE;
  return hr;
}

STDMETHODIMP CPersistStream::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  WCHAR text[kVersionBytes / sizeof(WCHAR) + 1] = {};
  // Version 3 becomes "00000000003 ". The extra array element holds the terminator, which is not
  // written to the stream.
  swprintf(text, sizeof(text) / sizeof(text[0]), L"%011d ", static_cast<int>(GetSoftwareVersion()));
  ULONG written = 0;
  HRESULT hr = stream->Write(text, kVersionBytes, &written);
  if (FAILED(hr)) return hr;
  if (written != kVersionBytes) return STG_E_MEDIUMFULL;
  hr = WriteToStream(stream);
  if (SUCCEEDED(hr) && clearDirty) m_fDirty = FALSE;
  return hr;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  size->QuadPart = kVersionBytes + static_cast<ULONGLONG>(SizeMax());
  return S_OK;
}
