#pragma once
#include "base/ClassId.h"
#include "base/StackEntry.h"

#include <cstdint>

namespace SWE {

// eH264OUTPUTFORMAT values the encoder tells apart.
enum : int32_t {
  H264FORMAT_AUTO = 0,
  H264FORMAT_STANDARD_H264 = 1,
  H264FORMAT_STANDARD_AVC1 = 2,
  H264FORMAT_ORVO = 3,
  H264FORMAT_IPOD = 4,
  H264FORMAT_PSP = 5,
  H264FORMAT_BASELINE_H264 = 6,
  H264FORMAT_BASELINE_AVC1 = 7,
  H264FORMAT_BASELINE_RTP = 8,
  H264FORMAT_MAIN_RTP = 9,
  H264FORMAT_IPAD = 10,
  H264FORMAT_HIGH_H264 = 11,
  H264FORMAT_HIGH_AVC1 = 12,
};

enum : int32_t {
  H264RTPSLICINGMETHOD_MAXBUFFERLENGTH = 0,
  H264RTPSLICINGMETHOD_MACROBLOCKROW = 1,
};

class BaseCodecParams {
 public:
  SWE_CLASS_ID_FUNCTION static const char* ClassId() { return "BaseCodecParams"; }
  virtual bool IsKindOf(ClassIdFunction id) const { return id == &BaseCodecParams::ClassId; }
  virtual bool IsKindOfByName(ClassIdFunction id) const { return ClassNameMatches(id, "BaseCodecParams"); }
  virtual ~BaseCodecParams() = default;
};

// The video part of the parameters. Only ever used as part of an
// H264EncoderParams (it has no class table of its own), but it answers
// for its class id so that a record can be recognised by it.
class VideoEncoderParams : public BaseCodecParams {
 public:
  SWE_CLASS_ID_FUNCTION static const char* ClassId() { return "VideoEncoderParams"; }
  bool IsKindOf(ClassIdFunction id) const override {
    return id == &VideoEncoderParams::ClassId || BaseCodecParams::IsKindOf(id);
  }
  bool IsKindOfByName(ClassIdFunction id) const override {
    return ClassNameMatches(id, "VideoEncoderParams") || BaseCodecParams::IsKindOfByName(id);
  }

  int32_t width = 0;             // picture width in samples (even)
  int32_t height = 0;            // picture height in samples (even)
  int32_t aligned_width = 0;     // width up to a multiple of 16
  int32_t aligned_height = 0;    // height up to a multiple of 16
  int32_t frame_count_limit = 0;
  int32_t coded_frames = 0;      // pictures coded so far
  double stream_frame_rate = 0.0;
  int32_t stream_bit_rate = 0;
  int32_t stream_reserved = 0;   // carried with the video part, never read
  int32_t num_threads = 1;
  int32_t quality_measure = 51;
};

// The software encoder's parameter record, filled by the engine frame.
//
// The engine frame's adapter knows the fields under other names; matched by
// meaning (this record's names hold):
//   src_width, src_height            -> width, height (the picture size)
//   width, height (coded, 16-aligned) -> aligned_width, aligned_height
//   info_bit_rate                    -> stream_bit_rate
//   info_option_c, info_option_d, h264_option_a, h264_option_b
//                                    -> not carried here (quality_measure is an output)
//   h264_option_c                    -> chroma_format_idc
//   frame_rate (double, written through single precision) -> frame_rate (float)
//   const_rc_qp_high/base/flag/mid/zero -> rc_max_qp, rc_min_qp, rc_mb_qp_range,
//                                          rc_max_qp_i, rc_gop_length
//   const_rc_factor_a/b/c            -> rc_min_target_ratio, rc_max_target_ratio,
//                                       rc_i_target_scale
//   picture_structure                -> coding_structure
//   b_frame_count                    -> num_b_frames
//   h264_option_d                    -> b_frame_is_reference
//   reference_count                  -> num_ref_frames
//   h264_option_e                    -> b_frame_wait_refs
//   h264_option_f                    -> level_idc (0: chosen by the encoder)
//   rc_method_b                      -> b_qp_from_p
//   h264_option_g, h264_option_h     -> keep_pattern_at_key, b_as_p_once
//   h264_option_i                    -> disable_deblocking_filter_idc
//   h264_search_options[10]          -> slice_alpha_c0_offset_div2, slice_beta_offset_div2,
//                                       me_method, (a further search option this record
//                                       does not carry), me_subpel_level, search_range_x,
//                                       search_range_y, reserved_switch_1, reserved_switch_2,
//                                       weighted_bipred_implicit (matched by position)
//   h264_option_j                    -> direct_spatial_mv_pred_flag (0: temporal)
//   h264_option_k                    -> direct_8x8_inference
//   h264_option_l, h264_option_m     -> cabac_init_idc, (padding)
//   h264_option_n, h264_option_o     -> coded_width, coded_height
//   rc_method                        -> rate_control_mode
//   qp_p                             -> qp
//   h264_option_p                    -> key_frame_mode
//   key_frame_interval               -> gop_length
//   rc_method_i                      -> i_qp_from_p
//   h264_option_q                    -> intra_mb_buffer
//   h264_option_r .. h264_option_v   -> transform_8x8_mode, scaling_matrix,
//                                       alpha_incr_flag, alpha_opaque_value,
//                                       alpha_transparent_value
//   bit_depths[3]                    -> bit_depth_aux, bit_depth_luma, bit_depth_chroma
//   super_compression                -> frame_size_margin
//   rtp_options[4]                   -> sar_width, sar_height, video_format,
//                                       colour_description
// chroma_format_idc 0 (monochrome) needs the High profile: Init rejects it
// for the others.
class H264EncoderParams : public VideoEncoderParams {
 public:
  SWE_CLASS_ID_FUNCTION static const char* ClassId() { return "H264EncoderParams"; }
  bool IsKindOf(ClassIdFunction id) const override {
    return id == &H264EncoderParams::ClassId || VideoEncoderParams::IsKindOf(id);
  }
  STACK_ENTRY bool IsKindOfByName(ClassIdFunction id) const override {
    return ClassNameMatches(id, "H264EncoderParams") || VideoEncoderParams::IsKindOfByName(id);
  }

