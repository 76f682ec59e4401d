/*
 * Keeps the streams of a group on one clock by giving each stream an offset in milliseconds.
 * Register finds the group through a small named mapping that holds its address, or creates it
 * there; Unregister removes a stream and destroys the group with the last one. In between,
 * StartStreaming arms a stream, and GetDelta, called with its sample times, moves it from started
 * to running and, when drift must be measured again, through calculate and report back to running.
 * The table's lock guards the records and the clock, the cell's spin counter the group's life.
 * Unregister leaves the running count alone, so a stream is stopped before it is removed.
 */
#include "DriftCorrector.h"

#include <cwchar>
#include <new>

#include "Trace.h"
#include "TraceTexts.h"

namespace {

const LONG kRecalcIntervalMs = 1800000;
const LONG kDeadBandMs = 16;

// The 8-byte named cell: the group's address and a spin counter.
struct GroupCell {
    volatile LONG group;
    volatile LONG spin;
};

// Whoever raises the counter from 0 to 1 owns the cell. Anyone else takes the own increment back
// before sleeping, or the counter would never return to 0. It is not re-entrant: a second entry by
// the owner would wait forever.
void EnterSpin(GroupCell* cell) {
    while (InterlockedIncrement(&cell->spin) > 1) {
        InterlockedDecrement(&cell->spin);
        Sleep(10);
    }
}

void LeaveSpin(GroupCell* cell) { InterlockedDecrement(&cell->spin); }

GroupCell* MapCell(HANDLE mapping) {
    return static_cast<GroupCell*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(GroupCell)));
}

// Times are in 100 ns units, so dividing by 10000 gives milliseconds. The two extreme values are
// named rather than formatted as durations.
const char* TimeText(LONGLONG time) {
    if (time == 0x7FFFFFFFFFFFFFFFLL) return "MAX_INT64";
    if (time == static_cast<LONGLONG>(0x8000000000000000ULL)) return "MIN_INT64";
    return FormatDuration(time / 10000);
}

// Returns what must be added to the time to reach the clock, or keep when they differ by less than
// 16 ms. With the clock at 1000, a time of 985 returns keep, while 984 returns 16.
LONG OffsetAgainstClock(LONG clockMs, LONG timeMs, LONG keep) {
    return (clockMs - kDeadBandMs < timeMs && timeMs < clockMs + kDeadBandMs) ? keep : clockMs - timeMs;
}

}  // namespace

CDriftCorrector* CDriftCorrector::Register(DWORD_PTR groupId, DWORD key) {
    wchar_t name[100];
    swprintf(name, 100, L"ORMM.P(%x).G(%x)", static_cast<unsigned>(GetCurrentProcessId()),
             static_cast<unsigned>(groupId));
    // A new mapping backed by the paging file is filled with zeros, so a fresh cell already reads
    // as "no group" with a free spin counter and needs no initialization.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(GroupCell), name);
    if (!mapping) {
        if (GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
        mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
        if (!mapping) return nullptr;
    }
    GroupCell* cell = MapCell(mapping);
    if (!cell) {
        CloseHandle(mapping);
        return nullptr;
    }
    EnterSpin(cell);
    bool created = false;
    CDriftCorrector* group = reinterpret_cast<CDriftCorrector*>(static_cast<LONG_PTR>(cell->group));
    if (!group) {
        // Memory from the process heap with placement new: destruction therefore takes an explicit
        // destructor call followed by HeapFree, here and in Unregister.
        void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(CDriftCorrector));
        if (memory) {
            group = new (memory) CDriftCorrector(mapping);
            cell->group = static_cast<LONG>(reinterpret_cast<LONG_PTR>(group));
            created = true;
        }
    }
    if (group) {
        const HRESULT hr = group->AddStream(key);
        if (FAILED(hr)) {
            Trace("\nCDriftCorrector::Register failed %s", GetErrorText(hr));
            if (group->IsEmpty()) {
                // The handle is copied out before the destructor runs. If this call created the
                // group, it equals mapping and is closed at the end; otherwise it is a second
                // handle and is closed here.
                const HANDLE groupMapping = group->m_mapping;
                group->~CDriftCorrector();
                HeapFree(GetProcessHeap(), 0, group);
                cell->group = 0;
                if (!created) CloseHandle(groupMapping);
                created = false;
            }
            group = nullptr;
        }
    }
    LeaveSpin(cell);
    UnmapViewOfFile(cell);
    // A newly created group keeps this handle in m_mapping, which keeps the named object alive. A
    // call that only found the group, or failed, closes its own.
    if (!(created && group)) CloseHandle(mapping);
    return group;
}

