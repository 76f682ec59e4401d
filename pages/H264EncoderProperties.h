#pragma once
// The encoder filter's two property pages, the settings page "ORVO H264
// Encoder Control" and the About page "ORVO H264 Encoder Control About", as
// far as the module's class table needs them: objects it can create under
// their class ids. They answer IUnknown only until their dialogs are built;
// a property frame asked to show them gets E_NOINTERFACE, not a crash.
#include <windows.h>

#include "dshow/Unknown.h"

extern const WCHAR kH264EncoderPropertiesName[];       // "ORVO H264 Encoder Control"
extern const WCHAR kH264EncoderPropertiesAboutName[];  // "ORVO H264 Encoder Control About"

class CH264EncoderProperties : public CUnknown {
public:
    // Null, with E_OUTOFMEMORY stored, when the page cannot be allocated.
    static CUnknown* WINAPI CreateInstance(IUnknown* outer, HRESULT* phr);
    explicit CH264EncoderProperties(IUnknown* outer);
};

class CH264EncoderPropertiesAbout : public CUnknown {
public:
    static CUnknown* WINAPI CreateInstance(IUnknown* outer, HRESULT* phr);
    explicit CH264EncoderPropertiesAbout(IUnknown* outer);
};
