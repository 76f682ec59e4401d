// The product module's entry points: DllMain, the class objects of its two
// tables (the DirectShow template table serves the filter and its property
// pages, the COM module the two DMOs), unloading and registration.
#include <windows.h>
#include <dshow.h>

#include "H264Encoder.h"
#include "H264EncoderDMO.h"
#include "H264EncoderDMORegistration.h"
#include "H264EncoderProperties.h"
#include "H264EncoderPropertiesAbout.h"
#include "HelpLookup.h"
#include "H264MediaTypes.h"
#include "NvidiaEngines.h"
#include "QuickSyncEngineObject.h"
#include "Registration.h"
#include "ServerRegistration.h"
#include "com/ComModule.h"
#include "dshow/FactoryTemplate.h"

namespace {

const GUID kI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// NV12 is taken on the input pin but not registered for it.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12}, {&MEDIATYPE_Video, &kI420},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV}, {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
};

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_Q264},     {&MEDIATYPE_Video, &MEDIASUBTYPE_QX64},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_h264},     {&MEDIATYPE_Video, &MEDIASUBTYPE_avc1_ISO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_avc1},     {&MEDIATYPE_Stream, &MEDIASUBTYPE_h264},
};

const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr,
     sizeof kInputTypes / sizeof kInputTypes[0], kInputTypes},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr,
     sizeof kOutputTypes / sizeof kOutputTypes[0], kOutputTypes},
};

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_QVH264Encoder, kH264EncoderFilterName, MERIT_DO_NOT_USE, 2, kPins};

// The hardware engines of this module: the Quick Sync object, the NVIDIA GPU
// inventory, the NVENC and the NVCUVENC engine (each absent at run time when
// its runtime is).
const HardwareEngineFactory kModuleEngines = {&CreateQuickSyncEngine, &CreateGpuInventory, &CreateNvenc,
                                              &CreateCudaH264Encoder};

const ComClassEntry kObjectMap[] = {
    {&CLSID_QVH264EncoderDMO, &CreateComObject<CH264EncoderDMO>, &CH264EncoderDMO::UpdateRegistry},
    {&CLSID_QVH264EncoderAdvancedDMO, &CreateComObject<CH264EncoderAdvancedDMO>,
     &CH264EncoderAdvancedDMO::UpdateRegistry},
};

// The output FOURCCs this module puts in the Windows Media encoder list.
const WCHAR* const kVideoEncodeValues[] = {L"Q264", L"QX64"};

void DeleteVideoEncodeValues() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kWindowsMediaVideoEncodeKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    for (const WCHAR* value : kVideoEncodeValues) RegDeleteValueW(key, value);
    RegCloseKey(key);
}

// The values of earlier registrations of this module; other products'
// values in the list stay.
void UnregisterOldDmos() {
    DeleteVideoEncodeValues();
    g_comModule.UnregisterServer();
}

// Already gone is what unregistering wants.
HRESULT Absent(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr; }

HRESULT RegisterServer() {
    UnregisterOldDmos();
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr)) return hr;
    RegisterModuleTypeLibrary(g_hInst, FALSE);
    hr = RegisterFilterWithMapper(&kFilterSetup);
    if (FAILED(hr)) return hr;
    hr = RegisterEncoderDmos();
    if (FAILED(hr)) return hr;
    for (const WCHAR* value : kVideoEncodeValues)
        SetRegistryString(HKEY_CLASSES_ROOT, kWindowsMediaVideoEncodeKey, L"", value);
    return g_comModule.RegisterServer();
}

// The user's stored settings are not this module's registration: they stay.
HRESULT UnregisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(FALSE);
    if (FAILED(hr)) return hr;
    hr = Absent(UnregisterFilterWithMapper(&kFilterSetup));
    if (FAILED(hr)) return hr;
    UnregisterTypeLibrary(LIBID_QVH264EncoderLib);
    // The DMO registrations belong to another copy of the module.
    if (!IsRegisteredToThisModule(g_hInst, CLSID_QVH264EncoderDMO)) return S_OK;
    UnregisterEncoderDmo(CLSID_QVH264EncoderDMO);
    UnregisterEncoderDmo(CLSID_QVH264EncoderAdvancedDMO);
    DeleteVideoEncodeValues();
    return g_comModule.UnregisterServer();
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kH264EncoderFilterName, &CLSID_QVH264Encoder, &CH264Encoder::CreateInstance, nullptr, &kFilterSetup},
    {kH264EncoderPropertiesName, &CLSID_H264EncoderProperties, &CH264EncoderProperties::CreateInstance, nullptr,
     nullptr},
    {kH264EncoderPropertiesAboutName, &CLSID_H264EncoderPropertiesAbout,
     &CH264EncoderPropertiesAbout::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_comModule.Init(kObjectMap, sizeof kObjectMap / sizeof kObjectMap[0], instance);
        DisableThreadLibraryCalls(instance);
        // The pages' help looks for loose help pages beside this module.
        SetHelpModule(instance);
        g_pHardwareEngines = &kModuleEngines;
    } else if (reason == DLL_PROCESS_DETACH) {
        g_comModule.Term();
    }
    return DllEntryPoint(instance, reason, reserved);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    if (g_comModule.ServesClass(clsid)) return g_comModule.GetClassObject(clsid, iid, ppv);
    return DllGetClassObjectFromTemplates(clsid, iid, ppv);
}

STDAPI DllCanUnloadNow() {
    if (DllCanUnloadNowForTemplates() != S_OK) return S_FALSE;
    return g_comModule.GetLockCount() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
    // The filter mapper is a COM object, whoever calls.
    const HRESULT com = CoInitialize(nullptr);
    const HRESULT hr = RegisterServer();
    if (SUCCEEDED(com)) CoUninitialize();
    return hr;
}

STDAPI DllUnregisterServer() {
    const HRESULT com = CoInitialize(nullptr);
    const HRESULT hr = UnregisterServer();
    if (SUCCEEDED(com)) CoUninitialize();
    return hr;
}
