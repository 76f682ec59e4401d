/*
 * Sets up an H.264 encoder, writes its parameter sets and applies setting changes while it runs.
 * Init copies the caller's record into m_Params, checks it, creates the worker threads and starts
 * the sequence; the sequence and picture parameter sets are then derived from m_Params, which the
 * other methods share. CheckParameters already builds the sequence parameters, because the limit
 * on reference frames depends on the level and size found there. The setters change m_Params and,
 * for bit rates and frame duration, the rate controller as well, and most act only in one rate
 * control mode.
 */
#include "sequence/H264VideoEncoder.h"
#include "base/SweTrace.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace SWE {
namespace {

// Two draws are joined because std::rand need not give more than 15 random bits: the first fills
// the low half, the second the high half.
uint32_t RandomSsrc() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  uint32_t first = static_cast<uint32_t>(std::rand());
  uint32_t second = static_cast<uint32_t>(std::rand());
  return (second << 16) | (first & 0xFFFF);
}

bool IsRtpFormat(int32_t format) { return format == H264FORMAT_BASELINE_RTP || format == H264FORMAT_MAIN_RTP; }

// Level 0 passes as well: it asks SetSequenceParameters to choose the level.
bool IsValidLevel(uint8_t level) {
  static constexpr uint8_t kLevels[] = {0, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51};
  for (uint8_t l : kLevels)
    if (l == level) return true;
  return false;
}

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

constexpr uint8_t kDefault8x8Inter[64] = {
    9,  13, 15, 17, 19, 21, 22, 24, 13, 13, 17, 19, 21, 22, 24, 25, 15, 17, 19, 21, 22, 24,
    25, 27, 17, 19, 21, 22, 24, 25, 27, 28, 19, 21, 22, 24, 25, 27, 28, 30, 21, 22, 24, 25,
    27, 28, 30, 32, 22, 24, 25, 27, 28, 30, 32, 33, 24, 25, 27, 28, 30, 32, 33, 35};

}  // namespace

// A constructor cannot return a failure, so it reports through status; a half-built encoder is
// deleted and the caller gets null.
H264VideoEncoder* CreateH264VideoEncoder() {
  Status status = SWE_OK;
  auto* encoder = new H264VideoEncoder(&status);
  if (encoder == nullptr) return nullptr;
  if (status != SWE_OK) {
    delete encoder;
    return nullptr;
  }
  return encoder;
}

H264VideoEncoder::H264VideoEncoder(Status* status) {
  m_Rtp.payloadType = 97;
  m_Rtp.sequence = 0;
  m_Rtp.ssrc = RandomSsrc();
  m_SeqParams.profile_idc = 77;
  m_SeqParams.chroma_format_idc = 1;
  m_SeqParams.bit_depth_aux = m_SeqParams.bit_depth_luma = m_SeqParams.bit_depth_chroma = 8;
  if (status) *status = SWE_OK;
  m_pNoiseFilter = NewObject<CNoiseReductionFilter>();
  // The filter can exist while its own memory is missing. Such a filter is dropped, so that past
  // this point a non-null pointer means a usable one.
  if (m_pNoiseFilter != nullptr && !m_pNoiseFilter->Allocated()) {
    DeleteObject(m_pNoiseFilter);
    m_pNoiseFilter = nullptr;
  }
  if (m_pNoiseFilter == nullptr && status) *status = SWE_ALLOC_FAILED;
}

// The workers go first, before the arrays and frames are freed. The last DeleteWorkers returns at
// once when Close has already removed them.
H264VideoEncoder::~H264VideoEncoder() {
  Close();
  FreeMbArrays();
  DeleteObject(m_pNoiseFilter);
  FreeFrameResources();
  DeleteWorkers();
}

// Replaces any earlier workers. The length of the array is kept apart from m_NumWorkers, because
// Init changes m_NumWorkers before the old array is deleted and the stop loop must still run over
// the old length.
Status H264VideoEncoder::CreateWorkers() {
  DeleteWorkers();
  m_pWorkers = new Parallel::cWorkerThread[m_NumWorkers];
  if (m_pWorkers == nullptr) return SWE_NO_MEMORY;
  m_WorkerArrayCount = m_NumWorkers;
  return SWE_OK;
}

// FinishPictureTail must come first, while the worker objects still exist. Does nothing when there
// are no workers, so it can be called repeatedly.
void H264VideoEncoder::DeleteWorkers() {
  if (m_pWorkers == nullptr) return;
  FinishPictureTail();
  // Threads still running are told to leave before their objects go.
  for (int32_t i = 0; i < m_WorkerArrayCount; ++i) m_pWorkers[i].RequestStop();
  delete[] m_pWorkers;
  m_pWorkers = nullptr;
  m_WorkerArrayCount = 0;
}

// Ends the workers only; the other buffers stay until the destructor, and a later Init makes new
// workers.
Status H264VideoEncoder::Close() {
  DeleteWorkers();
  return SWE_OK;
}

// Only asks the workers to stop. The array and its count stay, so DeleteWorkers still has to run
// afterwards.
void H264VideoEncoder::StopForDrain() {
  for (int32_t i = 0; i < m_WorkerArrayCount; ++i) m_pWorkers[i].RequestStop();
}

