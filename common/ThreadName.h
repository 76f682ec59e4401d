#pragma once
// Names a thread for debuggers.

#include <windows.h>

// threadId 0 means the calling thread.
void SetThreadName(DWORD threadId, const char* name);
void SetCurrentThreadName(const char* name);

// The debugger's naming exception (0x406D1388), raised so that no crash
// follows when no debugger takes it. Used where the system cannot store a
// thread description.
void RaiseThreadNameException(DWORD threadId, const char* name);
