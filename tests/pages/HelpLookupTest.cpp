#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include <objbase.h>

#include "HelpLookup.h"

namespace {

// Files that "exist", a "Path" value, and every call that would leave the process.
class RecordingHelpActions : public HelpActions {
public:
    bool OpenDocument(const std::wstring& target) override {
        calls.push_back(L"open " + target);
        return target.find(L"https:") == 0 ? webOpens : true;
    }
    bool OpenHelpTopic(const std::wstring& fileAndTopic) override {
        calls.push_back(L"topic " + fileAndTopic);
        return true;
    }
    bool FileExists(const std::wstring& path) override { return files.count(path) != 0; }
    void ShowMessage(const std::wstring& caption, const std::wstring& text) override {
        calls.push_back(L"message " + caption + L": " + text);
    }
    bool ReadHelpPath(std::wstring* folders) override {
        if (!hasPath) return false;
        *folders = path;
        return true;
    }
    std::wstring ModuleFolder() override { return L"C:\\Module\\"; }

    bool webOpens = false;
    bool hasPath = true;
    std::wstring path = L"C:\\Help;D:\\Docs\\;";
    std::set<std::wstring> files;
    std::vector<std::wstring> calls;
};

struct HelpSeam : ::testing::Test {
    void SetUp() override { SetHelpActions(&actions); }
    void TearDown() override { SetHelpActions(nullptr); }
    int Show(const wchar_t* name, bool transform = false) {
        wchar_t buffer[260];
        wcsncpy(buffer, name, 259);
        buffer[259] = L'\0';
        return ShowFilterHelp(buffer, transform);
    }
    RecordingHelpActions actions;
};

const wchar_t kEncoder[] = L"ORVO H264 Encoder (4.0)";
const wchar_t kWebPage[] = L"open https://help.orvo.example/directshow/4.0//multimedia//filters//ORVOH264Encoder(4.0).html";

}  // namespace

TEST_F(HelpSeam, TheWebPageComesFirst) {
    actions.webOpens = true;
    actions.files = {L"C:\\Help\\zvfilters.chm"};
    EXPECT_EQ(Show(kEncoder), 0);
    EXPECT_EQ(actions.calls, std::vector<std::wstring>{kWebPage});
}

TEST_F(HelpSeam, FoldersAreSearchedInOrderEachFully) {
    struct Case {
        std::set<std::wstring> files;
        bool transform;
        const wchar_t* opened;
    } cases[] = {
        {{L"C:\\Help\\zvfilters.chm"}, false, L"topic C:\\Help\\zvfilters.chm::/Filters/ORVOH264Encoder(4.0).htm"},
        // The first folder's loose page beats the second folder's help file.
        {{L"C:\\Help\\Filters\\ORVOH264Encoder(4.0).htm", L"D:\\Docs\\zvfilters.chm"}, false,
         L"open C:\\Help\\Filters\\ORVOH264Encoder(4.0).htm"},
        {{L"D:\\Docs\\Filters\\ORVOH264Encoder(4.0)_UI.htm"}, false,
         L"open D:\\Docs\\Filters\\ORVOH264Encoder(4.0)_UI.htm"},
        {{L"D:\\Docs\\ZvTransforms.chm", L"D:\\Docs\\zvfilters.chm"}, true,
         L"topic D:\\Docs\\ZvTransforms.chm::/Filters/ORVOH264Encoder(4.0).htm"},
        // Beside the module only the loose pages are looked for.
        {{L"C:\\Module\\zvfilters.chm", L"C:\\Module\\Filters\\ORVOH264Encoder(4.0)_UI.htm"}, false,
         L"open C:\\Module\\Filters\\ORVOH264Encoder(4.0)_UI.htm"},
    };
    for (const auto& c : cases) {
        actions.files = c.files;
        actions.calls.clear();
        EXPECT_EQ(Show(kEncoder, c.transform), 0) << c.opened;
        ASSERT_EQ(actions.calls.size(), 2u) << c.opened;
        EXPECT_EQ(actions.calls[1], c.opened);
    }
}

TEST_F(HelpSeam, NothingFoundTellsTheUserWhichFiles) {
    EXPECT_EQ(Show(kEncoder), -1);
    ASSERT_EQ(actions.calls.size(), 2u);
    EXPECT_EQ(actions.calls[1],
              std::wstring(L"message ") + kEncoder +
                  L": The following help files were not found in the help path(s): \n\n- "
                  L"...\\Filters\\ORVOH264Encoder(4.0).htm\n- ...\\Filters\\ORVOH264Encoder(4.0)_UI.htm\n- "
                  L"...\\zvfilters.chm\n");
}

TEST_F(HelpSeam, WithoutThePathValueTheModuleFolderIsNotSearched) {
    actions.hasPath = false;
    actions.files = {L"C:\\Module\\Filters\\ORVOH264Encoder(4.0).htm"};
    EXPECT_EQ(Show(kEncoder), -3);
    EXPECT_EQ(actions.calls, std::vector<std::wstring>{kWebPage});
}

TEST_F(HelpSeam, NamesOfTheMakersOtherFiltersAreRewritten) {
    wchar_t name[260] = L"orvo video resize";
    actions.webOpens = true;
    EXPECT_EQ(ShowFilterHelp(name, false), 0);
    EXPECT_STREQ(name, L"ORVO Video Resize Filter");
    EXPECT_EQ(actions.calls[0],
              L"open https://help.orvo.example/directshow/4.0//multimedia//filters//ORVOVideoResizeFilter.html");
}

TEST_F(HelpSeam, ShortOrMissingTargetsAreRefused) {
    EXPECT_EQ(OpenHelpTopic(nullptr), -1);
    EXPECT_EQ(OpenHelpTopic(L"a.c"), -1);
    EXPECT_EQ(OpenHelpDocument(L""), -1);
    EXPECT_EQ(OpenHelpDocument(L"x.ht"), 0);
    const std::wstring tooLong(261, L'n');
    EXPECT_EQ(OpenWebHelp(tooLong.c_str(), false), -2);
    EXPECT_EQ(OpenWebHelp(nullptr, false), -2);
    EXPECT_EQ(WebHelpAddress(L"VideoResizeTransform", true),
              L"https://help.orvo.example/directshow/4.0//multimedia//transforms//VideoResizeTransform.html");
    EXPECT_EQ(actions.calls, std::vector<std::wstring>{L"open x.ht"});
}

TEST(SetPageHelpFile, NamesThePagesHelpFileInTaskMemory) {
    PROPPAGEINFO info{};
    info.pszDocString = reinterpret_cast<LPOLESTR>(1);
    info.dwHelpContext = 7;
    EXPECT_EQ(SetPageHelpFile(&info, L"ORVO H264 Encoder (4.0)"), 0);
    EXPECT_EQ(info.pszDocString, nullptr);
    EXPECT_EQ(info.dwHelpContext, 0u);
    ASSERT_NE(info.pszHelpFile, nullptr);
    EXPECT_STREQ(info.pszHelpFile, L"ORVOH264Encoder(4.0).htm");
    CoTaskMemFree(info.pszHelpFile);
}