HRESULT CDriftCorrector::AddStream(DWORD key) {
    // The exclusive lock covers both the search and the insertion, so a key gets only one record,
    // and registering it again succeeds without a change. FindIndex takes the same lock inside, so
    // the lock has to allow nested entry by its owner.
    CSharedLockGuard guard(m_table.Lock(), TRUE);
    if (FindIndex(key) >= 0) return S_OK;
    const OBJECT_INFO record = {key, STATE_STOPPED, 0, 0, 0};
    return m_table.Add(record);
}

int CDriftCorrector::FindIndex(DWORD key) {
    CSharedLockGuard guard(m_table.Lock(), FALSE);
    const int count = m_table.GetCount();
    for (int i = 0; i < count; ++i)
        if (m_table.GetAt(i)->key == key) return i;
    return -1;
}

OBJECT_INFO* CDriftCorrector::Find(DWORD key) {
    CSharedLockGuard guard(m_table.Lock(), FALSE);
    // An unknown key gives index -1, for which GetAt returns null. The pointer leads into the
    // packed buffer, which RemoveAt shifts, so it must not be used after the lock is released.
    return m_table.GetAt(FindIndex(key));
}

// The caller must hold the table's lock exclusively. Stopped streams are passed over; every other
// state is overwritten, STATE_STARTED included.
void CDriftCorrector::SetRunningStates(LONG state) {
    const int count = m_table.GetCount();
    for (int i = 0; i < count; ++i) {
        OBJECT_INFO* record = m_table.GetAt(i);
        if (record->state > STATE_STOPPED) record->state = state;
    }
}

void CDriftCorrector::AddElapsed(LONG ms) {
    CSharedLockGuard guard(m_table.Lock(), TRUE);
    m_clock.AddElapsed(ms);
}

HRESULT CDriftCorrector::StartStreaming(DWORD key) {
    CSharedLockGuard guard(m_table.Lock(), TRUE);
    OBJECT_INFO* record = Find(key);
    if (!record) return E_POINTER;
    record->state = STATE_STARTED;
    record->offset = 0;
    // The first stream to start resets the clock and the next recalculation time for the whole
    // group. The count rises whatever the state was, so each start needs its own stop.
    if (m_nRunningCount == 0) {
        m_clock.Start();
        m_nNextRecalcMs = kRecalcIntervalMs;
    }
    ++m_nRunningCount;
    return S_OK;
}

HRESULT CDriftCorrector::StopStreaming(DWORD key) {
    CSharedLockGuard guard(m_table.Lock(), TRUE);
    OBJECT_INFO* record = Find(key);
    if (!record) return E_POINTER;
    // A repeated stop finds the state already stopped and does not lower the count a second time.
    if (record->state > STATE_STOPPED) {
        record->state = STATE_STOPPED;
        --m_nRunningCount;
    }
    return S_OK;
}

HRESULT CDriftCorrector::Unregister(DWORD key) {
    // The spin counter is held from the removal to the destruction, so that
    // no Register can add a stream to a group that is about to go.
    const HANDLE mapping = m_mapping;
    GroupCell* cell = MapCell(mapping);
    if (cell) EnterSpin(cell);
    bool empty = false;
    {
        CSharedLockGuard guard(m_table.Lock(), TRUE);
        const int index = FindIndex(key);
        // The spin counter has no guard object, so this early return must release and unmap the
        // cell itself.
        if (index < 0) {
            if (cell) {
                LeaveSpin(cell);
                UnmapViewOfFile(cell);
            }
            return E_INVALIDARG;
        }
        m_table.RemoveAt(index);
        empty = IsEmpty() != FALSE;
    }
    // The lock lives in the group: it is released before the group goes.
    if (empty && cell) {
        // From here on only local variables may be used, which is why the mapping handle was
        // copied first. The address in the cell is cleared while the spin counter is still held,
        // so the next Register creates a new group.
        this->~CDriftCorrector();
        HeapFree(GetProcessHeap(), 0, this);
        cell->group = 0;
    }
    if (cell) {
        LeaveSpin(cell);
        UnmapViewOfFile(cell);
    }
    if (empty && cell) CloseHandle(mapping);
    return S_OK;
}

