/*
 * Exercises loading and saving of the encoder settings against a real registry, below a key that
 * belongs to the running process. The fixture creates that key, plants single values in it and
 * removes it after each test. Results are checked from two sides: through the structures the load
 * fills, and through the output of reg query, which shows names, types and data as stored.
 */
#include "SettingsRegistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A root key of its own under HKCU for each test process (the tests run in
// parallel); the product's key path lies below it.
class SettingsKey : public ::testing::Test {
protected:
    void SetUp() override {
        rootPath_ = L"Software\\FilterSettingsTests\\" + std::to_wstring(GetCurrentProcessId());
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, rootPath_.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &root_, nullptr));
        FillDefaultSettings(&settings_);
    }
    // RegDeleteTreeW removes this process's key with everything below it. RegDeleteKeyW refuses a
    // key that still has subkeys, so the shared parent stays while another test process has its
    // key there.
    void TearDown() override {
        if (root_) RegCloseKey(root_);
        RegDeleteTreeW(HKEY_CURRENT_USER, rootPath_.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\FilterSettingsTests");
    }
    // Opens the product key or creates it if absent; the caller must close the handle.
    HKEY ProductKey() {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root_, kEncoderSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 &key, nullptr));
        return key;
    }
    // Takes raw bytes and any type, so a test can plant values whose size the loader does not
    // expect. Creates the product key as a side effect.
    void Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = ProductKey();
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
        RegCloseKey(key);
    }
    void SetDword(const wchar_t* name, DWORD value) { Set(name, REG_DWORD, &value, sizeof value); }

    // What Wine's own reg.exe lists in the product key: name -> {type, data}.
    std::map<std::string, std::pair<std::string, std::string>> RegQuery() {
        std::string path(rootPath_.begin(), rootPath_.end());
        std::wstring product(kEncoderSettingsKey);
        path += "\\" + std::string(product.begin(), product.end());
        const std::string command = "reg query \"HKCU\\" + path + "\" 2>&1";
        std::map<std::string, std::pair<std::string, std::string>> values;
        FILE* pipe = _popen(command.c_str(), "r");
        if (!pipe) return values;
        char line[4096];
        while (fgets(line, sizeof line, pipe)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            // "    <name>    <type>    <data>"
            if (text.compare(0, 4, "    ") != 0) continue;
            std::vector<std::string> parts;
            // Fields are separated by four spaces, so a name with single spaces stays whole: "
            // Enable CUDA Hardware    REG_DWORD    0x1" gives Enable CUDA Hardware, REG_DWORD and
            // 0x1. Starting at 4 steps over the indent.
            size_t at = 4;
            while (at <= text.size()) {
                const size_t next = text.find("    ", at);
                parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
                if (next == std::string::npos) break;
                at = next + 4;
            }
            if (parts.size() >= 2) values[parts[0]] = {parts[1], parts.size() > 2 ? parts[2] : ""};
        }
        _pclose(pipe);
        return values;
    }

    std::wstring rootPath_;
    HKEY root_ = nullptr;
    H264EncoderSettings settings_;
    EngineSwitches switches_;
};

// Two upper-case digits per byte without separators, the form in which reg query prints REG_BINARY
// data.
std::string Hex(const void* data, size_t size) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(digits, sizeof digits, "%02X", static_cast<const BYTE*>(data)[i]);
        text += digits;
    }
    return text;
}

// With no product key, both structures must stay as the caller filled them. The comparison covers
// the whole record, not just the fields that have registry values.
TEST_F(SettingsKey, NoKeyKeepsTheDefaults) {
    H264EncoderSettings expected = settings_;
    switches_.EnableQuickSyncHardware = switches_.EnableCudaHardware = 1;
    LoadEncoderSettings(root_, &settings_, &switches_);
    EXPECT_EQ(std::memcmp(&settings_, &expected, sizeof settings_), 0);
    EXPECT_EQ(switches_.EnableQuickSyncHardware, 1);
    EXPECT_EQ(switches_.EnableCudaHardware, 1);
}

TEST_F(SettingsKey, LoadsTheBlobAndTheValuesBesideIt) {
    H264EncoderSettings stored = settings_;
    stored.BitRate = 2000000;
    stored.QualityFactor = 33;
    stored.OutputFormat = H264FORMAT_BASELINE_RTP;
    stored.RtpPayloadType = 200;  // out of range: 97
    stored.RtpSlicingMethod = 5;  // out of range: 1
    // Only the first 100 bytes of the record go into the blob; the maximum bit rate and frame
    // duration are values of their own.
    Set(L"H264 Setting", REG_BINARY, &stored, 100);
    SetDword(L"MaxBitRate", 1000000);  // below the bit rate: 1.2 x 2000000
    SetDword(L"MaxFrameDuration", 40);
    SetDword(L"Enable CUDA Hardware", 0);
    const WORD twoBytes = 1;
    Set(L"Enable Quick Sync Hardware", REG_BINARY, &twoBytes, 2);  // not 4 bytes: missing
    // Validation has to see the blob and the separate values together: the stored maximum of
    // 1000000 is too low only in relation to the blob's bit rate of 2000000, and becomes 2400000.
    LoadEncoderSettings(root_, &settings_, &switches_);
    EXPECT_EQ(settings_.BitRate, 2000000);
    EXPECT_EQ(settings_.QualityFactor, 33);
    EXPECT_EQ(settings_.OutputFormat, H264FORMAT_BASELINE_RTP);
    EXPECT_EQ(settings_.RtpPayloadType, 97);
    EXPECT_EQ(settings_.RtpSlicingMethod, 1);
    EXPECT_EQ(settings_.MaxBitRate, 2400000);
    EXPECT_EQ(settings_.MaxFrameDuration, 40);
    EXPECT_EQ(switches_.EnableCudaHardware, 0);
    EXPECT_EQ(switches_.EnableQuickSyncHardware, 1);
}

