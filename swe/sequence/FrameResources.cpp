// Sequence start and the buffers whose size depends on the picture geometry.
#include "sequence/H264VideoEncoder.h"
#include "base/SweTrace.h"

#include "block/memory/Memory.h"

namespace SWE {
namespace {

// Spare bytes after each slice slot.
constexpr uint32_t kSlotExtraBytes = 4096;

// The mask works only for a unit that is a power of two: 0x1009 with unit 16 gives 0x1010, and
// 0x1010 stays.
uintptr_t RoundUp(uintptr_t value, uintptr_t unit) { return (value + unit - 1) & ~(unit - 1); }

}  // namespace

// Gives the slice one zeroed block and points the search areas into it. The old block goes first,
// so the call can be repeated, and after a failed allocation all the pointers are null.
Status H264EncoderThreadPrivateSlice::PrepareSearchScratch(const H264EncoderParams& params) {
  FreeSearchScratch();
  const int32_t window = SearchWindowBytes(params.search_range_x, params.search_range_y);
  // The 2528 bytes pay for up to 15 bytes of alignment at the front, 1280 bytes of fixed areas and
  // up to 15 bytes before the tail, which leaves the tail at least 1218 bytes. Moving an area
  // below means checking this sum again.
  const int32_t bytes = window + 2528;
  m_pSearchScratch = static_cast<uint8_t*>(AlignedAlloc(bytes < 1 ? 1 : bytes));
  if (m_pSearchScratch == nullptr) return SWE_ALLOC_FAILED;
  ::ZeroBytes(m_pSearchScratch, bytes < 1 ? 1 : bytes);
  uint8_t* a = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(m_pSearchScratch), 16));
  m_pSearchArea0 = a;
  m_pSearchArea1 = a + 256;
  m_pSearchArea2 = a + 512;
  m_pSearchArea3 = a + 768;
  m_pSearchWindow = a + 1280;
  m_pSearchTail = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(a + 1280 + window), 16));
  return SWE_OK;
}

void H264EncoderThreadPrivateSlice::FreeSearchScratch() {
  AlignedFree(m_pSearchScratch);
  m_pSearchScratch = nullptr;
  m_pSearchArea0 = m_pSearchArea1 = m_pSearchArea2 = m_pSearchArea3 = nullptr;
  m_pSearchWindow = m_pSearchTail = nullptr;
}

Status H264VideoEncoder::AllocateSlices() {
  // Init replaces the records of an earlier call.
  if (m_pSlices != nullptr) {
    // The records were built with placement new in raw heap memory, so each destructor is called
    // by hand before the memory is returned.
    for (int32_t i = 0; i < m_NumSlicesAllocated; ++i) m_pSlices[i].~H264EncoderThreadPrivateSlice();
    HeapFree(m_pSlices);
    m_pSlices = nullptr;
    m_NumSlicesAllocated = 0;
  }
  const int32_t count = m_Params.num_slices;
  if (count < 1) return SWE_OK;  // rejected by the parameter check
  void* memory = HeapAlloc(sizeof(H264EncoderThreadPrivateSlice) * static_cast<size_t>(count));
  if (memory == nullptr) return SWE_ALLOC_FAILED;
  m_pSlices = static_cast<H264EncoderThreadPrivateSlice*>(memory);
  for (int32_t i = 0; i < count; ++i) new (&m_pSlices[i]) H264EncoderThreadPrivateSlice();
  // Set once every record is constructed and before the scratch buffers are requested. If one of
  // those fails, the count still covers exactly the constructed records, and the next call or
  // FreeMbArrays can destroy them all.
  m_NumSlicesAllocated = count;
  for (int32_t i = 0; i < count; ++i) {
    m_pSlices[i].m_SliceNum = i;
    Status status = m_pSlices[i].PrepareSearchScratch(m_Params);
    if (status != SWE_OK) return status;
  }
  return SWE_OK;
}

void H264VideoEncoder::InitPictureDescriptors() {
  for (H264PictureDescriptor* d : {&m_InputDesc, &m_OutputDesc}) {
    // The old size has to be saved before the new one overwrites it a few lines down.
    d->previousWidth = d->width;
    d->previousHeight = d->height;
    d->reserved4 = d->reserved5 = d->reserved6 = d->reserved10 = 0;
    d->width = m_Params.width;
    d->height = m_Params.height;
    d->pitch[0] = m_Params.width;
    d->pitch[1] = d->pitch[2] = m_Params.width / 2;
    d->size = m_Params.width * m_Params.height * 3;
  }
}

