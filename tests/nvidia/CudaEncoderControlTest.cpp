// The NVCUVENC engine's control: construction and its failures, the state
// machine, the choice of GPU and the device operations, flushes.

#include <vfwmsgs.h>

#include <functional>

#include "CudaEncoderFixture.h"
#include "OutputFormats.h"

namespace {

using Values = std::vector<int>;

// Narrows by dropping the upper byte of each character, so it suits ASCII text only. A null BSTR
// gives an empty string. The BSTR is not freed; that stays with the caller.
std::string Text(BSTR text) {
    std::string out;
    for (const wchar_t* p = text; p && *p; ++p) out += static_cast<char>(*p);
    return out;
}

TEST(CudaEncoderConstruction, WithoutTheLibraryTheEngineReportsTheMissingModule) {
    NvidiaDrivers drivers({NvidiaDriver::Cuda, NvidiaDriver::NvApi});
    drivers.AddBoard("GeForce GTX 480", 2, 0, 1401, 15, 1536);
    FakeOwner owner;
    HRESULT hr = S_OK;
    CCUDAH264Encoder engine(&owner, &hr);
    EXPECT_EQ(static_cast<HRESULT>(0xC06D007E), hr);
    // Starts at -1 so that the 0 below proves the call wrote it: an engine whose construction
    // failed still answers, with no GPUs.
    int count = -1;
    EXPECT_EQ(S_OK, engine.GetCUDAInfo(&count, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, count);
}

TEST(CudaEncoderConstruction, WithoutNvapiTheEngineFailsButStillMadeItsEncoder) {
    NvidiaDrivers drivers({NvidiaDriver::Cuda, NvidiaDriver::Nvcuvenc});
    drivers.AddBoard("GeForce GTX 480", 2, 0, 1401, 15, 1536);
    FakeOwner owner;
    HRESULT hr = S_OK;
    {
        CCUDAH264Encoder engine(&owner, &hr);
        EXPECT_EQ(E_FAIL, hr);
        // The start value -2 is no GPU index and not the automatic choice of -1 either, so 0 can
        // only come from the engine.
        int selected = -2;
        EXPECT_EQ(S_OK, engine.GetSelectedGPU(&selected));
        EXPECT_EQ(0, selected);
        EXPECT_EQ(1, drivers.cuvencLiveEncoders());
    }
    // The failed engine still owns the encoder it made, and its destructor has to destroy it.
    EXPECT_EQ(0, drivers.cuvencLiveEncoders());
}

// Each row makes one entry point of the library fail and expects its HRESULT unchanged from the
// constructor. A number after the colon limits the failure to the call for that parameter.
TEST_F(CudaEncoderTest, ConstructionFailuresReachTheCaller) {
    const struct {
        const char* entry;
        HRESULT result;
        HRESULT expected;
    } rows[] = {
        {"NVCreateEncoder", E_OUTOFMEMORY, E_OUTOFMEMORY},
        {"NVSetCodec", E_INVALIDARG, E_INVALIDARG},
        {"NVGetParamValue:41", E_FAIL, E_FAIL},
        {"NVSetParamValue:43", E_INVALIDARG, E_INVALIDARG},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry);
        // Gives each row a fresh double, so the failure set for the row before cannot answer for
        // this one.
        ResetCuvenc();
        drivers.cuvencFailCall(row.entry, 0, static_cast<int>(row.result));
        EXPECT_EQ(row.expected, Create());
        // The engine goes before the next reset, so the double is not cleared under an engine that
        // still holds an encoder.
        engine.reset();
    }
    // A plain reset leaves out the board that ResetCuvenc would add, so the library reports no
    // GPU. The engine object stays usable enough to give its explanation.
    drivers.cuvencReset();
    EXPECT_EQ(ORMM_E_CUDA_DEVICE_NOT_AVAILABLE, Create()) << "no GPU";
    EXPECT_NE(std::string::npos, std::string(reinterpret_cast<const char*>(engine->CapsText().Data()))
                                     .find("No CUDA GPUs were detected"));
}

// One step of the state-machine table.
struct Step {
    const char* name;
    std::function<HRESULT(CCUDAH264Encoder*)> action;
    HRESULT result;
    // The state expected after the step. In the table 0 is a fresh encoder, 1 has its parameters,
    // 2 has a hardware encoder as well, and 3 is streaming.
    int state;
    int rebuilds;        // NVDestroyEncoder calls during the step
    // Whether any parameter other than the GPU selection is sent during the step.
    bool sendsParameters;
};

TEST_F(CudaEncoderTest, TheStateMachineMovesAsTheTableSays) {
    // Differs from settings in one field, which is enough to count as a change. Whether a row's
    // settings are changed depends on which of the two the engine took last.
    H264EncoderSettings other = settings;
    other.QualityFactor = 40;
    CBuffer header;
    // The rows run in order on one engine, and each starts in the state the row before left, so a
    // row added or moved changes what later rows must expect. Near the end, GPU -2 is below the
    // automatic -1 and GPU 1 equals the count of one board, so both are refused. GPU 0 replaces -1
    // and rebuilds, although it is the only board there is.
    const Step steps[] = {
        {"constructed", [](CCUDAH264Encoder*) { return S_OK; }, S_OK, 0, 0, false},
        {"input type", [&](CCUDAH264Encoder* e) { return e->SetMediaType(0, &input); }, S_OK, 1, 0, true},
        {"changed settings in state 1",
         [&](CCUDAH264Encoder* e) { return e->ApplySettings(&other, kCudaOutputStartCodes, kHeight, nullptr); }, S_OK,
         1, 0, true},
        {"sequence header makes the hardware encoder", [&](CCUDAH264Encoder* e) { return e->GetSeqBuffer(&header); },
         S_OK, 2, 0, false},
        {"same settings in state 2",
         [&](CCUDAH264Encoder* e) { return e->ApplySettings(&other, kCudaOutputStartCodes, kHeight, nullptr); }, S_OK,
         2, 0, false},
        {"changed settings in state 2 rebuild",
         [&](CCUDAH264Encoder* e) { return e->ApplySettings(&settings, kCudaOutputStartCodes, kHeight, nullptr); },
         S_OK, 1, 1, true},
        {"sequence header again", [&](CCUDAH264Encoder* e) { return e->GetSeqBuffer(&header); }, S_OK, 2, 0, false},
        {"start rebuilds", [](CCUDAH264Encoder* e) { return e->StartStreaming(); }, S_OK, 3, 1, true},
        {"changed settings while streaming are refused",
         [&](CCUDAH264Encoder* e) { return e->ApplySettings(&other, kCudaOutputStartCodes, kHeight, nullptr); },
         VFW_E_WRONG_STATE, 3, 0, false},
        {"same settings while streaming",
         [&](CCUDAH264Encoder* e) { return e->ApplySettings(&settings, kCudaOutputStartCodes, kHeight, nullptr); },
         S_OK, 3, 0, false},
        {"input type while streaming is refused", [&](CCUDAH264Encoder* e) { return e->SetMediaType(0, &input); },
         VFW_E_WRONG_STATE, 3, 0, false},
        {"sequence header while streaming", [&](CCUDAH264Encoder* e) { return e->GetSeqBuffer(&header); }, S_OK, 3, 0,
         false},
        {"stop",
         [](CCUDAH264Encoder* e) {
             // The lambda returns S_OK itself, so a stop row really checks the state, the rebuilds
             // and the parameters.
             e->StopStreaming();
             return S_OK;
         },
         S_OK, 2, 0, false},
        {"start again rebuilds", [](CCUDAH264Encoder* e) { return e->StartStreaming(); }, S_OK, 3, 1, true},
        {"stop again",
         [](CCUDAH264Encoder* e) {
             // A stop keeps the encoder, hence state 2 and no destroy; the destroy belongs to the
             // start that follows.
             e->StopStreaming();
             return S_OK;
         },
         S_OK, 2, 0, false},
        {"desired GPU -2", [](CCUDAH264Encoder* e) { return e->SetDesiredGPU(-2); }, E_INVALIDARG, 2, 0, false},
        {"desired GPU at the count", [](CCUDAH264Encoder* e) { return e->SetDesiredGPU(1); },
         ORMM_E_CUDA_DEVICE_NOT_AVAILABLE, 2, 0, false},
        {"desired GPU unchanged", [](CCUDAH264Encoder* e) { return e->SetDesiredGPU(-1); }, S_OK, 2, 0, false},
        {"desired GPU changed rebuilds", [](CCUDAH264Encoder* e) { return e->SetDesiredGPU(0); }, S_OK, 0, 1, false},
        {"start from state 0", [](CCUDAH264Encoder* e) { return e->StartStreaming(); }, S_OK, 3, 0, true},
    };
    ASSERT_EQ(S_OK, Create());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The log grows over the whole test, so only lines from this index on belong to the step.
        const size_t first = LogSize();
        EXPECT_EQ(step.result, step.action(engine.get()));
        EXPECT_EQ(step.state, engine->State());
        int destroys = 0;
        const std::vector<std::string> log = drivers.CuvencLog();
        for (size_t i = first; i < log.size(); ++i) destroys += log[i] == "NVDestroyEncoder";
        EXPECT_EQ(step.rebuilds, destroys);
        bool sent = false;
        // The GPU selection is left out because a new choice of GPU sends it by itself. Counting
        // it would turn the row that changes the desired GPU to true, though no encoding parameter
        // is sent there.
        for (const SentParameter& p : SentParameters(first)) sent |= p.id != NVVE_FORCE_GPU_SELECTION;
        EXPECT_EQ(step.sendsParameters, sent);
    }
    // The last row leaves the engine streaming.
    engine->StopStreaming();
}

