#pragma once
// The trace state's lock: a critical section that knows its owner, so that a
// poller can give up at once while another thread holds it. Recursive for the
// owner. Its layout is shared by every module of the process.

#include <windows.h>

class CTraceLock {
public:
    CTraceLock() { InitializeCriticalSection(&m_section); }
    ~CTraceLock() { DeleteCriticalSection(&m_section); }
    CTraceLock(const CTraceLock&) = delete;
    CTraceLock& operator=(const CTraceLock&) = delete;

    // Fails at once when another thread holds the lock.
    BOOL TryLock();
    void Lock();
    void Unlock();

private:
    CRITICAL_SECTION m_section;
    volatile DWORD m_owner = 0;  // thread id of the holder, 0 when free
    LONG m_depth = 0;
};

class CTraceLockGuard {
public:
    explicit CTraceLockGuard(CTraceLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CTraceLockGuard() { m_lock.Unlock(); }
    CTraceLockGuard(const CTraceLockGuard&) = delete;
    CTraceLockGuard& operator=(const CTraceLockGuard&) = delete;

private:
    CTraceLock& m_lock;
};
