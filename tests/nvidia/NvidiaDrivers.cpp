/*
 * Loads the chosen driver doubles as real DLLs, fills the public function pointers with their
 * control exports and resets each double before a test uses it. A pointer stays null when its
 * double was not loaded, and the later methods test that to decide what to do. AddBoard describes
 * one board to the loaded CUDA, NVAPI and NVCUVENC doubles in the units each expects, while the
 * read-out methods copy logs, violations and records into ordinary containers. The destructor
 * unloads the libraries, after which none of the pointers may be called.
 */
#include "NvidiaDrivers.h"

#include <cstring>
#include <stdexcept>

#include "nvidia/CudaDriverApi.h"
#include "nvidia/NvApi.h"
#include "nvidia/NvcuvencApi.h"

namespace {

// Widens the path one char at a time, which is right for ASCII paths only. The drive is put in
// front here, so NVIDIA_DOUBLES_DIR must not carry one of its own.
std::wstring DriverPath(const char* folder, const char* file) {
    std::string path = std::string(NVIDIA_DOUBLES_DIR) + "/" + folder + "/" + file;
    std::wstring wide(path.begin(), path.end());
    return L"Z:" + wide;
}

// The function type is deduced from the member passed in, so each export is cast to the type its
// member declares. The cast cannot check that the export really has that signature.
template <typename Function>
void Bind(HMODULE module, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    // A missing export stops the test setup here, rather than leaving a null that would later look
    // like a double that was not loaded.
    if (!*function) throw std::runtime_error(std::string("a double lacks ") + name);
}

}  // namespace

NvidiaDrivers::NvidiaDrivers(std::initializer_list<NvidiaDriver> drivers, int cudaDriverVersion) {
    for (NvidiaDriver driver : drivers) {
        const char* folder = driver == NvidiaDriver::Cuda                     ? "cuda"
                             : driver == NvidiaDriver::CudaWithoutTotalMemory ? "cuda_old"
                             : driver == NvidiaDriver::NvApi                  ? "nvapi"
                             : driver == NvidiaDriver::Nvcuvenc               ? "nvcuvenc"
                                                                              : "nvenc";
        // Folder and file are chosen separately because both CUDA variants are called nvcuda.dll
        // and differ only in their folder.
        const char* file = driver == NvidiaDriver::NvApi      ? "nvapi.dll"
                           : driver == NvidiaDriver::NvEnc    ? "nvEncodeAPI.dll"
                           : driver == NvidiaDriver::Nvcuvenc ? "nvcuvenc.dll"
                                                              : "nvcuda.dll";
        HMODULE module = LoadLibraryW(DriverPath(folder, file).c_str());
        if (!module) throw std::runtime_error(std::string("cannot load the double ") + folder + "/" + file);
        m_modules.push_back(module);
        // Each branch binds first and resets last, since the reset is itself one of the bound
        // entries. A new control entry needs a member in the header and a line in the matching
        // branch.
        if (driver == NvidiaDriver::NvApi) {
            Bind(module, "TestNvApi_Reset", &nvapiReset);
            Bind(module, "TestNvApi_AddGpu", &nvapiAddGpu);
            Bind(module, "TestNvApi_FailCall", &nvapiFailCall);
            Bind(module, "TestNvApi_CallCount", &nvapiCallCount);
            Bind(module, "TestNvApi_SetUsage", &nvapiSetUsage);
            nvapiReset();
        } else if (driver == NvidiaDriver::NvEnc) {
            Bind(module, "TestNvEnc_Reset", &nvencReset);
            Bind(module, "TestNvEnc_SetCodecs", &nvencSetCodecs);
            Bind(module, "TestNvEnc_FailCall", &nvencFailCall);
            Bind(module, "TestNvEnc_HoldCompletions", &nvencHoldCompletions);
            Bind(module, "TestNvEnc_ReleaseCompletions", &nvencReleaseCompletions);
            Bind(module, "TestNvEnc_HeldCompletions", &nvencHeldCompletions);
            Bind(module, "TestNvEnc_SetSequenceHeaderSize", &nvencSetSequenceHeaderSize);
            Bind(module, "TestNvEnc_GetInitializeParams", &nvencGetInitializeParams);
            Bind(module, "TestNvEnc_GetLog", &nvencGetLog);
            Bind(module, "TestNvEnc_GetViolations", &nvencGetViolations);
            Bind(module, "TestNvEnc_GetPictures", &nvencGetPictures);
            Bind(module, "TestNvEnc_OpenSessions", &nvencOpenSessions);
            Bind(module, "TestNvEnc_LiveObjects", &nvencLiveObjects);
            nvencReset();
        } else if (driver == NvidiaDriver::Nvcuvenc) {
            Bind(module, "TestNvcuvenc_Reset", &cuvencReset);
            Bind(module, "TestNvcuvenc_AddGpu", &cuvencAddGpu);
            Bind(module, "TestNvcuvenc_FailCall", &cuvencFailCall);
            Bind(module, "TestNvcuvenc_SetCallbackThread", &cuvencSetCallbackThread);
            Bind(module, "TestNvcuvenc_HoldCallbacks", &cuvencHoldCallbacks);
            Bind(module, "TestNvcuvenc_ReleaseCallbacks", &cuvencReleaseCallbacks);
            Bind(module, "TestNvcuvenc_PauseAfterBeginFrame", &cuvencPauseAfterBeginFrame);
            Bind(module, "TestNvcuvenc_PauseAfterAcquire", &cuvencPauseAfterAcquire);
            Bind(module, "TestNvcuvenc_WaitPaused", &cuvencWaitPaused);
            Bind(module, "TestNvcuvenc_WaitIdle", &cuvencWaitIdle);
            Bind(module, "TestNvcuvenc_SetSequenceAnswer", &cuvencSetSequenceAnswer);
            Bind(module, "TestNvcuvenc_QueueAccessUnit", &cuvencQueueAccessUnit);
            Bind(module, "TestNvcuvenc_GetLog", &cuvencGetLog);
            Bind(module, "TestNvcuvenc_GetViolations", &cuvencGetViolations);
            Bind(module, "TestNvcuvenc_GetFrames", &cuvencGetFrames);
            Bind(module, "TestNvcuvenc_LiveEncoders", &cuvencLiveEncoders);
            Bind(module, "TestNvcuvenc_DeliveredUnits", &cuvencDeliveredUnits);
            Bind(module, "TestNvcuvenc_DroppedUnits", &cuvencDroppedUnits);
            cuvencReset();
        } else {
            // Reached for both CUDA variants, so the two must export the same control entries.
            Bind(module, "TestCuda_Reset", &cudaReset);
            Bind(module, "TestCuda_AddDevice", &cudaAddDevice);
            Bind(module, "TestCuda_FailCall", &cudaFailCall);
            Bind(module, "TestCuda_CallCount", &cudaCallCount);
            Bind(module, "TestCuda_IsContextAlive", &cudaIsContextAlive);
            Bind(module, "TestCuda_ContextDevice", &cudaContextDevice);
            Bind(module, "TestCuda_LiveContextCount", &cudaLiveContextCount);
            // CUDA's reset alone takes an argument: the driver version given to the constructor,
            // 5050 by default.
            cudaReset(cudaDriverVersion);
        }
    }
}

