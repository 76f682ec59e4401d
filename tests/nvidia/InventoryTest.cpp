// The GPU inventory: load factors, cores per multiprocessor, result names,
// the binding of CUDA devices to NVAPI GPUs, the device texts and scores,
// the best device, and what a machine without (parts of) the driver gives.

#include <gtest/gtest.h>

#include <string>

#include "CudaInfo.h"
#include "NvidiaDrivers.h"

namespace {

// Builds the string up to the first zero byte and not by Length, so the buffer has to be
// zero-terminated. A length of 0 gives an empty string without touching Data.
std::string Text(const CBuffer& buffer) {
    return buffer.Length() > 0 ? std::string(reinterpret_cast<const char*>(buffer.Data())) : std::string();
}

std::string Narrow(BSTR text) {
    std::string out;
    for (const wchar_t* p = text; p && *p; ++p) out += static_cast<char>(*p);
    return out;
}

// Loads 10 and 11 pin the step, where one more percent drops the factor from 90 to 34. A full load
// still gives 1, so the factor does not turn the score of a busy board into zero.
TEST(GpuInventory, LoadFactorFallsSharplyAboveTenPercent) {
    const struct {
        int load, factor;
    } cases[] = {{0, 100}, {10, 90}, {11, 34}, {40, 25}, {41, 24}, {70, 13}, {100, 1}};
    for (const auto& c : cases) EXPECT_EQ(c.factor, ScoreFromLoad(c.load)) << "load " << c.load;
}

// The version holds the major number in the high hex digit and the minor in the low one, so 0x21
// is SM 2.1 with 48 cores, as the GeForce GT 520 text below also shows. 0x37 and 0x61 expect 192.
TEST(GpuInventory, CoresPerMultiprocessorWithTheDefaultForUnknownVersions) {
    const struct {
        int sm, cores;
    } cases[] = {{0x10, 8}, {0x13, 8}, {0x20, 32}, {0x21, 48}, {0x30, 192}, {0x35, 192},
                 {0x50, 128}, {0x52, 128}, {0x37, 192}, {0x61, 192}};
    for (const auto& c : cases) EXPECT_EQ(c.cores, MapSMtoCores(c.sm)) << std::hex << c.sm;
}

TEST(GpuInventory, ResultNames) {
    EXPECT_STREQ("CUDA_SUCCESS", GetCudaErrorString(0));
    EXPECT_STREQ("CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND", GetCudaErrorString(302));
    EXPECT_STREQ("CUDA_ERROR_UNKNOWN", GetCudaErrorString(999));
    EXPECT_STREQ("CUDA_ERROR not found!", GetCudaErrorString(12345));
    EXPECT_STREQ("CUDA_ERROR not found!", GetCudaErrorString(-1));
}

// One NVAPI GPU and a CUDA description that differs from it in one respect.
TEST(GpuInventory, BindingMatchesNameWithoutCaseMemoryWithinAMegabyteAndExactClockAndCores) {
    const struct {
        const char* what;
        const char* cudaName;
        int memoryDeltaKB;  // NVAPI frame buffer minus CUDA memory
        int clockDelta;
        int multiprocessorDelta;
        HRESULT expected;
    } cases[] = {
        {"identical", "GeForce GTX 770", 0, 0, 0, S_OK},
        {"name in other case", "GEFORCE gtx 770", 0, 0, 0, S_OK},
        {"other name", "GeForce GTX 780", 0, 0, 0, E_FAIL},
        {"frame buffer 1024 KB larger", "GeForce GTX 770", 1024, 0, 0, S_OK},
        {"frame buffer 1024 KB smaller", "GeForce GTX 770", -1024, 0, 0, S_OK},
        {"frame buffer 1025 KB larger", "GeForce GTX 770", 1025, 0, 0, E_FAIL},
        {"clock 1 MHz off", "GeForce GTX 770", 0, 1, 0, E_FAIL},
        {"other core count", "GeForce GTX 770", 0, 0, 1, E_FAIL},
    };
    for (const auto& c : cases) {
        // Each case gets new drivers and a new CCUDAUtils, since a device once bound is not
        // matched again and would hide the next case's difference.
        NvidiaDrivers drivers({NvidiaDriver::NvApi});
        TestNvGpu gpu = {};
        strcpy(gpu.name, "GeForce GTX 770");
        gpu.frameBufferKB = 2048 * 1024 + c.memoryDeltaKB;
        gpu.processorClockMHz = 1046;
        // The core count has to equal multiprocessors times the cores of SM 3.0. The call below
        // normally passes 8, giving 8 x 192 = 1536; the last case passes 9, giving 1728, and does
        // not bind.
        gpu.coreCount = 8 * 192;
        gpu.currentTemp = 44;
        gpu.maxTemp = 97;
        gpu.usagePercent = 7;
        drivers.nvapiAddGpu(&gpu);
        HRESULT hr = S_OK;
        CCUDAUtils utils(&hr);
        ASSERT_EQ(S_OK, hr);
        // None of the expected readings is -5, so the checks after a successful call prove that
        // the fields were written.
        GpuStatus status = {-5, -5, -5, -5};
        EXPECT_EQ(c.expected, utils.GetDeviceThermalAndUsage(0, 2048 * 1024, c.cudaName, 1046 - c.clockDelta, 0x30,
                                                             8 + c.multiprocessorDelta, 3, &status))
            << c.what;
        if (c.expected == S_OK) {
            EXPECT_EQ(7, status.usagePercent);
            EXPECT_EQ(44, status.currentTemp);
            EXPECT_EQ(97, status.maxTemp);
        }
    }
}

// The two GPUs are alike in name, memory, clock and cores and differ in usage alone, which tells
// the test which pool entry each ordinal was given.
TEST(GpuInventory, IdenticalBoardsBindFromTheTopOfThePoolDownAndStayBound) {
    NvidiaDrivers drivers({NvidiaDriver::NvApi});
    TestNvGpu gpu = {};
    strcpy(gpu.name, "Quadro K4000");
    gpu.frameBufferKB = 3072 * 1024;
    gpu.processorClockMHz = 810;
    gpu.coreCount = 4 * 192;
    gpu.usagePercent = 11;  // pool index 0
    drivers.nvapiAddGpu(&gpu);
    gpu.usagePercent = 22;  // pool index 1
    drivers.nvapiAddGpu(&gpu);
    HRESULT hr = S_OK;
    CCUDAUtils utils(&hr);
    ASSERT_EQ(S_OK, hr);
    GpuStatus status = {};
    ASSERT_EQ(S_OK, utils.GetDeviceThermalAndUsage(0, 3072 * 1024, "Quadro K4000", 810, 0x30, 4, 1, &status));
    // Ordinal 0 got pool index 1, the last entry. Ordinal 1 then gets index 0, because an entry
    // already bound is not given out twice.
    EXPECT_EQ(22, status.usagePercent);
    ASSERT_EQ(S_OK, utils.GetDeviceThermalAndUsage(1, 3072 * 1024, "Quadro K4000", 810, 0x30, 4, 1, &status));
    EXPECT_EQ(11, status.usagePercent);
    // Taken before ordinal 0 is asked again; an unchanged count of name queries shows that the
    // stored binding was used, while the usage is still reported.
    const int queries = drivers.nvapiCallCount("NvAPI_GPU_GetFullName");
    ASSERT_EQ(S_OK, utils.GetDeviceThermalAndUsage(0, 3072 * 1024, "Quadro K4000", 810, 0x30, 4, 1, &status));
    EXPECT_EQ(22, status.usagePercent);
    EXPECT_EQ(queries, drivers.nvapiCallCount("NvAPI_GPU_GetFullName")) << "a bound device is not matched again";
    // Ordinals outside the pool, negative ones included, are refused.
    EXPECT_EQ(E_INVALIDARG, utils.GetDeviceThermalAndUsage(2, 0, "Quadro K4000", 810, 0x30, 4, 1, &status));
    EXPECT_EQ(E_INVALIDARG, utils.GetDeviceThermalAndUsage(-1, 0, "Quadro K4000", 810, 0x30, 4, 1, &status));
}

TEST(GpuInventory, AFailingNvApiQueryEndsTheBindingAndAFailingReadingFailsTheStatus) {
    NvidiaDrivers drivers({NvidiaDriver::NvApi});
    TestNvGpu gpu = {};
    strcpy(gpu.name, "GeForce GT 640");
    gpu.frameBufferKB = 1024 * 1024;
    gpu.processorClockMHz = 900;
    gpu.coreCount = 2 * 192;
    drivers.nvapiAddGpu(&gpu);
    HRESULT hr = S_OK;
    CCUDAUtils utils(&hr);
    GpuStatus status = {};
    drivers.nvapiFailCall("NvAPI_GPU_GetPstates20", -1, -1);
    EXPECT_EQ(E_FAIL, utils.GetDeviceThermalAndUsage(0, 1024 * 1024, "GeForce GT 640", 900, 0x30, 2, 3, &status));
    // No core count query was made, so the match stops at the failed call and does not go on to
    // the remaining properties.
    EXPECT_EQ(0, drivers.nvapiCallCount("NvAPI_GPU_GetGpuCoreCount"));
    EXPECT_FALSE(utils.GetThermalAndUsage(nullptr, 2, &status));
}

// A machine with the given boards and driver pieces.
struct Machine {
    // The version is major times 1000 plus minor times 10: the default 5050 prints as 5.5, and
    // 4020 as 4.2.
    explicit Machine(std::initializer_list<NvidiaDriver> set, int driverVersion = 5050) : drivers(set, driverVersion) {}
    NvidiaDrivers drivers;
};

TEST(GpuInventory, DeviceTextAndScoreOfAFullyKnownBoard) {
    Machine m(NvidiaDrivers::All());
    m.drivers.AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048, 5, 45);
    HRESULT hr = S_OK;
    CCUDAInfo info(&hr);
    ASSERT_EQ(S_OK, hr);
    GpuStatus status = {};
    CBuffer name, caps;
    // The score is clock x multiprocessors x cores in each x load factor. A usage of 5% gives the
    // factor 95, so this is 1058 x 8 x 192 x 95 = 154383360.
    EXPECT_EQ(1058LL * 8 * 192 * 95, info.DisplayGPUCaps(0, &status, &name, &caps));
    EXPECT_EQ("GeForce GTX 680", Text(name));
    EXPECT_EQ("\n  GPU Device 0 (SM 3.0) : GeForce GTX 680"
              "\n     GPU Capability        \t= 3.0 (NVENC Available)"
              "\n     Driver Version        \t= 5050 (5.5)"
              "\n     Total Memory          \t= 2048 MBytes"
              "\n     GPU Clock              \t= 1058.00 MHz"
              "\n     MultiProcessors/Cores \t= 8 MPs (1536 Cores)"
              "\n     Usage                           \t= 5%"
              "\n     Temperature            \t= 45"
              "\n",
              Text(caps));
    EXPECT_EQ(5, status.usagePercent);
    EXPECT_EQ(45, status.currentTemp);
    // Without a status to fill the call gives -1, the same result as for a device that cannot be
    // queried, although this board has just been scored.
    EXPECT_EQ(-1, info.DisplayGPUCaps(0, nullptr, nullptr, nullptr));
}