// Accepts a full H264EncoderParams or just the video part; with the latter, the fields not copied
// keep their earlier values. m_Params is overwritten before the checks, so after a failure it
// holds the refused settings and Init has to be called again.
Status H264VideoEncoder::Init(BaseCodecParams* params) {
  FinishPictureTail();
  auto* h264 = DynamicCast<H264EncoderParams>(params);
  if (h264 != nullptr) {
    m_Params = *h264;
  } else {
    auto* video = DynamicCast<VideoEncoderParams>(params);
    if (video == nullptr) return SWE_WRONG_PARAMS_TYPE;
    m_Params.width = video->width;
    m_Params.height = video->height;
    m_Params.frame_count_limit = video->frame_count_limit;
    m_Params.coded_frames = video->coded_frames;
    m_Params.stream_frame_rate = video->stream_frame_rate;
    m_Params.stream_bit_rate = video->stream_bit_rate;
    m_Params.stream_reserved = video->stream_reserved;
    m_Params.num_threads = video->num_threads;
    m_Params.quality_measure = video->quality_measure;
    m_Params.header_only = 0;
  }
  const VideoEncoderParams* video = DynamicCast<VideoEncoderParams>(params);
  // The worker count is the caller's slice count, read before the RTP cases below raise
  // num_slices: a record asking for 4 slices gives 4 workers for up to 64 slices.
  m_Params.num_threads = m_NumWorkers = m_Params.num_slices;
  m_Params.bit_rate = video->stream_bit_rate;
  m_bSizeDrivenSlices = 0;
  if (IsRtpFormat(m_Params.output_format)) {
    if (m_Params.rtp_slicing_method == H264RTPSLICINGMETHOD_MAXBUFFERLENGTH) {
      // Here the payload size, not a fixed count, decides where a slice ends, so the maximum of 64
      // slices is provided for.
      m_Params.num_slices = 64;
      m_Params.num_threads = 64;
      m_bSizeDrivenSlices = 1;
    } else if (m_Params.rtp_slicing_method == H264RTPSLICINGMETHOD_MACROBLOCKROW) {
      // A provisional maximum; the end of Init lowers it once the picture height in macroblocks is
      // known.
      m_Params.num_slices = 64;
      m_Params.num_threads = 64;
    }
  }
  // Must follow the RTP cases, so that num_slices already has its raised value. A header-only
  // encoder needs neither slices nor workers.
  if (!m_Params.header_only) {
    Status status = AllocateSlices();
    if (status != SWE_OK) return status;
  }
  // The automatic level choice reads stream_frame_rate, so it has to be set before
  // CheckParameters.
  if (h264 != nullptr) m_Params.stream_frame_rate = std::fabs(m_Params.frame_rate);
  Status status = CheckParameters();
  if (status != SWE_OK) return status;

  // Comes after CheckParameters, which may set num_b_frames to 0 and which limits it to 4, so the
  // pattern fits five entries. Two B frames give a length of 3 and the pattern 1, 2, 2, 0, 0.
  m_PatternLength = m_Params.num_b_frames + 1;
  m_PicTypePattern[0] = 1;
  for (int32_t i = 1; i < 5; ++i) m_PicTypePattern[i] = i < m_PatternLength ? 2 : 0;

  m_Rtp.ssrc = m_Params.rtp_ssrc != 0 ? m_Params.rtp_ssrc : RandomSsrc();
  // The cast turns negative values into large ones, so -1 becomes 97 just as 128 does, while 96 is
  // kept. An RTP payload type has 7 bits.
  m_Rtp.payloadType = static_cast<uint32_t>(m_Params.rtp_payload_type) < 128 ? m_Params.rtp_payload_type : 97;
  m_Rtp.sequence = 0;
  m_InputCount = 0;

  if (!m_Params.header_only) {
    status = CreateWorkers();
    if (status != SWE_OK) return status;
  }
  // Start_Sequence receives these descriptors, so they are prepared first.
  InitPictureDescriptors();
  status = Start_Sequence(&m_InputDesc, &m_OutputDesc);
  if (status != SWE_OK) {
    Trace("\nH264VideoEncoder::Init: Warning! Start_Sequence failed!");
    return status;
  }
  m_ControlFlags = 0;
  m_OutputFlags = 0;
  if (IsRtpFormat(m_Params.output_format) && m_Params.rtp_slicing_method == H264RTPSLICINGMETHOD_MACROBLOCKROW) {
    // The row count is halved, rounding up, until it fits the slice limit: 68 rows become 34
    // slices and 135 become 68, then 34. A picture of up to 64 rows gets one slice per row.
    int32_t n = m_HeightInMbs;
    while (n > m_Params.num_slices) n = (n + 1) / 2;
    m_Params.num_slices = static_cast<int16_t>(n);
    m_Params.num_threads = n;
  }
  return SWE_OK;
}

