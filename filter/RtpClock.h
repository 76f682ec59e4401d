#pragma once
// The 90 kHz RTP clock: one reading of the performance counter per access
// unit, so that every packet of the unit carries the same time stamp.

#include <windows.h>

class RtpClock {
public:
    // Reads the counter frequency; time stamp 0, no new frame pending.
    RtpClock();

    // The next read samples the counter afresh.
    void MarkNewFrame() { m_bNewFrame = 1; }
    // Clears the time stamp and the new-frame flag (start of streaming).
    void Clear();
    // The current time stamp in network byte order: stored into a packet
    // unchanged, it gives the big-endian bytes.
    DWORD GetTimeStamp();

    // The 90 kHz ticks of a counter value, modulo 2^32.
    static DWORD TicksOf(LONGLONG counter, LONGLONG frequency);

private:
    LONGLONG m_frequency = 0;
    DWORD m_timeStamp = 0;  // host order
    BYTE m_bNewFrame = 0;
};
