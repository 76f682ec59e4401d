#pragma once
// IFilterNameSource: a filter that tells its pages its display name, which
// names the help they open. The encoder filter does not answer it; its pages
// then use the filter's own name.

#include <windows.h>
#include <oleauto.h>

extern const IID IID_IFilterNameSource;

struct IFilterNameSource : public IUnknown {
    // The display name as a new BSTR, the caller's to free.
    virtual HRESULT STDMETHODCALLTYPE GetFilterName(BSTR* name) = 0;
};

// The name of the object's filter (at most 259 characters, 260 with the
// terminator) into `name`; "ORVO H264 Encoder (4.0)" when the object does not
// answer IFilterNameSource or gives no name.
void ReadFilterDisplayName(IUnknown* object, wchar_t* name);
