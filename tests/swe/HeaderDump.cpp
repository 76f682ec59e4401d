// Writes, for every header configuration, the Annex B sequence header
// (<name>.h264), the avcC box (<name>.avcc) and the syntax element values
// ffmpeg must report for it (<name>.expect, "SPS name = value" lines).
#include "sequence/H264VideoEncoder.h"
#include "HeaderConfigurations.h"

#include <cstdio>
#include <string>

using namespace SWE;

namespace {

// Returns true only if every byte was written and the file closed without error, since buffered
// data may fail to reach the disk as late as the close. The close comes first in the last
// condition, so it also runs after a short write. Binary mode keeps header bytes from being
// changed as line ends.
bool WriteFile(const std::string& path, const uint8_t* data, uint32_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, bytes, f) == bytes;
  return std::fclose(f) == 0 && ok;
}

// Builds the expected text in the order in which the elements stand in the parameter sets.
// Elements that the syntax leaves out for a configuration get no line at all, so each condition
// here mirrors one in the standard. Nearly all values come from the row or are fixed, which keeps
// them independent of the encoder under test.
std::string Expectations(const HeaderConfiguration& c, const H264EncoderParams& p) {
  std::string s;
  auto sps = [&s](const char* name, long value) { s += "SPS " + std::string(name) + " = " + std::to_string(value) + "\n"; };
  auto pps = [&s](const char* name, long value) { s += "PPS " + std::string(name) + " = " + std::to_string(value) + "\n"; };
  const bool crop = c.expCropRight != 0 || c.expCropBottom != 0;
  const bool frames = c.codingStructure == 0;
  sps("forbidden_zero_bit", 0);
  sps("nal_ref_idc", 1);
  sps("nal_unit_type", 7);
  sps("profile_idc", c.profile);
  for (const char* f : {"constraint_set0_flag", "constraint_set1_flag", "constraint_set2_flag", "constraint_set3_flag",
                        "constraint_set4_flag", "constraint_set5_flag", "reserved_zero_2bits"})
    sps(f, 0);
  sps("level_idc", c.expLevel);
  sps("seq_parameter_set_id", 0);
  // Only the High profile carries these elements; for 66 and 77 the syntax goes straight on to the
  // frame number length.
  if (c.profile == 100) {
    sps("chroma_format_idc", 1);
    sps("bit_depth_luma_minus8", 0);
    sps("bit_depth_chroma_minus8", 0);
    sps("qpprime_y_zero_transform_bypass_flag", 0);
    sps("seq_scaling_matrix_present_flag", c.scalingMatrix);
    if (c.scalingMatrix) {
      // Six flat 4x4 lists, a flat intra 8x8 list and the standard's
      // Default_8x8_Inter (here in its zig-zag order), each sent in full as
      // differences from the previous value (the first from 8).
      static const int kDefault8x8Inter[64] = {
          9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
          22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
          27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};
      for (int i = 0; i < 8; ++i) {
        sps(("seq_scaling_list_present_flag[" + std::to_string(i) + "]").c_str(), 1);
        int last = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64); ++j) {
          // A flat list gives 16 - 8 = 8 and then zeros. The last list starts 9, 13, 13, 15, 13
          // and so gives 1, 4, 0, 2, -2.
          const int value = i == 7 ? kDefault8x8Inter[j] : 16;
          sps(("delta_scale[" + std::to_string(j) + "]").c_str(), value - last);
          last = value;
        }
      }
    }
  }
  sps("log2_max_frame_num_minus4", c.expFrameNumMinus4);
  sps("pic_order_cnt_type", c.expPocType);
  // Type 2 derives the order from the frame number and has no such length.
  if (c.expPocType == 0) sps("log2_max_pic_order_cnt_lsb_minus4", c.expLsbMinus4);
  sps("max_num_ref_frames", c.refs);
  sps("gaps_in_frame_num_allowed_flag", 0);
  sps("pic_width_in_mbs_minus1", c.expWidthMinus1);
  sps("pic_height_in_map_units_minus1", c.expHeightMinus1);
  sps("frame_mbs_only_flag", frames ? 1 : 0);
  // This flag exists only when field coding is allowed, and only structure 2 switches between
  // frame and field per macroblock pair.
  if (!frames) sps("mb_adaptive_frame_field_flag", c.codingStructure == 2 ? 1 : 0);
  // The standard requires this to be 1 whenever frame_mbs_only_flag is 0.
  sps("direct_8x8_inference_flag", frames ? 0 : 1);
  // The width is tested as well because a padding of one sample rounds down to an offset of 0: a
  // width of 175 still sets the flag, with a right offset of 0.
  sps("frame_cropping_flag", crop || (c.width % 16) != 0 ? 1 : 0);
  if (crop || (c.width % 16) != 0) {
    sps("frame_crop_left_offset", 0);
    sps("frame_crop_right_offset", c.expCropRight);
    sps("frame_crop_top_offset", 0);
    sps("frame_crop_bottom_offset", c.expCropBottom);
  }
  sps("vui_parameters_present_flag", 1);
  sps("aspect_ratio_info_present_flag", 1);
  sps("aspect_ratio_idc", c.expAspectIdc);
  if (c.expAspectIdc == 255) {
    sps("sar_width", c.sarWidth);
    sps("sar_height", c.sarHeight);
  }
  sps("overscan_info_present_flag", 0);
  sps("video_signal_type_present_flag", 0);
  sps("chroma_loc_info_present_flag", 0);
  sps("timing_info_present_flag", 1);
  sps("num_units_in_tick", c.expUnitsInTick);
  // A frame lasts two ticks: 20000000 / (2 * 400000) gives 25 frames per second.
  sps("time_scale", 20000000);
  sps("fixed_frame_rate_flag", 1);
  sps("nal_hrd_parameters_present_flag", 0);
  sps("vcl_hrd_parameters_present_flag", 0);
  sps("pic_struct_present_flag", 0);
  sps("bitstream_restriction_flag", 0);

  pps("forbidden_zero_bit", 0);
  pps("nal_ref_idc", 1);
  pps("nal_unit_type", 8);
  pps("pic_parameter_set_id", 0);
  pps("seq_parameter_set_id", 0);
  pps("entropy_coding_mode_flag", c.entropy);
  pps("bottom_field_pic_order_in_frame_present_flag", frames ? 0 : 1);
  pps("num_slice_groups_minus1", 0);
  pps("num_ref_idx_l0_default_active_minus1", 0);
  pps("num_ref_idx_l1_default_active_minus1", 0);
  pps("weighted_pred_flag", 0);
  pps("weighted_bipred_idc", 0);
  // The initial quantizer is sent relative to 26, so a qp of 22 becomes -4.
  pps("pic_init_qp_minus26", c.qp - 26);
  pps("pic_init_qs_minus26", 0);
  pps("chroma_qp_index_offset", 0);
  // Offsets stay 0 here, so only idc 0 leaves the controls out.
  pps("deblocking_filter_control_present_flag", c.deblockIdc != 0 ? 1 : 0);
  pps("constrained_intra_pred_flag", 0);
  pps("redundant_pic_cnt_present_flag", 0);
  // These elements end the picture parameter set and are sent for the High profile only.
  if (c.profile == 100) {
    pps("transform_8x8_mode_flag", p.transform_8x8_mode);
    pps("pic_scaling_matrix_present_flag", 0);
    pps("second_chroma_qp_index_offset", 0);
  }
  return s;
}

}  // namespace

