#include "RateConverter.h"

#include "Trace.h"

void RateConverter::Reset() {
    m_nOutputCount = 0;
    m_rtOffset = 0;
    m_bConvert = FALSE;
    m_rtInputFrameDuration = 333333;
    m_rtOutputFrameDuration = 0;
    m_bSampleTaken = FALSE;
}

void RateConverter::ResetOutputCount() {
    m_nOutputCount = 0;
    m_rtOffset = 0;
}

void RateConverter::SetRate(float* frameRate, LONGLONG avgTimePerFrame) {
    if (avgTimePerFrame > 0) m_rtInputFrameDuration = avgTimePerFrame;
    const double rate = frameRate ? static_cast<double>(*frameRate) : 0.0;
    if (rate >= 1.0 && rate <= 2000.0) {
        m_rtOutputFrameDuration = static_cast<LONGLONG>(10000000.0 / rate);
        m_bConvert = TRUE;
        return;
    }
    m_rtOutputFrameDuration = avgTimePerFrame > 0 ? avgTimePerFrame : 333333;
    // A negative rate stands for the input's own rate; passed back in, it
    // keeps conversion off.
    if (frameRate) *frameRate = static_cast<float>(-10000000.0 / static_cast<double>(m_rtOutputFrameDuration));
    m_bConvert = FALSE;
}

void RateConverter::SetDiscontinuity(LONGLONG t) {
    // Without SetRate there is no grid to move.
    if (m_rtOutputFrameDuration <= 0) return;
    const LONG slot = static_cast<LONG>(t / m_rtOutputFrameDuration);
    if (slot > m_nOutputCount) {
        m_nOutputCount = slot;
        m_rtOffset = 0;
    }
    Trace("\n264E_RateConverter.SetDiscontinuity: New m_nOutputCount=%d\n", static_cast<int>(m_nOutputCount));
}

LONG RateConverter::GetNextOutput(const LONGLONG* sampleStart, const LONGLONG* sampleStop, LONGLONG* slotStart,
                                  LONGLONG* slotStop) const {
    const LONGLONG t = m_rtOffset + static_cast<LONGLONG>(m_nOutputCount) * m_rtOutputFrameDuration;
    const LONGLONG u = t + m_rtOutputFrameDuration;
    if (slotStart) *slotStart = t;
    if (slotStop) *slotStop = u;
    if (!sampleStart || !sampleStop) return RATE_SLOT_NONE;
    const LONGLONG s1 = *sampleStart;
    const LONGLONG s2 = *sampleStop;
    const LONG taken = m_bSampleTaken ? RATE_SLOT_EXTRA : RATE_SLOT_IN_SAMPLE;

    if (s2 < s1) return RATE_SLOT_NONE;
    if (s2 == s1) {
        // A sample without duration is an instant: the slot that holds it
        // takes it, slots before it repeat it, later slots wait.
        if (u <= s1) return RATE_SLOT_EXTRA;
        return t <= s1 ? taken : RATE_SLOT_NONE;
    }
    if (u <= s2) return u > s1 ? taken : RATE_SLOT_EXTRA;
    const LONGLONG overlap = (s2 > t && s1 < u) ? (s2 < u ? s2 : u) - (s1 > t ? s1 : t) : 0;
    if (overlap == s2 - s1) return taken;             // the whole sample lies in the slot
    if (overlap >= ((u - t) >> 1)) return taken;      // at least half the slot is covered
    return RATE_SLOT_NONE;
}
