/*
 * Reads and writes single DWORD settings under HKEY_CURRENT_USER, opening and closing the key
 * within each call so that no handle is kept. Callers pass the key path, which GetQsvSettingsKey
 * supplies from a constant or from the override under g_keyLock.
 */
#include "QsvRegistry.h"

#include <mutex>
#include <string>

namespace {

const wchar_t kProductKey[] = L"Software\\ORVO Technologies, Inc.\\DShow\\Codecs\\QEncH264Qsv";
std::mutex g_keyLock;
std::wstring g_testKey;

}  // namespace

const wchar_t* GetQsvSettingsKey() {
  std::lock_guard<std::mutex> lock(g_keyLock);
  // The pointer outlives the lock, so the test key must not be replaced while a caller still uses
  // it.
  return g_testKey.empty() ? kProductKey : g_testKey.c_str();
}

void SetQsvSettingsKeyForTests(const wchar_t* key) {
  std::lock_guard<std::mutex> lock(g_keyLock);
  g_testKey = key ? key : L"";
}

LONG ReadRegistryDword(const wchar_t* name, DWORD* value, const wchar_t* key) {
  if (!name || !value || !key) return -2;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return -1;
  DWORD type = 0;
  DWORD read = 0;
  // Goes in as the buffer's capacity and comes back as the stored size, which the check below
  // compares with 4.
  DWORD size = sizeof(read);
  const LONG result = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
  RegCloseKey(opened);
  // A value of another type or size is garbage to this reader.
  if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(read)) return -1;
  *value = read;
  return 0;
}

LONG WriteRegistryDword(const wchar_t* name, DWORD value, const wchar_t* key) {
  if (!name || !key) return -2;
  HKEY opened = nullptr;
  // Opens the key or creates it when absent, so a first write needs no setup.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &opened,
                      nullptr) != ERROR_SUCCESS)
    return -1;
  const LONG result = RegSetValueExW(opened, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(opened);
  return result == ERROR_SUCCESS ? 0 : -1;
}
