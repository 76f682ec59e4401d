/*
 * Holds a table of encoder settings, each with the header values expected for it, and a function
 * that turns a row into encoder parameters. The input columns feed ParamsFor, while the expected
 * ones are for the caller to compare with the header that the encoder writes.
 */
#pragma once
#include "sequence/H264EncoderParams.h"

#include <cstdint>

// Parameter configurations for the sequence-header checks, each with the
// syntax element values its parameter sets must carry (worked out by hand).
struct HeaderConfiguration {
  // Serves as the file name stem in the header dump, so it must be unique and valid in a path.
  const char* name;
  int32_t width, height;
  float frameRate;
  int32_t sarWidth, sarHeight;
  int32_t profile, entropy, refs, bFrames, codingStructure, outputFormat;
  uint8_t level;  // 0: automatic
  int32_t qp, deblockIdc;
  // Expected elements.
  int32_t expLevel, expWidthMinus1, expHeightMinus1, expCropRight, expCropBottom;
  // The tick length is 10000000 divided by the frame rate, rounded: 25 gives 400000 and 29.97
  // gives 333667. Rows without B pictures expect order count type 2, which allows no reordering;
  // the others expect 0.
  int32_t expPocType, expLsbMinus4, expFrameNumMinus4, expUnitsInTick, expAspectIdc;
  // High profile tools.
  int32_t transform8x8 = 0, scalingMatrix = 0;
};

// Crop offsets count units of two samples, and of four rows when fields are allowed. 1080 rows
// padded to 1088 give 8 / 2 = 4 for frames and 8 / 4 = 2 for fields. For 175x97 the padding of 1
// and 15 rounds down to 0 and 7.
inline const HeaderConfiguration kHeaderConfigurations[] = {
    {"hd1080_main", 1920, 1080, 30.0f, 1, 1, 77, 0, 2, 1, 0, 1, 0, 25, 1, 40, 119, 67, 0, 4, 0, 0, 4, 333333, 1},
    {"hd1080_fields_cabac", 1920, 1080, 25.0f, 1, 1, 77, 1, 2, 1, 1, 1, 0, 26, 0, 40, 119, 33, 0, 2, 0, 0, 4, 400000, 1},
    {"odd175x97_baseline", 175, 97, 15.0f, 4, 3, 66, 0, 1, 0, 0, 6, 0, 28, 1, 10, 10, 6, 0, 7, 2, 0, 0, 666667, 255},
    {"qcif15", 176, 144, 15.0f, 12, 11, 77, 0, 1, 0, 0, 1, 0, 25, 1, 10, 10, 8, 0, 0, 2, 0, 4, 666667, 2},
    {"qcif30_rtp", 176, 144, 30.0f, 40, 33, 66, 0, 1, 0, 0, 8, 0, 20, 2, 11, 10, 8, 0, 0, 2, 0, 0, 333333, 5},
    {"ntsc2997_cabac", 720, 480, 29.97f, 10, 11, 77, 1, 3, 2, 0, 2, 0, 30, 0, 30, 44, 29, 0, 0, 0, 0, 4, 333667, 3},
    {"pal_mbaff", 720, 576, 25.0f, 16, 11, 77, 0, 4, 1, 2, 1, 0, 22, 1, 30, 44, 17, 0, 0, 0, 0, 4, 400000, 4},
    {"fixed_level41_refs4", 1280, 720, 60.0f, 1, 1, 77, 1, 4, 0, 0, 1, 41, 25, 1, 41, 79, 44, 0, 0, 2, 0, 4, 166667, 1},
    {"sxga_high", 1280, 1024, 30.0f, 1, 1, 100, 1, 2, 1, 0, 11, 0, 24, 1, 32, 79, 63, 0, 0, 0, 0, 4, 333333, 1},
    {"cif_high_8x8_matrices", 352, 288, 25.0f, 1, 1, 100, 0, 1, 0, 0, 1, 0, 28, 1, 13, 21, 17, 0, 0, 2, 0, 4, 400000, 1,
     1, 1},
};

// The encoder record a configuration asks for.
inline SWE::H264EncoderParams ParamsFor(const HeaderConfiguration& c) {
  SWE::H264EncoderParams p;
  p.width = c.width;
  p.height = c.height;
  p.frame_rate = c.frameRate;
  p.sar_width = c.sarWidth;
  p.sar_height = c.sarHeight;
  p.profile_idc = c.profile;
  p.entropy_coding_mode = static_cast<uint8_t>(c.entropy);
  p.num_ref_frames = c.refs;
  p.num_b_frames = c.bFrames;
  p.b_frame_wait_refs = c.bFrames > 0 ? 1 : 0;
  p.coding_structure = c.codingStructure;
  p.output_format = c.outputFormat;
  p.level_idc = c.level;
  p.qp = static_cast<int8_t>(c.qp);
  p.disable_deblocking_filter_idc = static_cast<uint8_t>(c.deblockIdc);
  p.transform_8x8_mode = static_cast<uint8_t>(c.transform8x8);
  p.scaling_matrix = c.scalingMatrix;
  // Only the headers are wanted, so the encoder can skip its frame memory.
  p.header_only = 1;
  return p;
}
