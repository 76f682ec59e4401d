#pragma once
// IDispatch of the filter's control interface, answered from the type library
// embedded in this module: the type information of IQVH264Encoder is loaded
// once and kept for the life of the filter.

#include <windows.h>
#include <oaidl.h>

#include "dshow/CritSec.h"

class CFilterDispatchImpl {
public:
    CFilterDispatchImpl() = default;
    ~CFilterDispatchImpl();
    CFilterDispatchImpl(const CFilterDispatchImpl&) = delete;
    CFilterDispatchImpl& operator=(const CFilterDispatchImpl&) = delete;

    HRESULT GetTypeInfoCount(UINT* count);
    // E_POINTER, TYPE_E_ELEMENTNOTFOUND for an index other than 0, or the
    // failure of finding the module or loading its library.
    HRESULT GetTypeInfoFromModule(UINT index, ITypeInfo** typeInfo);
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids);
    // object: the IQVH264Encoder pointer the call is made on.
    HRESULT Invoke(void* object, DISPID id, REFIID iid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError);

private:
    ITypeInfo* m_pTypeInfo = nullptr;
    CCritSec m_lock;  // the first calls may come from several threads
};