// More than a test: it fills in the coded size, builds the sequence parameters and may adjust the
// B and reference frame counts. p refers to m_Params itself, so it sees these changes.
Status H264VideoEncoder::CheckParameters() {
  const H264EncoderParams& p = m_Params;
  // Key pictures come only from gop_length and idr_interval: any other key
  // mode is a setting out of range, refused before the other ranges.
  if (p.key_frame_mode != 1) return SWE_INVALID_PARAMS;
  // With B frames, the number of later references a B picture waits for must be below
  // num_ref_frames: waiting for 1 works with 2 reference frames, waiting for 2 does not.
  if (p.gop_length < 0 || p.idr_interval < 0 || !InRange(p.num_b_frames, 0, 4) ||
      !InRange(p.b_frame_is_reference, 0, 1) || !InRange(p.num_ref_frames, 0, 16) ||
      (p.num_b_frames > 0 && !(p.b_frame_wait_refs >= 0 && p.b_frame_wait_refs < p.num_ref_frames)) ||
      !InRange(p.num_slices, 1, 64))
    return SWE_INVALID_PARAMS;
  if (!IsValidLevel(p.level_idc)) return SWE_INVALID_PARAMS;
  const bool depths8 = p.bit_depth_aux == 8 && p.bit_depth_chroma == 8 && p.bit_depth_luma == 8;
  switch (p.profile_idc) {
    // These profiles take only 8-bit 4:2:0 without alpha data or the 8x8 transform.
    case 66: case 77: case 88:
      if (!depths8 || p.alpha_incr_flag != 0 || p.alpha_opaque_value != 0 || p.alpha_transparent_value != 0 ||
          m_SeqParams.aux_format_idc != 0 || p.chroma_format_idc != 1 || p.transform_8x8_mode != 0)
        return SWE_INVALID_PARAMS;
      break;
    case 100:
      if (!depths8 || p.chroma_format_idc < 0 || p.chroma_format_idc > 1) return SWE_INVALID_PARAMS;
      break;
    case 110: case 122: case 144:
      // The encoder codes 8-bit 4:2:0 and monochrome pictures only: 4:2:2,
      // 4:4:4 and deeper samples are settings it cannot take.
      if (!depths8 || p.chroma_format_idc < 0 || p.chroma_format_idc > 1) return SWE_INVALID_PARAMS;
      break;
    default:
      return SWE_INVALID_PARAMS;
  }
  // A profile that cannot express a requested tool is refused rather than
  // written as a stream its decoders do not expect: Baseline has neither B
  // pictures, CABAC nor interlace, and Extended no CABAC (the 8x8 transform
  // and monochrome pictures, which need High, are refused above).
  if (p.profile_idc == 66 && (p.num_b_frames != 0 || p.entropy_coding_mode != 0 || p.coding_structure != 0))
    return SWE_INVALID_PARAMS;
  if (p.profile_idc == 88 && p.entropy_coding_mode != 0) return SWE_INVALID_PARAMS;
  if (static_cast<uint32_t>(p.rate_control_mode) >= 4) return SWE_INVALID_PARAMS;
  // SetSequenceParameters works from the coded size, so it is set first.
  m_Params.coded_width = p.width;
  m_Params.coded_height = p.height;
  SetSequenceParameters();
  // m_MaxDpbFrames was just computed by SetSequenceParameters, which is why this check cannot move
  // up to the others.
  if (p.num_ref_frames > m_MaxDpbFrames || !InRange(p.rate_control_mode, 0, 3) || !InRange(p.qp_i, 0, 50) ||
      !InRange(p.qp, 0, 50) || !InRange(p.qp_b, 0, 50) || !InRange(p.me_method, 0, 6) ||
      !InRange(p.me_subpel_level, 0, 3) || !InRange(p.reserved_switch_1, 0, 1) ||
      !InRange(p.reserved_switch_2, 0, 1) || !InRange(p.weighted_bipred_implicit, 0, 1) ||
      p.direct_spatial_mv_pred_flag > 1 || !InRange(p.direct_8x8_inference, 0, 1) ||
      p.disable_deblocking_filter_idc > 2 || !InRange(p.slice_alpha_c0_offset_div2, -6, 6) ||
      !InRange(p.slice_beta_offset_div2, -6, 6) || p.entropy_coding_mode > 1 || p.cabac_init_idc > 2)
    return SWE_INVALID_PARAMS;
  if (p.coding_structure < 0 || p.coding_structure >= 3) return SWE_UNSUPPORTED;
  // When every picture is a key picture there is nothing for B pictures to refer to, and one
  // reference frame is enough.
  if (p.gop_length == 1) {
    m_Params.num_b_frames = 0;
    m_Params.num_ref_frames = 1;
  }
  return SWE_OK;
}

