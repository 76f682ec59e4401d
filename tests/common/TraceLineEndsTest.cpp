/*
 * Checks that text appended to a buffer has each CR, LF or CR LF stored as one CR LF.
 */
#include "TraceLineEnds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TraceLineEnds, EveryLineEndBecomesCrLf) {
    struct Case {
        std::string text;
        std::string stored;
    };
    // Only CR followed by LF is a pair: "\n\r" gives two line ends, and "\r\r\n\n" splits into CR,
    // CR LF and LF, giving three.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd"},
        {"\n", "\r\n"},
        {"\r", "\r\n"},
        {"\r\n", "\r\n"},
        {"\n\r", "\r\n\r\n"},
        {"\r\r\n\n", "\r\n\r\n\r\n"},
        {"x\n\ny", "x\r\n\r\ny"},
        {"tail\r", "tail\r\n"},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CBuffer buffer;
        // Earlier content must survive the append.
        ASSERT_EQ(S_OK, buffer.Append("old", 3));
        ASSERT_EQ(S_OK, AppendWithCrLf(buffer, c.text.data(), static_cast<int>(c.text.size())));
        EXPECT_EQ("old" + c.stored, std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Length()));
    }
}

}  // namespace