TEST(GpuInventory, SystemDescriptionOfGetCUDAInfo) {
    Machine m(NvidiaDrivers::All(), 0);
    m.drivers.AddBoard("GeForce GT 520", 2, 1, 1620, 1, 1024, 0, 60);
    HRESULT hr = S_OK;
    CCUDAInfo info(&hr);
    ASSERT_EQ(S_OK, hr);
    int count = -1;
    BSTR description = nullptr;
    // The starting values differ from the expected 0 and 5050, so both outputs must have been
    // written. The machine was built with driver version 0.
    unsigned installed = 1, required = 0;
    ASSERT_EQ(S_OK, info.GetCUDAInfo(&count, &description, &installed, &required));
    EXPECT_EQ(1, count);
    EXPECT_EQ(0u, installed);
    EXPECT_EQ(5050u, required);
    EXPECT_EQ("CUDA GPU Count = 1\n"
              "\n NVCUVENC.DLL is missing - NVCUVENC compression is not available!\n"
              "\n  GPU Device 0 (SM 2.1) : GeForce GT 520"
              "\n     GPU Capability        \t= 2.1 (NVENC Not Available)"
              "\n     Driver Version        \t= 0 (0.0)"
              "\n     Total Memory          \t= 1024 MBytes"
              "\n     GPU Clock              \t= 1620.00 MHz"
              "\n     MultiProcessors/Cores \t= 1 MPs (48 Cores)"
              "\n     Usage                           \t= 0%"
              "\n     Temperature            \t= 60"
              "\n",
              Narrow(description));
    SysFreeString(description);
    // Only the required version asked for: only it is written.
    unsigned requiredOnly = 0;
    EXPECT_EQ(S_OK, info.GetCUDAInfo(nullptr, nullptr, nullptr, &requiredOnly));
    EXPECT_EQ(5050u, requiredOnly);
}

