#pragma once
// The settings page's output-format list: which formats it offers for the
// filter's capabilities and restriction, and how a stored format selects.

#include <string>
#include <vector>

#include "OutputFormats.h"  // the filter's formats and kOutputFormatCount

struct OutputFormatEntry {
    int value;
    const wchar_t* name;
};
extern const OutputFormatEntry kOutputFormatTable[kOutputFormatCount];

struct OutputFormatList {
    std::vector<std::wstring> items;
    int selected = 0;
};

// restrictFormats 1 offers the avc1 / Flash formats only; the High Profile
// formats need a hardware capability (capability not 0).
OutputFormatList BuildOutputFormatList(int restrictFormats, int capability, int outputFormat);

// The format whose name is exactly `name`; 0 when none is.
int OutputFormatForName(const std::wstring& name);
