/*
 * Writes string values to the registry and decides whether a class's registered server path is the
 * file of a given module. The check reads the class's registered path, compares it with the
 * module's own, and only when they differ in a WOW64 process tries once more with the system
 * folder swapped for the 32-bit one. A registry or path lookup that fails ends in FALSE, so a
 * caller cannot tell an unregistered class from one registered to another file. Nothing is kept
 * between calls.
 */
#include "ServerRegistration.h"

#include <string>

#include "com/ClassRegistry.h"

namespace {

// Ordinal comparison that ignores case; paths are not normalised, so a short 8.3 name of the same
// file counts as different.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && SamePath(text.substr(0, prefix.size()), prefix);
}

// The default value of a key under HKEY_CLASSES_ROOT, when it is a REG_SZ.
bool ReadDefaultString(const std::wstring& subkey, std::wstring* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD bytes = 0;
    LONG error = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes);
    bool ok = error == ERROR_SUCCESS && type == REG_SZ;
    if (ok) {
        // One element more than the value's size keeps the text terminated even when the stored
        // string has no terminator; 10 bytes give 6 elements.
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        // The size from the first query is the capacity here, so a value that grew in between
        // fails instead of overrunning the buffer.
        error = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &bytes);
        ok = error == ERROR_SUCCESS && type == REG_SZ;
        if (ok) {
            text.resize(wcsnlen(text.c_str(), text.size()));
            *value = text;
        }
    }
    RegCloseKey(key);
    return ok;
}

// Looked up at run time; where kernel32 has no such export the process counts as not WOW64.
bool IsWow64() {
    typedef BOOL(WINAPI * IsWow64ProcessFunction)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    auto isWow64Process =
        kernel ? reinterpret_cast<IsWow64ProcessFunction>(
                     reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")))
               : nullptr;
    BOOL wow64 = FALSE;
    return isWow64Process && isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::wstring FolderPath(UINT (WINAPI* get)(LPWSTR, UINT)) {
    wchar_t path[MAX_PATH] = {};
    // A buffer that is too small yields the size needed, not a length, so results of MAX_PATH or
    // more are refused along with 0.
    const UINT length = get(path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

}  // namespace

LONG SetRegistryString(HKEY root, const WCHAR* subkey, const WCHAR* data, const WCHAR* valueName) {
    if (!data) return ERROR_INVALID_DATA;
    HKEY key = nullptr;
    LONG error = RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) return error;
    error = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                           static_cast<DWORD>((wcslen(data) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return error;
}

BOOL IsRegisteredToThisModule(HMODULE module, REFCLSID clsid) {
    std::wstring registered;
    if (!ReadDefaultString(L"CLSID\\" + GuidToText(clsid) + L"\\InprocServer32", &registered)) return FALSE;
    const std::wstring path = ModuleFileName(module);
    if (path.empty()) return FALSE;
    if (SamePath(registered, path)) return TRUE;
    if (!IsWow64()) return FALSE;
    // The 32-bit process sees the module in the system folder; it may have
    // been registered under the folder that holds it on disk.
    const std::wstring system = FolderPath(&GetSystemDirectoryW);
    const std::wstring wow64 = FolderPath(&GetSystemWow64DirectoryW);
    if (system.empty() || wow64.empty() || !StartsWith(path, system + L"\\")) return FALSE;
    // The remainder starts with its backslash: C:\Windows\System32\x.dll becomes
    // C:\Windows\SysWOW64\x.dll.
    return SamePath(registered, wow64 + path.substr(system.size())) ? TRUE : FALSE;
}
