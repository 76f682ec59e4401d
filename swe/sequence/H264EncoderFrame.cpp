/*
 * Holds one frame of the encoder: padded sample planes, per-macroblock arrays, and the numbers by
 * which the frame is referenced. Allocation takes the macroblock arrays first and the planes
 * second, both for the size rounded up to whole macroblocks. The two update methods work out the
 * picture numbers for the structure being coded, and the getters read them back per frame or per
 * field, so an update has to come before the getters are used.
 */
#include "sequence/H264EncoderFrame.h"

#include <climits>

namespace SWE {
namespace {

uintptr_t RoundUp(uintptr_t value, uintptr_t unit) { return (value + unit - 1) & ~(unit - 1); }

int32_t RoundUp16(int32_t value) { return (value + 15) & ~15; }

}  // namespace

H264EncYUVBufferPadded::~H264EncYUVBufferPadded() { H264EncYUVBufferPadded::Free(); }

void H264EncYUVBufferPadded::Free() {
  m_allocatedSize = 0;
  m_width = m_height = 0;
  m_pitch = 0;
  m_pY = m_pU = m_pV = nullptr;
  AlignedFree(m_pAllocated);
  m_pAllocated = nullptr;
}

void H264EncYUVBufferPadded::FreeIfSizeChanged(FrameSize size) {
  if (size.width != m_width || size.height != m_height) Free();
}

Status H264EncYUVBufferPadded::Allocate(FrameSize size) {
  const int32_t w = size.width;
  const int32_t h = size.height;
  const int64_t pitch = PitchFor(w);
  // Rows for 64 lines of margin above and below luma, 32 above and below chroma, and 2 spare. A
  // height of 1088 gives 1088 + 544 + 194 = 1826 rows.
  const int64_t area = (static_cast<int64_t>(h) + h / 2 + 194) * pitch;
  AlignedFree(m_pAllocated);
  m_pAllocated = nullptr;
  // The 128 extra bytes leave room for moving the planes to 64-byte boundaries. The test also
  // keeps the size within the allocator's 32-bit argument.
  if (w < 0 || h < 0 || area + 128 > INT32_MAX) {
    Free();
    return SWE_NO_MEMORY;
  }
  // A new frame holds defined bytes everywhere, so that whatever the picture
  // does not cover (margins, borders) is the same on every run: zero, from
  // an allocation that leaves memory new from the system unwritten (at
  // 1080p some 4 MB that a zeroing pass would touch a fresh page at a time).
  m_pAllocated = static_cast<uint8_t*>(AlignedAllocZeroed(static_cast<int32_t>(area + 128)));
  if (m_pAllocated == nullptr) {
    Free();
    return SWE_NO_MEMORY;
  }
  const uintptr_t block = reinterpret_cast<uintptr_t>(m_pAllocated);
  m_allocatedSize = static_cast<uint32_t>(area);
  m_width = w;
  m_height = h;
  m_pitch = static_cast<int32_t>(pitch);
  // Lands on a 64-byte boundary 64 to 127 bytes into the block, then skips the 64 margin rows, so
  // there are bytes to the left of the first pixel too.
  m_pY = reinterpret_cast<uint8_t*>(((block + 127) & ~uintptr_t{63}) + 64 * static_cast<uintptr_t>(pitch));
  m_pU = reinterpret_cast<uint8_t*>((block + 95 + static_cast<uintptr_t>(h + 161) * static_cast<uintptr_t>(pitch)) &
                                    ~uintptr_t{63});
  // U and V lie side by side: each V row starts half a pitch after the U row, and both planes step
  // by the full pitch.
  m_pV = m_pU + pitch / 2;
  return SWE_OK;
}

Status H264EncYUVWorkSpace::Allocate(FrameSize size) {
  const FrameSize rounded{RoundUp16(size.width), RoundUp16(size.height)};
  // Cleared first, so after a failed allocation the macroblock counts read 0 and not the old size.
  m_widthInMBs = m_heightInMBs = 0;
  Status status = H264EncYUVBufferPadded::Allocate(rounded);
  if (status == SWE_OK) {
    m_widthInMBs = rounded.width / 16;
    m_heightInMBs = rounded.height / 16;
  }
  return status;
}

H264EncoderFrame::H264EncoderFrame() = default;

H264EncoderFrame::~H264EncoderFrame() {
  FreeHalfSamplePlanes();
  FreeMBArrays();
  Free();
}

void H264EncoderFrame::FreeIfSizeChanged(FrameSize size) {
  // The stored size is the rounded one. Comparing 1080 directly with the stored 1088 would free
  // the planes on every call.
  H264EncYUVBufferPadded::FreeIfSizeChanged(FrameSize{RoundUp16(size.width), RoundUp16(size.height)});
}

// The picture size is kept unrounded, unlike the plane size. If the planes cannot be had, the
// macroblock arrays stay and serve the next call of the same size.
Status H264EncoderFrame::Allocate(FrameSize size) {
  m_bCoded = 0;
  m_picWidth = size.width;
  m_picHeight = size.height;
  m_ePictureType = 255;
  Status status = AllocateMBArrays(size);
  if (status != SWE_OK) return status;
  return H264EncYUVWorkSpace::Allocate(size);
}

Status H264EncoderFrame::AllocateMBArrays(FrameSize size) {
  const int32_t w16 = RoundUp16(size.width);
  const int32_t h16 = RoundUp16(size.height);
  // Arrays of the same rounded size are kept with their old contents; only a fresh allocation is
  // zeroed. 1920x1080 followed by 1920x1088 takes this path.
  if (m_pMBArraysBlock != nullptr && w16 == m_mbArraysWidth && h16 == m_mbArraysHeight) return SWE_OK;
  FreeMBArrays();
  // Two negative sizes would multiply to a positive count, so they are refused before the product.
  if (w16 < 0 || h16 < 0) return SWE_ALLOC_FAILED;
  const int64_t n = static_cast<int64_t>(w16 / 16) * (h16 / 16);
  const int64_t tableBytes = kSliceRefListRecords * static_cast<int64_t>(sizeof(H264RefPicListPair)) + 71;
  // Per macroblock 64 bytes of motion vectors and 16 of reference indexes for each of the two
  // lists, and 8 of macroblock info, in that order. 8160 macroblocks take 1370960 bytes with the
  // 80 for alignment.
  const int64_t arrayBytes = 168 * n + 80;
  if (arrayBytes > INT32_MAX) return SWE_ALLOC_FAILED;

  m_pSliceRefListsBlock = static_cast<uint8_t*>(AlignedAllocZeroed(static_cast<int32_t>(tableBytes + 64)));
  if (m_pSliceRefListsBlock == nullptr) return SWE_ALLOC_FAILED;
  m_pSliceRefLists =
      reinterpret_cast<H264RefPicListPair*>(RoundUp(reinterpret_cast<uintptr_t>(m_pSliceRefListsBlock), 64));

  m_pMBArraysBlock = static_cast<uint8_t*>(AlignedAllocZeroed(static_cast<int32_t>(arrayBytes)));
  if (m_pMBArraysBlock == nullptr) {
    FreeMBArrays();
    return SWE_ALLOC_FAILED;
  }
  uint8_t* base = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(m_pMBArraysBlock), 16));
  m_pMV[0] = reinterpret_cast<H264MotionVector*>(base);
  m_pMV[1] = reinterpret_cast<H264MotionVector*>(base + 64 * n);
  m_pRefIdx[0] = reinterpret_cast<int8_t*>(base + 128 * n);
  m_pRefIdx[1] = reinterpret_cast<int8_t*>(base + 144 * n);
  m_pMBInfo = reinterpret_cast<H264MacroblockInfo*>(base + 160 * n);
  m_mbArraysWidth = w16;
  m_mbArraysHeight = h16;
  return SWE_OK;
}

