/*
 * Turns a message and its flags into one bounded line of text. FormatTraceLine lets
 * FormatTraceLinePrefix build the prefix through a PrefixWriter, gets back a pointer past the
 * leading line feeds and joins the two parts. The state kept from line to line is the caller's
 * lastStampMs, which a stamped line compares with its own clock and then replaces.
 */
#include "TraceLinePrefix.h"

#include "TraceFlags.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const DWORD kMsPerDay = 86400000;
const DWORD kMsPerHour = 3600000;
const LONGLONG kPauseMs = 100;  // a longer gap gets an empty line

// Appends to a fixed area, cutting what does not fit.
class PrefixWriter {
public:
    PrefixWriter(char* area, size_t size) : m_area(area), m_size(size) { m_area[0] = '\0'; }

    void Add(const char* format, ...) __attribute__((format(gnu_printf, 2, 3))) {
        if (m_used + 1 >= m_size) return;
        va_list args;
        va_start(args, format);
        const int written = vsnprintf(m_area + m_used, m_size - m_used, format, args);
        va_end(args);
        if (written < 0) {
            m_area[m_used] = '\0';
            return;
        }
        // vsnprintf returns the length it wanted, so a cut text counts only up to the NUL; m_used
        // then stays at m_size - 1 and later calls add nothing.
        m_used += static_cast<size_t>(written) < m_size - m_used ? static_cast<size_t>(written) : m_size - m_used - 1;
    }

private:
    char* m_area;
    size_t m_size;
    size_t m_used = 0;
};

}  // namespace

bool TraceLineNeedsClock(const char* message, DWORD flags) {
    return message[0] == '\n' && (flags & TRACE_TIME) != 0;
}

const char* FormatTraceLinePrefix(const char* message, DWORD flags, const TraceLineFields& fields,
                                  LONGLONG* lastStampMs, char (&prefix)[kTracePrefixSize]) {
    // Empties prefix even for a message that continues a line, because FormatTraceLine joins it
    // either way.
    PrefixWriter out(prefix, sizeof prefix);
    if (message[0] != '\n') return message;

    for (; *message == '\n'; ++message) out.Add("\r\n");

    if (flags & TRACE_TIME) {
        const DWORD ms = fields.clockMs;
        if (*lastStampMs >= 0 && static_cast<LONGLONG>(ms) - *lastStampMs > kPauseMs) out.Add("\n");
        // A clock past one day shows the days: 90061001 ms gives "+1d 01:01:01.001: ".
        if (ms > kMsPerDay)
            out.Add("+%lud %02lu:%02lu:%02lu.%03lu: ", ms / kMsPerDay, ms / kMsPerHour % 24, ms / 60000 % 60,
                    ms / 1000 % 60, ms % 1000);
        else
            out.Add("%02lu:%02lu:%02lu.%03lu: ", ms / kMsPerHour, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
        *lastStampMs = ms;
    }
    if (flags & TRACE_HANDLE_COUNT) out.Add("%4d ", fields.handleCount);
    if (flags & TRACE_THREAD_ID) out.Add("%08lx: ", fields.threadId);
    return message;
}

void FormatTraceLine(const char* message, DWORD flags, const TraceLineFields& fields, LONGLONG* lastStampMs,
                     char* line, size_t lineSize) {
    char prefix[kTracePrefixSize];
    const char* rest = FormatTraceLinePrefix(message, flags, fields, lastStampMs, prefix);
    snprintf(line, lineSize, "%s%s", prefix, rest);
}