// Starts a sequence: parameters first, then the padded geometry, then the buffers sized from it,
// the key picture state, the noise filter and the workers. Later steps still run after a failure;
// they can replace the status with their own error but never set it back to SWE_OK.
Status H264VideoEncoder::Start_Sequence(const H264PictureDescriptor* input, const H264PictureDescriptor* output) {
  m_InputDescCopy = *input;
  m_OutputDescCopy = *output;
  m_PicsSinceIdr = 0;
  m_PrevPicType = 0;
  m_MaxFrameNum = 256;
  m_FrameNumCount = -1;
  m_Params.coded_width = input->width;
  m_Params.coded_height = input->height;
  SetSequenceParameters();
  SetPictureParameters();

  // Frames are padded to whole macroblocks, or macroblock pairs when fields
  // are possible.
  const int32_t unit = 16 << (1 - m_SeqParams.frame_mbs_only_flag);
  m_PaddedWidth = (m_Params.coded_width + 15) & ~15;
  // The unit is 16 rows for frame-only streams and 32 otherwise, so a height of 720 stays 720 or
  // becomes 736 (46 macroblock rows). The parameter calls above come first because the unit is
  // read from the sequence parameters.
  m_PaddedHeight = (m_Params.coded_height + unit - 1) & ~(unit - 1);
  m_WidthInMbs = (m_Params.coded_width + 15) >> 4;
  m_HeightInMbs = m_PaddedHeight >> 4;
  m_LumaPitch = H264EncYUVBufferPadded::PitchFor(m_PaddedWidth);
  m_NumMbs = m_WidthInMbs * m_HeightInMbs;

  Status status = SWE_OK;
  // The flag keeps the buffers across later sequence starts until FreeFrameResources clears it. In
  // header-only mode neither the buffers nor the workers are set up.
  if (!m_bFrameResourcesAllocated && !m_Params.header_only) {
    status = AllocateFrameResources();
    if (status == SWE_OK) m_bFrameResourcesAllocated = 1;
  }
  if (status == SWE_OK) {
    {
      MutexGuard guard(&m_Mutex);
      m_bForceKeyFrame = 1;  // the first picture is a key picture
    }
    m_bIdrPending = 0;
    if (m_Params.key_frame_mode == 1) {
      m_GopCountdown = m_Params.gop_length + 1;
      m_IdrCountdown = m_Params.idr_interval + 1;
    } else {
      m_GopCountdown = m_IdrCountdown = 0;
    }
  }
  // An enabled noise filter refuses picture sizes it cannot filter.
  if (m_pNoiseFilter != nullptr && !m_pNoiseFilter->Init(input->width, input->height)) status = SWE_OPERATION_FAILED;
  if (!m_Params.header_only) {
    for (int32_t i = 0; i < m_WorkerArrayCount; ++i)
      if (!m_pWorkers[i].Start()) status = SWE_E_OUTOFMEMORY;
  }
  return status;
}

