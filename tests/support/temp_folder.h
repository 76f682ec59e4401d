#pragma once
#include <string>

namespace testsupport {

// A fresh, empty folder in the Windows temporary folder, removed with
// everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& path() const { return path_; }
    std::wstring Child(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

// Reads a whole file; empty when it cannot be opened.
std::string ReadWholeFile(const std::wstring& path);

}  // namespace testsupport
