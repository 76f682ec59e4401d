/*
 * Turns the command line into a HostOptions: host switches go into the struct itself, coding
 * settings into its params record. ParseHostOptions walks the arguments once, a repeated option
 * overwriting its earlier value, and then checks what depends on several options together: the two
 * required files, the rate controller and the references B pictures need. Those checks wait for
 * the end of the loop, so the order of the options does not matter to them. A failure leaves a
 * message in *error and returns false, with o possibly half filled. ApplyClip adds the clip's
 * size, rate and aspect ratio in a separate call.
 */
#include "HostOptions.h"

#include <cstdlib>
#include <string>

namespace SweHost {

namespace {

// Accepts a decimal integer that runs to the end of the text: strtoll must stop at the terminating
// null, so "12x" fails. Eleven characters hold -2147483648, and even 99999999999 fits in 64 bits,
// so strtoll cannot overflow and needs no errno check. *value is written only on success.
bool ParseInt(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 11) return false;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *value = v;
  return true;
}

// A named choice: its text and the value it stands for.
template <typename T>
struct Choice {
  const char* name;
  T value;
};

// Compares exactly, case included, and leaves *value alone when nothing matches. T is deduced from
// the table and from the target alike, so a table's type has to be that of the field it fills,
// which is why some are uint8_t and others int32_t.
template <typename T, size_t N>
bool Pick(const std::string& text, const Choice<T> (&choices)[N], T* value) {
  for (const auto& c : choices)
    if (text == c.name) {
      *value = c.value;
      return true;
    }
  return false;
}

}  // namespace

namespace {

// The controller --rate-control names for the rate --bitrate asks for.
bool ApplyRateController(HostOptions* o, std::string* error) {
  SWE::H264EncoderParams& p = o->params;
  // Tested before the early return below, so --mb-qp is refused with no --rate-control at all as
  // well as with avbr or frame.
  if (o->mbQp && o->rateController != RateController::Model) {
    *error = "--mb-qp needs --rate-control model";
    return false;
  }
  if (o->rateController == RateController::Default) return true;
  // During parsing only --bitrate sets this mode, so zero here means that no rate was given.
  if (p.rate_control_mode == 0) {
    *error = "--rate-control needs --bitrate";
    return false;
  }
  switch (o->rateController) {
    case RateController::Model: {
      // The constrained output format with its limits around a base QP
      // (--qp): the picture QPs stay within base .. base + 30, I pictures
      // below base + 15, macroblock QPs within 1 of the last.
      if (p.output_format == SWE::H264FORMAT_MAIN_RTP) {
        *error = "--rate-control model is the constrained output format's, which has no size-driven slices";
        return false;
      }
      const int32_t base = p.qp;
      // Overwrites the output format; the test above keeps this from silently undoing the RTP
      // format that --slice-bytes selected.
      p.output_format = SWE::H264FORMAT_IPOD;
      p.rc_min_qp = base;
      p.rc_max_qp = base + 30 < 51 ? base + 30 : 51;
      p.rc_max_qp_i = base + 15 < 51 ? base + 15 : 51;
      p.rc_mb_qp_range = 1;
      p.rc_gop_length = 0;
      p.rc_min_target_ratio = 0.1;
      p.rc_max_target_ratio = 5.0;
      p.rc_i_target_scale = 2.0;
      break;
    }
    case RateController::FrameLevel:
      // Groups of --gop pictures: the controller takes the smaller of the
      // group length and this picture count.
      p.rate_control_mode = 2;
      // The largest int32_t value, so that the group length is never the larger of the two.
      p.frame_count_limit = 0x7FFFFFFF;
      break;
    // Avbr ends here: it keeps mode 1, which --bitrate has set.
    default:
      break;
  }
  return true;
}

}  // namespace

