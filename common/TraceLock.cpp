/*
 * Tracks the holder beside the critical section: the outermost entry sets m_owner, the last exit
 * clears it, and both happen while the section is held.
 */
#include "TraceLock.h"

BOOL CTraceLock::TryLock() {
    const DWORD self = GetCurrentThreadId();
    const DWORD owner = m_owner;
    if (owner != 0 && owner != self) return FALSE;
    if (!TryEnterCriticalSection(&m_section)) return FALSE;
    if (m_depth++ == 0) m_owner = self;
    return TRUE;
}

void CTraceLock::Lock() {
    EnterCriticalSection(&m_section);
    if (m_depth++ == 0) m_owner = GetCurrentThreadId();
}

void CTraceLock::Unlock() {
    if (--m_depth == 0) m_owner = 0;
    LeaveCriticalSection(&m_section);
}
