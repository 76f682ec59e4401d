/*
 * Implements the lock and condition variable twice, over the Windows slim primitives and over the
 * standard ones. In both, a wait gives up the caller's lock while it sleeps and takes it back
 * before returning. The Windows half views the header's plain pointers as system types, which
 * spares the header windows.h.
 */
#include "base/LocalWait.h"

#ifdef _WIN32
#include <windows.h>

namespace SWE {

// The casts below rely on this: a larger system type would write past its member.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the slim lock and condition variable are one pointer each");

void LocalLock::lock() { AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&m_Srw)); }
void LocalLock::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&m_Srw)); }

void LocalCondition::Wait(LocalLock& lock) {
  SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(&m_Cv), reinterpret_cast<SRWLOCK*>(&lock.m_Srw),
                            INFINITE, 0);
}
bool LocalCondition::WaitFor(LocalLock& lock, int milliseconds) {
  // A negative time becomes 0, since -1 as a DWORD would be INFINITE.
  return SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(&m_Cv),
                                   reinterpret_cast<SRWLOCK*>(&lock.m_Srw),
                                   static_cast<DWORD>(milliseconds > 0 ? milliseconds : 0), 0) != 0;
}
void LocalCondition::NotifyOne() { WakeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&m_Cv)); }
void LocalCondition::NotifyAll() { WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&m_Cv)); }

}  // namespace SWE

#else
#include <chrono>

namespace SWE {

void LocalLock::lock() { m_Mutex.lock(); }
void LocalLock::unlock() { m_Mutex.unlock(); }

void LocalCondition::Wait(LocalLock& lock) {
  // The caller already holds the mutex, so it is adopted; locking it again would deadlock.
  std::unique_lock<std::mutex> held(lock.m_Mutex, std::adopt_lock);
  m_Cv.wait(held);
  // Without release the destructor would unlock a mutex the caller still counts as held.
  held.release();
}
bool LocalCondition::WaitFor(LocalLock& lock, int milliseconds) {
  std::unique_lock<std::mutex> held(lock.m_Mutex, std::adopt_lock);
  const bool woken = m_Cv.wait_for(held, std::chrono::milliseconds(milliseconds)) == std::cv_status::no_timeout;
  held.release();
  return woken;
}
void LocalCondition::NotifyOne() { m_Cv.notify_one(); }
void LocalCondition::NotifyAll() { m_Cv.notify_all(); }

}  // namespace SWE
#endif
