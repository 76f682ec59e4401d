#include <gtest/gtest.h>

#include <string>

#include "HelpNames.h"

TEST(CleanHelpName, DerivesTheNamesOfTheHelpFiles) {
    struct Case { const wchar_t* name; bool transform; const wchar_t* cleaned; } cases[] = {
        {L"ORVO H264 Encoder (4.0)", false, L"ORVOH264Encoder(4.0)"},
        {L"Video Resize MF Transform", true, L"VideoResizeTransform"},
        {L"Video Resize MF Transform", false, L"VideoResizeMFTransform"},
        {L"a\\b/c:d*e?f\"g<h>i|j", false, L"abcdefghij"},
        {L" MF ", true, L""},
        {L"MF Transform", true, L"MFTransform"},  // the group must lie wholly inside
        {L"", false, L""},
    };
    for (const auto& c : cases) {
        wchar_t cleaned[kHelpPathChars];
        ASSERT_EQ(CleanHelpName(c.name, c.transform, cleaned), 0);
        EXPECT_STREQ(cleaned, c.cleaned) << c.name;
    }
    wchar_t text[kHelpPathChars];
    MakeHelpFileTopic(L"ORVOH264Encoder(4.0)", text, kHelpPathChars);
    EXPECT_STREQ(text, L"::/Filters/ORVOH264Encoder(4.0).htm");
    MakeHelpTopicFileName(L"ORVOH264Encoder(4.0)", text, false, kHelpPathChars);
    EXPECT_STREQ(text, L"Filters\\ORVOH264Encoder(4.0).htm");
    MakeHelpTopicFileName(L"ORVOH264Encoder(4.0)", text, true, kHelpPathChars);
    EXPECT_STREQ(text, L"Filters\\ORVOH264Encoder(4.0)_UI.htm");
    MakePageInfoHelpFile(L"ORVO H264 Encoder (4.0)", text, kHelpPathChars);
    EXPECT_STREQ(text, L"ORVOH264Encoder(4.0).htm");
    MakePageInfoHelpFile(L"Video Resize MF Transform", text, kHelpPathChars);
    EXPECT_STREQ(text, L"VideoResizeMFTransform.htm");
}

TEST(HelpTextFunctions, RefuseNullPointersAndCutLongTexts) {
    wchar_t out[kHelpPathChars];
    int count = 0;
    EXPECT_EQ(RemoveChar(nullptr, L' ', out), -1);
    EXPECT_EQ(RemoveInvalidFileNameChars(L"a", nullptr), -1);
    EXPECT_EQ(RemoveMfTag(nullptr, out), -1);
    EXPECT_EQ(CountPathItems(nullptr, L';', &count), -1);
    EXPECT_EQ(GetPathItem(nullptr, 0, L';', out), -1);
    EXPECT_EQ(MakeHelpTopicFileName(nullptr, out, false, kHelpPathChars), -1);
    const std::wstring longName(400, L'x');
    ASSERT_EQ(RemoveChar(longName.c_str(), L' ', out), 0);
    EXPECT_EQ(std::wstring(out).size(), size_t(kHelpPathChars - 1));
    wchar_t small[8];
    MakeHelpTopicFileName(L"Name", small, false, 8);
    EXPECT_STREQ(small, L"Filters");
}

TEST(HelpPath, SplitsTheFolderList) {
    struct Case { const wchar_t* list; int count; } counts[] = {
        {L"", 0}, {L"C:\\Help", 1}, {L"C:\\Help;", 1}, {L"C:\\Help;D:\\Docs\\;", 2}, {L"a;;b", 3}, {L";", 1},
    };
    for (const auto& c : counts) {
        int count = -7;
        ASSERT_EQ(CountPathItems(c.list, L';', &count), 0);
        EXPECT_EQ(count, c.count) << c.list;
    }
    const wchar_t* list = L"C:\\Help;D:\\Docs\\;";
    wchar_t folder[kHelpPathChars];
    ASSERT_EQ(GetHelpFolder(list, 0, folder), 0);
    EXPECT_STREQ(folder, L"C:\\Help\\");
    ASSERT_EQ(GetHelpFolder(list, 1, folder), 0);
    EXPECT_STREQ(folder, L"D:\\Docs\\");
    EXPECT_EQ(GetHelpFolder(list, 2, folder), -2);
    EXPECT_EQ(GetPathItem(list, -1, L';', folder), -2);
    ASSERT_EQ(GetPathItem(L"a;;b", 1, L';', folder), 0);
    EXPECT_STREQ(folder, L"");
    const std::wstring longItem = std::wstring(300, L'y') + L";z";
    ASSERT_EQ(GetPathItem(longItem.c_str(), 0, L';', folder), 0);
    EXPECT_EQ(std::wstring(folder).size(), 259u);
    ASSERT_EQ(GetPathItem(longItem.c_str(), 1, L';', folder), 0);
    EXPECT_STREQ(folder, L"z");
}
