/*
 * Shows the GPUs in a modal dialog and hands the chosen one back to the filter. ShowCudaInfoDialog
 * publishes the encoder in a global for the dialog procedure, which runs inside that call. The
 * description is measured on WM_SETFONT and its height kept in a second global; WM_INITDIALOG then
 * lays out the controls, resizes the window and fills the list. List index 0 stands for the
 * automatic choice, so GPU n sits at index n + 1 when reading and when writing.
 */
#include "CudaInfoDialog.h"

#include "PageResources.h"

IQVH264Encoder* g_pCudaInfoEncoder = nullptr;
// 0 means not yet measured; InitDialog then measures for itself.
int g_nCudaInfoTextHeight = 0;

const wchar_t kCudaInfoFailedText[] = L"FAILED to get the System Info!";

namespace {

// The filter's system description, or the fixed failure text (never freed).
class SystemDescription {
public:
    explicit SystemDescription(IQVH264Encoder* encoder) {
        // Success without a string counts as failure too. The count then goes back to 0, so no GPU
        // is listed beside the failure text.
        if (SUCCEEDED(encoder->GetCUDAInfo(&m_count, &m_owned, nullptr, nullptr)) && m_owned) return;
        SysFreeString(m_owned);
        m_owned = nullptr;
        m_count = 0;
    }
    ~SystemDescription() { SysFreeString(m_owned); }
    // A copy would free the same BSTR a second time.
    SystemDescription(const SystemDescription&) = delete;
    SystemDescription& operator=(const SystemDescription&) = delete;

    // The pointer may be used only while this object lives.
    const wchar_t* Text() const { return m_owned ? m_owned : kCudaInfoFailedText; }
    LONG Count() const { return m_count; }

private:
    BSTR m_owned = nullptr;
    LONG m_count = 0;
};

// The height of the text as drawn in `dc`, breaking lines only at its own
// line ends.
int MeasureText(HDC dc, const wchar_t* text) {
    RECT bounds = {0, 0, 0, 0};
    // DT_CALCRECT computes the rectangle without drawing, and without DT_WORDBREAK the zero width
    // wraps nothing. DT_NOPREFIX keeps an ampersand as an ordinary character.
    DrawTextExW(dc, const_cast<wchar_t*>(text), -1, &bounds, DT_CALCRECT | DT_NOPREFIX, nullptr);
    return bounds.bottom - bounds.top;
}

// A control's rectangle in its dialog's client pixels.
RECT ClientRectOf(HWND window, int id) {
    RECT r = {};
    HWND control = GetDlgItem(window, id);
    GetWindowRect(control, &r);
    // GetWindowRect answers in screen coordinates; the rectangle is mapped as its two corner
    // points.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void MoveControlTo(HWND window, int id, int y) {
    const RECT r = ClientRectOf(window, id);
    SetWindowPos(GetDlgItem(window, id), nullptr, r.left, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// WM_SETFONT comes before the controls exist: the description is measured
// with the dialog's font so that WM_INITDIALOG can lay the dialog out.
void MeasureWithFont(HWND window, HFONT font) {
    // While the control does not exist this is null, and GetDC(nullptr) gives the screen's DC,
    // which is enough for measuring.
    HWND control = GetDlgItem(window, IDC_CUDA_DESCRIPTION);
    HDC dc = GetDC(control);
    if (!dc) return;
    // Restoring the saved state takes the dialog's font out of the DC again before it is released.
    const int saved = SaveDC(dc);
    SelectObject(dc, font);
    SystemDescription description(g_pCudaInfoEncoder);
    g_nCudaInfoTextHeight = MeasureText(dc, description.Text());
    RestoreDC(dc, saved);
    ReleaseDC(control, dc);
}

// FALSE from WM_INITDIALOG does not close the dialog; it tells Windows not to set the default
// focus. An early return thus leaves the dialog open with the steps done so far.
BOOL InitDialog(HWND window) {
    if (!g_pCudaInfoEncoder) return FALSE;
    SystemDescription description(g_pCudaInfoEncoder);
    if (g_nCudaInfoTextHeight == 0) {
        HWND control = GetDlgItem(window, IDC_CUDA_DESCRIPTION);
        HDC dc = GetDC(control);
        if (!dc) return FALSE;
        g_nCudaInfoTextHeight = MeasureText(dc, description.Text());
        ReleaseDC(control, dc);
    }
    const int clientHeight = LayoutCudaInfoDialog(window, g_nCudaInfoTextHeight);
    SetDlgItemTextW(window, IDC_CUDA_DESCRIPTION, description.Text());
    RECT frame = {}, client = {};
    GetWindowRect(window, &frame);
    GetClientRect(window, &client);
    // Window height minus client height is the caption and borders: a 300 pixel window with a 270
    // pixel client area that needs 350 becomes 380.
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left,
                 (frame.bottom - frame.top) - (client.bottom - client.top) + clientHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_RESETCONTENT, 0, 0);
    SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"AutoSelect"));
    for (LONG device = 0; device < description.Count(); ++device) {
        BSTR name = nullptr, friendly = nullptr;
        LONG usage = 0, current = 0, minimum = 0, maximum = 0;
        if (FAILED(g_pCudaInfoEncoder->GetCUDADeviceSettings(device, &name, &friendly, &usage, &current, &minimum,
                                                            &maximum))) {
            // Both strings are freed on either path; SysFreeString accepts null.
            SysFreeString(name);
            SysFreeString(friendly);
            return FALSE;
        }
        SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(name ? name : L""));
        SysFreeString(name);
        SysFreeString(friendly);
    }
    LONG preferred = -1;
    if (FAILED(g_pCudaInfoEncoder->get_PreferredCUDADevice(&preferred))) return FALSE;
    // -1, the automatic choice, selects index 0, and GPU 1 selects index 2. This holds only while
    // the list keeps its insertion order.
    SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_SETCURSEL, static_cast<WPARAM>(preferred + 1), 0);
    // CB_SETCURSEL sends no CBN_SELCHANGE, so Cancel stays disabled until the user picks an entry.
    EnableWindow(GetDlgItem(window, IDC_CUDA_CANCEL), FALSE);
    return TRUE;
}

}  // namespace

