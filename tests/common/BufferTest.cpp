/*
 * Checks a growable byte buffer: exact growth, unchanged contents after refused or failed calls,
 * formatted text, swapping, BSTR conversion and destruction. Tests of raw bytes mostly use
 * TestBuffer, whose reallocation goes through a file-level counter and failure switch that the
 * fixture resets around each test. Text calls store the terminating NUL as part of the length, so
 * expected strings are built with an explicit size. CBuffer and CHeapBuffer do not obey the
 * switch.
 */
#include "Buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// An allocator whose reallocation can be made to fail on demand.
bool g_failReallocation = false;
// Failed attempts count too, because the increment comes before the switch is read.
int g_reallocations = 0;
void TestFree(void* data) { free(data); }
// A simulated failure returns null without touching the old block, as realloc itself does, so the
// buffer still owns valid data afterwards.
void* TestRealloc(void* data, int size) {
    ++g_reallocations;
    return g_failReallocation ? nullptr : realloc(data, static_cast<size_t>(size));
}

class TestBuffer : public CBaseBuffer {
public:
    TestBuffer() : CBaseBuffer(TestFree, TestRealloc) {}
};

class BufferFixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_failReallocation = false;
        g_reallocations = 0;
    }
    // Runs even after an ASSERT has ended a test early, so the failure switch cannot leak into the
    // next test.
    void TearDown() override { g_failReallocation = false; }
    // Takes the size from Length() instead of stopping at a NUL, so inner and trailing NULs show
    // up in comparisons.
    static std::string Text(const CBaseBuffer& b) {
        return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
    }
};

TEST_F(BufferFixture, GrowsExactlyAndKeepsCapacityOnClear) {
    TestBuffer b;
    EXPECT_EQ(nullptr, b.Data());
    ASSERT_EQ(S_OK, b.Append("abc", 3));
    EXPECT_EQ(3, b.Length());
    EXPECT_EQ(3, b.Capacity());
    ASSERT_EQ(S_OK, b.Append("de", 2));
    // Growth is exact: 3 + 2 gives 5, with no rounding up or doubling.
    EXPECT_EQ(5, b.Capacity());
    EXPECT_EQ("abcde", Text(b));
    b.Clear();
    EXPECT_EQ(0, b.Length());
    EXPECT_EQ(5, b.Capacity());
    // Counting from here leaves out the appends above. Reserve(5) equals the capacity and
    // Reserve(1) lies below it, so neither may grow or shrink the block.
    const int before = g_reallocations;
    EXPECT_TRUE(b.Reserve(5));
    EXPECT_TRUE(b.Reserve(1));
    EXPECT_EQ(before, g_reallocations) << "Reserve within the capacity must not reallocate";
    b.FreeData();
    EXPECT_EQ(nullptr, b.Data());
    EXPECT_EQ(0, b.Capacity());
}

TEST_F(BufferFixture, EmptyAppendChangesNothing) {
    TestBuffer b;
    // A null source is accepted when the size is 0; with a positive size Append answers E_POINTER.
    EXPECT_EQ(S_OK, b.Append(nullptr, 0));
    EXPECT_EQ(S_OK, b.Append("x", 0));
    EXPECT_EQ(0, b.Length());
    EXPECT_EQ(nullptr, b.Data());
}

TEST_F(BufferFixture, AssignCopiesOrZeroFills) {
    TestBuffer b;
    ASSERT_EQ(S_OK, b.Assign("hello", 5));
    EXPECT_EQ("hello", Text(b));
    // A null source with a positive size means zero fill for Assign. The old five bytes are
    // replaced, so the length drops to 3.
    ASSERT_EQ(S_OK, b.Assign(nullptr, 3));
    EXPECT_EQ(std::string(3, '\0'), Text(b));
}

TEST_F(BufferFixture, WritePointerAndExtendDoNotChangeLength) {
    TestBuffer b;
    ASSERT_EQ(S_OK, b.Append("ab", 2));
    BYTE* p = nullptr;
    // Makes room for 4 bytes behind the 2 in use and points at the first free one. The bytes count
    // as content only once SetLength is called.
    ASSERT_EQ(S_OK, b.GetWritePointer(4, &p));
    EXPECT_EQ(b.Data() + 2, p);
    EXPECT_EQ(2, b.Length());
    memcpy(p, "cdef", 4);
    ASSERT_EQ(S_OK, b.SetLength(6));
    EXPECT_EQ("abcdef", Text(b));
    // The capacity is exactly 2 + 4 = 6, so a length of 7 would cover memory the buffer does not
    // have.
    EXPECT_EQ(E_INVALIDARG, b.SetLength(7));
    // Extend adds to the capacity, not to the length: 6 + 10 = 16.
    ASSERT_EQ(S_OK, b.Extend(10));
    EXPECT_EQ(16, b.Capacity());
    EXPECT_EQ(6, b.Length());
}

