/*
 * Registers DirectShow filters and type libraries, and reads DWORD settings from the registry.
 * Each filter function creates a mapper for its one call and releases it, so COM must be
 * initialised on the calling thread. The module variant finds the module's own path and hands it
 * to the path-based type library function. Both registry readers share one strict 4-byte read; the
 * migrating one reads through the caller's key and writes through a second handle.
 */
#include "Registration.h"

#include <oleauto.h>
#include <uuids.h>

#include <string>

#include "Trace.h"

namespace {

HRESULT CreateFilterMapper(IFilterMapper2** mapper) {
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            reinterpret_cast<void**>(mapper));
}

// The type is not asked for, so the size decides: a longer value fails with ERROR_MORE_DATA, while
// a 2-byte one succeeds but sets size to 2 and is refused.
bool ReadDword(HKEY key, const WCHAR* name, DWORD* value) {
    DWORD size = sizeof(DWORD);
    return RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
           size == sizeof(DWORD);
}

bool ValueExists(HKEY key, const WCHAR* name) {
    return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

}  // namespace

HRESULT RegisterFilterWithMapper(const CLSID& clsid, const WCHAR* name, DWORD merit, UINT pinCount,
                                 const REGFILTERPINS* pins) {
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = CreateFilterMapper(&mapper);
    if (FAILED(hr)) return hr;
    REGFILTER2 filter{};
    // Version 1 selects the cPins and rgPins members of the structure's union.
    filter.dwVersion = 1;
    filter.dwMerit = merit;
    filter.cPins = pinCount;
    filter.rgPins = pins;
    hr = mapper->RegisterFilter(clsid, name, nullptr, &CLSID_LegacyAmFilterCategory, name, &filter);
    mapper->Release();
    return hr;
}

HRESULT UnregisterFilterWithMapper(const CLSID& clsid, const WCHAR* name) {
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = CreateFilterMapper(&mapper);
    if (FAILED(hr)) return hr;
    // Category, instance name and class must match those given at registration.
    hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, name, clsid);
    mapper->Release();
    return hr;
}

HRESULT Q_RegisterTypeLibrary(const WCHAR* path, BOOL showMessage) {
    if (!path) return E_POINTER;
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLib(path, &library);
    if (FAILED(hr)) {
        Trace("\nQ_RegisterTypeLibrary: LoadTypeLib failed 0x%08x", static_cast<unsigned>(hr));
    } else {
        hr = RegisterTypeLib(library, const_cast<WCHAR*>(path), nullptr);
        if (FAILED(hr)) Trace("\nQ_RegisterTypeLibrary: RegisterTypeLib failed 0x%08x", static_cast<unsigned>(hr));
    }
    if (library) library->Release();
    if (FAILED(hr) && showMessage) {
        const std::wstring text = std::wstring(L"Failed to register type library: ") + path;
        MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK);
    }
    return hr;
}

HRESULT RegisterModuleTypeLibrary(HMODULE module, BOOL showMessage) {
    WCHAR path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // A cut path would name another file.
    if (length == 0 || length >= MAX_PATH) {
        const DWORD error = GetLastError();
        // A cut path can leave the last error at 0 on some systems; HRESULT_FROM_WIN32(0) would
        // then report S_OK.
        return error ? HRESULT_FROM_WIN32(error) : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    return Q_RegisterTypeLibrary(path, showMessage);
}

HRESULT UnregisterTypeLibrary(const GUID& libraryId) { return UnRegisterTypeLib(libraryId, 1, 0, 0, SYS_WIN32); }

DWORD QueryRegistryDword(HKEY key, const WCHAR* name, DWORD defaultValue) {
    DWORD value = 0;
    return ReadDword(key, name, &value) ? value : defaultValue;
}

// A readable new value wins, and a leftover old one is then deleted unread. The two names must
// differ, or that branch would delete the value just read. A new value of another size counts as
// absent and is overwritten from the old one.
DWORD MigrateRegistryDword(HKEY key, const WCHAR* oldName, const WCHAR* newName, HKEY root, const WCHAR* subkey,
                           DWORD defaultValue) {
    DWORD value = 0;
    if (ReadDword(key, newName, &value)) {
        if (ValueExists(key, oldName)) {
            HKEY writable = nullptr;
            if (RegOpenKeyW(root, subkey, &writable) == ERROR_SUCCESS) {
                RegDeleteValueW(writable, oldName);
                RegCloseKey(writable);
            }
        }
        return value;
    }
    if (!ReadDword(key, oldName, &value)) return defaultValue;
    HKEY writable = nullptr;
    if (RegOpenKeyW(root, subkey, &writable) == ERROR_SUCCESS) {
        // The old name goes only once the new one holds the value.
        if (RegSetValueExW(writable, newName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
            ERROR_SUCCESS)
            RegDeleteValueW(writable, oldName);
        RegCloseKey(writable);
    }
    // The value is returned even if the move failed; the old name then still holds it, and the
    // next call tries again.
    return value;
}
