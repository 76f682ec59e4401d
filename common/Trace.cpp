/*
 * Formats trace messages and sends them to the debugger, the shared file buffer or both. The
 * variadic functions end in TraceV, which checks that tracing is on before a line is built. There
 * the message is expanded first, then the fields its prefix needs are gathered, and the finished
 * line goes to the selected outputs.
 */
#include "Trace.h"

#include "TraceClock.h"
#include "TraceLinePrefix.h"
#include "TraceState.h"

#include <cstdio>
#include <cstring>

wchar_t g_traceFileName[kTraceFilePathSize] = L"c:\\ORVOTrace.txt";

namespace {

LONGLONG g_lastStampMs = -1;  // clock of the last stamped line, -1 for none

TraceLineFields ReadLineFields(const char* message, DWORD flags) {
    // Continuation messages keep these defaults, which spares them the system calls; a handle
    // count of -1 also remains if the query fails.
    TraceLineFields fields = {0, -1, 0};
    if (message[0] != '\n') return fields;
    if (TraceLineNeedsClock(message, flags)) fields.clockMs = GetTraceClockMs();
    if (flags & TRACE_HANDLE_COUNT) {
        DWORD count = 0;
        if (GetProcessHandleCount(GetCurrentProcess(), &count)) fields.handleCount = static_cast<int>(count);
    }
    if (flags & TRACE_THREAD_ID) fields.threadId = GetCurrentThreadId();
    return fields;
}

void EmitTraceLine(const char* format, va_list args) {
    // Read once, so that prefix and outputs agree even if the flags change meanwhile.
    const DWORD flags = TraceFlags;
    char message[kTraceLineSize];
    // Longer messages are cut to 2047 characters plus the NUL; a formatting error yields an empty
    // message.
    if (vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';

    const TraceLineFields fields = ReadLineFields(message, flags);
    char line[kTraceLineSize];
    FormatTraceLine(message, flags, fields, &g_lastStampMs, line, sizeof line);

    if (flags & TRACE_TO_DEBUGGER) OutputDebugStringA(line);
    if (flags & TRACE_TO_FILE) {
        if (CTraceState* state = GetSharedTraceState(ModuleTraceStateRef()))
            AppendTraceText(state, line, static_cast<int>(strlen(line)));
    } else if (flags & TRACE_TO_DEBUGGER) {
        Sleep(0);
    }
}

}  // namespace

void TraceV(const char* format, va_list args) {
    if (!IsTracing() || !format) return;
    EmitTraceLine(format, args);
}

void Trace(const char* format, ...) {
    if (!IsTracing()) return;
    va_list args;
    va_start(args, format);
    TraceV(format, args);
    va_end(args);
}

void TraceErrorPlain(const char* message, int line, const char* file) {
    if (!IsTracing()) return;
    Trace("\n %s(%d): Error: %s \n", file, line, message);
}

void TraceFileLine(int line, const char* file, const char* format, ...) {
    if (!IsTracing() || !format) return;
    char lineFormat[kTraceLineSize];
    snprintf(lineFormat, sizeof lineFormat, "\n %s(%d): %s", file, line, format);
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    TraceV(lineFormat, args);
#pragma GCC diagnostic pop
    va_end(args);
}

void TraceTime(LONGLONG time) {
    if (!IsTracing()) return;
    char text[32];
    // 10,000 units of 100 ns make a millisecond: 12345678 prints as 1234, padded to 8 columns.
    snprintf(text, sizeof text, "%lld", time / 10000);
    Trace(" %-8s", text);
}

void TraceAndFlush(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceV(format, args);
    va_end(args);
    // Runs even with tracing off, so text buffered earlier still reaches the file.
    if (CTraceState* state = GetSharedTraceState(ModuleTraceStateRef())) FlushTraceBuffer(state, false);
}
