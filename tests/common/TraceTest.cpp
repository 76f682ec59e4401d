/*
 * Traces through the real functions and compares the resulting file as a whole, mark and line ends
 * included. Trace leaves its text in a buffer that a timer writes later, so such tests wait for
 * it; TraceAndFlush has written when it returns, so FileText can be read straight after.
 * TraceFlags and the trace state are shared by the process, and tests that change the flags or the
 * path do so on top of the fixture's setup.
 */
#include "Trace.h"
#include "TraceState.h"

#include "TraceFileFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using TraceToFile = TraceFileFixture;

// Turns its arguments into a va_list, which TraceV needs; a null format goes through unchanged.
void TraceArguments(const char* format, ...) {
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    TraceV(format, args);
#pragma GCC diagnostic pop
    va_end(args);
}

TEST_F(TraceToFile, TimerWritesTheBufferedLines) {
    Trace("\nfirst %d", 1);
    Trace(" continued");
    Trace("\nsecond\n");
    const std::string expected = std::string(Bom()) + "\r\nfirst 1 continued\r\nsecond\r\n";
    EXPECT_EQ(expected, WaitForFileText(expected));
}

TEST_F(TraceToFile, TraceAndFlushWritesAtOnceWithOneMark) {
    TraceAndFlush("\nflushed %s", "now");
    EXPECT_EQ(std::string(Bom()) + "\r\nflushed now", FileText());
    // A lone CR, a lone LF and a CR LF each become one CR LF, and the second write adds no second
    // mark.
    TraceAndFlush("\na\rb\nc\r\nd");
    EXPECT_EQ(std::string(Bom()) + "\r\nflushed now\r\na\r\nb\r\nc\r\nd", FileText());
}

TEST_F(TraceToFile, ErrorAndFileLineForms) {
    TraceErrorPlain("boom", 7, "file.cpp");
    TraceFileLine(3, "other.cpp", "value %d", 5);
    // Units of 100 ns: 12345678 / 10000 = 1234, with the fraction dropped.
    TraceTime(12345678);  // 1234 ms
    TraceAndFlush("|");
    EXPECT_EQ(std::string(Bom()) + "\r\n file.cpp(7): Error: boom \r\n\r\n other.cpp(3): value 5 1234    |",
              FileText());
}

TEST_F(TraceToFile, ThreadIdField) {
    TraceFlags |= TRACE_THREAD_ID;
    TraceAndFlush("\nhello");
    char expected[64];
    snprintf(expected, sizeof expected, "%s\r\n%08lx: hello", Bom(), GetCurrentThreadId());
    EXPECT_EQ(std::string(expected), FileText());
}

TEST_F(TraceToFile, NullFormatsAndTheOffSwitchTraceNothing) {
    const char* none = nullptr;
    Trace(none);
    TraceArguments(none);
    TraceAndFlush(none);
    TraceFileLine(1, "f.cpp", none);
    TraceFlags = TRACE_TO_FILE;  // tracing off
    Trace("\nnot traced");
    TraceAndFlush("\nnot traced either");
    // The file must not even exist, because nothing was written that would create it.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(TracePath().c_str()));
}

TEST_F(TraceToFile, LongMessagesAreCut) {
    const std::string longText(5000, 'x');
    TraceAndFlush("\n%s", longText.c_str());
    // The message keeps 2047 characters, and the line with its CR LF too.
    EXPECT_EQ(std::string(Bom()) + "\r\n" + std::string(kTraceLineSize - 3, 'x'), FileText());
}

TEST_F(TraceToFile, FileThatCannotBeOpenedDropsTheText) {
    UseTraceFile(folder_.Child(L"missing\\trace.txt"));
    TraceAndFlush("\ndropped");
    Trace("\ndropped by the timer");
    ASSERT_TRUE(WaitForBufferWritten());  // the timer tried too: it drops the text without harm
    UseTraceFile(TracePath());
    TraceAndFlush("\nafter");
    EXPECT_EQ(std::string(Bom()) + "\r\nafter", FileText());
}

TEST_F(TraceToFile, MappingNameHoldsProcessNumberAndPath) {
    UseTraceFile(L"c:\\logs\\x.txt");
    CBuffer name;
    ASSERT_EQ(S_OK, FormatTraceMappingName(name));
    char expected[64];
    // The path's backslashes appear as slashes, since Windows reserves the backslash in names of
    // kernel objects.
    snprintf(expected, sizeof expected, "%08lX.322.c:/logs/x.txt", GetCurrentProcessId());
    EXPECT_STREQ(expected, reinterpret_cast<const char*>(name.Data()));
}

TEST_F(TraceToFile, StateIsSharedUntilTheLastDetach) {
    CTraceStateRef other;  // stands for a second module
    CTraceState* mine = GetSharedTraceState(ModuleTraceStateRef());
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ(mine, GetSharedTraceState(other));
    EXPECT_EQ(2, mine->references);
    Trace("\nbuffered");
    DetachTraceState(other);  // writes and drops the buffer
    EXPECT_EQ(std::string(Bom()) + "\r\nbuffered", FileText());
    EXPECT_EQ(1, mine->references);
    // The remaining reference must still be able to trace after the other has gone.
    TraceAndFlush("\nagain");
    EXPECT_EQ(std::string(Bom()) + "\r\nbuffered\r\nagain", FileText());
}

}  // namespace
