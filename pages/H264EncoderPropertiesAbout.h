#pragma once
// The About page "ORVO H264 Encoder Control About": the maker's picture and a
// text with the product's version line. It changes no setting; like the
// settings page it gives the property sheet a working Help.

#include <windows.h>

#include "dshow/PropertyPage.h"

extern const WCHAR kH264EncoderPropertiesAboutName[];  // "ORVO H264 Encoder Control About"
// The maker's product web address shown on the page.
extern const WCHAR kMakerWebAddress[];

class CH264EncoderPropertiesAbout : public CBasePropertyPage {
public:
    // Null, with E_OUTOFMEMORY stored, when the page cannot be allocated.
    static CUnknown* WINAPI CreateInstance(IUnknown* outer, HRESULT* phr);
    explicit CH264EncoderPropertiesAbout(IUnknown* outer);

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP Help(LPCOLESTR helpDirectory) override;

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;

    // The filter's display name, for help.
    wchar_t m_szFilterName[260];
};
