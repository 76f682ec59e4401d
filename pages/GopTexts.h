#pragma once
// The group-of-pictures rules of the settings page: the I-frame interval
// list, the two texts that describe the group and the frames layout.

#include <string>
#include <vector>

constexpr int kIntervalUnitPFrame = 0;  // the interval counts P frames between I frames
constexpr int kIntervalUnitFrame = 1;   // the interval counts frames

// What the GOP rules read of the page's fields.
struct GopSettings {
    int intervalUnit = kIntervalUnitPFrame;
    int iFrameInterval = 0;
    int pFrameInterval = 0;  // B frames between two P frames
    int outputFormat = 0;
    bool superCompression = false;
    long long avgTimePerFrame = 0;  // 100-ns units, 0 when the input is unconnected
};

// B frames as the page counts them: none for the baseline formats (4..8) or
// with super compression.
int GetBFrameCount(const GopSettings& s);

// The I-frame interval list as FillGopList builds it.
struct GopList {
    std::vector<std::wstring> items;  // item 0 is "One I frame"
    int selected = 0;
    bool shifted = false;  // built without the all-intra entry (running, P-frame unit)
    int limitedInterval = 0;  // the interval after the P-frame unit's limit of 61
};
GopList BuildGopList(int intervalUnit, int iFrameInterval, bool filterRunning);

// The interval a list index stands for.
int GopIntervalForIndex(int index, bool shifted);

struct GopTexts {
    std::wstring label;   // above the list
    std::wstring length;  // the GOP-length text
};
GopTexts BuildGopTexts(const GopSettings& s);

// "Frames Layout:\n" and at most 40 tokens "I ", "P ", "B ".
std::wstring BuildFramesLayoutText(const GopSettings& s);
