#pragma once
#include "base/SweStatus.h"

#include <condition_variable>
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

// A manual-reset event.
class SweEvent {
 public:
  explicit SweEvent(bool signalled = false, bool created = true) : m_bCreated(created), m_bSignalled(signalled) {}
  bool Created() const { return m_bCreated; }
  void Set() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bSignalled = true;
    m_Changed.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bSignalled = false;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_bSignalled; });
  }
  // False when the event was not set within the time.
  bool WaitFor(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_bSignalled; });
  }

 private:
  bool m_bCreated;
  bool m_bSignalled;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
};

inline Status SetSweEvent(SweEvent* event) {
  if (event == nullptr) return SWE_NULL_POINTER;
  if (!event->Created()) return SWE_NOT_INITIALIZED;
  event->Set();
  return SWE_OK;
}

}  // namespace SWE
