#pragma once
// Help for a filter's property pages: the maker's web page first, then the
// help file or loose help pages in the folders of the registry value "Path",
// then loose pages beside the module. Everything that leaves the process
// (the shell, HTML Help, message boxes) and every look at files and the
// registry goes through HelpActions, so tests record instead of launching.

#include <string>

#include <windows.h>
#include <ocidl.h>

class HelpActions {
public:
    virtual ~HelpActions() = default;
    // The shell's "open" verb; true when the shell reports success.
    virtual bool OpenDocument(const std::wstring& pathOrAddress) = 0;
    // HTML Help at a topic: the help file's path followed by the topic.
    virtual bool OpenHelpTopic(const std::wstring& fileAndTopic) = 0;
    virtual bool FileExists(const std::wstring& path) = 0;
    virtual void ShowMessage(const std::wstring& caption, const std::wstring& text) = 0;
    // The "Path" value of the help key; false when the key or value is missing.
    virtual bool ReadHelpPath(std::wstring* folders) = 0;
    // The module's own folder, with a trailing backslash.
    virtual std::wstring ModuleFolder() = 0;
};

// The real actions; the module handle names the folder searched last.
HelpActions& SystemHelpActions();
void SetHelpModule(HMODULE module);

// Replaces the help seam (tests); nullptr puts the system actions back.
void SetHelpActions(HelpActions* actions);
HelpActions& CurrentHelpActions();

// 0 opened; -1 nothing found (the user was told); -2 name longer than 260
// characters; -3 name not cleanable, no "Path", or a folder not readable.
// `name` holds 260 characters and may be rewritten by the table of the
// maker's other filters.
int ShowFilterHelp(wchar_t* name, bool transform);
int OpenWebHelp(const wchar_t* name, bool transform);
int OpenHelpTopic(const wchar_t* path);
int OpenHelpDocument(const wchar_t* pathOrAddress);

// The web help address of a filter or transform.
std::wstring WebHelpAddress(const wchar_t* cleanedName, bool transform);

// The help part of a page's PROPPAGEINFO: a task-memory file name.
int SetPageHelpFile(PROPPAGEINFO* info, const wchar_t* name);
