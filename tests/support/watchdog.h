#pragma once
#include <functional>

namespace testsupport {

// Runs body on a thread of its own and waits at most timeoutMs for it. A body
// that does not finish in time is a hang: the test program reports it and ends
// at once with exit code 3 (it cannot be unwound safely), so a hang fails the
// run instead of stalling it.
void RunWithWatchdog(const char* what, unsigned timeoutMs, const std::function<void()>& body);

}  // namespace testsupport
