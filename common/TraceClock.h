#pragma once
// The trace clock: milliseconds since local midnight, from the local time at
// the first read carried forward by a stopwatch (cheaper than the system time).

#include <windows.h>

DWORD GetTraceClockMs();

// The clock for a start time and the milliseconds since. Past midnight the
// hour keeps counting; one day is taken off once (a run of more than two days
// shows 24 hours or more).
DWORD TraceClockFromStart(const SYSTEMTIME& start, DWORD elapsedMs);