TEST_F(CudaEncoderTest, AFailingHardwareEncoderIsReportedAsSuchByTheHeaderAndTheStart) {
    ASSERT_EQ(S_OK, Create());
    ASSERT_EQ(S_OK, engine->SetMediaType(0, &input));
    drivers.cuvencFailCall("NVCreateHWEncoder", 0, static_cast<int>(E_FAIL));
    CBuffer header;
    // The library's E_FAIL is replaced by the engine's own code, and the state stays at 1, so the
    // header request can be tried again.
    EXPECT_EQ(E_CUDA_FAILED_CREATE_HWENCODER, engine->GetSeqBuffer(&header));
    EXPECT_EQ(1, engine->State());
    // The injected failure still holds, so the start, which needs the hardware encoder too, fails
    // the same way.
    EXPECT_EQ(E_CUDA_FAILED_CREATE_HWENCODER, engine->StartStreaming());
    EXPECT_NE(3, engine->State());
    EXPECT_EQ(VFW_E_WRONG_STATE, Send(0)) << "frames go nowhere without a hardware encoder";
    EXPECT_EQ(0, Calls("NVEncodeFrame"));
}

TEST_F(CudaEncoderTest, AFailingCallbackRegistrationMeansNoHardwareEncoder) {
    ASSERT_EQ(S_OK, Create());
    ASSERT_EQ(S_OK, engine->SetMediaType(0, &input));
    drivers.cuvencFailCall("NVRegisterCB", 0, static_cast<int>(E_FAIL));
    CBuffer header;
    EXPECT_EQ(E_CUDA_FAILED_CREATE_HWENCODER, engine->GetSeqBuffer(&header));
    // The callbacks are registered before the hardware encoder is made, so a failed registration
    // ends the attempt before that call.
    EXPECT_EQ(0, Calls("NVCreateHWEncoder"));
}

