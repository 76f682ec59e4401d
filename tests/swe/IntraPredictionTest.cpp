// Intra predictions against a reference written here from the H.264
// equations, in the edge-array form (one line of neighbours from the bottom
// left sample round the corner to the top right), for every mode and every
// availability of the four neighbouring macroblocks.
#include "mb/IntraPrediction.h"
#include "mb/MbState.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace SWE;

namespace {

constexpr int kPitch = 64;
// Away from the picture's edges, so the neighbour samples on each side exist in memory even where
// a test declares them missing.
constexpr int kMbX = 16, kMbY = 16;  // the macroblock's place in the test picture

// States which neighbouring macroblocks count as present. The samples are there either way, so
// code that ignored these flags would read random values and fail.
struct Availability {
  bool left, top, topRight, topLeft;
};

// The fixed seed makes a failure repeatable.
std::vector<uint8_t> RandomPicture(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(kPitch * 48);
  for (uint8_t& v : p) v = static_cast<uint8_t>(rng());
  return p;
}

// Builds just the neighbour part of a slice state. The addresses 1 to 4 merely differ from -1,
// which means missing.
SliceMbState SliceWith(const Availability& a) {
  SliceMbState s;
  MbNeighbours& nb = s.cur.neighbours;
  nb.leftMbAddr = a.left ? 1 : -1;
  nb.topMbAddr = a.top ? 2 : -1;
  nb.topRightMbAddr = a.topRight ? 3 : -1;
  nb.topLeftMbAddr = a.topLeft ? 4 : -1;
  // Blocks are in raster order: the left macroblock touches with its right column 3, 7, 11, 15,
  // the upper one from its bottom row starting at 12, and the top left one with its last block,
  // 15.
  for (int r = 0; r < 4; ++r) nb.leftBlocks[r] = {nb.leftMbAddr, 4 * r + 3};
  nb.topBlock = {nb.topMbAddr, 12};
  nb.topRightBlock = {nb.topRightMbAddr, 12};
  nb.topLeftBlock = {nb.topLeftMbAddr, 15};
  return s;
}

// Reference of one 4x4 block at raster index r (coding index k); false when
// the standard does not allow the mode with these neighbours.
bool Reference4x4(const uint8_t* pic, const Availability& a, int k, int mode, uint8_t* out) {
  // The table turns a coding index into a raster index: coding block 2 is raster block 4, the
  // first of the second row.
  const int r = LumaBlockCodingOrder[k];
  const int bx = kMbX + 4 * (r % 4), by = kMbY + 4 * (r / 4);
  const bool left = r % 4 != 0 || a.left;
  const bool top = r >= 4 || a.top;
  // The corner sample belongs to the top left macroblock for block 0, to the upper one for the
  // rest of the top row, to the left one for the rest of the left column, and else to this
  // macroblock.
  const bool corner = r == 0 ? a.topLeft : r < 4 ? a.top : r % 4 == 0 ? a.left : true;
  // Block r - 3 lies above and to the right of r. The table is its own inverse, so it also gives
  // that block's coding index. Raster 4 (coding 2) has raster 1 (coding 1) there, which is done
  // already; raster 5 (coding 3) has raster 2 (coding 4), which is not. Below the first row, the
  // last column would need the macroblock to the right, which is coded later.
  bool topRight;
  if (r < 4) topRight = r == 3 ? a.topRight : a.top;
  else if (r % 4 == 3) topRight = false;
  else topRight = LumaBlockCodingOrder[r - 3] < k;  // coded earlier in this macroblock
  auto P = [&](int x, int y) -> int { return pic[(by + y) * kPitch + bx + x]; };
  // E: L3 L2 L1 L0 corner T0..T7, then T7 once more (the end of the line).
  int E[14];
  for (int i = 0; i < 4; ++i) E[i] = left ? P(-1, 3 - i) : 0;
  E[4] = corner ? P(-1, -1) : 0;
  // When only the four samples to the top right are missing, T3 stands in for them, as the
  // standard prescribes.
  for (int i = 0; i < 8; ++i) E[5 + i] = top ? (i < 4 || topRight ? P(i, -1) : P(3, -1)) : 0;
  // Lets F(12) work at the end of the line: it yields (T6 + 3 * T7 + 2) >> 2, the standard's
  // special case for the last sample of mode 3.
  E[13] = E[12];
  // F smooths over three samples centred on c; H averages samples i and i + 1.
  auto F = [&](int c) { return (E[c - 1] + 2 * E[c] + E[c + 1] + 2) >> 2; };
  auto H = [&](int i) { return (E[i] + E[i + 1] + 1) >> 1; };
  int Lx[8];  // left column extended downwards by its last sample
  for (int i = 0; i < 8; ++i) Lx[i] = left ? P(-1, i < 4 ? i : 3) : 0;
  // One row per mode, with the columns left, top and corner. DC needs none, as it adapts to what
  // is present.
  const bool needs[9][3] = {{false, true, false}, {true, false, false}, {false, false, false},
                            {false, true, false}, {true, true, true},   {true, true, true},
                            {true, true, true},   {false, true, false}, {true, false, false}};
  if ((needs[mode][0] && !left) || (needs[mode][1] && !top) || (needs[mode][2] && !corner)) return false;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      int v = 0;
      switch (mode) {
        case 0: v = E[5 + x]; break;
        case 1: v = E[3 - y]; break;
        case 2: {
          int st = 0, sl = 0;
          for (int i = 0; i < 4; ++i) st += E[5 + i], sl += E[3 - i];
          // Both sides average eight samples, one side four, and neither gives the mid value 128.
          v = left && top ? (st + sl + 4) >> 3 : left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
          break;
        }
        case 3: v = F(6 + x + y); break;
        case 4: v = F(4 + x - y); break;
        case 5: {
          // Even z lies halfway between two samples of the top line and odd z on one of them. At
          // -1 the filter sits on the corner, and below that it runs down the left column: x = 0,
          // y = 2 gives F(3), centred on L0.
          const int z = 2 * x - y;
          v = z >= 0 ? ((z & 1) ? F(4 + x - (y >> 1)) : H(4 + x - (y >> 1))) : z == -1 ? F(4) : F(5 - y);
          break;
        }
        case 6: {
          // Mode 5 with the axes swapped: x = 2, y = 0 gives F(5), centred on T0.
          const int z = 2 * y - x;
          v = z >= 0 ? ((z & 1) ? F(4 - y + (x >> 1)) : H(3 - y + (x >> 1))) : z == -1 ? F(4) : F(3 + x);
          break;
        }
        case 7: v = (y & 1) ? F(6 + x + (y >> 1)) : H(5 + x + (y >> 1)); break;
        default: {
          // The highest index read is 6, at x = 3, y = 3, where the extended column returns L3 as
          // the standard asks.
          const int i = y + (x >> 1);
          v = ((x + 2 * y) & 1) ? (Lx[i] + 2 * Lx[i + 1] + Lx[i + 2] + 2) >> 2 : (Lx[i] + Lx[i + 1] + 1) >> 1;
          break;
        }
      }
      out[y * 4 + x] = static_cast<uint8_t>(v);
    }
  }
  return true;
}

