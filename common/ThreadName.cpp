/*
 * Gives a thread a name that debuggers can show. It first tries the system's thread description,
 * looked up at run time, and falls back to raising the naming exception if the function is absent
 * or the call fails. The exception path installs its handler just around the raise.
 */
#include "ThreadName.h"

#include <vector>

namespace {

const DWORD kThreadNameException = 0x406D1388;

// The record debuggers expect with the naming exception.
struct ThreadNameInfo {
    DWORD type;  // 0x1000
    LPCSTR name;
    DWORD threadId;
    DWORD flags;
};

// This compiler has no structured exception handling, so a vectored handler
// swallows exactly the naming exception (a debugger sees it first).
LONG CALLBACK SwallowThreadNameException(EXCEPTION_POINTERS* info) {
    // Continuing execution makes RaiseException return normally. Vectored handlers see exceptions
    // from the whole process, so other codes must be passed on.
    return info->ExceptionRecord->ExceptionCode == kThreadNameException ? EXCEPTION_CONTINUE_EXECUTION
                                                                         : EXCEPTION_CONTINUE_SEARCH;
}

typedef HRESULT(WINAPI* SetThreadDescriptionFunction)(HANDLE thread, PCWSTR description);

SetThreadDescriptionFunction FindSetThreadDescription() {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return nullptr;
    // A run-time lookup lets the program load on systems without this export; the intermediate
    // cast avoids a function type warning.
    return reinterpret_cast<SetThreadDescriptionFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetThreadDescription")));
}

bool DescribeThread(SetThreadDescriptionFunction describe, DWORD threadId, const char* name) {
    // Length -1 counts the terminating NUL as well, so "Main" needs 5 characters.
    const int length = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (length <= 0) return false;
    std::vector<wchar_t> wide(static_cast<size_t>(length));
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), length) <= 0) return false;

    HANDLE thread = threadId == 0 ? GetCurrentThread() : OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, threadId);
    if (!thread) return false;
    const HRESULT hr = describe(thread, wide.data());
    // GetCurrentThread returns a pseudo handle, which needs no closing; the opened one does.
    if (threadId != 0) CloseHandle(thread);
    return SUCCEEDED(hr);
}

}  // namespace

void RaiseThreadNameException(DWORD threadId, const char* name) {
    ThreadNameInfo info = {0x1000, name, threadId == 0 ? GetCurrentThreadId() : threadId, 0};
    PVOID handler = AddVectoredExceptionHandler(1, SwallowThreadNameException);
    if (!handler) return;  // without the handler the exception would end the process
    // The record travels as pointer-sized arguments: 16 / 4 = 4 of them in a 32-bit build, 24 / 8
    // = 3 in a 64-bit one with padding.
    RaiseException(kThreadNameException, 0, sizeof info / sizeof(ULONG_PTR), reinterpret_cast<ULONG_PTR*>(&info));
    RemoveVectoredExceptionHandler(handler);
}

void SetThreadName(DWORD threadId, const char* name) {
    if (!name) return;
    if (SetThreadDescriptionFunction describe = FindSetThreadDescription()) {
        if (DescribeThread(describe, threadId, name)) return;
    }
    RaiseThreadNameException(threadId, name);
}

void SetCurrentThreadName(const char* name) { SetThreadName(0, name); }
