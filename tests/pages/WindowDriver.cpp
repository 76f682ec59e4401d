/*
 * Keeps the current driver in a thread-local pointer, because the hook procedure is static and
 * receives no object, and adds helpers that read the text of the windows it reports.
 */
#include "WindowDriver.h"

namespace {
thread_local ActivationDriver* t_driver = nullptr;
}

// Remembers the driver it displaces, which the destructor puts back, so nested drivers must be
// destroyed in the reverse order of their creation.
ActivationDriver::ActivationDriver(std::function<void(HWND)> onActivate)
    : m_onActivate(std::move(onActivate)), m_previous(t_driver) {
    t_driver = this;
    m_hook = SetWindowsHookExW(WH_CBT, &ActivationDriver::HookProc, nullptr, GetCurrentThreadId());
}

ActivationDriver::~ActivationDriver() {
    if (m_hook) UnhookWindowsHookEx(m_hook);
    t_driver = m_previous;
}

LRESULT CALLBACK ActivationDriver::HookProc(int code, WPARAM wParam, LPARAM lParam) {
    ActivationDriver* driver = t_driver;
    // Only windows: Wine also reports an activation of no window.
    if (code == HCBT_ACTIVATE && driver && wParam) driver->m_onActivate(reinterpret_cast<HWND>(wParam));
    return CallNextHookEx(driver ? driver->m_hook : nullptr, code, wParam, lParam);
}

std::wstring WindowText(HWND window) {
    // Text beyond 1023 characters is cut, leaving room for the terminator.
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

std::wstring StaticTexts(HWND dialog) {
    std::wstring texts;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t className[32] = {};
        GetClassNameW(child, className, 32);
        if (lstrcmpiW(className, L"Static") != 0) continue;
        const std::wstring text = WindowText(child);
        if (!text.empty()) texts += text + L"\n";
    }
    return texts;
}
