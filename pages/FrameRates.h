#pragma once
// The settings page's frame-rate list: index 0 is the input frame rate.

#include <string>

constexpr int kFrameRateCount = 18;
extern const float kFrameRateTable[kFrameRateCount];

// The list entry for a stored rate. A rate within 0.01 of an entry selects
// that entry, so rates stored as 23.976, 29.97 or 59.94 find their own entry
// (the table holds them as floats slightly above those values); other rates
// select the entry at or below them, 60.000 from 60 up, and "input framerate"
// below 3.
int FindFrameRateIndex(float rate);

// The rate an index stands for (-1.0 for the input rate; out of range too).
float FrameRateAtIndex(int index);

// The rate to keep when the list shows `index`: the stored rate itself while
// the list still shows the stored rate's entry, so an untouched list writes
// back exactly what was read; otherwise the entry's rate.
float FrameRateForSelection(int index, float storedRate);

// The list's texts: "input framerate", then "%2.3f" of each entry.
std::wstring FrameRateItemText(int index);
