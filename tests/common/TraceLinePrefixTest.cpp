/*
 * Checks how a trace line is built from a message, the flags and the captured fields: line feeds,
 * time stamp, handle count and thread id. A message that starts with a line feed opens a new line
 * and gets the fields; other text continues the current line unchanged. The last stamp is passed
 * in and out, as it decides whether a pause is marked by an empty line. The clock arithmetic
 * behind the stamps is tested at the end.
 */
#include "Trace.h"
#include "TraceClock.h"
#include "TraceLinePrefix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const DWORD kAt100203456 = ((10 * 60 + 2) * 60 + 3) * 1000 + 456;  // 10:02:03.456

struct PrefixCase {
    const char* name;
    const char* message;
    DWORD flags;
    DWORD clockMs;
    int handleCount;
    // -1 stands for no stamped line so far; lines without a stamp must leave the value alone.
    LONGLONG lastStampBefore;
    const char* line;
    LONGLONG lastStampAfter;
};

// The pause rule is strict: after a stamp of 1000, 1101 is 101 ms later and adds a line feed,
// while 1100 is exactly 100 ms later and does not. The day form likewise starts only past 86400000
// ms, which itself still prints as hour 24.
const PrefixCase kPrefixCases[] = {
    {"continuation keeps the line as it is", "hello", 0x4F, kAt100203456, 17, 5, "hello", 5},
    {"each leading line feed gives CR LF", "\n\nx", TRACE_ON, 0, 17, -1, "\r\n\r\nx", -1},
    {"first stamped line has no pause line", "\na", TRACE_ON | TRACE_TIME, 1000, 17, -1, "\r\n00:00:01.000: a", 1000},
    {"more than 100 ms later adds an empty line", "\nb", TRACE_ON | TRACE_TIME, 1101, 17, 1000,
     "\r\n\n00:00:01.101: b", 1101},
    {"exactly 100 ms later adds nothing", "\nb", TRACE_ON | TRACE_TIME, 1100, 17, 1000, "\r\n00:00:01.100: b", 1100},
    {"a whole day shows hour 24", "\nx", TRACE_ON | TRACE_TIME, 86400000, 17, -1, "\r\n24:00:00.000: x", 86400000},
    {"past a whole day the day form", "\nx", TRACE_ON | TRACE_TIME, 86400001, 17, -1, "\r\n+1d 00:00:00.001: x",
     86400001},
    {"handle count after the time, before the thread id", "\nx",
     TRACE_ON | TRACE_TIME | TRACE_HANDLE_COUNT | TRACE_THREAD_ID, kAt100203456, 17, -1,
     "\r\n10:02:03.456:   17 00001a2b: x", kAt100203456},
    {"unknown handle count", "\nx", TRACE_ON | TRACE_HANDLE_COUNT, 0, -1, -1, "\r\n  -1 x", -1},
    {"flags 0x4F", "\nhello", 0x4F, kAt100203456, 17, -1, "\r\n10:02:03.456: 00001a2b: hello", kAt100203456},
    {"fields only on new lines", "more", TRACE_ON | TRACE_HANDLE_COUNT | TRACE_THREAD_ID, 0, 17, -1, "more", -1},
};

TEST(TraceLinePrefix, BuildsLinesAsTheFlagsSay) {
    for (const PrefixCase& c : kPrefixCases) {
        SCOPED_TRACE(c.name);
        // Thread id 6699 is 0x1A2B, printed as 00001a2b.
        const TraceLineFields fields = {c.clockMs, c.handleCount, 6699};
        LONGLONG lastStamp = c.lastStampBefore;
        char line[kTraceLineSize];
        FormatTraceLine(c.message, c.flags, fields, &lastStamp, line, sizeof line);
        EXPECT_EQ(std::string(c.line), line);
        EXPECT_EQ(c.lastStampAfter, lastStamp);
    }
}

TEST(TraceLinePrefix, ReadsTheClockOnlyForStampedNewLines) {
    EXPECT_TRUE(TraceLineNeedsClock("\nx", TRACE_TIME));
    EXPECT_FALSE(TraceLineNeedsClock("x", TRACE_TIME));
    EXPECT_FALSE(TraceLineNeedsClock("\nx", TRACE_THREAD_ID));
}

TEST(TraceLinePrefix, CutsWhatDoesNotFitWithoutOverrunning) {
    const TraceLineFields fields = {86400001, 12345678, 0xFFFFFFFF};
    LONGLONG lastStamp = 0;
    // One hundred feeds become 200 characters of CR LF, more than the prefix can hold.
    const std::string feeds(100, '\n');
    char prefix[kTracePrefixSize + 8];
    memset(prefix, '#', sizeof prefix);
    // The function takes an array of exactly kTracePrefixSize, so this views the front of a larger
    // buffer. The 8 bytes behind it keep their '#' unless something writes too far.
    char(&area)[kTracePrefixSize] = *reinterpret_cast<char(*)[kTracePrefixSize]>(prefix);
    const char* rest = FormatTraceLinePrefix((feeds + "x").c_str(), 0x2F, fields, &lastStamp, area);
    // All the feeds are skipped in the message even though not all of them fitted into the prefix.
    EXPECT_STREQ("x", rest);
    EXPECT_EQ(kTracePrefixSize - 1, strlen(prefix));
    for (size_t i = kTracePrefixSize; i < sizeof prefix; ++i) EXPECT_EQ('#', prefix[i]);

    const std::string longMessage = "\n" + std::string(5000, 'y');
    char line[kTraceLineSize + 8];
    memset(line, '#', sizeof line);
    FormatTraceLine(longMessage.c_str(), TRACE_ON, fields, &lastStamp, line, kTraceLineSize);
    EXPECT_EQ(kTraceLineSize - 1, strlen(line));
    EXPECT_EQ(std::string("\r\nyyy"), std::string(line, 5));
    for (size_t i = kTraceLineSize; i < sizeof line; ++i) EXPECT_EQ('#', line[i]);
}

SYSTEMTIME TimeOfDay(WORD hour, WORD minute, WORD second, WORD ms) {
    SYSTEMTIME t = {};
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = ms;
    return t;
}

// The carry must run through every unit: 10:59:59.999 plus 1 ms is 11:00, or 39600000. The last
// two rows come out 24 hours below the plain sum: 24 hours becomes 0, and 10 + 48 = 58 hours
// becomes 34.
TEST(TraceClock, CarriesElapsedTimeIntoTheTimeOfDay) {
    struct ClockCase {
        SYSTEMTIME start;
        DWORD elapsed;
        DWORD expected;
    };
    const ClockCase cases[] = {
        {TimeOfDay(10, 2, 3, 456), 0, kAt100203456},
        {TimeOfDay(10, 0, 0, 0), 500, 36000500},
        {TimeOfDay(10, 59, 59, 999), 1, 39600000},
        {TimeOfDay(23, 59, 59, 999), 1, 0},                        // past midnight: one day off
        {TimeOfDay(10, 0, 0, 0), 2 * 86400000u, 34u * 3600000u},  // two days on: hour 34
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.elapsed);
        EXPECT_EQ(c.expected, TraceClockFromStart(c.start, c.elapsed));
    }
}

}  // namespace
