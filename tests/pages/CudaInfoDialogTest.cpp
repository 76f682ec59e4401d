// The "NVIDIA CUDA Info" dialog against a fake control interface: the device
// list and its selection, what OK writes, the failure text, and the layout
// that follows the description's height.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "CudaInfoDialog.h"
#include "FakeEncoderControl.h"
#include "PageResources.h"
#include "SettingsPageHost.h"
#include "WindowDriver.h"
#include "watchdog.h"

namespace {

// The dialog made modeless over the fake, as ShowCudaInfoDialog makes it modal.
struct CudaDialog : ::testing::Test {
    // A test sets up the encoder before calling this, because the dialog reads it while it is
    // being created.
    void Open() {
        // CreateDialogParamW delivers WM_INITDIALOG before it returns, so the pointer has to be in
        // place by then.
        g_pCudaInfoEncoder = &encoder;
        // Cleared so that a height left by an earlier dialog can't satisfy the layout test.
        g_nCudaInfoTextHeight = 0;
        window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_CUDA_INFO), nullptr,
                                    CudaInfoDialogProc, 0);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        // The window goes first, while the encoder pointer is still set, and the reference count
        // is checked only after both are gone.
        if (window) DestroyWindow(window);
        g_pCudaInfoEncoder = nullptr;
        EXPECT_EQ(encoder.references, 1) << "the dialog keeps no reference";
    }
    std::vector<std::wstring> ListItems() {
        std::vector<std::wstring> items;
        const LRESULT count = SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            wchar_t text[256] = {};
            SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            items.push_back(text);
        }
        return items;
    }
    LRESULT Selection() { return SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_GETCURSEL, 0, 0); }
    void Choose(int index) {
        SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_SETCURSEL, index, 0);
        // CB_SETCURSEL sends no CBN_SELCHANGE, so the notification a user's choice would cause is
        // sent by hand.
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_CUDA_DEVICE_LIST, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_CUDA_DEVICE_LIST)));
    }
    bool CancelEnabled() { return IsWindowEnabled(GetDlgItem(window, IDC_CUDA_CANCEL)) != FALSE; }
    RECT ClientRectOf(int id) {
        RECT r = {};
        GetWindowRect(GetDlgItem(window, id), &r);
        // A null source window means screen coordinates. The rectangle is converted as two points,
        // which makes it comparable with the dialog's client area.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    FakeCudaEncoder encoder;
    HWND window = nullptr;
};

}  // namespace

TEST_F(CudaDialog, ListsTheGpusAfterAutoSelectWithThePreferredOneChosen) {
    encoder.gpus = {L"GeForce A", L"Quadro B"};
    encoder.preferred = 1;
    Open();
    EXPECT_EQ(ListItems(), (std::vector<std::wstring>{L"AutoSelect", L"GeForce A", L"Quadro B"}));
    // "AutoSelect" takes index 0, so GPU 1 stands at index 2.
    EXPECT_EQ(Selection(), 2);
    wchar_t text[256] = {};
    GetDlgItemTextW(window, IDC_CUDA_DESCRIPTION, text, 256);
    EXPECT_STREQ(text, L"CUDA driver 12.0\nGPU 0\nGPU 1");
    EXPECT_FALSE(CancelEnabled()) << "nothing to cancel until the choice changes";
    Choose(0);
    EXPECT_TRUE(CancelEnabled());
    EXPECT_TRUE(encoder.written.empty()) << "only OK writes";
}

// What OK writes for each list entry: the entry's index - 1.
TEST_F(CudaDialog, OkWritesTheChosenEntryMinusOne) {
    encoder.gpus = {L"GeForce A", L"Quadro B"};
    encoder.preferred = 1;
    Open();
    // The same window takes OK three times, and the fake records every value in order: index 0
    // gives -1, index 1 gives 0 and index 2 gives 1.
    for (const int index : {0, 1, 2}) {
        Choose(index);
        SendMessageW(window, WM_COMMAND, IDOK, 0);
    }
    EXPECT_EQ(encoder.written, (std::vector<LONG>{-1, 0, 1}));
    // The fake keeps the last value it accepted, here 1 from the final round.
    EXPECT_EQ(encoder.preferred, 1);
}

TEST_F(CudaDialog, CancelAndEscapeWriteNothing) {
    encoder.gpus = {L"GeForce A"};
    Open();
    Choose(1);
    SendMessageW(window, WM_COMMAND, IDC_CUDA_CANCEL, 0);
    // IDCANCEL is what the dialog manager sends for Escape, so both ways out are covered.
    SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(encoder.written.empty());
}

