#include "H264EncoderPropertiesAbout.h"

#include <shlwapi.h>

#include <cwchar>
#include <new>

#include "FilterNameSource.h"
#include "HelpLookup.h"
#include "PageResources.h"
#include "ProductVersion.h"
#include "SheetHelpHook.h"

const WCHAR kH264EncoderPropertiesAboutName[] = L"ORVO H264 Encoder Control About";
const WCHAR kMakerWebAddress[] = L"https://www.orvo.example";

namespace {
// The year the About text names.
const int kCopyrightYear = 2015;
const int kAboutTextLength = 512;
}  // namespace

CH264EncoderPropertiesAbout::CH264EncoderPropertiesAbout(IUnknown* outer)
    : CBasePropertyPage(kH264EncoderPropertiesAboutName, outer, IDD_ABOUT, IDS_ABOUT_TITLE) {
    ReadFilterDisplayName(nullptr, m_szFilterName);
}

CUnknown* WINAPI CH264EncoderPropertiesAbout::CreateInstance(IUnknown* outer, HRESULT* phr) {
    CUnknown* page = new (std::nothrow) CH264EncoderPropertiesAbout(outer);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

HRESULT CH264EncoderPropertiesAbout::OnConnect(IUnknown* object) {
    // The page needs no control interface: any object will do.
    ReadFilterDisplayName(object, m_szFilterName);
    return S_OK;
}

HRESULT CH264EncoderPropertiesAbout::OnActivate() {
    wchar_t format[kAboutTextLength] = {};
    GetDlgItemTextW(m_hwnd, IDC_ABOUT_TEXT, format, kAboutTextLength);
    // The template is the page's own resource text: the year, the address,
    // then the four version numbers.
    wchar_t text[kAboutTextLength] = {};
    wnsprintfW(text, kAboutTextLength, format, kCopyrightYear, kMakerWebAddress, static_cast<long>(PRODUCT_VERSION_MAJOR),
               static_cast<long>(PRODUCT_VERSION_MINOR), static_cast<long>(PRODUCT_VERSION_BUILD),
               static_cast<long>(PRODUCT_VERSION_REVISION));
    SubclassPropertySheetForHelp(m_hwnd, m_szFilterName, FALSE);
    SetDlgItemTextW(m_hwnd, IDC_ABOUT_TEXT, text);
    return S_OK;
}

HRESULT CH264EncoderPropertiesAbout::OnDeactivate() {
    UnsubclassPropertySheet(m_hwnd);
    return S_OK;
}

STDMETHODIMP CH264EncoderPropertiesAbout::Help(LPCOLESTR) {
    // The lookup may put another topic name in its buffer: the page keeps its own.
    wchar_t name[260];
    wcscpy(name, m_szFilterName);
    ShowFilterHelp(name, false);
    return S_OK;
}

STDMETHODIMP CH264EncoderPropertiesAbout::GetPageInfo(PROPPAGEINFO* info) {
    const HRESULT hr = CBasePropertyPage::GetPageInfo(info);
    if (FAILED(hr)) return hr;
    SetPageHelpFile(info, m_szFilterName);
    return S_OK;
}