// The library wrappers let go first, while the doubles are still loaded. Windows counts references
// to a module, so FreeLibrary unmaps a double only once no other reference to it remains.
NvidiaDrivers::~NvidiaDrivers() {
    CudaDriverLibrary().Unload();
    NvApiLibrary().Unload();
    NvcuvencLibrary().Unload();
    for (HMODULE module : m_modules) FreeLibrary(module);
}

// Returns the index from the CUDA double if loaded, otherwise from NVAPI, otherwise from NVCUVENC,
// and -1 when none of them is there.
int NvidiaDrivers::AddBoard(const char* name, int major, int minor, int clockMHz, int multiprocessors, int memoryMB,
                            unsigned usagePercent, int temperature, int maxOffloadLevel) {
    // Cores per multiprocessor, keyed by version with major in the high hex digit: 2.1 becomes 2 *
    // 16 + 1 = 0x21 and gives 48. A version not listed keeps 192.
    static const struct {
        int sm;
        int cores;
    } kCores[] = {{0x10, 8}, {0x11, 8}, {0x12, 8}, {0x13, 8}, {0x20, 32}, {0x21, 48}, {0x30, 192}, {0x35, 192},
                  {0x50, 128}, {0x52, 128}};
    int coresPerMultiprocessor = 192;
    for (const auto& row : kCores)
        if (row.sm == major * 16 + minor) coresPerMultiprocessor = row.cores;
    int ordinal = -1;
    if (cudaAddDevice) {
        TestCudaDevice device = {};
        // Copies at most one byte less than the array holds; the zeroed struct supplies the
        // terminator, and a longer name is cut.
        strncpy(device.name, name, sizeof(device.name) - 1);
        device.major = major;
        device.minor = minor;
        device.clockKHz = clockMHz * 1000;
        device.multiprocessors = multiprocessors;
        // Widened before the shift, because 2048 MB is already 2^31 bytes and would not fit an
        // int.
        device.totalMemoryBytes = static_cast<uint64_t>(memoryMB) << 20;
        ordinal = cudaAddDevice(&device);
    }
    if (nvapiAddGpu) {
        TestNvGpu gpu = {};
        strncpy(gpu.name, name, sizeof(gpu.name) - 1);
        gpu.frameBufferKB = static_cast<uint32_t>(memoryMB) * 1024;
        gpu.processorClockMHz = static_cast<uint32_t>(clockMHz);
        // NVAPI is given total cores, not multiprocessors: a 3.0 board with 2 multiprocessors
        // reports 192 * 2 = 384.
        gpu.coreCount = static_cast<uint32_t>(coresPerMultiprocessor * multiprocessors);
        gpu.currentTemp = temperature;
        gpu.minTemp = 0;
        // Fixed for every board; the filter test for the GPU members expects this 97 as the
        // maximum.
        gpu.maxTemp = 97;
        gpu.usagePercent = usagePercent;
        const int index = nvapiAddGpu(&gpu);
        if (ordinal < 0) ordinal = index;
    }
    if (cuvencAddGpu) {
        TestNvcuvencGpu gpu = {};
        strncpy(gpu.name, name, sizeof(gpu.name) - 1);
        gpu.major = major;
        gpu.minor = minor;
        gpu.clockKHz = clockMHz * 1000;
        gpu.multiprocessors = multiprocessors;
        // This field has 32 bits, so the board size must stay below 4096 MB to be kept: 3072 MB
        // becomes 3221225472.
        gpu.totalMemoryBytes = static_cast<uint32_t>(static_cast<uint64_t>(memoryMB) << 20);
        gpu.maxOffloadLevel = maxOffloadLevel;
        const int index = cuvencAddGpu(&gpu);
        if (ordinal < 0) ordinal = index;
    }
    return ordinal;
}

