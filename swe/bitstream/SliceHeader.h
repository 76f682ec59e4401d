#pragma once
#include <cstdint>

namespace SWE {

// The picture-level slice-header values shared by every slice of a picture.
struct H264SliceHeader {
  uint8_t pic_parameter_set_id = 0;
  uint8_t field_pic_flag = 0;
  uint8_t MbaffFrameFlag = 0;
  uint8_t bottom_field_flag = 0;
  uint8_t direct_spatial_mv_pred_flag = 1;
  uint8_t reserved5 = 0;
  uint8_t long_term_reference_flag = 0;
  uint8_t adaptive_ref_pic_marking_mode_flag = 0;
  uint8_t reserved8[2] = {0, 0};
  int32_t frame_num = 0;
  int32_t idr_pic_id = 0;
  int32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t reserved[4] = {0, 0, 0, 0};
};

// Where a macroblock's samples lie (byte offsets from the plane origins) in
// each of the four coding modes, and how far it is from the picture edges.
struct MbOffsetRecord {
  int32_t lumaFrame;
  int32_t lumaField;
  int32_t lumaPairFrame;
  int32_t lumaPairField;
  int32_t chromaFrame;
  int32_t chromaField;
  int32_t chromaPairFrame;
  int32_t chromaPairField;
  uint8_t edge[4];  // left, right, top, bottom: 16 at the picture edge, else 31
};
static_assert(sizeof(MbOffsetRecord) == 36, "nine 32-bit words per macroblock");

}  // namespace SWE
