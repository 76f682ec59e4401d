// The About page hosted through a page site of our own: its title, help file,
// the version line built from the template, the sheet's help while it is
// active, the filter's name for help, and the product module's own About page
// showing the version its version resource holds.
#include <gtest/gtest.h>

#include <windows.h>
#include <ocidl.h>

#include <string>
#include <vector>

#include "FilterNameSource.h"
#include "H264Encoder.h"
#include "H264EncoderPropertiesAbout.h"
#include "HelpLookup.h"
#include "PageResources.h"
#include "PageSiteHost.h"
#include "ProductModule.h"

namespace {

// Records every document the help would open; the web page "opens".
class RecordingHelp : public HelpActions {
public:
    // Keeps the target and reports success, so the caller sees an opened document and a test can
    // compare the exact address that was asked for.
    bool OpenDocument(const std::wstring& target) override {
        opened.push_back(target);
        return true;
    }
    bool OpenHelpTopic(const std::wstring&) override { return true; }
    bool FileExists(const std::wstring&) override { return false; }
    void ShowMessage(const std::wstring&, const std::wstring&) override {}
    // With no stored help path and FileExists answering false, no local help can be found, which
    // is why the tests below expect a web address.
    bool ReadHelpPath(std::wstring*) override { return false; }
    std::wstring ModuleFolder() override { return L"C:\\Module\\"; }
    std::vector<std::wstring> opened;
};

// An object that is no filter at all, or one that names itself.
class NamedObject : public IFilterNameSource {
public:
    explicit NamedObject(const wchar_t* name) : m_name(name) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // A null name makes the object refuse IID_IFilterNameSource while still answering
        // IUnknown, so one class plays both the object that is no filter and the filter that names
        // itself.
        if (IsEqualIID(iid, IID_IUnknown) || (m_name && IsEqualIID(iid, IID_IFilterNameSource))) {
            *ppv = static_cast<IFilterNameSource*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references)); }
    // Reaching zero deletes nothing, because these objects live on the test's stack. The count
    // exists only to be compared.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&references)); }
    STDMETHODIMP GetFilterName(BSTR* name) override {
        *name = SysAllocString(m_name);
        return S_OK;
    }
    // Starts at 1 for the test's own hold, so a count of 1 at the end means that every reference
    // taken by the page was given back.
    LONG references = 1;

private:
    const wchar_t* m_name;
};

// The comparison is exact, so the doubled slashes belong to the expected address.
const wchar_t kDefaultWebHelp[] = L"https://help.orvo.example/directshow/4.0//multimedia//filters//ORVOH264Encoder(4.0).html";

// Returns a page holding exactly one reference: a CUnknown starts with a count of zero and the
// query adds the first. TearDown relies on this when it expects the last Release to return 0. The
// result is null if creation or the query fails.
IPropertyPage* MakeAboutPage() {
    HRESULT hr = S_OK;
    CUnknown* object = CH264EncoderPropertiesAbout::CreateInstance(nullptr, &hr);
    if (!object) return nullptr;
    IPropertyPage* page = nullptr;
    object->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page));
    return page;
}

// Without a line break rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
std::wstring LastLine(const std::wstring& text) { return text.substr(text.rfind(L'\n') + 1); }

std::wstring AboutText(IPropertyPage* page, HWND parent) {
    // The page's window is the sheet's only child.
    HWND dialog = GetWindow(parent, GW_CHILD);
    // Room for 599 characters and the terminator; a longer text would arrive cut, and the version
    // line at its end would be lost first.
    wchar_t text[600] = {};
    GetDlgItemTextW(dialog, IDC_ABOUT_TEXT, text, 600);
    (void)page;
    return text;
}

