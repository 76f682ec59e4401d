#include "ReferenceWalkCoder.h"

#include <cstring>

using namespace SWE;

namespace swetest {
namespace {

constexpr int32_t kSliceP = 0;
constexpr int32_t kSliceB = 1;
constexpr int32_t kSliceI = 2;

// Where macroblock rows of the picture being coded lie in a frame buffer.
struct PlaneView {
  uint8_t* origin;
  int32_t step;
};

PlaneView View(uint8_t* plane, int32_t pitch, bool field, int32_t parity) {
  return field ? PlaneView{plane + parity * pitch, 2 * pitch} : PlaneView{plane, pitch};
}

void WriteTe(CH264pBs* bs, int32_t value, int32_t range) {
  if (range == 1)
    bs->PutBits(value ? 0u : 1u, 1);
  else
    bs->PutUE(static_cast<uint32_t>(value));
}

void WriteSliceHeader(H264VideoEncoder& e, const H264EncoderThreadPrivateSlice& slice, int32_t firstMb,
                      int32_t refKind) {
  EncoderTestAccess a(&e);
  const H264SliceHeader& h = a.SliceHeader();
  const H264SequenceParameterSet& sps = e.SequenceParameters();
  const H264PictureParameterSet& pps = e.PictureParameters();
  CH264pBs* bs = slice.m_pBitstream;
  bs->PutUE(static_cast<uint32_t>(firstMb));
  bs->PutUE(static_cast<uint32_t>(slice.m_SliceType));
  bs->PutUE(h.pic_parameter_set_id);
  bs->PutBits(static_cast<uint32_t>(h.frame_num), sps.log2_max_frame_num);
  if (!sps.frame_mbs_only_flag) {
    bs->PutBits(h.field_pic_flag, 1);
    if (h.field_pic_flag) bs->PutBits(h.bottom_field_flag, 1);
  }
  if (refKind == 2) bs->PutUE(static_cast<uint32_t>(h.idr_pic_id));
  if (sps.pic_order_cnt_type == 0) {
    bs->PutBits(static_cast<uint32_t>(h.pic_order_cnt_lsb), static_cast<uint32_t>(sps.log2_max_pic_order_cnt_lsb));
    if (pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag) bs->PutSE(h.delta_pic_order_cnt_bottom);
  }
  if (slice.m_SliceType == kSliceB) bs->PutBits(h.direct_spatial_mv_pred_flag, 1);
  if (slice.m_SliceType != kSliceI) {
    bs->PutBits(slice.m_NumRefIdxOverride, 1);
    if (slice.m_NumRefIdxOverride) {
      bs->PutUE(static_cast<uint32_t>(slice.m_NumRefIdxActive[0] - 1));
      if (slice.m_SliceType == kSliceB) bs->PutUE(static_cast<uint32_t>(slice.m_NumRefIdxActive[1] - 1));
    }
    bs->PutBits(0, 1);  // no reordering of list 0
    if (slice.m_SliceType == kSliceB) bs->PutBits(0, 1);
  }
  if (refKind != 0) {
    if (refKind == 2) {
      bs->PutBits(0, 1);  // no_output_of_prior_pics_flag
      bs->PutBits(h.long_term_reference_flag, 1);
    } else {
      bs->PutBits(h.adaptive_ref_pic_marking_mode_flag, 1);
    }
  }
  // This coder never filters. When the PPS carries no deblocking controls the
  // decoder filters with the slice QP: at QP 0 no edge passes alpha (0), so
  // its pictures stay unfiltered too. Nothing here codes a residual, so the
  // QP changes nothing else.
  if (pps.deblocking_filter_control_present_flag) {
    bs->PutSE(slice.m_SliceQpDelta);
    bs->PutUE(1);  // deblocking off
  } else {
    bs->PutSE(-pps.pic_init_qp);
  }
}

// The macroblock's 16x16 luma and two 8x8 chroma blocks, for I_PCM; the
// mb_type code of I_PCM depends on the slice type.
void WritePcm(CH264pBs* bs, const PlaneView planes[3], int32_t mbx, int32_t mby, int32_t sliceType) {
  bs->PutUE(sliceType == kSliceI ? 25 : sliceType == kSliceP ? 30 : 48);
  while (bs->bitOffset != 0) bs->PutBits(0, 1);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) bs->PutBits(planes[0].origin[(16 * mby + y) * planes[0].step + 16 * mbx + x], 8);
  for (int32_t c = 1; c < 3; ++c)
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) bs->PutBits(planes[c].origin[(8 * mby + y) * planes[c].step + 8 * mbx + x], 8);
}

