#pragma once
// Test doubles of the hardware engines behind the filter's seams: a Quick
// Sync object over the pass-through transform, an NVIDIA engine that records
// its calls and answers what the test scripts, and a GPU inventory. A factory
// table hands them to a filter built in the test program.

#include <string>
#include <vector>

#include "HardwareEngines.h"
#include "dshow/Transform.h"

namespace encodertest {

struct QuickSyncDouble : QuickSyncEngine {
    explicit QuickSyncDouble(BOOL hardware);
    ~QuickSyncDouble() override;
    CTransformFilter* Filter() override { return filter; }
    void SetOwner(CBaseFilter* o) override { owner = o; }
    BOOL IsHardwareImpl() override { return hardware; }
    HRESULT SetEncoderSettings(const H264EncoderSettings*, int, LONG, CPrecisionTimeStampHelperH264*) override;
    HRESULT ConnectDownstreamAllocator(IPin*) override { return S_OK; }

    CTransformFilter* filter = nullptr;
    BOOL hardware;
    void* owner = nullptr;
    int settingsCalls = 0;
};

struct NvidiaDouble : NvidiaEngine {
    explicit NvidiaDouble(CVirtualEncoder* owner) : owner(owner) { ++alive; }
    ~NvidiaDouble() override { --alive; }
    HRESULT CheckInputType(const AM_MEDIA_TYPE*) override { return Note("CheckInputType"); }
    HRESULT SetMediaType(int, const AM_MEDIA_TYPE*, const H264EncoderSettings*, CPrecisionTimeStampHelperH264*) override {
        return Note("SetMediaType");
    }
    HRESULT ApplySettings(const H264EncoderSettings*, int, LONG, const AM_MEDIA_TYPE*, CPrecisionTimeStampHelperH264*) override {
        return Note("ApplySettings");
    }
    HRESULT GetSeqBuffer(CBaseBuffer* buffer) override;
    HRESULT StartStreaming() override {
        Note("StartStreaming");
        return startResult;
    }
    HRESULT StopStreaming() override { return Note("StopStreaming"); }
    HRESULT Receive(IMediaSample*) override { return Note("Receive"); }
    HRESULT EndOfStream() override { return Note("EndOfStream"); }
    HRESULT BeginFlush() override { return Note("BeginFlush"); }
    HRESULT EndFlush() override { return Note("EndFlush"); }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return Note("NewSegment"); }
    HRESULT GetCUDAInfo(long* count, BSTR*, long*, long* required) override;
    HRESULT GetDesiredGPU(long* device) override;
    HRESULT SetDesiredGPU(long device) override;
    HRESULT GetSelectedGPU(long* device) override;
    HRESULT GetGPUInfo(long, BSTR*, BSTR*, long*, long*, long*, long*) override { return Note("GetGPUInfo"); }

    HRESULT Note(const char* call) {
        calls.push_back(call);
        return S_OK;
    }
    int Count(const char* call) const;

    CVirtualEncoder* owner;
    std::vector<std::string> calls;
    HRESULT seqResult = S_OK;
    HRESULT startResult = S_OK;
    long desired = -1;
    long gpuCount = 2;  // what GetCUDAInfo reports
    static int alive;
};

struct InventoryDouble : GpuInventory {
    HRESULT GetCUDAInfo(long* count, BSTR*, long*, long*) override {
        if (count) *count = 3;
        return S_OK;
    }
};

// What the next filter's factory makes; reset by each test.
struct EngineScript {
    bool quickSync = false;
    BOOL quickSyncHardware = FALSE;
    bool inventory = false;
    bool nvenc = false;
    bool cudaEncoder = false;
    HRESULT nvencSeqResult = S_OK;
    HRESULT nvencStartResult = S_OK;
    // The objects made last.
    QuickSyncDouble* madeQuickSync = nullptr;
    NvidiaDouble* madeNvenc = nullptr;
    NvidiaDouble* madeCudaEncoder = nullptr;
    int cudaEncodersMade = 0;
};
extern EngineScript g_engineScript;
extern const HardwareEngineFactory kEngineDoubles;

}  // namespace encodertest
