#pragma once
#include "base/ClassId.h"
#include "sequence/PictureDescriptor.h"
#include "sequence/RefPicList.h"
#include "base/SweMemory.h"
#include "base/SweStatus.h"

#include <cstdint>

namespace SWE {

// Structure of a picture, or of the way a stored frame is referenced.
enum PicStructure : uint8_t {
  PICSTRUCT_TOP_FIELD = 0,
  PICSTRUCT_BOTTOM_FIELD = 1,
  PICSTRUCT_FRAME = 2,
  PICSTRUCT_MBAFF = 3,
};

struct FrameSize {
  int32_t width;
  int32_t height;
};

// A padded planar 4:2:0 picture in one aligned block: 64 luma rows above the
// picture and at least 64 below it, 32 chroma rows above and below, and Cb
// and Cr side by side in shared rows (Cr half a pitch after Cb), so that the
// borders can be extended for motion search and compensation.
class H264EncYUVBufferPadded {
 public:
  SWE_CLASS_ID_FUNCTION static const char* ClassId() { return "H264EncYUVBufferPadded"; }
  virtual bool IsKindOf(ClassIdFunction id) const { return id == &H264EncYUVBufferPadded::ClassId; }
  virtual bool IsKindOfByName(ClassIdFunction id) const { return ClassNameMatches(id, "H264EncYUVBufferPadded"); }

  H264EncYUVBufferPadded() = default;
  H264EncYUVBufferPadded(const H264EncYUVBufferPadded&) = delete;
  H264EncYUVBufferPadded& operator=(const H264EncYUVBufferPadded&) = delete;
  virtual ~H264EncYUVBufferPadded();
  virtual void Free();
  virtual void FreeIfSizeChanged(FrameSize size);

  // SWE_OK, or SWE_NO_MEMORY with nothing held.
  Status Allocate(FrameSize size);

  // The rows of a block must not pile up in a few sets of the first-level
  // data cache: at a pitch that is a multiple of 1024 bytes (1080p gives
  // 2048) the rows of a search window or a refinement tree fall into two to
  // four of them and keep evicting each other, so such a pitch grows by two
  // cache lines. It stays a multiple of 64, and half of it, where the second
  // chroma plane starts, too.
  static int32_t PitchFor(int32_t width) {
    const int32_t pitch = (width + 191) & ~63;
    return (pitch & 1023) == 0 ? pitch + 128 : pitch;
  }

  uint8_t* m_pAllocated = nullptr;
  uint32_t m_allocatedSize = 0;  // plane area; the block is 128 bytes larger
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_pitch = 0;
  uint8_t* m_pY = nullptr;
  uint8_t* m_pU = nullptr;
  uint8_t* m_pV = nullptr;
};

class H264EncYUVWorkSpace : public H264EncYUVBufferPadded {
 public:
  // Rounds the size up to whole macroblocks.
  Status Allocate(FrameSize size);

  int32_t m_widthInMBs = 0;
  int32_t m_heightInMBs = 0;
};

// One macroblock's record kept with the frame; the rest of it belongs to the
// macroblock engine.
struct H264MacroblockInfo {
  int16_t sliceNum;
  uint8_t engine[6];
};
static_assert(sizeof(H264MacroblockInfo) == 8, "one 8-byte record per macroblock");

// The slice map a frame's macroblock records were numbered for (see
// H264VideoEncoder::AssignSliceNumbers): frames of the same key hold the
// same slice numbers. mbs 0: not known.
struct SliceMapKey {
  int32_t mbs = 0;
  int32_t mbsPerSlice = 0;
  int32_t slices = 0;
  int32_t fieldPair = 0;
  bool operator==(const SliceMapKey& o) const {
    return mbs == o.mbs && mbsPerSlice == o.mbsPerSlice && slices == o.slices && fieldPair == o.fieldPair;
  }
};

struct H264MotionVector {
  int16_t x;
  int16_t y;
};

// A picture of the encoder with its macroblock arrays, the reference lists
// its slices used, and its coding and reference state.
class H264EncoderFrame : public H264EncYUVWorkSpace {
 public:
  // Slice numbers go up to 64 (the second field of a 64-slice picture), so
  // the table always has room for 65 slices.
  static constexpr int32_t kSliceRefListRecords = 65;

  static void* operator new(size_t bytes) noexcept { return HeapAlloc(bytes); }
  static void operator delete(void* block) { HeapFree(block); }

  H264EncoderFrame();
  ~H264EncoderFrame() override;
  void FreeIfSizeChanged(FrameSize size) override;
  // Macroblock arrays first, then the planes; the first failure is returned.
  virtual Status Allocate(FrameSize size);

  Status AllocateMBArrays(FrameSize size);
  void FreeMBArrays();

