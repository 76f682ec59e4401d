#pragma once
#include "base/LocalWait.h"
#include "base/SweStatus.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace SWE {

// A lock with a created flag; an uncreated lock is created by the lock
// pattern and by Unlock instead of failing.
class Mutex {
 public:
  Mutex() : m_bCreated(1) {}
  virtual ~Mutex() { m_bCreated = 0; }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Status Init() { m_bCreated = 1; return SWE_OK; }
  // Fails with SWE_NOT_INITIALIZED on a mutex that was never created.
  static Status Lock(Mutex* mutex) {
    if (mutex == nullptr) return SWE_NULL_POINTER;
    if (!mutex->m_bCreated) return SWE_NOT_INITIALIZED;
    mutex->m_Section.lock();
    return SWE_OK;
  }
  // The pattern every caller uses: create when needed, then lock.
  Status LockCreating() {
    if (!m_bCreated) Init();
    return Lock(this);
  }
  void Unlock() {
    if (m_bCreated) m_Section.unlock();
    else Init();
  }
  // For tests of the uncreated state.
  void MarkUncreated() { m_bCreated = 0; }

 private:
  std::recursive_mutex m_Section;
  int32_t m_bCreated;
};

class MutexGuard {
 public:
  explicit MutexGuard(Mutex* mutex) : m_pMutex(mutex) { m_pMutex->LockCreating(); }
  ~MutexGuard() { m_pMutex->Unlock(); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  Mutex* m_pMutex;
};

// A manual-reset event. A wait looks for a moment, then yields for a while
// (the next task of a pass often comes within microseconds, and the next
// picture within milliseconds), and only then sleeps; the sleep and the
// wake-up stay inside the process (base/LocalWait.h).
class SweEvent {
 public:
  static constexpr int32_t kLooks = 400;             // pause-spins first (some 20 us)
  static constexpr int32_t kYieldMicroseconds = 2000;  // then yields for up to this long

  explicit SweEvent(bool signalled = false, bool created = true) : m_bCreated(created), m_bSignalled(signalled) {}
  bool Created() const { return m_bCreated; }
  void Set() {
    std::lock_guard<LocalLock> lock(m_Lock);
    m_bSignalled.store(true, std::memory_order_release);
    m_Changed.NotifyAll();
  }
  void Reset() {
    std::lock_guard<LocalLock> lock(m_Lock);
    m_bSignalled.store(false, std::memory_order_relaxed);
  }
  void Wait() {
    if (LookThenYield([this] { return m_bSignalled.load(std::memory_order_acquire); }, kLooks, kYieldMicroseconds))
      return;
    std::lock_guard<LocalLock> lock(m_Lock);
    while (!m_bSignalled.load(std::memory_order_relaxed)) m_Changed.Wait(m_Lock);
  }
  // False when the event was not set within the time.
  bool WaitFor(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::lock_guard<LocalLock> lock(m_Lock);
    while (!m_bSignalled.load(std::memory_order_relaxed)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      m_Changed.WaitFor(m_Lock, static_cast<int>(left.count()) + 1);
    }
    return true;
  }

 private:
  bool m_bCreated;
  std::atomic<bool> m_bSignalled;
  LocalLock m_Lock;
  LocalCondition m_Changed;
};

inline Status SetSweEvent(SweEvent* event) {
  if (event == nullptr) return SWE_NULL_POINTER;
  if (!event->Created()) return SWE_NOT_INITIALIZED;
  event->Set();
  return SWE_OK;
}

}  // namespace SWE
