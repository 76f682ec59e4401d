/*
 * Checks the frame buffer and the linked list that holds frames. The layout tests allocate frames
 * of several sizes and compare plane and array addresses, reuse and failure behaviour. The list
 * tests build small lists through Linked and check the links, the search for a reusable frame and
 * the choice of the next picture to code. A list owns the frames linked into it and frees them
 * when it is destroyed, while RemoveFrame hands a frame back so that it can go into another list.
 */
#include "sequence/H264EncoderFrameList.h"
#include "base/SweMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace SWE;

namespace {

// Addresses as integers allow remainders and comparisons between pointers of different types.
uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A frame in the list with the given state; owned by the list afterwards.
H264EncoderFrame* Linked(H264EncoderFrameList& list, int32_t pictureType, int32_t poc, int32_t age = 0,
                         bool coded = false) {
  auto* f = new H264EncoderFrame();
  f->m_ePictureType = pictureType;
  // Both fields get the same values, so the frame compares alike whichever field is looked at.
  f->m_poc[0] = f->m_poc[1] = poc;
  f->m_idrAge[0] = f->m_idrAge[1] = age;
  f->m_picStructRef = PICSTRUCT_FRAME;
  f->m_bCoded = coded ? 1 : 0;
  // The current frame does not move, except that the first frame of an empty list becomes current.
  // Repeated calls therefore place each new frame directly behind the first one, in reverse order
  // of the calls.
  list.InsertAfterCurrent(f);
  return f;
}

}  // namespace

TEST(FrameLayout, PlanesAndArraysPerSize) {
  struct Case {
    int32_t width, height, pitch;
    int32_t mbArrayBytes;
  } cases[] = {
      {176, 144, 320, 168 * 99 + 80},
      {720, 576, 896, 168 * 45 * 36 + 80},
      {1920, 1088, 2176, 168 * 120 * 68 + 80},
      {368, 256, 512, 168 * 23 * 16 + 80},
  };
  for (const Case& c : cases) {
    ResetAllocationCounters();
    const long live = Allocations().live;
    {
      H264EncoderFrame frame;
      ASSERT_EQ(frame.Allocate(FrameSize{c.width, c.height}), SWE_OK) << c.width;
      EXPECT_EQ(frame.m_pitch, c.pitch) << c.width;
      // Luma takes the height plus 128 border rows, chroma half the height plus 64, and 2 rows are
      // left over, which makes 194. For 176x144 that is (144 + 72 + 194) * 320 = 131200 bytes.
      const uint32_t area = static_cast<uint32_t>((c.height + c.height / 2 + 194) * c.pitch);
      EXPECT_EQ(frame.m_allocatedSize, area) << c.width;
      EXPECT_EQ(frame.m_widthInMBs, c.width / 16);
      EXPECT_EQ(frame.m_heightInMBs, c.height / 16);
      EXPECT_EQ(frame.m_ePictureType, 255);
      EXPECT_EQ(Address(frame.m_pY) % 64, 0u);
      EXPECT_EQ(Address(frame.m_pU) % 64, 0u);
      // V starts half a pitch after U in the same rows. With a pitch of 320 that is 160 bytes, a
      // multiple of 32 but not of 64, hence the weaker alignment.
      EXPECT_EQ(Address(frame.m_pV) % 32, 0u);
      EXPECT_EQ(frame.m_pV, frame.m_pU + c.pitch / 2);
      // 64 luma rows above and below, 32 chroma rows above and below, all
      // inside the block.
      const uintptr_t begin = Address(frame.m_pAllocated);
      // The block is 128 bytes longer than m_allocatedSize says; the zero check below covers those
      // bytes too.
      const uintptr_t end = begin + area + 128;
      EXPECT_GE(Address(frame.m_pY) - 64 * c.pitch - 64, begin);
      // The luma border must end before the chroma border begins, or expanding one plane would
      // overwrite the other.
      EXPECT_LE(Address(frame.m_pY) + (c.height + 64) * c.pitch, Address(frame.m_pU) - 32 * c.pitch);
      EXPECT_LE(Address(frame.m_pU) + (c.height / 2 + 32) * c.pitch, end);
      // Macroblock arrays in their places.
      const int32_t n = (c.width / 16) * (c.height / 16);
      // All offsets count from the first array, not from the start of the block. For 99
      // macroblocks they are 0, 6336, 12672, 14256 and 15840.
      const uintptr_t base = Address(frame.m_pMV[0]);
      EXPECT_EQ(base % 16, 0u);
      EXPECT_EQ(Address(frame.m_pMV[1]), base + 64 * n);
      EXPECT_EQ(Address(frame.m_pRefIdx[0]), base + 128 * n);
      EXPECT_EQ(Address(frame.m_pRefIdx[1]), base + 144 * n);
      EXPECT_EQ(Address(frame.m_pMBInfo), base + 160 * n);
      EXPECT_LE(Address(frame.m_pMBInfo + n), Address(frame.m_pMBArraysBlock) + c.mbArrayBytes);
      EXPECT_EQ(Address(frame.m_pSliceRefLists) % 64, 0u);
      // A new frame is fully defined.
      std::vector<uint8_t> zero(area + 128, 0);
      EXPECT_EQ(std::memcmp(frame.m_pAllocated, zero.data(), zero.size()), 0) << c.width;
    }
    EXPECT_EQ(Allocations().live, live);
  }
}

