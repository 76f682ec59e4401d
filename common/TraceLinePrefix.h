#pragma once
// The start of a trace line. A message that begins with line feeds starts a
// new line: CR LF per feed, then the fields the flags enable (time of day,
// handle count, thread id). Any other message continues the current line.

#include <windows.h>

#include <cstddef>

const size_t kTracePrefixSize = 50;  // including the NUL

// The values of the prefix fields; each is used only when its flag is set.
struct TraceLineFields {
    DWORD clockMs;     // the trace clock: milliseconds since local midnight
    int handleCount;   // -1 when unknown
    DWORD threadId;
};

// Whether a message with these flags shows the time, so that the clock is read
// only when needed.
bool TraceLineNeedsClock(const char* message, DWORD flags);

// Builds the prefix (cut to fit) and returns the rest of the message behind
// its leading line feeds. lastStampMs holds the clock of the last stamped line
// (-1 for none) and is updated when this line is stamped.
const char* FormatTraceLinePrefix(const char* message, DWORD flags, const TraceLineFields& fields,
                                  LONGLONG* lastStampMs, char (&prefix)[kTracePrefixSize]);

// The whole line, prefix and message, cut to lineSize including the NUL.
void FormatTraceLine(const char* message, DWORD flags, const TraceLineFields& fields, LONGLONG* lastStampMs,
                     char* line, size_t lineSize);
