#pragma once
// The names the help lookup derives from a filter's display name, and the
// list of help folders kept in the registry value "Path".

#include <cstddef>

constexpr int kHelpPathChars = 260;

// Each answers -1 for a null pointer. Destinations hold kHelpPathChars
// characters unless a size is given; longer results are cut there.
int RemoveChar(const wchar_t* source, wchar_t character, wchar_t* destination);
// Drops \ / : * ? " < > |.
int RemoveInvalidFileNameChars(const wchar_t* source, wchar_t* destination);
// Drops every " MF " group lying wholly inside the text.
int RemoveMfTag(const wchar_t* source, wchar_t* destination);

// The cleaned name: for a transform the " MF " groups first, then blanks and
// the characters no file name may hold.
int CleanHelpName(const wchar_t* name, bool transform, wchar_t* destination);

// "Filters\<cleaned>.htm" or, with the flag, "Filters\<cleaned>_UI.htm".
int MakeHelpTopicFileName(const wchar_t* cleanedName, wchar_t* destination, bool userInterfacePage,
                          size_t destinationChars);
// "::/Filters/<cleaned>.htm", the topic inside the help file.
int MakeHelpFileTopic(const wchar_t* cleanedName, wchar_t* destination, size_t destinationChars);
// "<cleaned>.htm" without the " MF " removal, for the page information.
int MakePageInfoHelpFile(const wchar_t* name, wchar_t* destination, size_t destinationChars);

// Items of a separated list; a separator at the end opens no further item.
int CountPathItems(const wchar_t* list, wchar_t separator, int* count);
// Item `index`, up to the next separator, at most 259 characters; -2 when
// the list has fewer items.
int GetPathItem(const wchar_t* list, int index, wchar_t separator, wchar_t* destination);
// The same item as a folder ending with a backslash.
int GetHelpFolder(const wchar_t* list, int index, wchar_t* destination);
