#pragma once
// The modal "Date and Time Selector": six numbered fields with up-down
// controls, AM/PM, a summary that follows every keystroke, and OK only for a
// valid date in the years the filter accepts.

#include <windows.h>

#include "DateFields.h"

// The current UTC time in 12-hour form.
void GetCurrentUtcDateParts(DateParts* date);

class CDateTimeSelector {
public:
    // 1 January 1970 12:00:00 AM, then the current local time.
    CDateTimeSelector();

    // The dialog's end code: 1 after OK, 2 or the Cancel button's id otherwise.
    INT_PTR ShowDateTimeDialog(HINSTANCE module, int dialogId, HWND parent);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Reads and checks the fields, writes the summary; with an error text
    // buffer (260 characters) the bad fields are listed there.
    BOOL ValidateDateTimeFields(wchar_t* errorText);

    HWND m_hWnd = nullptr;
    DateParts m_date;
};

INT_PTR CALLBACK DateTimeDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
