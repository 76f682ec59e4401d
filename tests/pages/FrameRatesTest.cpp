#include <gtest/gtest.h>

#include "FrameRates.h"

TEST(FindFrameRateIndex, SelectsTheEntryForEveryStoredRate) {
    struct Case { float rate; int index; } cases[] = {
        {-1.0f, 0}, {0.5f, 0}, {2.0f, 0}, {3.0f, 1}, {6.0f, 3}, {22.0f, 10},
        // Rates stored as decimals sit just below the table's floats.
        {23.976f, 11}, {29.97f, 14}, {59.94f, 16},
        {kFrameRateTable[11], 11}, {kFrameRateTable[14], 14}, {kFrameRateTable[16], 16},
        {25.0f, 13}, {27.0f, 13}, {30.0f, 15}, {45.0f, 15}, {60.0f, 17}, {75.0f, 17},
    };
    for (const auto& c : cases) EXPECT_EQ(FindFrameRateIndex(c.rate), c.index) << c.rate;
    EXPECT_EQ(FindFrameRateIndex(__builtin_nanf("")), 0);
}

TEST(FrameRateForSelection, AnUntouchedListKeepsTheStoredRateExactly) {
    struct Case { float stored; int index; float kept; } cases[] = {
        {29.97f, 14, 29.97f}, {23.976f, 11, 23.976f}, {59.94f, 16, 59.94f}, {27.0f, 13, 27.0f},
        {29.97f, 15, 30.0f}, {30.0f, 0, -1.0f}, {30.0f, 14, kFrameRateTable[14]},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameRateForSelection(c.index, c.stored), c.kept) << c.stored;
}

TEST(FrameRateItemText, PrintsEveryEntry) {
    EXPECT_EQ(FrameRateItemText(0), L"input framerate");
    EXPECT_EQ(FrameRateItemText(1), L"3.000");
    EXPECT_EQ(FrameRateItemText(11), L"23.976");
    EXPECT_EQ(FrameRateItemText(14), L"29.970");
    EXPECT_EQ(FrameRateItemText(16), L"59.940");
    EXPECT_EQ(FrameRateItemText(17), L"60.000");
}
