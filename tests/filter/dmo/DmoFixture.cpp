/*
 * Builds media types, pictures and DMOs for the encoder tests and drives a DMO through its
 * IMediaObject calls. Start sets the types and keeps format, size and output size in the host;
 * Feed turns an index into a picture of that format; Take and Drain pull the encoded data into
 * `outputs`, which Stream joins and NalTypes scans. Start has to succeed first, because Feed sizes
 * its pictures and TakeOne its default buffer from what Start stored.
 */
#include "DmoFixture.h"

#include <cstring>

#include "FrameRing.h"

namespace dmotest {

void MakeInputType(DmoType* type, LONG format, LONG width, LONG signedHeight, bool videoInfo2) {
    const VIDEOINFOHEADER info = frontend::InputVideoInfo(format, width, signedHeight, kFrameDuration);
    DMO_MEDIA_TYPE* t = type->Get();
    // Frees the format block of an earlier use, since MoInitMediaType below overwrites the pointer
    // without freeing it.
    MoFreeMediaType(t);
    if (videoInfo2) {
        VIDEOINFOHEADER2 info2 = {};
        info2.AvgTimePerFrame = info.AvgTimePerFrame;
        info2.dwPictAspectRatioX = static_cast<DWORD>(width);
        // The aspect ratio takes the height without its sign: -480 gives 480.
        info2.dwPictAspectRatioY = static_cast<DWORD>(signedHeight < 0 ? -signedHeight : signedHeight);
        info2.bmiHeader = info.bmiHeader;
        MoInitMediaType(t, sizeof info2);
        std::memcpy(t->pbFormat, &info2, sizeof info2);
        t->formattype = FORMAT_VideoInfo2;
    } else {
        MoInitMediaType(t, sizeof info);
        std::memcpy(t->pbFormat, &info, sizeof info);
        t->formattype = FORMAT_VideoInfo;
    }
    t->majortype = MEDIATYPE_Video;
    t->subtype = frontend::InputSubtype(format);
    t->bFixedSizeSamples = TRUE;
    t->lSampleSize = info.bmiHeader.biSizeImage;
}

// The temporary reference keeps the object alive across QueryInterface; afterwards `result` holds
// the only one taken here. `*object` is not counted, so it is valid only as long as the returned
// pointer or another reference lives.
ComPtr<IMediaObject> CreateDmo(bool advanced, HKEY root, CH264EncoderDMO** object) {
    CH264EncoderDMO* dmo = advanced ? new CH264EncoderAdvancedDMO(nullptr, root) : new CH264EncoderDMO(nullptr, root);
    IUnknown* inner = dmo->InnerUnknown();
    inner->AddRef();
    ComPtr<IMediaObject> result;
    inner->QueryInterface(IID_IMediaObject, result.OutVoid());
    inner->Release();
    if (object) *object = dmo;
    return result;
}

Bytes Picture(LONG format, LONG width, LONG height, int index) {
    Bytes picture(static_cast<size_t>(InputFrameBytes(format, width, height)));
    // A ramp that moves two samples a frame, over a fixed pattern.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<BYTE>((i % static_cast<size_t>(width)) * 3 + (i / static_cast<size_t>(width)) +
                                       2 * index);
    return picture;
}

DmoHost::~DmoHost() = default;

HRESULT DmoHost::Start(LONG f, LONG w, LONG h) {
    format = f;
    width = w;
    height = h;
    DmoType input;
    MakeInputType(&input, f, w, h);
    HRESULT hr = dmo_->SetInputType(0, input.Get(), 0);
    if (FAILED(hr)) return hr;
    DmoType output;
    hr = dmo_->GetOutputType(0, 0, output.Get());
    if (FAILED(hr)) return hr;
    hr = dmo_->SetOutputType(0, output.Get(), 0);
    if (FAILED(hr)) return hr;
    DWORD alignment = 0;
    hr = dmo_->GetOutputSizeInfo(0, &outputSize, &alignment);
    if (FAILED(hr)) return hr;
    return dmo_->AllocateStreamingResources();
}

HRESULT DmoHost::Feed(int index) {
    const Bytes picture = Picture(format, width, height, index);
    auto* buffer = new platformtest::TestMediaBuffer(static_cast<DWORD>(picture.size()));
    BYTE* data = nullptr;
    DWORD length = 0;
    buffer->GetBufferAndLength(&data, &length);
    std::memcpy(data, picture.data(), picture.size());
    buffer->SetLength(static_cast<DWORD>(picture.size()));
    const DWORD flags = DMO_INPUT_DATA_BUFFERF_SYNCPOINT | DMO_INPUT_DATA_BUFFERF_TIME |
                        DMO_INPUT_DATA_BUFFERF_TIMELENGTH;
    // The product is 64-bit because kFrameDuration is: frame 3 starts at 1200000, which is 120 ms.
    const HRESULT hr = dmo_->ProcessInput(0, buffer, flags, index * kFrameDuration, kFrameDuration);
    buffer->Release();
    return hr;
}

HRESULT DmoHost::TakeOne(DWORD bufferBytes, Output* output) {
    auto* buffer = new platformtest::TestMediaBuffer(bufferBytes ? bufferBytes : outputSize);
    DMO_OUTPUT_DATA_BUFFER out = {};
    out.pBuffer = buffer;
    DWORD status = 0;
    const HRESULT hr = dmo_->ProcessOutput(0, 1, &out, &status);
    BYTE* data = nullptr;
    DWORD length = 0;
    buffer->GetBufferAndLength(&data, &length);
    // Copied before the Release below, as `data` points into the buffer. On S_FALSE or an error
    // the output is filled in too.
    output->data.assign(data, data + length);
    output->status = out.dwStatus;
    output->start = out.rtTimestamp;
    output->length = out.rtTimelength;
    buffer->Release();
    return hr;
}

HRESULT DmoHost::Take(DWORD bufferBytes) {
    for (;;) {
        Output output;
        const HRESULT hr = TakeOne(bufferBytes, &output);
        // S_FALSE, meaning no output is left, ends the loop here as well as errors.
        if (hr != S_OK) return hr;
        if (output.data.empty()) return E_UNEXPECTED;  // the tests' buffers hold every unit
        // A unit split over several buffers becomes several entries.
        outputs.push_back(output);
        if (!(output.status & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE)) return S_OK;
    }
}

HRESULT DmoHost::Drain() {
    HRESULT hr = dmo_->Discontinuity(0);
    if (FAILED(hr)) return hr;
    for (;;) {
        hr = Take();
        // Take's S_FALSE is the normal end of a drain, so it becomes S_OK.
        if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    }
}

Bytes Stream(const std::vector<Output>& outputs) {
    Bytes stream;
    for (const Output& o : outputs) stream.insert(stream.end(), o.data.begin(), o.data.end());
    return stream;
}

std::vector<int> NalTypes(const Bytes& unit) {
    std::vector<int> types;
    // A four-byte start code matches at its second byte, so it counts once: 00 00 00 01 67 gives
    // type 7. A start code with no byte after it is ignored.
    for (size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) types.push_back(unit[i + 3] & 0x1F);
    return types;
}

}  // namespace dmotest
