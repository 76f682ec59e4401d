// The module's entry points: DllMain, the class objects of the template
// table, unloading and registration. The two DMOs, the property pages and the
// hardware engines join the tables as they are built.
#include <windows.h>
#include <dshow.h>

#include "H264Encoder.h"
#include "H264MediaTypes.h"
#include "NvidiaEngines.h"
#include "QuickSyncEngineObject.h"
#include "Registration.h"
#include "dshow/FactoryTemplate.h"

namespace {

const GUID kI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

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

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kH264EncoderFilterName, &CLSID_QVH264Encoder, &CH264Encoder::CreateInstance, nullptr, &kFilterSetup},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        g_pHardwareEngines = &kModuleEngines;
    }
    return DllEntryPoint(instance, reason, reserved);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    return DllGetClassObjectFromTemplates(clsid, iid, ppv);
}

STDAPI DllCanUnloadNow() { return DllCanUnloadNowForTemplates(); }

STDAPI DllRegisterServer() {
    const HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr)) return hr;
    RegisterModuleTypeLibrary(g_hInst, FALSE);
    return S_OK;
}

STDAPI DllUnregisterServer() {
    const HRESULT hr = AMovieDllRegisterServer2(FALSE);
    if (FAILED(hr)) return hr;
    UnregisterTypeLibrary(LIBID_QVH264EncoderLib);
    return S_OK;
}
