#pragma once
// Chooses which NVIDIA runtime doubles a test's process has. The chosen ones
// are loaded from their build folders; a library the process looks for by
// name then finds the loaded double, and one not chosen is simply missing.
// The destructor lets every NVIDIA library go again, so that each test
// starts from fresh doubles.

#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "NvcuvencDoubleControl.h"
#include "NvidiaDoubleControl.h"

enum class NvidiaDriver { Cuda, CudaWithoutTotalMemory, NvApi, NvEnc, Nvcuvenc };

class NvidiaDrivers {
public:
    NvidiaDrivers(std::initializer_list<NvidiaDriver> drivers, int cudaDriverVersion = 5050);
    ~NvidiaDrivers();
    NvidiaDrivers(const NvidiaDrivers&) = delete;
    NvidiaDrivers& operator=(const NvidiaDrivers&) = delete;

    // The full set: a driver, NVAPI and NVENC.
    static std::initializer_list<NvidiaDriver> All() {
        static const std::initializer_list<NvidiaDriver> all = {NvidiaDriver::Cuda, NvidiaDriver::NvApi,
                                                                NvidiaDriver::NvEnc};
        return all;
    }

    // One board seen by CUDA, NVAPI and NVCUVENC (those loaded): the CUDA
    // device, the NVAPI GPU and the NVCUVENC GPU agree (name, memory, clock,
    // cores), with the given load.
    int AddBoard(const char* name, int major, int minor, int clockMHz, int multiprocessors, int memoryMB,
                 unsigned usagePercent = 0, int temperature = 50, int maxOffloadLevel = 16);

    // Control entries; null when that double is not loaded.
    TestCuda_ResetFunction cudaReset = nullptr;
    TestCuda_AddDeviceFunction cudaAddDevice = nullptr;
    TestCuda_FailCallFunction cudaFailCall = nullptr;
    TestCuda_CallCountFunction cudaCallCount = nullptr;
    TestCuda_IsContextAliveFunction cudaIsContextAlive = nullptr;
    TestCuda_ContextDeviceFunction cudaContextDevice = nullptr;
    TestCuda_LiveContextCountFunction cudaLiveContextCount = nullptr;
    TestNvApi_ResetFunction nvapiReset = nullptr;
    TestNvApi_AddGpuFunction nvapiAddGpu = nullptr;
    TestNvApi_FailCallFunction nvapiFailCall = nullptr;
    TestNvApi_CallCountFunction nvapiCallCount = nullptr;
    TestNvApi_SetUsageFunction nvapiSetUsage = nullptr;
    TestNvEnc_ResetFunction nvencReset = nullptr;
    TestNvEnc_SetCodecsFunction nvencSetCodecs = nullptr;
    TestNvEnc_FailCallFunction nvencFailCall = nullptr;
    TestNvEnc_HoldCompletionsFunction nvencHoldCompletions = nullptr;
    TestNvEnc_ReleaseCompletionsFunction nvencReleaseCompletions = nullptr;
    TestNvEnc_HeldCompletionsFunction nvencHeldCompletions = nullptr;
    TestNvEnc_SetSequenceHeaderSizeFunction nvencSetSequenceHeaderSize = nullptr;
    TestNvEnc_GetInitializeParamsFunction nvencGetInitializeParams = nullptr;
    TestNvEnc_GetLogFunction nvencGetLog = nullptr;
    TestNvEnc_GetViolationsFunction nvencGetViolations = nullptr;
    TestNvEnc_GetPicturesFunction nvencGetPictures = nullptr;
    TestNvEnc_OpenSessionsFunction nvencOpenSessions = nullptr;
    TestNvEnc_LiveObjectsFunction nvencLiveObjects = nullptr;
    TestNvcuvenc_ResetFunction cuvencReset = nullptr;
    TestNvcuvenc_AddGpuFunction cuvencAddGpu = nullptr;
    TestNvcuvenc_FailCallFunction cuvencFailCall = nullptr;
    TestNvcuvenc_SetCallbackThreadFunction cuvencSetCallbackThread = nullptr;
    TestNvcuvenc_HoldCallbacksFunction cuvencHoldCallbacks = nullptr;
    TestNvcuvenc_ReleaseCallbacksFunction cuvencReleaseCallbacks = nullptr;
    TestNvcuvenc_PauseAfterBeginFrameFunction cuvencPauseAfterBeginFrame = nullptr;
    TestNvcuvenc_PauseAfterAcquireFunction cuvencPauseAfterAcquire = nullptr;
    TestNvcuvenc_WaitPausedFunction cuvencWaitPaused = nullptr;
    TestNvcuvenc_WaitIdleFunction cuvencWaitIdle = nullptr;
    TestNvcuvenc_SetSequenceAnswerFunction cuvencSetSequenceAnswer = nullptr;
    TestNvcuvenc_QueueAccessUnitFunction cuvencQueueAccessUnit = nullptr;
    TestNvcuvenc_GetLogFunction cuvencGetLog = nullptr;
    TestNvcuvenc_GetViolationsFunction cuvencGetViolations = nullptr;
    TestNvcuvenc_GetFramesFunction cuvencGetFrames = nullptr;
    TestNvcuvenc_LiveEncodersFunction cuvencLiveEncoders = nullptr;
    TestNvcuvenc_DeliveredUnitsFunction cuvencDeliveredUnits = nullptr;
    TestNvcuvenc_DroppedUnitsFunction cuvencDroppedUnits = nullptr;

    // The NVENC double's rule violations (empty when none) and call log.
    std::string NvEncViolations() const;
    std::vector<std::string> NvEncLog() const;
    std::vector<TestNvEncPicture> NvEncPictures() const;
    // The NVCUVENC double's rule violations (empty when none), call log and
    // frame records.
    std::string CuvencViolations() const;
    std::vector<std::string> CuvencLog() const;
    std::vector<TestNvcuvencFrame> CuvencFrames() const;

private:
    std::vector<HMODULE> m_modules;
};
