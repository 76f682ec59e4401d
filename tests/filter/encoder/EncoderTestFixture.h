#pragma once
// Shared pieces of the encoder filter's tests: the product module and its
// filter, input media types and pictures of every input format, and a Wine
// graph of a scripted source, the encoder and a recording renderer.

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "ComFixture.h"
#include "GraphHelpers.h"
#include "QVH264Encoder.h"
#include "RecordingSink.h"
#include "ScriptedSource.h"
#include "com_ptr.h"
#include "dshow/MediaType.h"

namespace encodertest {

using testsupport::ComPtr;

// The product module's path (a Wine path) and the module, loaded once.
std::wstring ModulePath();
HMODULE ProductModule();
// A new filter from the module's class factory (null on failure, with *hr).
ComPtr<IBaseFilter> CreateEncoder(HRESULT* hr = nullptr);
ComPtr<IQVH264Encoder> ControlOf(IBaseFilter* filter);

// Input subtypes by name as the negotiation table lists them.
enum class InputKind { I420, IYUV, YV12, NV12, YUY2, UYVY, RGB24, RGB32 };
const GUID& SubtypeOf(InputKind kind);
// The frame-ring format code of the kind (INPUT_I420 ...).
LONG PixelFormatOf(InputKind kind);
// A FORMAT_VideoInfo input type; avgTimePerFrame 0 keeps the default 40 ms.
CMediaType InputType(InputKind kind, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame = 400000);
// The same picture in a VIDEOINFOHEADER2 block with a picture aspect ratio.
CMediaType InputType2(InputKind kind, LONG width, LONG height, DWORD aspectX, DWORD aspectY);
// Bytes of one picture of the type, and a moving test picture in it.
size_t PictureBytes(InputKind kind, LONG width, LONG height);
std::vector<BYTE> Picture(InputKind kind, LONG width, LONG height, int index);

const REFERENCE_TIME kFrameDuration = 400000;

// Source -> encoder -> renderer in a Wine graph, the test's thread streaming.
class EncoderGraph {
public:
    EncoderGraph() = default;
    ~EncoderGraph();
    // Builds and connects; settings are made on Control() before Connect.
    HRESULT Create(const CMediaType& input);
    HRESULT ConnectInput();
    HRESULT ConnectOutput(const AM_MEDIA_TYPE* type = nullptr);
    HRESULT Connect() {
        HRESULT hr = ConnectInput();
        return SUCCEEDED(hr) ? ConnectOutput() : hr;
    }
    HRESULT Run();
    HRESULT Stop();
    // Frame `index` of the input's kind with its times.
    HRESULT Push(int index, bool discontinuity = false);
    HRESULT PushFrames(int first, int count);
    // End of stream and EC_COMPLETE within a bounded wait.
    bool Finish(long timeoutMs = 20000);
    // Returns once `count` samples reached the renderer (false after 20 s).
    bool WaitForSamples(size_t count);

    IBaseFilter* Encoder() const { return encoder_.Get(); }
    IQVH264Encoder* Control() const { return control_.Get(); }
    IPin* EncoderIn() const;
    IPin* EncoderOut() const;
    ScriptedSource* Source() const { return source_; }
    RecordingSink* Sink() const { return sink_; }
    platformtest::Graph& Graph() { return graph_; }
    const CMediaType& Input() const { return input_; }

private:
    platformtest::Graph graph_;
    ComPtr<IBaseFilter> encoder_;
    ComPtr<IQVH264Encoder> control_;
    ScriptedSource* source_ = nullptr;
    RecordingSink* sink_ = nullptr;
    CMediaType input_;
    InputKind kind_ = InputKind::I420;
    LONG width_ = 0, height_ = 0;
};

// The settings of the tests' streams: I and P pictures (no B pictures), CAVLC.
HRESULT UseTestSettings(IQVH264Encoder* control, LONG outputFormat, LONG iFrameInterval = 10);

// The Annex B units of a run of samples (start codes or 4-byte lengths).
struct NalUnit {
    int type;
    std::vector<BYTE> bytes;  // header byte first
};
std::vector<NalUnit> SplitAnnexB(const std::vector<BYTE>& stream);

}  // namespace encodertest
