/*
 * Lets many threads hold a lock shared or one hold it exclusive, using two critical sections and a
 * table of per-thread counts. Shared calls enter the writer section briefly, so they wait while
 * another thread owns the lock exclusively; the exclusive owner stays inside it until release.
 * Where both sections are taken, the writer section comes first, and this order must stay to avoid
 * deadlock. The guard class pairs the calls for a scope.
 */
#include "SharedLock.h"

#include <cstring>

CSharedLock::CSharedLock() {
    InitializeCriticalSection(&m_writerSection);
    m_releaseEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    InitializeCriticalSection(&m_tableSection);
}

CSharedLock::~CSharedLock() {
    if (m_releaseEvent) CloseHandle(m_releaseEvent);
    m_table.FreeData();
    DeleteCriticalSection(&m_tableSection);
    DeleteCriticalSection(&m_writerSection);
}

// Critical sections are re-entrant, so the exclusive owner passes straight through here. A thread
// already listed just raises its count. Otherwise the loop finds the sorted position: with threads
// 4 and 12 listed, thread 8 gets index 1 and 12 moves to index 2.
HRESULT CSharedLock::AcquireShared() {
    const DWORD self = GetCurrentThreadId();
    EnterCriticalSection(&m_writerSection);
    EnterCriticalSection(&m_tableSection);
    const int count = RecordCount();
    int insertAt = 0;
    for (; insertAt < count; ++insertAt) {
        SharedRecord& record = Records()[insertAt];
        if (record.threadId == self) {
            ++record.count;
            LeaveCriticalSection(&m_tableSection);
            LeaveCriticalSection(&m_writerSection);
            return S_OK;
        }
        if (record.threadId > self) break;
    }
    // Asking for as much again as the table holds doubles its capacity
    // whenever it must grow.
    const int used = count * static_cast<int>(sizeof(SharedRecord));
    HRESULT hr = m_table.GetWritePointer(used + static_cast<int>(sizeof(SharedRecord)), nullptr);
    if (SUCCEEDED(hr)) hr = m_table.SetLength(used + static_cast<int>(sizeof(SharedRecord)));
    if (SUCCEEDED(hr)) {
        // Fetched again after the buffer calls, in case growth moved the data.
        SharedRecord* records = Records();
        memmove(records + insertAt + 1, records + insertAt, (count - insertAt) * sizeof(SharedRecord));
        records[insertAt].threadId = self;
        records[insertAt].count = 1;
    }
    LeaveCriticalSection(&m_tableSection);
    LeaveCriticalSection(&m_writerSection);
    return hr;
}

HRESULT CSharedLock::ReleaseShared() {
    const DWORD self = GetCurrentThreadId();
    EnterCriticalSection(&m_writerSection);
    EnterCriticalSection(&m_tableSection);
    HRESULT hr = S_FALSE;
    const int count = RecordCount();
    for (int i = 0; i < count; ++i) {
        SharedRecord* records = Records();
        // The table is sorted, so a larger id means the caller has no record.
        if (records[i].threadId > self) break;
        if (records[i].threadId != self) continue;
        hr = S_OK;
        if (--records[i].count == 0) {
            memmove(records + i, records + i + 1, (count - i - 1) * sizeof(SharedRecord));
            m_table.SetLength((count - 1) * static_cast<int>(sizeof(SharedRecord)));
            // Signalled only when a record goes, since a lower count that is not 0 leaves the
            // thread a holder.
            SetEvent(m_releaseEvent);
        }
        break;
    }
    LeaveCriticalSection(&m_tableSection);
    LeaveCriticalSection(&m_writerSection);
    return hr;
}

void CSharedLock::AcquireExclusive() {
    EnterCriticalSection(&m_writerSection);
    // The check runs inside the writer section, which new shared holders must enter too, so none
    // can slip in between a FALSE result and the return.
    while (HasOtherSharedHolders()) {
        // Readers need the writer section to release: let them in, then look again.
        ResetEvent(m_releaseEvent);
        LeaveCriticalSection(&m_writerSection);
        WaitForSingleObject(m_releaseEvent, 0);
        EnterCriticalSection(&m_writerSection);
    }
}

void CSharedLock::ReleaseExclusive() { LeaveCriticalSection(&m_writerSection); }

// A thread has at most one record, so two or more records always include another thread; a single
// one must be compared with the caller's id.
BOOL CSharedLock::HasOtherSharedHolders() {
    EnterCriticalSection(&m_tableSection);
    const int count = RecordCount();
    BOOL others = FALSE;
    if (count == 1)
        others = Records()[0].threadId != GetCurrentThreadId();
    else if (count > 1)
        others = TRUE;
    LeaveCriticalSection(&m_tableSection);
    return others;
}

CSharedLockGuard::CSharedLockGuard(CSharedLock* lock, BOOL exclusive) : m_lock(lock), m_exclusive(exclusive) {
    if (!m_lock) return;
    if (m_exclusive)
        m_lock->AcquireExclusive();
    else
        m_lock->AcquireShared();
}

CSharedLockGuard::~CSharedLockGuard() {
    if (!m_lock) return;
    if (m_exclusive)
        m_lock->ReleaseExclusive();
    else
        m_lock->ReleaseShared();
}

void CSharedLockGuard::Upgrade() {
    if (!m_lock || m_exclusive) return;
    // This gives up one count only; a shared hold the thread took elsewhere stays in force.
    m_lock->ReleaseShared();
    m_exclusive = TRUE;
    m_lock->AcquireExclusive();
}