struct AboutPage : ::testing::Test {
    void SetUp() override {
        // Installed before the page exists, so no help request made through the page can reach
        // anything but the recorder.
        SetHelpActions(&help);
        page = MakeAboutPage();
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->SetPageSite(&site), S_OK);
    }
    void TearDown() override {
        if (page) {
            // The page lets go of its objects and its site before the last Release. A count other
            // than 0 there means something still holds the page.
            page->SetObjects(0, nullptr);
            page->SetPageSite(nullptr);
            EXPECT_EQ(page->Release(), 0u);
        }
        // The recorder is a member of this fixture, so the global pointer to it has to be cleared
        // before the fixture is destroyed.
        SetHelpActions(nullptr);
        EXPECT_EQ(site.references, 1);
    }
    HRESULT Activate(IUnknown* object) {
        // The object has to be connected before activation; ActivationNeedsAnObject shows that the
        // page refuses with E_UNEXPECTED otherwise.
        HRESULT hr = page->SetObjects(1, &object);
        if (FAILED(hr)) return hr;
        RECT rect = {0, 0, 400, 250};
        return page->Activate(sheet.window, &rect, FALSE);
    }
    RecordingHelp help;
    pagetest::RecordingPageSite site;
    pagetest::SheetWindow sheet;
    IPropertyPage* page = nullptr;
};

}  // namespace

TEST_F(AboutPage, ShowsTheTemplateWithTheYearTheAddressAndTheVersion) {
    NamedObject noFilter(nullptr);
    ASSERT_EQ(Activate(&noFilter), S_OK);
    const std::wstring text = AboutText(page, sheet.window);
    EXPECT_NE(text.find(L"Copyright (C) 2015 ORVO Technologies, Inc.\n"), std::wstring::npos) << text.c_str();
    EXPECT_NE(text.find(std::wstring(L"\n") + kMakerWebAddress + L"\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"\nThis software contains source code provided by NVIDIA Corporation\n"), std::wstring::npos);
    EXPECT_EQ(LastLine(text), L"Version 1.0.0.312");
    EXPECT_EQ(text.find(L'%'), std::wstring::npos) << "every placeholder filled";

    // It never becomes dirty; Apply changes nothing and tells nobody.
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->TranslateAccelerator(nullptr), E_NOTIMPL);
    EXPECT_TRUE(site.statusChanges.empty());
    // Activated again, the text is built anew from the template, not from itself.
    ASSERT_EQ(page->Deactivate(), S_OK);
    RECT rect = {0, 0, 400, 250};
    ASSERT_EQ(page->Activate(sheet.window, &rect, FALSE), S_OK);
    EXPECT_EQ(AboutText(page, sheet.window), text);
    EXPECT_EQ(page->Deactivate(), S_OK);
    // Checked while the object is still connected, since TearDown clears the object list only
    // later. The page may therefore hold no lasting reference to it.
    EXPECT_EQ(noFilter.references, 1);
}

TEST_F(AboutPage, TitledAboutWithTheFiltersHelpFile) {
    PROPPAGEINFO info = {};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, L"About");
    ASSERT_NE(info.pszHelpFile, nullptr);
    // This name ends in .htm, while the web address opened by Help ends in .html, so the two
    // expected strings can't share one constant.
    EXPECT_STREQ(info.pszHelpFile, L"ORVOH264Encoder(4.0).htm");
    EXPECT_EQ(info.pszDocString, nullptr);
    EXPECT_EQ(info.dwHelpContext, 0u);
    EXPECT_GT(info.size.cx, 0);
    EXPECT_GT(info.size.cy, 0);
    // GetPageInfo hands over strings from the COM task allocator, and the caller has to free them.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszHelpFile);
    EXPECT_EQ(page->GetPageInfo(nullptr), E_POINTER);
}

// Connected to an object that is no filter, the page still connects and its
// help is the encoder's; a filter that names itself gets its own help.
TEST_F(AboutPage, HelpIsForTheConnectedFiltersName) {
    struct Case {
        const wchar_t* name;
        std::wstring webPage;
    };
    // The second name also shows how a file name is derived: "ORVO Test Filter" loses its spaces
    // and becomes ORVOTestFilter.html.
    for (const Case& c : {Case{nullptr, kDefaultWebHelp},
                          Case{L"ORVO Test Filter", L"https://help.orvo.example/directshow/4.0//multimedia//filters//"
                                                    L"ORVOTestFilter.html"}}) {
        NamedObject object(c.name);
        IUnknown* unknown = &object;
        ASSERT_EQ(page->SetObjects(1, &unknown), S_OK);
        // Emptied in each round, so the comparison below also proves that Help opened exactly one
        // document.
        help.opened.clear();
        EXPECT_EQ(page->Help(nullptr), S_OK);
        EXPECT_EQ(help.opened, std::vector<std::wstring>{c.webPage});
        // Disconnects the page before the object goes out of scope at the end of the round.
        ASSERT_EQ(page->SetObjects(0, nullptr), S_OK);
    }
}

