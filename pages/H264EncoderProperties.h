#pragma once
// The encoder filter's settings page "ORVO H264 Encoder Control", as far as
// the module's class table needs it: an object it can create under its class
// id. It answers IUnknown only until its dialog is built; a property frame
// asked to show it gets E_NOINTERFACE, not a crash.
#include <windows.h>

#include "dshow/Unknown.h"

extern const WCHAR kH264EncoderPropertiesName[];  // "ORVO H264 Encoder Control"

class CH264EncoderProperties : public CUnknown {
public:
    // Null, with E_OUTOFMEMORY stored, when the page cannot be allocated.
    static CUnknown* WINAPI CreateInstance(IUnknown* outer, HRESULT* phr);
    explicit CH264EncoderProperties(IUnknown* outer);
};