TEST(FrameLayout, MacroblockArraysKeptForTheSameSize) {
  H264EncoderFrame frame;
  ASSERT_EQ(frame.Allocate(FrameSize{176, 144}), SWE_OK);
  uint8_t* arrays = frame.m_pMBArraysBlock;
  // 170x140 rounds up to 176x144, so the block is kept and its address does not change.
  EXPECT_EQ(frame.AllocateMBArrays(FrameSize{170, 140}), SWE_OK);  // same size in macroblocks
  EXPECT_EQ(frame.m_pMBArraysBlock, arrays);
  EXPECT_EQ(frame.AllocateMBArrays(FrameSize{352, 288}), SWE_OK);
  EXPECT_EQ(frame.m_mbArraysWidth, 352);
  EXPECT_EQ(frame.m_mbArraysHeight, 288);
  // The planes are still 176x144 although the macroblock arrays now have the size 352x288. The
  // decision rests on the plane size, so this call keeps the planes and the next one frees them.
  frame.FreeIfSizeChanged(FrameSize{170, 140});  // rounds to the allocated 176 x 144
  EXPECT_NE(frame.m_pY, nullptr);
  frame.FreeIfSizeChanged(FrameSize{352, 288});
  EXPECT_EQ(frame.m_pY, nullptr);
  EXPECT_EQ(frame.m_pitch, 0);
}

TEST(FrameLayout, ConstructionAndClassIdentity) {
  H264EncoderFrame f;
  EXPECT_EQ(f.m_picNum[0], -1);
  EXPECT_EQ(f.m_picNum[1], -1);
  EXPECT_EQ(f.m_longTermPicNum[0], -1);
  EXPECT_EQ(f.m_longTermPicNum[1], 0);
  EXPECT_EQ(f.m_frameNum, -1);
  EXPECT_EQ(f.m_frameNumWrap, -1);
  EXPECT_EQ(f.m_longTermFrameIdx, -1);
  EXPECT_EQ(f.m_pY, nullptr);
  // A frame must also pass as its padded buffer base, both by class id and through DynamicCast.
  EXPECT_TRUE(f.IsKindOf(&H264EncYUVBufferPadded::ClassId));
  EXPECT_TRUE(DynamicCast<H264EncYUVBufferPadded>(&f) != nullptr);
}

TEST(FrameLayout, AllocationFailureLeavesNothing) {
  for (long failAt = 1; failAt <= 3; ++failAt) {
    ResetAllocationCounters();
    const long live = Allocations().live;
    {
      H264EncoderFrame frame;
      Allocations().failAt = failAt;
      const Status status = frame.Allocate(FrameSize{176, 144});
      // The first two allocations and the third report different codes, so a new allocation or
      // another order in Allocate changes what is expected here.
      EXPECT_EQ(status, failAt < 3 ? SWE_ALLOC_FAILED : SWE_NO_MEMORY) << failAt;
      if (failAt == 3) {
        EXPECT_EQ(frame.m_pY, nullptr);
        EXPECT_EQ(frame.m_pAllocated, nullptr);
      }
    }
    // The frame has been destroyed after a partial Allocate, so its destructor must cope with
    // members that were never filled.
    EXPECT_EQ(Allocations().live, live) << failAt;
  }
  ResetAllocationCounters();
}

