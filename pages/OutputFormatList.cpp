/*
 * Builds the choices of an output-format list with the row to select, and turns a chosen name back
 * into its format value. Both directions read the same table, so a name changed there changes for
 * both.
 */
#include "OutputFormatList.h"

// Each row's index equals its value, and the two High Profile rows stand last, so a shorter row
// count drops them.
const OutputFormatEntry kOutputFormatTable[kOutputFormatCount] = {
    {0, L"Auto"},
    {1, L"Main Profile (h264) "},
    {2, L"Main Profile (avc1) / Flash"},
    {3, L"ORVO (Q264)"},
    {4, L"iPod (avc1)"},
    {5, L"PSP (avc1)"},
    {6, L"Baseline Profile (h264)"},
    {7, L"Baseline Profile (avc1) / Flash"},
    {8, L"Baseline Profile (RTP Packetized)"},
    {9, L"Main Profile (RTP Packetized)"},
    {10, L"iPad (avc1)"},
    {11, L"High Profile (h264)"},
    {12, L"High Profile (avc1) / Flash"},
};

// Without high, stored format 12 selects -1 in the full list and row 0 in the restricted one.
OutputFormatList BuildOutputFormatList(int restrictFormats, int capability, int outputFormat) {
    OutputFormatList list;
    const bool high = capability != 0;
    if (restrictFormats != 1) {
        const int rows = high ? 13 : 11;
        for (int i = 0; i < rows; ++i) list.items.push_back(kOutputFormatTable[i].name);
        list.selected = outputFormat >= 0 && outputFormat < rows ? outputFormat : -1;
        return list;
    }
    list.items.push_back(kOutputFormatTable[2].name);
    list.items.push_back(kOutputFormatTable[7].name);
    if (high) list.items.push_back(kOutputFormatTable[12].name);
    list.selected = outputFormat == 7 ? 1 : (outputFormat == 12 && high) ? 2 : 0;
    return list;
}

int OutputFormatForName(const std::wstring& name) {
    for (const OutputFormatEntry& row : kOutputFormatTable)
        if (name == row.name) return row.value;
    return 0;
}
