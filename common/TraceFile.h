#pragma once
// Writing trace text to the trace file. The file is opened for each write and
// closed again, so that others can read it between writes.

#include <windows.h>

const size_t kTraceFilePathSize = 260;  // wide characters, with the NUL

// Appends the bytes to the file at path (an array of kTraceFilePathSize),
// starting a new file with a UTF-8 byte-order mark. Retries a file held by
// someone else for up to a second. While folderFallbackAllowed is set, a path
// that is (or can be made) a folder is changed to a file of the same name
// inside it, and the flag is cleared. A file that cannot be opened gets nothing.
void WriteTraceFile(wchar_t* path, LONG* folderFallbackAllowed, const BYTE* data, int length);

// "x\\name.ext" becomes "x\\name.ext\\name.ext"; false when it would not fit.
bool MoveTraceFileIntoFolder(wchar_t* path);
