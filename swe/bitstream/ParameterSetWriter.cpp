/*
 * Serialises H.264 sequence and picture parameter sets, plus the sequence-set extension, into a
 * bit writer. The functions walk a struct in syntax order, turn stored values into coded elements
 * and write an optional group only under conditions a parser can already work out from earlier
 * bits, so reordering two calls changes the meaning of what follows. PutSequenceParameterSet hands
 * over to PutScalingList and PutVuiParameters, and the latter to PutHrdParameters. Callers must
 * supply values in range; an overflow is not reported here but stays recorded in the bitstream.
 */
#include "bitstream/Bitstream.h"
#include "bitstream/ParameterSets.h"

namespace SWE {
namespace {

// Frame zig-zag scans: scan position -> raster index.
constexpr uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Entries are row * 8 + column: scan position 3 gives 16, which is row 2, column 0.
constexpr uint8_t kZigZag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Reduces any nonzero value to a single 1 bit, so a flag stored as 2 still codes as 1.
void PutFlag(CH264pBs* bs, uint32_t flag) { bs->PutBits(flag ? 1u : 0u, 1); }

}  // namespace

// Codes a scaling list as signed differences between neighbours in zig-zag order, starting from 8.
// A zero entry ends the list early: at position 0 it selects the default matrix and the result is
// true, further on it makes the decoder repeat the last nonzero scale for the remaining positions.
// size is 16 or 64, and rasterList must hold that many bytes.
bool PutScalingList(CH264pBs* bs, const uint8_t* rasterList, int size) {
  const uint8_t* scan = size == 16 ? kZigZag4x4 : kZigZag8x8;
  int lastScale = 8, nextScale = 8;
  bool useDefault = false;
  for (int j = 0; j < size && nextScale != 0; ++j) {
    const int value = rasterList[scan[j]];
    // The decoder adds modulo 256, so the difference is wrapped into -128..127. From 8 to 250 it
    // is 242, sent as -14, and 8 - 14 + 256 gives 250 again.
    const int delta = static_cast<int8_t>(static_cast<uint8_t>(value - lastScale));
    bs->PutSE(delta);
    nextScale = value;
    // True only on the first pass, because a zero there also stops the loop before this can be
    // overwritten.
    useDefault = (j == 0 && nextScale == 0);
    if (nextScale != 0) lastScale = nextScale;
  }
  return useDefault;
}

// Writes hrd_parameters(), shared by the NAL and VCL forms. The rate and size values must be at
// least 1, since a 0 would wrap to 0xFFFFFFFF when 1 is subtracted.
void PutHrdParameters(const H264HrdParameters& hrd, CH264pBs* bs) {
  bs->PutUE(static_cast<uint32_t>(hrd.cpb_cnt - 1));
  bs->PutBits(static_cast<uint32_t>(hrd.bit_rate_scale), 4);
  bs->PutBits(static_cast<uint32_t>(hrd.cpb_size_scale), 4);
  // The value arrays hold two entries, hence the second bound. cpb_cnt has to be 1 or 2 for the
  // count sent above to match the entries sent here.
  for (int i = 0; i < hrd.cpb_cnt && i < 2; ++i) {
    bs->PutUE(static_cast<uint32_t>(hrd.bit_rate_value[i] - 1));
    bs->PutUE(static_cast<uint32_t>(hrd.cpb_size_value[i] - 1));
    PutFlag(bs, hrd.cbr_flag[i]);
  }
  // Five bits hold 0..31, so lengths of 1 to 32 fit once reduced by 1: 24 is sent as 23.
  bs->PutBits(static_cast<uint32_t>(hrd.initial_cpb_removal_delay_length - 1), 5);
  bs->PutBits(static_cast<uint32_t>(hrd.cpb_removal_delay_length - 1), 5);
  bs->PutBits(static_cast<uint32_t>(hrd.dpb_output_delay_length - 1), 5);
  // Sent unreduced, because a length of 0 is legal here and means that no time offset is present.
  bs->PutBits(static_cast<uint32_t>(hrd.time_offset_length), 5);
}

// Writes vui_parameters(). Fields behind a cleared presence flag are not read, so they may hold
// anything.
void PutVuiParameters(CH264pBs* bs, H264VuiParameters vui) {
  PutFlag(bs, vui.aspect_ratio_info_present_flag);
  if (vui.aspect_ratio_info_present_flag) {
    bs->PutBits(static_cast<uint32_t>(vui.aspect_ratio_idc), 8);
    // 255 is Extended_SAR: the ratio is then given explicitly instead of by table index.
    if (vui.aspect_ratio_idc == 255) {
      bs->PutBits(static_cast<uint32_t>(vui.sar_width), 16);
      bs->PutBits(static_cast<uint32_t>(vui.sar_height), 16);
    }
  }
  PutFlag(bs, vui.overscan_info_present_flag);
  if (vui.overscan_info_present_flag) PutFlag(bs, vui.overscan_appropriate_flag);
  PutFlag(bs, vui.video_signal_type_present_flag);
  if (vui.video_signal_type_present_flag) {
    bs->PutBits(static_cast<uint32_t>(vui.video_format), 3);
    PutFlag(bs, vui.video_full_range_flag);
    PutFlag(bs, vui.colour_description_present_flag);
    if (vui.colour_description_present_flag) {
      bs->PutBits(static_cast<uint32_t>(vui.colour_primaries), 8);
      bs->PutBits(static_cast<uint32_t>(vui.transfer_characteristics), 8);
      bs->PutBits(static_cast<uint32_t>(vui.matrix_coefficients), 8);
    }
  }
  PutFlag(bs, vui.chroma_loc_info_present_flag);
  if (vui.chroma_loc_info_present_flag) {
    bs->PutUE(static_cast<uint32_t>(vui.chroma_sample_loc_type_top_field));
    bs->PutUE(static_cast<uint32_t>(vui.chroma_sample_loc_type_bottom_field));
  }
  PutFlag(bs, vui.timing_info_present_flag);
  if (vui.timing_info_present_flag) {
    bs->PutBits32(static_cast<uint32_t>(vui.num_units_in_tick));
    bs->PutBits32(static_cast<uint32_t>(vui.time_scale));
    PutFlag(bs, vui.fixed_frame_rate_flag);
  }
  PutFlag(bs, vui.nal_hrd_parameters_present_flag);
  if (vui.nal_hrd_parameters_present_flag) PutHrdParameters(vui.nal_hrd, bs);
  PutFlag(bs, vui.vcl_hrd_parameters_present_flag);
  if (vui.vcl_hrd_parameters_present_flag) {
    // Any vcl_hrd the caller filled in is ignored. vui is a by-value copy, so the caller's struct
    // stays unchanged.
    vui.vcl_hrd = vui.nal_hrd;  // the stream's VCL HRD always equals the NAL one
    PutHrdParameters(vui.vcl_hrd, bs);
  }
  // A single flag serves both HRD forms, so it comes after them and is sent when at least one is
  // present.
  if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag)
    PutFlag(bs, vui.low_delay_hrd_flag);
  PutFlag(bs, vui.pic_struct_present_flag);
  PutFlag(bs, vui.bitstream_restriction_flag);
  if (vui.bitstream_restriction_flag) {
    PutFlag(bs, vui.motion_vectors_over_pic_boundaries_flag);
    bs->PutUE(static_cast<uint32_t>(vui.max_bytes_per_pic_denom));
    bs->PutUE(static_cast<uint32_t>(vui.max_bits_per_mb_denom));
    bs->PutUE(static_cast<uint32_t>(vui.log2_max_mv_length_horizontal));
    bs->PutUE(static_cast<uint32_t>(vui.log2_max_mv_length_vertical));
    bs->PutUE(static_cast<uint32_t>(vui.num_reorder_frames));
    bs->PutUE(static_cast<uint32_t>(vui.max_dec_frame_buffering));
  }
}

