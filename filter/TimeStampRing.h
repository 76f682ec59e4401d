#pragma once
// The (start, stop) pairs that carry input sample times across an engine to
// the access units it delivers later.

#include <windows.h>

struct TimeStampEntry {
    LONGLONG start = 0;  // 100 ns
    LONGLONG stop = 0;   // 100 ns
};

// A fixed-capacity ring. It has no full or empty test: its users push at most
// capacity entries ahead and pop only what they pushed.
class CTimeStampRing {
public:
    explicit CTimeStampRing(DWORD capacity);
    ~CTimeStampRing();
    CTimeStampRing(const CTimeStampRing&) = delete;
    CTimeStampRing& operator=(const CTimeStampRing&) = delete;

    // Indices and count 0, fresh again; the entries keep their contents.
    void Reset();
    void Push(const TimeStampEntry& entry);
    TimeStampEntry Pop();
    // The entry at the read index, unconsumed or not (null when unallocated).
    TimeStampEntry* Front() { return m_entries ? &m_entries[m_readIndex] : nullptr; }
    bool IsFull() const { return m_count >= static_cast<LONG>(m_capacity); }
    // A larger capacity replaces the entries by new zeroed ones (dropping the
    // old ones) and keeps the indices; a smaller or equal one changes nothing.
    // False when the new entries cannot be had (the ring stays as it was).
    bool Reserve(DWORD capacity);

    // False when the entries could not be allocated; Push and Pop then do
    // nothing (Pop gives {0, 0}).
    bool IsAllocated() const { return m_entries != nullptr; }
    DWORD Capacity() const { return m_capacity; }
    LONG Count() const { return m_count; }

    BYTE m_bFresh = 1;  // 1 until the first Push after construction or Reset

private:
    TimeStampEntry* m_entries = nullptr;
    DWORD m_capacity;
    DWORD m_writeIndex = 0;
    DWORD m_readIndex = 0;
    LONG m_count = 0;
};
