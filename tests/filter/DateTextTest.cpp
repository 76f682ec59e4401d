/*
 * Checks the date parsers against tables of texts and expected microseconds since 1970. The first
 * test covers the layouts recognised without a format, the second the layouts spelled out by a
 * format string, and the last the entry point that takes either and returns a double. Texts
 * holding only a time are expected to fall on today's UTC date, which TodayAt computes with the
 * same time conversion the tests use elsewhere.
 */
#include "DateText.h"

#include <gtest/gtest.h>

#include "PrecisionTimeStamp.h"

namespace {

// Microseconds since 1970 of today's UTC date at the given time.
LONGLONG TodayAt(int hour, int minute, int second) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    now.wHour = static_cast<WORD>(hour);
    now.wMinute = static_cast<WORD>(minute);
    now.wSecond = static_cast<WORD>(second);
    // The parsed texts carry no fraction, so the current milliseconds have to go for the values to
    // compare equal.
    now.wMilliseconds = 0;
    return SystemTimeToMicroseconds(&now);
}

const LONGLONG kInvalid = -1;  // expect E_INVALIDARG

TEST(DateText, FixedLayouts) {
    struct Case {
        const wchar_t* text;
        LONGLONG expected;
    };
    // Slash dates are month first, so 1/2/2010 is 2 January; 13/12/2010 can only be 13 December
    // and must equal 12/13/2010. On the 12-hour clock 12:00:00 AM is hour 0, while 12:30:00 PM
    // stays at hour 12.
    const Case cases[] = {
        {L"Thu Jan 01 00:00:00 1970\n", 0},
        {L"Sun Jun 07 00:30:00 2015\n", 1433637000000000LL},
        {L"Sat Feb 29 23:59:59 2020\n", 1583020799000000LL},
        {L"1/2/2010 3:04:05 PM", 1262444645000000LL},
        {L"13/12/2010 01:00:00", 1292202000000000LL},  // day and month exchanged
        {L"12/13/2010 01:00:00", 1292202000000000LL},
        {L"1/2/2010 03:04:05 PM", 1262444645000000LL},
        {L"03:04:05 PM", TodayAt(15, 4, 5)},
        {L"12:00:00 AM", TodayAt(0, 0, 0)},
        {L"12:30:00 PM", TodayAt(12, 30, 0)},
        {L"9:15:00 AM", TodayAt(9, 15, 0)},
        // Impossible or out-of-range dates and bad layouts.
        {L"Thu Jan 01 00:00:00 1969\n", kInvalid},
        {L"Thu Jab 01 00:00:00 1970\n", kInvalid},
        {L"Thu jan 01 00:00:00 1970\n", kInvalid},
        {L"Fri Feb 29 00:00:00 2019\n", kInvalid},  // not a leap year
        {L"Thu Apr 31 00:00:00 2020\n", kInvalid},
        {L"4/31/2020 01:00:00 AM", kInvalid},
        {L"2/30/2020 01:00:00 AM", kInvalid},
        {L"13/13/2010 01:00:00", kInvalid},
        {L"1/2/2010 24:00:00", kInvalid},
        {L"1/2/2010 23:60:00", kInvalid},
        {L"03:04:05 pm", kInvalid},
        {L"3:04:05", kInvalid},
        {L"1/2/3001 01:00:00 AM", kInvalid},
        {L"1-2-2010 01:00:00 AM", kInvalid},
    };
    for (const Case& c : cases) {
        // A start value that no case expects shows whether a rejected text left the output
        // untouched.
        LONGLONG value = 12345;
        const HRESULT hr = ParseDateText(c.text, &value);
        if (c.expected == kInvalid) {
            EXPECT_EQ(hr, E_INVALIDARG) << static_cast<const void*>(c.text);
            EXPECT_EQ(value, 12345);
        } else {
            EXPECT_EQ(hr, S_OK) << static_cast<const void*>(c.text);
            EXPECT_EQ(value, c.expected) << static_cast<const void*>(c.text);
        }
    }
}

