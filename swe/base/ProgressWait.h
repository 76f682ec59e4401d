#pragma once
// A count that grows, advanced by some threads and awaited by others (the
// row pipeline of the loop filter: the worker of a row waits for the row
// above; the half-sample planes wait for rows with their borders). A waiter
// looks for a while, then sleeps; an advance wakes the sleepers only when
// one of them may go on, so a lone waiter is woken once per wait. A sleep
// and a wake cost tens of microseconds under Wine even in the process-local
// form, and a woken thread may wait far longer for a processor on a busy
// machine (bench/wake_bench.cpp), against a few microseconds of filtering
// that a wait is usually for: so the looks come first. They do not yield: a
// yield hands the processor to any other thread ready on it (the host's
// reader, a worker coding the next picture) for a whole time slice, some
// milliseconds, while the waiter usually holds a row of the filter that
// every row below waits for (such rows stood still for 1-2 ms; looking
// without yields, 8 slices of IPPP took 0.95-0.98x as long). The looks stay
// short while the count stands still: such a wait is for slices still
// coding or for a worker that lost its processor, and looking through it
// takes processor time from the workers of this process on a busy machine
// (a pass's filter burned more than twice its work when each wait yielded
// for a millisecond). While the count moves, the thread that moves it runs
// and the waiter looks on: a row of the filter that slept behind a row
// still being filtered slept about a quarter of a millisecond, and every row
// below it then slept behind it in turn, so the filter's last rows came at
// the pace of the wake-ups (0.06 ms a row with eight workers, slower than
// one worker alone).
#include "base/LocalWait.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace SWE {

class ProgressWait {
 public:
  static constexpr int32_t kLookMicroseconds = 100;  // pause-spins for up to this long, then sleeps

  ProgressWait() = default;
  ProgressWait(const ProgressWait&) = delete;
  ProgressWait& operator=(const ProgressWait&) = delete;

  // Only while nobody waits.
  void Reset(int32_t value) { m_Value.store(value, std::memory_order_relaxed); }
  int32_t Value() const { return m_Value.load(std::memory_order_acquire); }

  void Advance(int32_t value) {
    m_Value.store(value, std::memory_order_seq_cst);
    WakeFor(value);
  }
  // For a count that several threads move: from `from` to `value`, unless
  // another thread moved it first (then false).
  bool AdvanceFrom(int32_t from, int32_t value) {
    if (!m_Value.compare_exchange_strong(from, value, std::memory_order_seq_cst)) return false;
    WakeFor(value);
    return true;
  }

  // Returns once the value is at least `target`.
  void WaitFor(int32_t target) {
    WaitForUnless(target, [] { return false; });
  }
  // As WaitFor, but where it would sleep, or is woken by Rouse, it gives up
  // once stop() holds: false then. A wait whose count stands still for a
  // whole look waits for a thread that has lost its processor, and the
  // waiter may have better things to do than sleep behind it.
  template <typename Stop>
  bool WaitForUnless(int32_t target, Stop stop) {
    for (int32_t seen = Value();;) {
      if (LookFor([&] { return Value() >= target; }, kLookMicroseconds)) return true;
      const int32_t now = Value();
      if (now == seen) break;  // it stood still for the whole look: sleep
      seen = now;
    }
    std::lock_guard<LocalLock> lock(m_Lock);
    for (;;) {
      // The lowest target of the sleepers; a stale lower one costs one
      // needless wake-up at most.
      if (target < m_Wanted.load(std::memory_order_relaxed)) m_Wanted.store(target, std::memory_order_seq_cst);
      if (m_Value.load(std::memory_order_seq_cst) >= target) return true;
      if (stop()) return false;
      m_Woken.Wait(m_Lock);
    }
  }
  // Wakes the sleepers to look at their stop conditions, which the caller
  // has made hold before.
  void Rouse() {
    {
      std::lock_guard<LocalLock> lock(m_Lock);  // every sleeper is asleep or sees the condition
      m_Wanted.store(INT32_MAX, std::memory_order_relaxed);
    }
    m_Woken.NotifyAll();
  }

 private:
  void WakeFor(int32_t value) {
    // Paired with a sleeper's seq_cst store of its target and load of the
    // value: either the sleeper sees this value or this sees its target.
    if (value >= m_Wanted.load(std::memory_order_seq_cst)) {
      {
        std::lock_guard<LocalLock> lock(m_Lock);  // every sleeper is asleep or sees the value
        m_Wanted.store(INT32_MAX, std::memory_order_relaxed);  // the sleepers left post theirs again
      }
      m_Woken.NotifyAll();
    }
  }

  std::atomic<int32_t> m_Value{0};
  std::atomic<int32_t> m_Wanted{INT32_MAX};  // the lowest target of the sleepers
  LocalLock m_Lock;
  LocalCondition m_Woken;
};

}  // namespace SWE
