#include "EncoderTestAccess.h"
#include "Watchdog.h"

#include "resize/ResizePlane.h"
#include "resize/ResizeWorkMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace SWE;
using swetest::EncoderPtr;
using swetest::MakeEncoder;
using swetest::Params;

namespace {

// An I420 picture with chosen pitches (negative: bottom-up rows) and a
// pattern that differs in every plane, row and column.
struct Picture {
  int32_t width, height;
  int32_t pitch[3];
  std::vector<uint8_t> storage[3];
  VideoData video;

  Picture(int32_t w, int32_t h, int32_t lumaPitch, int32_t chromaPitch, uint8_t seed = 1) : width(w), height(h) {
    pitch[0] = lumaPitch;
    pitch[1] = pitch[2] = chromaPitch;
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t rows = c == 0 ? h : h / 2;
      const int32_t cols = c == 0 ? w : w / 2;
      const int32_t step = pitch[c] < 0 ? -pitch[c] : pitch[c];
      storage[c].assign(static_cast<size_t>(step) * (rows > 0 ? rows : 1), 0xEE);  // 0xEE: outside the picture
      uint8_t* first = storage[c].data() + (pitch[c] < 0 ? static_cast<ptrdiff_t>(rows - 1) * step : 0);
      for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) first[y * pitch[c] + x] = static_cast<uint8_t>(seed + 37 * c + 5 * y + 3 * x);
      video.m_Planes[c] = first;
      video.m_Pitches[c] = pitch[c];
    }
  }
  uint8_t Sample(int32_t c, int32_t x, int32_t y) const { return video.m_Planes[c][y * pitch[c] + x]; }
};

int32_t CountMismatches(const H264EncoderFrame* f, const Picture& pic) {
  int32_t bad = 0;
  for (int32_t y = 0; y < pic.height; ++y)
    for (int32_t x = 0; x < pic.width; ++x) bad += f->m_pY[y * f->m_pitch + x] != pic.Sample(0, x, y);
  for (int32_t y = 0; y < pic.height / 2; ++y)
    for (int32_t x = 0; x < pic.width / 2; ++x) {
      bad += f->m_pU[y * f->m_pitch + x] != pic.Sample(1, x, y);
      bad += f->m_pV[y * f->m_pitch + x] != pic.Sample(2, x, y);
    }
  return bad;
}

// The planes with all their borders, from the plane origins (the origins'
// offsets in the block depend on the block's address).
std::vector<uint8_t> Planes(const H264EncoderFrame* f) {
  const ptrdiff_t p = f->m_pitch;
  std::vector<uint8_t> bytes(f->m_pY - 64 * p - 64, f->m_pY + (f->m_height + 64) * p);
  bytes.insert(bytes.end(), f->m_pU - 32 * p, f->m_pU + (f->m_height / 2 + 32) * p);
  return bytes;
}

}  // namespace

TEST(InputPath, PlanesCopiedExactly) {
  Watchdog watchdog(120);
  struct Case {
    int32_t width, height, lumaPitch, chromaPitch;
  } cases[] = {
      {176, 144, 176, 88},    // back-to-back rows: one block
      {176, 144, 181, 93},    // odd pitches
      {176, 144, -176, -88},  // bottom-up, back to back
      {176, 144, -179, -91},  // bottom-up, odd pitches
      {175, 97, 177, 89},     // odd sizes, cropped
      {362, 250, 362, 181},
  };
  for (const Case& c : cases) {
    EncoderPtr encoder = MakeEncoder(Params(c.width, c.height));
    ASSERT_NE(encoder, nullptr);
    Picture pic(c.width, c.height, c.lumaPitch, c.chromaPitch);
    H264EncoderFrame* frame = nullptr;
    ASSERT_EQ(encoder->AcquireInputFrame(&pic.video, &frame), 0) << c.width << " " << c.lumaPitch;
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(CountMismatches(frame, pic), 0) << c.width << " " << c.lumaPitch;
    EXPECT_EQ(frame->m_picWidth, c.width);
    EXPECT_EQ(frame->m_picHeight, c.height);
    EXPECT_EQ(frame->m_width, (c.width + 15) & ~15);
    EXPECT_EQ(frame->m_height, (c.height + 15) & ~15);
    EXPECT_EQ(frame->m_state, -1);
    EXPECT_EQ(frame->m_ePictureType, 255);
    EXPECT_EQ(frame->m_bCoded, 0);
  }
}