// Writes the sequence parameter set from profile_idc through the optional VUI, without the NAL
// header byte.
void PutSequenceParameterSet(CH264pBs* bs, H264SequenceParameterSet sps) {
  bs->PutBits(static_cast<uint32_t>(sps.profile_idc), 8);
  PutFlag(bs, sps.constraint_set0_flag);
  PutFlag(bs, sps.constraint_set1_flag);
  PutFlag(bs, sps.constraint_set2_flag);
  PutFlag(bs, sps.constraint_set3_flag);
  bs->PutBits(0, 4);  // reserved_zero_4bits
  bs->PutBits(sps.level_idc, 8);
  bs->PutUE(sps.seq_parameter_set_id);
  // A decoder makes the same test on profile_idc. Sending these elements for another profile, or
  // leaving them out for one of these, would misalign the rest of the set.
  if (IsHighProfile(sps.profile_idc)) {
    bs->PutUE(sps.chroma_format_idc);
    if (sps.chroma_format_idc == 3) PutFlag(bs, sps.separate_colour_plane_flag);
    bs->PutUE(static_cast<uint32_t>(sps.bit_depth_luma - 8));
    bs->PutUE(static_cast<uint32_t>(sps.bit_depth_chroma - 8));
    PutFlag(bs, sps.qpprime_y_zero_transform_bypass_flag);
    PutFlag(bs, sps.seq_scaling_matrix_present_flag);
    if (sps.seq_scaling_matrix_present_flag) {
      // Indices 0 to 5 are the 4x4 lists and 6 and 7 the 8x8 ones, so list 7 comes from
      // scaling_list_8x8[1]. A list whose flag is 0 contributes that one bit only.
      for (int i = 0; i < 8; ++i) {
        PutFlag(bs, sps.seq_scaling_list_present_flag[i]);
        if (!sps.seq_scaling_list_present_flag[i]) continue;
        if (i < 6)
          PutScalingList(bs, sps.scaling_list_4x4[i], 16);
        else
          PutScalingList(bs, sps.scaling_list_8x8[i - 6], 64);
      }
    }
  }
  bs->PutUE(static_cast<uint32_t>(sps.log2_max_frame_num - 4));
  bs->PutUE(sps.pic_order_cnt_type);
  // Type 2 derives output order from frame_num and needs no further element.
  if (sps.pic_order_cnt_type == 0) bs->PutUE(static_cast<uint32_t>(sps.log2_max_pic_order_cnt_lsb - 4));
  bs->PutUE(static_cast<uint32_t>(sps.num_ref_frames));
  PutFlag(bs, sps.gaps_in_frame_num_value_allowed_flag);
  // A picture 1920 samples wide has 120 macroblocks and sends 119.
  bs->PutUE(static_cast<uint32_t>(sps.pic_width_in_mbs - 1));
  bs->PutUE(static_cast<uint32_t>(sps.pic_height_in_map_units - 1));
  PutFlag(bs, sps.frame_mbs_only_flag);
  if (!sps.frame_mbs_only_flag) PutFlag(bs, sps.mb_adaptive_frame_field_flag);
  PutFlag(bs, sps.direct_8x8_inference_flag);
  PutFlag(bs, sps.frame_cropping_flag);
  if (sps.frame_cropping_flag) {
    bs->PutUE(static_cast<uint32_t>(sps.frame_crop_left_offset));
    bs->PutUE(static_cast<uint32_t>(sps.frame_crop_right_offset));
    bs->PutUE(static_cast<uint32_t>(sps.frame_crop_top_offset));
    bs->PutUE(static_cast<uint32_t>(sps.frame_crop_bottom_offset));
  }
  PutFlag(bs, sps.vui_parameters_present_flag);
  if (sps.vui_parameters_present_flag) PutVuiParameters(bs, sps.vui);
}

