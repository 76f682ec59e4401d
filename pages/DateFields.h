#pragma once
// The precision-time-stamp start value as a calendar date (UTC, 12-hour
// clock) and the checks of the date and time selector's fields. The page
// offers only dates that the filter's date parser accepts: 1970 to 3000.

#include <string>

constexpr int kFirstSelectableYear = 1970;
constexpr int kLastSelectableYear = 3000;

struct DateParts {
    int day = 1;
    int month = 1;
    int year = 1970;
    int hour = 12;  // 1..12
    int minute = 0;
    int second = 0;
    bool am = true;
};

// Microseconds since 1970-01-01 UTC into a date; false for -1 or less, not a
// number, or a date beyond 31 December 3000.
bool PrecisionTimeStampToDate(double microseconds, DateParts* date);

// A 24-hour time of day into the 12-hour form.
void SetTwelveHourClock(int hour24, DateParts* date);

// "%d/%d/%d %d:%.2d:%.2d %s": month, day, year, hour, minute, second, AM/PM.
std::wstring FormatDateText(const DateParts& date);

// The page's start-time text: the date, "%.2f" of the value for -1 or less;
// false (text unchanged) when a value above -1 is not a showable date.
bool FormatStartTimeText(double microseconds, std::wstring* text);

int DaysInMonth(int month, int year);

// The six field texts of the selector, as typed.
struct DateFieldTexts {
    std::wstring month, day, year, hour, minute, second;
};

struct DateValidation {
    bool valid = false;
    std::wstring summary;    // e.g. "07/05/2015 03:07:09 PM", " INV " for a bad field
    std::wstring errorText;  // the heading and one line per bad field
    DateParts date;          // the values, when valid
};

// Reads the fields (text that is not a number reads as 0) and checks each
// against its range, the day against the month's length.
DateValidation ValidateDateTimeFields(const DateFieldTexts& fields, bool pmSelected);

// A field text as a signed number; 0 when it is not one.
int ReadDateFieldNumber(const std::wstring& text);