// The margins between the picture and the frame's macroblock size, after a
// picture of different content was loaded into the same frame before: the
// fill must not depend on what the frame held.
TEST(InputPath, MarginsFilledWhateverTheFrameHeld) {
  Watchdog watchdog(120);
  struct Case {
    int32_t width, height, structure;
  } cases[] = {{362, 250, 0}, {1920, 1080, 0}, {360, 480, 0}, {176, 144, 0}, {175, 97, 0}, {720, 570, 1}};
  for (const Case& c : cases) {
    EncoderPtr encoder = MakeEncoder(Params(c.width, c.height, 1, c.structure));
    ASSERT_NE(encoder, nullptr);
    EncoderTestAccess access(encoder.get());
    Picture stale(c.width, c.height, c.width, c.width / 2, 90);
    H264EncoderFrame* frame = nullptr;
    ASSERT_EQ(encoder->AcquireInputFrame(&stale.video, &frame), 0);
    // Scribble over the whole block as a coded picture and its borders would.
    std::memset(frame->m_pAllocated, 0x5A, frame->m_allocatedSize + 128);
    H264EncoderFrame* held = frame;
    ASSERT_EQ(ReleaseInputFrame(&frame), 0);
    Picture pic(c.width, c.height, c.width + 3, c.width / 2 + 1);
    ASSERT_EQ(encoder->AcquireInputFrame(&pic.video, &frame), 0);
    ASSERT_EQ(frame, held);  // reused
    EXPECT_EQ(CountMismatches(frame, pic), 0);
    const int32_t W = frame->m_width, H = frame->m_height, p = frame->m_pitch;
    EXPECT_EQ(W, access.PaddedWidth());
    EXPECT_EQ(H, access.PaddedHeight());
    const int32_t w = c.width, h = c.height;
    int32_t wrong = 0;
    // Luma: 0 right of the picture up to W, and below it up to 16 rows past the frame.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = w; x < W; ++x) wrong += frame->m_pY[y * p + x] != 0;
    for (int32_t y = h; y < H + 16; ++y)
        for (int32_t x = 0; x < p; ++x) wrong += frame->m_pY[y * p + x] != 0;
    // Chroma: 128 right of the picture and, over the whole pitch, in every
    // row below it to 8 rows below the frame.
    for (int32_t y = 0; y < h / 2; ++y)
      for (int32_t x = w / 2; x < W / 2; ++x) {
        wrong += frame->m_pU[y * p + x] != 128;
        wrong += frame->m_pV[y * p + x] != 128;
      }
    for (int32_t y = h / 2; y < H / 2 + 8; ++y)
      for (int32_t x = 0; x < p; ++x) wrong += frame->m_pU[y * p + x] != 128;
    EXPECT_EQ(wrong, 0) << c.width << "x" << c.height;
  }
}

// Two encoders given the same picture hold byte-identical frame blocks,
// borders and margins included; so does a reused frame.
TEST(InputPath, SameInputSameFrameBytes) {
  Watchdog watchdog(120);
  for (int32_t height : {144, 97}) {
    EncoderPtr first = MakeEncoder(Params(170, height));
    EncoderPtr second = MakeEncoder(Params(170, height));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    Picture other(170, height, 171, 85, 200);
    H264EncoderFrame* f2 = nullptr;
    ASSERT_EQ(second->AcquireInputFrame(&other.video, &f2), 0);
    std::memset(f2->m_pAllocated, 0xA5, f2->m_allocatedSize + 128);
    ReleaseInputFrame(&f2);
    Picture pic(170, height, 173, 87);
    H264EncoderFrame* f1 = nullptr;
    ASSERT_EQ(first->AcquireInputFrame(&pic.video, &f1), 0);
    ASSERT_EQ(second->AcquireInputFrame(&pic.video, &f2), 0);
    // Only the area inside the frame size is loaded; compare the picture
    // and its margins (the reused frame's outer border is the border of its
    // last reference picture, rewritten before it is read again).
    int32_t differ = 0;
    const int32_t p = f1->m_pitch;
    ASSERT_EQ(p, f2->m_pitch);
    for (int32_t y = 0; y < f1->m_height + 16; ++y)
      for (int32_t x = 0; x < f1->m_width; ++x) differ += f1->m_pY[y * p + x] != f2->m_pY[y * p + x];
    for (int32_t y = 0; y < f1->m_height / 2 + 8; ++y)
      for (int32_t x = 0; x < f1->m_width / 2; ++x) {
        differ += f1->m_pU[y * p + x] != f2->m_pU[y * p + x];
        differ += f1->m_pV[y * p + x] != f2->m_pV[y * p + x];
      }
    EXPECT_EQ(differ, 0) << height;
    // Two new frames: the whole block, borders included.
    EncoderPtr third = MakeEncoder(Params(170, height));
    H264EncoderFrame* f3 = nullptr;
    ASSERT_EQ(third->AcquireInputFrame(&pic.video, &f3), 0);
    EXPECT_TRUE(Planes(f1) == Planes(f3)) << height;
  }
}

