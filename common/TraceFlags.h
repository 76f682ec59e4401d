#pragma once
// The process-wide trace switch word. Nothing is traced until TRACE_ON is set.

#include <windows.h>

extern DWORD TraceFlags;  // initially TRACE_DIGIT_GROUPS

enum TraceFlagBits : DWORD {
    TRACE_TO_FILE = 0x01,        // lines go to the shared trace file
    TRACE_TIME = 0x02,           // lines carry the time of day
    TRACE_THREAD_ID = 0x04,      // lines carry the thread id
    TRACE_ON = 0x08,             // master switch
    TRACE_DIGIT_GROUPS = 0x10,   // FormatNumber groups digits instead of byte units
    TRACE_HANDLE_COUNT = 0x20,   // lines carry the process handle count
    TRACE_TO_DEBUGGER = 0x40,    // lines go to OutputDebugStringA
};

inline bool IsTracing() { return (TraceFlags & TRACE_ON) != 0; }
