/*
 * Exercises the registry and COM registration helpers against the live registry, with no mock in
 * between. The DWORD tests share a fixture that offers one key both as an open handle and as a
 * path, because MigrateRegistryDword takes both. The type library and filter tests register an
 * entry, look it up independently of the helper, unregister it and look again, so their steps only
 * make sense in that order. The trace test compares a returned error code with the text found in
 * the trace file.
 */
#include "Registration.h"

#include <gtest/gtest.h>

#include <oleauto.h>
#include <uuids.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TraceFileFixture.h"

namespace {

// A key of its own under HKCU for each test process, removed at the end.
class ScratchKey : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = L"Software\\CommonLibraryTests\\" + std::to_wstring(GetCurrentProcessId());
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key_, nullptr));
    }
    void TearDown() override {
        // TearDown runs even after a failed assertion in SetUp, so the handle may still be null.
        if (key_) RegCloseKey(key_);
        // Removes the key itself with its contents, so the next test in this process starts with
        // no values, as the ValueCount checks need.
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        // This call fails while the parent still has subkeys, so another running test process
        // keeps its own key; the result is ignored for that reason.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\CommonLibraryTests");
    }
    void Set(const wchar_t* name, DWORD type, const std::vector<BYTE>& bytes) {
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key_, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())));
    }
    void SetDword(const wchar_t* name, DWORD value) {
        Set(name, REG_DWORD, std::vector<BYTE>(reinterpret_cast<BYTE*>(&value), reinterpret_cast<BYTE*>(&value) + 4));
    }
    // The value's type and size, or false when it does not exist.
    bool Has(const wchar_t* name, DWORD* value = nullptr, DWORD* type = nullptr) {
        // Only four bytes fit: a longer value fails with ERROR_MORE_DATA and counts as absent,
        // while a shorter one leaves the upper bytes zero.
        DWORD data = 0, size = sizeof data, kind = 0;
        if (RegQueryValueExW(key_, name, nullptr, &kind, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS)
            return false;
        if (value) *value = data;
        if (type) *type = kind;
        return true;
    }
    DWORD ValueCount() {
        DWORD count = 0;
        RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                         nullptr, nullptr);
        return count;
    }
    std::wstring path_;
    HKEY key_ = nullptr;
};

using QueryRegistryDwordTest = ScratchKey;
using MigrateRegistryDwordTest = ScratchKey;