TEST_F(SettingsKey, ABlobLongerThanTheRecordIsNotUsed) {
    // 200 bytes exceed the record, and the load must drop such a blob as a whole instead of
    // copying the part that fits.
    std::vector<BYTE> blob(200, 0x7F);
    Set(L"H264 Setting", REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
    const H264EncoderSettings before = settings_;
    LoadEncoderSettings(root_, &settings_, &switches_);
    EXPECT_EQ(std::memcmp(&settings_, &before, sizeof settings_), 0);
}

// A load can write to the registry as well as read it: the 0 is taken from the old name, stored as
// a REG_DWORD under the new one, and the old name is deleted.
TEST_F(SettingsKey, TheOldQuickSyncNameMovesToTheNewOne) {
    SetDword(L"Enable Quick Sync", 0);
    LoadEncoderSettings(root_, &settings_, &switches_);
    EXPECT_EQ(switches_.EnableQuickSyncHardware, 0);
    const auto values = RegQuery();
    EXPECT_EQ(values.count("Enable Quick Sync"), 0u);
    ASSERT_EQ(values.count("Enable Quick Sync Hardware"), 1u);
    EXPECT_EQ(values.at("Enable Quick Sync Hardware").first, "REG_DWORD");
    EXPECT_EQ(values.at("Enable Quick Sync Hardware").second, "0x0");
}

TEST_F(SettingsKey, SaveWritesEveryValueAsRegQueryShowsIt) {
    settings_.QualityFactor = 40;
    settings_.MaxBitRate = -1;
    settings_.MaxFrameDuration = 80;
    switches_.EnableQuickSyncHardware = 0;
    PrecisionTimeStampValues stamps;
    stamps.enable = VARIANT_TRUE;
    // Eight different bytes, so a start value cut to 32 bits or reordered would not compare equal
    // after the reload.
    stamps.startValue = 0x0102030405060708LL;
    ASSERT_EQ(SaveEncoderSettings(root_, settings_, switches_, stamps), S_OK);

    const auto values = RegQuery();
    // A wrong count ends the test here, before the at() calls, which throw on a missing name.
    ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(values.at("H264 Setting").first, "REG_BINARY");
    EXPECT_EQ(values.at("H264 Setting").second, Hex(&settings_, 100));
    EXPECT_EQ(values.at("Enable Quick Sync Hardware"), std::make_pair(std::string("REG_DWORD"), std::string("0x0")));
    EXPECT_EQ(values.at("Enable CUDA Hardware"), std::make_pair(std::string("REG_DWORD"), std::string("0x1")));
    EXPECT_EQ(values.at("MaxBitRate"), std::make_pair(std::string("REG_DWORD"), std::string("0xffffffff")));
    EXPECT_EQ(values.at("MaxFrameDuration"), std::make_pair(std::string("REG_DWORD"), std::string("0x50")));
    // VARIANT_TRUE is -1 in 16 bits, hence the two bytes FFFF.
    EXPECT_EQ(values.at("Enable Precision Time Stamp"), std::make_pair(std::string("REG_BINARY"), std::string("FFFF")));
    // Wine's reg.exe names a REG_QWORD but does not print it.
    EXPECT_EQ(values.at("Precision Time Stamp Start Value").first, "REG_QWORD");

    // What was saved loads back, and so do the time-stamp values.
    H264EncoderSettings loaded;
    FillDefaultSettings(&loaded);
    EngineSwitches switches;
    LoadEncoderSettings(root_, &loaded, &switches);
    EXPECT_EQ(loaded.QualityFactor, 40);
    EXPECT_EQ(loaded.MaxBitRate, -1);
    EXPECT_EQ(loaded.MaxFrameDuration, 80);
    EXPECT_EQ(switches.EnableQuickSyncHardware, 0);
    PrecisionTimeStampValues read;
    LoadPrecisionTimeStampValues(root_, &read);
    EXPECT_EQ(read.enable, VARIANT_TRUE);
    EXPECT_EQ(read.startValue, stamps.startValue);
}

TEST_F(SettingsKey, TimeStampValuesOfAnotherSizeAreIgnored) {
    // The enable value takes two bytes and the start value eight. With four bytes each, both keep
    // what PrecisionTimeStampValues starts with, 0 and -1.
    const DWORD fourBytes = 1;
    Set(L"Enable Precision Time Stamp", REG_DWORD, &fourBytes, 4);
    const DWORD shortStart = 5;
    Set(L"Precision Time Stamp Start Value", REG_DWORD, &shortStart, 4);
    PrecisionTimeStampValues values;
    LoadPrecisionTimeStampValues(root_, &values);
    EXPECT_EQ(values.enable, 0);
    EXPECT_EQ(values.startValue, -1);
}

TEST_F(SettingsKey, SaveReportsAKeyThatCannotBeOpenedOrCreated) {
    HKEY closed = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, rootPath_.c_str(), 0, KEY_READ, &closed));
    RegCloseKey(closed);
    // Registry functions return their error instead of setting the thread's last error. With 0
    // there, a result built from GetLastError would be S_OK and fail the check.
    SetLastError(0);
    const HRESULT hr = SaveEncoderSettings(closed, settings_, switches_, PrecisionTimeStampValues());
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(RegQuery().empty());
}

}  // namespace