  // The half-sample luma planes of a reference frame coded as one frame:
  // at each sample, the sample halfway to its right, below it, and between
  // the four (0 horizontal, 1 vertical, 2 centre), laid out like m_pY and
  // filled 24 samples into the border. False (and the planes left alone)
  // when the memory is missing; the refinement then interpolates itself.
  bool BuildHalfSamplePlanes(int32_t widthMbs, int32_t heightMbs);
  void FreeHalfSamplePlanes();
  // The two halves of the build, so that several threads can share the
  // filling: the memory (false when it is missing, planes not ready), then
  // band `band` of `bands` equal bands of rows (the caller marks the planes
  // ready once every band is done).
  bool AllocateHalfSamplePlanes(int32_t widthMbs, int32_t heightMbs);
  void FillHalfSamplePlanes(int32_t widthMbs, int32_t heightMbs, int32_t band, int32_t bands);

  int32_t GetPicNum(int32_t view, int32_t field) const;
  int32_t GetLongTermPicNum(int32_t view, int32_t field) const;
  uint8_t FieldOfRefId(uint8_t parity) const;
  void MarkLongTerm(int32_t field);
  // FrameNumWrap and PicNum relative to the current picture of structure c
  // (0/1 a field of that parity, 2 frame, 3 MBAFF frame); short-term only.
  void UpdateFrameNumWrap(int32_t currFrameNum, int32_t maxFrameNum, int32_t structure);
  // LongTermPicNum relative to the current picture; long-term only.
  void UpdateLongTermPicNum(int32_t structure);

  bool IsShortTermRef() const { return m_bShortTerm[0] || m_bShortTerm[1]; }
  bool IsLongTermRef() const { return m_bLongTerm[0] || m_bLongTerm[1]; }
  bool IsUsedForReference() const { return IsShortTermRef() || IsLongTermRef(); }

  // Fills the margins and loads the picture that input describes.
  // SWE_OK, or the failure of the copy or resize (the frame then holds no
  // valid picture).
  Status LoadPicture(const H264PictureDescriptor* input);
  // The bytes around the picture that LoadPicture sets before it loads the
  // planes: the right margin of every row and the rows below the picture.
  void SetPictureMargins();

  H264MotionVector* m_pMV[2] = {nullptr, nullptr};
  int8_t* m_pRefIdx[2] = {nullptr, nullptr};
  H264MacroblockInfo* m_pMBInfo = nullptr;
  SliceMapKey m_SliceMapKey;  // what m_pMBInfo's slice numbers hold
  H264EncoderFrame* m_pPrev = nullptr;
  H264EncoderFrame* m_pNext = nullptr;
  uint8_t m_bCoded = 0;
  int32_t m_state = 0;  // -1 loaded, -2 queued, >= 0 input number
  uint8_t m_picStructRef = 0;
  uint8_t m_picStructCoded = 0;
  // Half-sample planes (see BuildHalfSamplePlanes); they hold this frame's
  // samples only while m_halfPlanesReady.
  uint8_t* m_pHalfBlock = nullptr;
  uint8_t* m_pHalf[3] = {nullptr, nullptr, nullptr};
  int64_t m_halfBlockBytes = 0;
  bool m_halfPlanesReady = false;
  // Set when the picture is decided: the next picture is an IDR picture, so
  // nothing refers to this one (its half-sample planes are not built).
  bool m_noLaterReference = false;
  int32_t m_frameType = 0;
  int32_t m_ePictureType = 0;
  int32_t m_picNum[2] = {-1, -1};
  int32_t m_longTermPicNum[2] = {-1, 0};
  int32_t m_frameNum = -1;
  int32_t m_frameNumWrap = -1;
  int32_t m_longTermFrameIdx = -1;
  int32_t m_idrAge[2] = {0, 0};
  int32_t m_poc[2] = {0, 0};
  uint8_t m_bShortTerm[2] = {0, 0};
  uint8_t m_bLongTerm[2] = {0, 0};
  int32_t m_picWidth = 0;
  int32_t m_picHeight = 0;
  uint8_t m_fieldParity[2] = {0, 0};
  uint8_t m_bIdr = 0;
  H264RefPicListPair* m_pSliceRefLists = nullptr;
  uint8_t* m_pSliceRefListsBlock = nullptr;
  uint8_t* m_pMBArraysBlock = nullptr;
  int32_t m_mbArraysWidth = 0;
  int32_t m_mbArraysHeight = 0;
};

// Copies or resizes the three 4:2:0 planes of source (planes in words 13 to
// 15) into the destination planes; SWE_OK or the failure that left the
// destination without the picture.
Status LoadPicturePlanes(int32_t srcWidth, int32_t srcHeight, const int32_t srcPitch[3], int32_t dstWidth,
                         int32_t dstHeight, const H264PictureDescriptor* source, uint8_t* dstY, uint8_t* dstU,
                         uint8_t* dstV, int32_t dstPitch);

// Copies rows x rowBytes at the two pitches (one block when both pitches
// equal the row length); -1 with nothing copied for a null plane.
int32_t CopyPicturePlane(const uint8_t* source, int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                         int32_t rows, int32_t rowBytes);

// Releases a loaded, not queued frame (the pointer becomes null); 0 always.
int32_t ReleaseInputFrame(H264EncoderFrame** frame);
// A loaded frame becomes queued; 0 always.
int32_t MarkInputFrameQueued(H264EncoderFrame* frame);

}  // namespace SWE
