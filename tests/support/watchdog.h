#pragma once
#include <windows.h>

namespace testsupport {

// Ends the process with a message when a test runs longer than its bound, so
// that a hang is reported as a failure instead of blocking the run.
class Watchdog {
public:
    explicit Watchdog(DWORD seconds, const char* what = "test");
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static DWORD WINAPI Run(LPVOID self);
    HANDLE done_;
    HANDLE thread_;
    DWORD milliseconds_;
    const char* what_;
};

}  // namespace testsupport