// The level's picture buffer is given in units of 512 bytes and divided by the size of a 4:2:0
// frame. Level 41 at 1920x1088 gives 24576 * 512 / 3133440, so 4 frames; the result is capped at
// 16.
void H264VideoEncoder::ComputeMaxDpbFrames() {
  uint32_t value;
  switch (m_SeqParams.level_idc) {
    case 10: value = 297; break;
    case 11: value = 675; break;
    case 12: case 13: case 20: value = 1782; break;
    case 21: value = 3564; break;
    case 22: case 30: value = 6075; break;
    case 31: value = 13500; break;
    case 32: value = 15360; break;
    case 40: case 41: case 42: value = 24576; break;
    case 50: value = 82800; break;
    default: value = 138240; break;
  }
  uint32_t w = static_cast<uint32_t>(m_SeqParams.pic_width_in_mbs) * 16;
  // Without frame_mbs_only_flag a map unit is a pair of macroblock rows, so the height doubles.
  uint32_t h = (static_cast<uint32_t>(m_SeqParams.pic_height_in_map_units) << (1 - m_SeqParams.frame_mbs_only_flag)) * 16;
  // An unset size counts as 1, which avoids a division by zero and leads to the cap of 16.
  if (w == 0) w = 1;
  if (h == 0) h = 1;
  const uint32_t frameBytes = w * h + (w * h) / 2;
  const uint32_t frames = (value * 512) / frameBytes;
  m_MaxDpbFrames = static_cast<int32_t>(frames < 16 ? frames : 16);
}

// Rebuilds the set from m_Params, both for CheckParameters and each time GetSequenceHeader is
// called. The order matters inside: the size comes before cropping and level, and
// ComputeMaxDpbFrames, which needs both size and level, comes last.
void H264VideoEncoder::SetSequenceParameters() {
  const H264EncoderParams& p = m_Params;
  H264SequenceParameterSet& s = m_SeqParams;
  s.profile_idc = p.profile_idc;
  s.constraint_set0_flag = s.constraint_set1_flag = s.constraint_set2_flag = s.constraint_set3_flag = 0;
  s.seq_parameter_set_id = 0;
  const int32_t f = p.output_format;
  // The iPod and Baseline formats get a 4-bit frame_num, which wraps at 16; the others get 8 bits
  // and wrap at 256.
  s.log2_max_frame_num = (f == 4 || f == 6 || f == 7 || f == 8) ? 4 : 8;
  s.delta_pic_order_always_zero_flag = 0;
  for (int32_t& word : s.poc_type1_words) word = 0;
  // Type 2 derives the display order from the coding order and sends no count, so it fits only
  // streams without B pictures; field and MBAFF coding use type 0 too.
  if (p.num_b_frames == 0 && p.coding_structure == 0) {
    s.pic_order_cnt_type = 2;
    s.log2_max_pic_order_cnt_lsb = 0;
  } else {
    s.pic_order_cnt_type = 0;
    const double x = p.b_frame_wait_refs + p.num_b_frames;
    const int32_t v = 2 * static_cast<int32_t>(std::log(x / std::log(2.0) + 1.0));
    int32_t bits = v <= 4 ? 4 : (v > 16 ? 16 : v);
    // A decoder recovers the count from the lsb only while the current
    // picture lies less than half the lsb range from the previous reference
    // picture: reference frames are num_b_frames + 1 frames apart, and a B
    // picture waits for up to max(wait, 1) of them (two counts per frame).
    const int32_t wait = p.b_frame_wait_refs > 1 ? p.b_frame_wait_refs : 1;
    const int32_t group = p.num_b_frames + 1;
    // With 4 B frames and a wait of 3, group is 5 and spread is 2 * 14 = 28. The formula above
    // gives 4 bits, whose half range is 8, so the loop goes on to 6 bits, with a half range of 32.
    const int32_t spread = 2 * (wait * group - 1 > group ? wait * group - 1 : group);
    while (bits < 16 && (1 << (bits - 1)) <= spread) ++bits;
    s.log2_max_pic_order_cnt_lsb = bits;
  }
  s.num_ref_frames = p.num_ref_frames;
  s.frame_mbs_only_flag = p.coding_structure == 0 ? 1 : 0;
  s.gaps_in_frame_num_value_allowed_flag = 0;
  s.mb_adaptive_frame_field_flag = p.coding_structure == 2 ? 1 : 0;
  // The standard requires this flag whenever field or MBAFF coding is allowed, whatever the caller
  // set.
  s.direct_8x8_inference_flag = (p.direct_8x8_inference || !s.frame_mbs_only_flag) ? 1 : 0;

  const int32_t field = 1 - s.frame_mbs_only_flag;
  s.pic_width_in_mbs = (p.coded_width + 15) >> 4;
  // Rounds up to 16 rows for frames and to 32 for interlaced coding. A height of 720 gives 45
  // units for frames, but 23 units, or 46 macroblock rows, for fields.
  s.pic_height_in_map_units = (((16 << field) - 1 + p.coded_height) >> 4) >> field;
  const int32_t frameHeightInMbs = s.pic_height_in_map_units << field;
  if (16 * s.pic_width_in_mbs == p.coded_width && 16 * frameHeightInMbs == p.coded_height) {
    s.frame_cropping_flag = 0;
    s.frame_crop_left_offset = s.frame_crop_right_offset = s.frame_crop_top_offset = s.frame_crop_bottom_offset = 0;
  } else {
    static constexpr int32_t kCropUnitX[4] = {1, 2, 2, 1};
    static constexpr int32_t kCropUnitY[4] = {1, 2, 1, 1};
    const int32_t chroma = p.chroma_format_idc >= 0 && p.chroma_format_idc <= 3 ? p.chroma_format_idc : 1;
    s.frame_cropping_flag = 1;
    s.frame_crop_left_offset = s.frame_crop_top_offset = 0;
    // Crop offsets count chroma-sized steps, doubled vertically for interlaced coding. 1080 rows
    // are coded as 1088: the 8 extra rows give an offset of 4 for 4:2:0 frames and 2 for fields.
    s.frame_crop_right_offset = (16 * s.pic_width_in_mbs - p.coded_width) / kCropUnitX[chroma];
    s.frame_crop_bottom_offset =
        (16 * frameHeightInMbs - p.coded_height) / (kCropUnitY[chroma] * (2 - s.frame_mbs_only_flag));
  }
  s.vui_parameters_present_flag = 1;
  SetVuiParameters();

  const uint32_t fs = static_cast<uint32_t>(s.pic_width_in_mbs * frameHeightInMbs);
  const uint32_t mbps = static_cast<uint32_t>(static_cast<double>(fs) * p.stream_frame_rate);
  if (p.level_idc != 0) {
    s.level_idc = p.level_idc;
  } else {
    struct LevelLimit { uint32_t fs, mbps; uint8_t level; };
    static constexpr LevelLimit kLimits[] = {
        {99, 1485, 10},    {396, 2970, 11},    {396, 5940, 12},    {396, 11880, 13},
        {792, 19800, 21},  {1620, 20250, 22},  {1620, 40500, 30},  {3600, 108000, 31},
        {5120, 216000, 32}, {8192, 245760, 40}, {19200, 491520, 50}};
    s.level_idc = 51;
    // The limits rise, so the first entry that holds both the frame size and the macroblock rate
    // is the lowest match. 1920x1080 at 30 frames per second is 8160 macroblocks and 244800 per
    // second, which gives level 40; at 60 it gives 50. Anything larger keeps 51.
    for (const LevelLimit& limit : kLimits) {
      if (fs <= limit.fs && mbps <= limit.mbps) {
        s.level_idc = limit.level;
        break;
      }
    }
  }
  s.chroma_format_idc = static_cast<uint8_t>(p.chroma_format_idc);
  s.bit_depth_aux = p.bit_depth_aux;
  s.bit_depth_luma = p.bit_depth_luma;
  s.bit_depth_chroma = p.bit_depth_chroma;
  s.alpha_incr_flag = p.alpha_incr_flag;
  s.alpha_opaque_value = p.alpha_opaque_value;
  s.alpha_transparent_value = p.alpha_transparent_value;
  if (p.bit_depth_aux != 8 || p.alpha_incr_flag != 0 || p.alpha_opaque_value != 0 || p.alpha_transparent_value != 0) {
    s.aux_format_idc = 1;
    // Makes both header writers add the extension, NAL unit type 13, after the sequence parameter
    // set.
    s.extension_present = 1;
  }
  s.frame_size_in_mbs_minus1 = static_cast<int32_t>(fs) - 1;
  ComputeMaxDpbFrames();

  for (auto& list : s.scaling_list_8x8)
    for (uint8_t& v : list) v = 16;
  // 16 is the neutral weight. With matrices requested, all lists are flagged as present, but only
  // the second 8x8 list gets weights other than 16.
  if (p.scaling_matrix) {
    s.seq_scaling_matrix_present_flag = 1;
    for (uint8_t& flag : s.seq_scaling_list_present_flag) flag = 1;
    for (auto& list : s.scaling_list_4x4)
      for (uint8_t& v : list) v = 16;
    for (int i = 0; i < 64; ++i) s.scaling_list_8x8[1][i] = kDefault8x8Inter[i];
  } else {
    s.seq_scaling_matrix_present_flag = 0;
  }
}

