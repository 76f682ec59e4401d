#pragma once
// Registration helpers of the COM server.
#include <windows.h>

// Stores data as REG_SZ (with its terminator) under valueName in root\subkey,
// creating the key when needed; ERROR_INVALID_DATA for null data. The Win32
// result.
LONG SetRegistryString(HKEY root, const WCHAR* subkey, const WCHAR* data, const WCHAR* valueName);

// TRUE when HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 names this module's
// file (case-insensitively). A 32-bit module on 64-bit Windows is reached
// through the system folder but may be registered under the 32-bit system
// folder: that path counts too.
BOOL IsRegisteredToThisModule(HMODULE module, REFCLSID clsid);
