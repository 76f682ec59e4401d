// The encoder filter on machines that lack one part of the NVIDIA runtime:
// no CUDA driver, a driver too old to report its memory, no NVAPI, no NVENC
// library. Each time the filter is built, offers its types, streams in
// software and answers the GPU members, and nothing the missing part would
// raise reaches the host. One case per process (the module keeps what it
// bound).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "EngineCodes.h"
#include "NvidiaDrivers.h"
#include "NvidiaFilterFixture.h"
#include "watchdog.h"

namespace nvidiafilter {
namespace {

using encodertest::InputKind;
using encodertest::InputType;
using encodertest::kFrameDuration;

struct Expected {
    bool nvencEncodes;      // else the software engine, with no NVIDIA engine object
    long gpuCount;          // what GetCUDAInfo reports
    const char* described;  // a line of the system description, or null
};

std::string Narrow(BSTR text) {
    std::string out;
    for (const wchar_t* p = text; p && *p; ++p) out += static_cast<char>(*p);
    return out;
}

class FilterWithoutAPart : public platformtest::ComTest {
protected:
    void Check(std::initializer_list<NvidiaDriver> present, const Expected& expected) {
        ASSERT_FALSE(AnyNvidiaRuntimeLoaded()) << "each case needs a process of its own";
        NvidiaDrivers drivers(present);
        drivers.AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
        testsupport::RunWithWatchdog("a filter without a part of the runtime", 60000, [&] {
            EncoderGraph g;
            ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 176, 144)));
            ASSERT_EQ(S_OK, UseNvidiaSettings(g.Control(), H264FORMAT_STANDARD_H264, 10));
            EXPECT_EQ(expected.nvencEncodes, HasNvidiaEngine(g.Control()));

            LONG count = -1, installed = -1, required = -1;
            BSTR text = nullptr;
            ASSERT_EQ(S_OK, g.Control()->GetCUDAInfo(&count, &text, &installed, &required));
            EXPECT_EQ(expected.gpuCount, count);
            EXPECT_EQ(5050, required);
            if (expected.described) EXPECT_NE(std::string::npos, Narrow(text).find(expected.described)) << Narrow(text);
            SysFreeString(text);
            LONG device = 0;
            if (!expected.nvencEncodes)
                EXPECT_EQ(ORMM_E_CUDA_DEVICE_NOT_AVAILABLE, g.Control()->get_SelectedCUDADevice(&device));

            ASSERT_EQ(S_OK, g.Connect());
            ASSERT_EQ(S_OK, g.Run());
            for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, g.Push(i)) << i;
            ASSERT_TRUE(g.Finish());
            const auto samples = g.Sink()->Samples();
            ASSERT_EQ(3u, samples.size());
            for (int i = 0; i < 3; ++i) EXPECT_EQ(i * kFrameDuration, samples[i].start) << i;
            EXPECT_TRUE(HasIdrSlice(samples[0].data, false));
            EXPECT_EQ(S_OK, g.Stop());
        });
        EXPECT_EQ(expected.nvencEncodes ? 3u : 0u, drivers.NvEncPictures().size()) << "pictures NVENC coded";
        EXPECT_EQ("", drivers.NvEncViolations());
    }
};

TEST_F(FilterWithoutAPart, NoRuntimeAtAll) { Check({}, {false, 0, nullptr}); }

TEST_F(FilterWithoutAPart, NoCudaDriver) {
    Check({NvidiaDriver::NvApi, NvidiaDriver::NvEnc}, {false, 0, nullptr});
}

TEST_F(FilterWithoutAPart, ADriverWithoutItsTotalMemoryEntry) {
    Check({NvidiaDriver::CudaWithoutTotalMemory, NvidiaDriver::NvApi},
          {false, 1, "Total Memory          \t= Unknown (display driver is too old)"});
}

// Without NVAPI the inventory fails and is dropped: the count is the
// answer of a passing NVCUVENC engine, which has no library here either.
TEST_F(FilterWithoutAPart, NoNvApi) { Check({NvidiaDriver::Cuda, NvidiaDriver::NvEnc}, {false, 0, nullptr}); }

TEST_F(FilterWithoutAPart, NoNvencLibrary) {
    Check({NvidiaDriver::Cuda, NvidiaDriver::NvApi}, {false, 1, "GeForce GTX 680"});
}

// The old driver lacks only a report: with the NVENC library the engine
// is made and encodes.
TEST_F(FilterWithoutAPart, ADriverWithoutItsTotalMemoryEntryStillEncodesThroughNvenc) {
    Check({NvidiaDriver::CudaWithoutTotalMemory, NvidiaDriver::NvApi, NvidiaDriver::NvEnc},
          {true, 1, "Unknown (display driver is too old)"});
}

}  // namespace
}  // namespace nvidiafilter
