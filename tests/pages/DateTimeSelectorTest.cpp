// The date and time selector driven by messages, as a modeless dialog.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "DateTimeSelector.h"
#include "PageResources.h"

namespace {

struct SelectorDialog : ::testing::Test {
    void Open(const DateParts& date) {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_UPDOWN_CLASS};
        InitCommonControlsEx(&controls);
        selector.m_date = date;
        window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_DATE_TIME_SELECTOR), nullptr,
                                    DateTimeDialogProc, reinterpret_cast<LPARAM>(&selector));
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        if (window) DestroyWindow(window);
    }
    std::wstring Text(int id) {
        wchar_t text[300] = {};
        GetDlgItemTextW(window, id, text, 300);
        return text;
    }
    void Type(int id, const wchar_t* text) { SetDlgItemTextW(window, id, text); }  // sends EN_CHANGE
    CDateTimeSelector selector;
    HWND window = nullptr;
};

}  // namespace

TEST_F(SelectorDialog, ShowsTheValuesAndASummaryThatFollowsTyping) {
    Open(DateParts{5, 7, 2015, 3, 7, 9, false});
    EXPECT_EQ(selector.m_hWnd, window);
    EXPECT_EQ(Text(IDC_MONTH), L"7");
    EXPECT_EQ(Text(IDC_YEAR), L"2015");
    EXPECT_EQ(SendDlgItemMessageW(window, IDC_AM_PM, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(Text(IDC_DATE_SUMMARY), L"07/05/2015 03:07:09 PM");
    // The year's up-down control stops where the filter's parser does.
    int low = 0, high = 0;
    SendDlgItemMessageW(window, IDC_YEAR_SPIN, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low),
                        reinterpret_cast<LPARAM>(&high));
    EXPECT_EQ(low, 1970);
    EXPECT_EQ(high, 3000);

    Type(IDC_DAY, L"31");
    EXPECT_EQ(Text(IDC_DATE_SUMMARY), L"07/31/2015 03:07:09 PM");
    Type(IDC_MONTH, L"4");
    EXPECT_EQ(Text(IDC_DATE_SUMMARY), L"04/ INV /2015 03:07:09 PM");
    EXPECT_FALSE(selector.ValidateDateTimeFields(nullptr));
    wchar_t errors[260];
    selector.ValidateDateTimeFields(errors);
    EXPECT_STREQ(errors, L"Please enter valid value(s) for the following field(s):\nDay");
    Type(IDC_DAY, L"30");
    EXPECT_TRUE(selector.ValidateDateTimeFields(nullptr));
    EXPECT_EQ(FormatDateText(selector.m_date), L"4/30/2015 3:07:09 PM");
}

TEST_F(SelectorDialog, ANoonOrMidnightStartShowsTwelve) {
    Open(DateParts{1, 1, 1970, 12, 0, 0, true});
    EXPECT_EQ(Text(IDC_HOUR), L"12");
    EXPECT_EQ(Text(IDC_DATE_SUMMARY), L"01/01/1970 12:00:00 AM");
}
