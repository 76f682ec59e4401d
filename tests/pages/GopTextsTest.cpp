#include <gtest/gtest.h>

#include "GopTexts.h"

static GopSettings Gop(int unit, int interval, int bFrames, int format = 1, bool super = false,
                       long long avgTimePerFrame = 0) {
    GopSettings s;
    s.intervalUnit = unit;
    s.iFrameInterval = interval;
    s.pFrameInterval = bFrames;
    s.outputFormat = format;
    s.superCompression = super;
    s.avgTimePerFrame = avgTimePerFrame;
    return s;
}

TEST(GetBFrameCount, NoneForBaselineFormatsOrSuperCompression) {
    struct Case { int format; bool super; int count; } cases[] = {
        {0, false, 2}, {3, false, 2}, {4, false, 0}, {8, false, 0}, {9, false, 2}, {12, false, 2}, {1, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetBFrameCount(Gop(kIntervalUnitPFrame, 12, 2, c.format, c.super)), c.count) << c.format;
}

TEST(BuildGopList, FrameUnitPFrameUnitAndTheRunningForm) {
    struct Case {
        int unit, interval;
        bool running;
        size_t items;
        const wchar_t* second;  // item 1
        const wchar_t* last;
        int selected;
        bool shifted;
    } cases[] = {
        {kIntervalUnitFrame, 30, false, 122, L"1", L"121", 30, false},
        {kIntervalUnitFrame, 30, true, 122, L"1", L"121", 30, false},
        {kIntervalUnitPFrame, 12, false, 62, L"0", L"60", 12, false},
        {kIntervalUnitPFrame, 12, true, 61, L"1", L"60", 11, true},
        {kIntervalUnitPFrame, 1, true, 62, L"0", L"60", 1, false},
        {kIntervalUnitPFrame, 0, true, 61, L"1", L"60", 0, true},
        {kIntervalUnitPFrame, 90, false, 62, L"0", L"60", 61, false},
    };
    for (const auto& c : cases) {
        GopList list = BuildGopList(c.unit, c.interval, c.running);
        ASSERT_EQ(list.items.size(), c.items) << c.interval;
        EXPECT_EQ(list.items[0], L"One I frame");
        EXPECT_EQ(list.items[1], c.second);
        EXPECT_EQ(list.items.back(), c.last);
        EXPECT_EQ(list.selected, c.selected) << c.interval;
        EXPECT_EQ(list.shifted, c.shifted) << c.interval;
        // The selected item stands for the (limited) interval again.
        EXPECT_EQ(GopIntervalForIndex(list.selected, list.shifted), list.limitedInterval) << c.interval;
    }
}

TEST(BuildGopTexts, LabelAndLengthForEachUnit) {
    struct Case { GopSettings s; const wchar_t* label; const wchar_t* length; } cases[] = {
        {Gop(kIntervalUnitFrame, 0, 2), L"            GOP Length", L"One I frame only for whole video"},
        {Gop(kIntervalUnitFrame, 7, 2), L"            GOP Length", L"Group Of Picture length:  7"},
        {Gop(kIntervalUnitPFrame, 0, 2), L"No. of Ps between 2 Is", L"One I frame only for whole video"},
        {Gop(kIntervalUnitPFrame, 12, 2, 1, false, 400000), L"No. of Ps between 2 Is", L"GOP length: 34 (1.360s)"},
        {Gop(kIntervalUnitPFrame, 12, 2), L"No. of Ps between 2 Is", L"GOP length: 34"},
        {Gop(kIntervalUnitPFrame, 12, 0), L"No. of Ps between 2 Is", L"GOP length: 12"},
        {Gop(kIntervalUnitPFrame, 12, 2, 6), L"No. of Ps between 2 Is", L"GOP length: 12"},
        {Gop(kIntervalUnitPFrame, 2, 1, 1, false, 333333), L"No. of Ps between 2 Is", L"GOP length:  3 (99ms)"},
    };
    for (const auto& c : cases) {
        GopTexts texts = BuildGopTexts(c.s);
        EXPECT_EQ(texts.label, c.label);
        EXPECT_EQ(texts.length, c.length);
    }
}

static std::wstring Layout(const wchar_t* tokens) { return std::wstring(L"Frames Layout:\n") + tokens; }

TEST(BuildFramesLayoutText, RepeatsTheGroupUpToFortyTokens) {
    struct Case { GopSettings s; std::wstring text; } cases[] = {
        {Gop(kIntervalUnitPFrame, 3, 2),
         Layout(L"I P B B P B B I P B B P B B I P B B P B B I P B B P B B I P B B P B B I P B B P ")},
        {Gop(kIntervalUnitFrame, 4, 2),
         Layout(L"I P B B I P B B I P B B I P B B I P B B I P B B I P B B I P B B I P B B I P B B ")},
        {Gop(kIntervalUnitFrame, 5, 2),
         Layout(L"I P B B P I P B B P I P B B P I P B B P I P B B P I P B B P I P B B P I P B B P ")},
        {Gop(kIntervalUnitPFrame, 0, 1),
         Layout(L"I P B P B P B P B P B P B P B P B P B P B P B P B P B P B P B P B P B P B P B P ")},
        {Gop(kIntervalUnitFrame, 1, 2),
         Layout(L"I I I I I I I I I I I I I I I I I I I I I I I I I I I I I I I I I I I I I I I I ")},
        {Gop(kIntervalUnitPFrame, 2, 2, 1, true),
         Layout(L"I P I P I P I P I P I P I P I P I P I P I P I P I P I P I P I P I P I P I P I P ")},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildFramesLayoutText(c.s), c.text);
}
