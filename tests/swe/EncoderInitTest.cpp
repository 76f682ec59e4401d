/*
 * Checks how an encoder accepts or refuses its parameters, reports them back, takes changes after
 * Init, and releases what it holds. Several tests build parameters with header_only set, make an
 * encoder through CreateH264VideoEncoder, call Init, and read the outcome through GetInfo or
 * Params. The tests that look at workers or allocations leave header_only alone and run a full
 * Init under a Watchdog. Allocation tests share one set of counters, so they reset them and take a
 * baseline before making an encoder. Two further tests cover the answers BaseCodec gives by
 * default and the pictures IntraSliceEngine takes.
 */
#include "mb/IntraSliceEngine.h"
#include "sequence/H264EncoderFrame.h"
#include "sequence/H264VideoEncoder.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace SWE;

namespace {

// The factory hands out a raw pointer that the test owns. Holding it in a unique_ptr frees the
// encoder also when a failed ASSERT leaves the test early.
struct EncoderDeleter {
  void operator()(H264VideoEncoder* e) const { delete e; }
};
using EncoderPtr = std::unique_ptr<H264VideoEncoder, EncoderDeleter>;

// A level_idc of 0 leaves the choice of level to Init; at the default 352 x 288 it settles on 13,
// which GopOfOneAndLevelZero checks.
H264EncoderParams HeaderOnly(int32_t width = 352, int32_t height = 288) {
  H264EncoderParams p;
  p.width = width;
  p.height = height;
  p.header_only = 1;
  p.level_idc = 0;
  return p;
}

}  // namespace

