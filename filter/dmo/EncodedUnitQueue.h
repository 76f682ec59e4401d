#pragma once
// The access units a DMO has encoded and its host has not taken yet, oldest
// first, each with its frame type and the times it carries. The engine
// frame's worker adds; the host's thread takes. One lock guards the list and
// neither side ever waits for the other, so no unit is overwritten before
// the host has it, however far the worker runs ahead.

#include <windows.h>

#include <deque>
#include <vector>

#include "TimeStampRing.h"
#include "dshow/CritSec.h"

struct EncodedUnitInfo {
    DWORD size = 0;        // bytes of the unit
    int frameType = 3;     // the software encoder's frame type: 2 I, 0 P, 1 B
    TimeStampEntry times;  // the times of the unit's picture
    size_t remaining = 0;  // units left after a take
};

class EncodedUnitQueue {
public:
    // A copy of `length` bytes joins the end; E_OUTOFMEMORY when it cannot.
    HRESULT Add(const BYTE* data, size_t length, int frameType, const TimeStampEntry& times);
    // What the oldest unit is; false when there is none.
    bool PeekOldest(EncodedUnitInfo* info) const;
    // Copies the oldest unit into destination (room bytes) and removes it;
    // false, changing nothing, when there is none or it does not fit.
    bool TakeOldest(BYTE* destination, DWORD room, EncodedUnitInfo* info);
    // Removes the oldest unit unread; false when there is none.
    bool DropOldest();
    void Clear();
    size_t Count() const;

private:
    struct Unit {
        std::vector<BYTE> bytes;
        int frameType;
        TimeStampEntry times;
    };

    mutable CCritSec m_lock;
    std::deque<Unit> m_units;
};
