/*
 * Gives each test a settings key of its own under HKEY_CURRENT_USER, named after the process, and
 * makes and releases the filters under test. SetUp empties that key and points the settings code
 * at it before a filter is made; TearDown deletes the key and ends the redirection.
 */
#include "QsvFilterFixture.h"

#include <cstdio>

namespace qsvtest {

void QsvFilterTest::SetUp() {
  MfxDoubleTest::SetUp();
  wchar_t key[128];
  std::swprintf(key, 128, L"Software\\ORVO Technologies, Inc.\\DShow\\Codecs\\QEncH264Qsv-test-%lu",
                GetCurrentProcessId());
  key_ = key;
  RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
  SetQsvSettingsKeyForTests(key_.c_str());
}

void QsvFilterTest::TearDown() {
  RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
  SetQsvSettingsKeyForTests(nullptr);
  MfxDoubleTest::TearDown();
}

CH264EncVideoFilter* QsvFilterTest::MakeFilter(HRESULT* hr) {
  HRESULT result = S_OK;
  auto* filter = new CH264EncVideoFilter(L"Quick Sync under test", nullptr, &result);
  // A CUnknown starts with a count of zero, so this reference keeps the object until
  // ReleaseFilter.
  filter->NonDelegatingAddRef();
  if (hr) *hr = result;
  return filter;
}

void QsvFilterTest::ReleaseFilter(CH264EncVideoFilter** filter) {
  if (*filter) (*filter)->NonDelegatingRelease();
  *filter = nullptr;
}

void QsvFilterTest::StoreTargetFrameRate(DWORD hundredths) {
  WriteRegistryDword(L"TargetFrameRate", hundredths, key_.c_str());
}

std::vector<std::wstring> QsvFilterTest::RegistryValues() {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // The call overwrites length, so it is set again for each value.
    DWORD length = 256;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(name);
  }
  RegCloseKey(key);
  return names;
}

}  // namespace qsvtest
