#pragma once

namespace testsupport {

// How many threads this process has now.
int ThreadsOfThisProcess();

}  // namespace testsupport