HRESULT CDriftCorrector::GetDelta(DWORD key, LONGLONG time, LONGLONG* offset, LONGLONG* change) {
    if (!offset) return E_POINTER;
    // From 100 ns units to milliseconds; a LONG of these covers about 24.8 days.
    const LONG timeMs = static_cast<LONG>(time / 10000);
    CSharedLockGuard guard(m_table.Lock(), FALSE);
    OBJECT_INFO* record = Find(key);
    if (!record) return E_POINTER;

    if (record->state == STATE_STARTED) {
        guard.Upgrade();
        record = Find(key);
        if (!record) return E_POINTER;
        record->lastTime = time;
        int firstCount = 0;
        LONG largestOther = -2147483647;
        const int count = m_table.GetCount();
        for (int i = 0; i < count; ++i) {
            const OBJECT_INFO* r = m_table.GetAt(i);
            if (r->state == STATE_STARTED) ++firstCount;
            else if (r->state > STATE_STARTED && r->offset > largestOther) largestOther = r->offset;
        }
        HRESULT result = S_OK;
        // Every running stream, this one included, is still waiting for its first sample, so this
        // sample sets the clock. A first sample at 500 ms makes the clock read 500 and the offset
        // 0.
        if (firstCount >= m_nRunningCount) {
            m_clock.Start();
            record->offset = 0;
            m_clock.AddElapsed(timeMs);
            Trace("\n      GetDelta: First stream starts running! T=%s. streamOffset = 0, nRunningCount = %d",
                  TimeText(time), static_cast<int>(m_nRunningCount));
        } else {
            // A later stream is fitted to the running clock: if that reads 700 when a sample of 40
            // ms arrives, the offset becomes 660.
            record->offset = OffsetAgainstClock(ClockMs(), timeMs, 0);
            Trace("\n      GetDelta: Another stream starts running! T=%s. nFirstCount=%d, nRunningCount = %d",
                  TimeText(time), firstCount, static_cast<int>(m_nRunningCount));
            // A count of 1 means that this stream is the last one to start.
            if (firstCount == 1 && largestOther == 0 && record->offset == 0) {
                Trace("\n      GetDelta: All streams started and have an offset of 0! Disable time adjustment!");
                result = S_FALSE;
            }
        }
        *offset = static_cast<LONGLONG>(record->offset) * 10000;
        record->state = STATE_RUNNING;
        return result;
    }

    // The test for a positive time must come before the cast, since -1 would become 4294967295 and
    // trigger a recalculation at once.
    if (timeMs > 0 && static_cast<DWORD>(timeMs) >= m_nNextRecalcMs) {
        Trace("\n      GetDelta(%s): recalculate drift adjustment - change all objects state to "
              "STATE_CALCULATE_UPDATED_DRIFT",
              TimeText(time));
        guard.Upgrade();
        // Tested again under the exclusive lock: two streams may pass the same boundary together,
        // and only one of them may move it on, from 1800000 to 3600000.
        if (static_cast<DWORD>(timeMs) >= m_nNextRecalcMs) {
            m_nNextRecalcMs += kRecalcIntervalMs;
            SetRunningStates(STATE_CALCULATE_UPDATED_DRIFT);
        }
        record = Find(key);
        if (!record) return E_POINTER;
    } else if (time < record->lastTime) {
        Trace("\n      GetDelta: Timestamps went backward! (Received %s after %s). Change all objects state to "
              "STATE_CALCULATE_UPDATED_DRIFT",
              TimeText(time), TimeText(record->lastTime));
        guard.Upgrade();
        SetRunningStates(STATE_CALCULATE_UPDATED_DRIFT);
        record = Find(key);
        if (!record) return E_POINTER;
    }
    record->lastTime = time;

    if (record->state == STATE_CALCULATE_UPDATED_DRIFT) {
        // Read before the upgrade, so that time spent waiting for exclusive access does not enter
        // the measured offset.
        const LONG clockMs = ClockMs();
        guard.Upgrade();
        record = Find(key);
        if (!record) return E_POINTER;
        record->newOffset = OffsetAgainstClock(clockMs, timeMs, record->offset);
        Trace("\n      GetDelta(%s): STATE_CALCULATE_UPDATED_DRIFT, newStreamOffset=%dms, oldStreamOffset=%dms",
              TimeText(time), static_cast<int>(record->newOffset), static_cast<int>(record->offset));
        // The new offset is only stored; this call still returns the old one, and the stream's
        // next call reports the new. With an old offset of 0, a clock of 1800050 and a time of
        // 1800000, newOffset is 50, and the next call gives a change of 500000.
        record->state = STATE_REPORT_UPDATED_DRIFT;
    } else if (record->state == STATE_REPORT_UPDATED_DRIFT) {
        guard.Upgrade();
        record = Find(key);
        if (!record) return E_POINTER;
        record->state = STATE_RUNNING;
        Trace("\n      GetDelta(%s): STATE_REPORT_UPDATED_DRIFT, newOffset=%dms, oldOffset=%dms", TimeText(time),
              static_cast<int>(record->newOffset), static_cast<int>(record->offset));
        // The difference must be taken before the offset is overwritten. It can be 0 when the dead
        // band kept the old value.
        if (change) *change = static_cast<LONGLONG>(record->newOffset - record->offset) * 10000;
        record->offset = record->newOffset;
        *offset = static_cast<LONGLONG>(record->offset) * 10000;
        return DRIFT_OFFSET_CHANGED;
    }
    *offset = static_cast<LONGLONG>(record->offset) * 10000;
    return S_OK;
}
