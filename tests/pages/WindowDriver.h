#pragma once
// Drives the modal windows of the calling thread: a CBT hook hands every
// window that becomes active (a modal dialog, a message box) to a callback,
// which answers it by posting messages, as a user would.
#include <windows.h>

#include <functional>
#include <string>

class ActivationDriver {
public:
    explicit ActivationDriver(std::function<void(HWND)> onActivate);
    ~ActivationDriver();
    ActivationDriver(const ActivationDriver&) = delete;
    ActivationDriver& operator=(const ActivationDriver&) = delete;

private:
    static LRESULT CALLBACK HookProc(int code, WPARAM wParam, LPARAM lParam);
    std::function<void(HWND)> m_onActivate;
    HHOOK m_hook = nullptr;
    ActivationDriver* m_previous = nullptr;
};

std::wstring WindowText(HWND window);
// The texts of a dialog's static controls, one after another, each ended by
// a line feed (a message box's text is the one that is not its icon).
std::wstring StaticTexts(HWND dialog);
