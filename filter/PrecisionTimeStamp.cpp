/*
 * Converts UTC system times to microseconds since 1970 and keeps the stamp payload current in
 * place. The constructor writes the fixed bytes, SetStartTime sets the base, and SetTime adds each
 * sample time to it and rewrites the eight time bytes. SetStartTime has to come first, because
 * m_start is -1 until then.
 */
#include "PrecisionTimeStamp.h"

#include <cstring>

namespace {

// FILETIME of 1970-01-01 00:00:00 UTC.
const LONGLONG kUnixEpochFileTime = 116444736000000000LL;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The century rule matters: 1900 divides by 100 but not by 400, so 29 February 1900 is refused,
// while 29 February 2000 passes.
bool IsRealDate(const SYSTEMTIME& t) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1) return false;
    const int days = kDays[t.wMonth - 1] + (t.wMonth == 2 && IsLeapYear(t.wYear) ? 1 : 0);
    return t.wDay <= days && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

}  // namespace

HRESULT SystemTimeToMicrosecondsChecked(const SYSTEMTIME& time, LONGLONG* microseconds) {
    if (!microseconds) return E_POINTER;
    FILETIME fileTime;
    if (!IsRealDate(time) || !SystemTimeToFileTime(&time, &fileTime)) return E_INVALIDARG;
    const LONGLONG ticks = static_cast<LONGLONG>((static_cast<ULONGLONG>(fileTime.dwHighDateTime) << 32) |
                                                 fileTime.dwLowDateTime);
    *microseconds = (ticks - kUnixEpochFileTime) / 10;
    return S_OK;
}

// Failures come back as negative numbers, and so do dates before 1970. A caller that must tell
// them apart needs SystemTimeToMicrosecondsChecked.
LONGLONG SystemTimeToMicroseconds(const SYSTEMTIME* time) {
    if (!time) return static_cast<LONGLONG>(E_POINTER);
    LONGLONG microseconds = 0;
    if (FAILED(SystemTimeToMicrosecondsChecked(*time, &microseconds))) return static_cast<LONGLONG>(E_INVALIDARG);
    return microseconds;
}

CPrecisionTimeStamp::CPrecisionTimeStamp() {
    memset(m_payload, 0, sizeof m_payload);
    memcpy(m_payload, kTimeStampSeiUuid, sizeof kTimeStampSeiUuid);
    m_payload[16] = kTimeStampStatusPlain;
    m_payload[19] = m_payload[22] = m_payload[25] = 0xFF;
}

void CPrecisionTimeStamp::SetStartTime(LONGLONG start) {
    if (start < 0) {
        SYSTEMTIME now;
        GetSystemTime(&now);
        start = SystemTimeToMicroseconds(&now);
    }
    m_start = start;
    // Assigning the whole byte also drops a discontinuity bit set earlier; the next SetTime
    // decides the backwards bit anew.
    m_payload[16] = kTimeStampStatusPlain | kTimeStampStatusBackwards;
    m_lastSampleTime = 0;
}

void CPrecisionTimeStamp::SetDiscontinuity(bool discontinuity) {
    if (discontinuity)
        m_payload[16] |= kTimeStampStatusDiscontinuity;
    else
        m_payload[16] &= static_cast<BYTE>(~kTimeStampStatusDiscontinuity);
}

void CPrecisionTimeStamp::SetTime(LONGLONG sampleTime) {
    if (sampleTime < m_lastSampleTime)
        m_payload[16] |= kTimeStampStatusBackwards;
    else
        m_payload[16] &= static_cast<BYTE>(~kTimeStampStatusBackwards);
    m_lastSampleTime = sampleTime;
    // Two's-complement addition without signed overflow.
    const ULONGLONG time = static_cast<ULONGLONG>(m_start) + static_cast<ULONGLONG>(sampleTime / 10);
    // Offsets 19, 22 and 25 are left out so that their 0xFF bytes survive. Pair 0 has shift 48 and
    // puts bits 63..56 at 17 and 55..48 at 18; pair 3 has shift 0 and ends at 27.
    static const int kOffsets[4] = {17, 20, 23, 26};
    for (int pair = 0; pair < 4; ++pair) {
        const int shift = 48 - 16 * pair;
        m_payload[kOffsets[pair]] = static_cast<BYTE>(time >> (shift + 8));
        m_payload[kOffsets[pair] + 1] = static_cast<BYTE>(time >> shift);
    }
}
