#pragma once
// The precision time stamp: the 28-byte user-data-unregistered payload
// ("MISPmicrosectime", a status byte and the time in microseconds since
// 1970-01-01 UTC with 0xFF after each of the first three byte pairs, which
// keeps the payload free of start-code emulation).

#include <windows.h>

#include "H264ByteStream.h"

// Status bits; bits 7, 6 and 3..0 are always set.
const BYTE kTimeStampStatusPlain = 0xCF;
const BYTE kTimeStampStatusBackwards = 0x10;
const BYTE kTimeStampStatusDiscontinuity = 0x20;

// Microseconds since 1970 of a UTC system time; E_POINTER sign-extended for a
// null pointer.
LONGLONG SystemTimeToMicroseconds(const SYSTEMTIME* time);
// The same, E_INVALIDARG for a date that does not exist (31 April, 29
// February of a common year, hour 24...).
HRESULT SystemTimeToMicrosecondsChecked(const SYSTEMTIME& time, LONGLONG* microseconds);

class CPrecisionTimeStamp {
public:
    CPrecisionTimeStamp();

    // A negative start is replaced by the current system time.
    void SetStartTime(LONGLONG start);
    // sampleTime in 100 ns; flags time going backwards in the status byte.
    void SetTime(LONGLONG sampleTime);
    void SetDiscontinuity(bool discontinuity);

    const BYTE* Payload() const { return m_payload; }
    BYTE Status() const { return m_payload[16]; }
    LONGLONG Start() const { return m_start; }

private:
    LONGLONG m_start = -1;         // microseconds since 1970
    LONGLONG m_lastSampleTime = 0; // 100 ns
    BYTE m_payload[kTimeStampSeiPayloadSize];
};