void H264VideoEncoder::SetVuiParameters() {
  H264VuiParameters& v = m_SeqParams.vui;
  struct Sar { int32_t w, h; };
  static constexpr Sar kSars[13] = {{1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11},
                                     {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}};
  v.aspect_ratio_info_present_flag = 1;
  v.aspect_ratio_idc = 255;
  // A listed ratio is sent as its position plus one: 1:1 is 1 and 12:11 is 2. Any other, such as
  // 4:3, keeps 255 and is sent as an explicit width and height.
  for (int i = 0; i < 13; ++i) {
    if (kSars[i].w == m_Params.sar_width && kSars[i].h == m_Params.sar_height) {
      v.aspect_ratio_idc = i + 1;
      break;
    }
  }
  if (v.aspect_ratio_idc == 255) {
    v.sar_width = m_Params.sar_width;
    v.sar_height = m_Params.sar_height;
  }
  v.overscan_info_present_flag = 0;
  v.video_signal_type_present_flag = 0;
  v.video_format = m_Params.video_format;
  v.video_full_range_flag = 0;
  v.colour_description_present_flag = 0;
  v.colour_primaries = v.transfer_characteristics = v.matrix_coefficients = m_Params.colour_description;
  v.chroma_loc_info_present_flag = 0;
  v.timing_info_present_flag = 1;
  // A tick is half a frame, as H.264 counts two per frame. 25 frames per second give 400000 units,
  // and 20000000 / (2 * 400000) is 25 again.
  v.num_units_in_tick = static_cast<int32_t>(10000000.0 / static_cast<double>(m_Params.frame_rate) + 0.5);
  v.time_scale = 20000000;
  v.fixed_frame_rate_flag = 1;
  v.nal_hrd_parameters_present_flag = 0;
  v.vcl_hrd_parameters_present_flag = 0;
  v.pic_struct_present_flag = 0;
  // While this flag is 0, the syntax leaves out the limits set below; the same holds for the HRD
  // values and their two flags.
  v.bitstream_restriction_flag = 0;
  v.motion_vectors_over_pic_boundaries_flag = 1;
  v.max_bytes_per_pic_denom = 2;
  v.max_bits_per_mb_denom = 1;
  v.log2_max_mv_length_horizontal = v.log2_max_mv_length_vertical = 9;
  v.num_reorder_frames = 0;
  v.max_dec_frame_buffering = 1;
  SetHrdParameters();
}

