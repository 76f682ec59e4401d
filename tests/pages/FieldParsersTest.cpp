#include <gtest/gtest.h>

#include <string>

#include "FieldParsers.h"

TEST(ReadIntText, ConvertsLikeTheCLibraryAndSaturates) {
    struct Case { const wchar_t* text; int expected; } cases[] = {
        {L"", 0}, {L"abc", 0}, {L"  42", 42}, {L"-17x", -17}, {L"+8", 8}, {L"12a3", 12},
        {L"99999999999", 2147483647}, {L"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadIntText(c.text), c.expected) << c.text;
    // Only the first 30 characters are read.
    EXPECT_EQ(ReadIntText((std::wstring(29, L' ') + L"7").c_str()), 7);
    EXPECT_EQ(ReadIntText((std::wstring(30, L' ') + L"7").c_str()), 0);
    EXPECT_EQ(ReadIntText((std::wstring(28, L' ') + L"789").c_str()), 78);
}

TEST(StripNonDigits, KeepsALeadingMinusAndDigits) {
    struct Case { const wchar_t* text; const wchar_t* kept; bool dropped; } cases[] = {
        {L"12a", L"12", true}, {L"-1", L"-1", false}, {L"1-2", L"12", true}, {L"", L"", false}, {L" 5", L"5", true},
    };
    for (const auto& c : cases) {
        std::wstring text = c.text;
        EXPECT_EQ(StripNonDigits(text), c.dropped) << c.text;
        EXPECT_EQ(text, c.kept) << c.text;
    }
}

TEST(BitRateField, StoresOnlyTheRangeAndRefusesWhatWouldWrap) {
    struct Case { const wchar_t* text; FieldResult result; int stored; } cases[] = {
        {L"1", FieldResult::Stored, 1000},
        {L"50000", FieldResult::Stored, 50000000},
        {L"50001", FieldResult::Ignored, 123},
        {L"0", FieldResult::Ignored, 123},
        {L"-3", FieldResult::Ignored, 123},
        // 4294968 x 1000 would wrap to 704 bit/s in 32 bits.
        {L"4294968", FieldResult::TooLarge, 123},
        {L"2147484", FieldResult::TooLarge, 123},
        {L"99999999999", FieldResult::TooLarge, 123},
    };
    for (const auto& c : cases) {
        int bitRate = 123;
        EXPECT_EQ(ParseBitRateText(c.text, &bitRate), c.result) << c.text;
        EXPECT_EQ(bitRate, c.stored) << c.text;
    }
}

TEST(MaxBitRateField, TakesTheSpecialValuesAndRatesFromTheBitRateUp) {
    struct Case { const wchar_t* text; int bitRate; FieldResult result; int stored; } cases[] = {
        {L"-1", 500000, FieldResult::Stored, -1},
        {L"0", 500000, FieldResult::Stored, 0},
        {L"-5", 500000, FieldResult::Ignored, 77},
        {L"400", 500000, FieldResult::Ignored, 77},
        {L"500", 500000, FieldResult::Stored, 500000},
        {L"50001", 500000, FieldResult::Ignored, 77},
        {L"4294968", 500000, FieldResult::TooLarge, 77},
        {L"12a", 500000, FieldResult::Cleaned, 77},
    };
    for (const auto& c : cases) {
        int maxBitRate = 77;
        std::wstring cleaned;
        EXPECT_EQ(ParseMaxBitRateText(c.text, c.bitRate, &maxBitRate, &cleaned), c.result) << c.text;
        EXPECT_EQ(maxBitRate, c.stored) << c.text;
    }
    std::wstring cleaned;
    int maxBitRate = 0;
    ParseMaxBitRateText(L"12a", 0, &maxBitRate, &cleaned);
    EXPECT_EQ(cleaned, L"12");
}

TEST(MaxFrameDurationField, StoresZeroAndAboveSixteen) {
    struct Case { const wchar_t* text; FieldResult result; int stored; } cases[] = {
        {L"10", FieldResult::Ignored, 5}, {L"16", FieldResult::Ignored, 5}, {L"17", FieldResult::Stored, 17},
        {L"0", FieldResult::Stored, 0}, {L"-20", FieldResult::Ignored, 5},
    };
    for (const auto& c : cases) {
        int duration = 5;
        EXPECT_EQ(ParseMaxFrameDurationText(c.text, &duration), c.result) << c.text;
        EXPECT_EQ(duration, c.stored) << c.text;
    }
}

TEST(RateFieldValues, ShowKilobitsToTheNearestAndTheSpecialValues) {
    EXPECT_EQ(BitRateFieldValue(1499), 1);
    EXPECT_EQ(BitRateFieldValue(1500), 2);
    EXPECT_EQ(BitRateFieldValue(2147483647), 2147484);  // no wrap near the top
    EXPECT_EQ(MaxBitRateFieldValue(-1), -1);
    EXPECT_EQ(MaxBitRateFieldValue(0), 0);
    EXPECT_EQ(MaxBitRateFieldValue(600499), 600);
}

TEST(QualityRange, MatchesWhatTheFilterAccepts) {
    EXPECT_EQ(kQualityFactorMin, 1);
    EXPECT_EQ(kQualityFactorMax, 51);
}
