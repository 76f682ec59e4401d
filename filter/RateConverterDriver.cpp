/*
 * Feeds input samples to the encoder callback, either one to one or once for each output slot that
 * the rate converter assigns to the sample. Init must supply the callback before samples arrive.
 * The driver advances m_nOutputCount itself, and only after the callback succeeds.
 */
#include "RateConverterDriver.h"

RateConverterDriver::RateConverterDriver() : m_timeStamps(60) { m_rateConverter.Reset(); }

void RateConverterDriver::Init(EncodeFrameCallback callback, void* context) {
    m_timeStamps.Reset();
    m_rateConverter.ResetOutputCount();
    m_nSampleCount = 0;
    m_callback = callback;
    m_context = context;
}

void RateConverterDriver::NextStopTime(LONGLONG duration, LONGLONG* start, LONGLONG* stop) const {
    const LONGLONG first = static_cast<LONGLONG>(m_nSampleCount) * duration;
    if (start) *start = first;
    if (stop) *stop = first + duration;
}

HRESULT RateConverterDriver::ProcessSample(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) {
        // Uses the count before it is raised below, so the first untimed sample starts at 0.
        NextStopTime(m_rateConverter.m_rtInputFrameDuration, &start, &stop);
    } else if (m_timeStamps.m_bFresh) {
        m_rateConverter.m_rtOffset = start;  // slot 0 begins at the first sample
    } else if (sample->IsDiscontinuity() == S_OK) {
        m_rateConverter.SetDiscontinuity(start);
    }
    ++m_nSampleCount;
    if (!m_callback) return E_POINTER;

    TimeStampEntry times;
    if (!m_rateConverter.m_bConvert) {
        times.start = start;
        times.stop = stop;
        m_timeStamps.Push(times);
        const HRESULT hr = m_callback(sample, 1, &times, m_context);
        if (FAILED(hr)) return hr;
        ++m_rateConverter.m_nOutputCount;
        return S_OK;
    }
    // Slots that lie before the sample are filled with repeats of it.
    for (;;) {
        // At 30 fps in and 60 fps out, a sample of 0..333333 fills slots 0..166666 and
        // 166666..333332. The next slot overlaps it by 1 unit, less than half a slot, and ends the
        // loop.
        const LONG result = m_rateConverter.GetNextOutput(&start, &stop, &times.start, &times.stop);
        if (result != RATE_SLOT_IN_SAMPLE && result != RATE_SLOT_EXTRA) return S_OK;
        m_timeStamps.Push(times);
        const HRESULT hr = m_callback(sample, 1, &times, m_context);
        // The slot count has not moved yet, so the next sample is offered the same slot again.
        if (FAILED(hr)) return hr;
        ++m_rateConverter.m_nOutputCount;
    }
}
