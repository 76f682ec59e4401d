#pragma once
// A lock and a condition variable whose waits and wake-ups stay inside the
// process. On Windows they are the slim reader/writer lock and its
// condition variable: std::mutex and std::condition_variable of the posix
// thread model wait on kernel objects, and under Wine each such wait and
// wake is a round trip through the one server process, which serialises the
// threads (bench/wake_bench.cpp measures both). Elsewhere they are the
// standard ones, which wait on futexes already.
#include <emmintrin.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#ifndef _WIN32
#include <condition_variable>
#endif

namespace SWE {

// Not recursive. lock() and unlock() make it usable with std::lock_guard.
class LocalLock {
 public:
  LocalLock() = default;
  LocalLock(const LocalLock&) = delete;
  LocalLock& operator=(const LocalLock&) = delete;
  void lock();
  void unlock();

 private:
  friend class LocalCondition;
#ifdef _WIN32
  void* m_Srw = nullptr;  // an SRWLOCK: one pointer, zero when free
#else
  std::mutex m_Mutex;
#endif
};

class LocalCondition {
 public:
  LocalCondition() = default;
  LocalCondition(const LocalCondition&) = delete;
  LocalCondition& operator=(const LocalCondition&) = delete;
  // The lock is held on the call and again on the return; wake-ups may be
  // spurious, so callers wait in a loop on their own condition.
  void Wait(LocalLock& lock);
  // False when the time ran out (or, rarely, a spurious wake-up came late).
  bool WaitFor(LocalLock& lock, int milliseconds);
  void NotifyOne();
  void NotifyAll();

 private:
#ifdef _WIN32
  void* m_Cv = nullptr;  // a CONDITION_VARIABLE: one pointer, zero when new
#else
  std::condition_variable m_Cv;
#endif
};

// What a wait does before it sleeps: `looks` looks with a pause between,
// then yields for up to `yieldMicroseconds` (the thread it waits for may have
// lost its processor). True as soon as ready() holds; false when the caller
// should sleep.
template <typename Ready>
bool LookThenYield(Ready ready, int32_t looks, int32_t yieldMicroseconds) {
  for (int32_t look = 0; look < looks; ++look) {
    if (ready()) return true;
    _mm_pause();
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(yieldMicroseconds);
  do {
    std::this_thread::yield();
    if (ready()) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// Looks with a pause between, without yielding, for up to `microseconds`.
// True as soon as ready() holds; false when the caller should sleep.
template <typename Ready>
bool LookFor(Ready ready, int32_t microseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  for (;;) {
    for (int32_t look = 0; look < 64; ++look) {
      if (ready()) return true;
      _mm_pause();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace SWE
