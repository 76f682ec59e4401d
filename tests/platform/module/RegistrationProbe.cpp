// Answers one question about the registry through COM, for the registration
// script: "listed <clsid>" exits 0 when the system device enumerator lists
// the class in the legacy filter category, 1 when it does not, 2 on errors.
#include <windows.h>
#include <strmif.h>
#include <uuids.h>

#include <cstdio>
#include <cwchar>

namespace {

int FilterListed(const wchar_t* clsidText) {
  CLSID wanted;
  if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(clsidText), &wanted))) return 2;
  ICreateDevEnum* devices = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICreateDevEnum, reinterpret_cast<void**>(&devices))))
    return 2;
  IEnumMoniker* monikers = nullptr;
  HRESULT hr = devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &monikers, 0);
  devices->Release();
  if (hr != S_OK) return hr == S_FALSE ? 1 : 2;
  int result = 1;
  IMoniker* moniker = nullptr;
  while (result == 1 && monikers->Next(1, &moniker, nullptr) == S_OK) {
    IPropertyBag* bag = nullptr;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                         reinterpret_cast<void**>(&bag)))) {
      VARIANT value;
      VariantInit(&value);
      if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR) {
        CLSID found;
        if (SUCCEEDED(CLSIDFromString(value.bstrVal, &found)) && IsEqualCLSID(found, wanted))
          result = 0;
      }
      VariantClear(&value);
      bag->Release();
    }
    moniker->Release();
  }
  monikers->Release();
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || std::wcscmp(argv[1], L"listed") != 0) {
    std::fprintf(stderr, "usage: registration_probe listed {clsid}\n");
    return 2;
  }
  CoInitialize(nullptr);
  int result = FilterListed(argv[2]);
  CoUninitialize();
  return result;
}
