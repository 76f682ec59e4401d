/*
 * Runs a modal dialog in which a date and time are edited, validated as they change and kept in
 * m_date. ShowDateTimeDialog passes the object to DateTimeDialogProc, which stores it in the
 * window's user data and forwards messages to OnMessage. That fills the controls from m_date;
 * ValidateDateTimeFields reads them back, writes the summary line and takes the date when it is
 * valid.
 */
#include "DateTimeSelector.h"

#include <commctrl.h>

#include <cwchar>
#include <string>

#include "PageResources.h"

namespace {

void FromSystemTime(const SYSTEMTIME& time, DateParts* date) {
    date->day = time.wDay;
    date->month = time.wMonth;
    date->year = time.wYear;
    SetTwelveHourClock(time.wHour, date);
    date->minute = time.wMinute;
    date->second = time.wSecond;
}

std::wstring FieldText(HWND dialog, int id) {
    // Longer text is cut to 31 characters, and a failed read leaves the string empty.
    wchar_t text[32] = {};
    GetDlgItemTextW(dialog, id, text, 32);
    return text;
}

}  // namespace

void GetCurrentUtcDateParts(DateParts* date) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    FromSystemTime(now, date);
}

// Starts from local time, while GetCurrentUtcDateParts answers in UTC.
CDateTimeSelector::CDateTimeSelector() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    FromSystemTime(now, &m_date);
}

INT_PTR CDateTimeSelector::ShowDateTimeDialog(HINSTANCE module, int dialogId, HWND parent) {
    // The up-down class has to be registered before a dialog with spin controls is created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&controls);
    return DialogBoxParamW(module, MAKEINTRESOURCEW(dialogId), parent, DateTimeDialogProc,
                           reinterpret_cast<LPARAM>(this));
}

// errorText may be null; otherwise it must have room for 260 characters.
BOOL CDateTimeSelector::ValidateDateTimeFields(wchar_t* errorText) {
    DateFieldTexts fields{FieldText(m_hWnd, IDC_MONTH), FieldText(m_hWnd, IDC_DAY),    FieldText(m_hWnd, IDC_YEAR),
                          FieldText(m_hWnd, IDC_HOUR),  FieldText(m_hWnd, IDC_MINUTE), FieldText(m_hWnd, IDC_SECOND)};
    // Index 0 is AM. With no selection the list answers -1, which counts as PM.
    const bool pm = SendDlgItemMessageW(m_hWnd, IDC_AM_PM, CB_GETCURSEL, 0, 0) != 0;
    // The :: is needed because this member hides the free function of the same name.
    DateValidation result = ::ValidateDateTimeFields(fields, pm);
    SetDlgItemTextW(m_hWnd, IDC_DATE_SUMMARY, result.summary.substr(0, 259).c_str());
    if (errorText) {
        wcsncpy(errorText, result.errorText.c_str(), 259);
        // wcsncpy writes no terminator when the text fills the count.
        errorText[259] = L'\0';
    }
    // A valid date is taken at each validation, not just on OK; an invalid one leaves the last
    // valid date in place.
    if (result.valid) m_date = result.date;
    return result.valid;
}

INT_PTR CDateTimeSelector::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // The values are copied out of m_date before the controls are written, because those
        // writes can validate and replace m_date midway. The day spin goes up to 31 whatever the
        // month; validation applies the month's length.
        struct Field { int spin, edit, low, high, value; } fields[] = {
            {IDC_HOUR_SPIN, IDC_HOUR, 1, 12, m_date.hour},
            {IDC_MINUTE_SPIN, IDC_MINUTE, 0, 59, m_date.minute},
            {IDC_SECOND_SPIN, IDC_SECOND, 0, 59, m_date.second},
            {IDC_MONTH_SPIN, IDC_MONTH, 1, 12, m_date.month},
            {IDC_DAY_SPIN, IDC_DAY, 1, 31, m_date.day},
            {IDC_YEAR_SPIN, IDC_YEAR, kFirstSelectableYear, kLastSelectableYear, m_date.year},
        };
        // AM/PM first: each number written below is an edit change that
        // validates, and a valid date is taken with the list's selection.
        SendDlgItemMessageW(m_hWnd, IDC_AM_PM, CB_RESETCONTENT, 0, 0);
        SendDlgItemMessageW(m_hWnd, IDC_AM_PM, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"AM"));
        SendDlgItemMessageW(m_hWnd, IDC_AM_PM, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"PM"));
        SendDlgItemMessageW(m_hWnd, IDC_AM_PM, CB_SETCURSEL, m_date.am ? 0 : 1, 0);
        for (const Field& f : fields) {
            // The range comes before the position, since the control limits a position to its
            // current range.
            SendDlgItemMessageW(m_hWnd, f.spin, UDM_SETRANGE32, f.low, f.high);
            SendDlgItemMessageW(m_hWnd, f.spin, UDM_SETPOS32, 0, f.value);
            // Writes plain digits; ReadDateFieldNumber would read a text with a thousands
            // separator as 0.
            SetDlgItemInt(m_hWnd, f.edit, static_cast<UINT>(f.value), FALSE);
        }
        ValidateDateTimeFields(nullptr);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (id == IDOK) {
            wchar_t errorText[260];
            // Invalid fields keep the dialog open after the message.
            if (ValidateDateTimeFields(errorText)) {
                EndDialog(m_hWnd, 1);
            } else {
                MessageBoxW(m_hWnd, errorText, L"Invalid values", MB_OK);
            }
            return TRUE;
        }
        if (id == IDCANCEL || id == IDC_DATE_CANCEL) {
            EndDialog(m_hWnd, id);
            return TRUE;
        }
        // Relies on the ids of the edited fields lying between IDC_DAY and IDC_AM_PM; a field
        // outside that range would not be validated while it is edited.
        if (id >= IDC_DAY && id <= IDC_AM_PM && (code == EN_CHANGE || code == CBN_SELCHANGE))
            ValidateDateTimeFields(nullptr);
        return FALSE;
    }
    case WM_CTLCOLORSTATIC:
        // The returned brush paints the summary's background white.
        if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_DATE_SUMMARY)
            return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK DateTimeDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* selector = reinterpret_cast<CDateTimeSelector*>(lParam);
        if (selector == nullptr) return FALSE;
        // Stored before OnMessage runs, because its writes to the controls send WM_COMMAND back
        // through this procedure, which then needs the selector and its m_hWnd.
        SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
        selector->m_hWnd = window;
        return selector->OnMessage(message, wParam, lParam);
    }
    // The dialog is ours: its user data holds our selector from WM_INITDIALOG on.
    auto* selector = reinterpret_cast<CDateTimeSelector*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, find no selector yet and get
    // the default handling.
    if (selector == nullptr) return FALSE;
    return selector->OnMessage(message, wParam, lParam);
}
