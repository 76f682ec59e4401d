#pragma once
// The process-wide trace state. Every module of the process carries its own
// copy of this library; the modules find one state through a named 8-byte
// mapping (the state's address and a spin counter) so that their lines land
// in one buffer and one file. The state and its buffer live on the process
// heap, so that any module can free them.

#include "Buffer.h"
#include "Stopwatch.h"
#include "TraceLock.h"

#include <windows.h>

// Its layout is shared by every module that attaches: no virtual members.
struct CTraceState {
    CTraceLock lock;
    CHeapBuffer* buffer = nullptr;      // text not yet written, or null
    CTraceTimer writeClock;             // restarted after every write
    volatile LONG references = 0;       // modules attached
    HANDLE volatile timerQueue = nullptr;
    HANDLE flushTimer = nullptr;
    const void* timerOwner = nullptr;   // identity of the module whose callback the timer runs
    volatile LONG timerBusy = 0;        // keeps flush callbacks from overlapping
    LONG folderFallbackAllowed = 1;
};

// One per module: its attachment to the process's state.
class CTraceStateRef {
public:
    CTraceStateRef();
    ~CTraceStateRef();  // detaches
    CTraceStateRef(const CTraceStateRef&) = delete;
    CTraceStateRef& operator=(const CTraceStateRef&) = delete;

    CRITICAL_SECTION section;
    HANDLE mapping = nullptr;
    CTraceState* volatile state = nullptr;
};

// This module's attachment.
CTraceStateRef& ModuleTraceStateRef();

// The process's state, created when no module has one yet; null on failure.
CTraceState* GetSharedTraceState(CTraceStateRef& ref);
// Writes what is buffered and lets go of the state; the last module frees it.
// The reference can attach again afterwards.
void DetachTraceState(CTraceStateRef& ref);
// Returns the number of modules still attached.
LONG ReleaseTraceState(CTraceState* state);

// "<pid>.322.<trace file path with forward slashes>".
HRESULT FormatTraceMappingName(CBuffer& name);

void AppendTraceText(CTraceState* state, const char* text, int length);
HRESULT StartTraceFlushTimer(CTraceState* state);
// onlyWhenDue: only when 51 ms have passed since the last write.
void FlushTraceBuffer(CTraceState* state, bool onlyWhenDue);
// Writes and drops the buffer, and deletes the flush timer when this module
// created it: nothing of this module's code or objects stays in the state.
void CloseTraceBuffer(CTraceState* state);