TEST(FramePerField, PicNumViewsAndParities) {
  H264EncoderFrame f;
  // The two numbers differ so that a result shows its source: 7 is the first field's, 4 the
  // second's and also the smaller one. View 1 follows the field index even for a frame; view 2
  // gives 7 while only the first field is short-term and 4 once both are.
  f.m_picNum[0] = 7;
  f.m_picNum[1] = 4;
  f.m_bShortTerm[0] = 1;
  struct Case {
    uint8_t structRef;
    bool bothShort;
    int32_t view, field, expected;
  } cases[] = {
      {PICSTRUCT_FRAME, false, 0, 0, 4}, {PICSTRUCT_TOP_FIELD, false, 0, 0, 7}, {PICSTRUCT_TOP_FIELD, false, 0, 1, 4},
      {PICSTRUCT_FRAME, false, 1, 0, 7}, {PICSTRUCT_FRAME, false, 1, 1, 4},     {PICSTRUCT_FRAME, false, 2, 1, 7},
      {PICSTRUCT_FRAME, true, 2, 0, 4},  {PICSTRUCT_TOP_FIELD, false, 3, 0, 4},
  };
  for (const Case& c : cases) {
    f.m_picStructRef = c.structRef;
    f.m_bShortTerm[1] = c.bothShort ? 1 : 0;
    EXPECT_EQ(f.GetPicNum(c.view, c.field), c.expected) << c.view << " " << c.field;
  }
  f.m_fieldParity[0] = 0;
  f.m_fieldParity[1] = 1;
  // 255 comes back unchanged, while ids 0, 1 and 2 give 0, 1 and 0, as their low bit does.
  EXPECT_EQ(f.FieldOfRefId(255), 255);
  EXPECT_EQ(f.FieldOfRefId(0), 0);
  EXPECT_EQ(f.FieldOfRefId(1), 1);
  EXPECT_EQ(f.FieldOfRefId(2), 0);
  f.m_picStructRef = PICSTRUCT_TOP_FIELD;
  // For a single field only the given index is marked, so the first field's flag must stay 0.
  f.MarkLongTerm(1);
  EXPECT_EQ(f.m_bLongTerm[0], 0);
  EXPECT_EQ(f.m_bLongTerm[1], 1);
  f.m_picStructRef = PICSTRUCT_FRAME;
  f.MarkLongTerm(0);
  EXPECT_EQ(f.m_bLongTerm[0], 1);
}

TEST(FrameList, ReuseSearchRunsRoundFromTheCurrentFrame) {
  H264EncoderFrameList list;
  EXPECT_EQ(list.FindReusableFrame(), nullptr);
  H264EncoderFrame* a = Linked(list, 255, 0);  // head, tail, current
  EXPECT_EQ(list.Head(), a);
  EXPECT_EQ(list.Current(), a);
  // Each insert goes after the current frame (a): build a, b, c, d.
  H264EncoderFrame* d = Linked(list, 255, 0);
  H264EncoderFrame* c = Linked(list, 255, 0);
  H264EncoderFrame* b = Linked(list, 255, 0);
  ASSERT_EQ(a->m_pNext, b);
  ASSERT_EQ(b->m_pNext, c);
  ASSERT_EQ(c->m_pNext, d);
  EXPECT_EQ(list.Tail(), d);
  // With c current the search visits d, a, b, c: only the first reusable one counts.
  H264EncoderFrame* order[] = {d, a, b, c};
  for (int32_t reusable = 0; reusable < 4; ++reusable) {
    for (H264EncoderFrame* f : order) f->m_bCoded = 0;
    // A frame is reusable once it is coded and no longer a reference; with all coded flags cleared
    // there is none.
    list.FindReusableFrame();  // nothing reusable: current unchanged
    c->m_bCoded = 1;
    ASSERT_EQ(list.FindReusableFrame(), c);  // makes c current
    c->m_bCoded = 0;
    // With reusable = 2, d and a are not coded while b and c are, so the search passes d and a and
    // stops at b. With 3 it comes round to c, the frame it started from.
    for (int32_t k = reusable; k < 4; ++k) order[k]->m_bCoded = 1;
    EXPECT_EQ(list.FindReusableFrame(), order[reusable]) << reusable;
    EXPECT_EQ(list.Current(), order[reusable]);
    c->m_bCoded = 1;
    list.FindReusableFrame();
  }
  // A reference flag, even the second field's long-term one, blocks reuse.
  for (H264EncoderFrame* f : order) {
    f->m_bCoded = 1;
    f->m_bLongTerm[1] = 1;
  }
  EXPECT_EQ(list.FindReusableFrame(), nullptr);
}