// Options without a value are matched first and continue the loop; those left take the next
// argument, whatever it looks like, as their value. --help does not stop the walk, so a bad option
// after it still fails the call.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* o, std::string* error) {
  SWE::H264EncoderParams& p = o->params;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "-h" || name == "--help") {
      o->help = true;
      continue;
    }
    if (name == "--time") {
      o->time = true;
      continue;
    }
    if (name == "--read-ahead") {
      o->readAhead = true;
      continue;
    }
    if (name == "--deblock-all") {
      o->deblockAll = true;
      continue;
    }
    if (name == "--pair-checkerboard") {
      o->pairCheckerboard = true;
      continue;
    }
    if (name == "--stats") {
      o->stats = true;
      continue;
    }
    if (name == "--b-reference") {
      p.b_frame_is_reference = 1;
      continue;
    }
    if (name == "--mb-qp") {
      o->mbQp = true;
      continue;
    }
    if (name == "--super-compression") {
      // Field pairs whose second fields of P pairs are sent skipped, as the
      // filter's super-compression setting codes them.
      p.frame_size_margin = 1;
      // The same field that --structure sets, with the value of its "field" choice, so whichever
      // of the two options comes last decides.
      p.coding_structure = 1;
      continue;
    }
    if (name == "--transform-8x8") {
      p.transform_8x8_mode = 1;  // the High profile's 8x8 transform of inter macroblocks
      continue;
    }
    if (name == "--monochrome") {
      p.chroma_format_idc = 0;  // luma only (profile high)
      continue;
    }
    if (name == "--scaling-matrix") {
      p.scaling_matrix = 1;  // the sequence sends scaling matrices (flat, the default inter 8x8)
      continue;
    }
    // This test comes before the name is looked up among the options with values, so a last
    // argument not matched above ends here: one that starts with a dash is said to need a value,
    // another is reported as unexpected.
    if (i + 1 >= args.size()) {
      *error = name.compare(0, 1, "-") == 0 ? "option " + name + " needs a value"
                                            : "unexpected argument '" + name + "'";
      return false;
    }
    // Moving i past the value keeps the loop from reading it as an option, and lets it begin with
    // a dash, as in --deblock-alpha -3. name still refers to the option itself.
    const std::string value = args[++i];
    auto bad = [&](const std::string& what) {
      *error = "bad value '" + value + "' for " + name + ": " + what;
      return false;
    };
    // An integer option within [lo, hi].
    int64_t n = 0;
    // Leaves the parsed number in n, which the branches use only after this returned true; the
    // bounds they pass fit the types they cast to.
    auto number = [&](int64_t lo, int64_t hi) {
      return ParseInt(value, &n) && n >= lo && n <= hi;
    };
    auto range = [&](int64_t lo, int64_t hi) {
      return "expected an integer in " + std::to_string(lo) + ".." + std::to_string(hi);
    };

    if (name == "-i" || name == "--input") {
      o->input = value;
    } else if (name == "-o" || name == "--output") {
      o->output = value;
    } else if (name == "--recon") {
      o->recon = value;
    } else if (name == "--seq-header") {
      o->sequenceHeader = value;
    } else if (name == "--frames") {
      // Zero is refused, since maxFrames uses it for the whole clip; leaving the option out gives
      // that.
      if (!number(1, 1000000)) return bad(range(1, 1000000));
      o->maxFrames = static_cast<int32_t>(n);
    } else if (name == "--profile") {
      static const Choice<int32_t> kProfiles[] = {
          {"baseline", 66}, {"main", 77}, {"extended", 88}, {"high", 100},
          {"66", 66}, {"77", 77}, {"88", 88}, {"100", 100}};
      if (!Pick(value, kProfiles, &p.profile_idc)) return bad("expected baseline, main, extended or high");
    } else if (name == "--level") {
      // The stored number is ten times the level, so 3.1 becomes 31, and auto is stored as 0.
      static const Choice<uint8_t> kLevels[] = {
          {"auto", 0}, {"1", 10}, {"1.1", 11}, {"1.2", 12}, {"1.3", 13}, {"2", 20}, {"2.1", 21}, {"2.2", 22},
          {"3", 30}, {"3.1", 31}, {"3.2", 32}, {"4", 40}, {"4.1", 41}, {"4.2", 42}, {"5", 50}, {"5.1", 51}};
      if (!Pick(value, kLevels, &p.level_idc)) return bad("expected auto or a level such as 3.1");
    } else if (name == "--entropy") {
      static const Choice<uint8_t> kModes[] = {{"cavlc", 0}, {"cabac", 1}};
      if (!Pick(value, kModes, &p.entropy_coding_mode)) return bad("expected cavlc or cabac");
    } else if (name == "--cabac-init-idc") {
      // The context tables of CABAC P and B slices.
      if (!number(0, 2)) return bad(range(0, 2));
      p.cabac_init_idc = static_cast<uint8_t>(n);
    } else if (name == "--qp") {
      // The record holds 0..50.
      if (!number(0, 50)) return bad(range(0, 50));
      // This is also the base QP from which --rate-control model derives its limits.
      p.qp = static_cast<int8_t>(n);
    } else if (name == "--bitrate") {
      // Rate control on: the encoder's average-bit-rate controller sets
      // every picture's QP.
      if (!number(1, 0x7FFFFFFF)) return bad(range(1, 0x7FFFFFFF));
      p.rate_control_mode = 1;
      p.stream_bit_rate = static_cast<int32_t>(n);
    } else if (name == "--rate-control") {
      // Only the choice is recorded here; ApplyRateController acts on it after the loop, when
      // --qp, --bitrate and --slice-bytes are all known.
      static const Choice<RateController> kControllers[] = {
          {"avbr", RateController::Avbr}, {"model", RateController::Model}, {"frame", RateController::FrameLevel}};
      if (!Pick(value, kControllers, &o->rateController)) return bad("expected avbr, model or frame");
    } else if (name == "--noise-filter") {
      // The mode is a sum of 1, 2 and 4, so 5 asks for the median and recursive filter with the
      // fixed temporal smoothing; for no filter the option is left out.
      if (!number(1, 7)) return bad(range(1, 7));
      o->noiseFilterMode = static_cast<uint32_t>(n);
    } else if (name == "--slices") {
      if (!number(1, 64)) return bad(range(1, 64));
      p.num_slices = static_cast<int16_t>(n);
    } else if (name == "--slice-bytes") {
      // Size-driven slices are the slicing of the RTP output formats.
      if (!number(100, 65535)) return bad(range(100, 65535));
      p.output_format = SWE::H264FORMAT_MAIN_RTP;
      p.rtp_slicing_method = SWE::H264RTPSLICINGMETHOD_MAXBUFFERLENGTH;
      p.max_rtp_payload = static_cast<int32_t>(n);
    } else if (name == "--gop") {
      if (!number(0, 100000)) return bad(range(0, 100000));
      p.gop_length = static_cast<int32_t>(n);
    } else if (name == "--idr-interval") {
      if (!number(0, 100000)) return bad(range(0, 100000));
      p.idr_interval = static_cast<int32_t>(n);
    } else if (name == "--bframes") {
      if (!number(0, 4)) return bad(range(0, 4));
      p.num_b_frames = static_cast<int32_t>(n);
    } else if (name == "--b-wait") {
      // Whether this many references can be kept is checked after the loop, as --refs may still
      // follow.
      if (!number(0, 15)) return bad(range(0, 15));
      p.b_frame_wait_refs = static_cast<int32_t>(n);
    } else if (name == "--direct") {
      if (value == "spatial") p.direct_spatial_mv_pred_flag = 1;
      else if (value == "temporal") p.direct_spatial_mv_pred_flag = 0;
      else return bad("spatial or temporal");
    } else if (name == "--direct-8x8") {
      if (!number(0, 1)) return bad(range(0, 1));
      p.direct_8x8_inference = static_cast<int32_t>(n);
    } else if (name == "--bipred") {
      if (value == "average") p.weighted_bipred_implicit = 0;
      else if (value == "implicit") p.weighted_bipred_implicit = 1;
      else return bad("average or implicit");
    } else if (name == "--refs") {
      if (!number(1, 16)) return bad(range(1, 16));
      p.num_ref_frames = static_cast<int32_t>(n);
    } else if (name == "--threads") {
      if (!number(1, 64)) return bad(range(1, 64));
      o->threads = static_cast<int32_t>(n);
      p.num_threads = o->threads;
    } else if (name == "--structure") {
      static const Choice<int32_t> kStructures[] = {{"frame", 0}, {"field", 1}, {"mbaff", 2}};
      if (!Pick(value, kStructures, &p.coding_structure)) return bad("expected frame, field or mbaff");
    } else if (name == "--packaging") {
      static const Choice<Packaging> kPackaging[] = {
          {"annexb", Packaging::AnnexB}, {"len2", Packaging::Length2}, {"len4", Packaging::Length4},
          {"rtp", Packaging::Rtp}};
      if (!Pick(value, kPackaging, &o->packaging)) return bad("expected annexb, len2, len4 or rtp");
      // Indexed by the order of the Packaging enum, AnnexB, Length2, Length4, Rtp: len4 is entry 2
      // and gives 4. A change to that order has to be made here too.
      static const int32_t kPrefixMode[] = {0, 2, 4, 12};
      p.nal_prefix_mode = kPrefixMode[static_cast<int>(o->packaging)];
    } else if (name == "--deblock") {
      static const Choice<uint8_t> kIdc[] = {{"on", 0}, {"off", 1}, {"no-across-slices", 2}};
      if (!Pick(value, kIdc, &p.disable_deblocking_filter_idc)) return bad("expected on, off or no-across-slices");
    } else if (name == "--deblock-alpha") {
      if (!number(-6, 6)) return bad(range(-6, 6));
      // The record holds half the offset, so -3 stands for an offset of -6.
      p.slice_alpha_c0_offset_div2 = static_cast<int32_t>(n);
    } else if (name == "--deblock-beta") {
      if (!number(-6, 6)) return bad(range(-6, 6));
      p.slice_beta_offset_div2 = static_cast<int32_t>(n);
    } else if (name == "--me-method") {
      if (!number(0, 6)) return bad(range(0, 6));
      p.me_method = static_cast<int32_t>(n);
    } else if (name == "--me-level") {
      if (!number(0, 3)) return bad(range(0, 3));
      p.me_subpel_level = static_cast<int32_t>(n);
    } else if (name == "--search-range") {
      // X, or X,Y: half widths of the search window in full samples.
      const size_t comma = value.find(',');
      // Without a comma find gives npos, and substr(0, npos) is the whole value, so "16" sets both
      // widths to 16. "16,8" gives 16 and 8. "16," and "16,8,4" fail, because ParseInt refuses an
      // empty text and one with a comma left in it.
      int64_t x = 0, y = 0;
      if (!ParseInt(value.substr(0, comma), &x) ||
          !ParseInt(comma == std::string::npos ? value.substr(0, comma) : value.substr(comma + 1), &y) || x < 0 ||
          x > 64 || y < 0 || y > 64)
        return bad("expected X or X,Y with each in 0..64");
      p.search_range_x = static_cast<int32_t>(x);
      p.search_range_y = static_cast<int32_t>(y);
    } else if (name == "--key-frames") {
      // A comma list of input frame numbers that become key pictures.
      o->keyFrames.clear();
      size_t at = 0;
      // Each round parses the entry from at up to the next comma: "0,30" gives 0, then 30, where
      // no comma is left and the loop ends. An empty entry fails in ParseInt, and so does a
      // trailing comma, because substr at the very end gives an empty text. Order and duplicates
      // are kept as given.
      for (;;) {
        const size_t comma = value.find(',', at);
        int64_t frame = 0;
        if (!ParseInt(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at), &frame) ||
            frame < 0 || frame > 1000000)
          return bad("expected a comma list of frame numbers");
        o->keyFrames.push_back(static_cast<int32_t>(frame));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else if (name == "--cpu") {
      static const Choice<CpuSlot> kSlots[] = {
          {"auto", CpuSlot::Automatic}, {"generic", CpuSlot::Generic}, {"sse", CpuSlot::Sse},
          {"sse2", CpuSlot::Sse2},      {"sse3", CpuSlot::Sse3}};
      if (!Pick(value, kSlots, &o->slot)) return bad("expected auto, generic, sse, sse2 or sse3");
    } else {
      *error = "unknown option '" + name + "'";
      return false;
    }
  }
  // Help needs no files, so it returns before they are asked for and before the combined checks.
  if (o->help) return true;
  if (o->input.empty()) {
    *error = "no input file (-i FILE.y4m)";
    return false;
  }
  if (o->output.empty()) {
    *error = "no output file (-o FILE)";
    return false;
  }
  if (!ApplyRateController(o, error)) return false;
  // A B picture waits for later references, and the earlier one it also
  // refers to must still be kept beside them.
  if (p.num_b_frames == 0) {
    // Without B pictures the wait has no use, so --b-wait is dropped and not checked against
    // --refs.
    p.b_frame_wait_refs = 0;
  } else if (p.b_frame_wait_refs >= p.num_ref_frames) {
    // With --b-wait 1 and --refs 1 there is no room for the earlier reference: 1 >= 1 holds and
    // the message asks for 2. --b-wait 2 with --refs 3 passes.
    const int32_t wait = p.b_frame_wait_refs;
    *error = "B pictures waiting for " + std::to_string(wait) + (wait == 1 ? " later reference" : " later references") +
             " need --refs " + std::to_string(wait + 1) + " or more (--b-wait 0 codes them with earlier references only)";
    return false;
  }
  return true;
}

