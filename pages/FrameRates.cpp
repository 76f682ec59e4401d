/*
 * Maps stored frame rates to the entries of a fixed list and back. The lookups and texts share
 * indexes into one ascending table, so its order must stay ascending.
 */
#include "FrameRates.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>

static float FloatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const float kFrameRateTable[kFrameRateCount] = {
    -1.0f, 3.0f, 4.0f, 5.0f, 7.0f, 10.0f, 12.0f, 15.0f, 18.0f, 20.0f, 22.0f,
    FloatFromBits(0x41BFCEE5),  // 23.976023
    24.0f, 25.0f,
    FloatFromBits(0x41EFC29E),  // 29.970028
    30.0f,
    FloatFromBits(0x426FC29E),  // 59.940056
    60.0f,
};

int FindFrameRateIndex(float rate) {
    if (!(rate >= 1.0f)) return 0;  // also not a number
    // Nearness comes first: 23.976 lies just below its entry and would otherwise fall to 22.
    for (int i = 1; i < kFrameRateCount; ++i)
        if (std::fabs(rate - kFrameRateTable[i]) < 0.01f) return i;
    if (rate >= kFrameRateTable[kFrameRateCount - 1]) return kFrameRateCount - 1;
    // 27.5 lies between 25 and 29.970 and gives index 13.
    for (int i = 0; i + 1 < kFrameRateCount; ++i)
        if (kFrameRateTable[i] <= rate && rate < kFrameRateTable[i + 1]) return i;
    return 0;
}

float FrameRateAtIndex(int index) {
    if (index < 0 || index >= kFrameRateCount) return kFrameRateTable[0];
    return kFrameRateTable[index];
}

float FrameRateForSelection(int index, float storedRate) {
    // With 27.5 stored, choosing index 13 keeps 27.5, while index 12 gives 24.
    if (FindFrameRateIndex(storedRate) == index) return storedRate;
    return FrameRateAtIndex(index);
}

std::wstring FrameRateItemText(int index) {
    if (index <= 0 || index >= kFrameRateCount) return L"input framerate";
    wchar_t text[32];
    std::swprintf(text, 32, L"%2.3f", static_cast<double>(kFrameRateTable[index]));
    return text;
}
