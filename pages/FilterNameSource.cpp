/*
 * Gives a filter's display name to its pages: the default is written first, and a name the object
 * supplies itself then replaces it.
 */
#include "FilterNameSource.h"

#include <cwchar>

const IID IID_IFilterNameSource = {0xdaecd9d5, 0xa9b7, 0x409f, {0x90, 0x7f, 0x14, 0x1c, 0x57, 0x11, 0x30, 0xbb}};

namespace {
const wchar_t kEncoderFilterName[] = L"ORVO H264 Encoder (4.0)";
}

void ReadFilterDisplayName(IUnknown* object, wchar_t* name) {
    wcscpy(name, kEncoderFilterName);
    IFilterNameSource* source = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IFilterNameSource, reinterpret_cast<void**>(&source))) ||
        !source)
        return;
    BSTR given = nullptr;
    if (SUCCEEDED(source->GetFilterName(&given)) && given) {
        // wcsncpy adds no terminator when the name fills all 259 characters.
        wcsncpy(name, given, 259);
        name[259] = L'\0';
    }
    SysFreeString(given);
    source->Release();
}