// Without an NVIDIA engine the device queries fail: only "AutoSelect", no
// selection, Cancel usable; OK offers -2, which the filter refuses.
TEST_F(CudaDialog, WithoutAnNvidiaEngineOnlyAutoSelectIsListedAndNothingChosen) {
    encoder.engine = false;
    encoder.gpus = {L"GeForce A"};
    Open();
    EXPECT_EQ(ListItems(), (std::vector<std::wstring>{L"AutoSelect"}));
    // CB_ERR means that nothing is selected, which differs from "AutoSelect" being selected at
    // index 0.
    EXPECT_EQ(Selection(), CB_ERR);
    EXPECT_TRUE(CancelEnabled());
    SendMessageW(window, WM_COMMAND, IDOK, 0);
    // The missing selection reads as CB_ERR, which is -1, and the usual minus one makes it -2. The
    // fake records the value before refusing it, so the attempt can be seen here.
    EXPECT_EQ(encoder.written, (std::vector<LONG>{-2}));
}

TEST_F(CudaDialog, AFailedDescriptionShowsTheFailureText) {
    encoder.describes = false;
    Open();
    wchar_t text[256] = {};
    GetDlgItemTextW(window, IDC_CUDA_DESCRIPTION, text, 256);
    EXPECT_STREQ(text, kCudaInfoFailedText);
    // The literal is compared as well as the constant, so a changed constant doesn't pass
    // unnoticed.
    EXPECT_STREQ(text, L"FAILED to get the System Info!");
}

TEST_F(CudaDialog, DevicesCountedButNotQueryableEndTheList) {
    encoder.gpus = {L"GeForce A"};
    // One GPU and two extra make a reported count of 3, but the query for device 1 already fails,
    // so the list ends after "GeForce A".
    encoder.extraCount = 2;
    encoder.preferred = 0;
    Open();
    EXPECT_EQ(ListItems(), (std::vector<std::wstring>{L"AutoSelect", L"GeForce A"}));
    // Preferred GPU 0 would stand at index 1. Nothing is selected, because the failing device ends
    // the initialisation before a selection is made.
    EXPECT_EQ(Selection(), CB_ERR) << "the initialisation stopped at the failing device";
}

// The description's control is as high as its lines (+5 pixels) in the
// dialog's font; the label, the list and the buttons move below it and the
// dialog's client area ends under the buttons.
TEST_F(CudaDialog, TheLayoutFollowsTheDescriptionsHeight) {
    struct Case {
        int lines;
    };
    for (const Case c : {Case{1}, Case{12}, Case{30}}) {
        SCOPED_TRACE(c.lines);
        std::wstring description;
        // The line break goes before every line but the first, so the text has exactly c.lines
        // lines and no empty one at its end.
        for (int i = 0; i < c.lines; ++i) description += (i ? L"\n" : L"") + std::wstring(L"line ") + std::to_wstring(i);
        encoder.systemText = description;
        Open();
        HDC dc = GetDC(window);
        // GetTextMetricsW measures the font selected into the device context, so the dialog's font
        // has to be selected first. The old one is put back before the context is released.
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
        TEXTMETRICW metrics = {};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(window, dc);

        const RECT text = ClientRectOf(IDC_CUDA_DESCRIPTION);
        const RECT label = ClientRectOf(IDC_CUDA_DEVICE_LABEL);
        const RECT list = ClientRectOf(IDC_CUDA_DEVICE_LIST);
        const RECT ok = ClientRectOf(IDOK);
        const RECT cancel = ClientRectOf(IDC_CUDA_CANCEL);
        // With a font 16 pixels high, for example, 12 lines give 12 * 16 + 5 = 197.
        const int height = c.lines * metrics.tmHeight + 5;
        EXPECT_EQ(g_nCudaInfoTextHeight, c.lines * metrics.tmHeight);
        EXPECT_EQ(text.bottom - text.top, height);
        EXPECT_EQ(label.top, text.top + height + 5);
        EXPECT_EQ(list.top, text.top + height + 5);
        const int listHeight = list.bottom - list.top;
        // The 10 is two gaps of 5, one between description and list and one between list and
        // buttons.
        EXPECT_EQ(ok.top, text.top + height + listHeight + 10);
        EXPECT_EQ(cancel.top, ok.top);
        RECT client = {};
        GetClientRect(window, &client);
        EXPECT_EQ(client.bottom, cancel.bottom + 5) << "a margin of 5 under the buttons";
        // The function returns the client height it arrived at, and a second run with the same
        // text height must give the same one.
        EXPECT_EQ(LayoutCudaInfoDialog(window, g_nCudaInfoTextHeight), client.bottom) << "laying out again moves nothing";
        DestroyWindow(window);
        // Cleared so that TearDown doesn't destroy the window of the last round a second time.
        window = nullptr;
    }
}