TEST(GpuInventory, AnOldDriverWithoutTotalMemoryStillScoresAndWarns) {
    Machine m({NvidiaDriver::CudaWithoutTotalMemory, NvidiaDriver::NvApi}, 4020);
    m.drivers.AddBoard("GeForce GTX 650", 3, 0, 1058, 2, 1024, 0, 40);
    HRESULT hr = S_OK;
    CCUDAInfo info(&hr);
    ASSERT_EQ(S_OK, hr);
    // Starts nonzero to show that the size is cleared when the entry is missing, besides a code
    // being returned. That code differs from 0xC06D007E, which a missing CUDA driver gives below.
    size_t bytes = 123;
    EXPECT_EQ(static_cast<int>(0xC06D007F), SafeCuDeviceTotalMem(&bytes, 0));
    EXPECT_EQ(0u, bytes);
    GpuStatus status = {};
    CBuffer caps;
    // The memory is unknown, so the board cannot be bound: base x 100.
    EXPECT_EQ(1058LL * 2 * 192 * 100, info.DisplayGPUCaps(0, &status, nullptr, &caps));
    const std::string text = Text(caps);
    EXPECT_NE(std::string::npos, text.find("\n     Total Memory          \t= Unknown (display driver is too old)"));
    // 4020 is below the required 5050, so the warning is added to the text. Version 0 gets no such
    // warning, as the exact text in SystemDescriptionOfGetCUDAInfo shows.
    EXPECT_NE(std::string::npos,
              text.find("\n\n  Warning: The display driver for this GPU (4.2) is below the minimum\n  recommeded version "
                        "of 5.5. Will try to use it, but it will be better\n  if you install the latest display driver "
                        "from "));
    EXPECT_EQ(std::string::npos, text.find("Usage"));
}

