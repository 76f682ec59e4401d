// slice_header() as this encoder uses it: no reordering, no weights, no
// memory management operations.
#include "bitstream/Bitstream.h"
#include "mb/MbEngine.h"

namespace SWE {

// Writes the slice header, mixing picture-level values from sh with per-slice ones from slice. The
// parameter sets must be those already sent, since they fix field widths and presence. The slice
// type tests expect the plain values 0 to 4. The result is SWE_OK even if the bitstream
// overflowed; WriteNalUnit checks for that.
Status PutSliceHeader(CH264pBs* bs, H264SliceHeaderParams sh, H264PictureParameterSet pps,
                      H264SequenceParameterSet sps, int32_t refPicKind, const SliceMbState& slice) {
  const uint8_t type = slice.slice_type;
  bs->PutUE(slice.first_mb_in_slice);
  bs->PutUE(type);
  bs->PutUE(sh.pic_parameter_set_id);
  // Keeps the low bits only: with 4 bits, frame_num 17 is sent as 1.
  bs->PutBits(sh.frame_num & ((1u << sps.log2_max_frame_num) - 1), sps.log2_max_frame_num);
  if (!sps.frame_mbs_only_flag) {
    bs->PutBits(sh.field_pic_flag, 1);
    if (sh.field_pic_flag) bs->PutBits(sh.bottom_field_flag, 1);
  }
  if (refPicKind == REF_PIC_IDR) bs->PutUE(sh.idr_pic_id);
  if (sps.pic_order_cnt_type == 0) {
    const uint32_t bits = static_cast<uint32_t>(sps.log2_max_pic_order_cnt_lsb);
    // The mask also handles negative counts: -2 in 4 bits becomes 14.
    bs->PutBits(sh.pic_order_cnt_lsb & ((1u << bits) - 1), bits);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !sh.field_pic_flag)
      bs->PutSE(sh.delta_pic_order_cnt_bottom);
  }
  if (pps.redundant_pic_cnt_present_flag) bs->PutUE(sh.redundant_pic_cnt);
  if (type == SLICE_TYPE_B) bs->PutBits(sh.direct_spatial_mv_pred_flag, 1);
  if (type == SLICE_TYPE_P || type == SLICE_TYPE_B || type == 3) {
    bs->PutBits(slice.num_ref_idx_active_override_flag, 1);
    if (slice.num_ref_idx_active_override_flag) {
      // Active counts must be at least 1 here, as they are sent minus 1.
      bs->PutUE(slice.num_ref_idx_l0_active - 1);
      if (type == SLICE_TYPE_B) bs->PutUE(slice.num_ref_idx_l1_active - 1);
    }
  }
  // Types 3 and 4 are SP and SI; intra slices have no reference lists.
  if (type != SLICE_TYPE_I && type != 4) {
    bs->PutBits(0, 1);                          // ref_pic_list_reordering_flag_l0
    if (type == SLICE_TYPE_B) bs->PutBits(0, 1);  // ref_pic_list_reordering_flag_l1
  }
  if (refPicKind == REF_PIC_IDR) {
    bs->PutBits(0, 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
  } else if (refPicKind == REF_PIC_REFERENCE) {
    bs->PutBits(sh.adaptive_ref_pic_marking_mode_flag, 1);
  }
  if (pps.entropy_coding_mode_flag && type != SLICE_TYPE_I && type != 4) bs->PutUE(slice.cabac_init_idc);
  bs->PutSE(slice.slice_qp_delta);
  if (type == 3) bs->PutBits(sh.sp_for_switch_flag, 1);
  if (type == 3 || type == 4) bs->PutSE(sh.slice_qs_delta);
  if (pps.deblocking_filter_control_present_flag) {
    bs->PutUE(slice.disable_deblocking_filter_idc);
    if (slice.disable_deblocking_filter_idc != 1) {
      // The syntax carries half the offset, so -6 is sent as -3.
      bs->PutSE(slice.filterOffsetA >> 1);
      bs->PutSE(slice.filterOffsetB >> 1);
    }
  }
  return SWE_OK;
}

}  // namespace SWE
