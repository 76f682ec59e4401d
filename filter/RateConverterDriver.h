#pragma once
// The input side of engines that take every frame through a callback: for
// each input sample, zero or more output frames on the converter's grid.

#include <windows.h>
#include <strmif.h>

#include "RateConverter.h"
#include "TimeStampRing.h"

// Slot kind 1 is a frame; the engines treat kind 3 as no frame.
typedef HRESULT(__stdcall* EncodeFrameCallback)(IMediaSample* sample, LONG slotKind, TimeStampEntry* times,
                                                void* context);

class RateConverterDriver {
public:
    RateConverterDriver();

    void Init(EncodeFrameCallback callback, void* context);
    // The times of an untimed sample: the sample count times the duration.
    void NextStopTime(LONGLONG duration, LONGLONG* start, LONGLONG* stop) const;
    // E_POINTER without a callback (the sample still counts); else the first
    // failure of the callback, or S_OK.
    HRESULT ProcessSample(IMediaSample* sample);

    CTimeStampRing m_timeStamps;
    RateConverter m_rateConverter;
    LONG m_nSampleCount = 0;

private:
    EncodeFrameCallback m_callback = nullptr;
    void* m_context = nullptr;
};
