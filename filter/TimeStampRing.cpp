/*
 * Keeps time pairs in one array with separate write and read indices that wrap at the capacity, so
 * pairs leave in the order they came. Nothing here locks or checks for overrun; callers must do
 * both.
 */
#include "TimeStampRing.h"

#include <cstdint>
#include <new>

CTimeStampRing::CTimeStampRing(DWORD capacity) : m_capacity(capacity) {
    // A byte size beyond 32 bits counts as an allocation failure.
    const uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(TimeStampEntry);
    if (capacity > 0 && bytes <= 0xFFFFFFFFu) m_entries = new (std::nothrow) TimeStampEntry[capacity]();
}

CTimeStampRing::~CTimeStampRing() { delete[] m_entries; }

bool CTimeStampRing::Reserve(DWORD capacity) {
    if (capacity <= m_capacity) return true;
    const uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(TimeStampEntry);
    // The new array is obtained before the old one is deleted, so a failure loses nothing.
    TimeStampEntry* entries = bytes <= 0xFFFFFFFFu ? new (std::nothrow) TimeStampEntry[capacity]() : nullptr;
    if (!entries) return false;
    delete[] m_entries;
    m_entries = entries;
    m_capacity = capacity;
    return true;
}

void CTimeStampRing::Reset() {
    m_writeIndex = 0;
    m_readIndex = 0;
    m_count = 0;
    m_bFresh = 1;
}

void CTimeStampRing::Push(const TimeStampEntry& entry) {
    if (!m_entries) return;
    m_entries[m_writeIndex] = entry;
    ++m_count;
    // With capacity 4, index 3 is followed by 0.
    if (++m_writeIndex == m_capacity) m_writeIndex = 0;
    m_bFresh = 0;
}

TimeStampEntry CTimeStampRing::Pop() {
    if (!m_entries) return TimeStampEntry();
    --m_count;
    const TimeStampEntry entry = m_entries[m_readIndex];
    if (++m_readIndex == m_capacity) m_readIndex = 0;
    return entry;
}
