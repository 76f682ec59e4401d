/*
 * Gives the encoder tests the product DLL, input types, test pictures and a ready graph.
 * CreateEncoder loads the module once and makes a filter through its class factory;
 * EncoderGraph::Create puts that filter between a scripted source and a recording sink without
 * connecting anything. A test then applies its settings, connects input before output, runs, and
 * pushes frames from its own thread, so a picture goes from Picture through the source and encoder
 * to the sink, where WaitForSamples or Finish observes it. The kind, width and height taken from
 * the input type in Create decide what Push later generates. SplitAnnexB cuts a byte stream into
 * units for inspection.
 */
#include "EncoderTestFixture.h"

#include <dvdmedia.h>

#include <cstring>

#include "FrameRing.h"
#include "MediaTypeUtilities.h"

namespace encodertest {

// Turns the build's forward-slash path into one Wine can load: /a/b.dll becomes Z:\a\b.dll, as
// Wine maps drive Z: to the Unix root by default. Widening goes byte by byte, so it holds for
// ASCII paths only.
std::wstring ModulePath() {
    const std::string path = ENCODER_MODULE_PATH;
    std::wstring wide(path.begin(), path.end());
    for (auto& c : wide)
        if (c == L'/') c = L'\\';
    return L"Z:" + wide;
}

HMODULE ProductModule() {
    // The static is set on the first call only, so a failed load is remembered as null and not
    // tried again.
    static HMODULE module = LoadLibraryW(ModulePath().c_str());
    return module;
}

ComPtr<IBaseFilter> CreateEncoder(HRESULT* result) {
    HRESULT ignored = S_OK;
    // Binding to a local when the caller passes no result lets every path below write hr without a
    // null check.
    HRESULT& hr = result ? *result : ignored;
    ComPtr<IBaseFilter> filter;
    HMODULE module = ProductModule();
    if (!module) {
        hr = HRESULT_FROM_WIN32(GetLastError());
        return filter;
    }
    auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    ComPtr<IClassFactory> factory;
    // A module lacking the export is reported as E_NOINTERFACE, and the factory is then never
    // touched.
    hr = getClassObject ? getClassObject(CLSID_QVH264Encoder, IID_IClassFactory, factory.OutVoid()) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid());
    return filter;
}

// Empty for a null filter or one that lacks the interface, so callers test the pointer and not an
// HRESULT.
ComPtr<IQVH264Encoder> ControlOf(IBaseFilter* filter) {
    ComPtr<IQVH264Encoder> control;
    if (filter) filter->QueryInterface(IID_IQVH264Encoder, control.OutVoid());
    return control;
}

const GUID& SubtypeOf(InputKind kind) {
    static const GUID i420 = FourccSubtype(MAKEFOURCC('I', '4', '2', '0'));
    static const GUID nv12 = FourccSubtype(MAKEFOURCC('N', 'V', '1', '2'));
    switch (kind) {
        case InputKind::I420: return i420;
        case InputKind::IYUV: return MEDIASUBTYPE_IYUV;
        case InputKind::YV12: return MEDIASUBTYPE_YV12;
        case InputKind::NV12: return nv12;
        case InputKind::YUY2: return MEDIASUBTYPE_YUY2;
        case InputKind::UYVY: return MEDIASUBTYPE_UYVY;
        case InputKind::RGB24: return MEDIASUBTYPE_RGB24;
        default: return MEDIASUBTYPE_RGB32;
    }
}

LONG PixelFormatOf(InputKind kind) {
    switch (kind) {
        case InputKind::I420:
        case InputKind::IYUV: return INPUT_I420;
        case InputKind::YV12: return INPUT_YV12;
        case InputKind::NV12: return INPUT_NV12;
        case InputKind::YUY2: return INPUT_YUY2;
        case InputKind::UYVY: return INPUT_UYVY;
        case InputKind::RGB24: return INPUT_RGB24;
        default: return INPUT_RGB32;
    }
}

namespace {

// The default covers the 4:2:0 kinds: 8 bits of luma plus a quarter-size U and V, 2 bits each per
// pixel, make 12.
WORD BitCountOf(InputKind kind) {
    switch (kind) {
        case InputKind::RGB24: return 24;
        case InputKind::RGB32: return 32;
        case InputKind::YUY2:
        case InputKind::UYVY: return 16;
        default: return 12;
    }
}

DWORD CompressionOf(InputKind kind) {
    if (kind == InputKind::RGB24 || kind == InputKind::RGB32) return BI_RGB;
    // A FOURCC subtype carries its code in Data1, so YUY2 gives 0x32595559. The RGB subtypes hold
    // no such code, hence the BI_RGB case before.
    return SubtypeOf(kind).Data1;
}

// biHeight keeps its sign, since a negative height marks a top-down picture, while the size is
// worked out from the absolute height.
void FillBitmap(BITMAPINFOHEADER* b, InputKind kind, LONG width, LONG height) {
    b->biSize = sizeof *b;
    b->biWidth = width;
    b->biHeight = height;
    b->biPlanes = 1;
    b->biBitCount = BitCountOf(kind);
    b->biCompression = CompressionOf(kind);
    b->biSizeImage = static_cast<DWORD>(PictureBytes(kind, width, height < 0 ? -height : height));
}

}  // namespace

