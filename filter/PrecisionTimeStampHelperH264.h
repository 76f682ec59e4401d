#pragma once
// The per-stream precision-time-stamp state of a filter: enable flag, start
// value and the discontinuity trigger, in front of the writer.

#include <windows.h>
#include <oleauto.h>

#include "PrecisionTimeStampWriter.h"

const LONGLONG kNoResyncTime = 0x7FFFFFFFFFFFFFFFLL;

class CPrecisionTimeStampHelperH264 {
public:
    // Once per delivered access unit with its start time; the first time at
    // or after the resync time is flagged as a discontinuity.
    void OnSampleTime(LONGLONG sampleTime);
    // The writer's result when enabled, else 0.
    HRESULT InsertTimeStampIfEnabled(BYTE* data, int capacity, int* dataLength);

    LONGLONG m_rtResync = 0;
    VARIANT_BOOL m_bEnable = 0;
    LONGLONG m_llStartValue = -1;  // microseconds since 1970; -1 = the time streaming starts
    CPrecisionTimeStampWriter m_writer;
};
