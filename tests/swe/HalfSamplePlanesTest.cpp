// The half-sample planes of a reference frame against the interpolation they
// stand in for: every quarter fraction's pair, averaged, is the interpolated
// block, in every processor slot and up to the farthest reads past the edges.
#include "mb/motion/Motion.h"
#include "sequence/H264EncoderFrame.h"
#include "sequence/PlaneBorder.h"

#include "dispatch/CpuDispatch.h"
#include "block/sad/Sad.h"
#include "mc/MotionCompensation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace SWE;

namespace {

// Restores the dispatch slot of the process.
struct SlotGuard {
  CpuDispatchSlot saved = g_cpuDispatchSlot.load();
  ~SlotGuard() { g_cpuDispatchSlot = saved; }
};

}  // namespace

TEST(HalfSamplePlanes, EveryFractionsPairAveragesToTheInterpolatedBlock) {
  SlotGuard guard;
  constexpr int32_t kWidth = 64, kHeight = 48;
  H264EncoderFrame frame;
  ASSERT_EQ(frame.Allocate(FrameSize{kWidth, kHeight}), SWE_OK);
  const int32_t P = frame.m_pitch;
  std::mt19937 random(29);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      // Mostly noise, with runs of the extremes that make the filter clip.
      const uint32_t r = random();
      frame.m_pY[y * P + x] = static_cast<uint8_t>((r >> 8) % 7 == 0 ? ((r & 1) ? 255 : 0) : r & 0xFF);
    }
  ExpandPlaneBorder(kLumaBorder, frame.m_pY, kWidth, kHeight, P);

  struct Size {
    int w, h;
  } const sizes[] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  // Block origins from 17 samples before the picture to 17 past its end
  // (less the block), the refinement's farthest reach, and inside.
  const int32_t origins[][2] = {{-17, -17}, {5, -17}, {-17, 9}, {21, 13}, {0, 0}, {kWidth + 1, kHeight + 1}};
  for (int slot = 0; slot < kCpuSlotCount; ++slot) {
    g_cpuDispatchSlot = static_cast<CpuDispatchSlot>(slot);
    ASSERT_TRUE(frame.BuildHalfSamplePlanes(kWidth / 16, kHeight / 16)) << slot;
    ASSERT_TRUE(frame.m_halfPlanesReady);
    const uint8_t* half[3] = {frame.m_pHalf[0], frame.m_pHalf[1], frame.m_pHalf[2]};
    for (const Size& s : sizes) {
      for (const auto& o : origins) {
        const int32_t x = o[0] > kWidth ? kWidth + 17 - s.w : o[0];
        const int32_t y = o[1] > kHeight ? kHeight + 17 - s.h : o[1];
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * P + x;
        for (int f = 0; f < 16; ++f) {
          const int fx = f & 3, fy = f >> 2;
          uint8_t expected[16 * 16];
          ASSERT_EQ(InterpolateLuma(frame.m_pY + at, P, expected, 16, fx, fy, s.w, s.h), PRIM_OK);
          const QuarterSamplePair pair = QuarterSamplePairOf(frame.m_pY, half, at, P, fx, fy);
          for (int r = 0; r < s.h; ++r)
            for (int c = 0; c < s.w; ++c) {
              const int average = (pair.a[r * P + c] + pair.b[r * P + c] + 1) >> 1;
              ASSERT_EQ(average, expected[r * 16 + c]) << "slot " << slot << " size " << s.w << "x" << s.h
                                                       << " at " << x << "," << y << " fraction " << fx << ","
                                                       << fy << " sample " << c << "," << r;
            }
          // The refinement's SAD of the pair is that of the block.
          uint32_t sad = 0, direct = 0;
          ASSERT_EQ(ComputeSadAverage(frame.m_pY, P, pair.a, pair.b, P, s.w, s.h, &sad), PRIM_OK);
          for (int r = 0; r < s.h; ++r)
            for (int c = 0; c < s.w; ++c) direct += static_cast<uint32_t>(std::abs(frame.m_pY[r * P + c] - expected[r * 16 + c]));
          ASSERT_EQ(sad, direct) << "slot " << slot;
        }
      }
    }
  }
}

