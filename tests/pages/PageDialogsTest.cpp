// The pages' dialogs and strings as the resource compiler built them: every
// dialog opens and holds its controls with their texts.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "PageResources.h"

namespace {

std::wstring LoadText(UINT id) {
    wchar_t text[512] = {};
    LoadStringW(GetModuleHandleW(nullptr), id, text, 512);
    return text;
}

std::wstring ControlText(HWND dialog, int id) {
    wchar_t text[512] = {};
    GetDlgItemTextW(dialog, id, text, 512);
    return text;
}

INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// A dialog made modeless for inspection inside a hidden host window (the
// pages are child dialogs), destroyed at the end of the scope.
struct OpenDialog {
    explicit OpenDialog(int id) {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        host = CreateWindowExW(0, L"Static", L"host", WS_POPUP, 0, 0, 600, 800, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), host, QuietDialogProc, 0);
    }
    ~OpenDialog() {
        if (window) DestroyWindow(window);
        if (host) DestroyWindow(host);
    }
    HWND host = nullptr;
    HWND window = nullptr;
};

struct ControlCase {
    int id;
    const wchar_t* text;  // nullptr: only its presence is checked
};

void ExpectControls(int dialogId, std::initializer_list<ControlCase> controls) {
    OpenDialog dialog(dialogId);
    ASSERT_NE(dialog.window, nullptr) << "dialog " << dialogId << " error " << GetLastError();
    for (const ControlCase& c : controls) {
        EXPECT_NE(GetDlgItem(dialog.window, c.id), nullptr) << "dialog " << dialogId << " control " << c.id;
        if (c.text) {
            EXPECT_EQ(ControlText(dialog.window, c.id), c.text) << "control " << c.id;
        }
    }
}

}  // namespace

TEST(PageDialogs, SettingsPageHoldsEveryControl) {
    ExpectControls(IDD_ENCODER_SETTINGS,
                   {{IDC_QUALITY_DRIVEN, L"&Quality Driven"},
                    {IDC_QUALITY_FACTOR, nullptr},
                    {IDC_RATE_DRIVEN, L"&Rate Driven"},
                    {IDC_BIT_RATE, nullptr},
                    {IDC_MAX_BIT_RATE, nullptr},
                    {IDC_MAX_FRAME_DURATION, nullptr},
                    {IDC_CABAC, L"CABAC (&Arithmetic Coding)"},
                    {IDC_CAVLC, L"CAVLC (&Huffman)"},
                    {IDC_OUTPUT_FORMAT, nullptr},
                    {IDC_FRAME_RATE, nullptr},
                    {IDC_SUPER_COMPRESSION, L"&Super Compression"},
                    {IDC_MAX_RTP_PACKET_LENGTH, nullptr},
                    {IDC_GOP_LABEL, nullptr},
                    {IDC_IFRAME_INTERVAL, nullptr},
                    {IDC_GOP_LENGTH_ENABLE, L"Enable Set &GOP length"},
                    {IDC_BFRAMES, nullptr},
                    {IDC_GOP_LENGTH_TEXT, L"Group Of Picture length: %2d"},
                    {IDC_ENCODING_THREADS, nullptr},
                    {IDC_ORIGINAL_SOFTWARE, L"Enable Original Software (Does Not Support High Profiles)"},
                    {IDC_QUICK_SYNC_SOFTWARE, L"Enable Quick Sync Software (Supports High Profiles)"},
                    {IDC_QUICK_SYNC_HARDWARE, L"Enable Quick Sync Hardware (Supports High Profiles)"},
                    {IDC_CUDA_HARDWARE, L"Enable CUDA Hardware (Supports High Profiles)"},
                    {IDC_CUDA_INFO, L"CUDA Info"},
                    {IDC_START_TIME_ENABLE, L"Enable Precision Timestamps"},
                    {IDC_START_TIME_CURRENT, L"&Current"},
                    {IDC_START_TIME_CUSTOM, L"Cus&tom"},
                    {IDC_START_TIME_TEXT, nullptr},
                    {IDC_START_TIME_CHANGE, L"Change..."},
                    {IDC_DESCRIPTION, nullptr}});
    OpenDialog dialog(IDD_ENCODER_SETTINGS);
    ASSERT_NE(dialog.window, nullptr);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog.window, IDC_ORIGINAL_SOFTWARE)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog.window, IDC_QUICK_SYNC_SOFTWARE)));
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(dialog.window, IDC_BIT_RATE), GWL_STYLE) & ES_NUMBER);
    EXPECT_FALSE(GetWindowLongW(GetDlgItem(dialog.window, IDC_MAX_BIT_RATE), GWL_STYLE) & ES_NUMBER);  // takes -1
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(dialog.window, IDC_GOP_LENGTH_TEXT), GWL_STYLE) & SS_NOTIFY);
}