int Clip(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Intra_16x16 (size 16) and chroma (size 8) reference; chroma modes are
// renumbered to the luma meaning by the caller.
bool ReferenceMb(const uint8_t* pic, int size, bool top, bool left, bool corner, int lumaMode, uint8_t* out) {
  auto P = [&](int x, int y) -> int { return pic[(kMbY + y) * kPitch + kMbX + x]; };
  if ((lumaMode == 0 && !top) || (lumaMode == 1 && !left) || (lumaMode == 3 && !(top && left && corner)))
    return false;
  const int half = size / 2;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int v = 0;
      if (lumaMode == 0) v = P(x, -1);
      else if (lumaMode == 1) v = P(-1, y);
      else if (lumaMode == 3) {
        int h = 0, vv = 0;
        // The last step, i = half - 1, reads position -1 in both differences, which is why this
        // mode needs the corner.
        for (int i = 0; i < half; ++i) {
          h += (i + 1) * (P(half + i, -1) - P(half - 2 - i, -1));
          vv += (i + 1) * (P(-1, half + i) - P(-1, half - 2 - i));
        }
        // Both scales go with the shift by 6 below; the smaller chroma block has shorter sums and
        // so a larger factor.
        const int scale = size == 16 ? 5 : 34;
        const int b = (scale * h + 32) >> 6, c = (scale * vv + 32) >> 6;
        const int a = 16 * (P(-1, size - 1) + P(size - 1, -1));
        v = Clip((a + b * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5);
      } else if (size == 16) {
        // A missing side is summed as well, but the choice below leaves its sum out.
        int st = 0, sl = 0;
        for (int i = 0; i < 16; ++i) st += P(i, -1), sl += P(-1, i);
        v = top && left ? (st + sl + 16) >> 5 : top ? (st + 8) >> 4 : left ? (sl + 8) >> 4 : 128;
      } else {
        // Chroma DC per 4x4 block (xO, yO) as the standard chooses the sides.
        const int xo = x / 4 * 4, yo = y / 4 * 4;
        int st = 0, sl = 0;
        for (int i = 0; i < 4; ++i) st += P(xo + i, -1), sl += P(-1, yo + i);
        // Blocks on the diagonal use both sides. The top right block prefers the samples above and
        // the bottom left one those to the left, each falling back to the other side.
        if ((xo == 0 && yo == 0) || (xo > 0 && yo > 0)) {
          v = top && left ? (st + sl + 4) >> 3 : left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
        } else if (xo > 0) {
          v = top ? (st + 2) >> 2 : left ? (sl + 2) >> 2 : 128;
        } else {
          v = left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
        }
      }
      out[y * size + x] = static_cast<uint8_t>(v);
    }
  }
  return true;
}

}  // namespace