// Scale 0 counts the bit rate in units of 64 bits per second and scale 3 counts the buffer in
// units of 128 bits, so one value for both describes a buffer of two seconds: 1000000 bits per
// second give 15625 and a buffer of 2000000 bits. Rates of 1000 or less, zero included, get a
// fixed large value.
void H264VideoEncoder::SetHrdParameters() {
  H264HrdParameters& h = m_SeqParams.vui.nal_hrd;
  h.cpb_cnt = 1;
  h.bit_rate_scale = 0;
  h.cpb_size_scale = 3;
  const int32_t value =
      m_Params.bit_rate <= 1000 ? 0x3FFFFFFF : static_cast<int32_t>(m_Params.bit_rate / 64.0 + 0.5);
  h.bit_rate_value[0] = value;
  h.cpb_size_value[0] = value;
  h.cbr_flag[0] = 1;
  h.initial_cpb_removal_delay_length = 31;
  h.cpb_removal_delay_length = 18;
  h.dpb_output_delay_length = 18;
  h.time_offset_length = 24;
}

// Has to run after SetSequenceParameters, because it takes the set id and frame_mbs_only_flag from
// m_SeqParams.
void H264VideoEncoder::SetPictureParameters() {
  H264PictureParameterSet& pps = m_PicParams;
  pps.pic_parameter_set_id = 0;
  pps.seq_parameter_set_id = m_SeqParams.seq_parameter_set_id;
  pps.entropy_coding_mode_flag = m_Params.entropy_coding_mode;
  pps.bottom_field_pic_order_in_frame_present_flag = m_SeqParams.frame_mbs_only_flag ? 0 : 1;
  pps.weighted_pred_flag = 0;
  // 2 selects implicit weighting, where the decoder derives the weights from picture distances and
  // none are sent.
  pps.weighted_bipred_idc = m_Params.weighted_bipred_implicit ? 2 : 0;
  pps.pic_init_qp = m_Params.qp;
  pps.pic_init_qs = 26;
  pps.chroma_qp_index_offset = 0;
  // The Cr offset of the profile-100 tail: Cr is quantised and filtered at
  // the same chroma QP as Cb.
  pps.second_chroma_qp_index_offset = 0;
  // Slices carry the deblocking controls unless the decoder's default (filter
  // every edge, no offsets) is exactly what the encoder does.
  pps.deblocking_filter_control_present_flag =
      (m_Params.disable_deblocking_filter_idc != 0 || m_Params.slice_alpha_c0_offset_div2 != 0 ||
       m_Params.slice_beta_offset_div2 != 0)
          ? 1
          : 0;
  pps.constrained_intra_pred_flag = 0;
  pps.redundant_pic_cnt_present_flag = 0;
  pps.num_slice_groups = 1;
  pps.slice_group_map_type = 0;
  pps.num_ref_idx_l0_default_active = 1;
  pps.num_ref_idx_l1_default_active = 1;
  pps.transform_8x8_mode_flag = m_Params.transform_8x8_mode;
  pps.pic_scaling_matrix_present_flag = 0;
}

// Appends the sequence set, its extension if present, and the picture set to dst. *bytesWritten is
// both the start offset and the running total, so the caller must initialise it, to no more than
// capacity. After a failure it still counts the units already written.
Status H264VideoEncoder::WriteSequenceHeaders(CH264pBs* bs, MediaData* output, uint8_t* dst, uint32_t capacity,
                                              uint32_t* bytesWritten, bool* firstNal) {
  const int32_t mode = m_Params.nal_prefix_mode;
  auto emit = [&](int32_t type) -> Status {
    bs->WriteTrailingBits();
    int32_t n = WriteNalUnit(firstNal, bs, output, dst + *bytesWritten, capacity - *bytesWritten, 3, type, mode,
                             &m_Rtp, false);
    // A negative result is the status of the failure; otherwise it is the byte count.
    if (n < 0) return n;
    *bytesWritten += static_cast<uint32_t>(n);
    return SWE_OK;
  };
  PutSequenceParameterSet(bs, m_SeqParams);
  Status status = emit(7);
  if (status == SWE_OK && m_SeqParams.extension_present) {
    PutSequenceParameterSetExtension(bs, m_SeqParams);
    status = emit(13);
  }
  if (status == SWE_OK) {
    PutPictureParameterSet(bs, &m_PicParams, &m_SeqParams);
    status = emit(8);
  }
  return status;
}

