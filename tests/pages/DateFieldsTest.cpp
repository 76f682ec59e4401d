/*
 * Checks the conversions between the encoder's start time, a date in parts and the text of the
 * date fields. A start time counts microseconds from the beginning of 1970; it is split into parts
 * on a twelve-hour clock and formatted, while typed fields go the other way through validation
 * into the same parts. The tables concentrate on the edges: midnight and noon, leap years, and the
 * first and last year allowed. The last test ties the formatted text to the lengths the filter can
 * parse.
 */
#include <gtest/gtest.h>

#include "DateFields.h"

TEST(StartTimeText, ShowsTheDateOrTheCurrentMarker) {
    // Negative values are shown as plain numbers with two decimals. From zero on they are dates:
    // 43200000000 is 12 * 3600 * 1000000, so it reads as noon of the first day.
    struct Case { double value; bool changed; const wchar_t* text; } cases[] = {
        {-1.0, true, L"-1.00"},
        {-5.0, true, L"-5.00"},
        {0.0, true, L"1/1/1970 12:00:00 AM"},
        {43200000000.0, true, L"1/1/1970 12:00:00 PM"},
        {1000000.0, true, L"1/1/1970 12:00:01 AM"},
        {3599999999.0, true, L"1/1/1970 12:59:59 AM"},
        {46800000000.0, true, L"1/1/1970 1:00:00 PM"},
        {951782400000000.0, true, L"2/29/2000 12:00:00 AM"},
        {1436108829000000.0, true, L"7/5/2015 3:07:09 PM"},
        {32535215999000000.0, true, L"12/31/3000 11:59:59 PM"},
        // Beyond the year 3000 the text stays as it was.
        {32535216000000000.0, false, L"old"},
        {1e300, false, L"old"},
    };
    for (const auto& c : cases) {
        // Preset so that a refused value can be seen to leave the caller's text alone.
        std::wstring text = L"old";
        EXPECT_EQ(FormatStartTimeText(c.value, &text), c.changed) << c.value;
        EXPECT_EQ(text, c.text) << c.value;
    }
}

TEST(PrecisionTimeStampToDate, TwelveHourClock) {
    struct Case { int hour24; int hour; bool am; } cases[] = {
        {0, 12, true}, {1, 1, true}, {11, 11, true}, {12, 12, false}, {13, 1, false}, {23, 11, false},
    };
    for (const auto& c : cases) {
        DateParts date;
        // Hour 13 becomes 13 * 3600 * 1e6 = 46800000000 and has to come back as 1 with am false;
        // hours 0 and 12 both come back as 12.
        ASSERT_TRUE(PrecisionTimeStampToDate(c.hour24 * 3600.0 * 1e6, &date));
        EXPECT_EQ(date.hour, c.hour) << c.hour24;
        EXPECT_EQ(date.am, c.am) << c.hour24;
    }
    DateParts date;
    EXPECT_FALSE(PrecisionTimeStampToDate(-1.0, &date));
    // Every ordered comparison with NaN is false, so a check that only looks for values too small
    // or too large would let it through.
    EXPECT_FALSE(PrecisionTimeStampToDate(__builtin_nan(""), &date));
}

static DateFieldTexts Fields(const wchar_t* month, const wchar_t* day, const wchar_t* year, const wchar_t* hour,
                             const wchar_t* minute, const wchar_t* second) {
    return DateFieldTexts{month, day, year, hour, minute, second};
}

TEST(ValidateDateTimeFields, RangesLeapYearsAndTheSummary) {
    const std::wstring heading = L"Please enter valid value(s) for the following field(s):";
    // Each bad field shows " INV " in the summary and adds its name to the errors, while good ones
    // are padded to two digits. The day is judged by month and year: 29 February passes in 2000,
    // which is divisible by 400, but not in 2100.
    struct Case { DateFieldTexts fields; bool pm; bool valid; const wchar_t* summary; const wchar_t* errors; } cases[] = {
        {Fields(L"7", L"5", L"2015", L"3", L"7", L"9"), true, true, L"07/05/2015 03:07:09 PM", L""},
        {Fields(L"2", L"29", L"2016", L"12", L"0", L"0"), false, true, L"02/29/2016 12:00:00 AM", L""},
        {Fields(L"2", L"29", L"2000", L"12", L"0", L"0"), false, true, L"02/29/2000 12:00:00 AM", L""},
        {Fields(L"2", L"29", L"2015", L"12", L"0", L"0"), false, false, L"02/ INV /2015 12:00:00 AM", L"\nDay"},
        {Fields(L"2", L"29", L"2100", L"12", L"0", L"0"), false, false, L"02/ INV /2100 12:00:00 AM", L"\nDay"},
        {Fields(L"4", L"31", L"2015", L"1", L"0", L"0"), false, false, L"04/ INV /2015 01:00:00 AM", L"\nDay"},
        {Fields(L"12", L"31", L"3000", L"11", L"59", L"59"), true, true, L"12/31/3000 11:59:59 PM", L""},
        // Only years the filter's date parser accepts.
        {Fields(L"1", L"1", L"3001", L"1", L"0", L"0"), false, false, L"01/01/ INV  01:00:00 AM", L"\nYear"},
        {Fields(L"1", L"1", L"32767", L"1", L"0", L"0"), false, false, L"01/01/ INV  01:00:00 AM", L"\nYear"},
        {Fields(L"1", L"1", L"1969", L"1", L"0", L"0"), false, false, L"01/01/ INV  01:00:00 AM", L"\nYear"},
        {Fields(L"1", L"1", L"1970", L"0", L"60", L"0"), false, false, L"01/01/1970  INV : INV :00 AM",
         L"\nHour\nMinute"},
        {Fields(L"13", L"", L"x", L"1", L"1", L"60"), false, false, L" INV / INV / INV  01:01: INV  AM",
         L"\nMonth\nDay\nYear\nSeconds"},
    };
    for (const auto& c : cases) {
        DateValidation v = ValidateDateTimeFields(c.fields, c.pm);
        EXPECT_EQ(v.valid, c.valid) << c.summary;
        EXPECT_EQ(v.summary, c.summary);
        // The heading is there even when no field is wrong, so a caller can't take an empty error
        // text as the sign of success.
        EXPECT_EQ(v.errorText, heading + c.errors);
    }
    DateValidation v = ValidateDateTimeFields(Fields(L"7", L"5", L"2015", L"3", L"7", L"9"), true);
    EXPECT_EQ(FormatDateText(v.date), L"7/5/2015 3:07:09 PM");
}

TEST(DateText, EveryChosenDateFitsTheFilterParsersLength) {
    // The filter parses texts of 19 to 22 characters.
    DateParts shortest{1, 1, 1970, 1, 0, 0, true};
    // The initialisers give the day before the month. The results are "1/1/1970 1:00:00 AM" with
    // 19 characters and "12/31/3000 12:59:59 PM" with 22.
    DateParts longest{31, 12, kLastSelectableYear, 12, 59, 59, false};
    EXPECT_EQ(FormatDateText(shortest).size(), 19u);
    EXPECT_EQ(FormatDateText(longest).size(), 22u);
}
