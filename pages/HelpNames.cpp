/*
 * Turns a filter's display name into the file names and topics its help is looked up by, and takes
 * single folders out of a separated list. CleanHelpName chains the removal steps, and the two
 * topic builders expect its result, while MakePageInfoHelpFile does the cleaning itself. Results
 * are built in a std::wstring first and reach the caller's buffer through CopyCut, which shortens
 * them silently: the answer is still 0 after a cut.
 */
#include "HelpNames.h"

#include <cwchar>
#include <string>

// Copies text into a buffer of `chars` characters, cut to fit.
static void CopyCut(const std::wstring& text, wchar_t* destination, size_t chars) {
    // Without this test chars - 1 would wrap round to a huge size and the terminator would be
    // written outside the buffer.
    if (chars == 0) return;
    size_t n = text.size() < chars - 1 ? text.size() : chars - 1;
    text.copy(destination, n);
    // copy() writes no terminator, and n is at most chars - 1, so there is room for it: 259
    // characters and the null in a buffer of 260.
    destination[n] = L'\0';
}

int RemoveChar(const wchar_t* source, wchar_t character, wchar_t* destination) {
    if (source == nullptr || destination == nullptr) return -1;
    std::wstring kept;
    for (const wchar_t* p = source; *p; ++p)
        if (*p != character) kept.push_back(*p);
    CopyCut(kept, destination, kHelpPathChars);
    return 0;
}

int RemoveInvalidFileNameChars(const wchar_t* source, wchar_t* destination) {
    if (source == nullptr || destination == nullptr) return -1;
    std::wstring kept;
    for (const wchar_t* p = source; *p; ++p)
        if (!std::wcschr(L"\\/:*?\"<>|", *p)) kept.push_back(*p);
    CopyCut(kept, destination, kHelpPathChars);
    return 0;
}

int RemoveMfTag(const wchar_t* source, wchar_t* destination) {
    if (source == nullptr || destination == nullptr) return -1;
    std::wstring text = source;
    // The search starts at the front again after each erase, so a group formed by the joined
    // halves goes too: "X M MF F Y" becomes "X MF Y" and then "XY".
    for (size_t at; (at = text.find(L" MF ")) != std::wstring::npos;) text.erase(at, 4);
    CopyCut(text, destination, kHelpPathChars);
    return 0;
}

int CleanHelpName(const wchar_t* name, bool transform, wchar_t* destination) {
    if (name == nullptr || destination == nullptr) return -1;
    wchar_t step[kHelpPathChars];
    wchar_t noBlanks[kHelpPathChars];
    // The group must go while its blanks are still there to match. "A MF B: C" ends as "ABC" for a
    // transform and as "AMFBC" otherwise.
    if (transform) {
        RemoveMfTag(name, step);
    } else {
        CopyCut(name, step, kHelpPathChars);
    }
    RemoveChar(step, L' ', noBlanks);
    return RemoveInvalidFileNameChars(noBlanks, destination);
}

int MakeHelpTopicFileName(const wchar_t* cleanedName, wchar_t* destination, bool userInterfacePage,
                          size_t destinationChars) {
    if (cleanedName == nullptr || destination == nullptr) return -1;
    std::wstring text = std::wstring(L"Filters\\") + cleanedName + (userInterfacePage ? L"_UI" : L"") + L".htm";
    CopyCut(text, destination, destinationChars);
    return 0;
}

int MakeHelpFileTopic(const wchar_t* cleanedName, wchar_t* destination, size_t destinationChars) {
    if (cleanedName == nullptr || destination == nullptr) return -1;
    CopyCut(std::wstring(L"::/Filters/") + cleanedName + L".htm", destination, destinationChars);
    return 0;
}

int MakePageInfoHelpFile(const wchar_t* name, wchar_t* destination, size_t destinationChars) {
    if (name == nullptr || destination == nullptr) return -1;
    wchar_t cleaned[kHelpPathChars];
    if (CleanHelpName(name, false, cleaned) != 0) return -1;
    CopyCut(std::wstring(cleaned) + L".htm", destination, destinationChars);
    return 0;
}

// An empty item between two separators counts: "a;;b" has three items, "a;" has one and an empty
// list has none.
int CountPathItems(const wchar_t* list, wchar_t separator, int* count) {
    if (list == nullptr || count == nullptr) return -1;
    int n = 0;
    for (const wchar_t* p = list; *p;) {
        ++n;
        const wchar_t* end = std::wcschr(p, separator);
        if (end == nullptr) break;
        p = end + 1;
    }
    *count = n;
    return 0;
}

int GetPathItem(const wchar_t* list, int index, wchar_t separator, wchar_t* destination) {
    if (list == nullptr || destination == nullptr) return -1;
    int count = 0;
    CountPathItems(list, separator, &count);
    // Past this check at least `index` separators are known to exist, so wcschr in the loop below
    // cannot return null.
    if (index < 0 || index >= count) return -2;
    const wchar_t* p = list;
    for (int i = 0; i < index; ++i) p = std::wcschr(p, separator) + 1;
    const wchar_t* end = std::wcschr(p, separator);
    std::wstring item = end ? std::wstring(p, end) : std::wstring(p);
    CopyCut(item, destination, kHelpPathChars);
    return 0;
}

int GetHelpFolder(const wchar_t* list, int index, wchar_t* destination) {
    wchar_t item[kHelpPathChars];
    int result = GetPathItem(list, index, L';', item);
    if (result != 0) return result;
    std::wstring folder = item;
    // The empty case is tested first because back() needs a character; such an item becomes a lone
    // backslash.
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    CopyCut(folder, destination, kHelpPathChars);
    return 0;
}
