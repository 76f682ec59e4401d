/*
 * Appends a block of trace text to the file, opening and closing it for each write. If access is
 * denied, the path may be turned into a folder with the file inside it, and the caller's path
 * buffer changes to match. Files in use elsewhere are retried for about a second.
 */
#include "TraceFile.h"

#include <cwchar>

namespace {

HANDLE OpenTraceFile(const wchar_t* path) {
    // OPEN_ALWAYS keeps existing text. Others may read meanwhile, but a second writer gets a
    // sharing violation.
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Access is denied to a folder; also where a file may not be created but a
// folder may. Either way the file can live inside a folder of that name.
bool UsePathAsFolder(wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    const bool folder = attributes == INVALID_FILE_ATTRIBUTES ? CreateDirectoryW(path, nullptr) != FALSE
                                                              : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return folder && MoveTraceFileIntoFolder(path);
}

void WriteAll(HANDLE file, const BYTE* data, int length) {
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart == 0) {
        static const BYTE kUtf8Mark[3] = {0xEF, 0xBB, 0xBF};
        DWORD written = 0;
        WriteFile(file, kUtf8Mark, sizeof kUtf8Mark, &written, nullptr);
    }
    LARGE_INTEGER zero = {};
    // A newly opened file is positioned at its start, so without this the text would overwrite
    // older lines.
    SetFilePointerEx(file, zero, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, data, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace

// Repeats the last path part: "c:\T.txt" becomes "c:\T.txt\T.txt", needing 8 + 1 + 5 + 1 = 15
// characters with the NUL. A path without a last part, or one that would not fit, is left
// unchanged.
bool MoveTraceFileIntoFolder(wchar_t* path) {
    const size_t length = wcslen(path);
    size_t nameStart = length;
    while (nameStart > 0 && path[nameStart - 1] != L'\\' && path[nameStart - 1] != L'/') --nameStart;
    const size_t nameLength = length - nameStart;
    if (nameLength == 0 || length + 1 + nameLength + 1 > kTraceFilePathSize) return false;
    wchar_t name[kTraceFilePathSize];
    wmemcpy(name, path + nameStart, nameLength);
    path[length] = L'\\';
    wmemcpy(path + length + 1, name, nameLength);
    path[length + 1 + nameLength] = L'\0';
    return true;
}

void WriteTraceFile(wchar_t* path, LONG* folderFallbackAllowed, const BYTE* data, int length) {
    const DWORD deadline = GetTickCount() + 1000;
    HANDLE file = OpenTraceFile(path);
    while (file == INVALID_HANDLE_VALUE && *folderFallbackAllowed) {
        // Read at once, before the calls in UsePathAsFolder can replace it.
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && UsePathAsFolder(path)) {
            *folderFallbackAllowed = 0;
            file = OpenTraceFile(path);
            break;
        }
        // The signed difference stays right when the tick count wraps.
        if (static_cast<LONG>(GetTickCount() - deadline) >= 0 ||
            (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION))
            break;
        Sleep(1);
        file = OpenTraceFile(path);
    }
    if (file == INVALID_HANDLE_VALUE) return;  // nothing to report to: the text is dropped
    WriteAll(file, data, length);
    CloseHandle(file);
}
