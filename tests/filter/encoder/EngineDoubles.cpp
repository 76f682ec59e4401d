#include "EngineDoubles.h"

#include <algorithm>
#include <cstring>

#include "PassThroughTransform.h"

namespace encodertest {

int NvidiaDouble::alive = 0;
EngineScript g_engineScript;

QuickSyncDouble::QuickSyncDouble(BOOL hw) : hardware(hw) {
    HRESULT hr = S_OK;
    CUnknown* made = PassThroughTransform::CreateInstance(nullptr, &hr);
    filter = static_cast<CTransformFilter*>(made);
    // A new base-class object starts with a count of zero, so this takes the one reference that
    // the destructor gives back.
    if (filter) filter->NonDelegatingAddRef();
}

QuickSyncDouble::~QuickSyncDouble() {
    if (filter) filter->NonDelegatingRelease();
}

HRESULT QuickSyncDouble::SetEncoderSettings(const H264EncoderSettings*, int, LONG, CPrecisionTimeStampHelperH264*) {
    ++settingsCalls;
    return S_OK;
}

HRESULT NvidiaDouble::GetSeqBuffer(CBaseBuffer* buffer) {
    // Noted before the scripted failure, so failed requests are counted too.
    Note("GetSeqBuffer");
    if (FAILED(seqResult)) return seqResult;
    // A small SPS and PPS of 64 x 48, Main profile, behind start codes.
    static const BYTE header[] = {0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x0A, 0xF6, 0x06, 0x1F, 0x10,
                                  0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
    return buffer->Assign(header, sizeof header);
}

HRESULT NvidiaDouble::GetCUDAInfo(long* count, BSTR*, long*, long* required) {
    Note("GetCUDAInfo");
    if (count) *count = gpuCount;
    if (required) *required = 5050;
    return S_OK;
}

HRESULT NvidiaDouble::GetDesiredGPU(long* device) {
    Note("GetDesiredGPU");
    if (!device) return E_POINTER;
    *device = desired;
    return S_OK;
}

// Accepts -1 up to gpuCount - 1, with -1 as no preference. With two GPUs, 1 is stored, while 2 and
// -2 are refused with different codes and leave desired unchanged.
HRESULT NvidiaDouble::SetDesiredGPU(long device) {
    Note("SetDesiredGPU");
    if (device >= gpuCount) return ORMM_E_CUDA_DEVICE_NOT_AVAILABLE;
    if (device < -1) return E_INVALIDARG;
    desired = device;
    return S_OK;
}

HRESULT NvidiaDouble::GetSelectedGPU(long* device) {
    Note("GetSelectedGPU");
    if (!device) return E_POINTER;
    *device = desired < 0 ? 0 : desired;
    return S_OK;
}

int NvidiaDouble::Count(const char* call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), std::string(call)));
}

namespace {

QuickSyncEngine* MakeQuickSync(HRESULT* hr) {
    if (!g_engineScript.quickSync) {
        *hr = E_FAIL;
        return nullptr;
    }
    g_engineScript.madeQuickSync = new QuickSyncDouble(g_engineScript.quickSyncHardware);
    return g_engineScript.madeQuickSync;
}

GpuInventory* MakeInventory(HRESULT* hr) {
    // Without an inventory no NVIDIA engine is made at all.
    if (!g_engineScript.inventory && !g_engineScript.nvenc && !g_engineScript.cudaEncoder) {
        *hr = E_FAIL;
        return nullptr;
    }
    return new InventoryDouble;
}

NvidiaEngine* MakeNvenc(CVirtualEncoder* owner, HRESULT* hr) {
    NvidiaDouble* engine = new NvidiaDouble(owner);
    engine->seqResult = g_engineScript.nvencSeqResult;
    engine->startResult = g_engineScript.nvencStartResult;
    // Even a scripted failure returns the object along with E_FAIL, so the caller has to delete
    // it; madeNvenc is left alone in that case.
    if (!g_engineScript.nvenc) *hr = E_FAIL;
    else g_engineScript.madeNvenc = engine;
    return engine;
}

NvidiaEngine* MakeCudaEncoder(CVirtualEncoder* owner, HRESULT* hr) {
    NvidiaDouble* engine = new NvidiaDouble(owner);
    ++g_engineScript.cudaEncodersMade;
    if (!g_engineScript.cudaEncoder) *hr = E_FAIL;
    else g_engineScript.madeCudaEncoder = engine;
    return engine;
}

}  // namespace

// The initialiser is positional and must follow the member order of HardwareEngineFactory.
const HardwareEngineFactory kEngineDoubles = {&MakeQuickSync, &MakeInventory, &MakeNvenc, &MakeCudaEncoder};

}  // namespace encodertest
