// Initial reference lists, scale factors and marking over hand-made decoded
// picture buffers.
#include "EncoderTestAccess.h"

#include <gtest/gtest.h>

#include <vector>

using namespace SWE;
using swetest::EncoderPtr;

namespace {

// Fixture for lists and marking on a buffer filled by hand. SetUp makes a 32x32 encoder with four
// reference frames, Add puts frames with chosen numbers and marks into its buffer, and Build makes
// one of them the current picture and fills m_lists. Marking tests call Build first, because it
// also refreshes the frame number wraps.
class DpbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    H264EncoderParams p = swetest::Params(32, 32);
    p.num_ref_frames = 4;
    p.num_b_frames = 2;
    m_e = swetest::MakeEncoder(p);
    ASSERT_TRUE(m_e);
  }
  EncoderTestAccess A() { return EncoderTestAccess(m_e.get()); }

  // A coded frame in the decoded picture buffer, marked as given.
  H264EncoderFrame* Add(int32_t frameNum, int32_t poc, bool top = true, bool bottom = true, bool fields = false) {
    auto* f = new H264EncoderFrame();
    f->m_ePictureType = 1;
    f->m_bCoded = 1;
    f->m_frameNum = frameNum;
    f->m_poc[0] = poc;
    // The bottom field counts one above the top, so a frame added with 10 has 10 and 11, and a
    // test can tell which field a list entry recorded.
    f->m_poc[1] = poc + 1;
    f->m_picStructRef = f->m_picStructCoded = fields ? PICSTRUCT_TOP_FIELD : PICSTRUCT_FRAME;
    f->m_fieldParity[0] = 0;
    f->m_fieldParity[1] = fields ? 1 : 0;
    // Marks are kept per field. A current frame is added with both off, or with only the first on
    // when its second field is being coded.
    f->m_bShortTerm[0] = top;
    f->m_bShortTerm[1] = bottom;
    A().DecodedFrameList().InsertAfterCurrent(f);
    return f;
  }
  // Sets the picture being coded and builds the lists of slice 0.
  H264EncoderThreadPrivateSlice& Build(H264EncoderFrame* cur, int32_t sliceType, int32_t frameNum, bool field = false,
                                       int32_t fieldIndex = 0) {
    A().CurrentFrame() = cur;
    A().FieldIndex() = static_cast<uint8_t>(fieldIndex);
    H264SliceHeader& h = A().SliceHeader();
    h.frame_num = frameNum;
    h.field_pic_flag = field;
    h.bottom_field_flag = field ? cur->m_fieldParity[fieldIndex] : 0;
    H264EncoderThreadPrivateSlice& s = A().Slices()[0];
    s.m_SliceType = sliceType;
    // The picture numbers depend on the current frame_num and field mode, so they are renewed
    // after the header is set and before the lists are sorted by them.
    m_e->UpdateRefPicNums();
    // EXPECT, not ASSERT: a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(m_e->InitRefPicLists(&s, &m_lists, h), SWE_OK);
    return s;
  }
  // A null entry ends the list.
  static std::vector<int32_t> FrameNums(const H264RefPicList& l) {
    std::vector<int32_t> v;
    for (int i = 0; l.m_RefPicList[i] != nullptr; ++i) v.push_back(l.m_RefPicList[i]->m_frameNum);
    return v;
  }
  static std::vector<int32_t> Pocs(const H264RefPicList& l) {
    std::vector<int32_t> v;
    for (int i = 0; l.m_RefPicList[i] != nullptr; ++i) v.push_back(l.m_RefPicList[i]->m_poc[0]);
    return v;
  }
  // The order counts the list records beside its entries.
  static std::vector<int32_t> RecordedPocs(const H264RefPicList& l) {
    std::vector<int32_t> v;
    for (int i = 0; l.m_RefPicList[i] != nullptr; ++i) v.push_back(l.m_POC[i]);
    return v;
  }

  EncoderPtr m_e;
  H264RefPicListPair m_lists{};
};

}  // namespace

