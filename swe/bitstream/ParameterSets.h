/*
 * Holds the H.264 parameter sets as plain structs and declares the functions that serialise them.
 * An encoder fills a sequence set, with its VUI and HRD parts nested inside, and a picture set
 * that refers to it by id; the writers then derive the coded elements. The structs have no default
 * initialisers, so fields that a writer reads must be set first. IsHighProfile is the shared test
 * that keeps both kinds of set consistent about their profile-dependent elements.
 */
#pragma once
#include <cstdint>

namespace SWE {

// Buffer model parameters. The real rate and size also depend on the scales: H.264 takes the bit
// rate as bit_rate_value * 2^(6 + bit_rate_scale), so value 1000 with scale 0 means 64000 bits per
// second.
struct H264HrdParameters {
  int32_t cpb_cnt;                 // written minus 1; 1 or 2
  int32_t bit_rate_scale;
  int32_t cpb_size_scale;
  int32_t bit_rate_value[2];       // written minus 1
  int32_t cpb_size_value[2];       // written minus 1
  // Entries 0 and 1 are the ones written, in step with the two-entry arrays above.
  uint8_t cbr_flag[4];
  int32_t initial_cpb_removal_delay_length;  // written minus 1
  int32_t cpb_removal_delay_length;          // written minus 1
  int32_t dpb_output_delay_length;           // written minus 1
  // Written as it is, in 5 bits, so 0 to 31.
  int32_t time_offset_length;
};

// Optional display, timing and buffering hints. The *_present_flag members and
// bitstream_restriction_flag decide which groups are written and so which fields need values.
struct H264VuiParameters {
  uint8_t aspect_ratio_info_present_flag;
  int32_t aspect_ratio_idc;
  // The two sar fields are written only when aspect_ratio_idc is 255.
  int32_t sar_width;
  int32_t sar_height;
  uint8_t overscan_info_present_flag;
  uint8_t overscan_appropriate_flag;
  uint8_t video_signal_type_present_flag;
  int32_t video_format;
  uint8_t video_full_range_flag;
  uint8_t colour_description_present_flag;
  int32_t colour_primaries;
  int32_t transfer_characteristics;
  int32_t matrix_coefficients;
  uint8_t chroma_loc_info_present_flag;
  int32_t chroma_sample_loc_type_top_field;
  int32_t chroma_sample_loc_type_bottom_field;
  uint8_t timing_info_present_flag;
  int32_t num_units_in_tick;
  int32_t time_scale;
  uint8_t fixed_frame_rate_flag;
  uint8_t nal_hrd_parameters_present_flag;
  H264HrdParameters nal_hrd;
  uint8_t vcl_hrd_parameters_present_flag;
  // Overwritten with nal_hrd before it is written, so rates for the VCL form must be set in
  // nal_hrd, even when only the VCL flag is on.
  H264HrdParameters vcl_hrd;
  // Written only if one of the two HRD flags is set.
  uint8_t low_delay_hrd_flag;
  uint8_t pic_struct_present_flag;
  uint8_t bitstream_restriction_flag;
  uint8_t motion_vectors_over_pic_boundaries_flag;
  int32_t max_bytes_per_pic_denom;
  int32_t max_bits_per_mb_denom;
  int32_t log2_max_mv_length_horizontal;
  int32_t log2_max_mv_length_vertical;
  int32_t num_reorder_frames;
  int32_t max_dec_frame_buffering;
};

// Values rather than coded "minus" forms; the writer derives the elements.
struct H264SequenceParameterSet {
  // Also selects the syntax: see IsHighProfile for the values that add the chroma, bit depth and
  // scaling elements.
  int32_t profile_idc;
  uint8_t level_idc;
  uint8_t constraint_set0_flag, constraint_set1_flag, constraint_set2_flag, constraint_set3_flag;
  uint8_t chroma_format_idc;
  uint8_t seq_parameter_set_id;
  // Slice headers send frame_num in this many bits, so this must be the value PutSliceHeader gets
  // too. With 4, frame_num wraps at 16.
  uint8_t log2_max_frame_num;                 // written minus 4
  uint8_t pic_order_cnt_type;                 // 0 or 2
  uint8_t delta_pic_order_always_zero_flag;
  uint8_t frame_mbs_only_flag;
  uint8_t gaps_in_frame_num_value_allowed_flag;
  uint8_t mb_adaptive_frame_field_flag;
  uint8_t direct_8x8_inference_flag;
  uint8_t vui_parameters_present_flag;
  H264VuiParameters vui;
  uint8_t frame_cropping_flag;
  // In crop units, not samples. For 4:2:0 frame-only video a vertical unit is 2 luma rows, so
  // cropping 1088 rows to 1080 takes a bottom offset of 4.
  int32_t frame_crop_left_offset, frame_crop_right_offset, frame_crop_top_offset, frame_crop_bottom_offset;
  int32_t log2_max_pic_order_cnt_lsb;         // written minus 4
  int32_t poc_type1_words[4];                 // never written
  int32_t num_ref_frames;
  int32_t pic_width_in_mbs;                   // written minus 1
  // A map unit is one macroblock row in frame-only streams and a pair of rows otherwise: 1088 rows
  // give 68 or 34.
  int32_t pic_height_in_map_units;            // written minus 1
  int32_t frame_size_in_mbs_minus1;           // not written
  int32_t aux_format_idc;                     // extension only
  int32_t bit_depth_aux;                      // extension only, written minus 8
  int32_t bit_depth_luma;                     // written minus 8
  int32_t bit_depth_chroma;                   // written minus 8
  int32_t alpha_incr_flag;
  int32_t alpha_opaque_value;
  int32_t alpha_transparent_value;
  uint8_t seq_scaling_matrix_present_flag;
  // Indices 0 to 5 go with scaling_list_4x4 and 6 to 7 with scaling_list_8x8.
  uint8_t seq_scaling_list_present_flag[8];
  uint8_t scaling_list_4x4[6][16];            // raster order
  uint8_t scaling_list_8x8[2][64];            // raster order
  uint8_t extension_present;                  // the extension NAL unit is written too
  uint8_t qpprime_y_zero_transform_bypass_flag;
  uint8_t separate_colour_plane_flag;         // written when chroma_format_idc is 3
  int32_t additional_extension_flag;
};

// Per-picture coding choices, which slice headers select by pic_parameter_set_id. Several flags
// here also decide which elements PutSliceHeader sends.
struct H264PictureParameterSet {
  uint8_t pic_parameter_set_id;
  uint8_t seq_parameter_set_id;
  uint8_t entropy_coding_mode_flag;
  uint8_t bottom_field_pic_order_in_frame_present_flag;
  uint8_t weighted_pred_flag;
  uint8_t weighted_bipred_idc;
  int8_t pic_init_qp;                         // written minus 26
  int8_t pic_init_qs;                         // written minus 26
  int8_t chroma_qp_index_offset;
  uint8_t deblocking_filter_control_present_flag;
  uint8_t constrained_intra_pred_flag;
  uint8_t redundant_pic_cnt_present_flag;
  uint8_t num_slice_groups;                   // written minus 1; always 1
  // Written for high profiles only; for the others a decoder uses chroma_qp_index_offset for both
  // chroma planes.
  int8_t second_chroma_qp_index_offset;
  uint8_t slice_group_map_type;               // one slice group: never written
  int32_t num_ref_idx_l0_default_active;      // written minus 1
  int32_t num_ref_idx_l1_default_active;      // written minus 1
  uint8_t transform_8x8_mode_flag;
  uint8_t pic_scaling_matrix_present_flag;
};

// A forward declaration is enough, as the writers take the bitstream by pointer.
class CH264pBs;

// RBSP writers; none writes the trailing bits.
void PutSequenceParameterSet(CH264pBs* bs, H264SequenceParameterSet sps);
// Uses only the id, aux, alpha and additional_extension_flag fields of sps.
void PutSequenceParameterSetExtension(CH264pBs* bs, H264SequenceParameterSet sps);
void PutVuiParameters(CH264pBs* bs, H264VuiParameters vui);
void PutHrdParameters(const H264HrdParameters& hrd, CH264pBs* bs);
// Returns useDefaultScalingMatrixFlag.
bool PutScalingList(CH264pBs* bs, const uint8_t* rasterList, int size);
void PutPictureParameterSet(CH264pBs* bs, const H264PictureParameterSet* pps, const H264SequenceParameterSet* sps);

// Profiles whose parameter sets carry the high-profile elements.
inline bool IsHighProfile(int32_t profileIdc) {
  // Both the sequence and picture set writers rely on this list, so a profile added here changes
  // the syntax of both.
  return profileIdc == 100 || profileIdc == 110 || profileIdc == 122 || profileIdc == 144;
}

}  // namespace SWE