// Negative and overflowing sizes fail cleanly and leave the buffer as it was.
TEST_F(BufferFixture, BadSizesFailWithoutTouchingTheBuffer) {
    TestBuffer b;
    ASSERT_EQ(S_OK, b.Append("abc", 3));
    BYTE* p = nullptr;
    EXPECT_EQ(E_INVALIDARG, b.Assign("x", -1));
    EXPECT_EQ(E_INVALIDARG, b.Append("x", -5));
    EXPECT_EQ(E_INVALIDARG, b.Extend(-1));
    EXPECT_EQ(E_INVALIDARG, b.GetWritePointer(-1, &p));
    EXPECT_FALSE(b.Reserve(-1));
    // 3 + INT_MAX does not fit an int. The source holds just two bytes, so the size must be
    // refused before anything is copied.
    EXPECT_EQ(E_OUTOFMEMORY, b.Append("x", INT_MAX));
    EXPECT_EQ(E_OUTOFMEMORY, b.Extend(INT_MAX));
    EXPECT_EQ(E_OUTOFMEMORY, b.GetWritePointer(INT_MAX - 1, &p));
    EXPECT_EQ(E_POINTER, b.Append(nullptr, 2));
    EXPECT_EQ("abc", Text(b));
    EXPECT_EQ(3, b.Capacity());
}

TEST_F(BufferFixture, AllocationFailureLeavesBufferUnchanged) {
    TestBuffer b;
    ASSERT_EQ(S_OK, b.Format("%s", "seed"));
    const BYTE* data = b.Data();
    g_failReallocation = true;
    EXPECT_FALSE(b.Reserve(100));
    EXPECT_EQ(E_OUTOFMEMORY, b.Assign("0123456789", 10));
    EXPECT_EQ(E_OUTOFMEMORY, b.Append("0123456789", 10));
    EXPECT_EQ(E_OUTOFMEMORY, b.Extend(10));
    // The growth failure is what gets reported here, even though the result pointer is null.
    EXPECT_EQ(E_OUTOFMEMORY, b.GetWritePointer(10, nullptr));
    EXPECT_EQ(E_OUTOFMEMORY, b.Format("%s", "a longer text"));
    EXPECT_EQ(E_OUTOFMEMORY, b.AppendFormat("%s", "more text"));
    CBuffer other;
    // This succeeds while the switch is on, since CBuffer does not reallocate through TestRealloc.
    ASSERT_EQ(S_OK, other.Format("another text"));
    EXPECT_EQ(E_OUTOFMEMORY, b.AppendString(&other));
    // The same address shows that the old block was neither freed nor replaced by the failed
    // calls.
    EXPECT_EQ(data, b.Data());
    EXPECT_EQ(5, b.Length());
    EXPECT_EQ(std::string("seed", 5), Text(b));
}

TEST_F(BufferFixture, TextsChainWithoutInnerNuls) {
    CBuffer b;
    ASSERT_EQ(S_OK, b.Format(""));
    EXPECT_EQ(1, b.Length());
    ASSERT_EQ(S_OK, b.Format("ab%d", 1));
    // The appended text overwrites the old NUL: 4 bytes \"ab1\" with NUL, minus 1, plus 4 bytes
    // \"cde\" with NUL, gives 7.
    ASSERT_EQ(S_OK, b.AppendFormat("cd%s", "e"));
    EXPECT_EQ(std::string("ab1cde", 7), Text(b));

    CBuffer empty1, empty2;
    ASSERT_EQ(S_OK, empty1.AppendString(&empty2));
    EXPECT_EQ(std::string(1, '\0'), Text(empty1));

    CBuffer tail;
    ASSERT_EQ(S_OK, tail.Format("fg"));
    ASSERT_EQ(S_OK, b.AppendString(&tail));
    EXPECT_EQ(std::string("ab1cdefg", 9), Text(b));
    // Source and target are the same buffer, so the source may move while the target grows. The
    // result is 9 - 1 + 9 = 17 bytes.
    ASSERT_EQ(S_OK, b.AppendString(&b));
    EXPECT_EQ(std::string("ab1cdefgab1cdefg", 17), Text(b));
}