TEST(PageDialogs, AboutCudaAndDateDialogs) {
    OpenDialog about(IDD_ABOUT);
    ASSERT_NE(about.window, nullptr);
    const std::wstring aboutText = ControlText(about.window, IDC_ABOUT_TEXT);
    EXPECT_NE(aboutText.find(L"%d"), std::wstring::npos);
    EXPECT_NE(aboutText.find(L"%s"), std::wstring::npos);
    EXPECT_NE(aboutText.find(L"This software contains source code provided by NVIDIA Corporation"), std::wstring::npos);
    EXPECT_EQ(aboutText.substr(aboutText.rfind(L'\n') + 1), L"Version %ld.%ld.%ld.%ld");
    EXPECT_NE(SendDlgItemMessageW(about.window, IDC_ABOUT_PICTURE, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);

    ExpectControls(IDD_CUDA_INFO, {{IDC_CUDA_DESCRIPTION, nullptr},
                                   {IDC_CUDA_DEVICE_LABEL, L"Device to use:"},
                                   {IDC_CUDA_DEVICE_LIST, nullptr},
                                   {IDOK, L"OK"},
                                   {IDC_CUDA_CANCEL, L"Cancel"}});
    ExpectControls(IDD_DATE_TIME_SELECTOR, {{IDC_MONTH, nullptr},  {IDC_MONTH_SPIN, nullptr}, {IDC_DAY, nullptr},
                                            {IDC_DAY_SPIN, nullptr}, {IDC_YEAR, nullptr},     {IDC_YEAR_SPIN, nullptr},
                                            {IDC_HOUR, nullptr},    {IDC_HOUR_SPIN, nullptr}, {IDC_MINUTE, nullptr},
                                            {IDC_MINUTE_SPIN, nullptr}, {IDC_SECOND, nullptr}, {IDC_SECOND_SPIN, nullptr},
                                            {IDC_AM_PM, nullptr},   {IDC_DATE_SUMMARY, nullptr}, {IDOK, L"OK"},
                                            {IDC_DATE_CANCEL, L"Cancel"}});
    OpenDialog cuda(IDD_CUDA_INFO);
    OpenDialog date(IDD_DATE_TIME_SELECTOR);
    wchar_t caption[64];
    GetWindowTextW(cuda.window, caption, 64);
    EXPECT_STREQ(caption, L"NVIDIA CUDA Info");
    GetWindowTextW(date.window, caption, 64);
    EXPECT_STREQ(caption, L"Date and Time Selector");
}

TEST(PageStrings, TitlesAndDescriptionsByControlId) {
    struct Case { UINT id; const wchar_t* text; } cases[] = {
        {IDS_ENCODER_SETTINGS_TITLE, L"Encoder Settings"},
        {IDS_ABOUT_TITLE, L"About"},
        {IDC_BIT_RATE, L"The desired output bit rate in Bits per Sec."},
        {IDC_GOP_LENGTH_TEXT, L"P frames are smaller than I frames.\nB frames are smaller than both I and P frames"},
        {IDC_SUPER_COMPRESSION,
         L"This option produces high compression and makes the encoding and decoding processes very fast. However the "
         L"generated compressed file will not be H264 compliant. \n\n"},
        {IDC_MAX_BIT_RATE,
         L"The desired maximum bit rate in peak conditions (bits/sec). Set this to maximum theoretical transfer rate for "
         L"the network connection or output media. Use 0 for unrestricted (the default), -1 to let the encoder set it "
         L"to 20% higher than bit rate"},
        // The quality list reaches the filter's largest factor.
        {IDC_QUALITY_FACTOR,
         L"1 gives the highest quality and the largest video file size.\n51 gives the smallest file size with low video "
         L"quality."},
        // Controls without a description.
        {IDC_CUDA_INFO, L""},
        {IDC_DESCRIPTION, L""},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadText(c.id), c.text) << c.id;
}