INT_PTR ShowCudaInfoDialog(HINSTANCE module, HWND parent, IQVH264Encoder* encoder) {
    // Must precede DialogBoxParamW, which delivers WM_SETFONT and WM_INITDIALOG before it returns.
    // The height is cleared so that an earlier dialog's value is not reused.
    g_pCudaInfoEncoder = encoder;
    g_nCudaInfoTextHeight = 0;
    const INT_PTR result =
        DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_CUDA_INFO), parent, CudaInfoDialogProc, 0);
    g_pCudaInfoEncoder = nullptr;
    return result;
}

// With the text at y 10 and textHeight 95, the label and list go to 115. A 20 pixel list puts the
// buttons at 140, and a 25 pixel Cancel button makes the result 170, which leaves 5 pixels below
// it.
int LayoutCudaInfoDialog(HWND window, int textHeight) {
    const int height = textHeight + 5;
    const RECT text = ClientRectOf(window, IDC_CUDA_DESCRIPTION);
    const int top = text.top;
    SetWindowPos(GetDlgItem(window, IDC_CUDA_DESCRIPTION), nullptr, text.left, top, text.right - text.left, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    MoveControlTo(window, IDC_CUDA_DEVICE_LABEL, top + height + 5);
    MoveControlTo(window, IDC_CUDA_DEVICE_LIST, top + height + 5);
    const RECT list = ClientRectOf(window, IDC_CUDA_DEVICE_LIST);
    const int listHeight = list.bottom - list.top;
    MoveControlTo(window, IDOK, top + height + listHeight + 10);
    MoveControlTo(window, IDC_CUDA_CANCEL, top + height + listHeight + 10);
    const RECT cancel = ClientRectOf(window, IDC_CUDA_CANCEL);
    return top + height + listHeight + (cancel.bottom - cancel.top) + 15;
}

INT_PTR CALLBACK CudaInfoDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETFONT:
        if (g_pCudaInfoEncoder && wParam) MeasureWithFont(window, reinterpret_cast<HFONT>(wParam));
        return FALSE;
    case WM_INITDIALOG:
        return InitDialog(window);
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == IDOK) {
            // No selection reads as -1, so the filter is offered -2 and refuses it.
            const LRESULT selected = SendDlgItemMessageW(window, IDC_CUDA_DEVICE_LIST, CB_GETCURSEL, 0, 0);
            // Undoes the shift of the list: index 0 gives -1 and index 2 gives GPU 1.
            if (g_pCudaInfoEncoder) g_pCudaInfoEncoder->put_PreferredCUDADevice(static_cast<LONG>(selected) - 1);
            EndDialog(window, 1);
            return TRUE;
        }
        // Esc arrives as IDCANCEL, so the dialog can be left while its Cancel button is disabled.
        if (id == IDCANCEL || id == IDC_CUDA_CANCEL) {
            EndDialog(window, id);
            return TRUE;
        }
        if (id == IDC_CUDA_DEVICE_LIST && HIWORD(wParam) == CBN_SELCHANGE) {
            EnableWindow(GetDlgItem(window, IDC_CUDA_CANCEL), TRUE);
            return TRUE;
        }
        return FALSE;
    }
    case WM_CTLCOLORSTATIC:
        // For this message the dialog procedure returns the brush itself instead of TRUE. A stock
        // brush need not be deleted.
        if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_CUDA_DESCRIPTION)
            return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
        return FALSE;
    default:
        return FALSE;
    }
}