// One prediction sample. A field referencing the other parity sees its
// chroma a quarter sample away vertically (+2 or -2 eighths), which is
// interpolated between two rows held inside the reference field.
int32_t Sample(const PlaneView& ref, int32_t c, int32_t row, int32_t col, int32_t chromaShift, int32_t rows) {
  if (c == 0 || chromaShift == 0) return ref.origin[row * ref.step + col];
  const int32_t top = chromaShift > 0 ? row : row - 1;
  const int32_t frac = chromaShift > 0 ? 2 : 6;
  const int32_t a = top < 0 ? 0 : (top >= rows ? rows - 1 : top);
  const int32_t b = top + 1 >= rows ? rows - 1 : (top + 1 < 0 ? 0 : top + 1);
  return ((8 - frac) * ref.origin[a * ref.step + col] + frac * ref.origin[b * ref.step + col] + 4) >> 3;
}

// Zero-motion prediction from one or two references into the macroblock.
void Predict(const PlaneView dst[3], const PlaneView* ref0, const PlaneView* ref1, int32_t shift0, int32_t shift1,
             int32_t mbx, int32_t mby, int32_t chromaRows) {
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t n = c == 0 ? 16 : 8;
    for (int32_t y = 0; y < n; ++y) {
      const int32_t row = n * mby + y;
      for (int32_t x = 0; x < n; ++x) {
        const int32_t col = n * mbx + x;
        int32_t v;
        if (ref0 && ref1)
          v = (Sample(ref0[c], c, row, col, shift0, chromaRows) + Sample(ref1[c], c, row, col, shift1, chromaRows) + 1) >> 1;
        else if (ref0)
          v = Sample(ref0[c], c, row, col, shift0, chromaRows);
        else
          v = Sample(ref1[c], c, row, col, shift1, chromaRows);
        dst[c].origin[row * dst[c].step + col] = static_cast<uint8_t>(v);
      }
    }
  }
}

// The chroma shift of a field reference: a bottom field predicting from a
// top field looks a quarter sample down, and the other way round up.
int32_t ChromaShift(const H264RefPicList& list, int32_t idx, bool field, int32_t parity) {
  if (!field) return 0;
  const int32_t refParity = list.m_Prediction[idx];
  if (refParity == parity) return 0;
  return parity == 1 ? 2 : -2;
}

void RefViews(const H264RefPicList& list, int32_t idx, bool field, PlaneView out[3]) {
  H264EncoderFrame* f = list.m_RefPicList[idx];
  const int32_t parity = field ? list.m_Prediction[idx] : 0;
  out[0] = View(f->m_pY, f->m_pitch, field, parity);
  out[1] = View(f->m_pU, f->m_pitch, field, parity);
  out[2] = View(f->m_pV, f->m_pitch, field, parity);
}

}  // namespace