// Needs the slice records from AllocateSlices and the geometry from Start_Sequence; with no slice
// records the bitstream part is skipped. Most error returns leave what was already allocated in
// the members, where FreeFrameResources finds it.
Status H264VideoEncoder::AllocateFrameResources() {
  m_NumMbs = m_HeightInMbs * m_WidthInMbs;
  const int32_t slices = m_NumSlicesAllocated;
  if (!m_bBitstreamsAllocated && slices > 0) {
    // One slot per slice, carved from one block: 1.5 bytes per pixel of twice
    // the even share of rows (the last slice takes the remainder).
    auto slotFor = [this](uint64_t rows) {
      // The sum is done in 64 bits and rounded up to 32, which keeps the slot after it aligned
      // too. 17 rows of 120 macroblocks give 1566720 bytes, or 1570816 with the spare bytes.
      return ((2 * rows * 16 * static_cast<uint64_t>(m_WidthInMbs) * 16) * 3 / 2 + kSlotExtraBytes + 31) & ~uint64_t{31};
    };
    // The share is rounded up: 68 rows in 4 slices make 17 each, 68 rows in 5 slices make 14.
    const uint64_t slot = slotFor(static_cast<uint64_t>((m_HeightInMbs + slices - 1) / slices));
    // Size-driven slices end at their byte budget, except the last one,
    // which takes whatever is left of the picture: its slot holds a picture.
    // The second field of a field pair is one slice in the first slot, which
    // then holds a field.
    const uint64_t lastSlot = m_bSizeDrivenSlices ? slotFor(static_cast<uint64_t>(m_HeightInMbs)) : slot;
    uint64_t firstSlot = m_Params.coding_structure == 1 ? slotFor(static_cast<uint64_t>((m_HeightInMbs + 1) / 2)) : slot;
    // A field can need less than a normal slot. With 68 rows and one slice the field slot covers
    // 34 rows, while the slice itself needs the slot for 68.
    if (firstSlot < slot) firstSlot = slot;
    // A lone slice is both first and last, so its slot must satisfy both rules.
    if (slices == 1 && firstSlot < lastSlot) firstSlot = lastSlot;
    // First and last slot are counted on their own and the rest are equal: 4 slices take first + 2
    // x slot + last.
    const uint64_t blockBytes =
        slices == 1 ? firstSlot : firstSlot + slot * static_cast<uint64_t>(slices - 2) + lastSlot;
    // The allocator takes a 32-bit signed size, so a larger sum has to be refused before the cast.
    if (blockBytes > 0x7FFFFFFF) return SWE_ALLOC_FAILED;
    m_SliceBitstreamBytes = static_cast<uint32_t>(slot);
    m_FirstSliceBitstreamBytes = static_cast<uint32_t>(firstSlot);
    m_LastSliceBitstreamBytes = static_cast<uint32_t>(lastSlot);
    m_pBitstreamBlock = static_cast<uint8_t*>(AlignedAlloc(static_cast<int32_t>(blockBytes)));
    if (m_pBitstreamBlock == nullptr) return SWE_ALLOC_FAILED;
    m_pBitstreamBase = m_pBitstreamBlock;  // already 32-byte aligned
    m_bBitstreamsAllocated = 1;
  }
  if (slices > 0) {
    void* bitstreams = HeapAlloc(kSliceBitstreamStride * static_cast<size_t>(slices));
    if (bitstreams == nullptr) {
      // This also destroys the slice records, so AllocateSlices has to run again before another
      // attempt can get bitstreams.
      FreeFrameResources();
      return SWE_ALLOC_FAILED;
    }
    m_pSliceBitstreams = static_cast<CH264pBs*>(bitstreams);
    uint8_t* at = m_pBitstreamBase;
    for (int32_t i = 0; i < slices; ++i) {
      // The sizes must be handed out exactly as they were summed for the block above, otherwise
      // the last stream would run past its end.
      const uint32_t bytes = i == 0 ? m_FirstSliceBitstreamBytes
                                    : (i + 1 < slices ? m_SliceBitstreamBytes : m_LastSliceBitstreamBytes);
      new (&SliceBitstream(i)) CH264pBs(at, bytes);
      at += bytes;
      SliceBitstream(i).ClearStream();
      m_pSlices[i].m_pBitstream = &SliceBitstream(i);
    }
    m_NumSliceBitstreams = slices;
    // Headers go into the first slice's stream, so they share its slot.
    m_pHeaderBitstream = &SliceBitstream(0);
  }

  // The work area stops growing at 65 macroblocks, which makes 65 x 1200 + 71 = 78071 bytes the
  // largest zeroed size.
  const int32_t workMbs = m_NumMbs < 65 ? m_NumMbs : 65;
  int32_t workBytes = workMbs * 1200 + 71;
  if (workBytes < 1) workBytes = 1;
  m_pMbWorkArea = static_cast<uint8_t*>(AlignedAlloc(workBytes + 64));
  if (m_pMbWorkArea == nullptr) return SWE_ALLOC_FAILED;
  ::ZeroBytes(m_pMbWorkArea, workBytes);

  Status status = AllocateMbArrays(m_PaddedWidth, m_PaddedHeight);
  if (status != SWE_OK) return status;

  // The rate controller by mode: rate control on gives the model-based
  // controller for the constrained output format and the average-bit-rate
  // controller for any other; mode 2 the frame-level controller.
  m_RcMode = m_Params.rate_control_mode;
  DeleteObject(m_pConstRateControl);
  m_pConstRateControl = nullptr;
  if (m_RcMode == 1 && m_Params.output_format == H264FORMAT_IPOD) {
    const int32_t width = m_Params.aligned_width, height = m_Params.aligned_height;
    m_pConstRateControl = NewObject<CH264ConstRateControl>(
        static_cast<uint32_t>(width), static_cast<uint32_t>(height),
        static_cast<uint32_t>(H264EncYUVBufferPadded::PitchFor(width)), static_cast<uint32_t>(m_Params.bit_rate));
    // The object can exist while its own buffers could not be had, so both are checked before the
    // settings are written.
    if (m_pConstRateControl == nullptr || !m_pConstRateControl->Allocated()) {
      DeleteObject(m_pConstRateControl);
      m_pConstRateControl = nullptr;
      return SWE_ALLOC_FAILED;
    }
    CH264ConstRateControl& rc = *m_pConstRateControl;
    rc.m_MinQp = rc.m_LastPQp = static_cast<uint32_t>(m_Params.rc_min_qp);
    rc.m_MaxQp = static_cast<uint32_t>(m_Params.rc_max_qp);
    rc.m_MaxQpI = static_cast<uint32_t>(m_Params.rc_max_qp_i);
    rc.m_MbQpRange = static_cast<uint32_t>(m_Params.rc_mb_qp_range);
    rc.m_GopLength = static_cast<uint32_t>(m_Params.rc_gop_length);
    rc.m_MinTargetRatio = m_Params.rc_min_target_ratio;
    rc.m_MaxTargetRatio = m_Params.rc_max_target_ratio;
    rc.m_ITargetScale = m_Params.rc_i_target_scale;
    m_RcStreamBits = 0;
  } else if (m_RcMode == 1) {
    // With field coding each frame counts as two pictures, so 25 frames per second become 50.
    const double rate = m_Params.coding_structure == 1 ? 2.0 * m_Params.frame_rate : m_Params.frame_rate;
    MutexGuard guard(&m_AvbrMutex);
    m_Avbr.Init(m_Params.max_bit_rate, m_Params.bit_rate, m_Params.max_frame_duration, m_Params.aligned_width,
                m_Params.aligned_height, m_Params.output_format, m_Params.frame_size_margin != 0, rate);
  } else if (m_RcMode == 2) {
    m_FrameRc.m_RcFrameRate = m_Params.stream_frame_rate;
    m_FrameRc.m_BitRate = m_Params.bit_rate;
    m_FrameRc.m_AnchorDistance = m_Params.num_b_frames + 1;
    // The group is no longer than the frame limit: a GOP length of 250 with a limit of 100 gives
    // 100. These fields must be filled before Init, which reads them.
    m_FrameRc.m_GopLength =
        m_Params.gop_length < m_Params.frame_count_limit ? m_Params.gop_length : m_Params.frame_count_limit;
    m_FrameRc.Init((m_Params.coded_width + 15) >> 4, (m_Params.coded_height + 15) >> 4);
  }
  m_PatternPos = 0;
  return SWE_OK;
}