// Adds a second board to the fixture's one and makes board 0 busy. This has to happen before
// Create, because the engine already chooses a GPU while it is constructed.
class CudaEncoderTwoGpuTest : public CudaEncoderTest {
protected:
    CudaEncoderTwoGpuTest() {
        drivers.nvapiSetUsage(0, 90);  // board 0 busy
        drivers.AddBoard("GeForce GTX 580", 2, 0, 1401, 15, 1536, 0, 40);
    }
    std::string Caps() const { return reinterpret_cast<const char*>(engine->CapsText().Data()); }
    // The result of the call is ignored: if it fails without writing, -2 comes back and matches no
    // board.
    int Selected() const {
        int selected = -2;
        engine->GetSelectedGPU(&selected);
        return selected;
    }
};

TEST_F(CudaEncoderTwoGpuTest, AutomaticChoiceTakesTheIdleBoardAndChoosesAgainAtEveryStart) {
    ASSERT_EQ(S_OK, Create());
    EXPECT_EQ(1, Selected());
    EXPECT_EQ((Values{1}), LastSent(NVVE_FORCE_GPU_SELECTION));
    EXPECT_NE(std::string::npos, Caps().find("Selected device 1 (AutoSelect)"));
    ASSERT_EQ(S_OK, engine->SetMediaType(0, &input));
    ASSERT_EQ(S_OK, engine->StartStreaming());
    engine->StopStreaming();
    // The loads change: the next start moves to the other board.
    drivers.nvapiSetUsage(0, 0);
    drivers.nvapiSetUsage(1, 95);
    // Limits the search to what the second start sends. Without it, a start that sent no choice
    // would show the earlier one instead of an empty list.
    const size_t first = LogSize();
    ASSERT_EQ(S_OK, engine->StartStreaming());
    EXPECT_EQ(0, Selected());
    EXPECT_EQ((Values{0}), LastSent(NVVE_FORCE_GPU_SELECTION, first));
    // Equal first and last positions mean the line is not repeated: the new choice replaces the
    // old line in the text.
    EXPECT_EQ(Caps().find("Selected device"), Caps().rfind("Selected device")) << "one selected-device line";
    engine->StopStreaming();
}

