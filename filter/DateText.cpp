/*
 * Turns a date text into microseconds since 1970, counted in UTC. Both text parsers start from
 * today's date at midnight, overwrite the fields their text supplies and hand the set to
 * FieldsToMicroseconds, where the fields are range-checked together and converted. Without a
 * format, the length of the text alone picks the layout; with one, each format character consumes
 * its part of the text from left to right. ParseTimeStampStartValue chooses between these two and
 * the current time.
 */
#include "DateText.h"

#include <cwchar>
#include <cwctype>

#include "PrecisionTimeStamp.h"

namespace {

struct DateFields {
    long year, month, day, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Supplies what a text may leave out: a text with only a time means that time today in UTC, and a
// format without hours means midnight, since the time fields keep their zero initializers.
DateFields Today() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    DateFields f;
    f.year = now.wYear;
    f.month = now.wMonth;
    f.day = now.wDay;
    return f;
}

// Range checks on the whole numbers (before anything is narrowed), then the
// calendar check of the conversion.
HRESULT FieldsToMicroseconds(const DateFields& f, LONGLONG* microseconds) {
    // The fields are still long here because the casts to WORD below would wrap: a month of 65537
    // would turn into 1. Days are only held to 31 at this point, so 30 February passes and is left
    // to the conversion.
    if (f.year < 1970 || f.year > 3000 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour < 0 ||
        f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59 || f.millisecond < 0 ||
        f.millisecond > 999)
        return E_INVALIDARG;
    SYSTEMTIME t = {};
    t.wYear = static_cast<WORD>(f.year);
    t.wMonth = static_cast<WORD>(f.month);
    t.wDay = static_cast<WORD>(f.day);
    t.wHour = static_cast<WORD>(f.hour);
    t.wMinute = static_cast<WORD>(f.minute);
    t.wSecond = static_cast<WORD>(f.second);
    t.wMilliseconds = static_cast<WORD>(f.millisecond);
    return SystemTimeToMicrosecondsChecked(t, microseconds);
}

// wcstol skips leading blanks, stops at the first character that is no digit and gives 0 when
// there is no number, so a field can be read in place without cutting it out. A minus sign is
// accepted too; FieldsToMicroseconds then turns the value down.
long Number(const wchar_t* text) { return wcstol(text, nullptr, 10); }

// Compares exactly three characters, case included, and returns a zero-based index, which is why
// the caller adds 1.
int LookupMonthName(const wchar_t* name) {
    static const wchar_t* const kMonths[12] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                               L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    for (int i = 0; i < 12; ++i)
        if (wcsncmp(name, kMonths[i], 3) == 0) return i;
    return -1;
}

bool IsHalfDay(wchar_t c) { return c == L'A' || c == L'P'; }

// Folds 12 to 0 first, so 12 AM gives 0 and 12 PM gives 0 + 12 = 12, while 3 PM gives 15. An hour
// already above 12 stays as it is.
void ApplyHalfDay(DateFields* f, wchar_t halfDay) {
    if (f->hour == 12) f->hour = 0;
    if (halfDay == L'P' && f->hour < 12) f->hour += 12;
}

HRESULT ParseSlashForm(const wchar_t* s, size_t length, DateFields* f) {
    const wchar_t* p1 = wcschr(s, L'/');
    const wchar_t* p2 = p1 ? wcschr(p1 + 1, L'/') : nullptr;
    const wchar_t* sp = wcschr(s, L' ');
    const wchar_t* k = wcschr(s, L':');
    // Month, day and hour may have one or two digits, so the fields are found by their separators.
    // A distance of 3 leaves room for two characters between them.
    if (!p1 || !p2 || !sp || !k || p2 - p1 > 3 || k - sp > 3) return E_INVALIDARG;
    const size_t space = static_cast<size_t>(sp - s);
    if (space + 8 >= length) return E_INVALIDARG;
    f->month = Number(s);
    f->day = Number(p1 + 1);
    f->year = Number(p2 + 1);
    // 25/12/2020 arrives as month 25 and day 12 and is swapped; 03/04/2020 is ambiguous and stays
    // 4 March. If both numbers exceed 12, nothing is swapped and the range check refuses the date.
    if (f->month > 12 && f->day <= 12) {  // day/month/year
        const long month = f->month;
        f->month = f->day;
        f->day = month;
    }
    f->hour = Number(sp + 1);
    f->minute = Number(k + 1);
    if (static_cast<size_t>(k - s) + 4 >= length) return E_INVALIDARG;
    // The minute takes exactly two digits, so the seconds start four characters after the first
    // colon.
    f->second = Number(k + 4);
    // A two-digit hour puts the A or P ten characters after the blank, a one-digit hour nine. In
    // 10/12/2020 10:02:03 PM the blank is at 10, P at 20 and M at 21, within the length of 22.
    // Without a mark the hour counts as 24-hour time.
    if (space + 11 < length && s[space + 9] == L' ' && IsHalfDay(s[space + 10]) && s[space + 11] == L'M')
        ApplyHalfDay(f, s[space + 10]);
    else if (space + 10 < length && s[space + 8] == L' ' && IsHalfDay(s[space + 9]) && s[space + 10] == L'M')
        ApplyHalfDay(f, s[space + 9]);
    return S_OK;
}

// A number of the date text at *position: a digit must stand there; the
// value is range-checked whole, and every following digit is skipped.
HRESULT ReadDateNumber(const wchar_t** position, long low, long high, long* value) {
    const wchar_t* p = *position;
    if (!iswdigit(*p)) return E_INVALIDARG;
    long number = 0;
    while (iswdigit(*p)) {
        // Growth stops once the value reaches 100000, so a long run of digits cannot overflow.
        // 20240115 stops at 202401, beyond every range used here. This also means that two number
        // characters in a format need a separator between them.
        if (number < 100000) number = number * 10 + (*p - L'0');
        ++p;
    }
    if (number < low || number > high) return E_INVALIDARG;
    *value = number;
    *position = p;
    return S_OK;
}

HRESULT ReadDateFraction(const wchar_t** position, long* milliseconds) {
    const wchar_t* p = *position;
    if (!iswdigit(*p)) return E_INVALIDARG;
    long value = 0;
    // The digits are decimal places: 5 gives 500 ms and 25 gives 250. After three digits the
    // weight is 0, so 1234567 gives 123 and the rest is skipped.
    for (int weight = 100; iswdigit(*p); ++p, weight /= 10) value += (*p - L'0') * weight;
    *milliseconds = value;
    *position = p;
    return S_OK;
}

HRESULT ReadDateFormatToken(wchar_t token, const wchar_t** position, DateFields* f) {
    long value = 0;
    HRESULT hr = S_OK;
    switch (token) {
    case L'y':
        if (FAILED(hr = ReadDateNumber(position, 0, 99, &value))) return hr;
        // Two-digit years turn over at 70: 69 is 2069, 70 is 1970.
        f->year = value < 70 ? 2000 + value : 1900 + value;
        return S_OK;
    case L'Y':
        return ReadDateNumber(position, 1970, 3000, &f->year);
    case L'M':
        return ReadDateNumber(position, 1, 12, &f->month);
    case L'd':
        return ReadDateNumber(position, 1, 31, &f->day);
    case L'h':
        if (FAILED(hr = ReadDateNumber(position, 1, 12, &value))) return hr;
        f->hour = value == 12 ? 0 : value;
        return S_OK;
    case L'H':
        return ReadDateNumber(position, 0, 23, &f->hour);
    case L'm':
        return ReadDateNumber(position, 0, 59, &f->minute);
    case L's':
        return ReadDateNumber(position, 0, 59, &f->second);
    case L'u':
        return ReadDateFraction(position, &f->millisecond);
    case L't': {
        const wchar_t* p = *position;
        const wchar_t first = static_cast<wchar_t>(towupper(p[0]));
        // An exhausted text fails on p[0], so p[1] is not read beyond the terminator.
        if ((first != L'A' && first != L'P') || towupper(p[1]) != L'M') return E_INVALIDARG;
        // Adds to the hour read so far, so h must come before t in the format. h has already
        // folded 12 to 0, which makes 12 PM come out as 12.
        if (first == L'P') f->hour += 12;
        *position = p + 2;
        return S_OK;
    }
    case L' ':
    case L'-':
    case L'.':
    case L'/':
    case L':':
        if (**position != token) return E_INVALIDARG;
        ++*position;
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

}  // namespace

HRESULT ParseDateText(const wchar_t* date, LONGLONG* microseconds) {
    if (!date || !microseconds) return E_POINTER;
    const size_t length = wcslen(date);
    DateFields f = Today();
    const wchar_t* s = date;
    if (length == 11) {
        if (s[2] != L':' || s[5] != L':' || s[8] != L' ' || !IsHalfDay(s[9]) || s[10] != L'M') return E_INVALIDARG;
        f.hour = Number(s);
        f.minute = Number(s + 3);
        f.second = Number(s + 6);
        ApplyHalfDay(&f, s[9]);
    } else if (length == 10) {
        if (s[1] != L':' || s[4] != L':' || s[7] != L' ' || !IsHalfDay(s[8]) || s[9] != L'M') return E_INVALIDARG;
        f.hour = Number(s);
        f.minute = Number(s + 2);
        f.second = Number(s + 5);
        ApplyHalfDay(&f, s[8]);
    } else if (length == 25) {
        // asctime layout, such as "Wed Jun 30 21:49:08 1993" plus the line end: month at 4, day at
        // 8, time at 11, year at 20.
        if (s[7] != L' ' || s[10] != L' ' || s[13] != L':' || s[16] != L':' || s[19] != L' ') return E_INVALIDARG;
        const int month = LookupMonthName(s + 4);
        if (month < 0) return E_INVALIDARG;
        f.month = month + 1;
        f.day = Number(s + 8);
        f.hour = Number(s + 11);
        f.minute = Number(s + 14);
        f.second = Number(s + 17);
        f.year = Number(s + 20);
    } else if (length >= 19 && length <= 22) {
        const HRESULT hr = ParseSlashForm(s, length, &f);
        if (FAILED(hr)) return hr;
    } else {
        return E_INVALIDARG;
    }
    return FieldsToMicroseconds(f, microseconds);
}

HRESULT ParseDateWithFormat(const wchar_t* date, const wchar_t* format, LONGLONG* microseconds) {
    if (!date || !format || !microseconds) return E_POINTER;
    DateFields f = Today();
    const wchar_t* position = date;
    // A text that ends too early fails by itself, because its terminator is neither a digit nor a
    // separator.
    for (const wchar_t* token = format; *token; ++token) {
        const HRESULT hr = ReadDateFormatToken(*token, &position, &f);
        if (FAILED(hr)) return hr;
    }
    return FieldsToMicroseconds(f, microseconds);
}

HRESULT ParseTimeStampStartValue(const wchar_t* date, const wchar_t* format, double* value) {
    if (!value) return E_POINTER;
    LONGLONG microseconds = 0;
    HRESULT hr = S_OK;
    if (!date || !*date) {
        SYSTEMTIME now;
        GetSystemTime(&now);
        hr = SystemTimeToMicrosecondsChecked(now, &microseconds);
    } else if (!format || !*format) {
        hr = ParseDateText(date, &microseconds);
    } else {
        hr = ParseDateWithFormat(date, format, &microseconds);
    }
    // The output is written only on success. A double holds whole microseconds exactly up to 2^53,
    // which is reached around the year 2255.
    if (FAILED(hr)) return hr;
    *value = static_cast<double>(microseconds);
    return S_OK;
}