Status ReferenceWalkCoder::EncodeSliceMBs(H264VideoEncoder& e, H264EncoderThreadPrivateSlice* slice, bool) {
  EncoderTestAccess a(&e);
  H264EncoderFrame* frame = a.CurrentFrame();
  const H264SliceHeader& h = a.SliceHeader();
  const int32_t W = a.WidthInMbs();
  const int32_t n = W * a.HeightInMbs();  // macroblocks of this field or frame
  const int32_t base = a.FieldIndex() * n;
  const bool field = h.field_pic_flag != 0;
  const int32_t parity = h.bottom_field_flag;
  const int32_t refKind = a.RefKind();
  CH264pBs* bs = slice->m_pBitstream;
  slice->m_MbCount = 0;
  slice->m_IntraMbCount = 0;
  if (a.FieldIndex() == 0) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Idr[frame->m_state] = refKind == 2;
    if (slice->m_SliceNum == 0) ++m_FirstSliceCodings[frame->m_state];
  }

  int32_t first = -1;
  for (int32_t i = 0; i < n && first < 0; ++i)
    if (frame->m_pMBInfo[base + i].sliceNum == slice->m_SliceNum) first = i;
  if (first < 0) return SWE_OK;
  if (frame->m_state == m_FailSliceInput && slice->m_SliceNum == 1) return SWE_OPERATION_FAILED;
  slice->m_FirstMb = first;
  WriteSliceHeader(e, *slice, first, refKind);

  if (frame->m_state == m_FailInput) {
    // Fill the bitstream until it refuses more: the NAL writer then drops it.
    while (!bs->Overflowed()) bs->PutBits(0x5A5A5A, 24);
    slice->m_MbCount = 1;
    slice->m_EndMb = n - 1;
    // Its macroblocks count as coded, as the slice says (the picture fails
    // once its NAL unit cannot be written).
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<uint8_t>& coded = m_Coded[static_cast<int64_t>(frame->m_state) * 2 + a.FieldIndex()];
    if (coded.size() < 2 * static_cast<size_t>(n)) coded.resize(2 * static_cast<size_t>(n), 0);
    for (int32_t i = 0; i < n; ++i)
      if (frame->m_pMBInfo[base + i].sliceNum == slice->m_SliceNum) coded[static_cast<size_t>(base + i)] = 1;
    return SWE_OK;
  }

  PlaneView cur[3] = {View(frame->m_pY, frame->m_pitch, field, parity), View(frame->m_pU, frame->m_pitch, field, parity),
                      View(frame->m_pV, frame->m_pitch, field, parity)};
  const H264RefPicList& l0 = slice->m_mbRefLists[0].m_RefPicList0;
  const H264RefPicList& l1 = slice->m_mbRefLists[0].m_RefPicList1;
  const int32_t n0 = slice->m_NumRefIdxActive[0];
  const int32_t n1 = slice->m_NumRefIdxActive[1];
  const int32_t chromaRows = 8 * a.HeightInMbs();
  const bool bySize = e.SizeDrivenSlices() && slice->m_SliceNum < 63;
  const uint32_t limit = static_cast<uint32_t>(e.Params().max_rtp_payload);

  for (int32_t addr = first; addr < n; ++addr) {
    if (frame->m_pMBInfo[base + addr].sliceNum != slice->m_SliceNum) continue;
    if (bySize && slice->m_MbCount > 0 && bs->bitCount / 8 >= limit) break;
    // Kept for taking the macroblock back out.
    uint8_t* savedCurrent = bs->current;
    const uint32_t savedOffset = bs->bitOffset;
    const uint64_t savedCount = bs->bitCount;
    const uint8_t savedByte = *bs->current;

    const int32_t mbx = addr % W;
    const int32_t mby = addr / W;
    const int32_t k = slice->m_MbCount;  // the walk runs over the slice's macroblocks
    const bool intra = slice->m_SliceType == kSliceI || (frame->m_state == m_SceneInput && k % 10 < 7);
    if (slice->m_SliceType == kSliceI) {
      WritePcm(bs, cur, mbx, mby, kSliceI);
    } else if (intra) {
      bs->PutUE(0);  // mb_skip_run
      WritePcm(bs, cur, mbx, mby, slice->m_SliceType);
    } else {
      bs->PutUE(0);  // mb_skip_run
      PlaneView r0[3], r1[3];
      if (slice->m_SliceType == kSliceP) {
        const int32_t idx = k % n0;
        bs->PutUE(0);  // P_L0_16x16
        if (n0 > 1) WriteTe(bs, idx, n0 - 1);
        bs->PutSE(0);
        bs->PutSE(0);
        RefViews(l0, idx, field, r0);
        Predict(cur, r0, nullptr, ChromaShift(l0, idx, field, parity), 0, mbx, mby, chromaRows);
      } else {
        const int32_t mode = k % 3;  // 0 list 0, 1 list 1, 2 both
        const int32_t idx0 = (k / 3) % n0;
        const int32_t idx1 = (k / 3) % n1;
        const bool use0 = mode != 1;
        const bool use1 = mode != 0;
        bs->PutUE(static_cast<uint32_t>(mode + 1));  // B_L0_16x16, B_L1_16x16, B_Bi_16x16
        if (use0 && n0 > 1) WriteTe(bs, idx0, n0 - 1);
        if (use1 && n1 > 1) WriteTe(bs, idx1, n1 - 1);
        if (use0) {
          bs->PutSE(0);
          bs->PutSE(0);
        }
        if (use1) {
          bs->PutSE(0);
          bs->PutSE(0);
        }
        if (use0) RefViews(l0, idx0, field, r0);
        if (use1) RefViews(l1, idx1, field, r1);
        Predict(cur, use0 ? r0 : nullptr, use1 ? r1 : nullptr, use0 ? ChromaShift(l0, idx0, field, parity) : 0,
                use1 ? ChromaShift(l1, idx1, field, parity) : 0, mbx, mby, chromaRows);
      }
      bs->PutUE(0);  // coded_block_pattern 0
    }
    if (bySize && slice->m_MbCount > 0 && bs->bitCount / 8 >= limit + 10) {
      // Too large: the macroblock goes to the next slice (its prediction
      // depends only on the references, so coding it again gives the same).
      std::memset(savedCurrent, 0, static_cast<size_t>(bs->current - savedCurrent) + 1);
      bs->current = savedCurrent;
      bs->bitOffset = savedOffset;
      bs->bitCount = savedCount;
      *bs->current = savedByte;
      break;
    }
    slice->m_EndMb = addr;
    ++slice->m_MbCount;
    if (intra) ++slice->m_IntraMbCount;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      std::vector<uint8_t>& coded = m_Coded[static_cast<int64_t>(frame->m_state) * 2 + a.FieldIndex()];
      if (coded.size() < 2 * static_cast<size_t>(n)) coded.resize(2 * static_cast<size_t>(n), 0);
      coded[static_cast<size_t>(base + addr)] = 1;
    }
  }
  return SWE_OK;
}

