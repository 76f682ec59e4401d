/*
 * Splits command lines into words, passes them to ParseHostOptions and looks at the filled
 * HostOptions or at the error text. Accepted lines are rows of one table, each with a predicate
 * over the parsed options; rejected lines are rows of a second table, each with a piece of the
 * expected message. Each row starts from a new HostOptions, so rows do not affect one another. The
 * last test calls ApplyClip, which puts a clip's size, rate and sample aspect into the encoder
 * parameters.
 */
#include "HostOptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace SweHost;

namespace {

// Splits at whitespace only, with no quoting, so an option value in these tables cannot contain a
// space. An empty line gives an empty list.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

struct OptionCase {
  const char* line;  // after "-i a.y4m -o b.264"
  std::function<bool(const HostOptions&)> holds;
};

TEST(HostOptions, EachOptionSetsItsField) {
  using O = const HostOptions&;
  // Some rows are the counterpart of rejected ones further down. B pictures that wait for n later
  // references need n + 1 reference frames: --b-wait 2 passes with --refs 4, and --refs 1 passes
  // with --bframes 0 or --b-wait 0. Without --b-wait, the wait is expected as 1 when there are B
  // pictures and 0 when there are none.
  const OptionCase cases[] = {
      {"", [](O o) { return o.input == "a.y4m" && o.output == "b.264" && o.recon.empty() && o.maxFrames == 0 && !o.stats; }},
      {"--profile baseline", [](O o) { return o.params.profile_idc == 66; }},
      {"--profile main", [](O o) { return o.params.profile_idc == 77; }},
      {"--profile extended", [](O o) { return o.params.profile_idc == 88; }},
      {"--profile high", [](O o) { return o.params.profile_idc == 100; }},
      {"--profile 100", [](O o) { return o.params.profile_idc == 100; }},
      {"--level auto", [](O o) { return o.params.level_idc == 0; }},
      {"--level 3.1", [](O o) { return o.params.level_idc == 31; }},
      {"--level 5.1", [](O o) { return o.params.level_idc == 51; }},
      {"--entropy cabac", [](O o) { return o.params.entropy_coding_mode == 1; }},
      {"--entropy cavlc", [](O o) { return o.params.entropy_coding_mode == 0; }},
      {"--cabac-init-idc 2", [](O o) { return o.params.cabac_init_idc == 2; }},
      {"--qp 0", [](O o) { return o.params.qp == 0; }},
      {"--qp 50", [](O o) { return o.params.qp == 50; }},
      {"--bitrate 1000", [](O o) { return o.params.rate_control_mode == 1 && o.params.stream_bit_rate == 1000; }},
      {"--slices 3", [](O o) { return o.params.num_slices == 3; }},
      {"--slice-bytes 700",
       [](O o) {
         // One option has to set three fields, the output format, the payload limit and the
         // slicing method; a check of the limit alone would miss the other two.
         return o.params.output_format == SWE::H264FORMAT_MAIN_RTP && o.params.max_rtp_payload == 700 &&
                o.params.rtp_slicing_method == SWE::H264RTPSLICINGMETHOD_MAXBUFFERLENGTH;
       }},
      {"--gop 12 --idr-interval 2", [](O o) { return o.params.gop_length == 12 && o.params.idr_interval == 2; }},
      {"--bframes 0", [](O o) { return o.params.num_b_frames == 0 && o.params.b_frame_wait_refs == 0; }},
      {"--bframes 2 --refs 3",
       [](O o) { return o.params.num_b_frames == 2 && o.params.num_ref_frames == 3 && o.params.b_frame_wait_refs == 1; }},
      {"--bframes 0 --refs 1", [](O o) { return o.params.num_ref_frames == 1; }},
      {"--bframes 3 --refs 1 --b-wait 0",
       [](O o) { return o.params.num_b_frames == 3 && o.params.num_ref_frames == 1 && o.params.b_frame_wait_refs == 0; }},
      {"--bframes 1 --refs 4 --b-wait 2", [](O o) { return o.params.b_frame_wait_refs == 2; }},
      {"--b-reference", [](O o) { return o.params.b_frame_is_reference == 1; }},
      {"--transform-8x8", [](O o) { return o.params.transform_8x8_mode == 1 && o.params.scaling_matrix == 0; }},
      {"--scaling-matrix", [](O o) { return o.params.scaling_matrix == 1 && o.params.transform_8x8_mode == 0; }},
      {"--monochrome", [](O o) { return o.params.chroma_format_idc == 0; }},
      {"--threads 4", [](O o) { return o.threads == 4 && o.params.num_threads == 4; }},
      {"--structure field", [](O o) { return o.params.coding_structure == 1; }},
      {"--structure mbaff", [](O o) { return o.params.coding_structure == 2; }},
      {"--packaging annexb", [](O o) { return o.packaging == Packaging::AnnexB && o.params.nal_prefix_mode == 0; }},
      {"--packaging len2", [](O o) { return o.packaging == Packaging::Length2 && o.params.nal_prefix_mode == 2; }},
      {"--packaging len4", [](O o) { return o.packaging == Packaging::Length4 && o.params.nal_prefix_mode == 4; }},
      {"--packaging rtp", [](O o) { return o.packaging == Packaging::Rtp && o.params.nal_prefix_mode == 12; }},
      {"--deblock on", [](O o) { return o.params.disable_deblocking_filter_idc == 0; }},
      {"--deblock off", [](O o) { return o.params.disable_deblocking_filter_idc == 1; }},
      {"--deblock no-across-slices", [](O o) { return o.params.disable_deblocking_filter_idc == 2; }},
      {"--deblock-alpha -6 --deblock-beta 6",
       [](O o) { return o.params.slice_alpha_c0_offset_div2 == -6 && o.params.slice_beta_offset_div2 == 6; }},
      {"--deblock-all", [](O o) { return o.deblockAll; }},
      {"--pair-checkerboard", [](O o) { return o.pairCheckerboard; }},
      {"--cpu auto", [](O o) { return o.slot == CpuSlot::Automatic; }},
      {"--stats", [](O o) { return o.stats; }},
      {"--cpu generic", [](O o) { return o.slot == CpuSlot::Generic; }},
      {"--cpu sse", [](O o) { return o.slot == CpuSlot::Sse; }},
      {"--cpu sse2", [](O o) { return o.slot == CpuSlot::Sse2; }},
      {"--cpu sse3", [](O o) { return o.slot == CpuSlot::Sse3; }},
      {"--time", [](O o) { return o.time; }},
      {"--recon r.yuv --seq-header h.bin --frames 7",
       [](O o) { return o.recon == "r.yuv" && o.sequenceHeader == "h.bin" && o.maxFrames == 7; }},
      {"--qp 10 --qp 20", [](O o) { return o.params.qp == 20; }},  // the last one holds
      {"--bitrate 1000 --rate-control avbr",
       [](O o) { return o.params.rate_control_mode == 1 && o.params.output_format == 0; }},
      {"--rate-control model --qp 12 --bitrate 1000",
       [](O o) {
         // With --qp 12 the expected limits are 12 as the minimum, 42 = 12 + 30 as the maximum and
         // 27 = 12 + 15 for rc_max_qp_i. In the next row --qp 40 would give 70 and 55 by the same
         // sums, and both are expected as 51. Here --rate-control stands before --qp, so the
         // limits cannot be final when the parser meets --rate-control.
         const SWE::H264EncoderParams& p = o.params;
         // The ratios in this condition are compared with ==, so the fields have to hold exactly
         // these constants; a rounded value would fail.
         return p.rate_control_mode == 1 && p.output_format == SWE::H264FORMAT_IPOD && p.rc_min_qp == 12 &&
                p.rc_max_qp == 42 && p.rc_max_qp_i == 27 && p.rc_mb_qp_range == 1 && p.rc_gop_length == 0 &&
                p.rc_min_target_ratio == 0.1 && p.rc_max_target_ratio == 5.0 && p.rc_i_target_scale == 2.0 && !o.mbQp;
       }},
      {"--bitrate 1000 --rate-control model --qp 40 --mb-qp",
       [](O o) { return o.params.rc_max_qp == 51 && o.params.rc_max_qp_i == 51 && o.mbQp; }},
      {"--bitrate 5000 --rate-control frame",
       [](O o) { return o.params.rate_control_mode == 2 && o.params.frame_count_limit == 0x7FFFFFFF; }},
      {"--noise-filter 7", [](O o) { return o.noiseFilterMode == 7; }},
      {"--noise-filter 1", [](O o) { return o.noiseFilterMode == 1; }},
  };
  for (const auto& c : cases) {
    // Names the row in failure messages, since all rows fail at the same source lines.
    SCOPED_TRACE(c.line);
    HostOptions options;
    std::string error;
    // A line that does not parse ends the whole test here, because its predicate would have no
    // meaning. A predicate that fails below lets the remaining rows run.
    ASSERT_TRUE(ParseHostOptions(Words(std::string("-i a.y4m -o b.264 ") + c.line), &options, &error)) << error;
    EXPECT_TRUE(c.holds(options));
  }
}

// Gives only the two file options, in their long spelling, so the parameters show what the parser
// leaves in place. Several fields are compared with a default-constructed H264EncoderParams and
// not with numbers, so a changed default there needs no change here.
TEST(HostOptions, DefaultsAreTheRecordsOwn) {
  HostOptions options;
  std::string error;
  ASSERT_TRUE(ParseHostOptions(Words("--input a.y4m --output b.264"), &options, &error));
  const SWE::H264EncoderParams defaults;
  EXPECT_EQ(options.params.qp, defaults.qp);
  EXPECT_EQ(options.params.profile_idc, defaults.profile_idc);
  EXPECT_EQ(options.params.num_b_frames, defaults.num_b_frames);
  // Checked against 0 and not against the defaults record: 0 is the value that goes with Annex B
  // packaging in the table above.
  EXPECT_EQ(options.params.nal_prefix_mode, 0);
  EXPECT_EQ(options.slot, CpuSlot::Automatic);
  EXPECT_FALSE(options.time);
  // The option accepts 1 to 7, so 0 can only mean that it was not given.
  EXPECT_EQ(options.noiseFilterMode, 0u);
  EXPECT_EQ(options.rateController, RateController::Default);
}

struct BadCase {
  const char* line;
  const char* message;
};

TEST(HostOptions, BadValuesAreRejectedWithTheirMessage) {
  // Many numeric rows sit just outside their range, such as 51 and -1 for 0..50; others cover
  // trailing characters (2x) and a number too large for 32 bits. The -1 has to be read as the
  // value of --qp, not as another option. The row with --refs 1 alone fails because the defaults
  // already ask for B pictures that wait for one reference. The --mb-qp row gives a bitrate, so
  // that the missing rate control model is what it reports.
  const BadCase cases[] = {
      {"-o b.264", "no input file (-i FILE.y4m)"},
      {"-i a.y4m", "no output file (-o FILE)"},
      {"-i a.y4m -o b.264 --qp", "option --qp needs a value"},
      {"-i a.y4m -o b.264 --qp 51", "bad value '51' for --qp: expected an integer in 0..50"},
      {"-i a.y4m -o b.264 --qp -1", "bad value '-1' for --qp: expected an integer in 0..50"},
      {"-i a.y4m -o b.264 --qp 2x", "bad value '2x' for --qp: expected an integer in 0..50"},
      {"-i a.y4m -o b.264 --bitrate 0", "bad value '0' for --bitrate: expected an integer in 1..2147483647"},
      {"-i a.y4m -o b.264 --qp 99999999999999", "bad value '99999999999999' for --qp"},
      {"-i a.y4m -o b.264 --slices 0", "bad value '0' for --slices: expected an integer in 1..64"},
      {"-i a.y4m -o b.264 --slices 65", "bad value '65' for --slices: expected an integer in 1..64"},
      {"-i a.y4m -o b.264 --slice-bytes 50", "bad value '50' for --slice-bytes: expected an integer in 100..65535"},
      {"-i a.y4m -o b.264 --bframes 5", "bad value '5' for --bframes: expected an integer in 0..4"},
      {"-i a.y4m -o b.264 --refs 17", "bad value '17' for --refs: expected an integer in 1..16"},
      {"-i a.y4m -o b.264 --refs 1", "B pictures waiting for 1 later reference need --refs 2 or more"},
      {"-i a.y4m -o b.264 --bframes 2 --refs 1", "B pictures waiting for 1 later reference need --refs 2 or more"},
      {"-i a.y4m -o b.264 --b-wait 2 --refs 2", "B pictures waiting for 2 later references need --refs 3 or more"},
      {"-i a.y4m -o b.264 --b-wait 16", "bad value '16' for --b-wait: expected an integer in 0..15"},
      {"-i a.y4m -o b.264 --gop -1", "bad value '-1' for --gop: expected an integer in 0..100000"},
      {"-i a.y4m -o b.264 --threads 0", "bad value '0' for --threads: expected an integer in 1..64"},
      {"-i a.y4m -o b.264 --frames 0", "bad value '0' for --frames: expected an integer in 1..1000000"},
      {"-i a.y4m -o b.264 --profile high10", "bad value 'high10' for --profile: expected baseline, main, extended or high"},
      {"-i a.y4m -o b.264 --level 6", "bad value '6' for --level: expected auto or a level such as 3.1"},
      {"-i a.y4m -o b.264 --entropy huffman", "bad value 'huffman' for --entropy: expected cavlc or cabac"},
      {"-i a.y4m -o b.264 --cabac-init-idc 3", "bad value '3' for --cabac-init-idc: expected an integer in 0..2"},
      {"-i a.y4m -o b.264 --structure paff", "bad value 'paff' for --structure: expected frame, field or mbaff"},
      {"-i a.y4m -o b.264 --packaging mp4", "bad value 'mp4' for --packaging: expected annexb, len2, len4 or rtp"},
      {"-i a.y4m -o b.264 --deblock 1", "bad value '1' for --deblock: expected on, off or no-across-slices"},
      {"-i a.y4m -o b.264 --deblock-alpha 7", "bad value '7' for --deblock-alpha: expected an integer in -6..6"},
      {"-i a.y4m -o b.264 --deblock-beta -7", "bad value '-7' for --deblock-beta: expected an integer in -6..6"},
      {"-i a.y4m -o b.264 --cpu avx", "bad value 'avx' for --cpu: expected auto, generic, sse, sse2 or sse3"},
      {"-i a.y4m -o b.264 --cpu ssse3", "bad value 'ssse3' for --cpu"},
      {"-i a.y4m -o b.264 --fast 1", "unknown option '--fast'"},
      {"-i a.y4m -o b.264 --rate-control cbr --bitrate 1000", "bad value 'cbr' for --rate-control: expected avbr, model or frame"},
      {"-i a.y4m -o b.264 --rate-control frame", "--rate-control needs --bitrate"},
      {"-i a.y4m -o b.264 --mb-qp --bitrate 1000", "--mb-qp needs --rate-control model"},
      {"-i a.y4m -o b.264 --bitrate 1000 --rate-control model --slice-bytes 500", "no size-driven slices"},
      {"-i a.y4m -o b.264 --noise-filter 0", "bad value '0' for --noise-filter: expected an integer in 1..7"},
      {"-i a.y4m -o b.264 --noise-filter 8", "bad value '8' for --noise-filter: expected an integer in 1..7"},
      {"-i a.y4m -o b.264 stray", "unexpected argument 'stray'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    HostOptions options;
    std::string error;
    EXPECT_FALSE(ParseHostOptions(Words(c.line), &options, &error));
    // Searches the whole error text, so a row may give just a part of the message, such as "no
    // size-driven slices".
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Help has to be accepted on its own, although a line without an input file is otherwise an error.
TEST(HostOptions, HelpNeedsNoFiles) {
  HostOptions options;
  std::string error;
  ASSERT_TRUE(ParseHostOptions(Words("--help"), &options, &error));
  EXPECT_TRUE(options.help);
}

TEST(HostOptions, ClipSetsSizeRateAndAspect) {
  SWE::H264EncoderParams p;
  // The rate is passed as a fraction: 30000 / 1001 is about 29.97003. The aligned sizes round up
  // to multiples of 16: 175 gives 11 * 16 = 176 and 97 gives 7 * 16 = 112.
  ApplyClip(175, 97, 30000, 1001, 12, 11, &p);
  EXPECT_EQ(p.width, 175);
  EXPECT_EQ(p.height, 97);
  EXPECT_EQ(p.aligned_width, 176);
  EXPECT_EQ(p.aligned_height, 112);
  EXPECT_FLOAT_EQ(p.frame_rate, 29.97003f);
  EXPECT_EQ(p.sar_width, 12);
  EXPECT_EQ(p.sar_height, 11);
  // p still holds the aspect 12:11 from the first call, and its 12 has to survive this call with
  // 0:0.
  ApplyClip(16, 16, 25, 1, 0, 0, &p);  // unknown aspect keeps the record's
  EXPECT_EQ(p.sar_width, 12);
}

}  // namespace