// Modal, as the settings page's "CUDA Info" button runs it: the module-wide
// pointer is set only while the dialog is open.
TEST(CudaModalDialog, OkEndsWithOneAndWritesWhileThePointerIsSet) {
    // ShowCudaInfoDialog returns only when the dialog ends, so a dialog that is never answered
    // would hang the test; hence the watchdog.
    testsupport::RunWithWatchdog("CUDA dialog", 20000, [] {
        FakeCudaEncoder encoder;
        encoder.gpus = {L"GeForce A", L"Quadro B"};
        IQVH264Encoder* duringDialog = nullptr;
        // Has to exist before the modal call below, which blocks this function until the driver's
        // callback has answered the dialog.
        ActivationDriver driver([&](HWND window) {
            duringDialog = g_pCudaInfoEncoder;
            // No CBN_SELCHANGE follows here, so the value written shows that OK reads the
            // selection from the list itself.
            SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_SETCURSEL, 2, 0);
            // Posted, not sent, so that this callback returns before the dialog handles OK in its
            // own message loop.
            PostMessageW(window, WM_COMMAND, IDOK, 0);
        });
        EXPECT_EQ(ShowCudaInfoDialog(GetModuleHandleW(nullptr), nullptr, &encoder), 1);
        EXPECT_EQ(duringDialog, &encoder);
        EXPECT_EQ(g_pCudaInfoEncoder, nullptr);
        EXPECT_EQ(encoder.written, (std::vector<LONG>{1}));
        EXPECT_EQ(encoder.references, 1);
    });
}

namespace {

// The settings page's filter with two GPUs behind it.
class GpuRecordingEncoder : public RecordingEncoder {
public:
    // Tolerates null for the outputs it fills and leaves the last two untouched. The count of 2
    // makes the dialog ask for devices 0 and 1.
    STDMETHODIMP GetCUDAInfo(LONG* count, BSTR* description, LONG*, LONG*) override {
        if (count) *count = 2;
        if (description) *description = SysAllocString(L"two GPUs");
        return S_OK;
    }
    STDMETHODIMP GetCUDADeviceSettings(LONG device, BSTR* name, BSTR*, LONG*, LONG*, LONG*, LONG*) override {
        if (name) *name = SysAllocString(device == 0 ? L"GeForce A" : L"Quadro B");
        return S_OK;
    }
    STDMETHODIMP get_PreferredCUDADevice(LONG* value) override {
        *value = -1;
        return S_OK;
    }
    // Records the call as text and stores nothing, so the getter goes on answering -1 after a
    // write.
    STDMETHODIMP put_PreferredCUDADevice(LONG value) override {
        calls.push_back("put_PreferredCUDADevice " + std::to_string(value));
        return S_OK;
    }
};

}  // namespace

// The settings page's "CUDA Info" button runs the dialog over the page; its
// OK writes the GPU at once and leaves the page clean.
TEST(SettingsPageCudaInfo, TheButtonRunsTheDialogWhoseOkWritesTheGpuAtOnce) {
    testsupport::RunWithWatchdog("CUDA dialog over the settings page", 20000, [] {
        GpuRecordingEncoder encoder;
        HostedSettingsPage page(encoder);
        ASSERT_TRUE(page.Active());
        // Opening the page may already have recorded calls and status changes. Both records are
        // emptied so that the checks below see only what the button caused.
        encoder.calls.clear();
        page.site.statusChanges.clear();
        std::vector<std::wstring> listed;
        HWND owner = nullptr;
        ActivationDriver driver([&](HWND window) {
            // The driver reports other activated windows too, so anything without the dialog's
            // caption is left alone.
            if (WindowText(window) != L"NVIDIA CUDA Info") return;
            // Has to be read while the dialog exists, since its handle is of no use once OK has
            // closed it.
            owner = GetWindow(window, GW_OWNER);
            const LRESULT count = SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < count; ++i) {
                wchar_t text[64] = {};
                SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
                listed.push_back(text);
            }
            SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_SETCURSEL, 2, 0);
            PostMessageW(window, WM_COMMAND, IDOK, 0);
        });
        page.Click(IDC_CUDA_INFO);
        EXPECT_EQ(listed, (std::vector<std::wstring>{L"AutoSelect", L"GeForce A", L"Quadro B"}));
        EXPECT_EQ(owner, GetAncestor(page.Dialog(), GA_ROOT)) << "modal over the page's frame";
        // Index 2 gives device 1. Comparing the whole list also proves that the page wrote no
        // other setting along with it.
        EXPECT_EQ(encoder.calls, std::vector<std::string>{"put_PreferredCUDADevice 1"});
        EXPECT_EQ(page.Page()->IsPageDirty(), S_FALSE);
        EXPECT_TRUE(page.site.statusChanges.empty());
        EXPECT_EQ(g_pCudaInfoEncoder, nullptr);
    });
}
