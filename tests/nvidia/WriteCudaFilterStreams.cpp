// The product module's encoder filter in a Wine graph (scripted source ->
// encoder -> recording renderer) over the NVIDIA runtime doubles, with the
// NVCUVENC engine:
//   cuda.264          the engine's hardware encoder works: NVCUVENC encodes
//   fallback_type.264 its creation fails while the output type is built:
//                     the filter drops the NVIDIA engines and encodes in software
//   fallback_start.264 it fails at the start: the same, at StartStreaming
//   input.yuv         the pictures
// Each run must complete with every frame delivered, with the times of its
// input sample; which engine encoded it shows in the double's log and in
// the filter's capability. ffmpeg then decodes the streams.
//   WriteCudaFilterStreams <folder>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "EncoderTestFixture.h"
#include "EngineCodes.h"
#include "NvidiaDrivers.h"
#include "StreamFiles.h"

using namespace encodertest;

namespace {

// Twelve frames reach past frame 10, so a run includes a second sync point after the one at frame
// 0.
const int kFrames = 12;
const LONG kWidth = 176, kHeight = 144;

// Returns 1 so that a caller can report and leave in one statement; main passes that value on as
// the exit code. Checks that have no HRESULT of their own print E_FAIL.
int Fail(const char* run, const char* what, HRESULT hr = E_FAIL) {
    fprintf(stderr, "WriteCudaFilterStreams: %s: %s (0x%08lX)\n", run, what, static_cast<unsigned long>(hr));
    return 1;
}

// Counts entries equal to the whole line; an entry that merely contains the text does not count.
int Count(const std::vector<std::string>& log, const std::string& line) {
    int n = 0;
    for (const std::string& l : log) n += l == line;
    return n;
}

// Keeps the low byte of each character, which is enough for comparing ASCII names. A null BSTR
// gives an empty string, so the comparison fails instead of crashing.
std::string Narrow(BSTR text) {
    std::string out;
    for (const wchar_t* p = text; p && *p; ++p) out += static_cast<char>(*p);
    return out;
}

// The GPU members of IQVH264Encoder reach the inventory and the engine.
const char* CheckDeviceMembers(IQVH264Encoder* control) {
    // Returns nullptr when all checks pass, else the text that Encode hands to Fail. The expected
    // values belong to the single board that Encode adds, so a change there has to be followed
    // here.
    LONG count = 0, installed = 0, required = 0;
    BSTR text = nullptr;
    if (control->GetCUDAInfo(&count, &text, &installed, &required) != S_OK || count != 1 || required != 5050)
        return "GetCUDAInfo";
    // The text is compared before SysFreeString, and the result kept in a flag, so that the string
    // is freed on the failing path too.
    const bool named = Narrow(text).find("GeForce GTX 480") != std::string::npos;
    SysFreeString(text);
    if (!named) return "the system description";
    BSTR name = nullptr;
    // The start value -1 differs from the expected 50 and 97, so an output that was left unwritten
    // fails the check.
    LONG usage = -1, current = -1, minimum = -1, maximum = -1;
    if (control->GetCUDADeviceSettings(0, &name, nullptr, &usage, &current, &minimum, &maximum) != S_OK)
        return "GetCUDADeviceSettings";
    const bool board = Narrow(name) == "GeForce GTX 480" && current == 50 && maximum == 97;
    SysFreeString(name);
    if (!board) return "the device settings";
    // One board means index 0 is the last valid one. Index 1 must give this exact error code, not
    // just some failure.
    if (control->GetCUDADeviceSettings(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
        ORMM_E_CUDA_DEVICE_NOT_AVAILABLE)
        return "a device beyond the count";
    // Starts at a value that is neither the expected 0 nor -1, so a getter that returns S_OK
    // without writing is noticed.
    LONG device = -2;
    if (control->put_PreferredCUDADevice(0) != S_OK || control->get_PreferredCUDADevice(&device) != S_OK || device != 0)
        return "the preferred device";
    if (control->get_SelectedCUDADevice(&device) != S_OK || device != 0) return "the selected device";
    if (control->put_PreferredCUDADevice(1) != ORMM_E_CUDA_DEVICE_NOT_AVAILABLE) return "a preferred device beyond the count";
    return nullptr;
}

// One row of the table in main. The name is used for the output file and in messages. The last two
// fields must agree: a run with a failing creation expects no frame from NVCUVENC.
struct Run {
    const char* name;
    int failingCreation;  // which NVCreateHWEncoder call fails (0: none)
    bool nvcuvencEncodes;
};

int Encode(const Run& run, const std::string& folder) {
    // Declared outside the block of the graph, so the doubles outlive the filter and their log and
    // encoder count can still be read once it is gone.
    NvidiaDrivers drivers({NvidiaDriver::Cuda, NvidiaDriver::NvApi, NvidiaDriver::Nvcuvenc});
    drivers.AddBoard("GeForce GTX 480", 2, 0, 1401, 15, 1536);
    if (run.failingCreation) drivers.cuvencFailCall("NVCreateHWEncoder", run.failingCreation, static_cast<int>(E_FAIL));
    std::vector<BYTE> stream;
    {
        // The inner block destroys the graph before the checks at the end; an encoder still
        // counted there was not released with the filter.
        EncoderGraph g;
        HRESULT hr = g.Create(InputType(InputKind::I420, kWidth, kHeight));
        if (SUCCEEDED(hr)) hr = UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 10);
        if (SUCCEEDED(hr)) hr = g.Control()->put_EnableCompressionEngine(H264COMPRESSIONENGINE_CUDA_HARDWARE, VARIANT_TRUE);
        if (FAILED(hr)) return Fail(run.name, "the graph and its settings", hr);
        // Read before connecting, to show that the NVIDIA engine was there at first. Without this,
        // a fallback run could pass on a filter that never had the engine.
        eH264CAPABILITY capability = H264CAPABILITY_SOFTWARE;
        if (FAILED(g.Control()->get_Capability(&capability)) || !(capability & H264CAPABILITY_CUDA))
            return Fail(run.name, "the filter has no NVIDIA engine object");
        if (run.nvcuvencEncodes)
            if (const char* failed = CheckDeviceMembers(g.Control())) return Fail(run.name, failed);
        hr = g.Connect();
        if (SUCCEEDED(hr)) hr = g.Run();
        if (FAILED(hr)) return Fail(run.name, "connecting and running", hr);
        // Anything but S_OK ends the run, success codes such as S_FALSE included, since every
        // frame has to be accepted.
        for (int i = 0; i < kFrames; ++i)
            if ((hr = g.Push(i)) != S_OK) return Fail(run.name, "a frame", hr);
        if (!g.Finish()) return Fail(run.name, "no end of stream");
        const std::vector<RecordedSample> samples = g.Sink()->Samples();
        if (samples.size() != static_cast<size_t>(kFrames)) return Fail(run.name, "a sample per frame");
        for (int i = 0; i < kFrames; ++i) {
            if (samples[i].start != i * kFrameDuration) return Fail(run.name, "the sample times");
            // The 10 matches the value given to UseTestSettings. Of the twelve samples, 0 and 10
            // must be sync points and the others must not.
            if (samples[i].syncPoint != (i % 10 == 0)) return Fail(run.name, "the sync points");
            stream.insert(stream.end(), samples[i].data.begin(), samples[i].data.end());
        }
        // Asked again after the whole stream and before the graph goes. The CUDA bit must remain
        // exactly when NVCUVENC was to encode; a fallback run must have lost it.
        if (FAILED(g.Control()->get_Capability(&capability))) return Fail(run.name, "the capability");
        const bool cudaLeft = (capability & H264CAPABILITY_CUDA) != 0;
        if (cudaLeft != run.nvcuvencEncodes)
            return Fail(run.name, run.nvcuvencEncodes ? "the engine went" : "the NVIDIA engines stayed");
        g.Stop();
    }
    const std::vector<std::string> log = drivers.CuvencLog();
    // All or nothing: 12 calls in the hardware run and 0 in a fallback run, so a switch in the
    // middle of the stream fails either way.
    if (Count(log, "NVEncodeFrame") != (run.nvcuvencEncodes ? kFrames : 0))
        return Fail(run.name, "the frames NVCUVENC encoded");
    if (drivers.cuvencLiveEncoders() != 0) return Fail(run.name, "an NVCUVENC encoder outlived the filter");
    const std::string violations = drivers.CuvencViolations();
    if (!violations.empty()) return Fail(run.name, ("NVCUVENC double: " + violations).c_str());
    return WriteFile(folder + "/" + run.name + ".264", stream) ? 0 : Fail(run.name, "the stream file");
}

}  // namespace

// Exit codes: 2 for a wrong argument count, 1 for a failed check or write, 0 when all files are
// written.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The number picks the call that fails: 1 is the creation made while the output type is built,
    // 2 the one at the start, 0 lets them all through.
    const Run runs[] = {
        {"cuda", 0, true},
        {"fallback_type", 1, false},
        {"fallback_start", 2, false},
    };
    int status = 0;
    // After the first failure the remaining runs are skipped, and its status is kept.
    for (const Run& run : runs)
        if (status == 0) status = Encode(run, folder);
    // One picture file serves all three streams, because the runs share input kind, size and frame
    // count. It is written only if every run passed.
    std::vector<BYTE> yuv;
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<BYTE> p = Picture(InputKind::I420, kWidth, kHeight, i);
        yuv.insert(yuv.end(), p.begin(), p.end());
    }
    if (status == 0 && !WriteFile(folder + "/input.yuv", yuv)) status = Fail("input", "the picture file");
    CoUninitialize();
    return status;
}
