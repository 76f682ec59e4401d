/*
 * Gives trace lines a time of day. The first read stores the local time and starts the stopwatch;
 * later reads add the elapsed milliseconds to it.
 */
#include "TraceClock.h"

#include "Stopwatch.h"

namespace {

SYSTEMTIME g_clockStart;
CTraceTimer g_clockTimer;  // no name: never traces
bool g_clockFirstRead = true;

}  // namespace

DWORD TraceClockFromStart(const SYSTEMTIME& start, DWORD elapsedMs) {
    DWORD ms = start.wMilliseconds + elapsedMs;
    DWORD seconds = start.wSecond;
    DWORD minutes = start.wMinute;
    DWORD hours = start.wHour;
    // Carries ripple upwards: 23:59:59.900 plus 200 ms gives 1100 ms, then 60 seconds, 60 minutes
    // and hour 24, ending at 100.
    if (ms >= 1000) {
        seconds += ms / 1000;
        ms %= 1000;
        minutes += seconds / 60;
        seconds %= 60;
        hours += minutes / 60;
        minutes %= 60;
        if (hours >= 24) hours -= 24;
    }
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + ms;
}

DWORD GetTraceClockMs() {
    if (g_clockFirstRead) {
        GetLocalTime(&g_clockStart);
        g_clockTimer.Start();
        g_clockFirstRead = false;
        return TraceClockFromStart(g_clockStart, 0);
    }
    return TraceClockFromStart(g_clockStart, static_cast<DWORD>(g_clockTimer.ElapsedMs()));
}
