/*
 * Buffers encoded units between two threads by copying bytes in and out under one lock. Add
 * appends at the back, while peeking, taking and dropping work on the front, so units leave in
 * coding order.
 */
#include "EncodedUnitQueue.h"

#include <cstring>
#include <new>

HRESULT EncodedUnitQueue::Add(const BYTE* data, size_t length, int frameType, const TimeStampEntry& times) {
    if (!data && length > 0) return E_POINTER;
    if (length > MAXDWORD) return E_INVALIDARG;
    try {
        // The copy is made before the lock is taken, so a large unit does not hold up the reader;
        // only the move happens inside.
        Unit unit{std::vector<BYTE>(data, data + length), frameType, times};
        CAutoLock lock(&m_lock);
        m_units.push_back(std::move(unit));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool EncodedUnitQueue::PeekOldest(EncodedUnitInfo* info) const {
    CAutoLock lock(&m_lock);
    if (m_units.empty()) return false;
    if (info) {
        const Unit& unit = m_units.front();
        info->size = static_cast<DWORD>(unit.bytes.size());
        info->frameType = unit.frameType;
        info->times = unit.times;
        info->remaining = m_units.size() - 1;
    }
    return true;
}

bool EncodedUnitQueue::TakeOldest(BYTE* destination, DWORD room, EncodedUnitInfo* info) {
    CAutoLock lock(&m_lock);
    if (m_units.empty()) return false;
    const Unit& unit = m_units.front();
    const DWORD size = static_cast<DWORD>(unit.bytes.size());
    // A unit that does not fit stays queued, so the caller can learn its size from PeekOldest and
    // retry with a larger buffer.
    if (size > room || (size > 0 && !destination)) return false;
    if (size > 0) std::memcpy(destination, unit.bytes.data(), size);
    if (info) {
        info->size = size;
        info->frameType = unit.frameType;
        info->times = unit.times;
        // The unit is still in the list here, hence the minus one.
        info->remaining = m_units.size() - 1;
    }
    m_units.pop_front();
    return true;
}

bool EncodedUnitQueue::DropOldest() {
    CAutoLock lock(&m_lock);
    if (m_units.empty()) return false;
    m_units.pop_front();
    return true;
}

void EncodedUnitQueue::Clear() {
    CAutoLock lock(&m_lock);
    m_units.clear();
}

size_t EncodedUnitQueue::Count() const {
    CAutoLock lock(&m_lock);
    return m_units.size();
}