TEST(GpuInventory, WithoutNvApiTheInventoryFailsButScoresWithoutLoad) {
    Machine m({NvidiaDriver::Cuda});
    m.drivers.AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
    HRESULT hr = S_OK;
    CCUDAInfo info(&hr);
    // The constructor reports E_FAIL, yet the CUDA side is filled in, and the object can still
    // count and score the board.
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ(0, info.NvApiGpuCount());
    EXPECT_EQ(1, info.DeviceCount());
    GpuStatus status = {};
    GpuStatus dummy = {};
    // The GPU pool is empty, so even ordinal 0 lies outside it and is refused, as ordinal 2 is in
    // a pool of two.
    EXPECT_EQ(E_INVALIDARG, info.GetDeviceThermalAndUsage(0, 2048 * 1024, "GeForce GTX 680", 1058, 0x30, 8, 3, &dummy));
    // With no load reading the factor is 100, as for an idle board: 1058 x 8 x 192 x 100 =
    // 162508800.
    EXPECT_EQ(1058LL * 8 * 192 * 100, info.DisplayGPUCaps(0, &status, nullptr, nullptr));
}

TEST(GpuInventory, MissingOrFailingDriverGivesItsCodeAndNoDevices) {
    const struct {
        const char* what;
        std::initializer_list<NvidiaDriver> drivers;
        const char* failingEntry;
        HRESULT expected;
    } cases[] = {
        {"no driver at all", {}, nullptr, static_cast<HRESULT>(0xC06D007E)},
        {"NVAPI without the CUDA driver", {NvidiaDriver::NvApi}, nullptr, static_cast<HRESULT>(0xC06D007E)},
        {"cuInit fails", {NvidiaDriver::Cuda, NvidiaDriver::NvApi}, "cuInit", E_FAIL},
    };
    for (const auto& c : cases) {
        NvidiaDrivers drivers(c.drivers);
        drivers.AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
        // The driver's own result 999 does not reach the caller: a failing cuInit becomes E_FAIL,
        // while a missing driver gives a code of its own.
        if (c.failingEntry) drivers.cudaFailCall(c.failingEntry, -1, 999);
        HRESULT hr = S_OK;
        CCUDAInfo info(&hr);
        EXPECT_EQ(c.expected, hr) << c.what;
        EXPECT_EQ(0, info.DeviceCount()) << c.what;
        EXPECT_EQ(0, info.DriverVersion()) << c.what;
    }
}

