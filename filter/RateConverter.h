#pragma once
// Maps input sample intervals onto a regular grid of output frame slots of a
// target frame rate, or lets the input's own rate through.

#include <windows.h>

// How an output slot relates to the sample given to GetNextOutput.
const LONG RATE_SLOT_IN_SAMPLE = 1;  // the slot takes this sample
const LONG RATE_SLOT_EXTRA = 2;      // the slot repeats it (up-conversion or a slot before it)
const LONG RATE_SLOT_NONE = 3;       // the slot is left for the next sample

class RateConverter {
public:
    RateConverter() { Reset(); }

    void Reset();
    // Slot 0 again at time 0; durations and the flag stay.
    void ResetOutputCount();
    // A rate of 1 to 2000 fps turns conversion on. Any other rate keeps the
    // input's frame duration (avgTimePerFrame, or 333333 when not positive)
    // and is overwritten with minus the rate that duration stands for.
    void SetRate(float* frameRate, LONGLONG avgTimePerFrame);
    // Moves the grid forward (never back) to the slot of time t.
    void SetDiscontinuity(LONGLONG t);
    // The times of slot m_nOutputCount and its relation to [*sampleStart,
    // *sampleStop). The caller advances m_nOutputCount.
    LONG GetNextOutput(const LONGLONG* sampleStart, const LONGLONG* sampleStop, LONGLONG* slotStart,
                       LONGLONG* slotStop) const;

    LONG m_nOutputCount;
    LONGLONG m_rtOffset;
    BOOL m_bConvert;
    LONGLONG m_rtInputFrameDuration;
    LONGLONG m_rtOutputFrameDuration;
    BOOL m_bSampleTaken;  // set by the software path once a sample filled a slot
};
