// The picture loop: picture types, coding order, frame numbers and picture
// order counts, and the per-picture slice-header values.
#include "sequence/H264VideoEncoder.h"
#include "base/SweTrace.h"

namespace SWE {
namespace {

constexpr uint32_t kDraining = 1u << 1;
constexpr uint32_t kNothingCoded = 1u << 3;
constexpr int32_t kTypeI = 0;
constexpr int32_t kTypeP = 1;
constexpr int32_t kTypeB = 2;

}  // namespace

Status H264VideoEncoder::GetFrame(H264EncoderFrame* frame, MediaData* out) {
  if (out == nullptr) return SWE_NULL_POINTER;
  if (frame == nullptr) {
    m_ControlFlags |= kDraining;
    m_InputDesc.plane[0] = m_InputDesc.plane[1] = m_InputDesc.plane[2] = nullptr;
  }
  m_OutputDesc.plane[0] = out->GetDataPointer();
  // The packet list belongs to this output and describes only this call's
  // packets: the old storage is freed here, once.
  out->m_Packets.Clear();
  m_OutputDesc.output = out;
  const Status status = Encode(m_ControlFlags, frame, &m_OutputDesc, &m_OutputFlags);
  out->SetDataSize(static_cast<uint32_t>(m_OutputDesc.size));
  if (m_OutputDesc.size > 0 && m_pCurrentFrame != nullptr) out->m_FrameType = m_pCurrentFrame->m_frameType;
  if (frame != nullptr) return (m_OutputFlags & kNothingCoded) ? SWE_OK : status;
  if (m_OutputFlags & kNothingCoded) {
    StopForDrain();
    if (m_bFrameResourcesAllocated) FreeFrameResources();
    return SWE_END_OF_DATA;
  }
  return status;
}

Status H264VideoEncoder::Encode(uint32_t flags, H264EncoderFrame* frame, H264PictureDescriptor* out,
                                uint32_t* outputFlags) {
  // The last picture's tail may run on under an I or P frame's slices (see
  // below); everything else waits for it first.
  if (!TailMayRunUnderNextPicture()) FinishPictureTail();
  m_pCurrentFrame = nullptr;
  m_FieldIndex = 0;
  out->size = 0;
  if (!(flags & kDraining)) {
    const int32_t t = DecidePictureType();
    if (frame == nullptr) return SWE_INVALID_PARAMS;
    frame->m_ePictureType = t;
    // Without B pictures, the countdowns now say whether the next picture is
    // forced to a key picture that is an IDR picture. A picture referred to
    // after all (the next one lost, the encoder started again) is refined
    // without half-sample planes, to the same result.
    frame->m_noLaterReference = m_PatternLength == 1 && m_GopCountdown == 2 && m_IdrCountdown == 2;
    frame->m_state = m_InputCount++;
    frame->m_bIdr = 0;
    if (m_bIdrPending && t == kTypeI) {
      frame->m_bIdr = 1;
      m_PocCount = 0;
      m_bIdrPending = 0;
    }
    frame->m_idrAge[0] = frame->m_idrAge[1] = 0;
    switch (m_Params.coding_structure) {
      case 0:
        frame->m_picStructRef = frame->m_picStructCoded = PICSTRUCT_FRAME;
        frame->m_fieldParity[0] = frame->m_fieldParity[1] = 0;
        break;
      case 1:
        frame->m_picStructRef = frame->m_picStructCoded = PICSTRUCT_TOP_FIELD;
        frame->m_fieldParity[0] = 0;
        frame->m_fieldParity[1] = 1;
        break;
      case 2:
        frame->m_picStructRef = frame->m_picStructCoded = PICSTRUCT_MBAFF;
        frame->m_fieldParity[0] = frame->m_fieldParity[1] = 0;
        break;
      default:
        return SWE_UNSUPPORTED;
    }
    frame->m_poc[0] = 2 * m_PocCount;
    frame->m_poc[1] = 2 * m_PocCount + 1;
    ++m_PocCount;
    if (frame->m_bIdr) {
      m_FrameList.AgeIdrEpochs(frame);
      // B pictures still waiting for a later reference of the old epoch
      // would never get one: the last of them becomes a P picture, so that
      // all are coded before the IDR picture, as at the end of the stream.
      H264EncoderFrame* last = m_FrameList.FindLastInDisplayOrder();
      if (last != nullptr && last != frame && last->m_idrAge[0] > 0 && last->m_ePictureType == kTypeB) {
        last->m_ePictureType = kTypeP;
        m_BWaitRefs = 1;
      }
    }
  } else {
    H264EncoderFrame* last = m_FrameList.FindLastInDisplayOrder();
    if (last != nullptr && last->m_ePictureType == kTypeB && m_PatternPos != 1) {
      m_PatternPos = 1;
      last->m_ePictureType = kTypeP;
    }
    // No later reference will come: B pictures that wait for more than one
    // would stay uncoded behind the last reference of the stream.
    m_BWaitRefs = 1;
  }

  H264EncoderFrame* f = m_FrameList.FindNextToEncode(&m_DecodedFrameList, m_BWaitRefs);
  if (f == nullptr) {
    FinishPictureTail();
    out->size = 0;
    *outputFlags |= kNothingCoded;
    return SWE_NO_OUTPUT_YET;
  }
  m_pCurrentFrame = f;
  const int32_t savedFrameNumCount = m_FrameNumCount;
  const int32_t savedPrevPicType = m_PrevPicType;
  // An I picture coded while no picture has been coded since the last IDR
  // decision is an IDR picture, whose frame number is 0.
  if (f->m_bIdr || (f->m_ePictureType == kTypeI && m_PicsSinceIdr == 0)) {
    m_FrameNumCount = -1;
    m_PrevPicType = kTypeI;
  }
  if (m_PrevPicType != kTypeB || m_Params.b_frame_is_reference) ++m_FrameNumCount;
  f->m_frameNum = m_FrameNumCount;
  m_PrevPicType = f->m_ePictureType;

  // The noise filter (never enabled by the encoder itself) cleans the
  // picture before it is coded; its answer does not stop the picture.
  if (m_pNoiseFilter != nullptr)
    m_pNoiseFilter->Filter(f->m_pY, f->m_pU, f->m_pV, f->m_pitch, f->m_pitch, m_Params.coded_width,
                           m_Params.coded_height);

  MoveFrameToDpb();
  *outputFlags &= ~kNothingCoded;

  int32_t kind;
  switch (f->m_ePictureType) {
    case kTypeI:
      if (f->m_bIdr || m_PicsSinceIdr == 0) {
        kind = 2;
        m_BWaitRefs = m_Params.b_frame_wait_refs;
      } else {
        kind = 1;
      }
      f->m_frameType = 2;
      break;
    case kTypeP:
      kind = 1;
      f->m_frameType = 0;
      break;
    case kTypeB:
      kind = m_Params.b_frame_is_reference ? 1 : 0;
      f->m_frameType = 1;
      break;
    default:
      Trace("\nH264VideoEncoder::Encode: Warning! Unexpected ePictureType=%d", f->m_ePictureType);
      f->m_frameType = 3;
      kind = 2;
      break;
  }
  if (m_bTailOnWorkers) {
    // A P or B frame that a scene-change retry may code again does not start
    // under the tail: its slices are no one-task pass.
    const int32_t t = f->m_ePictureType;
    if (f->m_picStructCoded == PICSTRUCT_FRAME &&
        (t == kTypeI || ((t == kTypeP || t == kTypeB) && !SceneChangeRetryPossible(t))))
      HandOverTail();
    else
      FinishPictureTail();
  }
  const Status status = EncodeFrame(f->m_ePictureType, kind, out);
  // A picture that stopped before its slices leaves nothing running under it.
  JoinHandedOverTail();
  if (out->size > 0) out->inputNumber = f->m_state;
  if (status == SWE_OK && out->size > 0 && m_pReconstructionHook != nullptr) {
    FinishPictureTail();  // the reconstruction is final only then
    ReconstructedPicture picture;
    picture.displayIndex = f->m_state;
    picture.width = f->m_picWidth;
    picture.height = f->m_picHeight;
    const uint8_t* planes[3] = {f->m_pY, f->m_pU, f->m_pV};
    for (int c = 0; c < 3; ++c) {
      picture.planes[c] = planes[c];
      picture.pitches[c] = f->m_pitch;
    }
    m_pReconstructionHook(m_pReconstructionContext, picture);
  }
  if (status != SWE_OK) {
    // The decoder never sees this picture: its frame number is given again.
    m_FrameNumCount = savedFrameNumCount;
    m_PrevPicType = savedPrevPicType;
  }
  m_Params.b_as_p_once = 0;
  f->m_bCoded = 1;
  RecycleUnreferencedFrames();
  if (status == SWE_OK) ++m_Params.coded_frames;
  return status;
}

int32_t H264VideoEncoder::DecidePictureType() {
  MutexGuard guard(&m_Mutex);
  int32_t t = m_PicTypePattern[m_PatternPos];
  auto advance = [this] {
    if (++m_PatternPos >= m_PatternLength) m_PatternPos = 0;
  };
  if (m_PicsSinceIdr == 0) {
    advance();
    m_bForceKeyFrame = 0;
    return kTypeI;
  }
  if (m_Params.b_as_p_once && t == kTypeB) t = kTypeP;
  if (m_Params.key_frame_mode == 1) {
    --m_GopCountdown;
    if (m_PatternLength > 1 && m_GopCountdown == 2 && (m_PatternPos + 1) % m_PatternLength != 1) {
      t = kTypeP;
      m_IdrCountdown = 2;
      m_GopCountdown = 2;
      m_BWaitRefs = 1;
    }
    if (m_GopCountdown == 1) m_bForceKeyFrame = 1;
  }
  if (m_bForceKeyFrame) {
    t = kTypeI;
    if (m_Params.key_frame_mode == 1) {
      --m_IdrCountdown;
      m_GopCountdown = m_Params.gop_length + 1;
      if (m_IdrCountdown == 1) {
        m_bIdrPending = 1;
        m_IdrCountdown = m_Params.idr_interval + 1;
        m_PicsSinceIdr = 0;
        m_PatternPos = 0;
      } else if (!m_Params.keep_pattern_at_key) {
        m_PatternPos = 0;
      }
    }
    m_bForceKeyFrame = 0;
  }
  advance();
  return t;
}

void H264VideoEncoder::MoveFrameToDpb() {
  MutexGuard guard(&m_Mutex);
  m_FrameList.RemoveFrame(m_pCurrentFrame);
  m_DecodedFrameList.InsertAfterCurrent(m_pCurrentFrame);
}

void H264VideoEncoder::RecycleUnreferencedFrames() {
  while (H264EncoderFrame* f = m_DecodedFrameList.FindReusableFrame()) {
    m_DecodedFrameList.RemoveFrame(f);
    m_FrameList.InsertAfterCurrent(f);
  }
}

void H264VideoEncoder::SetSliceHeaderParameters(H264EncoderFrame* frame) {
  H264SliceHeader& h = m_SliceHeader;
  h.frame_num = frame->m_frameNum % m_MaxFrameNum;
  h.pic_parameter_set_id = m_PicParams.pic_parameter_set_id;
  h.field_pic_flag = frame->m_picStructCoded < PICSTRUCT_FRAME ? 1 : 0;
  h.bottom_field_flag = frame->m_fieldParity[m_FieldIndex & 1];
  h.MbaffFrameFlag = m_SeqParams.mb_adaptive_frame_field_flag && !h.field_pic_flag ? 1 : 0;
  h.direct_spatial_mv_pred_flag = m_Params.direct_spatial_mv_pred_flag;
  h.delta_pic_order_cnt_bottom = m_SeqParams.frame_mbs_only_flag ? 0 : 1;
  if (m_SeqParams.pic_order_cnt_type == 0) {
    const int32_t p = frame->m_picStructRef >= PICSTRUCT_FRAME
                          ? (frame->m_poc[0] < frame->m_poc[1] ? frame->m_poc[0] : frame->m_poc[1])
                          : frame->m_poc[m_FieldIndex & 1];
    h.pic_order_cnt_lsb = p & ((1 << m_SeqParams.log2_max_pic_order_cnt_lsb) - 1);
  }
  h.adaptive_ref_pic_marking_mode_flag = 0;
  for (int32_t i = 0; i < m_NumSlicesAllocated; ++i) {
    H264EncoderThreadPrivateSlice& s = m_pSlices[i];
    s.m_NumRefIdxActive[0] = m_PicParams.num_ref_idx_l0_default_active;
    s.m_NumRefIdxActive[1] = m_PicParams.num_ref_idx_l1_default_active;
    s.m_NumRefIdxOverride = 0;
    s.m_DisableDeblockingIdc = m_Params.disable_deblocking_filter_idc;
  }
}

}  // namespace SWE