// Carves eight per-macroblock arrays out of one zeroed block and fills the tables of steps between
// 4x4 blocks for the current luma pitch.
Status H264VideoEncoder::AllocateMbArrays(int32_t paddedWidth, int32_t paddedHeight) {
  const int64_t n = static_cast<int64_t>((paddedWidth + 15) >> 4) * ((2 * paddedHeight + 31) >> 5);
  // 260 is the sum of the kBytesPerMb entries, and the 112 bytes cover the rounding to 16. An
  // array that changes its size must change both places. 8160 macroblocks need 2121712 bytes.
  const int64_t bytes = n * 260 + 112;
  if (n < 0 || bytes > 0x7FFFFFFF) return SWE_ALLOC_FAILED;
  // Only the block is released here. FreeMbArrays would also destroy the slice records, whose
  // bitstream pointers AllocateFrameResources has just set.
  AlignedFree(m_pMbArrayBlock);
  m_pMbArrayBlock = static_cast<uint8_t*>(AlignedAlloc(static_cast<int32_t>(bytes)));
  if (m_pMbArrayBlock == nullptr) return SWE_ALLOC_FAILED;
  ::ZeroBytes(m_pMbArrayBlock, static_cast<int32_t>(bytes));
  static constexpr int32_t kBytesPerMb[8] = {64, 64, 16, 16, 32, 16, 16, 36};
  uintptr_t at = reinterpret_cast<uintptr_t>(m_pMbArrayBlock);
  uint8_t* arrays[8];
  for (int32_t i = 0; i < 8; ++i) {
    at = RoundUp(at, 16);
    arrays[i] = reinterpret_cast<uint8_t*>(at);
    at += static_cast<uintptr_t>(kBytesPerMb[i] * n);
  }
  for (int32_t i = 0; i < 5; ++i) m_pMbArrays[i] = arrays[i];
  m_pMbStates = reinterpret_cast<uint8_t(*)[16]>(arrays[5]);
  m_MbStateQps = {};
  // The indexes shift by one from here, because array 5 went to m_pMbStates.
  m_pMbArrays[5] = arrays[6];
  m_pMbArrays[6] = nullptr;
  m_pMbOffsets = reinterpret_cast<MbOffsetRecord*>(arrays[7]);

  const int32_t p = m_LumaPitch;
  for (int32_t field = 0; field < 2; ++field) {
    int32_t* table = field ? m_BlockStepField : m_BlockStepFrame;
    const int32_t rows4 = 4 * p << field;  // four rows of the frame or of the field
    // Entry k leads from 4x4 block k to block k + 1 in coding order: right, down-left, right,
    // up-right. After block 7 the walk returns to the left edge one block row down, 12 pixels
    // back. With a pitch of 2048 that step is 8180 in a frame and 16372 in a field.
    for (int32_t k = 0; k < 16; ++k) {
      if ((k & 1) == 0) table[k] = 4;
      else if (k == 7) table[k] = rows4 - 12;
      else if ((k & 2) == 0) table[k] = rows4 - 4;
      else table[k] = 4 - rows4;
    }
    // These entries walk eight blocks, two abreast and four rows deep; the closing 0 ends the
    // walk.
    for (int32_t k = 16; k < 23; ++k) table[k] = (k & 1) ? rows4 - 4 : 4;
    table[23] = 0;
  }
  m_RowStep[0] = 0;
  m_RowStep[1] = p;
  m_RowStep[2] = -p;
  m_RowStep[3] = 0;
  return SWE_OK;
}

