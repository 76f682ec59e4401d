/*
 * Carries the encoder's settings between memory and one registry key under a root the caller
 * supplies. Loading works on defaults already in the caller's structures: the binary record goes
 * in first, the separately named DWORDs are laid over it, and validation comes last. The two
 * time-stamp values have a loader of their own, while saving writes everything through one table,
 * so names and sizes there have to agree with what the loaders ask for.
 */
#include "SettingsRegistry.h"

#include <cstring>

#include "Registration.h"

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be private to this file.
const WCHAR kEncoderSettingsKey[] = L"SOFTWARE\\ORVO Technologies, Inc.\\DShow\\Codecs\\QCODCH2644";

namespace {

const WCHAR kSettingValue[] = L"H264 Setting";
const WCHAR kQuickSyncValue[] = L"Enable Quick Sync Hardware";
// Only looked up while loading; saving writes the switch under kQuickSyncValue alone.
const WCHAR kOldQuickSyncValue[] = L"Enable Quick Sync";
const WCHAR kCudaValue[] = L"Enable CUDA Hardware";
const WCHAR kMaxBitRateValue[] = L"MaxBitRate";
const WCHAR kMaxFrameDurationValue[] = L"MaxFrameDuration";
const WCHAR kTimeStampEnableValue[] = L"Enable Precision Time Stamp";
const WCHAR kTimeStampStartValue[] = L"Precision Time Stamp Start Value";

// Reads a value of exactly `size` bytes into a temporary first, so that a
// longer or shorter value leaves the destination as it was.
bool ReadExactly(HKEY key, const WCHAR* name, void* destination, DWORD size) {
    BYTE buffer[16] = {};
    DWORD length = sizeof buffer;
    if (size > sizeof buffer) return false;
    // length goes in as the buffer's capacity and comes back as the stored size. For the 2-byte
    // enable value, a stored 4-byte DWORD fits the buffer but fails 4 != 2 and is rejected. The
    // registry type is not looked at.
    if (RegQueryValueExW(key, name, nullptr, nullptr, buffer, &length) != ERROR_SUCCESS || length != size)
        return false;
    std::memcpy(destination, buffer, size);
    return true;
}

HRESULT FromWin32(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

}  // namespace

void LoadEncoderSettings(HKEY root, H264EncoderSettings* settings, EngineSwitches* switches) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kEncoderSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // The blob goes through a temporary: a failed or oversized read
        // leaves the record untouched.
        BYTE blob[sizeof(H264EncoderSettings)] = {};
        // A shorter blob is accepted and replaces only the front of the record: with 60 stored
        // bytes, the fields from offset 60 on keep the caller's values.
        DWORD length = sizeof blob;
        if (RegQueryValueExW(key, kSettingValue, nullptr, nullptr, blob, &length) == ERROR_SUCCESS &&
            length <= sizeof blob)
            std::memcpy(settings, blob, length);
        // The single values are read after the blob, so they win over whatever it put into the
        // same fields. Each call passes the field's present value as the fallback.
        switches->EnableQuickSyncHardware = static_cast<LONG>(MigrateRegistryDword(
            key, kOldQuickSyncValue, kQuickSyncValue, root, kEncoderSettingsKey,
            static_cast<DWORD>(switches->EnableQuickSyncHardware)));
        switches->EnableCudaHardware =
            static_cast<LONG>(QueryRegistryDword(key, kCudaValue, static_cast<DWORD>(switches->EnableCudaHardware)));
        settings->MaxBitRate =
            static_cast<LONG>(QueryRegistryDword(key, kMaxBitRateValue, static_cast<DWORD>(settings->MaxBitRate)));
        settings->MaxFrameDuration = static_cast<LONG>(
            QueryRegistryDword(key, kMaxFrameDurationValue, static_cast<DWORD>(settings->MaxFrameDuration)));
        RegCloseKey(key);
    }
    // Outside the if on purpose: the caller's own values are validated even when the key cannot be
    // opened.
    ValidateStoredSettings(settings);
}

void LoadPrecisionTimeStampValues(HKEY root, PrecisionTimeStampValues* values) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kEncoderSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    // The results can be ignored because a failed read leaves its destination alone; one bad value
    // does not stop the other from loading.
    ReadExactly(key, kTimeStampEnableValue, &values->enable, sizeof values->enable);
    ReadExactly(key, kTimeStampStartValue, &values->startValue, sizeof values->startValue);
    RegCloseKey(key);
}

HRESULT SaveEncoderSettings(HKEY root, const H264EncoderSettings& settings, const EngineSwitches& switches,
                            const PrecisionTimeStampValues& timeStamps) {
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(root, kEncoderSettingsKey, 0, KEY_ALL_ACCESS, &key);
    if (error != ERROR_SUCCESS)
        error = RegCreateKeyExW(root, kEncoderSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) return FromWin32(error);

    // The table below stores addresses, so the casts need named variables that outlive the loop. A
    // LONG of -1 is stored as 0xFFFFFFFF and the cast on loading turns it back into -1.
    const DWORD quickSync = static_cast<DWORD>(switches.EnableQuickSyncHardware);
    const DWORD cuda = static_cast<DWORD>(switches.EnableCudaHardware);
    const DWORD maxBitRate = static_cast<DWORD>(settings.MaxBitRate);
    const DWORD maxFrameDuration = static_cast<DWORD>(settings.MaxFrameDuration);
    // The enable value is written as REG_BINARY with its own 2 bytes, since ReadExactly would
    // refuse the 4 bytes of a REG_DWORD.
    struct Value {
        const WCHAR* name;
        DWORD type;
        const void* data;
        DWORD size;
    } const values[] = {
        {kSettingValue, REG_BINARY, &settings, kSettingsRegistryBytes},
        {kQuickSyncValue, REG_DWORD, &quickSync, sizeof quickSync},
        {kCudaValue, REG_DWORD, &cuda, sizeof cuda},
        {kMaxBitRateValue, REG_DWORD, &maxBitRate, sizeof maxBitRate},
        {kMaxFrameDurationValue, REG_DWORD, &maxFrameDuration, sizeof maxFrameDuration},
        {kTimeStampEnableValue, REG_BINARY, &timeStamps.enable, sizeof timeStamps.enable},
        {kTimeStampStartValue, REG_QWORD, &timeStamps.startValue, sizeof timeStamps.startValue},
    };
    HRESULT result = S_OK;
    for (const Value& v : values) {
        const LONG written =
            RegSetValueExW(key, v.name, 0, v.type, static_cast<const BYTE*>(v.data), v.size);
        // Nothing is rolled back: values written before or after a failing one stay in the key.
        if (written != ERROR_SUCCESS && result == S_OK) result = FromWin32(written);
    }
    RegCloseKey(key);
    return result;
}
