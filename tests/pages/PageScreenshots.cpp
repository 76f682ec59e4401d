// Screenshots of the pages and dialogs in their main states, as PNG files for
// people to look at: page_screenshots <png folder> [<raw folder>]. With a raw
// folder each picture is also written as plain RGB bytes (<name>.rgb), so a
// check can compare what an independent PNG decoder reads with what was
// captured. Exit code 0 when every picture was written.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CudaInfoDialog.h"
#include "DateTimeSelector.h"
#include "FakeEncoderControl.h"
#include "H264EncoderPropertiesAbout.h"
#include "PageResources.h"
#include "PageSiteHost.h"
#include "SettingsPageHost.h"
#include "WindowCapture.h"
#include "png_writer.h"

namespace {

std::wstring g_pngFolder, g_rawFolder;
int g_failures = 0;

void Save(const wchar_t* name, HWND window) {
    WindowPicture picture;
    if (!window || !CaptureWindow(window, &picture)) {
        fwprintf(stderr, L"page_screenshots: %ls: no picture\n", name);
        ++g_failures;
        return;
    }
    const std::wstring png = g_pngFolder + L"\\" + name + L".png";
    if (!testsupport::WritePng(png, picture.width, picture.height, picture.rgb)) {
        fwprintf(stderr, L"page_screenshots: %ls: cannot write\n", png.c_str());
        ++g_failures;
        return;
    }
    if (!g_rawFolder.empty()) {
        const std::wstring raw = g_rawFolder + L"\\" + name + L".rgb";
        FILE* file = _wfopen(raw.c_str(), L"wb");
        if (!file || fwrite(picture.rgb.data(), 1, picture.rgb.size(), file) != picture.rgb.size()) ++g_failures;
        if (file) fclose(file);
        wprintf(L"%ls %dx%d\n", name, picture.width, picture.height);
    }
}

// A modeless copy of a modal dialog, placed away from the screen's corner.
HWND OpenDialog(int id, DLGPROC procedure, LPARAM parameter) {
    HWND window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), nullptr, procedure, parameter);
    if (window) SetWindowPos(window, HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    return window;
}

void CudaDialogShots() {
    struct Shot {
        const wchar_t* name;
        bool engine;
    };
    for (const Shot shot : {Shot{L"cuda-info", true}, Shot{L"cuda-info-no-engine", false}}) {
        FakeCudaEncoder encoder;
        encoder.engine = shot.engine;
        encoder.gpus = {L"NVIDIA GeForce GTX 1080", L"NVIDIA Quadro P4000"};
        encoder.preferred = 1;
        encoder.systemText =
            L"NVIDIA display driver: 390.77 (required 347.88 or later)\n"
            L"CUDA devices: 2\n\n"
            L"Device 0: NVIDIA GeForce GTX 1080\n  Compute capability 6.1, 20 multiprocessors, 1733 MHz\n"
            L"  Memory 8192 MB, load 3 %, 41 C\n\n"
            L"Device 1: NVIDIA Quadro P4000\n  Compute capability 6.1, 14 multiprocessors, 1480 MHz\n"
            L"  Memory 8192 MB, load 0 %, 35 C";
        g_pCudaInfoEncoder = &encoder;
        g_nCudaInfoTextHeight = 0;
        HWND window = OpenDialog(IDD_CUDA_INFO, CudaInfoDialogProc, 0);
        Save(shot.name, window);
        if (window) DestroyWindow(window);
        g_pCudaInfoEncoder = nullptr;
    }
}

void DateSelectorShots() {
    CDateTimeSelector selector;
    selector.m_date = DateParts{5, 7, 2015, 3, 7, 9, false};
    HWND window = OpenDialog(IDD_DATE_TIME_SELECTOR, DateTimeDialogProc, reinterpret_cast<LPARAM>(&selector));
    Save(L"date-selector-valid", window);
    if (!window) return;
    SetDlgItemTextW(window, IDC_DAY, L"31");
    SetDlgItemTextW(window, IDC_MONTH, L"4");
    Save(L"date-selector-invalid", window);
    DestroyWindow(window);
}

// A page as a property frame shows it: connected, activated over a sheet of
// the page's size, with the page site of our own.
void PageShot(const wchar_t* name, IPropertyPage* page, IUnknown* object) {
    pagetest::RecordingPageSite site;
    PROPPAGEINFO info = {};
    if (FAILED(page->SetPageSite(&site)) || FAILED(page->GetPageInfo(&info))) {
        Save(name, nullptr);
        return;
    }
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszHelpFile);
    CoTaskMemFree(info.pszDocString);
    pagetest::SheetWindow sheet(info.size.cx, info.size.cy);
    RECT rect = {0, 0, info.size.cx, info.size.cy};
    if (SUCCEEDED(page->SetObjects(1, &object)) && SUCCEEDED(page->Activate(sheet.window, &rect, FALSE))) {
        Save(name, sheet.window);
        page->Deactivate();
    } else {
        Save(name, nullptr);
    }
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
}

void AboutPageShot() {
    HRESULT hr = S_OK;
    CUnknown* object = CH264EncoderPropertiesAbout::CreateInstance(nullptr, &hr);
    IPropertyPage* page = nullptr;
    if (object) object->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page));
    if (!page) {
        Save(L"about", nullptr);
        return;
    }
    FakeEncoderControl filter;
    PageShot(L"about", page, &filter);
    page->Release();
}

// The settings page stopped (everything offered) and running (only what the
// encoder takes on the fly), on a machine with Quick Sync hardware and an
// NVIDIA engine.
void SettingsPageShots() {
    struct Shot {
        const wchar_t* name;
        FILTER_STATE state;
    };
    for (const Shot shot : {Shot{L"settings-stopped", State_Stopped}, Shot{L"settings-running", State_Running}}) {
        RecordingEncoder encoder;
        encoder.state = shot.state;
        encoder.settings.capability = 2 | 4;
        encoder.settings.precisionTimeStamp = true;
        encoder.settings.startValue = 1435935600000000.0;
        HostedSettingsPage page(encoder);
        if (!page.Active()) {
            Save(shot.name, nullptr);
            continue;
        }
        // The page at its own size, in a frame shown without activation.
        PROPPAGEINFO info = {};
        if (SUCCEEDED(page.Page()->GetPageInfo(&info))) {
            RECT rect = {0, 0, info.size.cx, info.size.cy};
            page.Page()->Move(&rect);
            CoTaskMemFree(info.pszTitle);
            CoTaskMemFree(info.pszHelpFile);
            CoTaskMemFree(info.pszDocString);
        }
        SetWindowPos(GetParent(page.Dialog()), HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        Save(shot.name, page.Dialog());
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fwprintf(stderr, L"usage: page_screenshots <png folder> [<raw folder>]\n");
        return 2;
    }
    g_pngFolder = argv[1];
    if (argc > 2) g_rawFolder = argv[2];
    CreateDirectoryW(g_pngFolder.c_str(), nullptr);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    OleInitialize(nullptr);
    SettingsPageShots();
    AboutPageShot();
    CudaDialogShots();
    DateSelectorShots();
    OleUninitialize();
    return g_failures ? 1 : 0;
}