// A frame handed out to be filled, once the caller has written the picture
// into it, holds the bytes of one the picture was loaded into, borders and
// margins included: new, and reused after a picture of other content.
TEST(InputPath, FilledFrameHoldsWhatALoadedOneHolds) {
  Watchdog watchdog(120);
  for (int32_t height : {144, 97}) {
    SCOPED_TRACE(height);
    EncoderPtr loading = MakeEncoder(Params(170, height));
    EncoderPtr filling = MakeEncoder(Params(170, height));
    ASSERT_NE(loading, nullptr);
    ASSERT_NE(filling, nullptr);
    Picture pic(170, height, 173, 87);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      H264EncoderFrame* loaded = nullptr;
      H264EncoderFrame* filled = nullptr;
      ASSERT_EQ(loading->AcquireInputFrame(&pic.video, &loaded), 0);
      ASSERT_EQ(filling->AcquireInputFrameToFill(&filled), 0);
      ASSERT_NE(filled, nullptr);
      EXPECT_EQ(filled->m_state, -1);
      EXPECT_EQ(filled->m_ePictureType, 255);
      EXPECT_EQ(filled->m_bCoded, 0);
      ASSERT_EQ(filled->m_picWidth, 170);
      ASSERT_EQ(filled->m_picHeight, height);
      const int32_t p = filled->m_pitch;
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < 170; ++x) filled->m_pY[y * p + x] = pic.Sample(0, x, y);
      for (int32_t y = 0; y < height / 2; ++y)
        for (int32_t x = 0; x < 85; ++x) {
          filled->m_pU[y * p + x] = pic.Sample(1, x, y);
          filled->m_pV[y * p + x] = pic.Sample(2, x, y);
        }
      EXPECT_TRUE(Planes(filled) == Planes(loaded));
      // Both frames come back with every byte changed, as a coded picture and
      // its borders would leave them, and are reused in the next round.
      std::memset(loaded->m_pAllocated, 0x5A, loaded->m_allocatedSize + 128);
      std::memset(filled->m_pAllocated, 0x5A, filled->m_allocatedSize + 128);
      ReleaseInputFrame(&loaded);
      ReleaseInputFrame(&filled);
    }
  }
}