void H264EncoderFrame::FreeMBArrays() {
  AlignedFree(m_pSliceRefListsBlock);
  m_pSliceRefListsBlock = nullptr;
  m_pSliceRefLists = nullptr;
  AlignedFree(m_pMBArraysBlock);
  m_pMBArraysBlock = nullptr;
  m_pMV[0] = m_pMV[1] = nullptr;
  m_pRefIdx[0] = m_pRefIdx[1] = nullptr;
  m_pMBInfo = nullptr;
  m_SliceMapKey = {};
  m_mbArraysWidth = m_mbArraysHeight = 0;
}

namespace {

int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

// Picks one field's value or the smaller of the two. View 0 follows the reference structure, view
// 1 takes the field asked for, and view 2 takes the smaller only when both fields are flagged,
// else the first.
int32_t PerFieldValue(const int32_t values[2], const uint8_t flags[2], uint8_t structRef, int32_t view,
                      int32_t field) {
  switch (view) {
    case 0: return structRef >= PICSTRUCT_FRAME ? Smaller(values[0], values[1]) : values[field];
    case 1: return values[field];
    case 2: return flags[0] && flags[1] ? Smaller(values[0], values[1]) : values[0];
    default: return Smaller(values[0], values[1]);
  }
}

}  // namespace

int32_t H264EncoderFrame::GetPicNum(int32_t view, int32_t field) const {
  return PerFieldValue(m_picNum, m_bShortTerm, m_picStructRef, view, field & 1);
}

