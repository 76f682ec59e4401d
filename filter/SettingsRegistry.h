#pragma once
// The encoder's settings in the registry: the key
// "SOFTWARE\ORVO Technologies, Inc.\DShow\Codecs\QCODCH2644" under the
// current user, with the record's first 100 bytes as "H264 Setting" and the
// values kept beside it.

#include <windows.h>
#include <oleauto.h>

#include "H264EncoderSettings.h"

extern const WCHAR kEncoderSettingsKey[];

// What the engine frame keeps beside the record: the engine switches.
struct EngineSwitches {
    LONG EnableQuickSyncHardware = 1;
    LONG EnableCudaHardware = 1;
};

// The filter's precision-time-stamp values, kept in the same key.
struct PrecisionTimeStampValues {
    VARIANT_BOOL enable = 0;
    LONGLONG startValue = -1;
};

// Loads what the key holds over the record and the switches (each missing or
// malformed value keeps what the caller had), then validates the record.
// A missing key leaves everything but the validation undone.
void LoadEncoderSettings(HKEY root, H264EncoderSettings* settings, EngineSwitches* switches);
// Reads the two precision-time-stamp values; each keeps its value unless the
// key holds it with exactly its size.
void LoadPrecisionTimeStampValues(HKEY root, PrecisionTimeStampValues* values);
// Writes every value; the first failure (as an HRESULT) is returned after the
// others were tried, S_OK when all were written.
HRESULT SaveEncoderSettings(HKEY root, const H264EncoderSettings& settings, const EngineSwitches& switches,
                            const PrecisionTimeStampValues& timeStamps);
