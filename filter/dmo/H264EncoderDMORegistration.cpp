/*
 * Writes and removes the registry entries through which hosts find and create the two encoders.
 * There are two separate layers: UpdateRegistry keeps the COM class key, with the module path and
 * the merit value, while RegisterEncoderDmo enters a class in the DMO category with its media
 * types. RegisterEncoderDmos runs the second layer for both classes through a function the caller
 * can replace. The layers share the class ids and names but do not call each other.
 */
#include "H264EncoderDMORegistration.h"

#include <dmo.h>
#include <uuids.h>

#include <initializer_list>
#include <string>

#include "H264EncoderDMO.h"
#include "H264MediaTypes.h"
#include "com/ClassRegistry.h"

const WCHAR kWindowsMediaVideoEncodeKey[] = L"Windows Media\\WMSDK\\VideoEncode";

namespace {

// What a Windows Media host reads to rank the encoders of a format.
const DWORD kWmsdkMerit = 256;

// The class key of a DMO: its name, the module as in-process server for
// both threading models, and its Windows Media merit. Registering replaces
// the whole key; removing deletes it.
HRESULT UpdateDmoClassKey(REFCLSID clsid, const WCHAR* name, bool registering) {
    if (!registering) return UnregisterInprocServer(clsid);
    // Tested before anything is written, so a missing path leaves the existing key as it was.
    const std::wstring path = g_comModule.ModulePath();
    if (path.empty()) return E_FAIL;
    HRESULT hr = RegisterInprocServer(clsid, name, path, L"Both");
    if (FAILED(hr)) return hr;
    HKEY key = nullptr;
    // The merit goes in last because RegisterInprocServer replaces the whole key and would wipe
    // it.
    LONG error = RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidToText(clsid)).c_str(), 0, KEY_SET_VALUE, &key);
    if (error == ERROR_SUCCESS) {
        error = RegSetValueExW(key, L"WMSDKMerit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kWmsdkMerit),
                               sizeof kWmsdkMerit);
        RegCloseKey(key);
    }
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

}  // namespace

HRESULT CH264EncoderDMO::UpdateRegistry(bool registering) {
    return UpdateDmoClassKey(CLSID_QVH264EncoderDMO, kH264EncoderDMOName, registering);
}

HRESULT CH264EncoderAdvancedDMO::UpdateRegistry(bool registering) {
    return UpdateDmoClassKey(CLSID_QVH264EncoderAdvancedDMO, kH264EncoderAdvancedDMOName, registering);
}

HRESULT RegisterEncoderDmo(REFCLSID clsid) {
    const bool advanced = IsEqualCLSID(clsid, CLSID_QVH264EncoderAdvancedDMO) != FALSE;
    if (!advanced && !IsEqualCLSID(clsid, CLSID_QVH264EncoderDMO)) return E_INVALIDARG;
    DMO_PARTIAL_MEDIATYPE inputs[kDmoInputTypeCount];
    for (DWORD i = 0; i < kDmoInputTypeCount; ++i) inputs[i] = {MEDIATYPE_Video, *kDmoInputSubtypes[i]};
    // The output subtype must agree with the one InternalCheckOutputType accepts, or hosts would
    // find an encoder that refuses its advertised type.
    const DMO_PARTIAL_MEDIATYPE output = {MEDIATYPE_Video, advanced ? MEDIASUBTYPE_QX64 : MEDIASUBTYPE_Q264};
    return DMORegister(advanced ? kH264EncoderAdvancedDMOName : kH264EncoderDMOName, clsid,
                       DMOCATEGORY_VIDEO_ENCODER, 0, kDmoInputTypeCount, inputs, 1, &output);
}

HRESULT UnregisterEncoderDmo(REFCLSID clsid) { return DMOUnregister(clsid, DMOCATEGORY_VIDEO_ENCODER); }

HRESULT RegisterEncoderDmos(DmoRegisterFunction registerDmo) {
    if (!registerDmo) return E_POINTER;
    // If the first class fails, the second is not tried.
    for (const CLSID* clsid : {&CLSID_QVH264EncoderDMO, &CLSID_QVH264EncoderAdvancedDMO}) {
        const HRESULT hr = registerDmo(*clsid);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