TEST_F(BufferFixture, FormatsTextLongerThanTheBuffer) {
    CBuffer b;
    ASSERT_EQ(S_OK, b.Format("x"));
    const std::string longText(5000, 'q');
    ASSERT_EQ(S_OK, b.Format("%s|%d", longText.c_str(), 42));
    EXPECT_EQ(longText + "|42" + std::string(1, '\0'), Text(b));
    ASSERT_EQ(S_OK, b.AppendFormat("%s", longText.c_str()));
    EXPECT_EQ(5003 + 5000 + 1, b.Length());
}

TEST_F(BufferFixture, NullArgumentsAreRejected) {
    CBuffer b;
    EXPECT_EQ(E_POINTER, b.Format(nullptr));
    EXPECT_EQ(E_POINTER, b.AppendFormat(nullptr));
    EXPECT_EQ(E_POINTER, b.AppendString(nullptr));
    EXPECT_EQ(E_POINTER, b.Swap(nullptr));
    EXPECT_EQ(E_POINTER, b.ToBSTR(nullptr, CP_ACP));
    EXPECT_EQ(0, b.Length());
}

TEST_F(BufferFixture, SwapExchangesContents) {
    CHeapBuffer a, b;
    ASSERT_EQ(S_OK, a.Append("12345", 5));
    ASSERT_EQ(S_OK, b.Swap(&a));
    EXPECT_EQ(nullptr, a.Data());
    EXPECT_EQ(0, a.Length());
    EXPECT_EQ(0, a.Capacity());
    EXPECT_EQ("12345", Text(b));
}

TEST_F(BufferFixture, ToBSTRConvertsInTheGivenCodePage) {
    struct Case {
        const char* text;
        UINT codePage;
        const wchar_t* expected;
    } cases[] = {
        {"plain", CP_ACP, L"plain"},
        {"", CP_ACP, L""},
        {"gr\xC3\xBC\xC3\x9F" "e", CP_UTF8, L"gr\u00fc\u00dfe"},
    };
    for (const Case& c : cases) {
        CBuffer b;
        ASSERT_EQ(S_OK, b.Format("%s", c.text));
        BSTR s = nullptr;
        ASSERT_EQ(S_OK, b.ToBSTR(&s, c.codePage)) << c.text;
        // The length counts UTF-16 units without the NUL: the 7 UTF-8 bytes of the last case
        // become 5 units.
        EXPECT_EQ(wcslen(c.expected), SysStringLen(s));
        EXPECT_STREQ(c.expected, s);
        SysFreeString(s);
    }
    // Bytes without a NUL get one first.
    CBuffer raw;
    ASSERT_EQ(S_OK, raw.Append("ab", 2));
    BSTR s = nullptr;
    ASSERT_EQ(S_OK, raw.ToBSTR(&s, CP_ACP));
    EXPECT_STREQ(L"ab", s);
    // The conversion changes the buffer itself: the added NUL stays and counts in the length.
    EXPECT_EQ(3, raw.Length());
    SysFreeString(s);
}

TEST_F(BufferFixture, ToBSTRReportsAConversionFailure) {
    CBuffer b;
    ASSERT_EQ(S_OK, b.Format("\xFF\xFE bad"));
    // A non-null start value proves that the failing call itself sets the result to null.
    BSTR s = reinterpret_cast<BSTR>(1);
    // An invalid code page cannot convert anything.
    const HRESULT hr = b.ToBSTR(&s, 0xFFFF);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(nullptr, s);
}

class CountedObject : public CBufferOwnedObject {
public:
    explicit CountedObject(int* destroyed) : destroyed_(destroyed) {}
    ~CountedObject() override { ++*destroyed_; }

private:
    int* destroyed_;
};

TEST_F(BufferFixture, CBufferDestroysItsOwnedObject) {
    int destroyed = 0;
    {
        CBuffer b;
        // The buffer takes ownership. FreeData deletes the object and clears the pointer, so the
        // destructor does not delete it again; the second object below is left for the destructor.
        b.m_pOwned = new CountedObject(&destroyed);
        ASSERT_EQ(S_OK, b.Append("x", 1));
        b.FreeData();
        EXPECT_EQ(1, destroyed);
        EXPECT_EQ(nullptr, b.m_pOwned);
        b.m_pOwned = new CountedObject(&destroyed);
    }
    EXPECT_EQ(2, destroyed);
}

TEST_F(BufferFixture, HeapBufferObjectLivesOnTheProcessHeap) {
    CHeapBuffer* b = new CHeapBuffer;
    ASSERT_NE(nullptr, b);
    // HeapValidate on one block succeeds only if it belongs to the given heap, so this checks
    // where the object itself was allocated; the call below does the same for its data.
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, b));
    ASSERT_EQ(S_OK, b->Format("%s", "shared"));
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, b->Data()));
    CBaseBuffer* base = b;
    delete base;  // through the virtual destructor, as another module would
}

}  // namespace
