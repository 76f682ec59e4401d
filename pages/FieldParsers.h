#pragma once
// The value fields of the settings page: how their texts are read and which
// values they may store. Rates are typed in kbit/s and kept in bit/s.

#include <string>

// The page's quality list offers every quality factor the filter accepts.
constexpr int kQualityFactorMin = 1;
constexpr int kQualityFactorMax = 51;

// Bit rates the page stores, in bit/s.
constexpr long long kBitRateMin = 500;
constexpr long long kBitRateMax = 50000000;

// A C decimal conversion of at most the first 30 characters: blanks, an
// optional sign, digits up to the first other character; 0 without digits.
// Values beyond 32 bits saturate instead of wrapping.
int ReadIntText(const wchar_t* text);

// In place: keeps an optional "-" in front and every digit after it. Answers
// whether anything was dropped.
bool StripNonDigits(std::wstring& text);

enum class FieldResult {
    Stored,    // the value was taken
    Ignored,   // out of the field's range: the field keeps its value
    TooLarge,  // the kbit/s number times 1000 does not fit: refused, the user is told
    Cleaned,   // the text held other characters; it was cleaned and nothing stored
};

// Bit Rate: kbit/s text into bitRate (bit/s) when 500 <= v x 1000 <= 50,000,000.
FieldResult ParseBitRateText(const wchar_t* text, int* bitRate);

// Max Bit Rate: "0" and "-1" are stored as they are; other numbers v are
// stored as v x 1000 when bitRate <= v x 1000 <= 50,000,000. A text with other
// characters comes back cleaned in `cleaned` and stores nothing.
FieldResult ParseMaxBitRateText(const wchar_t* text, int bitRate, int* maxBitRate, std::wstring* cleaned);

// Max Frame Duration (ms): stored when 0 or above 16.
FieldResult ParseMaxFrameDurationText(const wchar_t* text, int* maxFrameDuration);

// The numbers the rate fields show for the stored values (kbit/s, nearest).
int BitRateFieldValue(int bitRate);
int MaxBitRateFieldValue(int maxBitRate);

// The text the page shows when a kbit/s number is too large.
extern const wchar_t kBitRateTooLargeText[];
