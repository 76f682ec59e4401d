#pragma once
// What a hardware engine asks of its output adapter: the packaging of each
// encoded access unit the Media SDK hands back, its key-frame flag and its
// precision time stamp. Results are Media SDK status values.

#include <windows.h>

#include "mfx/MfxDefs.h"

class CBitstreamAdapter {
public:
    virtual ~CBitstreamAdapter() = default;

    // One piece of the access unit per call into *output/*outputLength, which
    // the caller sets to Data/DataLength before the first call; called again
    // with firstCall false while the result is MFX_TASK_WORKING.
    virtual mfxStatus Convert(mfxBitstream* bitstream, mfxU8** output, mfxU32* outputLength, bool firstCall) = 0;
    virtual bool IsKeyFrame(const mfxBitstream* bitstream) = 0;
    // Stamps the access unit with the time of its sample (100-ns units).
    virtual void OnSampleTime(mfxBitstream* bitstream, LONGLONG sampleTime) = 0;
};
