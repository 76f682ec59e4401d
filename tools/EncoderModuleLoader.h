// The product module as the hosts load it: the path given, or the module
// beside the host (an installed layout) or in the build tree.
#pragma once

#include <windows.h>

#include <string>

// The folder of this program, with its separator.
inline std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    const size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"" : folder.substr(0, slash + 1);
}

inline HMODULE LoadEncoderModule(const std::wstring& requested) {
    if (!requested.empty()) return LoadLibraryW(requested.c_str());
    const std::wstring folder = ProgramFolder();
    for (const wchar_t* candidate : {L"QVH264Encoder.ax", L"..\\..\\filter\\module\\QVH264Encoder.ax"})
        if (HMODULE module = LoadLibraryW((folder + candidate).c_str())) return module;
    return nullptr;
}