TEST(DateText, FormatDriven) {
    struct Case {
        const wchar_t* format;
        const wchar_t* text;
        LONGLONG expected;
    };
    // A fraction is scaled by its digits and cut after milliseconds: .25 gives 250000 microseconds
    // and .2599 gives 259000, not rounded up. With y, 99 means 1999 and 10 means 2010. Year 67506
    // would wrap to 1970 in 16 bits and pass as a valid date, so it has to be refused at full
    // width.
    const Case cases[] = {
        {L"d.M.Y H:m:s.u", L"24.12.2020 18:30:05.25", 1608834605250000LL},
        {L"d.M.Y H:m:s.u", L"24.12.2020 18:30:05.2599", 1608834605259000LL},
        {L"Y-M-d", L"2021-03-04 and the rest is ignored", 1614816000000000LL},
        {L"M/d/y h:m:s t", L"7/1/99 12:00:00 pm", 930830400000000LL},
        {L"M/d/y h:m:s t", L"1/2/10 3:04:05 PM", 1262444645000000LL},
        {L"M/d/y h:m:s t", L"1/2/10 12:04:05 am", 1262390645000000LL},
        // Impossible dates, ranges, separators, missing digits.
        {L"Y-M-d", L"2021-02-29", kInvalid},
        {L"Y-M-d", L"2020-04-31", kInvalid},
        {L"Y-M-d", L"67506-01-01", kInvalid},  // never narrowed to 16 bits first
        {L"Y-M-d", L"2020-13-01", kInvalid},
        {L"Y-M-d", L"2020/01/01", kInvalid},
        {L"Y-M-d", L"2020-x1-01", kInvalid},
        {L"d.M.Y H t", L"01.01.2020 13 PM", kInvalid},  // PM pushes the hour past 23
        {L"h", L"13", kInvalid},
        {L"s.u", L"05.", kInvalid},
        {L"Y q", L"2020 q", kInvalid},
    };
    for (const Case& c : cases) {
        LONGLONG value = 12345;
        const HRESULT hr = ParseDateWithFormat(c.text, c.format, &value);
        // Only the result code is checked for rejected texts here; the output value is left open.
        if (c.expected == kInvalid) {
            EXPECT_EQ(hr, E_INVALIDARG) << static_cast<const void*>(c.text);
        } else {
            EXPECT_EQ(hr, S_OK) << static_cast<const void*>(c.text);
            EXPECT_EQ(value, c.expected) << static_cast<const void*>(c.text);
        }
    }
}

TEST(DateText, StartValueEntry) {
    double value = 0;
    EXPECT_EQ(ParseTimeStampStartValue(L"x", nullptr, nullptr), E_POINTER);
    EXPECT_EQ(ParseTimeStampStartValue(L"Thu Jan 01 00:00:01 1970\n", L"", &value), S_OK);
    EXPECT_EQ(value, 1000000.0);
    EXPECT_EQ(ParseTimeStampStartValue(L"2020-12-24", L"Y-M-d", &value), S_OK);
    // Comparing doubles exactly works because whole microsecond counts of this size lie below 2 to
    // the power of 53.
    EXPECT_EQ(value, 1608768000000000.0);
    value = 7;
    EXPECT_EQ(ParseTimeStampStartValue(L"nonsense", nullptr, &value), E_INVALIDARG);
    EXPECT_EQ(value, 7);
    // An empty date is now.
    SYSTEMTIME before, after;
    // The clock is read on both sides of the call, so the parsed time must fall between the two
    // readings.
    GetSystemTime(&before);
    EXPECT_EQ(ParseTimeStampStartValue(L"", nullptr, &value), S_OK);
    GetSystemTime(&after);
    EXPECT_GE(value, static_cast<double>(SystemTimeToMicroseconds(&before)));
    EXPECT_LE(value, static_cast<double>(SystemTimeToMicroseconds(&after)));
    // A null date succeeds even with a format that it could not match.
    EXPECT_EQ(ParseTimeStampStartValue(nullptr, L"Y", &value), S_OK);
}

}  // namespace