// Writes the parameter sets either as Annex B units or as an avcC box. It rebuilds both sets from
// m_Params first. On failure the data size of out is left alone, even if some bytes were already
// written behind it.
Status H264VideoEncoder::GetSequenceHeader(MediaData* out, bool avcc) {
  if (out == nullptr) return SWE_NULL_POINTER;
  constexpr uint32_t kTemporaryBytes = 1024;
  uint8_t* temporary = nullptr;
  CH264pBs local;
  CH264pBs* bs = m_pHeaderBitstream;
  // Without a header bitstream in the encoder, a temporary one is used and its memory is freed at
  // the end.
  if (bs == nullptr) {
    temporary = static_cast<uint8_t*>(HeapAlloc(kTemporaryBytes));
    if (temporary == nullptr) return SWE_E_OUTOFMEMORY;
    local = CH264pBs(temporary, kTemporaryBytes);
    bs = &local;
  }
  bs->ClearStream();

  uint8_t* dst = out->GetDataPointer() + out->GetDataSize();
  // Counts the gap before the data as well as the data: in a buffer of 1000 bytes with 50 bytes of
  // data starting at 100, 850 are left. Without a buffer or room the capacity is 0, which also
  // keeps the unsigned subtraction from wrapping.
  const uint32_t used = static_cast<uint32_t>(out->GetDataPointer() - out->GetBufferPointer()) + out->GetDataSize();
  const uint32_t capacity = out->GetDataPointer() == nullptr || used > out->GetBufferSize()
                                ? 0 : out->GetBufferSize() - used;
  SetSequenceParameters();
  SetPictureParameters();

  uint32_t written = 0;
  Status status = SWE_OK;
  // One NAL unit, nal_ref_idc 1, in the given framing; false when it fails.
  auto emit = [&](int32_t type, int32_t mode) {
    bs->WriteTrailingBits();
    int32_t n = WriteNalUnit(nullptr, bs, nullptr, dst + written, capacity - written, 1, type, mode, nullptr, false);
    if (n < 0) {
      status = n;
      return false;
    }
    written += static_cast<uint32_t>(n);
    return true;
  };
  if (dst == nullptr) {
    status = SWE_NULL_POINTER;
  } else if (!avcc) {
    PutSequenceParameterSet(bs, m_SeqParams);
    if (emit(7, NAL_PREFIX_ANNEX_B) && m_SeqParams.extension_present) {
      PutSequenceParameterSetExtension(bs, m_SeqParams);
      emit(13, NAL_PREFIX_ANNEX_B);
    }
    if (status == SWE_OK) {
      PutPictureParameterSet(bs, &m_PicParams, &m_SeqParams);
      emit(8, NAL_PREFIX_ANNEX_B);
    }
  } else {
    constexpr int32_t kNoPrefix = 1;
    // The box size, still zero, and the box type, then the record: version 1, profile,
    // compatibility flags, level, 0xFF for 4-byte NAL lengths and 0xE1 for one sequence parameter
    // set.
    const uint8_t head[14] = {0, 0, 0, 0, 'a', 'v', 'c', 'C', 1, static_cast<uint8_t>(m_SeqParams.profile_idc),
                              0x40, m_SeqParams.level_idc, 0xFF, 0xE1};
    if (capacity < sizeof(head) + 2) {
      status = SWE_OPERATION_FAILED;
    } else {
      for (uint8_t b : head) dst[written++] = b;
      written += 2;  // SPS length
      PutSequenceParameterSet(bs, m_SeqParams);
      const uint32_t spsAt = written;
      if (emit(7, kNoPrefix)) {
        const uint32_t spsBytes = written - spsAt;
        // The length is known only after the set is written, so it goes back into the two bytes
        // kept free, high byte first: 300 bytes are stored as 1, 44.
        dst[spsAt - 2] = static_cast<uint8_t>(spsBytes >> 8);
        dst[spsAt - 1] = static_cast<uint8_t>(spsBytes);
        // Room for the count byte and the two length bytes; the set itself is checked against the
        // capacity that remains.
        if (capacity - written < 3) {
          status = SWE_OPERATION_FAILED;
        } else {
          dst[written++] = 1;  // one picture parameter set
          written += 2;
          PutPictureParameterSet(bs, &m_PicParams, &m_SeqParams);
          const uint32_t ppsAt = written;
          if (emit(8, kNoPrefix)) {
            const uint32_t ppsBytes = written - ppsAt;
            dst[ppsAt - 2] = static_cast<uint8_t>(ppsBytes >> 8);
            dst[ppsAt - 1] = static_cast<uint8_t>(ppsBytes);
            // Last, the total goes into the first four bytes, high byte first. Sets of 20 and 4
            // bytes make a box of 14 + 2 + 20 + 3 + 4 = 43 bytes.
            for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(written >> (24 - 8 * i));
          }
        }
      }
    }
  }
  bs->ClearStream();
  HeapFree(temporary);
  if (status != SWE_OK) return status;
  out->SetDataSize(written);
  return SWE_OK;
}