size_t PictureBytes(InputKind kind, LONG width, LONG height) {
    return static_cast<size_t>(InputFrameBytes(PixelFormatOf(kind), width, height < 0 ? -height : height));
}

CMediaType InputType(InputKind kind, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame) {
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&SubtypeOf(kind));
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    // Clears the rectangles, bit rate and remaining header fields that are not set below.
    std::memset(info, 0, sizeof *info);
    info->AvgTimePerFrame = avgTimePerFrame;
    FillBitmap(&info->bmiHeader, kind, width, height);
    type.SetSampleSize(info->bmiHeader.biSizeImage);
    type.SetTemporalCompression(FALSE);
    return type;
}

CMediaType InputType2(InputKind kind, LONG width, LONG height, DWORD aspectX, DWORD aspectY) {
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&SubtypeOf(kind));
    type.SetFormatType(&FORMAT_VideoInfo2);
    auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    std::memset(info, 0, sizeof *info);
    info->AvgTimePerFrame = kFrameDuration;
    info->dwPictAspectRatioX = aspectX;
    info->dwPictAspectRatioY = aspectY;
    FillBitmap(&info->bmiHeader, kind, width, height);
    type.SetSampleSize(info->bmiHeader.biSizeImage);
    return type;
}

std::vector<BYTE> Picture(InputKind kind, LONG width, LONG height, int index) {
    const LONG h = height < 0 ? -height : height;
    std::vector<BYTE> bytes(PictureBytes(kind, width, h));
    // A gradient with a bright square that moves by two samples a frame.
    const LONG square = width / 4 > 8 ? width / 4 : 8;
    // The square wraps before it leaves the picture. At width 64 it is 16 wide, so left runs 0, 2,
    // 4 up to 46 and is 0 again at index 24. When the square is as wide as the picture or wider,
    // the modulus of 1 pins it to the left edge and avoids a division by zero.
    const LONG left = (index * 2) % (width > square ? width - square : 1);
    // Values from 64 to 160 in a fixed pattern. Planar kinds keep it in their chroma only; packed
    // kinds keep it everywhere, so their picture does not depend on index.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(64 + (i * 7) % 97);
    const bool planar = kind == InputKind::I420 || kind == InputKind::IYUV || kind == InputKind::YV12 ||
                        kind == InputKind::NV12;
    // Rewrites just the first width * h bytes, the luma plane, with no row padding: 235 inside the
    // square, 16 to 215 outside.
    if (planar) {
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < width; ++x)
                bytes[static_cast<size_t>(y) * width + x] =
                    x >= left && x < left + square && y >= h / 4 && y < h / 4 + square ? 235 : static_cast<BYTE>(16 + (x + y) % 200);
    }
    return bytes;
}

// Streaming stops before any filter is let go. The graph drops its filters next, and the source
// and sink go last because this class holds its own reference to each as a raw pointer.
EncoderGraph::~EncoderGraph() {
    if (graph_.Ok()) graph_.Control()->Stop();
    control_.Reset();
    encoder_.Reset();
    graph_.Release();
    if (source_) source_->Release();
    if (sink_) sink_->Release();
}

// Connects no pins, which leaves room for settings on Control(). On failure, whatever was made
// stays in the members for the destructor to release. A subtype outside the list leaves kind_ at
// its earlier value, I420 on a new object.
HRESULT EncoderGraph::Create(const CMediaType& input) {
    input_ = input;
    const BITMAPINFOHEADER* b = GetBitmapInfoHeader(&input);
    width_ = b ? b->biWidth : 0;
    height_ = b ? b->biHeight : 0;
    for (InputKind k : {InputKind::I420, InputKind::IYUV, InputKind::YV12, InputKind::NV12, InputKind::YUY2,
                        InputKind::UYVY, InputKind::RGB24, InputKind::RGB32})
        if (IsEqualGUID(input.subtype, SubtypeOf(k))) kind_ = k;
    HRESULT hr = graph_.Create();
    if (FAILED(hr)) return hr;
    encoder_ = CreateEncoder(&hr);
    if (!encoder_) return FAILED(hr) ? hr : E_FAIL;
    control_ = ControlOf(encoder_.Get());
    if (!control_) return E_NOINTERFACE;
    const size_t bytes = PictureBytes(kind_, width_, height_);
    // The source gets a buffer size of at least one byte, even for a type whose picture size comes
    // out as zero.
    source_ = ScriptedSource::Create(input, static_cast<long>(bytes > 0 ? bytes : 1));
    sink_ = RecordingSink::Create();
    hr = graph_.Add(source_, L"Scripted source");
    if (SUCCEEDED(hr)) hr = graph_.Add(encoder_.Get(), L"ORVO H264 Encoder (4.0)");
    if (SUCCEEDED(hr)) hr = graph_.Add(sink_, L"Recording sink");
    return hr;
}