int32_t ReferenceWalkCoder::DeblockSlice(H264VideoEncoder& e, H264EncoderThreadPrivateSlice*, uint32_t firstMb,
                                         uint32_t count, bool) {
  EncoderTestAccess a(&e);
  const int64_t pass = static_cast<int64_t>(a.CurrentFrame()->m_state) * 2 + a.FieldIndex();
  const bool ordered = e.Params().disable_deblocking_filter_idc == 0;
  ++m_DeblockCalls;
  // Addresses of a second field follow the first field's.
  const uint32_t width = static_cast<uint32_t>(a.WidthInMbs());
  const uint32_t perPass = width * static_cast<uint32_t>(a.HeightInMbs());
  {
    // Filtering across slice edges: every macroblock whose samples a
    // macroblock of this call shares (left, above, above-right) and that
    // lies before the call's range must be filtered already.
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<bool>& done = m_DeblockDone[pass];
    if (done.size() < 2 * perPass) done.resize(2 * perPass, false);  // room for either field
    bool overlap = false;
    for (uint32_t m = 0; m < count && ordered; ++m) {
      const uint32_t addr = firstMb + m, x = (addr % perPass) % width, y = (addr % perPass) / width;
      if (x > 0 && addr - 1 < firstMb && !done[addr - 1]) overlap = true;
      if (y > 0) {
        const uint32_t aboveRight = addr - width + (x + 1 < width ? 1 : 0);
        if (aboveRight < firstMb && !done[aboveRight]) overlap = true;
      }
    }
    if (overlap) ++m_Overlaps;
    // The samples a macroblock's filter changes are predicted from by the
    // macroblocks up to the one below-right: those must all be coded.
    std::vector<uint8_t>& coded = m_Coded[pass];
    if (coded.size() < 2 * perPass) coded.resize(2 * perPass, 0);
    const uint32_t height = perPass / width;
    bool early = false;
    for (uint32_t m = 0; m < count; ++m) {
      const uint32_t addr = firstMb + m, q = addr % perPass, base = addr - q, x = q % width, y = q / width;
      const uint32_t reader = (y + 1 < height ? (y + 1) * width : y * width) + (x + 1 < width ? x + 1 : x);
      for (uint32_t r = q; r <= reader && !early; ++r) early = coded[base + r] == 0;
    }
    if (early) ++m_FilteredBeforeCoded;
  }
  // Reads the slice's rows as a filter would, which gives a neighbour that
  // runs at the same time the chance to show.
  const H264EncoderFrame* f = a.CurrentFrame();
  volatile uint32_t sum = 0;
  for (uint32_t m = 0; m < count; ++m) {
    const uint32_t addr = (firstMb + m) % static_cast<uint32_t>(a.NumMbs());
    const uint8_t* p = f->m_pY + (addr / a.WidthInMbs()) * 16 * f->m_pitch + (addr % a.WidthInMbs()) * 16;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) sum = sum + p[y * f->m_pitch + x];
  }
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (uint32_t m = 0; m < count; ++m) m_DeblockDone[pass][firstMb + m] = true;
  return 0;
}

int32_t ReferenceWalkCoder::FirstSliceCodings(int32_t inputNumber) const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_FirstSliceCodings.find(inputNumber);
  return it == m_FirstSliceCodings.end() ? 0 : it->second;
}

bool ReferenceWalkCoder::WasIdr(int32_t inputNumber) const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Idr.find(inputNumber);
  return it != m_Idr.end() && it->second;
}

}  // namespace swetest
