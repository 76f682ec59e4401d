#pragma once
// The NVCUVENC engine over the doubles (nvcuvenc, nvcuda, nvapi), driven by
// the test front end that stands where the encoder filter stands.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CudaH264Encoder.h"
#include "CudaInfo.h"
#include "EngineFrontEnd.h"
#include "NvidiaDrivers.h"
#include "CudaInputTypes.h"
#include "VideoInput.h"

// One NVSetParamValue call of the double's log.
struct SentParameter {
    int id;
    std::vector<int> values;
};

class CudaEncoderTest : public ::testing::Test {
protected:
    static const int kWidth = 64;
    static const int kHeight = 48;

    CudaEncoderTest()
        : drivers({NvidiaDriver::Cuda, NvidiaDriver::NvApi, NvidiaDriver::Nvcuvenc}),
          input(CudaInputType(kFourccI420, kWidth, kHeight)) {
        drivers.AddBoard("GeForce GTX 480", 2, 0, 1401, 15, 1536);
        // As in the filter, the GPU inventory comes first (it starts the driver).
        HRESULT hr = S_OK;
        inventory.reset(new CCUDAInfo(&hr));
        FillDefaultSettings(&settings);
        settings.IFrameInterval = 100;
        settings.IFrameIntervalUnit = 1;
    }
    void TearDown() override {
        engine.reset();
        EXPECT_EQ("", drivers.CuvencViolations());
        EXPECT_EQ(0, drivers.cuvencLiveEncoders()) << "the encoder goes with the engine";
    }

    // The NVCUVENC double afresh, with the fixture's board.
    void ResetCuvenc() {
        drivers.cuvencReset();
        TestNvcuvencGpu gpu = {};
        memcpy(gpu.name, "GeForce GTX 480", sizeof("GeForce GTX 480"));
        gpu.major = 2;
        gpu.clockKHz = 1401000;
        gpu.multiprocessors = 15;
        gpu.totalMemoryBytes = 1536u << 20;
        gpu.maxOffloadLevel = 16;
        drivers.cuvencAddGpu(&gpu);
    }
    HRESULT Create() {
        HRESULT hr = S_OK;
        engine.reset(new CCUDAH264Encoder(&owner, &hr));
        return hr;
    }
    // Created, with the input type and the settings, up to its sequence
    // header (what the filter does while it connects).
    void Connect(int outputMode = kCudaOutputStartCodes, CPrecisionTimeStampHelperH264* helper = nullptr) {
        ASSERT_EQ(S_OK, Create());
        ASSERT_EQ(S_OK, engine->SetMediaType(0, &input));
        ASSERT_EQ(S_OK, engine->ApplySettings(&settings, outputMode, kHeight, helper));
        CBuffer header;
        ASSERT_EQ(S_OK, engine->GetSeqBuffer(&header));
    }
    void Start(int outputMode = kCudaOutputStartCodes, CPrecisionTimeStampHelperH264* helper = nullptr) {
        Connect(outputMode, helper);
        if (HasFatalFailure()) return;
        ASSERT_EQ(S_OK, engine->ApplySettings(&settings, outputMode, kHeight, helper));
        ASSERT_EQ(S_OK, engine->StartStreaming());
    }
    HRESULT Send(int index, DWORD fourcc = kFourccI420) {
        const bool packed = fourcc == kFourccYUY2 || fourcc == kFourccUYVY;
        const size_t bytes = packed ? kWidth * kHeight * 2 : 0;
        IMediaSample* sample = MakeInputFrame(kWidth, kHeight, index, 400000, bytes);
        const HRESULT hr = engine->Receive(sample);
        sample->Release();
        return hr;
    }
    void WaitIdle() { ASSERT_EQ(1, drivers.cuvencWaitIdle(10000)) << "the double's worker did not finish"; }

    // Parameters sent from the log line at index first on.
    std::vector<SentParameter> SentParameters(size_t first = 0) const {
        std::vector<SentParameter> sent;
        const std::vector<std::string> log = drivers.CuvencLog();
        for (size_t i = first; i < log.size(); ++i) {
            if (log[i].compare(0, 16, "NVSetParamValue ") != 0) continue;
            SentParameter p;
            const char* text = log[i].c_str() + 16;
            char* end = nullptr;
            p.id = static_cast<int>(strtol(text, &end, 10));
            for (text = end; *text; text = end) p.values.push_back(static_cast<int>(strtol(text, &end, 10)));
            sent.push_back(p);
        }
        return sent;
    }
    // The last value sent for a parameter (empty when none was).
    std::vector<int> LastSent(int id, size_t first = 0) const {
        std::vector<int> values;
        for (const SentParameter& p : SentParameters(first))
            if (p.id == id) values = p.values;
        return values;
    }
    size_t LogSize() const { return drivers.CuvencLog().size(); }
    int Calls(const std::string& line) const {
        int n = 0;
        for (const std::string& l : drivers.CuvencLog()) n += l == line;
        return n;
    }

    NvidiaDrivers drivers;
    std::unique_ptr<CCUDAInfo> inventory;
    FakeOwner owner;
    std::unique_ptr<CCUDAH264Encoder> engine;
    H264EncoderSettings settings;
    CMediaType input;
};
