// A program whose worker thread dies of an access violation: the Wine runner
// must report it as a failure, although Wine ends such a program with status 0.
#include <thread>

int main() {
  volatile int* nowhere = nullptr;
  std::thread worker([nowhere] { *nowhere = 1; });
  worker.join();
  return 0;
}
