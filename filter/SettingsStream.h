#pragma once
// The settings in a graph file (the filter's IPersistStream data after the
// version text): fifteen 32-bit words of the record, an extension length
// (16), then the two engine switches, MaxBitRate and MaxFrameDuration.

#include <windows.h>
#include <objidl.h>

#include "H264EncoderSettings.h"
#include "SettingsRegistry.h"

const DWORD kSettingsStreamVersion = 1;
const int kSettingsStreamSizeMax = 588;
// Bytes after the version text: 15 words, the length and 4 extension words.
const ULONG kSettingsStreamBytes = 80;

// One 4-byte write per word; the first failure ends it with that HRESULT (a
// short write is STG_E_MEDIUMFULL).
HRESULT WriteSettingsToStream(IStream* stream, const H264EncoderSettings& settings, const EngineSwitches& switches);

// Reads what WriteSettingsToStream wrote. A stream that ends before the
// extension length holds no extension; the extension words present are read
// as far as the length selects. Any failing or short read changes nothing and
// returns its failure (a short read is HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)).
// What was read is validated as the registry's values are.
HRESULT ReadSettingsFromStream(IStream* stream, H264EncoderSettings* settings, EngineSwitches* switches);
