#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "HelpLookup.h"
#include "SheetHelpHook.h"

namespace {

class RecordingHelp : public HelpActions {
public:
    bool OpenDocument(const std::wstring& target) override {
        calls.push_back(L"open " + target);
        return false;
    }
    bool OpenHelpTopic(const std::wstring& target) override {
        calls.push_back(L"topic " + target);
        return true;
    }
    bool FileExists(const std::wstring&) override { return false; }
    void ShowMessage(const std::wstring& caption, const std::wstring& text) override {
        calls.push_back(L"message " + caption + L": " + text.substr(0, 21));
    }
    bool ReadHelpPath(std::wstring*) override { return false; }
    std::wstring ModuleFolder() override { return L""; }
    std::vector<std::wstring> calls;
};

// A sheet window holding a host's integer in its user data, and a page inside it.
struct Sheet : ::testing::Test {
    void SetUp() override {
        SetHelpActions(&help);
        sheet = CreateWindowExW(0, L"Static", L"sheet", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        page = CreateWindowExW(0, L"Static", L"page", WS_CHILD, 0, 0, 100, 100, sheet, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(sheet, GWLP_USERDATA, 12345);
        originalProc = GetWindowLongPtrW(sheet, GWLP_WNDPROC);
    }
    void TearDown() override {
        if (sheet) DestroyWindow(sheet);
        SetHelpActions(nullptr);
    }
    LRESULT Help() {
        HELPINFO info = {};
        info.cbSize = sizeof info;
        return SendMessageW(sheet, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    }
    RecordingHelp help;
    HWND sheet = nullptr;
    HWND page = nullptr;
    LONG_PTR originalProc = 0;
};

}  // namespace

TEST_F(Sheet, HelpOpensForTheActivePageAndUnhookingRestoresTheSheet) {
    ASSERT_EQ(SubclassPropertySheetForHelp(page, L"ORVO H264 Encoder (4.0)", FALSE), S_OK);
    EXPECT_NE(GetWindowLongPtrW(sheet, GWLP_WNDPROC), originalProc);
    EXPECT_EQ(GetWindowLongPtrW(sheet, GWLP_USERDATA), 12345);  // the host's value, never read as ours
    // A second page activating while the hook is there changes nothing.
    ASSERT_EQ(SubclassPropertySheetForHelp(page, L"Other", FALSE), S_OK);

    EXPECT_EQ(Help(), 1);
    // No web page and no "Path": the sheet says so itself.
    ASSERT_EQ(help.calls.size(), 2u);
    EXPECT_EQ(help.calls[0].substr(0, 11), L"open https:");
    EXPECT_EQ(help.calls[1], L"message ORVO H264 Encoder (4.0): Can't find help file.");

    // Other messages reach the sheet's own procedure.
    SetWindowTextW(sheet, L"renamed");
    wchar_t text[32];
    GetWindowTextW(sheet, text, 32);
    EXPECT_STREQ(text, L"renamed");

    EXPECT_EQ(UnsubclassPropertySheet(page), 0);
    EXPECT_EQ(GetWindowLongPtrW(sheet, GWLP_WNDPROC), originalProc);
    EXPECT_EQ(GetWindowLongPtrW(sheet, GWLP_USERDATA), 12345);
    help.calls.clear();
    Help();
    EXPECT_TRUE(help.calls.empty());
    EXPECT_EQ(UnsubclassPropertySheet(page), 0);  // twice is harmless
}

TEST_F(Sheet, AForeignUserDataValueIsNeverTakenForAHook) {
    // Whatever the host keeps in the user data, unhooking an unhooked sheet
    // and a help message to it touch nothing.
    for (LONG_PTR value : {LONG_PTR(1), LONG_PTR(0x4F56524F), LONG_PTR(-1)}) {
        SetWindowLongPtrW(sheet, GWLP_USERDATA, value);
        EXPECT_EQ(UnsubclassPropertySheet(page), 0);
        EXPECT_EQ(GetWindowLongPtrW(sheet, GWLP_WNDPROC), originalProc);
    }
    EXPECT_EQ(SubclassPropertySheetForHelp(page, L"ORVO H264 Encoder (4.0)", FALSE), S_OK);
    EXPECT_EQ(Help(), 1);
    // A sheet destroyed while hooked lets the hook go with it.
    DestroyWindow(sheet);
    sheet = nullptr;
}
