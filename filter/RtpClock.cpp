#include "RtpClock.h"

RtpClock::RtpClock() {
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency)) m_frequency = frequency.QuadPart;
}

void RtpClock::Clear() {
    m_timeStamp = 0;
    m_bNewFrame = 0;
}

DWORD RtpClock::TicksOf(LONGLONG counter, LONGLONG frequency) {
    if (frequency <= 0 || counter < 0) return 0;
    // Whole seconds and the remainder apart, so that counter x 90000 never
    // overflows; the quotient is exact, taken modulo 2^32.
    const unsigned long long seconds = static_cast<unsigned long long>(counter / frequency);
    const unsigned long long rest = static_cast<unsigned long long>(counter % frequency);
    const unsigned long long ticks = seconds * 90000u + rest * 90000u / static_cast<unsigned long long>(frequency);
    return static_cast<DWORD>(ticks);
}

DWORD RtpClock::GetTimeStamp() {
    if (m_bNewFrame) {
        LARGE_INTEGER counter;
        if (QueryPerformanceCounter(&counter)) m_timeStamp = TicksOf(counter.QuadPart, m_frequency);
        m_bNewFrame = 0;
    }
    // x86 is little-endian: swapped, the value lies big-endian in memory.
    return __builtin_bswap32(m_timeStamp);
}