TEST(HalfSamplePlanes, APictureTooWideForItsPitchOrWithoutPlanesIsRefused) {
  H264EncoderFrame frame;
  EXPECT_FALSE(frame.BuildHalfSamplePlanes(1, 1));  // nothing allocated
  EXPECT_FALSE(frame.m_halfPlanesReady);
  ASSERT_EQ(frame.Allocate(FrameSize{32, 32}), SWE_OK);
  EXPECT_FALSE(frame.BuildHalfSamplePlanes(frame.m_pitch / 16, 2));
  EXPECT_FALSE(frame.m_halfPlanesReady);
  EXPECT_TRUE(frame.BuildHalfSamplePlanes(2, 2));
}

// A new block reads as zero everywhere, also where freed memory is handed
// out again; bands filled in any order then leave every byte of the planes
// as one filling of the whole does, and a second filling writes only the
// samples it fills.
TEST(HalfSamplePlanes, BandsFilledInAnyOrderLeaveTheWholeBlockAsIfZeroedFirst) {
  constexpr int32_t kWidth = 64, kHeight = 48, kWidthMbs = kWidth / 16, kHeightMbs = kHeight / 16;
  H264EncoderFrame reference, frame;
  ASSERT_EQ(reference.Allocate(FrameSize{kWidth, kHeight}), SWE_OK);
  ASSERT_EQ(frame.Allocate(FrameSize{kWidth, kHeight}), SWE_OK);
  const int32_t P = frame.m_pitch;
  std::mt19937 random(7);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      reference.m_pY[y * P + x] = frame.m_pY[y * P + x] = static_cast<uint8_t>(random());
  ExpandPlaneBorder(kLumaBorder, reference.m_pY, kWidth, kHeight, P);
  ExpandPlaneBorder(kLumaBorder, frame.m_pY, kWidth, kHeight, P);

  ASSERT_TRUE(reference.AllocateHalfSamplePlanes(kWidthMbs, kHeightMbs));
  // The frame's block comes from memory a block of the same size filled and
  // gave back just before.
  const int64_t blockBytes = reference.m_halfBlockBytes;
  void* dirty = AlignedAlloc(static_cast<int32_t>(blockBytes));
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0xA5, static_cast<size_t>(blockBytes));
  AlignedFree(dirty);
  ASSERT_TRUE(frame.AllocateHalfSamplePlanes(kWidthMbs, kHeightMbs));
  ASSERT_EQ(frame.m_halfBlockBytes, blockBytes);
  int64_t nonZero = 0;
  for (int64_t i = 0; i < blockBytes; ++i) nonZero += frame.m_pHalfBlock[i] != 0;
  EXPECT_EQ(nonZero, 0);
  // The three planes follow each other, each from 32 rows above the picture.
  const ptrdiff_t planeBytes = frame.m_pHalf[1] - frame.m_pHalf[0];
  ASSERT_GE(planeBytes, static_cast<ptrdiff_t>(kHeight + 64) * P);
  ASSERT_EQ(frame.m_pHalf[2] - frame.m_pHalf[1], planeBytes);
  const ptrdiff_t above = static_cast<ptrdiff_t>(32) * P;
  reference.FillHalfSamplePlanes(kWidthMbs, kHeightMbs, 0, 1);
  for (int32_t band : {2, 0, 1}) frame.FillHalfSamplePlanes(kWidthMbs, kHeightMbs, band, 3);
  for (ptrdiff_t i = 0; i < 3 * planeBytes; ++i)
    ASSERT_EQ(frame.m_pHalf[0][i - above], reference.m_pHalf[0][i - above]) << "byte " << i;
  // A second filling (the frame a reference again) leaves the rest alone.
  std::memset(frame.m_pHalf[1] - above, 0xA5, static_cast<size_t>(planeBytes));
  frame.FillHalfSamplePlanes(kWidthMbs, kHeightMbs, 0, 1);
  EXPECT_EQ(frame.m_pHalf[1][-above], 0xA5);
}
