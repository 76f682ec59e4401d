#pragma once
// A page site of our own and a host window for hosting a property page as a
// property frame would (Wine's frame never calls Apply or IsPageDirty).
#include <windows.h>
#include <ocidl.h>

#include <vector>

namespace pagetest {

class RecordingPageSite : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyPageSite)) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&references)); }
    STDMETHODIMP OnStatusChange(DWORD flags) override {
        statusChanges.push_back(flags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        if (!locale) return E_POINTER;
        *locale = GetUserDefaultLCID();
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** container) override {
        if (container) *container = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

    LONG references = 1;
    std::vector<DWORD> statusChanges;
};

// A top-level window standing in for the frame's sheet: the page's parent.
// Shown without being activated: Wine then leaves it to itself instead of
// waiting for a window manager when it goes.
struct SheetWindow {
    explicit SheetWindow(int width = 600, int height = 700) {
        window = CreateWindowExW(WS_EX_CONTROLPARENT, L"Static", L"sheet", WS_POPUP, 40, 40, width, height, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        if (window) SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
    ~SheetWindow() {
        if (window) DestroyWindow(window);
    }
    SheetWindow(const SheetWindow&) = delete;
    SheetWindow& operator=(const SheetWindow&) = delete;
    HWND window = nullptr;
};

}  // namespace pagetest