// Init answers with the first rule that fails, so a case that breaks two rules pins their order.
// For example, coding_structure 3 alone gives SWE_UNSUPPORTED, but together with rate_control_mode
// 4 the answer is SWE_INVALID_PARAMS, so the rate control check has to run earlier. Reordering the
// checks in Init can change the code a caller sees.
TEST(EncoderInit, FirstFailingCodePerRule) {
  // Some settings appear under several profiles to isolate the cause: num_b_frames 1 with
  // num_ref_frames 2 and b_frame_wait_refs 1 is refused for profile_idc 66 but accepted for 77 and
  // 88, so the profile is at fault and not the counts.
  struct Case {
    const char* rule;
    // Edits the HeaderOnly() parameters in place, so a case states only its difference from a set
    // that Init accepts. The "defaults" case, which changes nothing, proves that starting point.
    std::function<void(H264EncoderParams&)> change;
    Status expected;
  } cases[] = {
      {"defaults", [](H264EncoderParams&) {}, SWE_OK},
      {"key_frame_mode before ranges", [](H264EncoderParams& p) { p.key_frame_mode = 0; p.num_b_frames = 9; }, SWE_INVALID_PARAMS},
      {"key_frame_mode 2", [](H264EncoderParams& p) { p.key_frame_mode = 2; }, SWE_INVALID_PARAMS},
      {"gop_length", [](H264EncoderParams& p) { p.gop_length = -1; }, SWE_INVALID_PARAMS},
      {"num_b_frames", [](H264EncoderParams& p) { p.num_b_frames = 5; }, SWE_INVALID_PARAMS},
      {"wait refs", [](H264EncoderParams& p) { p.b_frame_wait_refs = 2; }, SWE_INVALID_PARAMS},
      {"slices 0", [](H264EncoderParams& p) { p.num_slices = 0; }, SWE_INVALID_PARAMS},
      {"slices 65", [](H264EncoderParams& p) { p.num_slices = 65; }, SWE_INVALID_PARAMS},
      {"level 14", [](H264EncoderParams& p) { p.level_idc = 14; }, SWE_INVALID_PARAMS},
      {"profile 99", [](H264EncoderParams& p) { p.profile_idc = 99; }, SWE_INVALID_PARAMS},
      {"baseline 8x8", [](H264EncoderParams& p) { p.profile_idc = 66; p.transform_8x8_mode = 1; }, SWE_INVALID_PARAMS},
      // Tools a profile cannot express are refused, never written.
      {"baseline B", [](H264EncoderParams& p) { p.profile_idc = 66; p.num_b_frames = 1; p.num_ref_frames = 2; p.b_frame_wait_refs = 1; }, SWE_INVALID_PARAMS},
      {"main B", [](H264EncoderParams& p) { p.profile_idc = 77; p.num_b_frames = 1; p.num_ref_frames = 2; p.b_frame_wait_refs = 1; }, SWE_OK},
      {"baseline CABAC", [](H264EncoderParams& p) { p.profile_idc = 66; p.entropy_coding_mode = 1; }, SWE_INVALID_PARAMS},
      {"baseline fields", [](H264EncoderParams& p) { p.profile_idc = 66; p.coding_structure = 1; }, SWE_INVALID_PARAMS},
      {"baseline MBAFF", [](H264EncoderParams& p) { p.profile_idc = 66; p.coding_structure = 2; }, SWE_INVALID_PARAMS},
      {"extended CABAC", [](H264EncoderParams& p) { p.profile_idc = 88; p.entropy_coding_mode = 1; }, SWE_INVALID_PARAMS},
      {"extended B", [](H264EncoderParams& p) { p.profile_idc = 88; p.num_b_frames = 1; p.num_ref_frames = 2; p.b_frame_wait_refs = 1; }, SWE_OK},
      {"main 8x8", [](H264EncoderParams& p) { p.transform_8x8_mode = 1; }, SWE_INVALID_PARAMS},
      {"high 8x8 and matrices", [](H264EncoderParams& p) { p.profile_idc = 100; p.transform_8x8_mode = 1; p.scaling_matrix = 1; }, SWE_OK},
      {"high CABAC B fields", [](H264EncoderParams& p) { p.profile_idc = 100; p.entropy_coding_mode = 1; p.num_b_frames = 1; p.num_ref_frames = 2; p.b_frame_wait_refs = 1; p.coding_structure = 1; }, SWE_OK},
      {"chroma 0 main", [](H264EncoderParams& p) { p.chroma_format_idc = 0; }, SWE_INVALID_PARAMS},
      {"high chroma 2", [](H264EncoderParams& p) { p.profile_idc = 100; p.chroma_format_idc = 2; }, SWE_INVALID_PARAMS},
      {"high chroma -1", [](H264EncoderParams& p) { p.profile_idc = 100; p.chroma_format_idc = -1; }, SWE_INVALID_PARAMS},
      {"profile 122 chroma 4", [](H264EncoderParams& p) { p.profile_idc = 122; p.chroma_format_idc = 4; }, SWE_INVALID_PARAMS},
      {"high monochrome", [](H264EncoderParams& p) { p.profile_idc = 100; p.chroma_format_idc = 0; }, SWE_OK},
      {"profile 110 chroma 2", [](H264EncoderParams& p) { p.profile_idc = 110; p.chroma_format_idc = 2; }, SWE_INVALID_PARAMS},
      {"profile 144 chroma 3", [](H264EncoderParams& p) { p.profile_idc = 144; p.chroma_format_idc = 3; }, SWE_INVALID_PARAMS},
      {"profile 110 10-bit", [](H264EncoderParams& p) { p.profile_idc = 110; p.bit_depth_luma = 10; }, SWE_INVALID_PARAMS},
      {"profile 122 4:2:0", [](H264EncoderParams& p) { p.profile_idc = 122; }, SWE_OK},
      {"rc mode 4", [](H264EncoderParams& p) { p.rate_control_mode = 4; p.coding_structure = 3; }, SWE_INVALID_PARAMS},
      {"level 10 refs", [](H264EncoderParams& p) { p.level_idc = 10; }, SWE_INVALID_PARAMS},
      {"qp 51", [](H264EncoderParams& p) { p.qp = 51; }, SWE_INVALID_PARAMS},
      {"me_method 7", [](H264EncoderParams& p) { p.me_method = 7; }, SWE_INVALID_PARAMS},
      {"subpel 4", [](H264EncoderParams& p) { p.me_subpel_level = 4; }, SWE_INVALID_PARAMS},
      {"deblocking 3", [](H264EncoderParams& p) { p.disable_deblocking_filter_idc = 3; }, SWE_INVALID_PARAMS},
      {"alpha offset 7", [](H264EncoderParams& p) { p.slice_alpha_c0_offset_div2 = 7; }, SWE_INVALID_PARAMS},
      {"cabac_init_idc 3", [](H264EncoderParams& p) { p.cabac_init_idc = 3; }, SWE_INVALID_PARAMS},
      {"coding_structure 3 last", [](H264EncoderParams& p) { p.coding_structure = 3; }, SWE_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    // A new encoder per case keeps the outcome of one Init from influencing the next.
    EncoderPtr encoder(CreateH264VideoEncoder());
    ASSERT_NE(encoder, nullptr);
    H264EncoderParams p = HeaderOnly();
    c.change(p);
    EXPECT_EQ(encoder->Init(&p), c.expected) << c.rule;
  }
}

// Init gives a null pointer and an object of the wrong class the same code, while GetInfo tells
// them apart. None of these calls follows a successful Init.
TEST(EncoderInit, WrongParameterClasses) {
  EncoderPtr encoder(CreateH264VideoEncoder());
  MediaData media;
  EXPECT_EQ(encoder->Init(nullptr), SWE_WRONG_PARAMS_TYPE);
  BaseCodecParams base;
  EXPECT_EQ(encoder->Init(&base), SWE_WRONG_PARAMS_TYPE);
  EXPECT_EQ(encoder->GetInfo(nullptr), SWE_NULL_POINTER);
  EXPECT_EQ(encoder->GetInfo(&base), SWE_INVALID_PARAMS);
  EXPECT_EQ(encoder->Reset(), SWE_UNSUPPORTED);
}

TEST(EncoderInit, GopOfOneAndLevelZero) {
  EncoderPtr encoder(CreateH264VideoEncoder());
  H264EncoderParams p = HeaderOnly();
  // A group of one picture leaves no place for B pictures, so Init accepts the request for 2 but
  // lowers it to 0, and a single reference remains.
  p.gop_length = 1;
  p.num_b_frames = 2;
  ASSERT_EQ(encoder->Init(&p), SWE_OK);
  H264EncoderParams info;
  ASSERT_EQ(encoder->GetInfo(&info), SWE_OK);
  EXPECT_EQ(info.num_b_frames, 0);
  EXPECT_EQ(info.num_ref_frames, 1);
  // This test assigns neither quality_measure nor stream_frame_rate, so these are the values in
  // force when a caller leaves them alone.
  EXPECT_EQ(info.quality_measure, 100);
  EXPECT_EQ(info.stream_frame_rate, 30.0);
  // The level chosen for CIF at 30 pictures per second (13) bounds the references.
  EXPECT_EQ(encoder->SequenceParameters().level_idc, 13);
  // 352 x 288 is 22 x 18 = 396 macroblocks. Level 1.3 allows 2376 macroblocks of decoded pictures,
  // and 2376 / 396 = 6.
  EXPECT_EQ(encoder->MaxDpbFrames(), 6);
  // GetInfo also fills the more general VideoEncoderParams, although it refuses a plain
  // BaseCodecParams.
  VideoEncoderParams video;
  ASSERT_EQ(encoder->GetInfo(&video), SWE_OK);
  EXPECT_EQ(video.width, 352);
}

TEST(EncoderInit, RtpRowSlicingReducesSlicesToRows) {
  Watchdog watchdog(120);
  // Height 720 has 720 / 16 = 45 macroblock rows, which gives 45 slices of one row. Height 1080
  // rounds up to 68 rows, more than the 64 slices Init accepts, so the slices take two rows and 68
  // / 2 = 34 remain.
  struct Case { int32_t height, slices; } cases[] = {{1080, 34}, {720, 45}};
  for (const Case& c : cases) {
    EncoderPtr encoder(CreateH264VideoEncoder());
    H264EncoderParams p;
    p.width = 1280;
    p.height = c.height;
    p.level_idc = 0;
    p.num_slices = 2;
    p.output_format = H264FORMAT_MAIN_RTP;
    p.rtp_slicing_method = H264RTPSLICINGMETHOD_MACROBLOCKROW;
    ASSERT_EQ(encoder->Init(&p), SWE_OK);
    EXPECT_EQ(encoder->Params().num_slices, c.slices);
    EXPECT_EQ(encoder->Params().num_threads, c.slices);
    // The worker count follows the two slices asked for, not the larger slice count that row
    // slicing produced.
    EXPECT_EQ(encoder->NumWorkers(), 2);
  }
}

TEST(EncoderSetters, LiveChanges) {
  EncoderPtr encoder(CreateH264VideoEncoder());
  H264EncoderParams p = HeaderOnly();
  ASSERT_EQ(encoder->Init(&p), SWE_OK);
  // Both 51 and 0 are ignored rather than clamped, so the QP stays at its starting 25.
  encoder->SetQP(51);
  encoder->SetQP(0);
  EXPECT_EQ(encoder->Params().qp, 25);
  encoder->SetQP(30);
  EXPECT_EQ(encoder->Params().qp, 30);
  // With unit 0 the interval counts the pictures other than B, so 10 of them with 2 B pictures in
  // each of the 9 gaps make 10 + 9 x 2 = 28. Asking for 5 B pictures still gives 28, not 10 + 9 x
  // 5 = 55. An interval of 1 has no gaps and gives 1. With unit 1 the interval is the group length
  // itself, 10. The cases run in order on one encoder.
  struct Case { int32_t unit, interval, b, gop; } cases[] = {{0, 10, 2, 28}, {0, 10, 5, 28}, {0, 1, 2, 1}, {1, 10, 2, 10}};
  for (const Case& c : cases) {
    encoder->SetIFrameInterval(c.unit, c.interval, c.b);
    EXPECT_EQ(encoder->Params().gop_length, c.gop);
  }
  encoder->SetBitRate(5000);  // rate control off: ignored
  EXPECT_EQ(encoder->Params().bit_rate, 0);
  EXPECT_EQ(encoder->SetNextFrameAsKey(), 0);
  // No picture is coded in this test, so the request is still waiting.
  EXPECT_TRUE(encoder->ForceKeyFramePending());

  // Starting from the encoder's own answer means SetParams sees no difference at first and
  // succeeds; the later refusals then come from the fields altered here.
  H264EncoderParams changed;
  ASSERT_EQ(encoder->GetInfo(&changed), SWE_OK);
  EXPECT_EQ(encoder->SetParams(&changed), SWE_OK);
  changed.stream_bit_rate = 1000;
  EXPECT_EQ(encoder->SetParams(&changed), SWE_UNSUPPORTED);
  changed.stream_frame_rate = 25;
  EXPECT_EQ(encoder->SetParams(&changed), SWE_UNSUPPORTED);
  // The encoder answers null with SWE_INVALID_PARAMS, unlike the BaseCodec default, which answers
  // SWE_NULL_POINTER.
  EXPECT_EQ(encoder->SetParams(nullptr), SWE_INVALID_PARAMS);
}

TEST(EncoderSetters, RateControlModeOneSetters) {
  EncoderPtr encoder(CreateH264VideoEncoder());
  H264EncoderParams p = HeaderOnly();
  p.rate_control_mode = 1;
  ASSERT_EQ(encoder->Init(&p), SWE_OK);
  // The roles are reversed from LiveChanges: with rate control on, the controller owns the QP, so
  // SetQP is ignored and the bit-rate setters take effect.
  encoder->SetQP(30);
  EXPECT_EQ(encoder->Params().qp, 25);
  encoder->SetBitRate(5000);
  EXPECT_EQ(encoder->Params().bit_rate, 5000);
  encoder->SetMaxBitRate(9000);
  EXPECT_EQ(encoder->Params().max_bit_rate, 9000);
  encoder->SetMaxFrameDuration(40);
  EXPECT_EQ(encoder->Params().max_frame_duration, 40);
}

TEST(EncoderLifecycle, CloseWithoutInit) {
  // Declared before the encoder, the watchdog is destroyed after it and so also covers the
  // encoder's destructor.
  Watchdog watchdog(30);
  EncoderPtr encoder(CreateH264VideoEncoder());
  EXPECT_EQ(encoder->Close(), SWE_OK);
  // Close may be repeated, and needs no Init before it.
  EXPECT_EQ(encoder->Close(), SWE_OK);
}

TEST(EncoderLifecycle, FullInitStartsWorkersAndStops) {
  Watchdog watchdog(60);
  ResetAllocationCounters();
  const long before = Allocations().live;
  {
    EncoderPtr encoder(CreateH264VideoEncoder());
    H264EncoderParams p;
    p.width = 640;
    p.height = 480;
    p.num_slices = 4;
    ASSERT_EQ(encoder->Init(&p), SWE_OK);
    EXPECT_EQ(encoder->NumWorkers(), 4);
    for (int32_t w = 0; w < 4; ++w) EXPECT_TRUE(encoder->Workers()[w].HasThread());
    // Close must still succeed once the workers have been stopped by an earlier call.
    encoder->StopForDrain();
    EXPECT_EQ(encoder->Close(), SWE_OK);
  }
  // The inner scope has destroyed the encoder by now, so anything still counted as live was leaked
  // by construction, Init or shutdown.
  EXPECT_EQ(Allocations().live, before);
}

// A first run counts the allocations, then the sequence is repeated with allocation 1, 2, 3 and so
// on made to fail. This reaches the cleanup path behind each allocation without naming any of
// them, so new allocations in Init are covered automatically.
TEST(EncoderLifecycle, AllocationFailureAtEachStepLeaksNothing) {
  Watchdog watchdog(240);
  // Constant QP, and the model-based rate controller with its own arrays.
  for (int32_t mode : {0, 1}) {
  SCOPED_TRACE(mode);
  H264EncoderParams p;
  p.width = 320;
  p.height = 240;
  p.num_slices = 3;
  p.rate_control_mode = mode;
  p.output_format = mode == 1 ? H264FORMAT_IPOD : 0;
  p.aligned_width = 320;
  p.aligned_height = 240;
  // Count the allocations of a successful construction and Init.
  ResetAllocationCounters();
  const long before = Allocations().live;
  {
    EncoderPtr encoder(CreateH264VideoEncoder());
    ASSERT_EQ(encoder->Init(&p), SWE_OK);
  }
  const long attempts = Allocations().total;
  // Guards against an empty test: if nothing were counted, the loop below would run zero times and
  // pass.
  ASSERT_GT(attempts, 3);
  EXPECT_EQ(Allocations().live, before);
  for (long failAt = 1; failAt <= attempts; ++failAt) {
    ResetAllocationCounters();
    Allocations().failAt = failAt;
    {
      EncoderPtr encoder(CreateH264VideoEncoder());
      // A null encoder is a valid outcome here, because the failing allocation may belong to the
      // construction; Init is then skipped but the leak check still runs.
      if (encoder != nullptr) {
        Status status = encoder->Init(&p);
        EXPECT_NE(status, SWE_OK) << "allocation " << failAt;
        EXPECT_TRUE(status == SWE_ALLOC_FAILED || status == SWE_NO_MEMORY) << status;
      }
    }
    EXPECT_EQ(Allocations().live, before) << "allocation " << failAt;
  }
  // The next mode and later tests must not inherit the last failure point.
  ResetAllocationCounters();
  }
}

// A codec that fills only the required slots answers the optional ones as
// settings it cannot take.
TEST(EncoderInit, BaseCodecOptionalSlots) {
  // Overrides just what BaseCodec requires; SetParams and GetSequenceHeader are left to the base
  // class, whose answers are under test.
  struct MinimalCodec : BaseCodec {
    Status Init(BaseCodecParams*) override { return SWE_OK; }
    Status GetFrame(H264EncoderFrame*, MediaData*) override { return SWE_OK; }
    Status GetInfo(BaseCodecParams*) override { return SWE_OK; }
    Status Close() override { return SWE_OK; }
    Status Reset() override { return SWE_OK; }
  } codec;
  H264EncoderParams p;
  MediaData out;
  EXPECT_EQ(codec.SetParams(&p), SWE_UNSUPPORTED);
  EXPECT_EQ(codec.SetParams(nullptr), SWE_NULL_POINTER);
  EXPECT_EQ(codec.GetSequenceHeader(&out, false), SWE_UNSUPPORTED);
}

// The engine takes the pictures the loop makes; a type or structure the loop
// never makes is a fault of the caller, not a missing feature.
TEST(EncoderInit, SliceEngineSupportsThePicturesTheLoopMakes) {
  // Supports is asked about an encoder that was constructed but never initialised.
  EncoderPtr encoder(CreateH264VideoEncoder());
  ASSERT_NE(encoder, nullptr);
  struct Case { int32_t type; uint8_t structure; Status expected; } cases[] = {
      {0, PICSTRUCT_FRAME, SWE_OK},          {1, PICSTRUCT_TOP_FIELD, SWE_OK},
      {2, PICSTRUCT_TOP_FIELD, SWE_OK},      {0, PICSTRUCT_MBAFF, SWE_OK},
      {1, PICSTRUCT_MBAFF, SWE_OK},          {2, PICSTRUCT_MBAFF, SWE_OK},
      {3, PICSTRUCT_FRAME, SWE_OPERATION_FAILED}, {-1, PICSTRUCT_FRAME, SWE_OPERATION_FAILED},
      {1, PICSTRUCT_BOTTOM_FIELD, SWE_OPERATION_FAILED}, {0, 4, SWE_OPERATION_FAILED},
  };
  // The structure is a uint8_t, which a stream would print as a character, so the message converts
  // it to int.
  for (const Case& c : cases)
    EXPECT_EQ(IntraSliceEngine::Supports(*encoder, c.type, c.structure), c.expected) << c.type << " " << int(c.structure);
}
