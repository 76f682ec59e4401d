#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Parallel {

// Counters that only grow, advanced by some threads and awaited by others
// (the macroblocks a slice has coded, the macroblocks of a row the loop
// filter is done with). A waiter first looks again for a moment, since the
// counter it waits for is usually about to move, then sleeps until an
// advance wakes it, so that a wait never takes a processor from the thread
// it waits for. Every counter and every condition read by a waiter goes
// through sequentially consistent operations: an advance that finds no
// sleeper happened before the sleeper's own look at the counter.
class ProgressSignal {
 public:
  static constexpr int32_t kLooksBeforeSleep = 1000;
  // Only a guard: every advance wakes the sleepers itself.
  static constexpr int32_t kSleepGuardMilliseconds = 50;

  ProgressSignal() = default;
  // For tests: a guard long enough that a lost wake-up shows as a hang.
  explicit ProgressSignal(int32_t sleepGuardMilliseconds) : m_SleepGuardMilliseconds(sleepGuardMilliseconds) {}
  ProgressSignal(const ProgressSignal&) = delete;
  ProgressSignal& operator=(const ProgressSignal&) = delete;

  // Stores value into counter and wakes the sleepers.
  template <typename T>
  void Advance(std::atomic<T>& counter, T value) {
    counter.store(value, std::memory_order_seq_cst);
    Notify();
  }
  // Wakes the sleepers after a change made by other means.
  void Notify() {
    if (m_Sleepers.load(std::memory_order_seq_cst) == 0) return;
    { std::lock_guard<std::mutex> lock(m_Mutex); }
    m_Woken.notify_all();
  }
  // Returns once ready() is true.
  template <typename Ready>
  void WaitUntil(Ready ready) {
    for (int32_t look = 0; look < kLooksBeforeSleep; ++look) {
      if (ready()) return;
      __builtin_ia32_pause();
    }
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (!ready()) m_Woken.wait_for(lock, std::chrono::milliseconds(m_SleepGuardMilliseconds));
    m_Sleepers.fetch_sub(1, std::memory_order_seq_cst);
  }

 private:
  int32_t m_SleepGuardMilliseconds = kSleepGuardMilliseconds;
  std::atomic<int32_t> m_Sleepers{0};
  std::mutex m_Mutex;
  std::condition_variable m_Woken;
};

}  // namespace Parallel