  int32_t chroma_format_idc = 1;
  float frame_rate = 30.0f;
  int32_t rc_max_qp = 51;
  int32_t rc_min_qp = 0;
  int32_t rc_mb_qp_range = 2;
  int32_t rc_max_qp_i = 37;
  int32_t rc_gop_length = 0;
  double rc_min_target_ratio = 0.5;
  double rc_max_target_ratio = 2.0;
  double rc_i_target_scale = 2.0;
  int32_t coding_structure = 0;      // 0 frames, 1 field pairs, 2 MBAFF
  int32_t num_b_frames = 1;
  int32_t b_frame_is_reference = 0;
  int32_t num_ref_frames = 2;
  int32_t b_frame_wait_refs = 1;
  uint8_t level_idc = 41;            // 0: chosen from size and rate
  int32_t b_qp_from_p = 2;
  int8_t qp_b = 38;
  int32_t bit_rate_b = 0;
  int16_t num_slices = 1;
  uint8_t keep_pattern_at_key = 0;
  uint8_t b_as_p_once = 0;
  uint8_t disable_deblocking_filter_idc = 1;
  int32_t slice_alpha_c0_offset_div2 = 0;
  int32_t slice_beta_offset_div2 = 0;
  int32_t me_method = 3;
  int32_t me_subpel_level = 1;
  int32_t search_range_x = 4;
  int32_t search_range_y = 4;
  int32_t reserved_switch_1 = 0;
  int32_t reserved_switch_2 = 0;
  int32_t weighted_bipred_implicit = 0;
  uint8_t direct_spatial_mv_pred_flag = 1;
  int32_t direct_8x8_inference = 0;
  uint8_t entropy_coding_mode = 0;   // 0 CAVLC, 1 CABAC
  uint8_t cabac_init_idc = 0;
  int32_t coded_width = 0;
  int32_t coded_height = 0;
  int32_t rate_control_mode = 0;
  int8_t qp = 25;
  int32_t bit_rate = 0;
  int32_t max_bit_rate = 0;
  int32_t max_frame_duration = 0;
  int32_t key_frame_mode = 1;
  int32_t gop_length = 0;
  int32_t idr_interval = 0;
  int32_t i_qp_from_p = 2;
  int8_t qp_i = 12;
  int32_t bit_rate_i = 0;
  uint8_t intra_mb_buffer = 1;
  uint8_t header_only = 0;
  int32_t profile_idc = 77;
  uint8_t transform_8x8_mode = 0;
  int32_t scaling_matrix = 0;
  uint8_t alpha_incr_flag = 0;
  int32_t alpha_opaque_value = 0;
  int32_t alpha_transparent_value = 0;
  int32_t bit_depth_aux = 8;
  int32_t bit_depth_luma = 8;
  int32_t bit_depth_chroma = 8;
  int32_t nal_prefix_mode = 0;       // 0 Annex B, 2/4 length prefix, 12 RTP
  uint8_t frame_size_margin = 0;
  int32_t output_format = 0;
  int32_t max_rtp_payload = 1120;
  int32_t rtp_payload_type = 0;
  uint32_t rtp_ssrc = 0;
  int32_t rtp_slicing_method = 0;
  int32_t sar_width = 1;
  int32_t sar_height = 1;
  int32_t video_format = 0;
  int32_t colour_description = 0;
};

}  // namespace SWE
