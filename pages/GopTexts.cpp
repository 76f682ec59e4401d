/*
 * Works out what the settings page shows about the group of pictures. BuildGopList and
 * GopIntervalForIndex are a pair: the first decides whether list positions are shifted, and the
 * second needs that same flag to turn a position back into an interval. The texts and the layout
 * take their B frames from GetBFrameCount.
 */
#include "GopTexts.h"

#include <cstdio>

#include "TraceFlags.h"
#include "TraceTexts.h"

int GetBFrameCount(const GopSettings& s) {
    if ((s.outputFormat >= 4 && s.outputFormat <= 8) || s.superCompression) return 0;
    return s.pFrameInterval;
}

static std::wstring Number(int n) {
    wchar_t text[16];
    std::swprintf(text, 16, L"%d", n);
    return text;
}

GopList BuildGopList(int intervalUnit, int iFrameInterval, bool filterRunning) {
    GopList list;
    list.items.push_back(L"One I frame");
    if (intervalUnit == kIntervalUnitFrame) {
        for (int n = 1; n <= 121; ++n) list.items.push_back(Number(n));
        list.limitedInterval = iFrameInterval;
        list.selected = iFrameInterval;
        return list;
    }
    // In this unit an interval g means g - 1 P frames, so 61 is the last one the list can show, as
    // "60".
    int interval = iFrameInterval > 61 ? 61 : iFrameInterval;
    list.limitedInterval = interval;
    if (filterRunning && interval != 1) {
        // A running encoder cannot switch to all-intra: the list leaves it out.
        list.shifted = true;
        for (int n = 1; n <= 60; ++n) list.items.push_back(Number(n));
    } else {
        for (int n = 0; n <= 60; ++n) list.items.push_back(Number(n));
    }
    // Without the all-intra entry the later ones move up by one: interval 13 is selected at index
    // 12, which reads "12".
    list.selected = filterRunning && interval > 1 ? interval - 1 : interval;
    return list;
}

int GopIntervalForIndex(int index, bool shifted) { return shifted && index > 0 ? index + 1 : index; }

GopTexts BuildGopTexts(const GopSettings& s) {
    GopTexts texts;
    const int g = s.iFrameInterval;
    wchar_t text[260];
    if (s.intervalUnit == kIntervalUnitFrame) {
        texts.label = L"            GOP Length";
        if (g == 0) {
            texts.length = L"One I frame only for whole video";
        } else {
            std::swprintf(text, 260, L"Group Of Picture length: %2d", g);
            texts.length = text;
        }
        return texts;
    }
    texts.label = L"No. of Ps between 2 Is";
    if (g == 0) {
        texts.length = L"One I frame only for whole video";
        return texts;
    }
    const int length = (s.pFrameInterval >= 1 && g >= 2) ? (GetBFrameCount(s) + 1) * (g - 1) + 1 : g;
    if (s.avgTimePerFrame > 0) {
        // FormatDuration writes only while tracing is on: switch it on for the call.
        const DWORD saved = TraceFlags;
        TraceFlags |= TRACE_ON;
        // From 100-ns units to milliseconds: 37 frames of 400000 units last 1480 ms.
        const char* duration = FormatDuration(static_cast<long long>(length) * s.avgTimePerFrame / 10000);
        std::swprintf(text, 260, L"GOP length: %2d (%hs)", length, duration);
        TraceFlags = saved;
    } else {
        std::swprintf(text, 260, L"GOP length: %2d", length);
    }
    texts.length = text;
    return texts;
}

std::wstring BuildFramesLayoutText(const GopSettings& s) {
    std::wstring text = L"Frames Layout:\n";
    const int b = GetBFrameCount(s);
    const int g = s.iFrameInterval;
    // The loops below have no end of their own: a refused token is what returns the text.
    int tokens = 0;
    // Answers false once the 40 tokens are written.
    auto put = [&](const wchar_t* token) {
        if (tokens >= 40) return false;
        text += token;
        ++tokens;
        return true;
    };
    put(L"I ");
    if (g <= 0) {
        for (;;) {
            if (!put(L"P ")) return text;
            for (int i = 0; i < b; ++i)
                if (!put(L"B ")) return text;
        }
    }
    // Here g counts all frames, so the last B run may be cut short: g = 5 with 2 B frames repeats
    // I P B B P.
    if (s.intervalUnit == kIntervalUnitFrame) {
        for (bool first = true;; first = false) {
            if (!first && !put(L"I ")) return text;
            int frames = 1;
            while (frames < g) {
                if (!put(L"P ")) return text;
                ++frames;
                for (int i = 0; i < b && frames < g; ++i, ++frames)
                    if (!put(L"B ")) return text;
            }
        }
    }
    // Here each P keeps its full B run: g = 3 with 2 B frames repeats I P B B P B B.
    for (bool first = true;; first = false) {
        if (!first && !put(L"I ")) return text;
        for (int p = 0; p < g - 1; ++p) {
            if (!put(L"P ")) return text;
            for (int i = 0; i < b; ++i)
                if (!put(L"B ")) return text;
        }
    }
}