void ApplyClip(int32_t width, int32_t height, int32_t rateNum, int32_t rateDen, int32_t aspectNum, int32_t aspectDen,
               SWE::H264EncoderParams* p) {
  p->width = width;
  p->height = height;
  // Rounds up to whole 16x16 macroblocks: 1080 + 15 is 1095, and clearing the low four bits gives
  // 1088, while 1920 stays as it is.
  p->aligned_width = (width + 15) & ~15;
  p->aligned_height = (height + 15) & ~15;
  // Divided as double, since 30000 / 1001 in integers would give 29 and not about 29.97.
  p->frame_rate = static_cast<float>(static_cast<double>(rateNum) / rateDen);
  // A ratio with a zero in it, as Y4M writes an unknown one (0:0), leaves the record's own aspect
  // fields untouched.
  if (aspectNum > 0 && aspectDen > 0) {
    p->sar_width = aspectNum;
    p->sar_height = aspectDen;
  }
}

// Returns a string literal, so the caller has nothing to free. Its names, ranges and defaults
// repeat those the parser works with, so a changed option must be changed in both places.
const char* HostUsage() {
  return "usage: swe_host -i CLIP.y4m -o STREAM [options]\n"
         "Encodes an 8-bit 4:2:0 .y4m clip with the software H.264 encoder.\n"
         "  --recon FILE           reconstructed pictures, raw 4:2:0, display order\n"
         "  --seq-header FILE      the sequence header alone (avcC box with len2/len4)\n"
         "  --frames N             code at most N frames\n"
         "  --profile P            baseline, main, extended or high\n"
         "  --transform-8x8        the 8x8 transform of inter macroblocks (profile high)\n"
         "  --monochrome           code the luma only, chroma_format_idc 0 (profile high)\n"
         "  --scaling-matrix       the sequence parameter set sends scaling matrices: flat 4x4\n"
         "                         lists and the standard's default inter 8x8 list (profile high)\n"
         "  --level L              auto or 1 .. 5.1\n"
         "  --entropy E            cavlc or cabac\n"
         "  --cabac-init-idc N     0..2: the context tables of CABAC P and B slices\n"
         "  --qp N                 0..50\n"
         "  --bitrate N            rate control at N bits per second (QP from the controller)\n"
         "  --rate-control R       the controller of --bitrate: avbr (the default), model (the\n"
         "                         constrained output format's, QPs from --qp up) or frame\n"
         "                         (frame level, groups of --gop pictures)\n"
         "  --mb-qp                with --rate-control model: the controller sets every\n"
         "                         macroblock's QP, as in MBAFF frames (for tests)\n"
         "  --noise-filter M       clean the input pictures: mode 1..7, the sum of 1 (median and\n"
         "                         recursive), 2 (border repair), 4 (fixed temporal smoothing)\n"
         "  --slices N             1..64 slices per picture\n"
         "  --slice-bytes N        size-driven slices of at most N bytes\n"
         "  --gop N                pictures from one key picture to the next (0: one)\n"
         "  --idr-interval N       key pictures per IDR picture\n"
         "  --bframes N            0..4 B pictures between references\n"
         "  --b-reference          B pictures are references\n"
         "  --b-wait N             0..15 later reference pictures a B picture waits for after an\n"
         "                         IDR picture (default 1; 0 predicts it from earlier pictures)\n"
         "  --direct D             direct prediction of B pictures: spatial (the default) or temporal\n"
         "  --direct-8x8 N         0..1: direct_8x8_inference_flag (direct motion in 8x8 pieces)\n"
         "  --bipred W             bi-prediction: average (the default) or implicit (weighted by\n"
         "                         picture distance)\n"
         "  --refs N               1..16 reference frames\n"
         "  --threads N            worker threads asked for (the encoder runs one per slice)\n"
         "  --structure S          frame, field or mbaff\n"
         "  --super-compression    field pairs with the second field of each P pair skipped\n"
         "  --packaging K          annexb, len2, len4 or rtp (RTP packets with 2-byte lengths)\n"
         "  --deblock D            on, off or no-across-slices\n"
         "  --deblock-alpha N      -6..6 (offset / 2)\n"
         "  --deblock-beta N       -6..6 (offset / 2)\n"
         "  --deblock-all          deblock non-reference pictures too (for decoder comparison)\n"
         "  --pair-checkerboard    MBAFF frames: field and frame pairs alternate (every mixed edge occurs)\n"
         "  --me-method N          motion search procedure 0..6: 0 full, 1 cross, 2 square,\n"
         "                         3 diamond, 4 two lines, 5 separable, 6 descent\n"
         "  --me-level N           motion search level 0..3: 0 16x16 only, 1 and 3 down to 8x8,\n"
         "                         2 down to 8x4, 4x8 and 4x4 (an exhaustive search)\n"
         "  --search-range X[,Y]   half widths of the search window, 0..64 full samples\n"
         "                         (0,0: the best candidate vector only)\n"
         "  --key-frames LIST      comma list of input frames (from 0) forced to be key pictures\n"
         "  --cpu C                auto, generic, sse, sse2 or sse3 primitives\n"
         "  --time                 print the wall time inside the encoder's calls and that of\n"
         "                         the whole frame loop (reading, coding, writing, draining)\n"
         "  --read-ahead           read the clip and load each frame into the encoder on a thread\n"
         "                         of its own, a frame ahead of the coding, as a graph's source\n"
         "                         filter and the encoder filter's streaming thread do, and write\n"
         "                         the stream on another\n"
         "  --stats                print the engine's counters after the encode: I_PCM fallbacks,\n"
         "                         QP retries, level escapes, DC QP raises, and the macroblock types\n"
         "                         and P sub-types of P slices, cabac_zero_words, macroblocks with\n"
         "                         the 8x8 transform (see the stats line)\n";
}

}  // namespace SweHost
