// The property frame host: opens the encoder filter's property pages the way a
// host application does (ISpecifyPropertyPages, then OleCreatePropertyFrame
// on a filter instance), so that a person can look at the pages under Wine.
// The filter and its pages come from the product module; the pages' classes
// are made known to COM for this process only, so nothing is registered.
//   property_frame [--module PATH]; --help says more.
// Exit codes: 0 the frame was shown and closed, 1 failure, 2 bad options.
#include <windows.h>
#include <dshow.h>
#include <olectl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "H264Encoder.h"
#include "../EncoderModuleLoader.h"

namespace {

const wchar_t kUsage[] =
    L"usage: property_frame [--module PATH]\n"
    L"  Shows the property pages of the encoder filter in a property frame and returns when\n"
    L"  the frame is closed. Needs a display (DISPLAY); under Wine a virtual desktop gives the\n"
    L"  frame a title bar: wine explorer /desktop=pages,800x700 property_frame.exe\n"
    L"  --module PATH   the encoder module (default: QVH264Encoder.ax beside this program,\n"
    L"                  else the build's filter/module folder)\n";

int Fail(const wchar_t* what, HRESULT hr) {
    fwprintf(stderr, L"property_frame: %ls (0x%08lx)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

using GetClassObjectFunction = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

// Makes the module's class known to COM in this process, as if registered.
HRESULT PublishClass(GetClassObjectFunction getClassObject, REFCLSID clsid, DWORD* cookie) {
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
    factory->Release();
    return hr;
}

int ShowFrame(HMODULE module) {
    auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject) return Fail(L"the module has no DllGetClassObject", E_NOINTERFACE);

    IClassFactory* factory = nullptr;
    IBaseFilter* filter = nullptr;
    HRESULT hr = getClassObject(CLSID_QVH264Encoder, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        factory->Release();
    }
    if (FAILED(hr)) return Fail(L"the encoder filter cannot be made", hr);

    int status = 1;
    ISpecifyPropertyPages* specify = nullptr;
    CAUUID pages = {0, nullptr};
    std::vector<DWORD> cookies;
    do {
        hr = filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
        if (SUCCEEDED(hr)) hr = specify->GetPages(&pages);
        if (FAILED(hr)) { status = Fail(L"the filter names no property pages", hr); break; }
        for (ULONG i = 0; i < pages.cElems && SUCCEEDED(hr); ++i) {
            DWORD cookie = 0;
            hr = PublishClass(getClassObject, pages.pElems[i], &cookie);
            if (SUCCEEDED(hr)) cookies.push_back(cookie);
        }
        if (FAILED(hr)) { status = Fail(L"a page's class cannot be made known", hr); break; }

        // Outside a graph the filter has no name of its own.
        FILTER_INFO info = {};
        filter->QueryFilterInfo(&info);
        if (info.pGraph) info.pGraph->Release();
        const wchar_t* caption = info.achName[0] ? info.achName : kH264EncoderFilterName;
        IUnknown* object = filter;
        hr = OleCreatePropertyFrame(nullptr, 0, 0, caption, 1, &object, pages.cElems, pages.pElems,
                                    GetUserDefaultLCID(), 0, nullptr);
        if (FAILED(hr)) { status = Fail(L"the property frame cannot be shown", hr); break; }
        status = 0;
    } while (false);

    for (DWORD cookie : cookies) CoRevokeClassObject(cookie);
    CoTaskMemFree(pages.pElems);
    if (specify) specify->Release();
    filter->Release();
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring modulePath;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--help" || a == L"-h") {
            fwprintf(stdout, L"%ls", kUsage);
            return 0;
        }
        if (a == L"--module" && i + 1 < argc) {
            modulePath = argv[++i];
            continue;
        }
        fwprintf(stderr, L"property_frame: unknown option %ls\n%ls", a.c_str(), kUsage);
        return 2;
    }
    const HRESULT hr = OleInitialize(nullptr);
    if (FAILED(hr)) return Fail(L"OLE cannot start", hr);
    int status = 1;
    if (HMODULE module = LoadEncoderModule(modulePath)) {
        status = ShowFrame(module);
    } else {
        status = Fail(L"the encoder module cannot be loaded", HRESULT_FROM_WIN32(GetLastError()));
    }
    OleUninitialize();
    return status;
}