// The frames go in as 3, 5, 4, so neither insertion order nor its reverse gives the expected list.
// The current frame is unmarked and must not appear.
TEST_F(DpbFixture, PFrameListsByDescendingPicNum) {
  Add(3, 6);
  Add(5, 10);
  Add(4, 8);
  H264EncoderFrame* cur = Add(6, 12, false, false);
  H264EncoderThreadPrivateSlice& s = Build(cur, 0, 6);
  EXPECT_EQ(FrameNums(m_lists.m_RefPicList0), (std::vector<int32_t>{5, 4, 3}));
  EXPECT_EQ(s.m_NumRefIdxActive[0], 3);
  EXPECT_EQ(s.m_NumRefIdxOverride, 1);
  EXPECT_EQ(FrameNums(s.m_mbRefLists[3].m_RefPicList0), (std::vector<int32_t>{5, 4, 3}));
}

// The bottom field of frame 6 is coded. Fields alternate from its own parity, newest frame first:
// bottom of 5 (6 has no marked bottom), top of 6, then the top of 5 left over. Same parity numbers
// are 2 * 5 + 1 = 11, opposite ones 2 * 6 = 12 and 2 * 5 = 10.
TEST_F(DpbFixture, PFieldListAlternatesParityFromTheSameParity) {
  Add(5, 10, true, true, true);
  H264EncoderFrame* cur = Add(6, 12, true, false, true);  // its top field is coded and marked
  H264EncoderThreadPrivateSlice& s = Build(cur, 0, 6, true, 1);
  const H264RefPicList& l0 = m_lists.m_RefPicList0;
  ASSERT_EQ(FrameNums(l0), (std::vector<int32_t>{5, 6, 5}));
  EXPECT_EQ(l0.m_Prediction[0], 1);
  EXPECT_EQ(l0.m_Prediction[1], 0);
  EXPECT_EQ(l0.m_Prediction[2], 0);
  EXPECT_EQ(l0.m_Prediction[3], 255);
  const int32_t picNums[3] = {l0.m_RefPicList[0]->m_picNum[1], l0.m_RefPicList[1]->m_picNum[0],
                              l0.m_RefPicList[2]->m_picNum[0]};
  EXPECT_EQ(picNums[0], 11);
  EXPECT_EQ(picNums[1], 12);
  EXPECT_EQ(picNums[2], 10);
  EXPECT_EQ(l0.m_POC[0], 11);  // the bottom field of frame 5
  // Three fields are listed, but only two are active.
  EXPECT_EQ(s.m_NumRefIdxActive[0], 2);
}

TEST_F(DpbFixture, BFrameListsBeforeAndAfter) {
  struct Case {
    std::vector<int32_t> refs, list0, list1;
    int32_t active0, active1;
  } cases[] = {
      {{0, 8, 2}, {2, 0, 8}, {8, 2, 0}, 2, 1},
      {{0, 2}, {2, 0}, {0, 2}, 2, 1},  // nothing after: list 1's first two swap
  };
  for (const Case& c : cases) {
    // SetUp replaces the encoder, so the buffer holds none of the previous case's frames.
    TearDown();
    SetUp();
    for (size_t i = 0; i < c.refs.size(); ++i) Add(static_cast<int32_t>(i), c.refs[i]);
    H264EncoderFrame* cur = Add(9, 4, false, false);
    H264EncoderThreadPrivateSlice& s = Build(cur, 1, 3);
    EXPECT_EQ(Pocs(m_lists.m_RefPicList0), c.list0);
    EXPECT_EQ(Pocs(m_lists.m_RefPicList1), c.list1);
    // Also where list 1 holds only earlier pictures: implicit weights and
    // temporal direct read these counts.
    EXPECT_EQ(RecordedPocs(m_lists.m_RefPicList0), c.list0);
    EXPECT_EQ(RecordedPocs(m_lists.m_RefPicList1), c.list1);
    EXPECT_EQ(s.m_NumRefIdxActive[0], c.active0);
    EXPECT_EQ(s.m_NumRefIdxActive[1], c.active1);
  }
}

