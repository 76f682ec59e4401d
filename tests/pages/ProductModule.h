#pragma once
// The product module of this build, as a Windows path.
#include <string>

inline std::wstring ProductModulePath() {
    const std::string path = ENCODER_MODULE_PATH;
    std::wstring wide(path.begin(), path.end());
    for (auto& c : wide)
        if (c == L'/') c = L'\\';
    return L"Z:" + wide;
}
