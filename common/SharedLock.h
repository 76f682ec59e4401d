#pragma once
// A re-entrant readers/writer lock keyed by thread id. Any number of threads
// hold it shared, each as often as it likes; one thread holds it exclusive and
// may take it shared as well meanwhile. A thread that holds it shared alone
// may take it exclusive in place. Two shared holders that both ask for it
// exclusive wait for each other for ever: release first (CSharedLockGuard::
// Upgrade) where that can happen.

#include <windows.h>

#include "Buffer.h"

class CSharedLock {
public:
    CSharedLock();
    ~CSharedLock();
    CSharedLock(const CSharedLock&) = delete;
    CSharedLock& operator=(const CSharedLock&) = delete;

    // S_OK, or E_OUTOFMEMORY when the thread's record cannot be stored.
    HRESULT AcquireShared();
    // S_OK, or S_FALSE when the calling thread holds no shared count.
    HRESULT ReleaseShared();
    // Returns holding the writer section, once no other thread holds the lock
    // shared. Each call needs one ReleaseExclusive.
    void AcquireExclusive();
    void ReleaseExclusive();
    // Whether a thread other than the caller holds the lock shared.
    BOOL HasOtherSharedHolders();

protected:
    // One per thread that holds the lock shared, sorted by thread id.
    struct SharedRecord {
        DWORD threadId;
        DWORD count;
    };
    int RecordCount() const { return m_table.Length() / static_cast<int>(sizeof(SharedRecord)); }
    SharedRecord* Records() const { return reinterpret_cast<SharedRecord*>(m_table.Data()); }

    CRITICAL_SECTION m_writerSection;  // held by the exclusive owner throughout
    HANDLE m_releaseEvent;             // set whenever a shared count drops to 0
    CRITICAL_SECTION m_tableSection;   // guards m_table; never held while waiting
    CBuffer m_table;
};

// Holds a CSharedLock (or nothing, for a null lock) for a scope.
class CSharedLockGuard {
public:
    CSharedLockGuard(CSharedLock* lock, BOOL exclusive);
    ~CSharedLockGuard();
    CSharedLockGuard(const CSharedLockGuard&) = delete;
    CSharedLockGuard& operator=(const CSharedLockGuard&) = delete;

    // From shared to exclusive. The lock is released in between, so another
    // writer may come first: what was read under the shared hold may be stale.
    void Upgrade();

private:
    CSharedLock* m_lock;
    BOOL m_exclusive;
};
