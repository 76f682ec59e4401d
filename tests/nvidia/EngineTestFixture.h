/*
 * Builds a CUDANvenc over simulated NVIDIA drivers with one board and carries it through creation,
 * media type, settings and streaming, so a test can begin at the stage it needs. Start runs
 * Create, Configure and StartStreaming in that order, and Send then pushes single frames through
 * Receive. The steps share the settings, input type and picture size held by the fixture. TearDown
 * destroys the engine first, because the checks after it count sessions and contexts still open.
 */
#pragma once
// The NVENC engine over the doubles, driven by a test front end.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CudaNvenc.h"
#include "EngineFrontEnd.h"
#include "NvidiaDrivers.h"
#include "VideoInput.h"

class NvencEngineTest : public ::testing::Test {
protected:
    static const int kWidth = 64;
    static const int kHeight = 48;
    // The picture size of the input type (tests that only count may shrink it).
    int width = kWidth;
    int height = kHeight;

    NvencEngineTest() : drivers(NvidiaDrivers::All()) {
        drivers.AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
        FillDefaultSettings(&settings);
        settings.IFrameInterval = 100;
        settings.PFrameInterval = 0;
        settings.IFrameIntervalUnit = 1;
        input = PlanarVideoType(kFourccI420, kWidth, kHeight);
    }
    void TearDown() override {
        engine.reset();
        EXPECT_EQ("", drivers.NvEncViolations());
        EXPECT_EQ(0, drivers.nvencOpenSessions()) << "the session goes with the engine";
        EXPECT_EQ(0, drivers.cudaLiveContextCount()) << "the context goes with the engine";
    }

    HRESULT Create() {
        HRESULT hr = S_OK;
        engine.reset(new CUDANvenc(&owner, &hr));
        engine->SetFlushTimeouts(NvencFlushTimeouts{300, 100, 200});
        return hr;
    }
    HRESULT Configure(int kind = kNvencOutputStartCodes) {
        const HRESULT hr = engine->SetMediaType(0, &input, &settings, nullptr);
        if (FAILED(hr)) return hr;
        return engine->ApplySettings(&settings, kind, &input, nullptr);
    }
    // Created, configured and started.
    void Start(int kind = kNvencOutputStartCodes) {
        // Made again here because a test may have changed width or height since the constructor
        // built the 64 x 48 type.
        input = PlanarVideoType(kFourccI420, width, height);
        ASSERT_EQ(S_OK, Create());
        ASSERT_EQ(S_OK, Configure(kind));
        ASSERT_EQ(S_OK, engine->StartStreaming());
    }
    HRESULT Send(int index, size_t bytes = 0) {
        IMediaSample* sample = MakeInputFrame(width, height, index, 400000, bytes);
        const HRESULT hr = engine->Receive(sample);
        sample->Release();
        return hr;
    }
    int Calls(const char* entry) const {
        int n = 0;
        for (const std::string& line : drivers.NvEncLog()) n += line == entry;
        return n;
    }

    // Declared before the engine, so it is destroyed after it and still stands for driver calls
    // made while the engine goes away.
    NvidiaDrivers drivers;
    FakeOwner owner;
    std::unique_ptr<CUDANvenc> engine;
    H264EncoderSettings settings;
    CMediaType input;
};