// While the page is active the sheet answers F1 (WM_HELP) with the filter's
// help; once it is deactivated the sheet is as it was.
TEST_F(AboutPage, TheSheetsHelpWorksWhileThePageIsActive) {
    // Remembered before activation, to prove first that the page puts its own window procedure on
    // the sheet and later that the same one is put back.
    const LONG_PTR sheetProcedure = GetWindowLongPtrW(sheet.window, GWLP_WNDPROC);
    NamedObject noFilter(nullptr);
    ASSERT_EQ(Activate(&noFilter), S_OK);
    EXPECT_NE(GetWindowLongPtrW(sheet.window, GWLP_WNDPROC), sheetProcedure);
    HELPINFO info = {};
    info.cbSize = sizeof info;
    EXPECT_EQ(SendMessageW(sheet.window, WM_HELP, 0, reinterpret_cast<LPARAM>(&info)), 1);
    EXPECT_EQ(help.opened, std::vector<std::wstring>{kDefaultWebHelp});
    ASSERT_EQ(page->Deactivate(), S_OK);
    EXPECT_EQ(GetWindowLongPtrW(sheet.window, GWLP_WNDPROC), sheetProcedure);
}

TEST_F(AboutPage, ActivationNeedsAnObject) {
    RECT rect = {0, 0, 400, 250};
    EXPECT_EQ(page->Activate(sheet.window, &rect, FALSE), E_UNEXPECTED);
}

// The product module's About page shows the version its version resource
// holds: the two cannot drift apart.
TEST(ModuleAboutPage, ShowsTheVersionOfTheModulesVersionResource) {
    HMODULE module = LoadLibraryW(ProductModulePath().c_str());
    ASSERT_NE(module, nullptr);
    // The cast goes through void* because FARPROC is an unrelated function type, and some
    // compilers warn when one is cast directly to the other.
    auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_H264EncoderPropertiesAbout, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
    factory->Release();

    pagetest::RecordingPageSite site;
    pagetest::SheetWindow sheet;
    NamedObject noFilter(nullptr);
    IUnknown* object = &noFilter;
    RECT rect = {0, 0, 400, 250};
    ASSERT_EQ(page->SetPageSite(&site), S_OK);
    ASSERT_EQ(page->SetObjects(1, &object), S_OK);
    ASSERT_EQ(page->Activate(sheet.window, &rect, FALSE), S_OK);
    const std::wstring shown = LastLine(AboutText(page, sheet.window));
    // This test has no fixture, so it takes the page down by hand in the same order. The page must
    // be gone before FreeLibrary, because its code lives in the module.
    page->Deactivate();
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
    EXPECT_EQ(page->Release(), 0u);

    wchar_t path[MAX_PATH] = {};
    // Asks the loaded module for its path, so the resource is read from the very file whose page
    // was shown.
    GetModuleFileNameW(module, path, MAX_PATH);
    DWORD handle = 0;
    std::vector<char> data(GetFileVersionInfoSizeW(path, &handle));
    // The size query returns 0 on failure, so an empty buffer means that no version resource could
    // be read.
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(data.size()), data.data()));
    void* value = nullptr;
    UINT length = 0;
    // The returned pointer leads into data, so the buffer has to outlive the comparisons below.
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\FileVersion", &value, &length));
    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwFileVersionLS));
    // The resource holds the version twice, as a string and as binary numbers. Both are compared,
    // so changing just one of them fails the test.
    EXPECT_EQ(shown, L"Version " + std::wstring(static_cast<const wchar_t*>(value)));
    EXPECT_EQ(shown, L"Version " + numbers);
    FreeLibrary(module);
}