// Size decides, not type: the binary bytes 4, 3, 2, 1 read as little-endian 0x01020304. The
// default 99 differs from what a partial read would give, which is 0x0201 for TwoBytes and 1 for
// EightBytes.
TEST_F(QueryRegistryDwordTest, OnlyFourByteValuesCount) {
    SetDword(L"Dword", 7);
    Set(L"TwoBytes", REG_BINARY, {1, 2});
    Set(L"FourBinaryBytes", REG_BINARY, {4, 3, 2, 1});
    Set(L"EightBytes", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    struct Case {
        const wchar_t* name;
        DWORD expected;
    } cases[] = {
        {L"Dword", 7}, {L"TwoBytes", 99}, {L"FourBinaryBytes", 0x01020304}, {L"EightBytes", 99}, {L"Missing", 99},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, QueryRegistryDword(key_, c.name, 99)) << c.name;
}

TEST_F(MigrateRegistryDwordTest, MovesAnOldNameOnce) {
    // Only the old name: its value moves to the new name.
    SetDword(L"Old", 42);
    // The handle and the path name the same key here. The default 5 differs from every stored
    // value, so the result shows where it came from.
    EXPECT_EQ(42u, MigrateRegistryDword(key_, L"Old", L"New", HKEY_CURRENT_USER, path_.c_str(), 5));
    DWORD value = 0, type = 0;
    EXPECT_FALSE(Has(L"Old"));
    ASSERT_TRUE(Has(L"New", &value, &type));
    EXPECT_EQ(42u, value);
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    // Again: the new name answers and nothing changes.
    EXPECT_EQ(42u, MigrateRegistryDword(key_, L"Old", L"New", HKEY_CURRENT_USER, path_.c_str(), 5));
    EXPECT_EQ(1u, ValueCount());

    // Both names: the new one wins and the old one goes.
    SetDword(L"Old", 7);
    EXPECT_EQ(42u, MigrateRegistryDword(key_, L"Old", L"New", HKEY_CURRENT_USER, path_.c_str(), 5));
    EXPECT_FALSE(Has(L"Old"));
    ASSERT_TRUE(Has(L"New", &value));
    EXPECT_EQ(42u, value);
}

TEST_F(MigrateRegistryDwordTest, NeitherNameGivesTheDefaultAndWritesNothing) {
    EXPECT_EQ(5u, MigrateRegistryDword(key_, L"Old", L"New", HKEY_CURRENT_USER, path_.c_str(), 5));
    EXPECT_EQ(0u, ValueCount());
}

TEST_F(MigrateRegistryDwordTest, KeepsTheOldValueWhenTheKeyCannotBeWritten) {
    SetDword(L"Old", 42);
    // The path names a subkey that was never created while key_ still refers to its parent, so the
    // old value can be read but not moved.
    const std::wstring missing = path_ + L"\\Missing";
    EXPECT_EQ(42u, MigrateRegistryDword(key_, L"Old", L"New", HKEY_CURRENT_USER, missing.c_str(), 5));
    DWORD value = 0;
    ASSERT_TRUE(Has(L"Old", &value));
    EXPECT_EQ(42u, value);
    EXPECT_FALSE(Has(L"New"));
}

// Must equal the id of the type library embedded in the test executable, whose version must be
// 1.0, or the lookup after registration fails.
const GUID kTestLibraryId = {0xf8651902, 0x58ca, 0x46c0, {0xae, 0x99, 0x01, 0xea, 0x48, 0xa6, 0x7e, 0x99}};

TEST(TypeLibraryRegistration, RegistersTheModulesOwnLibraryAndRemovesIt) {
    ASSERT_EQ(S_OK, RegisterModuleTypeLibrary(GetModuleHandleW(nullptr), FALSE));
    ITypeLib* library = nullptr;
    ASSERT_EQ(S_OK, LoadRegTypeLib(kTestLibraryId, 1, 0, 0, &library));
    library->Release();
    EXPECT_EQ(S_OK, UnregisterTypeLibrary(kTestLibraryId));
    // Cleared because the pointer was just released; the later check then releases only what an
    // unexpected second load returned.
    library = nullptr;
    EXPECT_TRUE(FAILED(LoadRegTypeLib(kTestLibraryId, 1, 0, 0, &library)));
    if (library) library->Release();
}

TEST(TypeLibraryRegistration, ReportsFailures) {
    EXPECT_TRUE(FAILED(Q_RegisterTypeLibrary(L"C:\\no such folder\\missing.tlb", FALSE)));
    EXPECT_EQ(E_POINTER, Q_RegisterTypeLibrary(nullptr, FALSE));
    // A module without a type library.
    EXPECT_TRUE(FAILED(RegisterModuleTypeLibrary(GetModuleHandleW(L"kernel32.dll"), FALSE)));
    const GUID neverRegistered = {0x2b3c4d5e, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
    EXPECT_TRUE(FAILED(UnregisterTypeLibrary(neverRegistered)));
}

using TypeLibraryTrace = TraceFileFixture;

TEST_F(TypeLibraryTrace, AFailedLoadIsTracedWithItsCode) {
    const HRESULT hr = Q_RegisterTypeLibrary(L"C:\\no such folder\\missing.tlb", FALSE);
    ASSERT_TRUE(FAILED(hr));
    TraceAndFlush("%s", "");
    char expected[80];
    // The leading line break requires the message to start a line, and %08x pads the code to eight
    // digits: E_FAIL would appear as 0x80004005.
    snprintf(expected, sizeof expected, "\r\nQ_RegisterTypeLibrary: LoadTypeLib failed 0x%08x", static_cast<unsigned>(hr));
    EXPECT_NE(std::string::npos, FileText().find(expected)) << FileText();
}

// The filter's entry in the legacy filter category, read from the registry.
bool FindFilterEntry(const CLSID& clsid, const std::wstring& name) {
    WCHAR category[64], filter[64];
    StringFromGUID2(CLSID_LegacyAmFilterCategory, category, 64);
    StringFromGUID2(clsid, filter, 64);
    const std::wstring path = std::wstring(L"CLSID\\") + category + L"\\Instance";
    HKEY instances = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &instances) != ERROR_SUCCESS) return false;
    bool found = false;
    WCHAR subkey[256];
    for (DWORD i = 0; !found; ++i) {
        // RegEnumKeyExW overwrites the length with that of the name found, so it is reset for each
        // subkey; 256 holds the longest key name, 255 characters, and its terminator.
        DWORD length = 256;
        if (RegEnumKeyExW(instances, i, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        WCHAR friendly[256] = {}, id[64] = {};
        DWORD friendlySize = sizeof friendly, idSize = sizeof id;
        // An entry lacking either string is skipped. The name must match exactly, but the id is
        // compared without case because its hex digits may be written either way.
        if (RegGetValueW(instances, subkey, L"FriendlyName", RRF_RT_REG_SZ, nullptr, friendly, &friendlySize) ==
                ERROR_SUCCESS &&
            RegGetValueW(instances, subkey, L"CLSID", RRF_RT_REG_SZ, nullptr, id, &idSize) == ERROR_SUCCESS)
            found = name == friendly && _wcsicmp(id, filter) == 0;
    }
    RegCloseKey(instances);
    return found;
}

TEST(FilterMapperRegistration, AddsAndRemovesTheLegacyCategoryEntry) {
    // SUCCEEDED also accepts S_FALSE, returned when COM is already initialised on this thread;
    // that call needs its matching CoUninitialize too.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const CLSID clsid = {0x6d1e2f3a, 0x4b5c, 0x4d6e, {0x8f, 0x90, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}};
    const std::wstring name = L"Common Library Test Filter";
    // GUID_NULL as the subtype stands for any video subtype.
    REGPINTYPES video = {&MEDIATYPE_Video, &GUID_NULL};
    REGFILTERPINS pin = {};
    pin.strName = const_cast<LPWSTR>(L"In");
    pin.nMediaTypes = 1;
    pin.lpMediaType = &video;
    // MERIT_DO_NOT_USE keeps automatic graph building from choosing this filter while it is
    // registered.
    EXPECT_EQ(S_OK, RegisterFilterWithMapper(clsid, name.c_str(), MERIT_DO_NOT_USE, 1, &pin));
    EXPECT_TRUE(FindFilterEntry(clsid, name));
    EXPECT_EQ(S_OK, UnregisterFilterWithMapper(clsid, name.c_str()));
    EXPECT_FALSE(FindFilterEntry(clsid, name));
    CoUninitialize();
}

}  // namespace
