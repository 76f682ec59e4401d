// The date and time selector driven by messages, as a modeless dialog.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DateTimeSelector.h"
#include "PageResources.h"
#include "WindowDriver.h"
#include "watchdog.h"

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

namespace {

bool IsSelectorWindow(HWND window) { return WindowText(window) == L"Date and Time Selector"; }

// The next step of a scripted user, run once the message loop is idle again.
thread_local std::function<void()> t_nextStep;
void CALLBACK RunNextStep(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    if (t_nextStep) std::exchange(t_nextStep, nullptr)();
}
void AfterIdle(std::function<void()> step) {
    t_nextStep = std::move(step);
    SetTimer(nullptr, 0, 10, &RunNextStep);
}

}  // namespace

// OK with an invalid field shows "Invalid values" over the dialog and keeps
// it open with the values it was shown; a corrected field then closes it
// with OK and the chosen values.
TEST(SelectorModalDialog, OkWithAnInvalidDayWarnsAndStaysOpenUntilTheFieldIsMended) {
    testsupport::RunWithWatchdog("date selector", 20000, [] {
        CDateTimeSelector selector;
        selector.m_date = DateParts{5, 7, 2015, 3, 7, 9, false};
        HWND dialog = nullptr;
        struct Warning {
            HWND window, owner;
            std::wstring caption, text;
            DateParts valuesMeanwhile;
        };
        std::vector<Warning> warnings;
        ActivationDriver driver([&](HWND window) {
            if (IsSelectorWindow(window)) {
                if (dialog) return;  // active again once the warning is gone
                // The user makes it 31 April and presses OK.
                dialog = window;
                SetDlgItemTextW(window, IDC_DAY, L"31");
                SetDlgItemTextW(window, IDC_MONTH, L"4");
                PostMessageW(window, WM_COMMAND, IDOK, 0);
                return;
            }
            // Only the dialog's own windows are the user's business: the
            // desktop can activate windows of its own meanwhile, and the same
            // warning a second time.
            if (dialog == nullptr || GetWindow(window, GW_OWNER) != dialog) {
                std::fprintf(stderr, "ignored the activation of \"%ls\"\n", WindowText(window).c_str());
                return;
            }
            for (const Warning& seen : warnings)
                if (seen.window == window) return;
            warnings.push_back(
                {window, GetWindow(window, GW_OWNER), WindowText(window), StaticTexts(window), selector.m_date});
            // The user reads the warning, then mends the day and presses OK again.
            PostMessageW(window, WM_COMMAND, IDOK, 0);
            AfterIdle([&] {
                SetDlgItemTextW(dialog, IDC_DAY, L"30");
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            });
        });
        const INT_PTR result = selector.ShowDateTimeDialog(GetModuleHandleW(nullptr), IDD_DATE_TIME_SELECTOR, nullptr);

        EXPECT_EQ(result, 1);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].owner, dialog) << "the warning is the dialog's own";
        EXPECT_EQ(warnings[0].caption, L"Invalid values");
        EXPECT_NE(warnings[0].text.find(L"Please enter valid value(s) for the following field(s):\nDay\n"),
                  std::wstring::npos)
            << std::string(warnings[0].text.begin(), warnings[0].text.end());
        EXPECT_EQ(FormatDateText(warnings[0].valuesMeanwhile), L"7/31/2015 3:07:09 PM")
            << "the last valid values, nothing of 31 April";
        EXPECT_EQ(FormatDateText(selector.m_date), L"4/30/2015 3:07:09 PM");
    });
}

// Escape (IDCANCEL) and the Cancel button end the dialog with their ids.
TEST(SelectorModalDialog, CancellingEndsWithTheCancellingId) {
    testsupport::RunWithWatchdog("date selector", 20000, [] {
        for (const int cancel : {IDCANCEL, IDC_DATE_CANCEL}) {
            CDateTimeSelector selector;
            selector.m_date = DateParts{5, 7, 2015, 3, 7, 9, false};
            ActivationDriver driver([&](HWND window) { PostMessageW(window, WM_COMMAND, cancel, 0); });
            EXPECT_EQ(selector.ShowDateTimeDialog(GetModuleHandleW(nullptr), IDD_DATE_TIME_SELECTOR, nullptr), cancel);
        }
    });
}
