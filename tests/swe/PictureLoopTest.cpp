// Picture types, coding order, frame numbers and picture order counts as the
// picture loop gives them, call by call, with the reference-walk slice coder.
#include "EncoderTestAccess.h"
#include "ReferenceWalkCoder.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SWE;

namespace {

// What one GetFrame call produced.
struct Output {
  int32_t input;     // -1: nothing
  char type;         // 'I', 'P', 'B'
  int32_t frameNum;
  int32_t poc;
  bool idr;
  bool operator==(const Output& o) const {
    return input == o.input && (input < 0 || (type == o.type && frameNum == o.frameNum && poc == o.poc && idr == o.idr));
  }
};

std::ostream& operator<<(std::ostream& s, const Output& o) {
  return s << "{" << o.input << " " << o.type << " fn" << o.frameNum << " poc" << o.poc << (o.idr ? " idr" : "") << "}";
}

class LoopHarness {
 public:
  explicit LoopHarness(H264EncoderParams p) {
    p.disable_deblocking_filter_idc = 0;
    m_encoder = swetest::MakeEncoder(p, &m_status);
    if (m_encoder) m_encoder->SetSliceEngine(&m_coder);
  }
  bool Ready() const { return m_encoder != nullptr; }
  H264VideoEncoder& E() { return *m_encoder; }

  // One call with a new input frame, or (input false) a drain call.
  Output Call(bool input, Status* status = nullptr) {
    H264EncoderFrame* frame = nullptr;
    std::vector<uint8_t> y(static_cast<size_t>(m_encoder->Params().width) * m_encoder->Params().height,
                           static_cast<uint8_t>(10 + m_inputs));
    std::vector<uint8_t> uv(y.size() / 4, 128);
    if (input) {
      VideoData picture;
      picture.m_Planes[0] = y.data();
      picture.m_Planes[1] = picture.m_Planes[2] = uv.data();
      picture.m_Pitches[0] = m_encoder->Params().width;
      picture.m_Pitches[1] = picture.m_Pitches[2] = m_encoder->Params().width / 2;
      EXPECT_EQ(m_encoder->AcquireInputFrame(&picture, &frame), 0);
      MarkInputFrameQueued(frame);
      ++m_inputs;
    }
    const Status s = m_encoder->GetFrame(frame, &m_out);
    if (status) *status = s;
    if (m_out.GetDataSize() == 0) return Output{-1, '-', 0, 0, false};
    EncoderTestAccess a(m_encoder.get());
    const H264EncoderFrame* f = a.CurrentFrame();
    static const char kLetters[4] = {'P', 'B', 'I', '?'};
    return Output{f->m_state, kLetters[m_out.m_FrameType & 3], f->m_frameNum, f->m_poc[0], m_coder.WasIdr(f->m_state)};
  }

 private:
  Status m_status = SWE_OK;
  swetest::EncoderPtr m_encoder;
  swetest::ReferenceWalkCoder m_coder;
  MediaData m_out{1 << 16};
  int32_t m_inputs = 0;
};

H264EncoderParams LoopParams(int32_t b, int32_t gop, int32_t idr, int32_t refs = 2, int32_t bref = 0) {
  H264EncoderParams p = swetest::Params(32, 32);
  p.num_b_frames = b;
  p.gop_length = gop;
  p.idr_interval = idr;
  p.num_ref_frames = refs;
  p.b_frame_is_reference = bref;
  p.b_frame_wait_refs = 1;
  return p;
}

constexpr Output None{-1, '-', 0, 0, false};

}  // namespace

TEST(PictureLoop, CodingOrderWithTwoBPicturesAndTheDrain) {
  Watchdog watchdog(60);
  for (int32_t bref = 0; bref < 2; ++bref) {
    SCOPED_TRACE(bref ? "reference B" : "non-reference B");
    LoopHarness h(LoopParams(2, 12, 0, 2, bref));
    ASSERT_TRUE(h.Ready());
    // Input types I B B P B B P B; the last B becomes a P when draining.
    const int32_t fn[8] = {0, 1, 2, 2, 2, 3, 3, 3};
    auto num = [&](int32_t k) { return bref ? k : fn[k]; };
    const std::vector<Output> expected = {
        {0, 'I', num(0), 0, true}, None, None, {3, 'P', num(1), 6, false}, {1, 'B', num(2), 2, false},
        {2, 'B', num(3), 4, false}, {6, 'P', num(4), 12, false}, {4, 'B', num(5), 8, false},
        {5, 'B', num(6), 10, false}, {7, 'P', num(7), 14, false}};
    std::vector<Output> got;
    for (int i = 0; i < 8; ++i) got.push_back(h.Call(true));
    for (int i = 0; i < 2; ++i) got.push_back(h.Call(false));
    EXPECT_EQ(got, expected);
    Status s = SWE_OK;
    EXPECT_EQ(h.Call(false, &s), None);
    EXPECT_EQ(s, SWE_END_OF_DATA);
    EXPECT_EQ(h.Call(false, &s), None);
    EXPECT_EQ(s, SWE_END_OF_DATA);  // and again
    EXPECT_EQ(h.Call(true, &s), None);  // a frame given after the drain began is never coded
    EXPECT_EQ(s, SWE_OK);
  }
}

