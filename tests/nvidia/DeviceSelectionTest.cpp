// The NVENC engine's choice of device, its CUDA context and session, the GPU
// operations, and engines that cannot be made.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CudaNvenc.h"
#include "EngineFrontEnd.h"
#include "NvidiaDrivers.h"
#include "VideoInput.h"

namespace {

// Field order matters: the tests fill it with braces, so {3, 0, 1000, 8, 90} is version 3.0, clock
// 1000, 8 multiprocessors and a usage of 90.
struct Board {
    int major, minor, clockMHz, multiprocessors;
    unsigned usage;
};

// One fake computer per test: the drivers present, the boards in them, an owner and the engine
// under test. Its destructor repeats the same checks for each test, so a test need not end with
// them itself.
struct Machine {
    Machine(std::initializer_list<NvidiaDriver> set, std::initializer_list<Board> boards) : drivers(set) {
        // Each board a name of its own, so that device i is NVAPI GPU i.
        int i = 0;
        for (const Board& b : boards) {
            // The index in the name starts at 0, so the second board is "GeForce 1", the name the
            // GpuInfo test expects for device 1.
            const std::string name = "GeForce " + std::to_string(i++);
            drivers.AddBoard(name.c_str(), b.major, b.minor, b.clockMHz, b.multiprocessors, 2048, b.usage);
        }
    }
    ~Machine() {
        // The engine must go first, while the drivers it calls still exist and before the checks
        // below. Only then does a context count other than 0 mean that the engine left one behind.
        engine.reset();
        EXPECT_EQ("", drivers.NvEncViolations()) << "every call on a live context";
        // Tested before the call because a machine may be built without the CUDA driver, as the
        // first test does.
        if (drivers.cudaLiveContextCount) {
            EXPECT_EQ(0, drivers.cudaLiveContextCount());
        }
    }
    HRESULT Create() {
        HRESULT hr = S_OK;
        // A constructor returns no result, so the engine reports through hr. After a failure the
        // engine object is still held here, and the destructor then tears down an engine that was
        // only partly made.
        engine.reset(new CUDANvenc(&owner, &hr));
        return hr;
    }
    // Starts on a 64x48 input and codes one frame.
    void StartAndCode(int index) {
        // A fatal assertion in this helper leaves only the helper. The calling test goes on, and
        // its later checks may then fail as a consequence.
        H264EncoderSettings settings;
        FillDefaultSettings(&settings);
        const CMediaType input = PlanarVideoType(kFourccI420, 64, 48);
        ASSERT_EQ(S_OK, engine->SetMediaType(0, &input, &settings, nullptr));
        ASSERT_EQ(S_OK, engine->ApplySettings(&settings, 0, &input, nullptr));
        ASSERT_EQ(S_OK, engine->StartStreaming());
        IMediaSample* sample = MakeInputFrame(64, 48, index);
        EXPECT_EQ(S_OK, engine->Receive(sample));
        sample->Release();
        // Ending the stream before the stop lets the coded frame reach the owner;
        // EveryStartChoosesAgainAndTheSessionFollowsTheDevice counts on one delivery per call.
        EXPECT_EQ(S_OK, engine->EndOfStream());
        engine->StopStreaming();
    }
    long Selected() {
        // Preset to a number that is neither a device index nor the -1 of automatic choice, so a
        // call that writes nothing shows up in the comparison.
        long device = -9;
        EXPECT_EQ(S_OK, engine->GetSelectedGPU(&device));
        return device;
    }
    NvidiaDrivers drivers;
    FakeOwner owner;
    std::unique_ptr<CUDANvenc> engine;
};

// Each failing case takes away a single requirement from a setup that otherwise works, and the
// last case shows that the full setup succeeds. Without that one, an engine that always failed
// would pass.
TEST(NvencDevices, AnEngineCannotBeMadeWithoutEveryPart) {
    // The initializer lists can be kept in the table because brace initialisation of the aggregate
    // extends the life of their arrays to that of cases itself.
    const struct {
        const char* what;
        std::initializer_list<NvidiaDriver> drivers;
        std::initializer_list<Board> boards;
        HRESULT expected;
    } cases[] = {
        {"no driver", {NvidiaDriver::NvApi, NvidiaDriver::NvEnc}, {{3, 0, 1000, 8, 0}}, E_FAIL},
        {"no NVENC library", {NvidiaDriver::Cuda, NvidiaDriver::NvApi}, {{3, 0, 1000, 8, 0}}, E_FAIL},
        {"no NVAPI", {NvidiaDriver::Cuda, NvidiaDriver::NvEnc}, {{3, 0, 1000, 8, 0}}, E_FAIL},
        {"no device", {NvidiaDriver::Cuda, NvidiaDriver::NvApi, NvidiaDriver::NvEnc}, {}, E_FAIL},
        {"only devices without NVENC",
         {NvidiaDriver::Cuda, NvidiaDriver::NvApi, NvidiaDriver::NvEnc},
         {{2, 1, 1000, 8, 0}, {2, 0, 1000, 8, 0}},
         E_FAIL},
        {"everything", {NvidiaDriver::Cuda, NvidiaDriver::NvApi, NvidiaDriver::NvEnc}, {{3, 0, 1000, 8, 0}}, S_OK},
    };
    for (const auto& c : cases) {
        // A new machine for each case, destroyed at the end of the pass, so the destructor's
        // checks also cover engines whose creation failed.
        Machine m(c.drivers, c.boards);
        EXPECT_EQ(c.expected, m.Create()) << c.what;
    }
    // H.264 not among the session's codecs.
    Machine m(NvidiaDrivers::All(), {{3, 0, 1000, 8, 0}});
    static const GUID kOtherCodec = {0x790CDC88, 0x4522, 0x4D7B, {0x94, 0x25, 0xBD, 0xA9, 0x97, 0x5F, 0x76, 0x03}};
    // This has to come before Create, as the codecs are looked at while the engine is being made.
    m.drivers.nvencSetCodecs(&kOtherCodec, 1);
    EXPECT_EQ(E_FAIL, m.Create());
}

TEST(NvencDevices, AutomaticChoiceSkipsDevicesWithoutNvencEvenWhenTheyScoreHigher) {
    // Board 0 is far ahead in clock and multiprocessors, 1600 x 16 against 700 x 2, but has
    // version 2.1, which the table above treats as having no NVENC. Board 1 must win although it
    // is slower.
    Machine m(NvidiaDrivers::All(), {{2, 1, 1600, 16, 0}, {3, 0, 700, 2, 0}});
    ASSERT_EQ(S_OK, m.Create());
    EXPECT_EQ(1, m.Selected());
    EXPECT_EQ(1, m.engine->CudaDevice());
    m.StartAndCode(0);
}

TEST(NvencDevices, TheSessionOpensOnTheContextOfTheChosenDevice) {
    // The first usable device is busy: the choice moves to the idle one, and
    // the session must sit on the context that survives.
    Machine m(NvidiaDrivers::All(), {{3, 0, 1000, 8, 90}, {3, 0, 1000, 8, 0}});
    ASSERT_EQ(S_OK, m.Create());
    EXPECT_EQ(1, m.Selected());
    EXPECT_EQ(1, m.engine->CudaDevice());
    // Exactly one: a context made on the busy device during the choice must have been destroyed by
    // now.
    EXPECT_EQ(1, m.drivers.cudaLiveContextCount());
    m.StartAndCode(0);
}

TEST(NvencDevices, EveryStartChoosesAgainAndTheSessionFollowsTheDevice) {
    Machine m(NvidiaDrivers::All(), {{3, 0, 1000, 8, 0}, {3, 0, 1000, 8, 50}});
    ASSERT_EQ(S_OK, m.Create());
    EXPECT_EQ(0, m.Selected());
    m.StartAndCode(0);
    // The loads are swapped between the two runs, with no call to the engine. The move to device 1
    // can therefore only come from the choice made again in the second StartAndCode.
    m.drivers.nvapiSetUsage(0, 95);
    m.drivers.nvapiSetUsage(1, 0);
    m.StartAndCode(1);
    EXPECT_EQ(1, m.Selected());
    EXPECT_EQ(1, m.engine->CudaDevice());
    EXPECT_EQ(1, m.drivers.cudaLiveContextCount());
    EXPECT_EQ(2u, m.owner.DeliveredCount());
}

TEST(NvencDevices, DesiredDevice) {
    Machine m(NvidiaDrivers::All(), {{3, 0, 1000, 8, 0}, {3, 0, 1000, 8, 0}});
    ASSERT_EQ(S_OK, m.Create());
    // Preset to a value other than -1, so the check below proves that the call wrote its answer.
    long desired = 7;
    EXPECT_EQ(S_OK, m.engine->GetDesiredGPU(&desired));
    EXPECT_EQ(-1, desired);
    EXPECT_EQ(E_POINTER, m.engine->GetDesiredGPU(nullptr));
    EXPECT_EQ(E_POINTER, m.engine->GetSelectedGPU(nullptr));
    // -1 stands for automatic choice, so -2 is an invalid argument, while 2 is a well-formed index
    // just past the two boards and gets a different error.
    EXPECT_EQ(E_INVALIDARG, m.engine->SetDesiredGPU(-2));
    EXPECT_EQ(ORMM_E_CUDA_DEVICE_NOT_AVAILABLE, m.engine->SetDesiredGPU(2));
    EXPECT_EQ(S_OK, m.engine->SetDesiredGPU(1));
    EXPECT_EQ(1, m.Selected());
    EXPECT_EQ(1, m.engine->CudaDevice());
    // Both are taken after the switch to device 1. An unchanged log is the stronger check: an
    // equal session count alone would also allow a close followed by a new open.
    const int sessions = m.drivers.nvencOpenSessions();
    const size_t opened = m.drivers.NvEncLog().size();
    EXPECT_EQ(S_OK, m.engine->SetDesiredGPU(1));
    EXPECT_EQ(opened, m.drivers.NvEncLog().size()) << "the same device again changes nothing";
    EXPECT_EQ(sessions, m.drivers.nvencOpenSessions());
    m.StartAndCode(0);
    EXPECT_EQ(1, m.Selected()) << "a desired device is not chosen again at the start";
    // Here the choice is made at once, without a start. The two boards are identical, so the
    // expected 0 also fixes that a tie goes to the first device.
    EXPECT_EQ(S_OK, m.engine->SetDesiredGPU(-1));
    EXPECT_EQ(0, m.Selected()) << "automatic choice again";
}

TEST(NvencDevices, ADeviceChosenWhileStreamingWaitsForTheNextStart) {
    Machine m(NvidiaDrivers::All(), {{3, 0, 1000, 8, 0}, {3, 0, 1000, 8, 0}});
    ASSERT_EQ(S_OK, m.Create());
    H264EncoderSettings settings;
    FillDefaultSettings(&settings);
    const CMediaType input = PlanarVideoType(kFourccI420, 64, 48);
    ASSERT_EQ(S_OK, m.engine->SetMediaType(0, &input, &settings, nullptr));
    ASSERT_EQ(S_OK, m.engine->StartStreaming());
    // One sample serves all three Receive calls; the reference held here keeps it alive until the
    // Release near the end.
    IMediaSample* sample = MakeInputFrame(64, 48, 0);
    EXPECT_EQ(S_OK, m.engine->Receive(sample));
    EXPECT_EQ(S_OK, m.engine->SetDesiredGPU(1));
    EXPECT_EQ(0, m.engine->CudaDevice()) << "the running session stays";
    EXPECT_EQ(S_OK, m.engine->Receive(sample));
    EXPECT_EQ(S_OK, m.engine->EndOfStream());
    m.engine->StopStreaming();
    // The pending choice takes effect here. The final count of 3 is two frames from the session on
    // device 0 and one from the session on device 1.
    ASSERT_EQ(S_OK, m.engine->StartStreaming());
    EXPECT_EQ(1, m.engine->CudaDevice());
    EXPECT_EQ(S_OK, m.engine->Receive(sample));
    EXPECT_EQ(S_OK, m.engine->EndOfStream());
    m.engine->StopStreaming();
    sample->Release();
    EXPECT_EQ(3u, m.owner.DeliveredCount());
}

TEST(NvencDevices, GpuInfo) {
    Machine m(NvidiaDrivers::All(), {{3, 0, 1000, 8, 0}, {3, 5, 900, 4, 30}});
    ASSERT_EQ(S_OK, m.Create());
    BSTR name = nullptr, description = nullptr;
    long usage = -1, current = -1, minimum = -1, maximum = -1;
    // Unlike SetDesiredGPU, this call gives -1 no special meaning: it needs a real device, so -1
    // and 2 are refused alike.
    EXPECT_EQ(ORMM_E_CUDA_DEVICE_NOT_AVAILABLE, m.engine->GetGPUInfo(-1, &name, &description, &usage, &current, &minimum, &maximum));
    EXPECT_EQ(ORMM_E_CUDA_DEVICE_NOT_AVAILABLE, m.engine->GetGPUInfo(2, &name, &description, &usage, &current, &minimum, &maximum));
    // Each output pointer is optional. This call leaves out the strings and the later one leaves
    // out the numbers.
    EXPECT_EQ(S_OK, m.engine->GetGPUInfo(1, nullptr, nullptr, &usage, &current, &minimum, &maximum));
    EXPECT_EQ(30, usage);
    EXPECT_EQ(50, current);
    EXPECT_EQ(0, minimum);
    EXPECT_EQ(97, maximum);
    EXPECT_EQ(S_OK, m.engine->GetGPUInfo(1, &name, &description, nullptr, nullptr, nullptr, nullptr));
    // Fatal assertions, because the string comparisons below would read through a null pointer.
    ASSERT_NE(nullptr, name);
    ASSERT_NE(nullptr, description);
    EXPECT_EQ(0, wcscmp(L"GeForce 1", name));
    EXPECT_NE(nullptr, wcsstr(description, L"GPU Device 1 (SM 3.5) : GeForce 1"));
    // Both strings belong to the caller once the call has succeeded.
    SysFreeString(name);
    SysFreeString(description);
    // The next call asks for neither name nor description and still has to fail: the device name
    // is queried regardless of which outputs are wanted.
    m.drivers.cudaFailCall("cuDeviceGetName", 1, 999);
    EXPECT_EQ(E_FAIL, m.engine->GetGPUInfo(1, nullptr, nullptr, &usage, nullptr, nullptr, nullptr));
}

}  // namespace
