#pragma once
// Shared pieces of the DMO encoders' tests: DMOs made with settings of their
// own, media types, pictures, and a host loop that drives a DMO the way a
// Windows Media application does and records every access unit.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <vector>

#include "ComFixture.h"
#include "EncoderFrontEnd.h"
#include "H264EncoderDMO.h"
#include "TestMediaBuffer.h"
#include "com_ptr.h"

namespace dmotest {

using testsupport::ComPtr;
using Bytes = std::vector<BYTE>;

const REFERENCE_TIME kFrameDuration = 400000;

// A DMO_MEDIA_TYPE that frees its format block.
class DmoType {
public:
    DmoType() { ZeroMemory(&type_, sizeof type_); }
    ~DmoType() { MoFreeMediaType(&type_); }
    DmoType(const DmoType&) = delete;
    DmoType& operator=(const DmoType&) = delete;
    DMO_MEDIA_TYPE* Get() { return &type_; }
    DMO_MEDIA_TYPE* operator->() { return &type_; }
    // The VIDEOINFOHEADER of the block (null when there is none).
    VIDEOINFOHEADER* VideoInfo() {
        return type_.cbFormat >= sizeof(VIDEOINFOHEADER) ? reinterpret_cast<VIDEOINFOHEADER*>(type_.pbFormat)
                                                         : nullptr;
    }

private:
    DMO_MEDIA_TYPE type_;
};

// A video input type of the frame ring's format code (INPUT_I420 ...), in a
// VIDEOINFOHEADER or a VIDEOINFOHEADER2 block of exactly its size.
void MakeInputType(DmoType* type, LONG format, LONG width, LONG signedHeight, bool videoInfo2 = false);

// A DMO of its own class with the settings under root; the object too.
ComPtr<IMediaObject> CreateDmo(bool advanced, HKEY root, CH264EncoderDMO** object = nullptr);

// Bytes of a picture of the format, changing with the index.
Bytes Picture(LONG format, LONG width, LONG height, int index);

struct Output {
    Bytes data;
    DWORD status = 0;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME length = 0;
};

// A host of one DMO: types, frames with their times, output buffers.
class DmoHost {
public:
    explicit DmoHost(IMediaObject* dmo) : dmo_(dmo) {}
    ~DmoHost();

    // Input type, the offered output type, streaming resources.
    HRESULT Start(LONG format, LONG width, LONG height);
    // Frame `index` at index x kFrameDuration.
    HRESULT Feed(int index);
    // ProcessOutput until S_FALSE or a unit without the incomplete flag; the
    // result of the last call.
    HRESULT Take(DWORD bufferBytes = 0);
    // One ProcessOutput into a buffer of `bufferBytes`; its result.
    HRESULT TakeOne(DWORD bufferBytes, Output* output);
    // Discontinuity, then ProcessOutput until S_FALSE.
    HRESULT Drain();

    std::vector<Output> outputs;
    LONG format = 0, width = 0, height = 0;
    DWORD outputSize = 0;

private:
    IMediaObject* dmo_;
};

// The whole stream of the outputs, and its NAL unit types in order.
Bytes Stream(const std::vector<Output>& outputs);
std::vector<int> NalTypes(const Bytes& unit);

}  // namespace dmotest
