#pragma once
// The debug trace: printf-style lines to the debugger and/or a text file
// shared by every module of the process, as TraceFlags selects. A message
// that begins with a line feed starts a new line with a prefix; any other
// message continues the current line. Lines to the file are buffered and
// written by a timer, so tracing never waits for the disk.

#include "TraceFile.h"
#include "TraceFlags.h"

#include <windows.h>

#include <cstdarg>

// The trace file path. Written in place when the file moves into a folder.
extern wchar_t g_traceFileName[kTraceFilePathSize];

const size_t kTraceLineSize = 2048;  // message and line limit, with the NUL

void Trace(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void TraceV(const char* format, va_list args) __attribute__((format(gnu_printf, 1, 0)));
// Traces the code with its text and returns it, for "return TraceError(...)".
HRESULT TraceError(HRESULT hr, int line, const char* file);
void TraceErrorPlain(const char* message, int line, const char* file);
// Traces "\n file(line): " followed by the caller's message.
void TraceFileLine(int line, const char* file, const char* format, ...) __attribute__((format(gnu_printf, 3, 4)));
// Adds a time in 100-ns units, as milliseconds, to the current line.
void TraceTime(LONGLONG time);
// Traces, then writes everything buffered to the file at once.
void TraceAndFlush(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