int32_t H264EncoderFrame::GetLongTermPicNum(int32_t view, int32_t field) const {
  return PerFieldValue(m_longTermPicNum, m_bLongTerm, m_picStructRef, view, field & 1);
}

// Turns a parity into the index of the field that has it. 255 passes through unchanged, and a
// parity that neither field has gives 0.
uint8_t H264EncoderFrame::FieldOfRefId(uint8_t parity) const {
  if (parity == 255) return 255;
  if (parity == m_fieldParity[0]) return 0;
  return parity == m_fieldParity[1] ? 1 : 0;
}

void H264EncoderFrame::MarkLongTerm(int32_t field) {
  if (m_picStructRef >= PICSTRUCT_FRAME)
    m_bLongTerm[0] = m_bLongTerm[1] = 1;
  else
    m_bLongTerm[field & 1] = 1;
}

}  // namespace SWE

namespace SWE {

void H264EncoderFrame::UpdateFrameNumWrap(int32_t currFrameNum, int32_t maxFrameNum, int32_t structure) {
  if (!IsShortTermRef()) return;
  // A frame number above the current one was given before the counter wrapped. With a maximum of
  // 256 and a current number of 3, frame 250 becomes -6 and sorts before frame 0.
  m_frameNumWrap = m_frameNum > currFrameNum ? m_frameNum - maxFrameNum : m_frameNum;
  if (structure >= PICSTRUCT_FRAME) {
    m_picNum[0] = m_frameNumWrap;
    // Must be tested before the next line overwrites the structure; otherwise the second number
    // would be written for a frame referenced by one field only.
    if (m_picStructRef >= PICSTRUCT_FRAME) m_picNum[1] = m_frameNumWrap;
    m_picStructRef = PICSTRUCT_FRAME;
    return;
  }
  m_picStructRef = PICSTRUCT_TOP_FIELD;
  // A field of the same parity as the current one gets the odd number: a wrapped number of -6
  // gives -11 for the same parity and -12 for the other.
  for (int32_t f = 0; f < 2; ++f)
    if (m_bShortTerm[f]) m_picNum[f] = 2 * m_frameNumWrap + (m_fieldParity[f] == structure ? 1 : 0);
}

// A frame gives both fields the plain index. For fields, index 2 becomes 5 for the current parity
// and 4 for the other.
void H264EncoderFrame::UpdateLongTermPicNum(int32_t structure) {
  if (!IsLongTermRef()) return;
  if (structure >= PICSTRUCT_FRAME) {
    m_longTermPicNum[0] = m_longTermPicNum[1] = m_longTermFrameIdx;
    return;
  }
  for (int32_t f = 0; f < 2; ++f)
    m_longTermPicNum[f] = 2 * m_longTermFrameIdx + (m_fieldParity[f] == structure ? 1 : 0);
}

}  // namespace SWE
