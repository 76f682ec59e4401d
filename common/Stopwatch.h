#pragma once
// A millisecond stopwatch on the performance counter (tick count when the
// counter is unavailable), and a named variant that traces how long a scope took.

#include <windows.h>

class CStopwatch {
public:
    // Restarts the watch; the last Win32 error when the counter cannot be read.
    HRESULT Start();
    // Milliseconds since Start, limited to 0x7FFFFFFF.
    LONG ElapsedMs();
    // Moves the start back by ms, as if the watch had been started earlier.
    void AddElapsed(LONG ms);

private:
    LONGLONG m_frequency = 0;    // counts per second, 0 until queried
    LONGLONG m_startCount = -1;  // -1 when the counter is not in use
    DWORD m_startTick = 0;
};

class CTraceTimer {
public:
    // With a name, the destructor traces the name as a format whose one
    // argument is the elapsed time, when that exceeds the threshold.
    explicit CTraceTimer(const char* name = nullptr, LONG thresholdMs = -1, HRESULT* result = nullptr);
    ~CTraceTimer();
    CTraceTimer(const CTraceTimer&) = delete;
    CTraceTimer& operator=(const CTraceTimer&) = delete;

    // Replaces the name (a copy on the process heap) and restarts the watch.
    HRESULT SetName(const char* name);
    // "007ms" below a second, "1.005s" from there; kept in the timer's text.
    const char* FormatElapsed(LONG ms);

    HRESULT Start() { return m_watch.Start(); }
    LONG ElapsedMs() { return m_watch.ElapsedMs(); }
    void AddElapsed(LONG ms) { m_watch.AddElapsed(ms); }
    const char* Name() const { return m_name; }

private:
    char* m_name = nullptr;
    CStopwatch m_watch;
    char m_text[50] = {};
    LONG m_threshold;
};
