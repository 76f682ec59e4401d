// The encoder's own slice engine: the picture loop's current picture and
// slice records handed to the macroblock engine (I slices of frames).
#include "mb/IntraSliceEngine.h"

#include "sequence/H264VideoEncoder.h"
#include "base/SweMemory.h"

#include "block/memory/Memory.h"
#include "mb/motion/MbaffColocated.h"

#include <new>

namespace SWE {
namespace {

constexpr int32_t kTypeI = 0;
constexpr int32_t kTypeP = 1;
constexpr int32_t kTypeB = 2;

int32_t FramePoc(const H264EncoderFrame* f) { return f->m_poc[0] < f->m_poc[1] ? f->m_poc[0] : f->m_poc[1]; }

int32_t StructureOf(const H264EncoderFrame* f) {
  return f->m_picStructCoded < PICSTRUCT_FRAME ? STRUCTURE_FIELD_PAIRS
         : f->m_picStructCoded == PICSTRUCT_MBAFF ? STRUCTURE_MBAFF : STRUCTURE_FRAMES;
}

// The frame keeps each macroblock's record for the pictures that take it as
// their co-located picture.
static_assert(sizeof(MbColocatedRecord) == sizeof(H264MacroblockInfo), "one record per macroblock");

uintptr_t RoundUp16(uintptr_t value) { return (value + 15) & ~uintptr_t{15}; }

// Bytes of every per-macroblock array of mbs macroblocks, each 16-aligned.
template <typename T>
uintptr_t Carve(uintptr_t at, T*& array, int32_t mbs) {
  at = RoundUp16(at);
  array = reinterpret_cast<T*>(at);
  return at + sizeof(T) * static_cast<uintptr_t>(mbs);
}

// The frame keeps 16 vectors and 16 reference indices per macroblock and list,
// laid out as the engine's records.
static_assert(sizeof(MbMotionVectors) == 16 * sizeof(H264MotionVector), "vectors of a macroblock");
static_assert(sizeof(MbRefIndices) == 16, "reference indices of a macroblock");

// The vectors and reference indices are the frame's own (see PreparePicture).
uintptr_t CarveAll(MbEngineState& enc, uintptr_t at, int32_t mbs) {
  at = Carve(at, enc.records, mbs);
  for (int l = 0; l < 2; ++l) at = Carve(at, enc.mvds[l], mbs);
  at = Carve(at, enc.codingInfo, mbs);
  at = Carve(at, enc.coeffCounts, mbs);
  at = Carve(at, enc.intraModes, mbs);
  return Carve(at, enc.planeOffsets, mbs);
}

}  // namespace

Status IntraSliceEngine::Supports(const H264VideoEncoder&, int32_t pictureType, uint8_t picStructCoded) {
  // The picture loop makes I, P and B pictures, fields top first: anything
  // else is a fault of the loop, answered before a byte is written.
  if ((pictureType != kTypeI && pictureType != kTypeP && pictureType != kTypeB) || picStructCoded == PICSTRUCT_BOTTOM_FIELD ||
      picStructCoded > PICSTRUCT_MBAFF)
    return SWE_OPERATION_FAILED;
  return SWE_OK;
}

void IntraSliceEngine::Free() {
  AlignedFree(m_pBlock);
  m_pBlock = nullptr;
  m_Mbs = 0;
  m_Pitch = 0;
  m_Structure = -1;
  m_RecordsSliceMap = {};
  AlignedFree(reinterpret_cast<uint8_t*>(m_pBuffers));
  m_pBuffers = nullptr;
  AlignedFree(reinterpret_cast<uint8_t*>(m_pColocated));
  m_pColocated = nullptr;
  m_Slices = 0;
}

Status IntraSliceEngine::Allocate(MbEngineState& enc, int32_t mbs, int32_t slices) {
  if (mbs != m_Mbs) {
    AlignedFree(m_pBlock);
    m_Mbs = 0;
    m_Pitch = 0;
    m_Structure = -1;
    m_RecordsSliceMap = {};
    const uintptr_t bytes = CarveAll(enc, 0, mbs) + 16;
    if (bytes > 0x7FFFFFFF) return SWE_ALLOC_FAILED;
    m_pBlock = static_cast<uint8_t*>(AlignedAlloc(static_cast<int32_t>(bytes)));
    if (m_pBlock == nullptr) return SWE_ALLOC_FAILED;
    ::ZeroBytes(m_pBlock, static_cast<int32_t>(bytes));
    m_Mbs = mbs;
  }
  CarveAll(enc, reinterpret_cast<uintptr_t>(m_pBlock), mbs);
  if (slices != m_Slices) {
    AlignedFree(m_pBuffers);
    AlignedFree(reinterpret_cast<uint8_t*>(m_pColocated));
    m_pColocated = nullptr;
    m_Slices = 0;
    m_pBuffers = static_cast<SliceBuffers*>(AlignedAlloc(static_cast<int32_t>(sizeof(SliceBuffers)) * slices));
    if (m_pBuffers == nullptr) return SWE_ALLOC_FAILED;
    ::ZeroBytes(reinterpret_cast<uint8_t*>(m_pBuffers), static_cast<int32_t>(sizeof(SliceBuffers)) * slices);
    const int32_t colBytes = static_cast<int32_t>(sizeof(MbColocatedPicture)) * slices;
    m_pColocated = static_cast<MbColocatedPicture*>(AlignedAlloc(colBytes));
    if (m_pColocated == nullptr) return SWE_ALLOC_FAILED;
    for (int32_t i = 0; i < slices; ++i) new (&m_pColocated[i]) MbColocatedPicture();
    m_Slices = slices;
  }
  return SWE_OK;
}

void IntraSliceEngine::CopySliceNumbers(H264VideoEncoder& e) {
  const H264MacroblockInfo* info = e.m_pCurrentFrame->m_pMBInfo;
  MbRecord* records = e.m_Engine.records;
  MbEngineState& enc = e.m_Engine;
  // Frame buffers numbered for one map give the records the same numbers.
  const SliceMapKey& map = e.m_pCurrentFrame->m_SliceMapKey;
  if (map.mbs != 0 && map == m_RecordsSliceMap && enc.sliceSpanRecords == records) return;
  m_RecordsSliceMap = map;
  for (MbEngineState::SliceSpan& span : enc.sliceSpans) span = {0, 0};
  // The spans grow run by run of macroblocks of one slice.
  uint32_t run = UINT32_MAX;
  auto closeRun = [&enc, &run](int32_t end) {
    if (run < static_cast<uint32_t>(kMaxSliceNumbers)) enc.sliceSpans[run].end = static_cast<uint32_t>(end);
  };
  const int32_t n = e.FrameMbCount();
  // Only where it changes (seldom): the lines stay clean.
  for (int32_t a = 0; a < n; ++a) {
    const uint16_t sliceId = static_cast<uint16_t>(info[a].sliceNum);
    if (records[a].sliceId != sliceId) records[a].sliceId = sliceId;
    if (sliceId == run) continue;
    closeRun(a);
    run = sliceId;
    if (run < static_cast<uint32_t>(kMaxSliceNumbers) && enc.sliceSpans[run].end == 0)
      enc.sliceSpans[run].first = static_cast<uint32_t>(a);
  }
  closeRun(n);
  enc.sliceSpanRecords = records;
}

Status IntraSliceEngine::PreparePicture(H264VideoEncoder& e) {
  H264EncoderFrame* frame = e.m_pCurrentFrame;
  if (frame == nullptr || frame->m_pY == nullptr || frame->m_pMBInfo == nullptr || e.m_pMbStates == nullptr)
    return SWE_NULL_POINTER;
  const Status support = Supports(e, frame->m_ePictureType, frame->m_picStructCoded);
  if (support != SWE_OK) return support;
  MbEngineState& enc = e.m_Engine;
  const int32_t n = e.FrameMbCount();
  const int32_t structure = StructureOf(frame);
  Status status = Allocate(enc, n, e.m_NumSlicesAllocated);
  if (status != SWE_OK) return status;
  // Slice numbers run up to 64 (the second field of a 64-slice picture).
  if ((status = ReserveSliceDeblockParams(enc, 65)) != SWE_OK) return status;

  enc.widthMbs = e.m_WidthInMbs;
  enc.heightMbs = e.m_HeightInMbs;  // of the field while a field pair is coded
  enc.fieldIndex = e.m_FieldIndex;
  enc.numSlices = e.m_Params.num_slices;
  // Monochrome pictures (chroma_format_idc 0, the High profile) code luma only.
  enc.hasChroma = e.m_SeqParams.chroma_format_idc != 0;
  enc.planes[0] = frame->m_pY;
  enc.planes[1] = frame->m_pU;
  enc.planes[2] = frame->m_pV;
  enc.pitch = frame->m_pitch;
  if (m_Pitch != enc.pitch || m_Structure != structure) {
    FillPlaneOffsets(enc, n / enc.widthMbs, structure);
    BuildCbpInverseTables(enc);
    m_Pitch = enc.pitch;
    m_Structure = structure;
  }
  // The vectors and reference indices live with the frame, where later
  // pictures find them (the co-located candidate of the motion search).
  for (int l = 0; l < 2; ++l) {
    enc.mvs[l] = reinterpret_cast<MbMotionVectors*>(frame->m_pMV[l]);
    enc.refIdx[l] = reinterpret_cast<MbRefIndices*>(frame->m_pRefIdx[l]);
  }
  enc.searchPattern = e.m_Params.me_method;
  enc.partitionSearchLevel = e.m_Params.me_subpel_level;
  enc.searchRangeX = e.m_Params.search_range_x;
  enc.searchRangeY = e.m_Params.search_range_y;
  enc.transform8x8Mode = e.m_PicParams.transform_8x8_mode_flag;
  enc.parityOffsets[0][0] = 0;
  enc.parityOffsets[0][1] = enc.pitch;
  enc.parityOffsets[1][0] = -enc.pitch;
  enc.parityOffsets[1][1] = 0;
  enc.sps = e.m_SeqParams;
  enc.pps = e.m_PicParams;
  const H264SliceHeader& h = e.m_SliceHeader;
  enc.sliceHeader = H264SliceHeaderParams{};
  enc.sliceHeader.pic_parameter_set_id = h.pic_parameter_set_id;
  enc.sliceHeader.field_pic_flag = h.field_pic_flag;
  enc.sliceHeader.MbaffFrameFlag = h.MbaffFrameFlag;
  enc.sliceHeader.bottom_field_flag = h.bottom_field_flag;
  enc.sliceHeader.direct_spatial_mv_pred_flag = h.direct_spatial_mv_pred_flag;
  enc.sliceHeader.adaptive_ref_pic_marking_mode_flag = h.adaptive_ref_pic_marking_mode_flag;
  enc.sliceHeader.frame_num = static_cast<uint32_t>(h.frame_num);
  enc.sliceHeader.idr_pic_id = static_cast<uint32_t>(h.idr_pic_id);
  enc.sliceHeader.pic_order_cnt_lsb = static_cast<uint32_t>(h.pic_order_cnt_lsb);
  enc.sliceHeader.delta_pic_order_cnt_bottom = h.delta_pic_order_cnt_bottom;
  enc.refPicKind = e.m_RefKind;

  // Every slice record carries the same controls; the engine reads them once.
  enc.disable_deblocking_filter_idc = e.m_pSlices[0].m_DisableDeblockingIdc;
  enc.filterOffsetA = static_cast<int8_t>(2 * e.m_Params.slice_alpha_c0_offset_div2);
  enc.filterOffsetB = static_cast<int8_t>(2 * e.m_Params.slice_beta_offset_div2);
  enc.cabac_init_idc = e.m_Params.cabac_init_idc;
  enc.rateControlMode = e.m_Params.rate_control_mode;
  enc.rateControl = e.m_pConstRateControl;
  enc.mbQpFromRateControl = e.m_bMbaff || e.m_bMbQpInEveryPicture;
  enc.dynamicSlicing = e.m_bSizeDrivenSlices;
  // Super compression: the second field of a field pair sent with every
  // macroblock skipped.
  enc.superCompression = structure == STRUCTURE_FIELD_PAIRS && e.m_Params.frame_size_margin ? 1 : 0;
  enc.maxSliceBytes = static_cast<uint32_t>(e.m_Params.max_rtp_payload);

  // The loop's macroblock QPs and slice numbers are the ones coded. Under the
  // last picture's tail (whose loop filter reads its own copies of them)
  // each slice sets its own macroblocks' QPs on its worker (SetSliceQps),
  // which leaves the coding thread less to do before the slices start.
  enc.slicesSetQps = e.m_bTailHandedOver;
  if (!enc.slicesSetQps)
    for (int32_t a = 0; a < n; ++a) enc.codingInfo[a].qp = static_cast<int8_t>(e.m_pMbStates[a][15]);
  CopySliceNumbers(e);
  return SWE_OK;
}

void IntraSliceEngine::SetSliceQps(H264VideoEncoder& e, const H264EncoderThreadPrivateSlice* slice) {
  MbEngineState& enc = e.m_Engine;
  const MbEngineState::SliceSpan span = SliceSpanWithin(enc, static_cast<uint32_t>(slice->m_SliceNum), 0,
                                                        static_cast<uint32_t>(e.FrameMbCount()));
  for (uint32_t a = span.first; a < span.end; ++a)
    if (enc.records[a].sliceId == slice->m_SliceNum) enc.codingInfo[a].qp = static_cast<int8_t>(e.m_pMbStates[a][15]);
}

Status IntraSliceEngine::PrepareReferences(H264VideoEncoder& e, H264EncoderThreadPrivateSlice* slice) {
  MbEngineState& enc = e.m_Engine;
  const int lists = slice->m_SliceType == SLICE_TYPE_B ? 2 : 1;
  // A field reference of a field picture keeps its macroblocks in the half
  // of the frame's arrays of its field (the top field coded first).
  const bool field = enc.sliceHeader.field_pic_flag != 0;
  const int32_t fieldMbs = enc.widthMbs * enc.heightMbs;
  for (int l = 0; l < 2; ++l) {
    const uint32_t refs = l < lists ? static_cast<uint32_t>(slice->m_NumRefIdxActive[l]) : 0;
    // The lists were built for this picture: an entry missing or of another
    // size is a reference the slice cannot use.
    if (l < lists && (refs < 1 || refs > static_cast<uint32_t>(kMaxRefIdx))) return SWE_BAD_REFERENCE;
    const H264RefPicList& list = l ? slice->m_mbRefLists[0].m_RefPicList1 : slice->m_mbRefLists[0].m_RefPicList0;
    MbRefIdentity* identities = enc.sliceRefs[slice->m_SliceNum % kMaxSliceNumbers][l];
    for (uint32_t i = 0; i < static_cast<uint32_t>(kMaxRefIdx); ++i) {
      const H264EncoderFrame* f = i < refs ? list.m_RefPicList[i] : nullptr;
      if (i < refs && (f == nullptr || f->m_pY == nullptr || f->m_pitch != enc.pitch)) return SWE_BAD_REFERENCE;
      MbReference& r = slice->refList[l][i];
      r.planes[0] = f ? f->m_pY : nullptr;
      r.planes[1] = f ? f->m_pU : nullptr;
      r.planes[2] = f ? f->m_pV : nullptr;
      const bool halves = f && f->m_halfPlanesReady && !field && !enc.sliceHeader.MbaffFrameFlag;
      for (int k = 0; k < 3; ++k) r.halfPlanes[k] = halves ? f->m_pHalf[k] : nullptr;
      r.mvL0 = f ? reinterpret_cast<const MbMotionVectors*>(f->m_pMV[0]) : nullptr;
      r.picture = f;
      r.parity = f ? list.m_Prediction[i] : 0;
      r.poc = f ? list.m_POC[i] : 0;
      r.longTerm = f && (field ? f->m_bLongTerm[r.parity & 1] : f->m_bLongTerm[0] && f->m_bLongTerm[1]) ? 1 : 0;
      r.colocatedShift = field && f ? (static_cast<int32_t>(r.parity & 1) - enc.fieldIndex) * fieldMbs : 0;
      identities[i] = {f, f ? f->FieldOfRefId(r.parity) : 0u};
    }
  }
  slice->num_ref_idx_l0_active = static_cast<uint32_t>(slice->m_NumRefIdxActive[0]);
  slice->num_ref_idx_l1_active = static_cast<uint32_t>(slice->m_NumRefIdxActive[1]);
  if (enc.sliceHeader.MbaffFrameFlag) PrepareFieldReferences(slice);
  slice->colocated = nullptr;
  if (lists == 2) PrepareColocated(e, slice);
  return SWE_OK;
}

// Field macroblocks of MBAFF frames see each frame of a list as its two
// fields: index 2i the field of the macroblock's own parity, 2i + 1 the
// other one, each with its own order count and long-term state.
void IntraSliceEngine::PrepareFieldReferences(H264EncoderThreadPrivateSlice* slice) {
  for (int parity = 0; parity < 2; ++parity)
    for (int l = 0; l < 2; ++l) {
      const uint32_t refs = l == 0 ? slice->num_ref_idx_l0_active
                                   : (slice->m_SliceType == SLICE_TYPE_B ? slice->num_ref_idx_l1_active : 0);
      for (uint32_t i = 0; i < static_cast<uint32_t>(kMaxRefIdx) / 2; ++i)
        for (int k = 0; k < 2; ++k) {
          MbReference& r = slice->refListField[parity][l][2 * i + k];
          r = i < refs ? slice->refList[l][i] : MbReference{};
          const H264EncoderFrame* f = static_cast<const H264EncoderFrame*>(r.picture);
          if (f == nullptr) continue;
          r.parity = static_cast<uint8_t>(parity ^ k);
          r.poc = f->m_poc[r.parity];
          r.longTerm = f->m_bLongTerm[r.parity] ? 1 : 0;
          r.colocatedShift = 0;
          // The half-sample planes are those of the frame, not of a field.
          for (const uint8_t*& half : r.halfPlanes) half = nullptr;
        }
    }
}

void IntraSliceEngine::PrepareColocated(H264VideoEncoder& e, H264EncoderThreadPrivateSlice* slice) {
  const int32_t index = static_cast<int32_t>(slice - e.m_pSlices);
  MbColocatedPicture& col = m_pColocated[index];
  const H264RefPicList& l0 = slice->m_mbRefLists[0].m_RefPicList0;
  const H264EncoderFrame* colFrame = slice->m_mbRefLists[0].m_RefPicList1.m_RefPicList[0];
  slice->colocated = nullptr;
  if (colFrame == nullptr || colFrame->m_pMBInfo == nullptr || colFrame->m_pSliceRefLists == nullptr) return;
  for (int32_t i = 0; i < kMaxRefIdx; ++i) slice->directScale[i] = slice->m_temporalDirectDSF[i];
  slice->colocatedScale = slice->directScale[0];
  slice->currentPoc = e.m_Engine.sliceHeader.field_pic_flag
                          ? e.m_pCurrentFrame->m_poc[e.m_Engine.sliceHeader.bottom_field_flag & 1]
                          : FramePoc(e.m_pCurrentFrame);
  slice->currentFieldPoc[0] = e.m_pCurrentFrame->m_poc[0];
  slice->currentFieldPoc[1] = e.m_pCurrentFrame->m_poc[1];
  slice->implicitWeights = e.m_PicParams.weighted_bipred_idc == 2 ? 1 : 0;
  // A second field whose first list-1 reference is the first field of its
  // own frame (reference B fields with no later reference left) codes no
  // direct or skipped macroblocks: ffmpeg derives the lower half of such a
  // macroblock from other motion than that of the co-located field, and
  // its pictures would drift from ours.
  if (colFrame == e.m_pCurrentFrame) return;
  col.records = reinterpret_cast<const MbColocatedRecord*>(colFrame->m_pMBInfo);
  for (int l = 0; l < 2; ++l) {
    col.mvs[l] = reinterpret_cast<const MbMotionVectors*>(colFrame->m_pMV[l]);
    col.refIdx[l] = reinterpret_cast<const MbRefIndices*>(colFrame->m_pRefIdx[l]);
  }
  col.shortTerm = colFrame->IsShortTermRef() ? 1 : 0;
  col.bottomFieldNearer = ColocatedBottomFieldNearer(FramePoc(e.m_pCurrentFrame), colFrame->m_poc[0], colFrame->m_poc[1]);
  // Each reference of each slice of the co-located picture, named in the
  // current list 0 by its lowest index: the same frame holding the same
  // picture (its order count), within the active entries.
  const int32_t active = slice->m_NumRefIdxActive[0];
  for (int32_t s = 0; s < kColocatedSlices; ++s)
    for (int l = 0; l < 2; ++l) {
      const H264RefPicList& list = l ? colFrame->m_pSliceRefLists[s].m_RefPicList1
                                     : colFrame->m_pSliceRefLists[s].m_RefPicList0;
      for (int32_t r = 0; r < kMaxRefIdx; ++r) {
        int8_t found = -1;
        const H264EncoderFrame* f = list.m_RefPicList[r];
        for (int32_t i = 0; f != nullptr && i < active && found < 0; ++i)
          if (l0.m_RefPicList[i] == f && l0.m_POC[i] == list.m_POC[r]) found = static_cast<int8_t>(i);
        col.refToList0[s][l][r] = found;
      }
    }
  slice->colocated = colFrame->m_pMBInfo != nullptr ? &col : nullptr;
}

void IntraSliceEngine::KeepRecords(H264VideoEncoder& e, const H264EncoderThreadPrivateSlice* slice) {
  H264MacroblockInfo* info = e.m_pCurrentFrame->m_pMBInfo;
  const MbRecord* records = e.m_Engine.records;
  const MbEngineState::SliceSpan span =
      SliceSpanWithin(e.m_Engine, slice->sliceNumber, 0, static_cast<uint32_t>(e.FrameMbCount()));
  for (uint32_t a = span.first; a < span.end; ++a) {
    if (records[a].sliceId != slice->sliceNumber) continue;
    MbColocatedRecord& kept = reinterpret_cast<MbColocatedRecord&>(info[a]);
    for (int b = 0; b < 4; ++b) kept.subMbTypes[b] = records[a].subMbTypes[b];
    kept.mbType = records[a].mbType;
    kept.mbFlags = records[a].mbFlags;
  }
}

Status IntraSliceEngine::EncodeSliceMBs(H264VideoEncoder& e, H264EncoderThreadPrivateSlice* slice,
                                        bool firstSliceOfPicture) {
  if (slice->m_SliceType != SLICE_TYPE_I && slice->m_SliceType != SLICE_TYPE_P && slice->m_SliceType != SLICE_TYPE_B)
    return SWE_OPERATION_FAILED;  // the loop makes no other slice type
  const int32_t index = static_cast<int32_t>(slice - e.m_pSlices);
  if (index < 0 || index >= m_Slices || e.m_Engine.records == nullptr) return SWE_NULL_POINTER;
  // Size-driven slices are coded one after the other, each after the loop
  // has renumbered the macroblocks left over.
  if (e.m_bSizeDrivenSlices) CopySliceNumbers(e);
  if (e.m_Engine.slicesSetQps) SetSliceQps(e, slice);
  slice->slice_type = static_cast<uint8_t>(slice->m_SliceType);
  slice->sliceNumber = static_cast<uint16_t>(slice->m_SliceNum);
  slice->slice_qp_delta = slice->m_SliceQpDelta;
  SetFieldPicture(*slice, e.m_Engine.sliceHeader.field_pic_flag);
  slice->bottomField = e.m_Engine.sliceHeader.bottom_field_flag;
  slice->refKind = 0;
  slice->num_ref_idx_active_override_flag = slice->m_NumRefIdxOverride;
  slice->num_ref_idx_l0_active = static_cast<uint32_t>(slice->m_NumRefIdxActive[0]);
  slice->num_ref_idx_l1_active = static_cast<uint32_t>(slice->m_NumRefIdxActive[1]);
  slice->bitstream = slice->m_pBitstream;
  slice->buffers = &m_pBuffers[index];
  slice->parityOffsets = e.m_Engine.parityOffsets[slice->bottomField & 1];
  slice->colocated = nullptr;
  if (slice->slice_type != SLICE_TYPE_I) {
    const Status refs = PrepareReferences(e, slice);
    if (refs != SWE_OK) return refs;
  }
  slice->mbCount = slice->intraMbCount = 0;
  const Status status = e.m_Engine.sliceHeader.MbaffFrameFlag ? SWE::EncodeSliceMBsMbaff(e.m_Engine, *slice)
                                                              : SWE::EncodeSliceMBs(e.m_Engine, *slice, firstSliceOfPicture);
  KeepRecords(e, slice);
  slice->m_MbCount = slice->mbCount;
  slice->m_IntraMbCount = slice->intraMbCount;
  if (slice->mbCount > 0) {
    // first_mb_in_slice counts pairs in MBAFF frames.
    slice->m_FirstMb = static_cast<int32_t>(slice->first_mb_in_slice) << (e.m_Engine.sliceHeader.MbaffFrameFlag ? 1 : 0);
    slice->m_EndMb = static_cast<int32_t>(slice->cur.mbAddr);
  }
  return status;
}

int32_t IntraSliceEngine::DeblockSlice(H264VideoEncoder& e, H264EncoderThreadPrivateSlice* slice, uint32_t firstMb,
                                       uint32_t count, bool) {
  if (count == 0) return 0;
  return SWE::DeblockSlice(e.m_Engine, *slice, firstMb, count);
}

}  // namespace SWE