TEST(PictureLoop, KeyFramesAndIdrPicturesByInterval) {
  Watchdog watchdog(60);
  struct Case {
    const char* name;
    int32_t b, gop, idr;
    std::string types;  // in input order; lower case i: non-IDR I
  } cases[] = {
      {"gop 5, every key frame IDR", 0, 5, 1, "IPPPPIPPPPIP"},
      {"gop 5, every second key frame IDR", 0, 5, 2, "IPPPPiPPPPIP"},
      // The drain turns the last waiting picture, input 10, into a P.
      {"gop 6 closes with a P, then IDR", 2, 6, 3, "IBBPBPIBBPPP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopHarness h(LoopParams(c.b, c.gop, c.idr));
    ASSERT_TRUE(h.Ready());
    std::string types(c.types.size(), '-');
    std::vector<Output> outputs;
    for (size_t i = 0; i < c.types.size(); ++i) outputs.push_back(h.Call(true));
    for (int i = 0; i < 8; ++i) outputs.push_back(h.Call(false));
    for (const Output& o : outputs) {
      if (o.input < 0) continue;
      ASSERT_LT(o.input, static_cast<int32_t>(types.size()));
      types[o.input] = o.type == 'I' && !o.idr ? 'i' : o.type;
      if (o.idr) {
        EXPECT_EQ(o.frameNum, 0) << o;
        EXPECT_EQ(o.poc, 0) << o;
      }
    }
    EXPECT_EQ(types, c.types);
  }
}

TEST(PictureLoop, ForcedKeyFrameIsIdrAndWaitingBPicturesComeFirst) {
  Watchdog watchdog(60);
  LoopHarness h(LoopParams(2, 0, 1));
  ASSERT_TRUE(h.Ready());
  std::vector<Output> outputs;
  for (int i = 0; i < 5; ++i) outputs.push_back(h.Call(true));
  h.E().SetNextFrameAsKey();
  for (int i = 5; i < 9; ++i) outputs.push_back(h.Call(true));
  for (int i = 0; i < 6; ++i) outputs.push_back(h.Call(false));
  // Input 4 waited as a B picture for a later reference when input 5 became
  // an IDR picture: it is coded as a P picture, before the IDR picture.
  std::vector<int32_t> order;
  for (const Output& o : outputs) {
    if (o.input < 0) continue;
    order.push_back(o.input);
    if (o.input == 4) {
      EXPECT_EQ(o.type, 'P');
    }
    if (o.input == 5) {
      EXPECT_TRUE(o.idr);
      EXPECT_EQ(o.frameNum, 0);
      EXPECT_EQ(o.poc, 0);
    }
  }
  EXPECT_EQ(order, (std::vector<int32_t>{0, 3, 1, 2, 4, 5, 8, 6, 7}));
}

TEST(PictureLoop, FieldPairsCountTwoOrderCountsPerFrame) {
  Watchdog watchdog(60);
  H264EncoderParams p = LoopParams(0, 0, 0);
  p.coding_structure = 1;
  LoopHarness h(p);
  ASSERT_TRUE(h.Ready());
  for (int32_t i = 0; i < 4; ++i) {
    h.Call(true);
    EncoderTestAccess a(&h.E());
    const H264EncoderFrame* f = a.CurrentFrame();
    EXPECT_EQ(f->m_poc[0], 2 * i);
    EXPECT_EQ(f->m_poc[1], 2 * i + 1);
    EXPECT_EQ(f->m_picStructCoded, PICSTRUCT_TOP_FIELD);
    EXPECT_EQ(f->m_fieldParity[1], 1);
  }
}

TEST(PictureLoop, OrderCountLsbCoversTheWaitOfEveryBPicture) {
  struct Case {
    int32_t b, wait, bits;
  } cases[] = {{1, 1, 4}, {2, 1, 4}, {1, 2, 4}, {2, 2, 5}, {4, 1, 5}, {4, 3, 6}};
  for (const Case& c : cases) {
    H264EncoderParams p = LoopParams(c.b, 0, 0, 4);
    p.b_frame_wait_refs = c.wait;
    swetest::EncoderPtr e = swetest::MakeEncoder(p);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->SequenceParameters().log2_max_pic_order_cnt_lsb, c.bits) << c.b << " B, wait " << c.wait;
  }
}

// A slice that does not fit the output fails its picture: a stream with a
// hole in a picture must not be reported as coded.
TEST(PictureLoop, SliceThatDoesNotFitTheOutputFailsThePicture) {
  Watchdog watchdog(60);
  H264EncoderParams p = swetest::Params(64, 64, 2);
  p.gop_length = 1;
  p.qp = 0;
  // Noise at QP 0: both slices are large and of about the same size.
  std::vector<uint8_t> samples(64 * 64 * 3 / 2);
  uint32_t seed = 12345;
  for (uint8_t& s : samples) s = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  auto encode = [&](uint32_t capacity, Status* status) {
    swetest::EncoderPtr encoder = swetest::MakeEncoder(p);
    EXPECT_NE(encoder, nullptr);
    if (!encoder) return 0u;
    VideoData picture;
    picture.m_Planes[0] = samples.data();
    picture.m_Planes[1] = samples.data() + 64 * 64;
    picture.m_Planes[2] = picture.m_Planes[1] + 32 * 32;
    picture.m_Pitches[0] = 64;
    picture.m_Pitches[1] = picture.m_Pitches[2] = 32;
    H264EncoderFrame* frame = nullptr;
    EXPECT_EQ(encoder->AcquireInputFrame(&picture, &frame), 0);
    MarkInputFrameQueued(frame);
    MediaData out(capacity);
    *status = encoder->GetFrame(frame, &out);
    return out.GetDataSize();
  };
  Status status = SWE_OK;
  const uint32_t whole = encode(1 << 20, &status);
  ASSERT_EQ(status, SWE_OK);
  ASSERT_GT(whole, 4000u);
  // Room for the parameter sets and the first slice, not the second.
  encode(whole * 3 / 4, &status);
  EXPECT_NE(status, SWE_OK);
}
