/*
 * Finds and opens the help for a filter name, trying the web page first, then the folders listed
 * in the registry, then the module's own folder, and ending with a message box that names the
 * missing files. ShowFilterHelp drives this chain. Every contact with the system during a lookup
 * goes through the current HelpActions object, so replacing it with SetHelpActions redirects
 * opening, file checks and messages alike. The module handle and the replacement object are plain
 * globals without locking, to be set before a lookup depends on them.
 */
#include "HelpLookup.h"

#include <cwchar>
#include <iterator>
#include <vector>

#include <objbase.h>
#include <shellapi.h>

#include "HelpNames.h"

namespace {

const wchar_t kHelpKey[] = L"SOFTWARE\\ORVO Technologies, Inc.\\DShow\\Help";
const wchar_t kWebHelpBase[] = L"https://help.orvo.example/directshow/4.0";
const wchar_t kFiltersHelpFile[] = L"zvfilters.chm";
const wchar_t kTransformsHelpFile[] = L"ZvTransforms.chm";

// The maker's other filters whose help topics carry another name.
struct HelpNameRow {
    const wchar_t* displayName;
    const wchar_t* topicName;
};
const HelpNameRow kHelpNameTable[4] = {
    {L"ORVO Video Resize", L"ORVO Video Resize Filter"},
    {L"ORVO Audio Mixer", L"ORVO Audio Mixer Filter"},
    {L"ORVO RTP Sender", L"ORVO RTP Network Sender"},
    {L"ORVO RTP Receiver", L"ORVO RTP Network Receiver"},
};

// While this is null, GetModuleFileNameW reports the path of the running executable, so
// ModuleFolder then yields the executable's folder.
HMODULE g_helpModule;

class Win32HelpActions : public HelpActions {
public:
    bool OpenDocument(const std::wstring& target) override {
        HINSTANCE result = ShellExecuteW(nullptr, L"open", target.c_str(), L"", L"", SW_SHOW);
        // ShellExecuteW returns a status dressed as a handle: values above 32 mean success, and
        // lower ones are error codes.
        return reinterpret_cast<INT_PTR>(result) > 32;
    }
    bool OpenHelpTopic(const std::wstring& fileAndTopic) override {
        // HTML Help is bound at run time, so the module needs no import of it.
        typedef HWND(WINAPI * HtmlHelpWProc)(HWND, LPCWSTR, UINT, DWORD_PTR);
        // Loaded at the first call and kept for the life of the process; a failed load is
        // remembered too and not retried.
        static HMODULE control = LoadLibraryW(L"hhctrl.ocx");
        if (control == nullptr) return false;
        auto htmlHelp = reinterpret_cast<HtmlHelpWProc>(reinterpret_cast<void*>(GetProcAddress(control, "HtmlHelpW")));
        if (htmlHelp == nullptr) return false;
        const UINT kDisplayTopic = 0;
        htmlHelp(GetDesktopWindow(), fileAndTopic.c_str(), kDisplayTopic, 0);
        return true;
    }
    bool FileExists(const std::wstring& path) override {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    void ShowMessage(const std::wstring& caption, const std::wstring& text) override {
        MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
    }
    bool ReadHelpPath(std::wstring* folders) override {
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHelpKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        wchar_t buffer[1300 + 1] = {};  // 2600 bytes, and room for a terminator the value may lack
        DWORD type = 0;
        DWORD size = 2600;
        LONG status = RegQueryValueExW(key, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
        // The size comes back in bytes and may or may not count a terminator. Ten characters
        // stored without one give size 20, so the null goes to index 10; a full 2600 bytes puts it
        // at 1300, the spare last element.
        buffer[size / sizeof(wchar_t) < 1300 ? size / sizeof(wchar_t) : 1300] = L'\0';
        *folders = buffer;
        return true;
    }
    std::wstring ModuleFolder() override {
        wchar_t path[MAX_PATH] = {};
        DWORD length = GetModuleFileNameW(g_helpModule, path, MAX_PATH);
        // A length equal to the buffer size means the path was cut off, so it is treated as a
        // failure. The folder otherwise keeps its trailing slash, and callers append a file name
        // directly.
        if (length == 0 || length >= MAX_PATH) return L"";
        std::wstring folder(path, length);
        size_t slash = folder.find_last_of(L"\\/");
        return slash == std::wstring::npos ? L"" : folder.substr(0, slash + 1);
    }
};

HelpActions* g_helpActions;

bool HasAtLeast(const wchar_t* text, size_t characters) {
    return text != nullptr && wcsnlen(text, characters) >= characters;
}

}  // namespace

HelpActions& SystemHelpActions() {
    static Win32HelpActions actions;
    return actions;
}

void SetHelpModule(HMODULE module) { g_helpModule = module; }

// The object is not owned: it must outlive its use here. Null brings back the system actions.
void SetHelpActions(HelpActions* actions) { g_helpActions = actions; }

HelpActions& CurrentHelpActions() { return g_helpActions ? *g_helpActions : SystemHelpActions(); }

std::wstring WebHelpAddress(const wchar_t* cleanedName, bool transform) {
    return std::wstring(kWebHelpBase) + (transform ? L"//multimedia//transforms//" : L"//multimedia//filters//") +
           cleanedName + L".html";
}

// Zero means the request was handed on, not that the topic opened; -1 means a null path or one
// under four characters.
int OpenHelpTopic(const wchar_t* path) {
    if (!HasAtLeast(path, 4)) return -1;
    CurrentHelpActions().OpenHelpTopic(path);
    return 0;
}

int OpenHelpDocument(const wchar_t* pathOrAddress) {
    if (!HasAtLeast(pathOrAddress, 4)) return -1;
    CurrentHelpActions().OpenDocument(pathOrAddress);
    return 0;
}

// Returns -2 for a null or overlong name, -3 when the name cannot be cleaned and -1 when the
// address does not open.
int OpenWebHelp(const wchar_t* name, bool transform) {
    if (name == nullptr || wcsnlen(name, kHelpPathChars + 1) > kHelpPathChars) return -2;
    wchar_t cleaned[kHelpPathChars];
    if (CleanHelpName(name, transform, cleaned) != 0) return -3;
    std::wstring address = WebHelpAddress(cleaned, transform);
    if (address.size() >= kHelpPathChars) address.resize(kHelpPathChars - 1);
    if (address.size() < 4) return -1;
    return CurrentHelpActions().OpenDocument(address) ? 0 : -1;
}

// The name is rewritten in place when the table has a row for it. wcsncpy pads with nulls up to
// its count, so the caller's buffer must hold at least kHelpPathChars characters, however short
// the name is.
int ShowFilterHelp(wchar_t* name, bool transform) {
    if (name == nullptr) return -3;
    for (const HelpNameRow& row : kHelpNameTable) {
        if (_wcsicmp(name, row.displayName) == 0) {
            wcsncpy(name, row.topicName, kHelpPathChars - 1);
            name[kHelpPathChars - 1] = L'\0';
            break;
        }
    }
    if (OpenWebHelp(name, transform) == 0) return 0;
    if (wcsnlen(name, kHelpPathChars + 1) > kHelpPathChars) return -2;
    wchar_t cleaned[kHelpPathChars];
    if (CleanHelpName(name, transform, cleaned) != 0) return -3;
    wchar_t topic[kHelpPathChars];
    wchar_t firstPage[kHelpPathChars];
    wchar_t secondPage[kHelpPathChars];
    MakeHelpFileTopic(cleaned, topic, kHelpPathChars);
    MakeHelpTopicFileName(cleaned, firstPage, false, kHelpPathChars);
    MakeHelpTopicFileName(cleaned, secondPage, true, kHelpPathChars);

    HelpActions& actions = CurrentHelpActions();
    std::wstring folders;
    // Without a readable registry path the search ends here, before the module folder and the
    // message box.
    if (!actions.ReadHelpPath(&folders)) return -3;
    int count = 0;
    CountPathItems(folders.c_str(), L';', &count);
    for (int i = 0; i < count; ++i) {
        wchar_t folder[kHelpPathChars];
        if (GetHelpFolder(folders.c_str(), i, folder) != 0) return -3;
        const std::wstring base = folder;
        const std::wstring helpFile = base + (transform ? kTransformsHelpFile : kFiltersHelpFile);
        // Folder order decides first: a loose page in an earlier folder beats a compiled help file
        // in a later one. Within one folder the compiled file wins.
        if (actions.FileExists(helpFile)) {
            OpenHelpTopic((helpFile + topic).c_str());
            return 0;
        }
        for (const wchar_t* page : {firstPage, secondPage}) {
            if (actions.FileExists(base + page)) {
                OpenHelpDocument((base + page).c_str());
                return 0;
            }
        }
    }
    const std::wstring moduleFolder = actions.ModuleFolder();
    for (const wchar_t* page : {firstPage, secondPage}) {
        if (!moduleFolder.empty() && actions.FileExists(moduleFolder + page)) {
            OpenHelpDocument((moduleFolder + page).c_str());
            return 0;
        }
    }
    wchar_t text[1024];
    std::swprintf(text, std::size(text),
                  L"The following help files were not found in the help path(s): \n\n- ...\\%ls\n- ...\\%ls\n- "
                  L"...\\zvfilters.chm\n",
                  firstPage, secondPage);
    actions.ShowMessage(name, text);
    return -1;
}

int SetPageHelpFile(PROPPAGEINFO* info, const wchar_t* name) {
    if (info == nullptr) return 0;
    info->pszDocString = nullptr;
    info->dwHelpContext = 0;
    // The caller of GetPageInfo frees this string with CoTaskMemFree, so it must come from the COM
    // task allocator. If allocation fails the field stays null and the result is still 0.
    info->pszHelpFile = static_cast<LPOLESTR>(CoTaskMemAlloc(kHelpPathChars * sizeof(wchar_t)));
    if (info->pszHelpFile == nullptr) return 0;
    info->pszHelpFile[0] = L'\0';
    if (name != nullptr) MakePageInfoHelpFile(name, info->pszHelpFile, kHelpPathChars);
    return 0;
}
