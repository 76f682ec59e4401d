#include "TraceState.h"

#include "Trace.h"
#include "TraceLineEnds.h"

#include <new>

static_assert(sizeof(void*) == 4, "the shared mapping holds a 32-bit address");

namespace {

const int kMappingSize = 8;      // state address, spin counter
const int kMappingNumber = 322;
const DWORD kFlushPeriodMs = 500;
const LONG kMinimumWriteGapMs = 51;

// The module's identity: each module has its own flags word.
const void* ThisModule() { return &TraceFlags; }

// True while the process is exiting: the other threads are gone then, so
// nothing can be running on them, and waiting for them would never end.
bool ProcessIsExiting() {
    typedef BOOLEAN(WINAPI * ShutdownInProgressFunction)();
    static ShutdownInProgressFunction shutdownInProgress = reinterpret_cast<ShutdownInProgressFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return shutdownInProgress && shutdownInProgress();
}

// The mapping's view: the state's address and the spin counter guarding it.
struct SharedSlot {
    volatile LONG stateAddress;
    volatile LONG spin;
};

void AcquireSpin(SharedSlot* slot) {
    while (InterlockedIncrement(&slot->spin) > 1) {
        Sleep(10);
        InterlockedDecrement(&slot->spin);
    }
}

void ReleaseSpin(SharedSlot* slot) { InterlockedDecrement(&slot->spin); }

SharedSlot* MapSlot(HANDLE mapping) {
    return static_cast<SharedSlot*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kMappingSize));
}

CTraceState* CreateTraceState() {
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(CTraceState));
    return memory ? new (memory) CTraceState : nullptr;
}

void WriteBuffered(CTraceState* state, CBaseBuffer& buffer) {
    WriteTraceFile(g_traceFileName, &state->folderFallbackAllowed, buffer.Data(), buffer.Length());
    buffer.Clear();
    state->writeClock.Start();
}

VOID CALLBACK TraceFlushTimerProc(PVOID context, BOOLEAN /*timerFired*/) {
    CTraceState* state = static_cast<CTraceState*>(context);
    if (!state) return;
    if (InterlockedIncrement(&state->timerBusy) < 2) FlushTraceBuffer(state, true);
    InterlockedDecrement(&state->timerBusy);
}

CTraceStateRef g_moduleRef __attribute__((init_priority(200)));

}  // namespace

CTraceStateRef::CTraceStateRef() { InitializeCriticalSection(&section); }

CTraceStateRef::~CTraceStateRef() {
    DetachTraceState(*this);
    DeleteCriticalSection(&section);
}

CTraceStateRef& ModuleTraceStateRef() { return g_moduleRef; }

HRESULT FormatTraceMappingName(CBuffer& name) {
    // %ls: the path is wide whichever printf family is in use.
    const HRESULT hr = name.Format("%08lX.%d.%ls", GetCurrentProcessId(), kMappingNumber, g_traceFileName);
    if (FAILED(hr)) return hr;
    for (int i = 0; i < name.Length(); ++i)
        if (name.Data()[i] == '\\') name.Data()[i] = '/';
    return S_OK;
}

CTraceState* GetSharedTraceState(CTraceStateRef& ref) {
    if (CTraceState* state = ref.state) return state;
    EnterCriticalSection(&ref.section);
    CTraceState* state = ref.state;
    if (!state) {
        CBuffer name;
        HANDLE mapping = nullptr;
        if (SUCCEEDED(FormatTraceMappingName(name)))
            mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMappingSize,
                                         reinterpret_cast<const char*>(name.Data()));
        SharedSlot* slot = mapping ? MapSlot(mapping) : nullptr;
        if (slot) {
            AcquireSpin(slot);
            if (slot->stateAddress == 0) slot->stateAddress = reinterpret_cast<LONG>(CreateTraceState());
            state = reinterpret_cast<CTraceState*>(slot->stateAddress);
            if (state) InterlockedIncrement(&state->references);
            ReleaseSpin(slot);
            UnmapViewOfFile(slot);
        }
        if (state) {
            ref.mapping = mapping;
            ref.state = state;
        } else if (mapping) {
            CloseHandle(mapping);
        }
    }
    LeaveCriticalSection(&ref.section);
    return state;
}

