// The DMO host: runs a .y4m clip (8-bit 4:2:0) through one of the product
// module's DMO encoders the way a Windows Media application drives a DMO
// (types set, ProcessInput and ProcessOutput per frame, Discontinuity and a
// draining ProcessOutput at the end) and writes the access units as the
// stream file.
//   dmo_host -i clip.y4m -o stream.264 [options]; --help lists them.
// Exit codes: 0 success, 1 failure, 2 bad options.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>
#include <ocidl.h>

#include "dmo/DmoHeaders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "H264EncoderDMOClassIds.h"
#include "Y4mReader.h"
#include "../EncoderModuleLoader.h"

namespace {

// The FOURCC "I420" in the first field, low byte first, with the tail that media subtypes made
// from a FOURCC share. It must agree with biCompression in SetInputType.
const GUID kI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

const wchar_t kUsage[] =
    L"usage: dmo_host -i clip.y4m -o stream.264 [options]\n"
    L"  --module PATH        the encoder module (default: QVH264Encoder.ax beside this program,\n"
    L"                       else the build's filter/module folder)\n"
    L"  --advanced           the advanced DMO (output QX64) instead of the standard one (Q264)\n"
    L"  --quality Q          the Windows Media quality key _VBRQUALITY, 0..100\n"
    L"  --output-buffer N    output buffers of N bytes to begin with (default: the DMO's size);\n"
    L"                       a buffer too small for an access unit is doubled and offered again\n"
    L"  --units FILE         one line per access unit: sync point (1/0), start, duration, bytes\n";

// What the command line asked for. The defaults of quality and outputBuffer lie outside the ranges
// ParseOptions accepts, so they can mean "not given".
struct Options {
    std::wstring input, output, module, units;
    bool advanced = false;
    // -1 leaves the DMO's own quality alone; 0 is a real value and is written.
    LONG quality = -1;
    // 0 takes the size the DMO names in GetOutputSizeInfo.
    DWORD outputBuffer = 0;
};

// Takes the whole text as a decimal number or nothing: "12x" stops short of the terminator and
// fails, and so does an empty text. A number too large for long comes back from wcstol as its
// limit and then falls to the range check. On failure *value keeps what it had.
bool ParseNumber(const wchar_t* text, long low, long high, long* value) {
    wchar_t* end = nullptr;
    const long parsed = wcstol(text, &end, 10);
    if (!text[0] || *end || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

// Returns 0, or 2 after a message. Options without a value are tested first; whatever else stands
// last on the line has no value to take and is refused, known or not. The word after an option is
// taken as its value even if it starts with a dash, so "-i -o" names an input "-o".
int ParseOptions(int argc, wchar_t** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        const wchar_t* v = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        bool ok = true;
        if (a == L"--help" || a == L"-h") {
            fwprintf(stdout, L"%ls", kUsage);
            exit(0);
        } else if (a == L"--advanced") {
            o->advanced = true;
        } else if (!v) {
            ok = false;
        } else {
            // Steps over the value, so the loop goes on with the next option.
            ++i;
            if (a == L"-i") o->input = v;
            else if (a == L"-o") o->output = v;
            else if (a == L"--module") o->module = v;
            else if (a == L"--units") o->units = v;
            else if (a == L"--quality") ok = ParseNumber(v, 0, 100, &n) && (o->quality = n, true);
            else if (a == L"--output-buffer") ok = ParseNumber(v, 1, 0x10000000, &n) && (o->outputBuffer = n, true);
            else ok = false;
        }
        if (!ok) {
            fwprintf(stderr, L"dmo_host: bad option or value at '%ls'\n%ls", a.c_str(), kUsage);
            return 2;
        }
    }
    // Checked after the loop because the options may come in any order.
    if (o->input.empty() || o->output.empty()) {
        fwprintf(stderr, L"dmo_host: -i and -o are required\n%ls", kUsage);
        return 2;
    }
    return 0;
}

// Prints the reason with its HRESULT and returns the exit code 1, so that callers can set their
// status from it in the same statement.
int Fail(const wchar_t* what, HRESULT hr) {
    fwprintf(stderr, L"dmo_host: %ls (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

// An IMediaBuffer over memory of its own, as hosts hand DMOs.
class MemoryBuffer : public IMediaBuffer {
public:
    explicit MemoryBuffer(DWORD size) : m_data(size) {}
    virtual ~MemoryBuffer() = default;

    // Answers for IUnknown and IMediaBuffer with the same pointer and a new reference; for other
    // interfaces *ppv is cleared, as COM requires.
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMediaBuffer) {
            *ppv = static_cast<IMediaBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because m_refs is gone once the object has deleted itself.
        const LONG count = InterlockedDecrement(&m_refs);
        if (count == 0) delete this;
        return count;
    }
    // The length is the filled part and may not pass the memory there is; a refused length leaves
    // the old one in place.
    STDMETHODIMP SetLength(DWORD length) override {
        if (length > m_data.size()) return E_INVALIDARG;
        m_length = length;
        return S_OK;
    }
    STDMETHODIMP GetMaxLength(DWORD* maxLength) override {
        if (!maxLength) return E_POINTER;
        *maxLength = static_cast<DWORD>(m_data.size());
        return S_OK;
    }
    // Either pointer may be null when the caller wants only the other value.
    STDMETHODIMP GetBufferAndLength(BYTE** buffer, DWORD* length) override {
        if (buffer) *buffer = m_data.data();
        if (length) *length = m_length;
        return S_OK;
    }
    // Gives access to the memory itself, to fill it or to grow it. Growing may move it, so a
    // pointer from GetBufferAndLength does not outlive a resize.
    std::vector<BYTE>& Data() { return m_data; }

private:
    // Starts at 1 for whoever made the object with new; that reference has to be given back
    // through Release.
    volatile LONG m_refs = 1;
    std::vector<BYTE> m_data;
    DWORD m_length = 0;
};

// The clip's frames as an I420 type with a VIDEOINFOHEADER.
HRESULT SetInputType(IMediaObject* dmo, const SweHost::Y4mHeader& header) {
    VIDEOINFOHEADER info = {};
    // In units of 100 ns, rounded down: 25:1 gives 400000 and 30000:1001 gives 333666. A rate
    // without a positive numerator counts as 25, which also keeps the division from failing on
    // zero.
    info.AvgTimePerFrame = 10000000LL * header.rateDen / (header.rateNum > 0 ? header.rateNum : 25);
    BITMAPINFOHEADER& b = info.bmiHeader;
    b.biSize = sizeof(BITMAPINFOHEADER);
    b.biWidth = header.width;
    b.biHeight = header.height;
    b.biPlanes = 1;
    // 8 bits of luma per pixel, and 4 for two chroma planes of a quarter size each.
    b.biBitCount = 12;
    b.biCompression = MAKEFOURCC('I', '4', '2', '0');
    b.biSizeImage = static_cast<DWORD>(header.width * header.height * 3 / 2);
    DMO_MEDIA_TYPE type = {};
    // Allocates the format block that info is copied into below; from here on the type has to be
    // freed on each way out.
    HRESULT hr = MoInitMediaType(&type, sizeof info);
    if (FAILED(hr)) return hr;
    type.majortype = MEDIATYPE_Video;
    type.subtype = kI420;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = b.biSizeImage;
    type.formattype = FORMAT_VideoInfo;
    std::memcpy(type.pbFormat, &info, sizeof info);
    hr = dmo->SetInputType(0, &type, 0);
    // Frees the format block whether or not the DMO took the type; hr still carries the DMO's
    // answer.
    MoFreeMediaType(&type);
    return hr;
}

// Takes the first output type the DMO offers. wmain calls it after SetInputType, so the offer can
// depend on the clip's size and rate.
HRESULT SetOutputType(IMediaObject* dmo) {
    DMO_MEDIA_TYPE type = {};
    HRESULT hr = dmo->GetOutputType(0, 0, &type);
    if (FAILED(hr)) return hr;
    hr = dmo->SetOutputType(0, &type, 0);
    MoFreeMediaType(&type);
    return hr;
}

// Where the output goes, and the counts for the closing line. wmain opens and closes both files;
// units stays null when no list was asked for.
struct Writer {
    FILE* stream = nullptr;
    FILE* units = nullptr;
    long accessUnits = 0;
    // Counts the times a buffer was too small, not the units concerned: a unit that needs two
    // doublings adds 2.
    long incomplete = 0;
    long long bytes = 0;
};

// ProcessOutput until the DMO has nothing more now (or, draining, at all).
HRESULT TakeOutput(IMediaObject* dmo, MemoryBuffer* buffer, Writer* w) {
    for (;;) {
        // Emptied before each call, so that a length of 0 afterwards means the DMO wrote nothing
        // this time.
        buffer->SetLength(0);
        DMO_OUTPUT_DATA_BUFFER output = {};
        output.pBuffer = buffer;
        DWORD status = 0;
        const HRESULT hr = dmo->ProcessOutput(0, 1, &output, &status);
        if (FAILED(hr)) return hr;
        // S_FALSE is a success code, so FAILED does not catch it; it says there is no output at
        // present.
        if (hr == S_FALSE) return S_OK;
        BYTE* data = nullptr;
        DWORD length = 0;
        buffer->GetBufferAndLength(&data, &length);
        // INCOMPLETE alone only says that more output waits. With nothing written as well, it is
        // taken to mean that the buffer cannot hold the next unit.
        if (length == 0 && (output.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE)) {
            // Too small for the unit: the same unit comes into a larger buffer.
            ++w->incomplete;
            // Caps the doubling. At 0x40000000 bytes one more step gives 0x80000000, which still
            // fits the DWORD that GetMaxLength returns; a buffer larger than that ends the run.
            if (buffer->Data().size() > 0x40000000) return E_OUTOFMEMORY;
            buffer->Data().resize(buffer->Data().size() * 2);
            continue;
        }
        if (length > 0) {
            if (fwrite(data, 1, length, w->stream) != length) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
            ++w->accessUnits;
            w->bytes += length;
            // Times go out only if the DMO flagged them as valid; -1 stands for a missing start or
            // duration.
            if (w->units)
                fprintf(w->units, "%d %lld %lld %lu\n", (output.dwStatus & DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT) ? 1 : 0,
                        (output.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIME) ? output.rtTimestamp : -1LL,
                        (output.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH) ? output.rtTimelength : -1LL,
                        static_cast<unsigned long>(length));
        }
        // Without the flag nothing more waits, which saves a further call that would only return
        // S_FALSE.
        if (!(output.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE)) return S_OK;
    }
}

// Clears the pointer after releasing it and accepts null, so the cleanup in wmain can name each
// object however far the run got.
template <class T>
void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options o;
    if (int status = ParseOptions(argc, argv, &o)) return status;

    const std::string inputPath(o.input.begin(), o.input.end());
    SweHost::Y4mFile clip;
    std::string error;
    if (!SweHost::OpenY4mFile(inputPath, &clip, &error)) {
        fprintf(stderr, "dmo_host: %s\n", error.c_str());
        return 1;
    }
    const SweHost::Y4mHeader header = clip.reader->Header();

    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return Fail(L"COM cannot start", hr);
    // Failure until the last step has succeeded; the end of the block below is the one place that
    // sets 0.
    int status = 1;
    Writer w;
    IMediaObject* dmo = nullptr;
    MemoryBuffer* input = nullptr;
    MemoryBuffer* output = nullptr;
    HMODULE module = LoadEncoderModule(o.module);
    // Runs once. A failing step sets status and breaks, which leads to the shared cleanup behind
    // the loop.
    do {
        // GetLastError still holds LoadLibraryW's reason here because nothing else has run since;
        // for a module found by default it is the reason for the last place tried.
        if (!module) { status = Fail(L"the encoder module cannot be loaded", HRESULT_FROM_WIN32(GetLastError())); break; }
        // The class factory comes straight from the module's export, so the DMO need not be
        // registered on the machine. A module without that export ends up as E_NOINTERFACE below.
        auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        IClassFactory* factory = nullptr;
        const CLSID& clsid = o.advanced ? CLSID_QVH264EncoderAdvancedDMO : CLSID_QVH264EncoderDMO;
        hr = getClassObject ? getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))
                            : E_NOINTERFACE;
        if (SUCCEEDED(hr)) {
            hr = factory->CreateInstance(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&dmo));
            // The factory is needed for one object only and is released whether or not that object
            // was made.
            factory->Release();
        }
        if (FAILED(hr)) { status = Fail(L"the DMO cannot be made", hr); break; }
        // Written before the types are set and streaming starts.
        if (o.quality >= 0) {
            IPropertyBag* bag = nullptr;
            hr = dmo->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag));
            if (SUCCEEDED(hr)) {
                VARIANT value;
                VariantInit(&value);
                value.vt = VT_I4;
                value.lVal = o.quality;
                hr = bag->Write(L"_VBRQUALITY", &value);
                bag->Release();
            }
            if (FAILED(hr)) { status = Fail(L"the DMO refused the quality", hr); break; }
        }
        // The order matters from here on: the input type, the output type chosen to suit it, the
        // buffer size that follows from both, and then the streaming resources.
        hr = SetInputType(dmo, header);
        if (FAILED(hr)) { status = Fail(L"the DMO does not take the clip's frames", hr); break; }
        hr = SetOutputType(dmo);
        if (FAILED(hr)) { status = Fail(L"the DMO's output type cannot be set", hr); break; }
        DWORD outputSize = 0, alignment = 0;
        hr = dmo->GetOutputSizeInfo(0, &outputSize, &alignment);
        if (FAILED(hr)) { status = Fail(L"the DMO gives no output size", hr); break; }
        hr = dmo->AllocateStreamingResources();
        if (FAILED(hr)) { status = Fail(L"the DMO cannot start streaming", hr); break; }

        // Opened only after the DMO has accepted the clip: "wb" empties an existing file, so a run
        // refused earlier leaves the previous stream as it was.
        w.stream = _wfopen(o.output.c_str(), L"wb");
        if (!w.stream) { status = Fail(L"the stream file cannot be written", E_FAIL); break; }
        if (!o.units.empty() && !(w.units = _wfopen(o.units.c_str(), L"w"))) {
            status = Fail(L"the unit list cannot be written", E_FAIL);
            break;
        }
        const size_t frameBytes = clip.reader->FrameBytes();
        input = new MemoryBuffer(static_cast<DWORD>(frameBytes));
        output = new MemoryBuffer(o.outputBuffer ? o.outputBuffer : outputSize);
        const LONGLONG duration = 10000000LL * header.rateDen / (header.rateNum > 0 ? header.rateNum : 25);
        std::vector<uint8_t> planes;
        long frames = 0;
        for (;;) {
            const SweHost::FrameResult r = clip.reader->ReadFrame(&planes, &error);
            // Sets hr so that the check behind the loop reports failure. At the end of the clip hr
            // keeps its success value and the run goes on to the draining.
            if (r == SweHost::FrameResult::Error) {
                fprintf(stderr, "dmo_host: %s\n", error.c_str());
                hr = E_FAIL;
            }
            if (r != SweHost::FrameResult::Frame) break;
            std::memcpy(input->Data().data(), planes.data(), frameBytes);
            input->SetLength(static_cast<DWORD>(frameBytes));
            const DWORD flags = DMO_INPUT_DATA_BUFFERF_SYNCPOINT | DMO_INPUT_DATA_BUFFERF_TIME |
                                DMO_INPUT_DATA_BUFFERF_TIMELENGTH;
            // Start times are multiples of the rounded duration: at 25 frames a second, frame 3
            // starts at 1200000. A refused frame is given again with the same time, because frames
            // is raised only once the DMO has taken it.
            hr = dmo->ProcessInput(0, input, flags, frames * duration, duration);
            if (hr == static_cast<HRESULT>(DMO_E_NOTACCEPTING)) {
                // The DMO holds enough for now: take its output, then give the frame again.
                hr = TakeOutput(dmo, output, &w);
                if (SUCCEEDED(hr)) hr = dmo->ProcessInput(0, input, flags, frames * duration, duration);
            }
            // Also catches a second refusal: after one round of output the frame must be accepted,
            // or the run ends.
            if (FAILED(hr)) break;
            ++frames;
            hr = TakeOutput(dmo, output, &w);
            if (FAILED(hr)) break;
        }
        if (FAILED(hr)) { status = Fail(L"the DMO failed while encoding", hr); break; }
        // The end: everything that went in comes out.
        hr = dmo->Discontinuity(0);
        if (SUCCEEDED(hr)) hr = TakeOutput(dmo, output, &w);
        if (FAILED(hr)) { status = Fail(L"the DMO failed while draining", hr); break; }
        hr = dmo->FreeStreamingResources();
        if (FAILED(hr)) { status = Fail(L"the DMO cannot stop streaming", hr); break; }
        wprintf(L"dmo_host: %ld frames in, %ld access units, %lld bytes; %ld buffers too small\n", frames,
                w.accessUnits, w.bytes, w.incomplete);
        status = 0;
    } while (false);
    // Closing flushes what is still buffered, so a full disk may show only here. It turns a
    // success into a failure but does not replace an earlier error.
    if (w.stream && fclose(w.stream) != 0 && status == 0) status = Fail(L"the stream file cannot be written", E_FAIL);
    if (w.units) fclose(w.units);
    Release(input);
    Release(output);
    // The DMO goes before CoUninitialize, since COM has to be running while its objects are
    // released.
    Release(dmo);
    CoUninitialize();
    return status;
}
