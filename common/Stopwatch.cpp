/*
 * Measures elapsed milliseconds and optionally traces them when a scope ends. Start records both a
 * tick count and a performance counter value; reading uses the counter if it works and the ticks
 * otherwise. The trace timer wraps such a watch, owns a heap copy of its name and reports from its
 * destructor.
 */
#include "Stopwatch.h"

#include "Trace.h"

#include <cstdio>
#include <cstring>

namespace {
HRESULT LastErrorResult() {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) is S_OK, which would hide the failure.
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}
}  // namespace

HRESULT CStopwatch::Start() {
    // Taken before the counter is tried, so the fallback has a start even when this method fails.
    m_startTick = GetTickCount();
    if (m_frequency == 0) {
        LARGE_INTEGER frequency;
        if (!QueryPerformanceFrequency(&frequency)) return LastErrorResult();
        m_frequency = frequency.QuadPart;
    }
    LARGE_INTEGER now;
    if (!QueryPerformanceCounter(&now)) {
        m_startCount = -1;
        return LastErrorResult();
    }
    m_startCount = now.QuadPart;
    return S_OK;
}

LONG CStopwatch::ElapsedMs() {
    if (m_frequency != 0 && m_startCount != -1) {
        LARGE_INTEGER now;
        if (QueryPerformanceCounter(&now)) {
            // Multiplying first keeps the fraction until the division: 25,000 counts at 10,000,000
            // per second give 2 ms, not 0.
            const LONGLONG ms = (now.QuadPart - m_startCount) * 1000 / m_frequency;
            return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(ms);
        }
    }
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    return static_cast<LONG>(GetTickCount() - m_startTick);
}

void CStopwatch::AddElapsed(LONG ms) {
    // Both starts move, so either way of reading includes the added time.
    m_startTick -= static_cast<DWORD>(ms);
    if (m_frequency != 0 && m_startCount != -1) {
        m_startCount -= static_cast<LONGLONG>(ms) * m_frequency / 1000;
        // -1 would mean "counter unavailable".
        if (m_startCount == -1) m_startCount = 0;
    }
}

CTraceTimer::CTraceTimer(const char* name, LONG thresholdMs, HRESULT* result) : m_threshold(thresholdMs) {
    const HRESULT hr = SetName(name);
    if (result) *result = hr;
}

CTraceTimer::~CTraceTimer() {
    if (!m_name) return;
    // The default threshold of -1 lets even 0 ms through.
    if (m_watch.ElapsedMs() > m_threshold) Trace(m_name, FormatElapsed(m_watch.ElapsedMs()));
    HeapFree(GetProcessHeap(), 0, m_name);
}

// The old copy is freed before the new name is read, so name must not be the pointer from Name().
HRESULT CTraceTimer::SetName(const char* name) {
    if (m_name) HeapFree(GetProcessHeap(), 0, m_name);
    m_name = nullptr;
    if (name) {
        const size_t size = strlen(name) + 1;
        m_name = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
        if (!m_name) return E_OUTOFMEMORY;
        memcpy(m_name, name, size);
    }
    return Start();
}

const char* CTraceTimer::FormatElapsed(LONG ms) {
    if (ms < 1000)
        snprintf(m_text, sizeof m_text, "%03ldms", static_cast<long>(ms));
    else
        snprintf(m_text, sizeof m_text, "%ld.%03lds", static_cast<long>(ms / 1000), static_cast<long>(ms % 1000));
    return m_text;
}
