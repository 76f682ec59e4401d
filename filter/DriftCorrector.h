#pragma once
// Process-wide drift correction among the streams of one group (one filter
// graph): every stream's times are mapped onto one common clock, the wall
// time since the group's first stream delivered its first sample, counted
// from that sample's time.

#include <windows.h>

#include "Buffer.h"
#include "SharedLock.h"
#include "Stopwatch.h"

const LONG STATE_STOPPED = 0;
const LONG STATE_STARTED = 1;
const LONG STATE_RUNNING = 2;
const LONG STATE_CALCULATE_UPDATED_DRIFT = 3;
const LONG STATE_REPORT_UPDATED_DRIFT = 5;

// GetDelta's result when the stream's offset changed.
const HRESULT DRIFT_OFFSET_CHANGED = 2;

struct OBJECT_INFO {
    DWORD key;
    LONG state;
    LONG offset;     // ms
    LONG newOffset;  // ms
    LONGLONG lastTime;  // 100 ns
};

// Records packed in a process-heap buffer, guarded by their own lock.
template <class Record>
class CBufferStructArray {
public:
    HRESULT Add(const Record& record) {
        CSharedLockGuard guard(&m_lock, TRUE);
        return m_buffer.Append(&record, sizeof(Record));
    }
    HRESULT RemoveAt(int index) {
        CSharedLockGuard guard(&m_lock, TRUE);
        const int count = GetCount();
        if (index < 0 || index >= count) return static_cast<HRESULT>(0x8002000B);  // DISP_E_BADINDEX
        Record* records = reinterpret_cast<Record*>(m_buffer.Data());
        memmove(records + index, records + index + 1, (count - index - 1) * sizeof(Record));
        return m_buffer.SetLength(m_buffer.Length() - static_cast<int>(sizeof(Record)));
    }
    int GetCount() {
        CSharedLockGuard guard(&m_lock, FALSE);
        return m_buffer.Length() / static_cast<int>(sizeof(Record));
    }
    Record* GetAt(int index) {
        CSharedLockGuard guard(&m_lock, FALSE);
        if (index < 0 || index >= GetCount()) return nullptr;
        return reinterpret_cast<Record*>(m_buffer.Data()) + index;
    }
    CSharedLock* Lock() { return &m_lock; }

private:
    CHeapBuffer m_buffer;
    CSharedLock m_lock;
};

class CDriftCorrector {
public:
    // Finds or creates the group of this process and adds the stream; null
    // when the named object or the record cannot be made.
    static CDriftCorrector* Register(DWORD_PTR groupId, DWORD key);

    HRESULT StartStreaming(DWORD key);
    HRESULT StopStreaming(DWORD key);
    // Removes the stream; the last one destroys the group (do not use the
    // pointer afterwards).
    HRESULT Unregister(DWORD key);
    // S_OK, S_FALSE (every stream started with offset 0), DRIFT_OFFSET_CHANGED
    // or E_POINTER. Offsets in 100 ns.
    HRESULT GetDelta(DWORD key, LONGLONG time, LONGLONG* offset, LONGLONG* change);

    int StreamCount() { return m_table.GetCount(); }
    // Moves the group clock on, as if ms more had passed (for tests).
    void AddElapsed(LONG ms);

private:
    explicit CDriftCorrector(HANDLE mapping) : m_mapping(mapping) {}
    ~CDriftCorrector() = default;

    HRESULT AddStream(DWORD key);
    int FindIndex(DWORD key);
    OBJECT_INFO* Find(DWORD key);
    BOOL IsEmpty() { return m_table.GetCount() == 0; }
    void SetRunningStates(LONG state);
    // The group clock is written only under the table's exclusive lock and
    // read under at least its shared lock, so its 64-bit fields are never torn.
    LONG ClockMs() { return m_clock.ElapsedMs(); }

    CTraceTimer m_clock{nullptr, -1};
    DWORD m_nNextRecalcMs = 1800000;
    LONG m_nRunningCount = 0;
    CBufferStructArray<OBJECT_INFO> m_table;
    HANDLE m_mapping;
};
