/*
 * Writes and removes the registry keys by which COM finds an in-process class, and supplies the
 * two texts they need: the class id and the module's path. Win32 error codes are carried through
 * the steps and turned into an HRESULT at the end.
 */
#include "ClassRegistry.h"

#include <objbase.h>

namespace {

HRESULT FromWin32(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

LONG SetStringValue(HKEY key, const wchar_t* name, const std::wstring& value) {
  // The byte count includes the terminating null, as REG_SZ data requires; a null name addresses
  // the key's default value.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring ClassKeyPath(REFCLSID clsid) { return L"CLSID\\" + GuidToText(clsid); }

}  // namespace

std::wstring GuidToText(REFGUID guid) {
  // A GUID's text takes 38 characters and a null, so 40 are enough.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring ModuleFileName(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    // A result as long as the buffer means the path was cut, so the buffer doubles, 260 to 520 and
    // on, and the call is repeated.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

HRESULT RegisterInprocServer(REFCLSID clsid, const wchar_t* name, const std::wstring& modulePath,
                             const wchar_t* threadingModel) {
  // Starting from an absent key leaves no values of an earlier registration behind.
  HRESULT hr = UnregisterInprocServer(clsid);
  if (FAILED(hr)) return hr;
  HKEY classKey = nullptr;
  LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, ClassKeyPath(clsid).c_str(), 0, nullptr, 0,
                               KEY_WRITE, nullptr, &classKey, nullptr);
  if (error != ERROR_SUCCESS) return FromWin32(error);
  error = SetStringValue(classKey, nullptr, name ? name : L"");
  HKEY serverKey = nullptr;
  // Each later step runs only while error is still ERROR_SUCCESS, yet the keys that were opened
  // are closed either way.
  if (error == ERROR_SUCCESS)
    error = RegCreateKeyExW(classKey, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &serverKey, nullptr);
  if (error == ERROR_SUCCESS) {
    error = SetStringValue(serverKey, nullptr, modulePath);
    if (error == ERROR_SUCCESS) error = SetStringValue(serverKey, L"ThreadingModel", threadingModel);
    RegCloseKey(serverKey);
  }
  RegCloseKey(classKey);
  return FromWin32(error);
}

HRESULT UnregisterInprocServer(REFCLSID clsid) {
  LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKeyPath(clsid).c_str());
  if (error == ERROR_FILE_NOT_FOUND) return S_OK;
  return FromWin32(error);
}
