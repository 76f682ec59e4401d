/*
 * Turns the typed texts of the value fields into stored numbers and back into shown ones. The
 * parsers read digits through ReadIntText, scale kbit/s to bit/s in 64 bits and write the caller's
 * value only when they answer Stored, so a refused text leaves the old setting alone.
 */
#include "FieldParsers.h"

#include <climits>
#include <cwctype>

const wchar_t kBitRateTooLargeText[] = L"The bit rate is too large: the largest is 50000 kbit/sec.";

int ReadIntText(const wchar_t* text) {
    if (text == nullptr) return 0;
    const wchar_t* p = text;
    const wchar_t* end = text;
    while (*end && end - text < 30) ++end;
    while (p < end && std::iswspace(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == L'+' || *p == L'-')) negative = *p++ == L'-';
    long long value = 0;
    for (; p < end && *p >= L'0' && *p <= L'9'; ++p) {
        value = value * 10 + (*p - L'0');
        // Capping at 2147483648 leaves room for the next digit's multiplication and still lets a
        // minus sign reach INT_MIN exactly.
        if (value > 1LL + INT_MAX) value = 1LL + INT_MAX;  // saturate, keep reading digits
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool StripNonDigits(std::wstring& text) {
    std::wstring kept;
    size_t start = 0;
    if (!text.empty() && text[0] == L'-') {
        kept.push_back(L'-');
        start = 1;
    }
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] >= L'0' && text[i] <= L'9') kept.push_back(text[i]);
    bool dropped = kept.size() != text.size();
    text.swap(kept);
    return dropped;
}

// The kbit/s number in bit/s, computed so that it cannot wrap.
static long long KilobitsToBits(int kilobits) { return static_cast<long long>(kilobits) * 1000; }

FieldResult ParseBitRateText(const wchar_t* text, int* bitRate) {
    long long v = KilobitsToBits(ReadIntText(text));
    // Tested before the range: 2147484 kbit/s is past INT_MAX and answers TooLarge, while 60000
    // fits and is merely Ignored.
    if (v > INT_MAX) return FieldResult::TooLarge;
    if (v < kBitRateMin || v > kBitRateMax) return FieldResult::Ignored;
    *bitRate = static_cast<int>(v);
    return FieldResult::Stored;
}

FieldResult ParseMaxBitRateText(const wchar_t* text, int bitRate, int* maxBitRate, std::wstring* cleaned) {
    std::wstring typed = text ? std::wstring(text).substr(0, 30) : std::wstring();
    if (StripNonDigits(typed)) {
        if (cleaned) *cleaned = typed;
        return FieldResult::Cleaned;
    }
    // An empty text or a lone "-" passes the cleaning and reads as 0, so it is stored as 0.
    int v = ReadIntText(typed.c_str());
    if (v == 0 || v == -1) {
        *maxBitRate = v;
        return FieldResult::Stored;
    }
    long long bits = KilobitsToBits(v);
    if (bits > INT_MAX) return FieldResult::TooLarge;
    if (v < 1 || bits < bitRate || bits > kBitRateMax) return FieldResult::Ignored;
    *maxBitRate = static_cast<int>(bits);
    return FieldResult::Stored;
}

FieldResult ParseMaxFrameDurationText(const wchar_t* text, int* maxFrameDuration) {
    int v = ReadIntText(text);
    // Negative numbers fall under this limit too; 17 is the smallest nonzero value stored.
    if (v != 0 && v <= 16) return FieldResult::Ignored;
    *maxFrameDuration = v;
    return FieldResult::Stored;
}

// Rounds half up: 1499500 shows as 1500 and 1499499 as 1499.
int BitRateFieldValue(int bitRate) { return static_cast<int>((static_cast<long long>(bitRate) + 500) / 1000); }

// 0 and -1 are stored unscaled, so they are shown unscaled.
int MaxBitRateFieldValue(int maxBitRate) { return maxBitRate > 0 ? BitRateFieldValue(maxBitRate) : maxBitRate; }
