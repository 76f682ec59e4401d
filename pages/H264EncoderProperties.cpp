#include "H264EncoderProperties.h"

#include <new>

const WCHAR kH264EncoderPropertiesName[] = L"ORVO H264 Encoder Control";

namespace {

template <class Page>
CUnknown* CreatePage(IUnknown* outer, HRESULT* phr) {
    CUnknown* page = new (std::nothrow) Page(outer);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

}  // namespace

CH264EncoderProperties::CH264EncoderProperties(IUnknown* outer) : CUnknown(kH264EncoderPropertiesName, outer) {}

CUnknown* WINAPI CH264EncoderProperties::CreateInstance(IUnknown* outer, HRESULT* phr) {
    return CreatePage<CH264EncoderProperties>(outer, phr);
}