TEST(InputPath, FrameStates) {
  Watchdog watchdog(60);
  EncoderPtr encoder = MakeEncoder(Params(64, 48));
  ASSERT_NE(encoder, nullptr);
  Picture pic(64, 48, 64, 32);
  H264EncoderFrame* a = nullptr;
  H264EncoderFrame* b = nullptr;
  ASSERT_EQ(encoder->AcquireInputFrame(&pic.video, &a), 0);
  ASSERT_EQ(encoder->AcquireInputFrame(&pic.video, &b), 0);
  EXPECT_NE(a, b);  // a loaded frame is not free

  // Queued: release leaves it and the caller's pointer alone.
  EXPECT_EQ(MarkInputFrameQueued(a), 0);
  EXPECT_EQ(a->m_state, -2);
  EXPECT_EQ(MarkInputFrameQueued(a), 0);
  EXPECT_EQ(a->m_state, -2);
  H264EncoderFrame* queued = a;
  EXPECT_EQ(ReleaseInputFrame(&queued), 0);
  EXPECT_EQ(queued, a);
  EXPECT_EQ(a->m_bCoded, 0);

  // Loaded, not queued: release gives it back; the next acquire reuses it.
  b->m_bShortTerm[0] = b->m_bShortTerm[1] = b->m_bLongTerm[0] = 1;
  H264EncoderFrame* released = b;
  EXPECT_EQ(ReleaseInputFrame(&released), 0);
  EXPECT_EQ(released, nullptr);
  EXPECT_EQ(b->m_bCoded, 1);
  EXPECT_EQ(b->m_bShortTerm[0] + b->m_bShortTerm[1] + b->m_bLongTerm[0], 0);
  H264EncoderFrame* c = nullptr;
  ASSERT_EQ(encoder->AcquireInputFrame(&pic.video, &c), 0);
  EXPECT_EQ(c, b);
  EXPECT_EQ(c->m_state, -1);
  EXPECT_EQ(c->m_bCoded, 0);

  // A state set by the picture loop is left alone by both.
  c->m_state = 5;
  EXPECT_EQ(MarkInputFrameQueued(c), 0);
  EXPECT_EQ(c->m_state, 5);
  H264EncoderFrame* accepted = c;
  EXPECT_EQ(ReleaseInputFrame(&accepted), 0);
  EXPECT_EQ(accepted, c);

  // Null pointers.
  EXPECT_EQ(MarkInputFrameQueued(nullptr), 0);
  EXPECT_EQ(ReleaseInputFrame(nullptr), 0);
  H264EncoderFrame* none = nullptr;
  EXPECT_EQ(ReleaseInputFrame(&none), 0);
  H264EncoderFrame* out = a;
  EXPECT_EQ(encoder->AcquireInputFrame(nullptr, &out), SWE_NULL_POINTER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(encoder->AcquireInputFrame(&pic.video, nullptr), SWE_NULL_POINTER);
  MediaData foreign;
  out = a;
  EXPECT_EQ(encoder->AcquireInputFrame(&foreign, &out), SWE_INVALID_PARAMS);
  EXPECT_EQ(out, nullptr);
  // A picture without planes is reported, and its frame stays free.
  VideoData empty;
  out = a;
  EXPECT_EQ(encoder->AcquireInputFrame(&empty, &out), SWE_NULL_POINTER);
  EXPECT_EQ(out, nullptr);
}

TEST(InputPath, ExhaustedFrameStoreGivesOutOfMemory) {
  Watchdog watchdog(60);
  swetest::TraceCapture trace;
  EncoderPtr encoder = MakeEncoder(Params(64, 48));
  ASSERT_NE(encoder, nullptr);
  EncoderTestAccess access(encoder.get());
  Picture pic(64, 48, 64, 32);
  H264EncoderFrame* first = nullptr;
  ASSERT_EQ(encoder->AcquireInputFrame(&pic.video, &first), 0);
  // A new frame takes the object, two array blocks and the planes.
  const char* texts[] = {"\nH264EncoderFrameList::InsertFrame: MY_NEW(H264EncoderFrame) returned NULL!",
                         "\nH264EncoderFrameList::InsertFrame: pFrm->allocate failed!",
                         "\nH264EncoderFrameList::InsertFrame: pFrm->allocate failed!",
                         "\nH264EncoderFrameList::InsertFrame: pFrm->allocate failed!"};
  for (long failAt = 1; failAt <= 4; ++failAt) {
    ResetAllocationCounters();
    const long live = Allocations().live;
    swetest::TraceCapture::Lines().clear();
    Allocations().failAt = failAt;
    H264EncoderFrame* frame = first;
    EXPECT_EQ(encoder->AcquireInputFrame(&pic.video, &frame), SWE_E_OUTOFMEMORY) << failAt;
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(Allocations().live, live) << failAt;
    ASSERT_EQ(swetest::TraceCapture::Lines().size(), 1u);
    EXPECT_EQ(swetest::TraceCapture::Lines()[0], texts[failAt - 1]);
    // The list is as it was: only the first frame.
    EXPECT_EQ(access.FrameList().Head(), first);
    EXPECT_EQ(access.FrameList().Tail(), first);
  }
  ResetAllocationCounters();
  H264EncoderFrame* frame = nullptr;
  EXPECT_EQ(encoder->AcquireInputFrame(&pic.video, &frame), 0);
  EXPECT_NE(frame, nullptr);
}

// The resize path runs only when the source size and the frame's picture
// size differ: each plane is resized linearly to the coded size, exactly as a
// direct resize of that plane gives it.
TEST(InputPath, PictureOfAnotherSizeIsResized) {
  Watchdog watchdog(60);
  swetest::TraceCapture trace;
  EncoderPtr encoder = MakeEncoder(Params(64, 48));
  ASSERT_NE(encoder, nullptr);
  EncoderTestAccess access(encoder.get());
  Picture pic(32, 24, 32, 16);
  access.InputDesc().width = 32;
  access.InputDesc().height = 24;
  H264EncoderFrame* frame = nullptr;
  ASSERT_EQ(encoder->AcquireInputFrame(&pic.video, &frame), 0);
  ASSERT_NE(frame, nullptr);
  ASSERT_FALSE(swetest::TraceCapture::Lines().empty());
  EXPECT_EQ(swetest::TraceCapture::Lines().back(), "\n264E Warning! resizing 32 x 24 to 64 x 48!");
  struct PlaneCase {
    int component;
    const uint8_t* dst;
    int32_t width, height;
  } planes[] = {{0, frame->m_pY, 64, 48}, {1, frame->m_pU, 32, 24}, {2, frame->m_pV, 32, 24}};
  for (const PlaneCase& c : planes) {
    const int32_t srcWidth = c.component == 0 ? 32 : 16;
    const int32_t srcHeight = c.component == 0 ? 24 : 12;
    std::vector<uint8_t> expected(static_cast<size_t>(c.width) * c.height);
    ASSERT_EQ(ResizePlane(pic.video.m_Planes[c.component], srcWidth, srcHeight, pic.video.m_Pitches[c.component],
                          PrimRect{0, 0, srcWidth, srcHeight}, expected.data(), c.width, c.width, c.height, 2.0, 2.0,
                          RESIZE_LINEAR),
              PRIM_OK);
    for (int32_t y = 0; y < c.height; ++y)
      EXPECT_EQ(0, memcmp(c.dst + static_cast<ptrdiff_t>(y) * frame->m_pitch, &expected[static_cast<size_t>(y) * c.width],
                          static_cast<size_t>(c.width)))
          << "component " << c.component << " row " << y;
  }
}

// A resize that fails is reported and the frame is not handed out with stale
// content: it stays free and is the one reused next.
TEST(InputPath, ResizeFailureIsReported) {
  Watchdog watchdog(60);
  swetest::TraceCapture trace;
  EncoderPtr encoder = MakeEncoder(Params(64, 48));
  ASSERT_NE(encoder, nullptr);
  EncoderTestAccess access(encoder.get());
  Picture pic(32, 24, 32, 16);
  access.InputDesc().width = 32;
  access.InputDesc().height = 24;
  H264EncoderFrame* frame = nullptr;
  resize_test_seam::FailAllocation(0);  // the resize's first work array
  const int32_t result = encoder->AcquireInputFrame(&pic.video, &frame);
  resize_test_seam::FailAllocation(-1);
  EXPECT_LT(result, 0);
  EXPECT_EQ(frame, nullptr);
  H264EncoderFrame* reusable = access.FrameList().Head();
  ASSERT_NE(reusable, nullptr);
  EXPECT_EQ(reusable->m_bCoded, 1);
  access.InputDesc().width = 64;
  access.InputDesc().height = 48;
  Picture full(64, 48, 64, 32);
  ASSERT_EQ(encoder->AcquireInputFrame(&full.video, &frame), 0);
  EXPECT_EQ(frame, reusable);
  EXPECT_EQ(CountMismatches(frame, full), 0);

  // The plane loader itself: the same failure for a direct call.
  H264PictureDescriptor source{};
  for (int32_t c = 0; c < 3; ++c) source.plane[c] = pic.video.m_Planes[c];
  resize_test_seam::FailAllocation(0);
  EXPECT_EQ(LoadPicturePlanes(32, 24, pic.pitch, 64, 48, &source, frame->m_pY, frame->m_pU, frame->m_pV,
                              frame->m_pitch),
            SWE_OPERATION_FAILED);
  resize_test_seam::FailAllocation(-1);
}

TEST(InputPath, PlaneCopyContract) {
  uint8_t src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t dst[12] = {};
  EXPECT_EQ(CopyPicturePlane(nullptr, 4, dst, 4, 3, 4), -1);
  EXPECT_EQ(CopyPicturePlane(src, 4, nullptr, 4, 3, 4), -1);
  EXPECT_EQ(CopyPicturePlane(src, 4, dst, 4, 0, 4), 0);
  EXPECT_EQ(dst[0], 0);
  // A negative common pitch copies the block that ends at the given row.
  EXPECT_EQ(CopyPicturePlane(src + 8, -4, dst + 8, -4, 3, 4), 0);
  EXPECT_EQ(std::memcmp(src, dst, 12), 0);
  uint8_t narrow[12] = {};
  EXPECT_EQ(CopyPicturePlane(src, 4, narrow, 4, 3, 2), 0);
  const uint8_t expected[12] = {1, 2, 0, 0, 5, 6, 0, 0, 9, 10, 0, 0};
  EXPECT_EQ(std::memcmp(narrow, expected, 12), 0);
}
