#pragma once
// The Quick Sync object's registry values: REG_DWORDs under one key of the
// current user.
#include <windows.h>

// "Software\ORVO Technologies, Inc.\DShow\Codecs\QEncH264Qsv", or the key
// tests put in its place.
const wchar_t* GetQsvSettingsKey();
// For tests: another key under the current user; null restores the product's.
void SetQsvSettingsKeyForTests(const wchar_t* key);

// 0 on success, -1 on any failure, -2 for a null argument. A value that is
// not a REG_DWORD of 4 bytes counts as a failure to read.
LONG ReadRegistryDword(const wchar_t* name, DWORD* value, const wchar_t* key);
LONG WriteRegistryDword(const wchar_t* name, DWORD value, const wchar_t* key);