std::string NvidiaDrivers::NvEncViolations() const {
    // An empty result therefore also comes back when the NVENC double is not loaded.
    if (!nvencGetViolations) return std::string();
    std::vector<char> text(16384);
    nvencGetViolations(text.data(), static_cast<int>(text.size()));
    return text.data();
}

std::vector<std::string> NvidiaDrivers::NvEncLog() const {
    std::vector<std::string> lines;
    if (!nvencGetLog) return lines;
    std::vector<char> text(1 << 20);
    nvencGetLog(text.data(), static_cast<int>(text.size()));
    const char* p = text.data();
    while (*p) {
        const char* end = strchr(p, '\n');
        // Only lines closed by a newline are returned; "a\nb" yields just "a". The buffer starts
        // zeroed, so an empty log ends the loop at once.
        if (!end) break;
        lines.emplace_back(p, end);
        p = end + 1;
    }
    return lines;
}

std::vector<TestNvEncPicture> NvidiaDrivers::NvEncPictures() const {
    std::vector<TestNvEncPicture> pictures;
    if (!nvencGetPictures) return pictures;
    // The first call, with no buffer, only asks for the count; the second fills the vector sized
    // from it.
    pictures.resize(static_cast<size_t>(nvencGetPictures(nullptr, 0)));
    nvencGetPictures(pictures.data(), static_cast<int>(pictures.size()));
    return pictures;
}

namespace {

// Asks for the text length first, then reads into a buffer with one byte more for the terminator.
// A null reader, meaning the double is not loaded, gives an empty string.
std::string ReadText(int (*read)(char*, int)) {
    if (!read) return std::string();
    std::vector<char> text(static_cast<size_t>(read(nullptr, 0)) + 1);
    read(text.data(), static_cast<int>(text.size()));
    return text.data();
}

}  // namespace

std::string NvidiaDrivers::CuvencViolations() const { return ReadText(cuvencGetViolations); }

std::vector<std::string> NvidiaDrivers::CuvencLog() const {
    std::vector<std::string> lines;
    const std::string text = ReadText(cuvencGetLog);
    size_t start = 0;
    // Moves start past each newline found, so blank lines are kept as empty strings and a tail
    // without a newline is left out.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::vector<TestNvcuvencFrame> NvidiaDrivers::CuvencFrames() const {
    std::vector<TestNvcuvencFrame> frames;
    if (!cuvencGetFrames) return frames;
    // Sized by a count-only call first, as for the NVENC pictures.
    frames.resize(static_cast<size_t>(cuvencGetFrames(nullptr, 0)));
    cuvencGetFrames(frames.data(), static_cast<int>(frames.size()));
    return frames;
}
