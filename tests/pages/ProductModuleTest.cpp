// The product module as hosts load it: it carries the pages' dialogs,
// strings and picture, and a version resource with the product's version.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "PageResources.h"
#include "ProductModule.h"
#include "ProductVersion.h"

namespace {

// The version resource of a file: the fixed numbers and one string value.
struct FileVersion {
    // With size 0, when the file or its version resource can't be found, the && stops before the
    // second call and ok stays false, which Fixed and Value check first.
    explicit FileVersion(const std::wstring& path) {
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        data.resize(size);
        ok = size && GetFileVersionInfoW(path.c_str(), 0, size, data.data());
    }
    // The returned pointer points into data, so it lives no longer than this object; null stands
    // for a failed load or a block that is too short.
    const VS_FIXEDFILEINFO* Fixed() {
        void* info = nullptr;
        UINT length = 0;
        if (!ok || !VerQueryValueW(data.data(), L"\\", &info, &length) || length < sizeof(VS_FIXEDFILEINFO))
            return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(info);
    }
    std::wstring Value(const wchar_t* name) {
        void* text = nullptr;
        UINT length = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!ok || !VerQueryValueW(data.data(), key.c_str(), &text, &length)) return L"<none>";
        return static_cast<const wchar_t*>(text);
    }
    std::string data;
    bool ok = false;
};

}  // namespace

TEST(ModuleResources, CarriesThePagesDialogsStringsAndPicture) {
    // Mapped as data, the module's resources can be read without running its DllMain or loading
    // its imports.
    HMODULE module = LoadLibraryExW(ProductModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    for (const int dialog : {IDD_ENCODER_SETTINGS, IDD_ABOUT, IDD_CUDA_INFO, IDD_DATE_TIME_SELECTOR})
        EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(dialog), reinterpret_cast<LPCWSTR>(RT_DIALOG)), nullptr)
            << dialog;
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(IDB_ABOUT_PICTURE), reinterpret_cast<LPCWSTR>(RT_BITMAP)), nullptr);
    wchar_t text[64] = {};
    LoadStringW(module, IDS_ENCODER_SETTINGS_TITLE, text, 64);
    EXPECT_STREQ(text, L"Encoder Settings");
    LoadStringW(module, IDS_ABOUT_TITLE, text, 64);
    EXPECT_STREQ(text, L"About");
    // The type library is still resource 1 beside them.
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB"), nullptr);
    FreeLibrary(module);
}

TEST(ModuleResources, ItsVersionResourceIsTheProductVersion) {
    FileVersion version(ProductModulePath());
    const VS_FIXEDFILEINFO* fixed = version.Fixed();
    ASSERT_NE(fixed, nullptr);
    // MAKELONG takes the low word first, so 1.0 becomes 0x00010000.
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(PRODUCT_VERSION_MINOR, PRODUCT_VERSION_MAJOR)));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(PRODUCT_VERSION_REVISION, PRODUCT_VERSION_BUILD)));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    // The strings are compared with literals while the numbers above come from the macros, so a
    // new product version means editing these two lines as well.
    EXPECT_EQ(version.Value(L"FileVersion"), L"1.0.0.312");
    EXPECT_EQ(version.Value(L"ProductVersion"), L"1.0.0.312");
    // The names stay what they were.
    EXPECT_EQ(version.Value(L"ProductName"), L"ORVO H264 Encoder (4.0)");
    EXPECT_EQ(version.Value(L"FileDescription"), L"ORVO H264 Encoder (4.0)");
    EXPECT_EQ(version.Value(L"CompanyName"), L"ORVO Technologies, Inc.");
}