// With tb = cur - poc0 and td = poc1 - poc0, the factor is (tb * tx + 32) >> 6, where tx = (16384
// + |td / 2|) / td. For 2, 0, 4: tx = 4096 and the factor is 128. For 12, 0, 2 it would be 1536
// and is clipped to 1023.
TEST(DistScaleFactors, TemporalAndImplicitFactors) {
  struct Case {
    // The implicit weight keeps the factor only while factor >> 2 lies within -64 to 128, so -256
    // just passes, and 1023 falls back to 128, equal weights. With td = 0 the results are fixed at
    // 128 and 256.
    int32_t cur, poc0, poc1, implicitWeight, temporalDirect;
  } cases[] = {{2, 0, 4, 128, 128}, {6, 4, 2, -256, -256}, {12, 0, 2, 128, 1023}, {5, 3, 3, 128, 256},
               {122, 0, 61, 513, 513}};  // 513 >> 2 is 128: still weighted
  for (const Case& c : cases) {
    H264EncoderFrame f0, f1;
    f0.m_poc[0] = f0.m_poc[1] = c.poc0;
    f1.m_poc[0] = f1.m_poc[1] = c.poc1;
    H264RefPicListPair lists{};
    lists.m_RefPicList0.m_RefPicList[0] = &f0;
    lists.m_RefPicList1.m_RefPicList[0] = &f1;
    H264EncoderThreadPrivateSlice slice;
    slice.m_NumRefIdxActive[0] = 1;
    ComputeDistScaleFactors(&slice, lists, c.cur, false);
    EXPECT_EQ(slice.m_implicitWeightDSF[0], c.implicitWeight) << c.cur << " " << c.poc0 << " " << c.poc1;
    EXPECT_EQ(slice.m_temporalDirectDSF[0], c.temporalDirect) << c.cur << " " << c.poc0 << " " << c.poc1;
  }
}

TEST_F(DpbFixture, SlidingWindowDropsTheSmallestFrameNumWrap) {
  EncoderTestAccess a = A();
  H264EncoderFrame* f7 = Add(7, 14);
  H264EncoderFrame* f8 = Add(8, 16);
  Add(5, 10, false, false);  // not a reference
  H264EncoderFrame* cur = Add(9, 18, false, false);
  // Lowered from SetUp's four so that frames 7 and 8 fill the window and the current frame pushes
  // one out. Frame 5 has a smaller number but is unmarked, so it must not be the one chosen.
  const_cast<H264SequenceParameterSet&>(m_e->SequenceParameters()).num_ref_frames = 2;
  Build(cur, 0, 9);
  a.RefKind() = 1;
  EXPECT_EQ(f7->m_frameNumWrap, 7);
  EXPECT_EQ(f8->m_frameNumWrap, 8);
  ASSERT_EQ(m_e->MarkDecodedRefPictures(), SWE_OK);
  EXPECT_FALSE(f7->IsShortTermRef());
  EXPECT_TRUE(f8->IsShortTermRef());
  EXPECT_TRUE(cur->m_bShortTerm[0] && cur->m_bShortTerm[1]);
}

// The first field of frame 8 already holds the frame's place, so its second field joins it without
// removing frame 7, even with a limit of one.
TEST_F(DpbFixture, SecondFieldNeverSlidesTheWindow) {
  H264EncoderFrame* f7 = Add(7, 14, true, true, true);
  H264EncoderFrame* cur = Add(8, 16, true, false, true);
  const_cast<H264SequenceParameterSet&>(m_e->SequenceParameters()).num_ref_frames = 1;
  Build(cur, 0, 8, true, 1);
  ASSERT_EQ(m_e->MarkDecodedRefPictures(), SWE_OK);
  EXPECT_TRUE(f7->IsShortTermRef());
  EXPECT_TRUE(cur->m_bShortTerm[0] && cur->m_bShortTerm[1]);
}

// Two references are below the limit of four, so the sliding window would keep both; only the IDR
// picture clears them.
TEST_F(DpbFixture, IdrUnmarksEveryCodedReferenceAndAgesIt) {
  H264EncoderFrame* f3 = Add(3, 6);
  H264EncoderFrame* f4 = Add(4, 8);
  H264EncoderFrame* cur = Add(0, 0, false, false);
  Build(cur, 2, 0);
  A().RefKind() = 2;
  ASSERT_EQ(m_e->MarkDecodedRefPictures(), SWE_OK);
  EXPECT_FALSE(f3->IsUsedForReference());
  EXPECT_FALSE(f4->IsUsedForReference());
  EXPECT_EQ(f3->m_idrAge[0], 1);
  EXPECT_EQ(cur->m_idrAge[0], 0);
  EXPECT_TRUE(cur->m_bShortTerm[0] && cur->m_bShortTerm[1]);
}
