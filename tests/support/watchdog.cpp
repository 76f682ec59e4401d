#include "watchdog.h"

#include <cstdio>

namespace testsupport {

Watchdog::Watchdog(DWORD seconds, const char* what)
    : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), milliseconds_(seconds * 1000), what_(what) {
    thread_ = CreateThread(nullptr, 0, &Watchdog::Run, this, 0, nullptr);
}

Watchdog::~Watchdog() {
    SetEvent(done_);
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    CloseHandle(done_);
}

DWORD WINAPI Watchdog::Run(LPVOID self) {
    auto* dog = static_cast<Watchdog*>(self);
    if (WaitForSingleObject(dog->done_, dog->milliseconds_) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "watchdog: %s did not finish within %lu s: hang\n", dog->what_,
                     static_cast<unsigned long>(dog->milliseconds_ / 1000));
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 99);
    }
    return 0;
}

}  // namespace testsupport
