#pragma once
// The engine frame's input frames: 8 slots with each sample's times and
// flags, the geometry the input conversion needs, and four scratch buffers
// shared by every slot.

#include <windows.h>

#include <cstdint>

namespace SWE {
class H264EncoderFrame;
}

// The input's pixel format, chosen from the input subtype.
enum InputPixelFormat {
    INPUT_UNKNOWN = 0,
    INPUT_RGB24 = 1,
    INPUT_RGB32 = 2,
    INPUT_YV12 = 3,
    INPUT_YUY2 = 4,
    INPUT_UYVY = 5,
    INPUT_I420 = 6,  // I420 and IYUV
    INPUT_NV12 = 7,
};

// Flags given with each input sample.
const DWORD kFrameSyncPoint = 1;
const DWORD kFrameTimesValid = 2;
const DWORD kFrameDiscontinuity = 8;
const DWORD kFrameMark = 16;

// The conversion variant the ring sets: the block-wise code.
const LONG kConversionBlockwise = 2;

struct FrameRingSlot {
    BYTE* pDst[3];              // Y, U, V planes of the work picture
    BYTE* pScratch[4];          // the ring's shared scratch buffers
    SWE::H264EncoderFrame* pEncoderFrame;  // the encoder's frame holding the loaded picture
    LONG iSrcStride;            // bytes per source row (doubled in field mode)
    LONG iWidth;
    LONG iHeight;               // halved in field mode
    LONG iSignedHeight;         // the input's height with its sign
    LONG iAlignedWidth;
    LONG iAlignedHeight;
    LONG iLumaSize;             // Width x Height: where a planar input's second plane starts
    LONG iThirdPlaneOffset;     // where its third plane starts
    LONG bFieldMode;
    LONG bSuperCompression;     // the even-rows mode of the conversion
    LONG eFormat;               // InputPixelFormat
    LONG iReserved;             // conversion variant: 0 plain, 1 or 2 block-wise
    LONGLONG rtStart;
    LONGLONG rtStop;
    LONG bDiscontinuity;
    LONG bSyncPoint;
    LONG bMark;
};

// Bytes of one input picture of the format as its producer lays it out; 0
// for an unknown format.
uint64_t InputFrameBytes(LONG format, LONG width, LONG height);

class FrameRing {
public:
    static const LONG kSlots = 8;

    FrameRing();
    ~FrameRing();
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    // Empties the ring and prepares every slot for pictures of this geometry;
    // lumaSize is the work picture's luma size. E_OUTOFMEMORY leaves the ring
    // without capacity.
    HRESULT Setup(LONG inputHeight, LONG height, LONG width, LONG alignedHeight, LONG alignedWidth, LONG lumaSize,
                  LONG format, LONG fieldMode, LONG superCompression);
    // The next free slot, filled with the times and flags; E_FAIL when the
    // ring is full or not set up.
    HRESULT Push(LONGLONG start, LONGLONG stop, DWORD flags, FrameRingSlot** slot);
    // The oldest frame, with its times (a stop below the start becomes
    // start + 1); null when the ring is empty.
    FrameRingSlot* PopWithTimes(LONGLONG* start, LONGLONG* stop);
    FrameRingSlot* Pop();
    // Takes back the frame pushed last (one whose picture could not be had).
    void DropNewest();
    void ClearMarks();
    void FreeBuffers();

    LONG Count() const { return m_nCount; }
    LONG Capacity() const { return m_nCapacity; }
    // What one input sample must hold for the conversion of this geometry.
    uint64_t InputBytes() const { return m_inputBytes; }

    FrameRingSlot m_slots[kSlots];

private:
    FrameRingSlot* TakeOldest();

    LONG m_iWrite = 0;
    LONG m_iRead = 0;
    LONG m_nCapacity = 0;
    LONG m_nCount = 0;
    BYTE* m_pBuffers[4] = {};
    uint64_t m_inputBytes = 0;
};
