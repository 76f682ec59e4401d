#pragma once
// The property sheet's Help (WM_HELP) for the active page: while a page is
// active, the sheet's window procedure is chained so that help for the
// page's filter opens. The hook's record hangs on the sheet as a window
// property of our own, so nothing is read from the sheet's user data, which
// belongs to the host.

#include <windows.h>

HRESULT SubclassPropertySheetForHelp(HWND pageWindow, const wchar_t* name, BOOL transform);
int UnsubclassPropertySheet(HWND pageWindow);
LRESULT CALLBACK PropertySheetHelpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