IPin* EncoderGraph::EncoderIn() const { return platformtest::PinOf(encoder_.Get(), PINDIR_INPUT); }
IPin* EncoderGraph::EncoderOut() const { return platformtest::PinOf(encoder_.Get(), PINDIR_OUTPUT); }

HRESULT EncoderGraph::ConnectInput() { return graph_.ConnectDirect(source_->OutputPin(), EncoderIn(), &input_); }

HRESULT EncoderGraph::ConnectOutput(const AM_MEDIA_TYPE* type) {
    return graph_.ConnectDirect(EncoderOut(), sink_->InputPin(), type);
}

HRESULT EncoderGraph::Run() { return graph_.Control()->Run(); }
HRESULT EncoderGraph::Stop() { return graph_.Control()->Stop(); }

// Times are in 100 ns units and follow from the index alone: frame 3 runs from 1200000 to 1600000.
HRESULT EncoderGraph::Push(int index, bool discontinuity) {
    ScriptedFrame frame;
    frame.data = Picture(kind_, width_, height_, index);
    frame.start = index * kFrameDuration;
    frame.stop = (index + 1) * kFrameDuration;
    frame.discontinuity = discontinuity;
    return source_->Push(frame);
}

HRESULT EncoderGraph::PushFrames(int first, int count) {
    for (int i = first; i < first + count; ++i) {
        HRESULT hr = Push(i);
        // Anything but S_OK ends the run, success codes such as S_FALSE included, so a refused
        // frame is not passed over.
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

bool EncoderGraph::Finish(long timeoutMs) {
    if (FAILED(source_->PushEndOfStream())) return false;
    return graph_.WaitForCompletion(timeoutMs) == EC_COMPLETE;
}

// Counts all samples the sink holds, not new ones, so a caller waiting for one more adds it to the
// earlier size. The bound is 20000 sleeps of 1 ms, which takes longer where the timer is coarser.
bool EncoderGraph::WaitForSamples(size_t count) {
    for (int i = 0; i < 20000; ++i) {
        if (sink_->Samples().size() >= count) return true;
        Sleep(1);
    }
    return false;
}

HRESULT UseTestSettings(IQVH264Encoder* control, LONG outputFormat, LONG iFrameInterval) {
    // The initialisers run in order and all of them run, even after one fails; the loop then
    // returns the first failure.
    const HRESULT steps[] = {
        control->put_OutputFormat(static_cast<eH264OUTPUTFORMAT>(outputFormat)),
        control->put_PFrameInterval(0),
        control->put_IFrameIntervalUnit(H264INTERVALUNIT_FRAME),
        control->put_IFrameInterval(iFrameInterval),
        control->put_SymbolMode(H264SYMBOL_CAVLC),
        control->put_QualityFactor(30),
        control->put_EnableRateControl(VARIANT_FALSE),
    };
    for (HRESULT hr : steps)
        if (FAILED(hr)) return hr;
    return S_OK;
}

// Only 00 00 01 is searched for; bytes before the first one are dropped, and input without one
// gives an empty list. For 00 00 00 01 67 42 00 00 01 68 the result is type 7 with 67 42, then
// type 8 with 68.
std::vector<NalUnit> SplitAnnexB(const std::vector<BYTE>& s) {
    std::vector<NalUnit> units;
    size_t i = 0, start = 0;
    bool open = false;
    auto close = [&](size_t end) {
        while (end > start && s[end - 1] == 0) --end;
        // Trailing zeros were cut first because the leading zero of a following four-byte start
        // code would otherwise count as part of this unit. A unit with nothing left is skipped;
        // the type is the low five bits of its first byte.
        if (end > start) units.push_back({s[start] & 0x1F, std::vector<BYTE>(s.begin() + start, s.begin() + end)});
    };
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (open) close(i);
            i += 3;
            start = i;
            open = true;
            continue;
        }
        ++i;
    }
    if (open) close(s.size());
    return units;
}

}  // namespace encodertest
