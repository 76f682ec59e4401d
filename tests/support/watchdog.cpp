/*
 * Runs a callable on a second thread and blocks until it returns, ending the whole process if it
 * cannot start or overruns.
 */
#include "watchdog.h"

#include <windows.h>

#include <cstdio>

namespace testsupport {

namespace {
DWORD WINAPI RunBody(void* parameter) {
    (*static_cast<const std::function<void()>*>(parameter))();
    return 0;
}
}  // namespace

void RunWithWatchdog(const char* what, unsigned timeoutMs, const std::function<void()>& body) {
    // Passing the address of body is enough, since this function returns only after the thread has
    // finished.
    HANDLE thread = CreateThread(nullptr, 0, RunBody, const_cast<std::function<void()>*>(&body), 0, nullptr);
    if (!thread) {
        fprintf(stderr, "watchdog: cannot start a thread for %s\n", what);
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    if (WaitForSingleObject(thread, timeoutMs) != WAIT_OBJECT_0) {
        fprintf(stderr, "watchdog: %s did not finish within %u ms: hang\n", what, timeoutMs);
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    CloseHandle(thread);
}

}  // namespace testsupport
