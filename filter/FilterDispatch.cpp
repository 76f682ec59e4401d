/*
 * Answers the IDispatch calls of the filter from the type library inside its own module. The type
 * information is loaded on first use under a lock and then kept; name lookup and Invoke each
 * borrow a reference through GetTypeInfoFromModule and release it after the call.
 */
#include "FilterDispatch.h"

#include "QVH264Encoder.h"

namespace {

// The module whose code this is: the product's DLL, or a test program that
// carries the same type library.
HMODULE ThisModule() {
    HMODULE module = nullptr;
    // The function's own address identifies the module. The reference count stays unchanged, so
    // there is no handle to free.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

CFilterDispatchImpl::~CFilterDispatchImpl() {
    if (m_pTypeInfo) m_pTypeInfo->Release();
}

HRESULT CFilterDispatchImpl::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CFilterDispatchImpl::GetTypeInfoFromModule(UINT index, ITypeInfo** typeInfo) {
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
    CAutoLock lock(&m_lock);
    if (!m_pTypeInfo) {
        WCHAR path[MAX_PATH + 1] = {};
        const DWORD length = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
        // A return value equal to the buffer size means that the path was cut off.
        if (length == 0 || length >= MAX_PATH) {
            const DWORD error = GetLastError();
            // HRESULT_FROM_WIN32(0) would be S_OK, so a missing error code is replaced to keep
            // this path a failure.
            return error ? HRESULT_FROM_WIN32(error) : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        }
        ITypeLib* library = nullptr;
        HRESULT hr = LoadTypeLib(path, &library);
        if (FAILED(hr)) return hr;
        hr = library->GetTypeInfoOfGuid(IID_IQVH264Encoder, &m_pTypeInfo);
        // The type information stays valid without this reference to its library.
        library->Release();
        if (FAILED(hr)) {
            m_pTypeInfo = nullptr;
            return hr;
        }
    }
    // This reference belongs to the caller; the member's own lasts until the destructor.
    m_pTypeInfo->AddRef();
    *typeInfo = m_pTypeInfo;
    return S_OK;
}

HRESULT CFilterDispatchImpl::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) {
    ITypeInfo* info = nullptr;
    HRESULT hr = GetTypeInfoFromModule(0, &info);
    if (FAILED(hr)) return hr;
    hr = info->GetIDsOfNames(names, count, ids);
    info->Release();
    return hr;
}

HRESULT CFilterDispatchImpl::Invoke(void* object, DISPID id, REFIID iid, WORD flags, DISPPARAMS* params,
                                    VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
    // IDispatch reserves this parameter, and it must be IID_NULL.
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = GetTypeInfoFromModule(0, &info);
    if (FAILED(hr)) return hr;
    hr = info->Invoke(object, id, flags, params, result, exception, argumentError);
    info->Release();
    return hr;
}