// Streams are destroyed before their memory goes, and the slices' pointers to them are cleared
// while the slice records still exist, since FreeMbArrays destroys those too. Clearing the flags
// makes the next Start_Sequence allocate again.
void H264VideoEncoder::FreeFrameResources() {
  if (m_pSliceBitstreams != nullptr) {
    for (int32_t i = 0; i < m_NumSliceBitstreams; ++i) SliceBitstream(i).~CH264pBs();
    HeapFree(m_pSliceBitstreams);
    m_pSliceBitstreams = nullptr;
  }
  for (int32_t i = 0; i < m_NumSlicesAllocated; ++i) m_pSlices[i].m_pBitstream = nullptr;
  m_NumSliceBitstreams = 0;
  m_pHeaderBitstream = nullptr;
  m_bBitstreamsAllocated = 0;
  AlignedFree(m_pBitstreamBlock);
  m_pBitstreamBlock = nullptr;
  m_pBitstreamBase = nullptr;
  AlignedFree(m_pMbWorkArea);
  m_pMbWorkArea = nullptr;
  AlignedFree(m_pRetrySource);
  m_pRetrySource = nullptr;
  m_RetrySourceBytes = 0;
  FreeMbArrays();
  DeleteObject(m_pConstRateControl);
  m_pConstRateControl = nullptr;
  m_Engine.rateControl = nullptr;
  m_bFrameResourcesAllocated = 0;
}

void H264VideoEncoder::FreeMbArrays() {
  m_pReconFrame = nullptr;
  FreeFilterCopies();
  AlignedFree(m_pMbArrayBlock);
  m_pMbArrayBlock = nullptr;
  for (uint8_t*& array : m_pMbArrays) array = nullptr;
  m_pMbStates = nullptr;
  m_MbStateQps = {};
  m_pMbOffsets = nullptr;
  if (m_pSlices != nullptr) {
    for (int32_t i = 0; i < m_NumSlicesAllocated; ++i) m_pSlices[i].~H264EncoderThreadPrivateSlice();
    HeapFree(m_pSlices);
    m_pSlices = nullptr;
  }
  m_NumSlicesAllocated = 0;
}

}  // namespace SWE