Status H264VideoEncoder::GetInfo(BaseCodecParams* out) {
  // The three QPs are scaled to a score that falls as they rise: 25, 25 and 27 sum to 77, 7700 /
  // 336 is 22 in whole numbers, and the score is 78.
  m_Params.quality_measure = 100 - (100 * (m_FrameRc.m_RcQp[0] + m_FrameRc.m_RcQp[1] + m_FrameRc.m_RcQp[2])) / 336;
  if (out == nullptr) return SWE_NULL_POINTER;
  // The full record is tried first: it also answers to the video part's class id, so the other
  // order would copy only that part.
  if (auto* h264 = DynamicCast<H264EncoderParams>(out)) {
    *h264 = m_Params;
    return SWE_OK;
  }
  if (auto* video = DynamicCast<VideoEncoderParams>(out)) {
    *video = static_cast<const VideoEncoderParams&>(m_Params);
    return SWE_OK;
  }
  return SWE_INVALID_PARAMS;
}

// Only the bit rate can change while running, and only in rate control mode 2; a different size,
// frame rate or search range is refused. Init derives stream_frame_rate from frame_rate, so a
// record filled by GetInfo is the right starting point.
Status H264VideoEncoder::SetParams(BaseCodecParams* params) {
  auto* video = DynamicCast<VideoEncoderParams>(params);
  if (video == nullptr) return SWE_INVALID_PARAMS;
  if (video->stream_frame_rate != m_Params.stream_frame_rate || video->width != m_Params.width ||
      video->height != m_Params.height || video->aligned_width != m_Params.aligned_width ||
      video->aligned_height != m_Params.aligned_height)
    return SWE_UNSUPPORTED;
  if (auto* h264 = DynamicCast<H264EncoderParams>(params)) {
    if (h264->search_range_x != m_Params.search_range_x || h264->search_range_y != m_Params.search_range_y)
      return SWE_UNSUPPORTED;
  }
  if (video->stream_bit_rate == m_Params.stream_bit_rate) return SWE_OK;
  if (m_Params.rate_control_mode != 2) return SWE_UNSUPPORTED;
  // m_Params follows only when the controller accepts the new rate, so the two stay in step.
  if (m_FrameRc.SetBitRate(video->stream_bit_rate, (m_Params.width + 15) / 16, (m_Params.height + 15) / 16)) {
    m_Params.stream_bit_rate = video->stream_bit_rate;
    m_Params.bit_rate = video->stream_bit_rate;
  }
  return SWE_OK;
}

int32_t H264VideoEncoder::SetNextFrameAsKey() {
  MutexGuard guard(&m_Mutex);
  m_bForceKeyFrame = 1;
  return 0;
}

// Acts only in rate control mode 0 and for 1 to 50; other calls change nothing and also return 0.
int32_t H264VideoEncoder::SetQP(int32_t value) {
  if (m_Params.rate_control_mode == 0 && value >= 1 && value <= 50) m_Params.qp = static_cast<int8_t>(value);
  return 0;
}

int32_t H264VideoEncoder::SetBitRate(int32_t value) {
  if (m_Params.rate_control_mode != 1 || value < 1) return 0;
  m_Params.bit_rate = value;
  MutexGuard guard(&m_AvbrMutex);
  // The running controller is updated only once it has a frame rate, which also avoids dividing by
  // zero; before that just m_Params keeps the value. 3000000 bits per second at 30 frames make
  // 100000 bits per frame.
  if (m_Avbr.m_FrameRate > 0) {
    m_Avbr.m_BitRate = value;
    m_Avbr.m_BitsPerFrame = value / m_Avbr.m_FrameRate;
  }
  return 0;
}

int32_t H264VideoEncoder::SetMaxBitRate(int32_t value) {
  if (m_Params.rate_control_mode != 1 || value < 0) return 0;
  m_Params.max_bit_rate = value;
  MutexGuard guard(&m_AvbrMutex);
  m_Avbr.SetMaxBitRate(value);
  return 0;
}

int32_t H264VideoEncoder::SetMaxFrameDuration(int32_t value) {
  if (m_Params.rate_control_mode != 1 || value < 0) return 0;
  m_Params.max_frame_duration = value;
  MutexGuard guard(&m_AvbrMutex);
  if (m_Avbr.m_FrameRate > 0) {
    // The old limit must be compared before it is overwritten: only a raised limit resets m_nMinQI
    // to 1. UpdateMaxFrameSize then follows the stored value.
    if (value > m_Avbr.m_MaxFrameDuration) m_Avbr.m_nMinQI = 1;
    m_Avbr.m_MaxFrameDuration = value;
    m_Avbr.UpdateMaxFrameSize();
  }
  return 0;
}

int32_t H264VideoEncoder::SetIFrameInterval(int32_t unit, int32_t interval, int32_t bFrames) {
  if (unit == 1) {
    m_Params.gop_length = interval;
  } else {
    const int32_t b = bFrames < 2 ? bFrames : 2;
    // Unless unit is 1, interval counts the pictures that are not B pictures, with at most two B
    // pictures between them: interval 5 with 2 B frames gives 4 * 3 + 1 = 13 pictures. Without B
    // frames, or with an interval below 2, it is used as it is.
    m_Params.gop_length = (b >= 1 && interval >= 2) ? (interval - 1) * (b + 1) + 1 : interval;
  }
  return 0;
}

}  // namespace SWE
