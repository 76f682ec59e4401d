/*
 * Queues input pictures in a fixed ring of slots, first in, first out. Setup allocates the scratch
 * buffers and writes the same geometry into every slot; Push then fills in the times and flags,
 * and the Pop methods hand slots out again. The read and write positions are equal both when the
 * ring is empty and when it is full, so the count decides. No lock is taken here, so callers must
 * not overlap their calls.
 */
#include "FrameRing.h"

#include <cstring>

#include "block/memory/Memory.h"

namespace {

// Rounds a row up to a multiple of 4 bytes: 5 pixels of 24 bits need 15 bytes and get 16.
LONG RowBytes(LONG bitsPerPixel, LONG width) { return ((bitsPerPixel * width + 31) / 8) & ~3; }

// Bytes per source row of the format.
LONG SourceStride(LONG format, LONG width) {
    switch (format) {
        case INPUT_RGB24: return RowBytes(24, width);
        case INPUT_RGB32: return RowBytes(32, width);
        case INPUT_YUY2:
        case INPUT_UYVY: return RowBytes(16, width);
        default: return width;
    }
}

}  // namespace

uint64_t InputFrameBytes(LONG format, LONG width, LONG height) {
    if (width < 0 || height < 0) return 0;
    const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    // Odd sizes round the chroma planes up: 5 x 3 gives 3 x 2 = 6 bytes for each, so 15 + 12 = 27
    // in all. The 64-bit arithmetic keeps large sizes from overflowing.
    const uint64_t chroma = ((w + 1) / 2) * ((h + 1) / 2);
    switch (format) {
        case INPUT_RGB24:
        case INPUT_RGB32:
        case INPUT_YUY2:
        case INPUT_UYVY: {
            const uint64_t bits = format == INPUT_RGB24 ? 24 : format == INPUT_RGB32 ? 32 : 16;
            return (((bits * w + 31) / 8) & ~uint64_t(3)) * h;
        }
        case INPUT_YV12:
        case INPUT_I420:
        case INPUT_NV12: return w * h + 2 * chroma;
        default: return 0;
    }
}

FrameRing::FrameRing() { std::memset(m_slots, 0, sizeof m_slots); }

FrameRing::~FrameRing() { FreeBuffers(); }

HRESULT FrameRing::Setup(LONG inputHeight, LONG height, LONG width, LONG alignedHeight, LONG alignedWidth,
                         LONG lumaSize, LONG format, LONG fieldMode, LONG superCompression) {
    FreeBuffers();
    m_iWrite = m_iRead = m_nCount = 0;
    const int32_t sizes[4] = {lumaSize + 1024, lumaSize + 1024, lumaSize / 2 + 1024, lumaSize / 2 + 1024};
    for (int i = 0; i < 4; ++i) {
        m_pBuffers[i] = lumaSize >= 0 ? static_cast<BYTE*>(AllocAligned(sizes[i])) : nullptr;
        if (!m_pBuffers[i]) {
            // Frees the buffers obtained so far. The capacity is already 0, so Push keeps failing.
            FreeBuffers();
            return E_OUTOFMEMORY;
        }
    }
    LONG stride = SourceStride(format, width);
    LONG rows = height;
    LONG signedRows = inputHeight;
    // In field mode a doubled stride steps over the rows of the other field. An input height of
    // -1080 with 1080 rows becomes -540, keeping its sign.
    if (fieldMode) {
        stride *= 2;
        rows = height / 2;
        signedRows = inputHeight < 0 ? -rows : rows;
    }
    for (FrameRingSlot& slot : m_slots) {
        std::memset(&slot, 0, sizeof slot);
        // All slots point to the same four buffers, so their contents serve one slot at a time.
        for (int i = 0; i < 4; ++i) slot.pScratch[i] = m_pBuffers[i];
        slot.iSrcStride = stride;
        slot.iWidth = width;
        slot.iHeight = rows;
        slot.iSignedHeight = signedRows;
        slot.iAlignedWidth = alignedWidth;
        slot.iAlignedHeight = alignedHeight;
        slot.iLumaSize = width * height;
        slot.iThirdPlaneOffset = width * height + ((height + 1) / 2) * ((width + 1) / 2);
        slot.bFieldMode = fieldMode;
        slot.bSuperCompression = superCompression;
        slot.eFormat = format;
        slot.iReserved = kConversionBlockwise;
    }
    m_inputBytes = InputFrameBytes(format, width, height);
    // Set last: a capacity of 0 is what makes Push refuse a ring that is not ready.
    m_nCapacity = kSlots;
    return S_OK;
}

HRESULT FrameRing::Push(LONGLONG start, LONGLONG stop, DWORD flags, FrameRingSlot** slot) {
    if (m_nCapacity == 0 || m_nCount >= m_nCapacity) return E_FAIL;
    FrameRingSlot& s = m_slots[m_iWrite];
    s.rtStart = start;
    s.rtStop = stop;
    s.bDiscontinuity = (flags & kFrameDiscontinuity) ? 1 : 0;
    s.bSyncPoint = (flags & kFrameSyncPoint) ? 1 : 0;
    s.bMark = (flags & kFrameMark) ? 1 : 0;
    s.pEncoderFrame = nullptr;
    if (slot) *slot = &s;
    if (++m_iWrite == m_nCapacity) m_iWrite = 0;
    ++m_nCount;
    return S_OK;
}

FrameRingSlot* FrameRing::TakeOldest() {
    if (m_nCount == 0) return nullptr;
    // The slot stays the ring's property. If the ring was full, the very next Push reuses it, so
    // the caller must be done with it by then.
    FrameRingSlot* slot = &m_slots[m_iRead];
    --m_nCount;
    if (++m_iRead == kSlots) m_iRead = 0;
    return slot;
}

FrameRingSlot* FrameRing::PopWithTimes(LONGLONG* start, LONGLONG* stop) {
    FrameRingSlot* slot = TakeOldest();
    if (!slot) return nullptr;
    if (slot->rtStop < slot->rtStart) slot->rtStop = slot->rtStart + 1;
    if (start) *start = slot->rtStart;
    if (stop) *stop = slot->rtStop;
    return slot;
}

FrameRingSlot* FrameRing::Pop() { return TakeOldest(); }

void FrameRing::DropNewest() {
    if (m_nCount == 0) return;
    // Steps the write position back, from 0 round to 7.
    m_iWrite = (m_iWrite == 0 ? m_nCapacity : m_iWrite) - 1;
    m_slots[m_iWrite].pEncoderFrame = nullptr;
    --m_nCount;
}

void FrameRing::ClearMarks() {
    for (LONG i = 0; i < m_nCapacity; ++i) m_slots[i].bMark = 0;
}

void FrameRing::FreeBuffers() {
    // A failed Setup leaves the capacity at 0 but may hold buffers. They are allocated in order,
    // so an empty first entry means that there are none.
    if (m_nCapacity == 0 && !m_pBuffers[0]) return;
    m_iWrite = m_iRead = m_nCount = 0;
    for (FrameRingSlot& slot : m_slots) {
        // The plane pointers are only cleared here, not freed.
        std::memset(slot.pDst, 0, sizeof slot.pDst);
        std::memset(slot.pScratch, 0, sizeof slot.pScratch);
    }
    for (BYTE*& buffer : m_pBuffers) {
        FreeAligned(buffer);
        buffer = nullptr;
    }
    m_nCapacity = 0;
    m_inputBytes = 0;
}
