/*
 * Turns microsecond time stamps into calendar dates and checks dates typed as text.
 * PrecisionTimeStampToDate splits a stamp into days and seconds, CivilFromDays makes a date of the
 * days, and FormatStartTimeText prints it. Separately, ValidateDateTimeFields reads six texts,
 * checks each against its range and builds the summary, the error text and, if all pass, the date.
 * The functions share no changing state.
 */
#include "DateFields.h"

#include <cmath>
#include <cstdio>

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
static long long DaysFromCivil(long long y, int m, int d) {
    // Years run from March so that the leap day falls at their end; January and February belong to
    // the year before.
    y -= m <= 2;
    // An era is 400 years. The - 399 makes the division round down for negative years.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // Day of the year with 1 March as 0; 1 April gives (153 + 2) / 5 = 31.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days. 1970-01-01 is day 135080 of era 4, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: day 0 becomes 719468, which is year 369 and day 306 of era 4, and
// so 1 January 1970.
static void CivilFromDays(long long z, long long* y, int* m, int* d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Takes the leap days out before dividing by 365.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

// 0 gives 12 AM, 12 gives 12 PM and 13 gives 1 PM.
void SetTwelveHourClock(int hour24, DateParts* date) {
    date->am = hour24 < 12;
    date->hour = hour24 % 12 == 0 ? 12 : hour24 % 12;
}

bool PrecisionTimeStampToDate(double microseconds, DateParts* date) {
    if (!(microseconds > -1.0)) return false;
    static const long long kLastSecond = (DaysFromCivil(kLastSelectableYear, 12, 31) + 1) * 86400 - 1;
    // Compared as doubles before the cast below, because converting a double too large for long
    // long is undefined.
    if (microseconds >= static_cast<double>(kLastSecond + 1) * 1e6) return false;
    // The cast cuts toward zero, so a value between -1 and 0 shows as the first second of 1970.
    const long long seconds = static_cast<long long>(microseconds) / 1000000;
    if (seconds < 0) return false;
    long long year;
    int month, day;
    CivilFromDays(seconds / 86400, &year, &month, &day);
    // 54429 gives 15:07:09, shown as 3:07:09 PM.
    const int secondOfDay = static_cast<int>(seconds % 86400);
    date->day = day;
    date->month = month;
    date->year = static_cast<int>(year);
    SetTwelveHourClock(secondOfDay / 3600, date);
    date->minute = secondOfDay / 60 % 60;
    date->second = secondOfDay % 60;
    return true;
}

std::wstring FormatDateText(const DateParts& d) {
    wchar_t text[260];
    std::swprintf(text, 260, L"%d/%d/%d %d:%.2d:%.2d %ls", d.month, d.day, d.year, d.hour, d.minute, d.second,
                  d.am ? L"AM" : L"PM");
    return text;
}

bool FormatStartTimeText(double microseconds, std::wstring* text) {
    // -1 itself is printed as -1.00. Not-a-number fails this comparison and is printed as a number
    // too.
    if (microseconds > -1.0) {
        DateParts date;
        if (!PrecisionTimeStampToDate(microseconds, &date)) return false;
        *text = FormatDateText(date);
        return true;
    }
    wchar_t value[260];
    std::swprintf(value, 260, L"%.2f", microseconds);
    *text = value;
    return true;
}

int DaysInMonth(int month, int year) {
    switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    // 2000 is a leap year, 2100 is not. A month outside 1 to 12 gets 31 from the default.
    case 2: return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 29 : 28;
    default: return 31;
    }
}

int ReadDateFieldNumber(const std::wstring& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    // Empty text or a lone sign.
    if (i == text.size()) return 0;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return 0;
        value = value * 10 + (text[i] - L'0');
        // Checked at each digit, so value cannot outgrow long long however long the text is.
        if (value > 0x7FFFFFFF) return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

DateValidation ValidateDateTimeFields(const DateFieldTexts& fields, bool pmSelected) {
    DateValidation result;
    result.valid = true;
    result.errorText = L"Please enter valid value(s) for the following field(s):";
    const int month = ReadDateFieldNumber(fields.month);
    const int year = ReadDateFieldNumber(fields.year);
    // With a bad month the day may go up to 31, so the month alone is reported. An unreadable year
    // reads as 0, a leap year to DaysInMonth, which lets 29 February stand.
    const int dayLimit = month >= 1 && month <= 12 ? DaysInMonth(month, year) : 31;
    struct Field {
        const std::wstring& text;
        int min, max;
        const wchar_t* errorLine;
        const wchar_t* after;
        bool padded;
        int* value;
    };
    int values[6] = {};
    // The row order is the order of the summary and of the error lines.
    const Field table[6] = {
        {fields.month, 1, 12, L"\nMonth", L"/", true, &values[0]},
        {fields.day, 1, dayLimit, L"\nDay", L"/", true, &values[1]},
        {fields.year, kFirstSelectableYear, kLastSelectableYear, L"\nYear", L" ", false, &values[2]},
        {fields.hour, 1, 12, L"\nHour", L":", true, &values[3]},
        {fields.minute, 0, 59, L"\nMinute", L":", true, &values[4]},
        {fields.second, 0, 59, L"\nSeconds", L" ", true, &values[5]},
    };
    for (const Field& f : table) {
        const int v = ReadDateFieldNumber(f.text);
        *f.value = v;
        if (v < f.min || v > f.max) {
            result.summary += L" INV ";
            result.errorText += f.errorLine;
            result.valid = false;
        } else {
            // Pads a typed 7 to 07; the year is not padded.
            if (f.padded && v < 10) result.summary += L"0";
            result.summary += f.text;
        }
        result.summary += f.after;
    }
    result.summary += pmSelected ? L"PM" : L"AM";
    if (result.valid) {
        result.date.month = values[0];
        result.date.day = values[1];
        result.date.year = values[2];
        result.date.hour = values[3];
        result.date.minute = values[4];
        result.date.second = values[5];
        result.date.am = !pmSelected;
    }
    return result;
}