TEST_F(CudaEncoderTwoGpuTest, ADesiredGpuIsKeptWithoutTheAutoSelectMark) {
    ASSERT_EQ(S_OK, Create());
    // Board 0 is the busy one, so the automatic choice would not have taken it.
    ASSERT_EQ(S_OK, engine->SetDesiredGPU(0));
    int desired = -2;
    EXPECT_EQ(S_OK, engine->GetDesiredGPU(&desired));
    EXPECT_EQ(0, desired);
    EXPECT_EQ(0, Selected());
    EXPECT_EQ((Values{0}), LastSent(NVVE_FORCE_GPU_SELECTION));
    // The line break directly after the number shows that no mark follows it.
    EXPECT_NE(std::string::npos, Caps().find("Selected device 0\n"));
    EXPECT_EQ(std::string::npos, Caps().find("AutoSelect"));
    EXPECT_EQ(E_POINTER, engine->GetDesiredGPU(nullptr));
    EXPECT_EQ(E_POINTER, engine->GetSelectedGPU(nullptr));
}

TEST_F(CudaEncoderTest, GpuInfoDescribesTheBoardFromTheLibrarysAttributes) {
    ASSERT_EQ(S_OK, Create());
    BSTR name = nullptr, description = nullptr;
    int usage = -1, current = -1, minimum = -1, maximum = -1;
    ASSERT_EQ(S_OK, engine->GetGPUInfo(0, &name, &description, &usage, &current, &minimum, &maximum));
    EXPECT_EQ("GeForce GTX 480", Text(name));
    // The core count is derived: 15 multiprocessors with 32 cores each give 480.
    EXPECT_EQ("\n  GPU Device 0 (SM 2.0) : GeForce GTX 480\n"
              "\n     Driver Version        \t= 5050 (5.5)"
              "\n     Total Memory          \t= 1536 MBytes"
              "\n     GPU Clock              \t= 1401.00 MHz"
              "\n     MultiProcessors/Cores \t= 15 MPs (480 Cores)"
              "\n     Maximum Offload Mode  \t= GPU: Full Offload"
              "\n     Usage                           \t= 0%"
              "\n     Temperature            \t= 50"
              "\n",
              Text(description));
    EXPECT_EQ(0, usage);
    EXPECT_EQ(50, current);
    EXPECT_EQ(0, minimum);
    EXPECT_EQ(97, maximum);
    // The engine hands out both strings for the caller to free.
    SysFreeString(name);
    SysFreeString(description);
    // Valid indexes run from 0 to the count minus 1, so with one board both 1 and -1 are refused.
    // The result is S_OK for null outputs when the index is valid, as other tests here show.
    EXPECT_EQ(ORMM_E_CUDA_DEVICE_NOT_AVAILABLE, engine->GetGPUInfo(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ORMM_E_CUDA_DEVICE_NOT_AVAILABLE, engine->GetGPUInfo(-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(16, engine->GpuRecord().maxOffloadLevel);
}

TEST_F(CudaEncoderTest, WithoutTheBoardsStatusTheFourValuesAreZeroAndTheAttributesFailureIsEFail) {
    ASSERT_EQ(S_OK, Create());
    // The board's status is optional: when its query fails, the call still succeeds and overwrites
    // all four values, which start at -1, with zero. The attributes are not optional, so the
    // failure set further down becomes E_FAIL.
    drivers.nvapiFailCall("NvAPI_GPU_GetThermalSettings", -1, 3);
    int usage = -1, current = -1, minimum = -1, maximum = -1;
    EXPECT_EQ(S_OK, engine->GetGPUInfo(0, nullptr, nullptr, &usage, &current, &minimum, &maximum));
    EXPECT_EQ((Values{0, 0, 0, 0}), (Values{usage, current, minimum, maximum}));
    drivers.cuvencFailCall("NVGetParamValue:42", 0, static_cast<int>(E_FAIL));
    EXPECT_EQ(E_FAIL, engine->GetGPUInfo(0, nullptr, nullptr, &usage, nullptr, nullptr, nullptr));
}

TEST_F(CudaEncoderTest, OffloadLevelsAndAMissingMemoryQueryShowInTheText) {
    // Removes the fixture's board from the library's double, so the new one is GPU 0 there and the
    // only one.
    drivers.cuvencReset();
    drivers.AddBoard("Quadro FX 3800", 1, 3, 1204, 24, 1024, 0, 50, 8);
    drivers.cudaFailCall("cuDeviceTotalMem_v2", -1, 1);
    ASSERT_EQ(S_OK, Create());
    BSTR description = nullptr;
    ASSERT_EQ(S_OK, engine->GetGPUInfo(0, nullptr, &description, nullptr, nullptr, nullptr, nullptr));
    const std::string text = Text(description);
    SysFreeString(description);
    EXPECT_NE(std::string::npos, text.find("Maximum Offload Mode  \t= GPU: Motion Estimation & Intra Prediction"));
    EXPECT_NE(std::string::npos, text.find("Total Memory          \t= Unknown (display driver is too old)"));
    // This older board counts 8 cores per multiprocessor: 24 * 8 = 192.
    EXPECT_NE(std::string::npos, text.find("24 MPs (192 Cores)"));
}

TEST_F(CudaEncoderTest, CudaInfoGivesTheCountTheTextAndTheDriverVersions) {
    ASSERT_EQ(S_OK, Create());
    int count = 0;
    BSTR text = nullptr;
    unsigned installed = 0, required = 0;
    ASSERT_EQ(S_OK, engine->GetCUDAInfo(&count, &text, &installed, &required));
    EXPECT_EQ(1, count);
    EXPECT_EQ(5050u, installed);
    EXPECT_EQ(5050u, required);
    const std::string description = Text(text);
    SysFreeString(text);
    // Position 0 means the text begins with this passage.
    EXPECT_EQ(0u, description.find("CUDA GPU Count = 1\n\n  GPU Device 0 (SM 2.0) : GeForce GTX 480\n"));
    EXPECT_NE(std::string::npos, description.find("\n\nSelected device 0 (AutoSelect)\n\nThis computer is capable of "
                                                  "using NVIDIA CUDA Hardware Acceleration"));
    // Cleared so that the next call has to write it again; the outputs passed as null are skipped.
    required = 0;
    EXPECT_EQ(S_OK, engine->GetCUDAInfo(nullptr, nullptr, nullptr, &required));
    EXPECT_EQ(5050u, required);
}

TEST_F(CudaEncoderTest, AFlushBeforeAnyFrameDoesNotRestartAndReceiveIsRefusedMeanwhile) {
    Start();
    const size_t first = LogSize();
    EXPECT_EQ(S_OK, engine->BeginFlush());
    // A frame sent during a flush is dropped with S_FALSE, which is not an error.
    EXPECT_EQ(S_FALSE, Send(0));
    EXPECT_EQ(first, LogSize()) << "NVCUVENC is not touched while flushing";
    EXPECT_EQ(S_OK, engine->EndFlush());
    EXPECT_EQ(S_OK, Send(0));
    // Counted over the whole log: only the frame sent after EndFlush reached the library.
    EXPECT_EQ(1, Calls("NVEncodeFrame"));
    engine->StopStreaming();
}

TEST_F(CudaEncoderTest, AFlushAfterFramesRebuildsTheEncoderAndStreamsOn) {
    // With 0 the callbacks run inside the encode call, so both frames have been delivered by the
    // time the flush begins.
    drivers.cuvencSetCallbackThread(0);
    Start();
    ASSERT_EQ(S_OK, Send(0));
    ASSERT_EQ(S_OK, Send(1));
    // Connecting and starting have already destroyed an encoder once, so the flush is measured
    // against this count.
    const int destroys = Calls("NVDestroyEncoder");
    EXPECT_EQ(S_OK, engine->BeginFlush());
    // The rebuild is part of BeginFlush itself, and the engine is back in state 3 when it returns.
    EXPECT_EQ(destroys + 1, Calls("NVDestroyEncoder"));
    EXPECT_EQ(3, engine->State());
    EXPECT_EQ(S_OK, engine->NewSegment(0, 0, 1.0));
    ASSERT_EQ(S_OK, Send(2));
    ASSERT_EQ(S_OK, engine->EndOfStream());
    const std::vector<DeliveredSample> delivered = owner.Delivered();
    ASSERT_EQ(3u, delivered.size());
    EXPECT_TRUE(delivered[2].sync) << "the rebuilt encoder starts with an IDR picture";
    // 800,000 is the time of frame 2 itself, so no entry of frames 0 and 1 was left in front of
    // it.
    EXPECT_EQ(2 * 400000, delivered[2].start) << "the ring restarts with the restart";
    engine->StopStreaming();
}

TEST_F(CudaEncoderTest, EndOfStreamOutsideStreamingDoesNothing) {
    // Connect stops at the sequence header, in state 2. Calls compares whole log lines, so the
    // last-picture call is counted apart from ordinary frames.
    Connect();
    EXPECT_EQ(S_OK, engine->EndOfStream());
    EXPECT_EQ(0, Calls("NVEncodeFrame last"));
}

}  // namespace
