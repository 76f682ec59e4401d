/*
 * Gates the stamp writer behind the enable flag and turns the resync time into a one-time
 * discontinuity mark.
 */
#include "PrecisionTimeStampHelperH264.h"

void CPrecisionTimeStampHelperH264::OnSampleTime(LONGLONG sampleTime) {
    if (!m_bEnable) return;
    // m_rtResync starts at 0, so the first enabled sample at or after 0 is flagged.
    const bool discontinuity = m_rtResync != kNoResyncTime && sampleTime >= m_rtResync;
    if (discontinuity) m_rtResync = kNoResyncTime;
    m_writer.SetSampleTime(sampleTime, discontinuity);
}

HRESULT CPrecisionTimeStampHelperH264::InsertTimeStampIfEnabled(BYTE* data, int capacity, int* dataLength) {
    if (!m_bEnable) return S_OK;
    return m_writer.InsertIntoAccessUnit(data, capacity, dataLength);
}
