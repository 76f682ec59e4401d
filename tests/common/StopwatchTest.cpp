/*
 * Checks how elapsed times are formatted, how a stopwatch can be given extra time, and when a
 * scope timer writes its line. The file tests let timers go out of scope, flush, and then look at
 * the trace file.
 */
#include "Stopwatch.h"

#include "TraceFileFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TraceTimer, FormatsMillisecondsAndSeconds) {
    struct Case {
        LONG ms;
        const char* text;
    };
    // The form changes at 1000: 999 stays in milliseconds, while 61234 gives 61 seconds and 234
    // thousandths, with no minutes.
    const Case cases[] = {{0, "000ms"}, {7, "007ms"}, {999, "999ms"}, {1000, "1.000s"}, {1005, "1.005s"},
                          {61234, "61.234s"}};
    CTraceTimer timer;
    for (const Case& c : cases) EXPECT_STREQ(c.text, timer.FormatElapsed(c.ms));
}

TEST(Stopwatch, AddElapsedMovesTheStartBack) {
    CStopwatch watch;
    ASSERT_EQ(S_OK, watch.Start());
    watch.AddElapsed(250);
    const LONG elapsed = watch.ElapsedMs();
    EXPECT_GE(elapsed, 250);
    // The generous upper bound allows for a slow machine.
    EXPECT_LT(elapsed, 250 + 60000);
}

TEST(Stopwatch, TimerWithNameKeepsACopy) {
    char name[] = "scope %s";
    HRESULT hr = E_FAIL;
    CTraceTimer timer(name, 0x7FFFFFFF, &hr);
    EXPECT_EQ(S_OK, hr);
    name[0] = 'X';
    EXPECT_STREQ("scope %s", timer.Name());
    EXPECT_EQ(S_OK, timer.SetName(nullptr));
    EXPECT_EQ(nullptr, timer.Name());
}

using TraceTimerToFile = TraceFileFixture;

// A threshold of -1 is passed even by a timer that ran 0 ms; 0x7FFFFFFF is the largest LONG.
TEST_F(TraceTimerToFile, TracesOnlyWithANameAndPastTheThreshold) {
    { CTraceTimer unnamed(nullptr, -1); }
    { CTraceTimer belowThreshold("\nbelow %s", 0x7FFFFFFF); }
    TraceAndFlush("%s", "");
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(TracePath().c_str()));

    { CTraceTimer named("\ntook %s", -1); }
    TraceAndFlush("%s", "");
    const std::string text = FileText();
    const std::string start = std::string(Bom()) + "\r\ntook ";
    ASSERT_GE(text.size(), start.size());
    EXPECT_EQ(start, text.substr(0, start.size()));
    EXPECT_NE(std::string::npos, text.find("ms", start.size()));
}

}  // namespace
