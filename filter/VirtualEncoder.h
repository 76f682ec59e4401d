#pragma once
// The output callback interface that the encoder filter implements for the
// NVIDIA engines, which call it from their own threads.

#include <windows.h>
#include <strmif.h>

class CVirtualEncoder {
public:
    // A delivery buffer from the output pin, stored with one reference
    // through sample; on failure the error is recorded as the filter's
    // pending error and what that returns is returned.
    virtual HRESULT InitializeOutputSample(IMediaSample** sample) = 0;
    // Delivers the sample downstream and releases it in every case: S_OK,
    // S_FALSE when downstream wants no more, or on failure the result of
    // recording the pending error.
    virtual HRESULT DeliverOutputSample(IMediaSample* sample) = 0;
    // Records the code as the filter's pending error and returns the marker
    // that the filter turns back into the code at its boundary.
    virtual HRESULT SetPendingError(HRESULT hr) = 0;

protected:
    ~CVirtualEncoder() = default;
};
