/*
 * Names threads and, where the system offers GetThreadDescription, reads the names back to
 * compare. On other systems the naming calls still run, but their effect is not checked.
 */
#include "ThreadName.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

typedef HRESULT(WINAPI* GetThreadDescriptionFunction)(HANDLE, PWSTR*);

// Looked up at run time because older Windows versions lack the function, and linking to it
// directly would keep the program from starting there.
GetThreadDescriptionFunction FindGetThreadDescription() {
    return reinterpret_cast<GetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
}

// The thread's description, or "(unreadable)" when the system keeps none.
std::wstring DescriptionOf(HANDLE thread) {
    GetThreadDescriptionFunction describe = FindGetThreadDescription();
    PWSTR text = nullptr;
    if (!describe || FAILED(describe(thread, &text)) || !text) return L"(unreadable)";
    std::wstring result = text;
    // The system allocates the text, and the caller has to free it with LocalFree.
    LocalFree(text);
    return result;
}

TEST(ThreadName, NamesTheCallingThread) {
    SetCurrentThreadName("trace test main");
    // Where the system keeps descriptions the name can be read back.
    if (FindGetThreadDescription()) {
        EXPECT_EQ(L"trace test main", DescriptionOf(GetCurrentThread()));
    }
}

TEST(ThreadName, NamesAnotherThreadById) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE named = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    std::thread worker([&] {
        id = GetCurrentThreadId();
        SetEvent(ready);
        WaitForSingleObject(named, INFINITE);
    });
    // The worker writes id before signalling, so it is valid from here on. The worker then stays
    // alive until named is set, which keeps the id usable for naming and reading back.
    WaitForSingleObject(ready, INFINITE);
    SetThreadName(id, "worker");
    std::wstring description = L"(unreadable)";
    if (HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id)) {
        description = DescriptionOf(thread);
        CloseHandle(thread);
    }
    SetEvent(named);
    worker.join();
    CloseHandle(ready);
    CloseHandle(named);
    if (FindGetThreadDescription()) {
        EXPECT_EQ(L"worker", description);
    }
}

// An exception that got out would keep the test from reaching SUCCEED.
TEST(ThreadName, NamingExceptionIsSwallowed) {
    RaiseThreadNameException(0, "by exception");
    RaiseThreadNameException(GetCurrentThreadId(), "by exception again");
    SUCCEED();  // still running
}

}  // namespace