TEST(FrameList, RemoveAndInsertKeepTheLinks) {
  H264EncoderFrameList list;
  H264EncoderFrame* a = Linked(list, 255, 0);
  H264EncoderFrame* c = Linked(list, 255, 0);
  H264EncoderFrame* b = Linked(list, 255, 0);  // a, b, c
  // Removing the current head makes its successor both head and current. The frame itself is not
  // deleted, which is why it can be inserted again below.
  list.RemoveFrame(a);
  EXPECT_EQ(list.Head(), b);
  EXPECT_EQ(list.Current(), b);
  EXPECT_EQ(b->m_pPrev, nullptr);
  list.RemoveFrame(c);
  EXPECT_EQ(list.Tail(), b);
  EXPECT_EQ(b->m_pNext, nullptr);
  list.InsertAfterCurrent(a);  // b, a
  EXPECT_EQ(list.Tail(), a);
  list.InsertAfterCurrent(c);  // b, c, a
  EXPECT_EQ(b->m_pNext, c);
  EXPECT_EQ(c->m_pNext, a);
  EXPECT_EQ(a->m_pPrev, c);
}

TEST(FrameList, CodingOrderByAgeThenPoc) {
  H264EncoderFrameList input;
  H264EncoderFrameList dpb;
  EXPECT_EQ(input.FindNextToEncode(&dpb, 1), nullptr);
  EXPECT_EQ(input.FindLastInDisplayOrder(), nullptr);
  H264EncoderFrame* p = Linked(input, 1, 4);
  H264EncoderFrame* bFrame = Linked(input, 2, 2);
  H264EncoderFrame* i = Linked(input, 0, 0);
  EXPECT_EQ(input.FindNextToEncode(&dpb, 1), i);
  i->m_bCoded = 1;
  i->m_bShortTerm[0] = 1;
  // A frame has one pair of links, so it must leave one list before it enters another; otherwise
  // both lists would hold and free it.
  input.RemoveFrame(i);
  dpb.InsertAfterCurrent(i);
  // The B picture has the lower count, 2 against 4, but the dpb holds only count 0, so nothing
  // later is there for it to refer to.
  EXPECT_EQ(input.FindNextToEncode(&dpb, 1), p);  // the B picture waits for a later reference
  p->m_bCoded = 1;
  p->m_bShortTerm[0] = 1;
  input.RemoveFrame(p);
  dpb.InsertAfterCurrent(p);
  // Count 4 is now in the dpb and lies after 2, which releases the B picture.
  EXPECT_EQ(dpb.CountLaterShortTermFrames(2), 1);
  EXPECT_EQ(input.FindNextToEncode(&dpb, 1), bFrame);
  EXPECT_EQ(input.FindLastInDisplayOrder(), bFrame);
}

TEST(FrameList, IdrEpochsAndTies) {
  H264EncoderFrameList input;
  H264EncoderFrame* idr = Linked(input, 0, 0);
  H264EncoderFrame* before = Linked(input, 1, 6);
  input.AgeIdrEpochs(idr);
  EXPECT_EQ(before->m_idrAge[0], 1);
  EXPECT_EQ(idr->m_idrAge[0], 0);
  // A higher age goes first: age 1 with count 6 comes before age 0 with count 0, so pictures from
  // before the IDR are coded before it.
  EXPECT_EQ(input.FindNextToEncode(nullptr, 0), before);
  EXPECT_EQ(input.FindLastInDisplayOrder(), before);

  H264EncoderFrameList ties;
  H264EncoderFrame* first = Linked(ties, 1, 2);
  H264EncoderFrame* second = Linked(ties, 1, 2);  // after first: first, second
  ASSERT_EQ(first->m_pNext, second);
  // On equal counts both searches keep the frame nearest the head.
  EXPECT_EQ(ties.FindNextToEncode(nullptr, 0), first);
  EXPECT_EQ(ties.FindLastInDisplayOrder(), first);
  H264EncoderFrame* later = Linked(ties, 1, 4);
  EXPECT_EQ(ties.FindLastInDisplayOrder(), later);
}

TEST(FrameList, DestructionFreesEveryFrame) {
  ResetAllocationCounters();
  const long live = Allocations().live;
  {
    H264EncoderFrameList list;
    for (int32_t k = 0; k < 3; ++k) {
      H264EncoderFrame* f = Linked(list, 255, 0);
      ASSERT_EQ(f->Allocate(FrameSize{64, 48}), SWE_OK);
    }
    EXPECT_GT(Allocations().live, live);
  }
  // Each frame had its own planes and arrays, so the list must free those as well as the frame
  // objects.
  EXPECT_EQ(Allocations().live, live);
}