TEST(IntraPrediction, Every4x4ModeOfEveryBlockMatchesTheReference) {
  int compared = 0;
  for (int combo = 0; combo < 16; ++combo) {
    // The four bits of combo run through all 16 combinations of present neighbours.
    const Availability a{(combo & 1) != 0, (combo & 2) != 0, (combo & 4) != 0, (combo & 8) != 0};
    const std::vector<uint8_t> pic = RandomPicture(100 + combo);
    const SliceMbState slice = SliceWith(a);
    for (int k = 0; k < 16; ++k) {
      const int r = LumaBlockCodingOrder[k];
      const uint8_t* block = pic.data() + (kMbY + 4 * (r / 4)) * kPitch + kMbX + 4 * (r % 4);
      Intra4x4EdgeSamples edges;
      // All three pointer and pitch pairs refer to the same picture here, so the edges come from
      // the samples the reference reads.
      LoadIntra4x4Edges(edges, slice, block, kPitch, block, kPitch, block, kPitch, k);
      for (int mode = 0; mode < 9; ++mode) {
        uint8_t expected[16];
        if (!Reference4x4(pic.data(), a, k, mode, expected)) continue;
        // The prediction is written with 16 bytes from row to row, while the reference packs its
        // rows by 4.
        uint8_t got[4 * 16];
        PredictIntra4x4(edges, mode, got);
        for (int i = 0; i < 16; ++i)
          ASSERT_EQ(got[(i / 4) * 16 + i % 4], expected[i])
              << "availability " << combo << " block " << k << " mode " << mode << " sample " << i;
        ++compared;
      }
    }
  }
  // Guards against a reference that rejects nearly everything: DC alone accounts for 16 * 16
  // comparisons, and three times that must be exceeded.
  EXPECT_GT(compared, 16 * 16 * 3);
}