// Takes the output folder, which must already exist because opening a file does not create it.
// Returns 2 for wrong usage and 1 at the first failure, leaving the files written so far in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: swe_header_dump <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  for (const HeaderConfiguration& c : kHeaderConfigurations) {
    H264VideoEncoder* encoder = CreateH264VideoEncoder();
    H264EncoderParams p = ParamsFor(c);
    if (encoder == nullptr || encoder->Init(&p) != SWE_OK) {
      std::fprintf(stderr, "%s: Init failed\n", c.name);
      return 1;
    }
    // The same encoder gives both forms: first Annex B for .h264, then the avcC box for .avcc,
    // each into a new buffer.
    for (bool avcc : {false, true}) {
      MediaData out(1024);
      if (encoder->GetSequenceHeader(&out, avcc) != SWE_OK) {
        std::fprintf(stderr, "%s: GetSequenceHeader failed\n", c.name);
        return 1;
      }
      if (!WriteFile(folder + "/" + c.name + (avcc ? ".avcc" : ".h264"), out.GetDataPointer(), out.GetDataSize()))
        return 1;
    }
    const std::string expect = Expectations(c, p);
    if (!WriteFile(folder + "/" + c.name + ".expect", reinterpret_cast<const uint8_t*>(expect.data()),
                   static_cast<uint32_t>(expect.size())))
      return 1;
    // Each row gets its own encoder, so no setting carries over to the next one.
    delete encoder;
  }
  return 0;
}