void DetachTraceState(CTraceStateRef& ref) {
    EnterCriticalSection(&ref.section);
    CTraceState* state = ref.state;
    ref.state = nullptr;
    if (ref.mapping && state) {
        if (SharedSlot* slot = MapSlot(ref.mapping)) {
            AcquireSpin(slot);
            if (ReleaseTraceState(state) == 0 && slot->stateAddress == reinterpret_cast<LONG>(state))
                slot->stateAddress = 0;
            ReleaseSpin(slot);
            UnmapViewOfFile(slot);
        } else {
            ReleaseTraceState(state);
        }
    }
    if (ref.mapping) CloseHandle(ref.mapping);
    ref.mapping = nullptr;
    LeaveCriticalSection(&ref.section);
}

LONG ReleaseTraceState(CTraceState* state) {
    const LONG remaining = InterlockedDecrement(&state->references);
    CloseTraceBuffer(state);
    if (remaining == 0) {
        state->~CTraceState();
        HeapFree(GetProcessHeap(), 0, state);
    }
    return remaining;
}

void AppendTraceText(CTraceState* state, const char* text, int length) {
    CTraceLockGuard guard(state->lock);
    if (!state->buffer) {
        state->buffer = new CHeapBuffer;  // on the process heap; null when it is full
        if (!state->buffer) return;
    }
    AppendWithCrLf(*state->buffer, text, length);
    if (!state->timerQueue) StartTraceFlushTimer(state);
}

HRESULT StartTraceFlushTimer(CTraceState* state) {
    if (state->timerQueue) return S_OK;
    HANDLE queue = CreateTimerQueue();
    if (!queue) return E_OUTOFMEMORY;
    if (InterlockedCompareExchangePointer(const_cast<PVOID*>(&state->timerQueue), queue, nullptr) != nullptr) {
        DeleteTimerQueue(queue);  // another thread was first
        return S_OK;
    }
    // The callback runs on the queue's own thread, which exists before the
    // timer first fires: a module that unloads can then wait for a running
    // callback without any thread having to start under the loader lock.
    HANDLE timer = nullptr;
    if (!CreateTimerQueueTimer(&timer, queue, TraceFlushTimerProc, state, kFlushPeriodMs, kFlushPeriodMs,
                               WT_EXECUTEINTIMERTHREAD)) {
        DeleteTimerQueue(queue);
        state->timerQueue = nullptr;
        return E_OUTOFMEMORY;
    }
    state->flushTimer = timer;
    state->timerOwner = ThisModule();
    return S_OK;
}

void FlushTraceBuffer(CTraceState* state, bool onlyWhenDue) {
    CHeapBuffer pending;
    {
        CTraceLockGuard guard(state->lock);
        if (state->buffer && state->buffer->Length() > 0 &&
            (!onlyWhenDue || state->writeClock.ElapsedMs() >= kMinimumWriteGapMs))
            state->buffer->Swap(&pending);
    }
    // The file is written outside the lock: appends never wait for the disk.
    if (pending.Length() > 0) WriteBuffered(state, pending);
}

void CloseTraceBuffer(CTraceState* state) {
    const bool exiting = ProcessIsExiting();
    // At exit a thread that died holding the lock never releases it: give up
    // after a second then rather than hang the exit.
    int attempts = 0;
    while (!state->lock.TryLock()) {
        if (exiting && ++attempts >= 10) return;
        Sleep(100);
    }
    if (state->buffer) {
        if (state->buffer->Length() > 0) WriteBuffered(state, *state->buffer);
        delete state->buffer;
        state->buffer = nullptr;
    }
    HANDLE queue = nullptr;
    HANDLE timer = nullptr;
    if (state->timerOwner == ThisModule() && state->timerQueue) {
        queue = state->timerQueue;
        timer = state->flushTimer;
        state->timerQueue = nullptr;
        state->flushTimer = nullptr;
        state->timerOwner = nullptr;
    }
    state->lock.Unlock();

    if (!queue) return;
    // The callback is this module's code: wait until a running one has
    // finished before the module may go. It takes only the trace lock
    // (released above) and file calls, never the loader lock, so the wait is
    // safe during a library unload. At exit its thread is already gone.
    if (timer) DeleteTimerQueueTimer(queue, timer, exiting ? nullptr : INVALID_HANDLE_VALUE);
    DeleteTimerQueue(queue);
}
