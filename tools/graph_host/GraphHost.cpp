// The graph host: under a DirectShow graph manager it builds
//   File Source (Async) -> AVI Splitter -> the encoder filter -> a file sink
// for an uncompressed AVI clip, sets the encoder through IQVH264Encoder, runs
// the graph to its end and writes the stream as Annex B (length-prefixed and
// RTP output converted). The encoder comes from the product module, loaded
// from its file as a host would load it. With --dmo the encoder is one of the
// module's DMO encoders inside Wine's DMO Wrapper Filter instead.
//   graph_host -i clip.avi -o stream.264 [options]; --help lists them.
#include <windows.h>
#include <dshow.h>
#include <dmodshow.h>
#include <dmoreg.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "H264EncoderDMOClassIds.h"
#include "QVH264Encoder.h"
#include "StreamFileSink.h"
#include "../EncoderModuleLoader.h"

namespace {

const wchar_t kUsage[] =
    L"usage: graph_host -i clip.avi -o stream.264 [options]\n"
    L"  --module PATH      the encoder module (default: QVH264Encoder.ax beside this program,\n"
    L"                     else the build's filter/module folder)\n"
    L"  --format F         annexb, avc1, rtp, or an output format number 0..12 (default annexb)\n"
    L"  --quality N        quality factor 1..51 (default 28)\n"
    L"  --gop N            I-frame interval (default 12)\n"
    L"  --bframes N        B frames between P frames 0..2 (default 1)\n"
    L"  --bitrate N        rate control on N bit/s (default: constant quality)\n"
    L"  --cavlc, --cabac   entropy coding (default CABAC)\n"
    L"  --units FILE       one line per access unit: 1 for a sync point (else 0), its start and\n"
    L"                     stop time (100 ns; - without) and where it begins in the stream file\n"
    L"  --dmo KIND         standard or advanced: that DMO encoder inside Wine's DMO Wrapper\n"
    L"                     Filter in place of the encoder filter (the options above that set\n"
    L"                     the encoder do not apply; the DMO keeps its own settings)\n"
    L"  --timeout MS       longest wait for the end of the stream (default 120000)\n";

// The settings with the defaults the usage text names. ParseOptions checks ranges, so the values
// can go to the encoder as they are.
struct Options {
    std::wstring input, output, module, units;
    LONG format = H264FORMAT_STANDARD_H264;
    // A bitrate of 0 means constant quality; the smallest one that can be given is 500, so the two
    // cannot be confused.
    LONG quality = 28, gop = 12, bframes = 1, bitrate = 0;
    LONG symbolMode = H264SYMBOL_CABAC;
    long timeoutMs = 120000;
    // Null selects the encoder filter. Otherwise it points at one of the class ID constants, so
    // nothing has to be freed.
    const CLSID* dmo = nullptr;
};

// The end pointer must reach the terminator, so "28q" is refused as a whole and not read as 28.
// Callers pass the option's own field as value; it keeps its default if the text is refused.
bool ParseNumber(const wchar_t* text, LONG low, LONG high, LONG* value) {
    wchar_t* end = nullptr;
    const long parsed = wcstol(text, &end, 10);
    if (!text[0] || *end || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

// 0 on success, 2 with a message for a bad command line.
int ParseOptions(int argc, wchar_t** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        // Moves i on to the option's value, so the loop will not read that value as an option. At
        // the end of the line it returns false and leaves i and *value alone.
        auto next = [&](const wchar_t** value) {
            if (i + 1 >= argc) return false;
            *value = argv[++i];
            return true;
        };
        const wchar_t* v = nullptr;
        bool ok = true;
        if (a == L"--help" || a == L"-h") {
            fwprintf(stdout, L"%ls", kUsage);
            exit(0);
        } else if (a == L"-i") {
            // The comma expression turns the assignment into true, and it is reached only when
            // there was a value.
            ok = next(&v) && (o->input = v, true);
        } else if (a == L"-o") {
            ok = next(&v) && (o->output = v, true);
        } else if (a == L"--module") {
            ok = next(&v) && (o->module = v, true);
        } else if (a == L"--units") {
            ok = next(&v) && (o->units = v, true);
        } else if (a == L"--format") {
            ok = next(&v);
            if (ok) {
                const std::wstring f = v;
                // The three names are tried first and anything else must be a number, so "--format
                // avc1" and the number of that format come to the same.
                if (f == L"annexb") o->format = H264FORMAT_STANDARD_H264;
                else if (f == L"avc1") o->format = H264FORMAT_STANDARD_AVC1;
                else if (f == L"rtp") o->format = H264FORMAT_MAIN_RTP;
                else ok = ParseNumber(v, 0, 12, &o->format);
            }
        } else if (a == L"--quality") {
            ok = next(&v) && ParseNumber(v, 1, 51, &o->quality);
        } else if (a == L"--gop") {
            ok = next(&v) && ParseNumber(v, 0, 121, &o->gop);
        } else if (a == L"--bframes") {
            ok = next(&v) && ParseNumber(v, 0, 2, &o->bframes);
        } else if (a == L"--bitrate") {
            ok = next(&v) && ParseNumber(v, 500, 50000000, &o->bitrate);
        } else if (a == L"--dmo") {
            ok = next(&v);
            // Only these two words are known. A missing value falls through to the last branch,
            // because ok is tested before v is turned into a string.
            if (ok && std::wstring(v) == L"standard") o->dmo = &CLSID_QVH264EncoderDMO;
            else if (ok && std::wstring(v) == L"advanced") o->dmo = &CLSID_QVH264EncoderAdvancedDMO;
            else ok = false;
        } else if (a == L"--cavlc") {
            o->symbolMode = H264SYMBOL_CAVLC;
        } else if (a == L"--cabac") {
            o->symbolMode = H264SYMBOL_CABAC;
        } else if (a == L"--timeout") {
            // Parsed into a LONG of its own, as ParseNumber wants one. If the value is refused the
            // 0 is stored, but the function returns 2 just below and the options go unused.
            LONG t = 0;
            ok = next(&v) && ParseNumber(v, 1, 3600000, &t);
            o->timeoutMs = t;
        } else {
            ok = false;
        }
        // The message names the option and not its value, because a was copied before next moved
        // i.
        if (!ok) {
            fwprintf(stderr, L"graph_host: bad option or value at '%ls'\n%ls", a.c_str(), kUsage);
            return 2;
        }
    }
    if (o->input.empty() || o->output.empty()) {
        fwprintf(stderr, L"graph_host: -i and -o are required\n%ls", kUsage);
        return 2;
    }
    return 0;
}

// Null is accepted and the pointer is cleared, so the cleanup can run over objects that were never
// made.
template <class T>
void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Returns the first pin of the wanted direction or, with major given, the first that also offers a
// media type of that major type. The caller owns the returned reference; null means no pin matched
// or the pins could not be listed.
IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION wanted, const GUID* major) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        bool match = SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted;
        // The direction alone is not enough for the splitter, which can have an audio output next
        // to the video one. The match is therefore withdrawn until an offered type confirms it.
        if (match && major) {
            match = false;
            IEnumMediaTypes* types = nullptr;
            if (SUCCEEDED(pin->EnumMediaTypes(&types))) {
                AM_MEDIA_TYPE* type = nullptr;
                while (!match && types->Next(1, &type, nullptr) == S_OK) {
                    match = IsEqualGUID(type->majortype, *major) != FALSE;
                    // The enumerator hands over ownership of the type: the format block, the
                    // object it may hold and the structure are freed one by one, for the matching
                    // type too.
                    if (type->pbFormat) CoTaskMemFree(type->pbFormat);
                    if (type->pUnk) type->pUnk->Release();
                    CoTaskMemFree(type);
                }
                types->Release();
            }
        }
        // The reference from Next passes to the caller with the pin found; the pins passed over
        // are released here.
        if (match)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// The returned 1 is the exit code, so a failed step can report and set status at once.
int Fail(const wchar_t* what, HRESULT hr) {
    fwprintf(stderr, L"graph_host: %ls (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

// Passes the options to the encoder filter through its own interface and returns the first error
// among the steps. QueryInterface fails here if the object is not that encoder.
HRESULT ConfigureEncoder(IBaseFilter* encoder, const Options& o) {
    IQVH264Encoder* control = nullptr;
    HRESULT hr = encoder->QueryInterface(IID_IQVH264Encoder, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return hr;
    // A braced list is evaluated from left to right, so the calls run in this order: the interval
    // unit is set before the interval it applies to. Each call is made even if an earlier one
    // failed, and the results are looked at afterwards.
    const HRESULT steps[] = {
        control->put_OutputFormat(static_cast<eH264OUTPUTFORMAT>(o.format)),
        control->put_QualityFactor(o.quality),
        control->put_PFrameInterval(o.bframes),
        control->put_IFrameIntervalUnit(H264INTERVALUNIT_FRAME),
        control->put_IFrameInterval(o.gop),
        control->put_SymbolMode(static_cast<eH264SYMBOLMODE>(o.symbolMode)),
        control->put_EnableRateControl(o.bitrate > 0 ? VARIANT_TRUE : VARIANT_FALSE),
        o.bitrate > 0 ? control->put_BitRate(o.bitrate) : S_OK,
    };
    // Released before the results are examined, so the early return below leaks nothing.
    control->Release();
    for (HRESULT step : steps)
        if (FAILED(step)) return step;
    return S_OK;
}

// One of the module's DMOs inside Wine's DMO Wrapper Filter. The wrapper
// makes the DMO through COM, so the module's class object is registered for
// this process first (cookie: to revoke it).
HRESULT MakeDmoWrapper(IClassFactory* factory, REFCLSID dmo, IBaseFilter** wrapper, DWORD* cookie) {
    // The registration keeps a reference of its own on the factory, so wmain can release its
    // reference right after this function returns.
    HRESULT hr = CoRegisterClassObject(dmo, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(wrapper));
    // The registration is not undone here: the cookie is already set, and wmain revokes it on each
    // way out.
    if (FAILED(hr)) return hr;
    IDMOWrapperFilter* init = nullptr;
    // Init decides which DMO the wrapper holds. It comes before the filter joins a graph, as the
    // wrapper has no pins to connect without a DMO. On failure *wrapper stays set and is left to
    // the caller to release.
    hr = (*wrapper)->QueryInterface(IID_IDMOWrapperFilter, reinterpret_cast<void**>(&init));
    if (SUCCEEDED(hr)) {
        hr = init->Init(dmo, DMOCATEGORY_VIDEO_ENCODER);
        init->Release();
    }
    return hr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options o;
    if (int status = ParseOptions(argc, argv, &o)) return status;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return Fail(L"COM cannot start", hr);

    // Stays 1 unless a step reports otherwise or the end of the block is reached.
    int status = 1;
    HMODULE module = LoadEncoderModule(o.module);
    IGraphBuilder* graph = nullptr;
    IBaseFilter *source = nullptr, *splitter = nullptr, *encoder = nullptr;
    StreamFileSink* sink = nullptr;
    IPin *sourceOut = nullptr, *splitterIn = nullptr, *splitterOut = nullptr, *encoderIn = nullptr,
         *encoderOut = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    IFileSourceFilter* file = nullptr;
    // 0 means nothing was registered, so there is nothing to revoke at the end.
    DWORD dmoCookie = 0;
    // One pass only: each failing step breaks out to the cleanup, which copes with whatever has
    // been made by then.
    do {
        if (!module) {
            status = Fail(L"the encoder module cannot be loaded", HRESULT_FROM_WIN32(GetLastError()));
            break;
        }
        // Asks the module's export directly, so the encoder that runs is the one from the chosen
        // file and not one registered on the machine.
        auto getClassObject =
            reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        IClassFactory* factory = nullptr;
        // The same class ID is used to get the factory and, with --dmo, to register it and to
        // start the wrapper; the three have to agree.
        const CLSID& clsid = o.dmo ? *o.dmo : CLSID_QVH264Encoder;
        hr = getClassObject ? getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))
                            : E_NOINTERFACE;
        if (SUCCEEDED(hr)) {
            hr = o.dmo ? MakeDmoWrapper(factory, clsid, &encoder, &dmoCookie)
                       : factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&encoder));
            factory->Release();
        }
        if (FAILED(hr)) { status = Fail(o.dmo ? L"the DMO wrapper cannot be made" : L"the encoder filter cannot be made", hr); break; }
        // Done before the filters are connected, because the output format has a say in the media
        // type the encoder offers to the sink. With --dmo hr is still a success from above and the
        // check passes.
        if (!o.dmo) hr = ConfigureEncoder(encoder, o);
        if (FAILED(hr)) { status = Fail(L"the encoder refused an option", hr); break; }

        hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph));
        if (FAILED(hr)) { status = Fail(L"no graph manager", hr); break; }
        hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&source));
        if (SUCCEEDED(hr)) hr = source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
        // The clip is loaded before the pins are looked up: the source has its output pin only
        // once it has a file.
        if (SUCCEEDED(hr)) hr = file->Load(o.input.c_str(), nullptr);
        if (FAILED(hr)) { status = Fail(L"the file source cannot open the clip", hr); break; }
        hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&splitter));
        if (FAILED(hr)) { status = Fail(L"no AVI splitter", hr); break; }
        sink = StreamFileSink::Create(o.output.c_str(), &hr);
        // Create reports through both its result and hr, and both are tested; the loop that adds
        // the filters relies on hr being a success when it starts.
        if (!sink || FAILED(hr)) { status = Fail(L"the file sink cannot be made", hr); break; }

        const struct {
            IBaseFilter* filter;
            const wchar_t* name;
        } filters[] = {{source, L"File Source (Async)"},
                       {splitter, L"AVI Splitter"},
                       {encoder, o.dmo ? L"DMO Wrapper Filter" : L"ORVO H264 Encoder (4.0)"},
                       {sink, L"Stream file sink"}};
        // After the first refusal the rest are skipped, so hr keeps the reason.
        for (const auto& f : filters)
            if (SUCCEEDED(hr)) hr = graph->AddFilter(f.filter, f.name);
        if (FAILED(hr)) { status = Fail(L"a filter cannot join the graph", hr); break; }

        // The first pin of each direction will do, since these two filters have no choice to offer
        // at this point.
        sourceOut = FindPin(source, PINDIR_OUTPUT, nullptr);
        splitterIn = FindPin(splitter, PINDIR_INPUT, nullptr);
        // ConnectDirect joins exactly these two pins and puts no converter between them, so the
        // encoder sees the clip's own format or the connection fails.
        hr = sourceOut && splitterIn ? graph->ConnectDirect(sourceOut, splitterIn, nullptr) : E_NOINTERFACE;
        if (FAILED(hr)) { status = Fail(L"the AVI splitter does not take the clip (are the 32-bit GStreamer plug-ins installed?)", hr); break; }
        // Searched only now, because the splitter creates its outputs from the streams it finds
        // once its input is connected.
        splitterOut = FindPin(splitter, PINDIR_OUTPUT, &MEDIATYPE_Video);
        // Wine's splitter passes only the pixel formats it maps (not NV12).
        if (!splitterOut) { status = Fail(L"the AVI splitter offers no video of the clip", VFW_E_NO_ACCEPTABLE_TYPES); break; }
        encoderIn = FindPin(encoder, PINDIR_INPUT, nullptr);
        encoderOut = FindPin(encoder, PINDIR_OUTPUT, nullptr);
        hr = encoderIn ? graph->ConnectDirect(splitterOut, encoderIn, nullptr) : E_NOINTERFACE;
        if (FAILED(hr)) { status = Fail(L"the encoder does not take the clip's video", hr); break; }
        // A missing encoder output is treated like a refused connection, with E_NOINTERFACE as the
        // code.
        hr = encoderOut ? graph->ConnectDirect(encoderOut, sink->InputPin(), nullptr) : E_NOINTERFACE;
        if (FAILED(hr)) { status = Fail(L"the encoder's output cannot be connected", hr); break; }

        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        // The results of the two queries are not needed: a failed one leaves its pointer null, and
        // that is tested here.
        if (!control || !events) { status = Fail(L"the graph cannot be run", E_NOINTERFACE); break; }
        hr = control->Run();
        if (FAILED(hr)) { status = Fail(L"the graph does not run", hr); break; }
        long code = 0;
        // Run returns while the graph is still working, so this waits for its end. When the time
        // is up it fails with E_ABORT; otherwise code tells how the graph ended.
        hr = events->WaitForCompletion(o.timeoutMs, &code);
        // Stopped before the result is judged, so the filters are at rest both for WriteResult and
        // for the cleanup after a timeout.
        control->Stop();
        // A wait that succeeds can still end on an error or an abort event. There hr holds a
        // success code, so E_FAIL is reported in its place.
        if (FAILED(hr) || code != EC_COMPLETE) { status = Fail(L"the stream did not complete", FAILED(hr) ? hr : E_FAIL); break; }
        hr = sink->WriteResult();
        if (FAILED(hr)) { status = Fail(L"the stream cannot be written", hr); break; }

        // Read after WriteResult, since the list gives each unit's offset in the stream file.
        const std::vector<StreamFileSink::AccessUnit> units = sink->AccessUnits();
        if (!o.units.empty()) {
            FILE* f = _wfopen(o.units.c_str(), L"w");
            if (!f) { status = Fail(L"the access-unit list cannot be written", E_FAIL); break; }
            for (const auto& u : units) {
                // Only S_OK vouches for both times. Other results, among them the success code for
                // a sample without a stop time, get dashes, so the columns stay four.
                if (u.timeResult == S_OK)
                    fprintf(f, "%d %lld %lld %lld\n", u.syncPoint ? 1 : 0, u.start, u.stop, u.offset);
                else
                    fprintf(f, "%d - - %lld\n", u.syncPoint ? 1 : 0, u.offset);
            }
            fclose(f);
        }
        const ALLOCATOR_PROPERTIES a = sink->AllocatorProperties();
        wprintf(L"graph_host: %u access units, %lld bytes; allocator %ld x %ld bytes, alignment %ld\n",
                static_cast<unsigned>(units.size()), sink->BytesWritten(), a.cBuffers, a.cbBuffer, a.cbAlign);
        status = 0;
    } while (false);

    // Pins and control interfaces go first, then the graph, then the filters. The graph holds
    // references of its own on the filters, so these last releases are what can finally destroy
    // them.
    Release(file);
    Release(events);
    Release(control);
    Release(sourceOut);
    Release(splitterIn);
    Release(splitterOut);
    Release(encoderIn);
    Release(encoderOut);
    Release(graph);
    Release(source);
    Release(splitter);
    Release(encoder);
    if (sink) sink->Release();
    // Revoked once the wrapper has been released, and before CoUninitialize, while COM still knows
    // the cookie.
    if (dmoCookie) CoRevokeClassObject(dmoCookie);
    CoUninitialize();
    // The module stays loaded: objects of the graph may still refer to it.
    return status;
}
