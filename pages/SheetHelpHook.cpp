/*
 * Chains a window procedure onto a property sheet so that WM_HELP opens the help of one filter.
 * SubclassPropertySheetForHelp allocates a record, hangs it on the sheet and swaps the procedure;
 * PropertySheetHelpProc finds the record again for each message. The record is freed by
 * UnsubclassPropertySheet or, failing that, when the sheet receives WM_NCDESTROY.
 */
#include "SheetHelpHook.h"

#include <cwchar>
#include <new>

#include "HelpLookup.h"
#include "HelpNames.h"

namespace {

const wchar_t kHookProperty[] = L"ORVO.SheetHelpHook";
const DWORD kHookTag = 0x4F56524F;  // "ORVO" in memory order

struct SheetHelpHook {
    DWORD tag = kHookTag;
    wchar_t name[kHelpPathChars] = {};
    HWND pageWindow = nullptr;
    WNDPROC previousProc = nullptr;
    BOOL transform = FALSE;
};

// The tag is compared before the record is used, so a property with other contents counts as no
// hook.
SheetHelpHook* FindHook(HWND sheet) {
    auto* hook = static_cast<SheetHelpHook*>(GetPropW(sheet, kHookProperty));
    return hook && hook->tag == kHookTag ? hook : nullptr;
}

void RemoveHook(HWND sheet, SheetHelpHook* hook) {
    SetWindowLongPtrW(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hook->previousProc));
    RemovePropW(sheet, kHookProperty);
    delete hook;
}

}  // namespace

LRESULT CALLBACK PropertySheetHelpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SheetHelpHook* hook = FindHook(window);
    if (hook == nullptr) return 0;
    if (message == WM_HELP) {
        wchar_t name[kHelpPathChars];
        // ShowFilterHelp may rewrite the name it is given, so it works on a copy and the record
        // keeps the original.
        wcscpy(name, hook->name);
        if (ShowFilterHelp(name, hook->transform != FALSE) != 0)
            CurrentHelpActions().ShowMessage(hook->name, L"Can't find help file.");
        return 1;
    }
    // Read before RemoveHook deletes the record, since the call below still needs it.
    WNDPROC previous = hook->previousProc;
    if (message == WM_NCDESTROY) RemoveHook(window, hook);  // the sheet goes before the page let go
    return CallWindowProcW(previous, window, message, wParam, lParam);
}

HRESULT SubclassPropertySheetForHelp(HWND pageWindow, const wchar_t* name, BOOL transform) {
    HWND sheet = GetParent(pageWindow);
    if (sheet == nullptr) return E_INVALIDARG;
    // A sheet already hooked keeps its first record, name included.
    if (FindHook(sheet)) return S_OK;
    auto* hook = new (std::nothrow) SheetHelpHook;
    if (hook == nullptr) return E_OUTOFMEMORY;
    if (name) {
        // wcsncpy adds no terminator when the name fills the count.
        wcsncpy(hook->name, name, kHelpPathChars - 1);
        hook->name[kHelpPathChars - 1] = L'\0';
    }
    hook->pageWindow = pageWindow;
    hook->transform = transform;
    // The record must be attached before the procedure is swapped, because the procedure reaches
    // it only through this property.
    if (!SetPropW(sheet, kHookProperty, hook)) {
        delete hook;
        return E_OUTOFMEMORY;
    }
    hook->previousProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PropertySheetHelpProc)));
    return S_OK;
}

int UnsubclassPropertySheet(HWND pageWindow) {
    HWND sheet = GetParent(pageWindow);
    if (sheet == nullptr) return 0;
    SheetHelpHook* hook = FindHook(sheet);
    // Only undo what is on top: a procedure chained after ours keeps ours alive.
    if (hook && GetWindowLongPtrW(sheet, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(PropertySheetHelpProc))
        RemoveHook(sheet, hook);
    return 0;
}
