#pragma once
// Thin wrappers for the COM server's registration and the settings loader:
// the embedded type library, DirectShow filters in the legacy filter
// category, and DWORD values of an open registry key (including the move of
// a value from an old name to a new one).

#include <windows.h>
#include <strmif.h>

// Registers or removes a filter through IFilterMapper2 in
// CLSID_LegacyAmFilterCategory, its name also being the instance name.
HRESULT RegisterFilterWithMapper(const CLSID& clsid, const WCHAR* name, DWORD merit, UINT pinCount,
                                 const REGFILTERPINS* pins);
HRESULT UnregisterFilterWithMapper(const CLSID& clsid, const WCHAR* name);

// The same from a filter description of the AMOVIESETUP_FILTER layout
// (clsID, strName, dwMerit, nPins, lpPin).
template <class FilterDescription>
HRESULT RegisterFilterWithMapper(const FilterDescription* filter) {
    if (!filter || !filter->clsID) return E_POINTER;
    return RegisterFilterWithMapper(*filter->clsID, filter->strName, filter->dwMerit, filter->nPins, filter->lpPin);
}
template <class FilterDescription>
HRESULT UnregisterFilterWithMapper(const FilterDescription* filter) {
    if (!filter || !filter->clsID) return E_POINTER;
    return UnregisterFilterWithMapper(*filter->clsID, filter->strName);
}

// LoadTypeLib and RegisterTypeLib of the file; on failure, with showMessage,
// a message box tells the user.
HRESULT Q_RegisterTypeLibrary(const WCHAR* path, BOOL showMessage);
// The type library held as a resource of the module.
HRESULT RegisterModuleTypeLibrary(HMODULE module, BOOL showMessage);
// Version 1.0, LCID 0, SYS_WIN32.
HRESULT UnregisterTypeLibrary(const GUID& libraryId);

// The value when it reads as exactly 4 bytes (of any type), else the default.
DWORD QueryRegistryDword(HKEY key, const WCHAR* name, DWORD defaultValue);
// Reads newName from key, or else oldName, which then moves to newName in
// root\subkey (the same key opened for writing). Returns the value read, or
// the default when neither exists.
DWORD MigrateRegistryDword(HKEY key, const WCHAR* oldName, const WCHAR* newName, HKEY root, const WCHAR* subkey,
                           DWORD defaultValue);
