/*
 * Exercises writing trace text to disk: the byte order mark, appending, the fallback for a path
 * that is really a folder, and files that cannot be opened. The fixture owns the path buffer and
 * the fallback flag that WriteTraceFile receives, so the tests can also check what the call
 * changed in them.
 */
#include "TraceFile.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <thread>

namespace {

const std::string kBom = "\xEF\xBB\xBF";

class WriteTraceFileTest : public ::testing::Test {
protected:
    void SetPath(const std::wstring& value) {
        // wcsncpy adds no terminator when the text fills the space, so the last element is set by
        // hand.
        wcsncpy(path_, value.c_str(), kTraceFilePathSize - 1);
        path_[kTraceFilePathSize - 1] = L'\0';
    }
    void Write(const std::string& text) {
        WriteTraceFile(path_, &fallbackAllowed_, reinterpret_cast<const BYTE*>(text.data()),
                       static_cast<int>(text.size()));
    }

    testsupport::TempFolder folder_;
    wchar_t path_[kTraceFilePathSize] = {};
    // 1 while the folder fallback may still be used; a write that uses it sets this to 0.
    LONG fallbackAllowed_ = 1;
};

TEST_F(WriteTraceFileTest, NewFileGetsTheMarkOnceAndTextIsAppended) {
    SetPath(folder_.Child(L"trace.txt"));
    Write("ab");
    Write("cd");
    EXPECT_EQ(kBom + "abcd", testsupport::ReadWholeFile(path_));
    EXPECT_EQ(1, fallbackAllowed_);
}

// The mark belongs only at the start of a file, so a single existing byte is enough to suppress
// it.
TEST_F(WriteTraceFileTest, FileWithTextGetsNoMark) {
    SetPath(folder_.Child(L"trace.txt"));
    HANDLE file = CreateFileW(path_, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    WriteFile(file, "x", 1, &written, nullptr);
    CloseHandle(file);
    Write("y");
    EXPECT_EQ("xy", testsupport::ReadWholeFile(path_));
}

TEST_F(WriteTraceFileTest, PathThatIsAFolderGetsTheFileInside) {
    const std::wstring original = folder_.Child(L"trace.txt");
    SetPath(original);
    ASSERT_TRUE(CreateDirectoryW(path_, nullptr));
    Write("inside");
    // The buffer itself is rewritten, so later writes go straight to the file inside the folder.
    EXPECT_EQ(original + L"\\trace.txt", std::wstring(path_));
    EXPECT_EQ(0, fallbackAllowed_);
    EXPECT_EQ(kBom + "inside", testsupport::ReadWholeFile(original + L"\\trace.txt"));
}

TEST_F(WriteTraceFileTest, FolderFallbackIsUsedOnlyOnce) {
    const std::wstring original = folder_.Child(L"trace.txt");
    SetPath(original);
    ASSERT_TRUE(CreateDirectoryW(path_, nullptr));
    // Puts the flag in the state that an earlier fallback leaves behind.
    fallbackAllowed_ = 0;
    Write("dropped");
    EXPECT_EQ(original, std::wstring(path_));
    EXPECT_EQ("", testsupport::ReadWholeFile(original + L"\\trace.txt"));
}

TEST_F(WriteTraceFileTest, FileThatCannotBeOpenedGetsNothing) {
    const std::wstring missing = folder_.Child(L"missing\\trace.txt");
    SetPath(missing);
    Write("dropped");
    EXPECT_EQ(missing, std::wstring(path_));
    // A missing parent folder is not the fallback case: the flag is kept, and the folder is not
    // created.
    EXPECT_EQ(1, fallbackAllowed_);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder_.Child(L"missing").c_str()));
}

TEST_F(WriteTraceFileTest, FileHeldBySomeoneElseIsRetriedThenGivenUp) {
    SetPath(folder_.Child(L"trace.txt"));
    // Share mode 0 makes every other attempt to open the file fail until this handle is closed.
    HANDLE held = CreateFileW(path_, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    Write("dropped");  // gives up after its second of retries
    // Released while the writer retries: the text gets in.
    std::thread releaser([held] {
        // Well inside the second that the writer spends on retries.
        Sleep(100);
        CloseHandle(held);
    });
    Write("later");
    releaser.join();
    EXPECT_EQ(kBom + "later", testsupport::ReadWholeFile(path_));
}

// A path ending in a separator has no file name to repeat, so it is refused. The long path has 3 +
// 200 + 1 + 40 = 244 characters and would grow by 41 to 285, which is refused too. A refused path
// must stay unchanged.
TEST(MoveTraceFileIntoFolder, KeepsTheNameInsideAFolderOfTheFullName) {
    struct Case {
        std::wstring path;
        bool moved;
        std::wstring result;
    };
    const Case cases[] = {
        {L"c:\\logs\\ORVOTrace.txt", true, L"c:\\logs\\ORVOTrace.txt\\ORVOTrace.txt"},
        {L"c:/logs/t", true, L"c:/logs/t\\t"},
        {L"t.txt", true, L"t.txt\\t.txt"},
        {L"c:\\logs\\", false, L"c:\\logs\\"},
        {L"c:\\" + std::wstring(200, L'a') + L"\\" + std::wstring(40, L'b'), false,
         L"c:\\" + std::wstring(200, L'a') + L"\\" + std::wstring(40, L'b')},
    };
    for (const Case& c : cases) {
        wchar_t path[kTraceFilePathSize];
        wcscpy(path, c.path.c_str());
        EXPECT_EQ(c.moved, MoveTraceFileIntoFolder(path));
        EXPECT_EQ(c.result, std::wstring(path));
    }
}

}  // namespace
