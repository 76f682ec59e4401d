// Writes a stream during which the application changes the quality and
// forces a key frame through IQVH264Encoder, with what must come of it: the
// script reads the slice headers with ffmpeg and checks the QPs and key
// frames. The changes are made once every frame before them has been
// delivered, so the first frame they reach is known.
//   WriteLiveSetterStream <stream file> <expectation file>
#include <windows.h>

#include <cstdio>

#include "EncoderTestFixture.h"

using namespace encodertest;

namespace {

const int kFrames = 30;
const int kQualityFrom = 9;   // the frame waiting in the ring when the quality changes
const int kKeyFrame = 19;     // the frame waiting when the key frame is asked for
const LONG kNewQuality = 40;

int Fail(const char* what, HRESULT hr) {
    fprintf(stderr, "WriteLiveSetterStream: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return Fail("usage: WriteLiveSetterStream <stream> <expectations>", E_INVALIDARG);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int status = 0;
    {
        EncoderGraph g;
        HRESULT hr = g.Create(InputType(InputKind::I420, 176, 144));
        if (SUCCEEDED(hr)) hr = UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 121);
        if (SUCCEEDED(hr)) hr = g.Connect();
        if (SUCCEEDED(hr)) hr = g.Run();
        if (FAILED(hr)) return Fail("the graph", hr);
        for (int i = 0; i < kFrames && status == 0; ++i) {
            if (i == kQualityFrom + 1 || i == kKeyFrame + 1) {
                // Every frame before the one in the ring is out.
                if (!g.WaitForSamples(static_cast<size_t>(i - 1))) status = Fail("frames missing", E_FAIL);
                hr = i == kQualityFrom + 1 ? g.Control()->put_QualityFactor(kNewQuality) : g.Control()->SetNextFrameAsKey();
                if (FAILED(hr)) status = Fail("a live setter", hr);
            }
            hr = g.Push(i);
            if (hr != S_OK) status = Fail("a frame", hr);
        }
        if (status == 0 && !g.Finish()) status = Fail("no end of stream", E_FAIL);
        const auto samples = g.Sink()->Samples();
        if (status == 0 && samples.size() != static_cast<size_t>(kFrames)) status = Fail("samples", E_FAIL);
        FILE* stream = _wfopen(argv[1], L"wb");
        FILE* expect = _wfopen(argv[2], L"w");
        if (!stream || !expect) return Fail("output files", E_FAIL);
        for (const auto& s : samples) fwrite(s.data.data(), 1, s.data.size(), stream);
        fprintf(expect, "quality_from %d %ld\nkey_frame %d\nsync", kQualityFrom, static_cast<long>(kNewQuality), kKeyFrame);
        for (const auto& s : samples) fprintf(expect, " %d", s.syncPoint ? 1 : 0);
        fprintf(expect, "\n");
        fclose(stream);
        fclose(expect);
    }
    CoUninitialize();
    return status;
}
