#pragma once
// Holds one thread at the entry of a function until the test lets it go on.
// It is a hardware execution breakpoint in that thread's own debug registers
// (no other thread is affected): a test can then run a whole operation on
// another thread inside a window of a few instructions, which no sleep or
// loop could hit reliably.

#include <windows.h>

#include <cstring>

class ThreadBreakpoint {
public:
    // thread must be waiting (not running code the breakpoint could meet).
    ThreadBreakpoint(HANDLE thread, const void* entry) : m_thread(thread), m_entry(entry) {
        m_threadId = GetThreadId(thread);
        m_reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        s_current = this;
        m_handler = AddVectoredExceptionHandler(1, &ThreadBreakpoint::OnException);
        m_armed = SetBreakpoint(true);
    }
    ~ThreadBreakpoint() {
        // A thread that has not reached the entry yet must not meet it without
        // the handler.
        SetBreakpoint(false);
        Release();
        if (m_handler) RemoveVectoredExceptionHandler(m_handler);
        s_current = nullptr;
        CloseHandle(m_reached);
        CloseHandle(m_release);
    }
    ThreadBreakpoint(const ThreadBreakpoint&) = delete;
    ThreadBreakpoint& operator=(const ThreadBreakpoint&) = delete;

    // Whether the thread's debug registers took the breakpoint.
    bool Armed() const { return m_armed; }
    // Whether the thread stopped at the entry within ms.
    bool WaitUntilReached(DWORD ms) { return WaitForSingleObject(m_reached, ms) == WAIT_OBJECT_0; }
    // Lets the thread go on; the breakpoint is gone.
    void Release() { SetEvent(m_release); }

    // The entry of a member function, for the breakpoint.
    template <typename MemberFunction>
    static const void* EntryOf(MemberFunction function) {
        static_assert(sizeof(function) >= sizeof(void*), "a member function pointer holds its address first");
        const void* entry = nullptr;
        memcpy(&entry, &function, sizeof(entry));
        return entry;
    }

private:
    bool SetBreakpoint(bool on) {
        if (SuspendThread(m_thread) == static_cast<DWORD>(-1)) return false;
        bool done = false;
        CONTEXT context;
        memset(&context, 0, sizeof(context));
        context.ContextFlags = CONTEXT_DEBUG_REGISTERS;
        if (GetThreadContext(m_thread, &context)) {
            context.Dr0 = on ? reinterpret_cast<DWORD>(m_entry) : 0;
            context.Dr7 = (context.Dr7 & ~0xF0003u) | (on ? 1u : 0u);  // DR0 local, on execution
            if (SetThreadContext(m_thread, &context)) {
                memset(&context, 0, sizeof(context));
                context.ContextFlags = CONTEXT_DEBUG_REGISTERS;
                done = GetThreadContext(m_thread, &context) && (context.Dr7 & 1u) == (on ? 1u : 0u);
            }
        }
        ResumeThread(m_thread);
        return done;
    }

    static LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
        ThreadBreakpoint* self = s_current;
        if (!self || exception->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP ||
            exception->ExceptionRecord->ExceptionAddress != self->m_entry || GetCurrentThreadId() != self->m_threadId)
            return EXCEPTION_CONTINUE_SEARCH;
        SetEvent(self->m_reached);
        WaitForSingleObject(self->m_release, INFINITE);
        exception->ContextRecord->Dr7 &= ~0xF0003u;  // once only
        exception->ContextRecord->EFlags |= 0x10000;  // resume: no new break at this instruction
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    static inline ThreadBreakpoint* s_current = nullptr;
    HANDLE m_thread;
    const void* m_entry;
    DWORD m_threadId = 0;
    HANDLE m_reached = nullptr;
    HANDLE m_release = nullptr;
    PVOID m_handler = nullptr;
    bool m_armed = false;
};