// Writes the sequence parameter set extension, which describes an auxiliary (alpha) picture.
// seq_parameter_set_id ties it to the set it extends.
void PutSequenceParameterSetExtension(CH264pBs* bs, H264SequenceParameterSet sps) {
  bs->PutUE(sps.seq_parameter_set_id);
  bs->PutUE(static_cast<uint32_t>(sps.aux_format_idc));
  if (sps.aux_format_idc != 0) {
    // The alpha values take one bit more than the auxiliary sample depth: 9 bits for 8-bit
    // samples.
    const uint32_t bits = static_cast<uint32_t>(sps.bit_depth_aux + 1);
    bs->PutUE(static_cast<uint32_t>(sps.bit_depth_aux - 8));
    PutFlag(bs, static_cast<uint32_t>(sps.alpha_incr_flag));
    bs->PutBits(static_cast<uint32_t>(sps.alpha_opaque_value), bits);
    bs->PutBits(static_cast<uint32_t>(sps.alpha_transparent_value), bits);
  }
  PutFlag(bs, static_cast<uint32_t>(sps.additional_extension_flag));
}

// Writes the picture parameter set. sps must be the set that pps refers to, because its profile
// decides whether the tail is sent.
void PutPictureParameterSet(CH264pBs* bs, const H264PictureParameterSet* pps, const H264SequenceParameterSet* sps) {
  bs->PutUE(pps->pic_parameter_set_id);
  bs->PutUE(pps->seq_parameter_set_id);
  PutFlag(bs, pps->entropy_coding_mode_flag);
  PutFlag(bs, pps->bottom_field_pic_order_in_frame_present_flag);
  // With one slice group this sends 0, and no slice group map syntax follows.
  bs->PutUE(static_cast<uint32_t>(pps->num_slice_groups - 1));
  bs->PutUE(static_cast<uint32_t>(pps->num_ref_idx_l0_default_active - 1));
  bs->PutUE(static_cast<uint32_t>(pps->num_ref_idx_l1_default_active - 1));
  PutFlag(bs, pps->weighted_pred_flag);
  bs->PutBits(pps->weighted_bipred_idc, 2);
  // QP is coded relative to 26: an initial QP of 30 sends 4, and 20 sends -6.
  bs->PutSE(pps->pic_init_qp - 26);
  bs->PutSE(pps->pic_init_qs - 26);
  bs->PutSE(pps->chroma_qp_index_offset);
  PutFlag(bs, pps->deblocking_filter_control_present_flag);
  PutFlag(bs, pps->constrained_intra_pred_flag);
  PutFlag(bs, pps->redundant_pic_cnt_present_flag);
  if (IsHighProfile(sps->profile_idc)) {
    PutFlag(bs, pps->transform_8x8_mode_flag);
    PutFlag(bs, pps->pic_scaling_matrix_present_flag);
    bs->PutSE(pps->second_chroma_qp_index_offset);
  }
}

}  // namespace SWE