TEST(GpuInventory, NoDeviceGivesTheNoGpuTextAndLeavesTheBestDeviceAlone) {
    Machine m(NvidiaDrivers::All());
    HRESULT hr = S_OK;
    CCUDAInfo info(&hr);
    ASSERT_EQ(S_OK, hr);
    int64_t bestScore = -1;
    int bestIndex = -1;
    // S_FALSE means that the inventory worked and found no device. Devices that are present but
    // cannot be queried give E_NOTIMPL, as the last test shows.
    EXPECT_EQ(S_FALSE, info.GetGPUCount(&bestScore, &bestIndex));
    EXPECT_EQ(-1, bestIndex);
    EXPECT_EQ("No CUDA GPUs were detected\n\nThis computer is not capable of using NVIDIA CUDA Hardware Acceleration",
              Text(info.CapsText()));
}

TEST(GpuInventory, BestDeviceTiesGoToTheLowerOrdinalAndIdleBoardsWin) {
    Machine m(NvidiaDrivers::All());
    m.drivers.AddBoard("GeForce GTX 680", 3, 0, 1000, 8, 2048, 0);
    m.drivers.AddBoard("GeForce GTX 680", 3, 0, 1000, 8, 2048, 0);
    m.drivers.AddBoard("GeForce GTX 680", 3, 0, 1000, 8, 2048, 0);
    HRESULT hr = S_OK;
    CCUDAInfo info(&hr);
    int64_t bestScore = -1;
    int bestIndex = -1;
    EXPECT_EQ(S_OK, info.GetGPUCount(&bestScore, &bestIndex));
    EXPECT_EQ(0, bestIndex);
    EXPECT_EQ(1000LL * 8 * 192 * 100, bestScore);
}

TEST(GpuInventory, ALargeBoardsScoreDoesNotOverflow) {
    // 1700 MHz x 82 multiprocessors x 192 cores x 100 exceeds 2^31.
    Machine m({NvidiaDriver::Cuda});
    m.drivers.AddBoard("GeForce RTX 3080", 8, 6, 1700, 82, 10240);
    HRESULT hr = S_OK;
    CCUDAInfo info(&hr);
    int64_t bestScore = -1;
    int bestIndex = -1;
    EXPECT_EQ(S_OK, info.GetGPUCount(&bestScore, &bestIndex));
    EXPECT_EQ(0, bestIndex);
    // The product is 2676480000, past the signed 32-bit limit of 2147483647. The LL suffix keeps
    // the expected value in 64 bits from the first multiplication on.
    EXPECT_EQ(1700LL * 82 * 192 * 100, bestScore);
}

TEST(GpuInventory, ADeviceThatCannotBeQueriedNeverCompetes) {
    // Device 0's query fails with a result larger than device 1's score,
    // which is 0 (its clock reads 0).
    Machine m({NvidiaDriver::Cuda});
    m.drivers.AddBoard("Broken", 3, 0, 1000, 8, 2048);
    m.drivers.AddBoard("No clock", 3, 0, 0, 8, 2048);
    m.drivers.cudaFailCall("cuDeviceGetName", 0, 999);
    HRESULT hr = S_OK;
    CCUDAInfo info(&hr);
    GpuStatus status = {};
    CBuffer caps;
    EXPECT_EQ(-1, info.DisplayGPUCaps(0, &status, nullptr, &caps));
    EXPECT_EQ(0, caps.Length()) << "a device that cannot be queried gets no text";
    // The score starts at -1, below the 0 of device 1, so a board that scores 0 can still be taken
    // as the best.
    int64_t bestScore = -1;
    int bestIndex = -1;
    EXPECT_EQ(S_OK, info.GetGPUCount(&bestScore, &bestIndex));
    EXPECT_EQ(1, bestIndex);
    EXPECT_EQ(0, bestScore);
    // No device at all that can be queried: no best device.
    Machine broken({NvidiaDriver::Cuda});
    broken.drivers.AddBoard("Broken", 3, 0, 1000, 8, 2048);
    broken.drivers.cudaFailCall("cuDeviceGetAttribute", -1, 101);
    CCUDAInfo brokenInfo(&hr);
    // Reset because the earlier call left 0 and 1 here; otherwise the check of bestIndex below
    // would see the old choice.
    bestScore = -1;
    bestIndex = -1;
    // A board is present but gives no score, so the result is E_NOTIMPL and not the S_FALSE of an
    // empty machine, and bestIndex stays as the caller set it.
    EXPECT_EQ(E_NOTIMPL, brokenInfo.GetGPUCount(&bestScore, &bestIndex));
    EXPECT_EQ(-1, bestIndex);
}

}  // namespace
