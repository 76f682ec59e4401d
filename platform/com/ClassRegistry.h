#pragma once
// The registry entries of an in-process COM class, written directly.
#include <windows.h>

#include <string>

// "{xxxxxxxx-...}" text of a class id.
std::wstring GuidToText(REFGUID guid);
// The full path of a loaded module; empty on failure.
std::wstring ModuleFileName(HMODULE module);

// HKCR\CLSID\{clsid} removed and re-created with the name as default value,
// InprocServer32 = the module path, ThreadingModel = the threading model.
HRESULT RegisterInprocServer(REFCLSID clsid, const wchar_t* name, const std::wstring& modulePath,
                             const wchar_t* threadingModel = L"Both");
// Removes HKCR\CLSID\{clsid} with everything below it; S_OK when it was absent.
HRESULT UnregisterInprocServer(REFCLSID clsid);