TEST(IntraPrediction, FirstBlockWithoutNeighboursPredicts128) {
  const std::vector<uint8_t> pic = RandomPicture(7);
  // Random samples surround the block, so 128 shows that the missing neighbours were not used.
  const SliceMbState slice = SliceWith({false, false, false, false});
  Intra4x4EdgeSamples edges;
  const uint8_t* block = pic.data() + kMbY * kPitch + kMbX;
  LoadIntra4x4Edges(edges, slice, block, kPitch, block, kPitch, block, kPitch, 0);
  uint8_t got[64];
  PredictIntra4x4(edges, 2, got);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[(i / 4) * 16 + i % 4], 128);
}

TEST(IntraPrediction, LumaMacroblockModesMatchTheReference) {
  for (int combo = 0; combo < 8; ++combo) {
    // Three flags suffice, as these modes do not use the top right macroblock. Here bit 0 is top
    // and bit 1 left, the reverse of the 4x4 test.
    const bool top = combo & 1, left = combo & 2, corner = combo & 4;
    const std::vector<uint8_t> pic = RandomPicture(200 + combo);
    const uint8_t* mb = pic.data() + kMbY * kPitch + kMbX;
    for (int mode = 0; mode < 4; ++mode) {
      uint8_t expected[256];
      if (!ReferenceMb(pic.data(), 16, top, left, corner, mode, expected)) continue;
      uint8_t got[256];
      PredictIntra16x16(mode, mb, kPitch, {top, left, corner}, got);
      for (int i = 0; i < 256; ++i) ASSERT_EQ(got[i], expected[i]) << "combo " << combo << " mode " << mode;
    }
  }
}

TEST(IntraPrediction, ChromaModesMatchTheReference) {
  const int lumaMeaning[4] = {2, 1, 0, 3};  // chroma DC, horizontal, vertical, plane
  for (int combo = 0; combo < 8; ++combo) {
    const bool top = combo & 1, left = combo & 2, corner = combo & 4;
    const std::vector<uint8_t> pic = RandomPicture(300 + combo);
    const uint8_t* mb = pic.data() + kMbY * kPitch + kMbX;
    for (int mode = 0; mode < 4; ++mode) {
      uint8_t expected[64];
      // The reference takes the mode in luma numbering and the tested function in chroma
      // numbering, so only this call goes through the table.
      if (!ReferenceMb(pic.data(), 8, top, left, corner, lumaMeaning[mode], expected)) continue;
      uint8_t got[8 * 16];
      PredictIntraChroma(mode, mb, kPitch, {top, left, corner}, got);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(got[(i / 8) * 16 + i % 8], expected[i]) << "combo " << combo << " mode " << mode;
    }
  }
}

TEST(IntraPrediction, PlanePredictionClipsAStrongGradient) {
  std::vector<uint8_t> pic(kPitch * 48, 0);
  for (int i = 0; i < 16; ++i) {
    // A step from 0 to 255 along both edges gives h = 36 * 255 = 9180 and a slope of (5 * 9180 +
    // 32) >> 6 = 717 each way.
    pic[(kMbY - 1) * kPitch + kMbX + i] = static_cast<uint8_t>(i < 8 ? 0 : 255);
    pic[(kMbY + i) * kPitch + kMbX - 1] = static_cast<uint8_t>(i < 8 ? 0 : 255);
  }
  uint8_t got[256];
  PredictIntra16x16Plane(kPitch, pic.data() + kMbY * kPitch + kMbX, got);
  // Before clipping, the first sample is (8160 - 2 * 7 * 717 + 16) >> 5, which is negative, and
  // the last (8160 + 2 * 8 * 717 + 16) >> 5 = 614, so both ends of the range are tested.
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[255], 255);
}
