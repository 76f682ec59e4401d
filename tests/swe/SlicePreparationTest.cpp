/*
 * Tests the state set up around the coding of a picture: slice sizes and labels, QPs, the
 * macroblock offset and edge tables, and the borders added to reference pictures. CurrentFrame
 * plays the part of the picture loop and has to run before Prepare, which fills the tables;
 * PadReferenceBorders comes after Prepare. For a field pair, FieldIndex is set before each of the
 * two Prepare calls. The expected values are computed separately in the tests, from positions or
 * by a plain sample-by-sample extension.
 */
#include "EncoderTestAccess.h"
#include "sequence/PlaneBorder.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <vector>

using namespace SWE;
using swetest::EncoderPtr;
using swetest::MakeEncoder;
using swetest::Params;

namespace {

// A frame of the encoder to prepare slices for, as the picture loop would
// set it up.
H264EncoderFrame* CurrentFrame(H264VideoEncoder* encoder, uint8_t structure) {
  // Returns null when no input frame can be acquired, so callers assert on the result. The frame
  // is left at its first pass; a test that wants the second field sets FieldIndex to 1 itself and
  // calls Prepare again.
  EncoderTestAccess a(encoder);
  std::vector<uint8_t> y(static_cast<size_t>(encoder->Params().width) * encoder->Params().height, 50);
  // One buffer serves as both chroma planes, at half the luma pitch.
  std::vector<uint8_t> uv(y.size() / 4 + 1, 128);
  VideoData picture;
  picture.m_Planes[0] = y.data();
  picture.m_Planes[1] = picture.m_Planes[2] = uv.data();
  picture.m_Pitches[0] = encoder->Params().width;
  picture.m_Pitches[1] = picture.m_Pitches[2] = encoder->Params().width / 2;
  H264EncoderFrame* frame = nullptr;
  if (encoder->AcquireInputFrame(&picture, &frame) != 0) return nullptr;
  frame->m_picStructCoded = structure;
  // An MBAFF picture is referenced as a frame; only the field pair keeps its field structure here.
  frame->m_picStructRef = structure == PICSTRUCT_TOP_FIELD ? PICSTRUCT_TOP_FIELD : PICSTRUCT_FRAME;
  // The parity for each pass: top then bottom field for a field pair, 0 twice for the other
  // structures.
  frame->m_fieldParity[0] = 0;
  frame->m_fieldParity[1] = structure == PICSTRUCT_TOP_FIELD ? 1 : 0;
  a.CurrentFrame() = frame;
  a.FieldIndex() = 0;
  a.SliceHeader().MbaffFrameFlag = structure == PICSTRUCT_MBAFF ? 1 : 0;
  return frame;
}

// Labels expected for n macroblocks in `slices` slices of `per` each, the
// last one taking the rest.
std::vector<int16_t> ExpectedLabels(int32_t n, int32_t slices, int32_t per) {
  std::vector<int16_t> labels(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    // Labels past the last slice are pulled back to it. With 99 macroblocks in 4 slices of 24,
    // macroblock 96 gives 96 / 24 = 4 and becomes 3, so the last slice holds 27. A size of zero
    // puts everything in the last slice and avoids the division.
    const int32_t s = per > 0 ? i / per : slices - 1;
    labels[static_cast<size_t>(i)] = static_cast<int16_t>(s < slices - 1 ? s : slices - 1);
  }
  return labels;
}

}  // namespace

TEST(SlicePreparation, SliceSizesAndLabels) {
  Watchdog watchdog(180);
  struct Case {
    int32_t width, height, structure;
    uint8_t picStruct;
    int16_t slices;
    // MBAFF slices hold whole macroblock pairs. 1920x1088 has 8160 macroblocks or 4080 pairs; over
    // 7 slices that is 582 pairs with 6 left, hence 1164 and 12 rather than 8160 / 7 = 1165.
    int32_t perSlice, remainder;
  } cases[] = {
      {1280, 720, 0, PICSTRUCT_FRAME, 4, 900, 0},
      {1920, 1088, 0, PICSTRUCT_FRAME, 3, 2720, 0},
      {1920, 1088, 2, PICSTRUCT_MBAFF, 6, 1360, 0},
      {1920, 1088, 2, PICSTRUCT_MBAFF, 7, 1164, 12},
      {176, 144, 0, PICSTRUCT_FRAME, 4, 24, 3},
      {176, 144, 1, PICSTRUCT_TOP_FIELD, 2, 27, 1},  // padded to 160 rows: 55 per field
  };
  for (const Case& c : cases) {
    EncoderPtr encoder = MakeEncoder(Params(c.width, c.height, c.slices, c.structure));
    ASSERT_NE(encoder, nullptr) << c.width << " " << c.slices;
    EncoderTestAccess a(encoder.get());
    H264EncoderFrame* frame = CurrentFrame(encoder.get(), c.picStruct);
    ASSERT_NE(frame, nullptr);
    // Read before Prepare, which halves the height in macroblocks for a field pair.
    const int32_t frameHeight = a.HeightInMbs();
    ASSERT_EQ(a.Prepare(1), SWE_OK);
    EXPECT_EQ(a.MbsPerSlice(), c.perSlice) << c.width << " " << c.slices;
    EXPECT_EQ(a.MbsRemainder(), c.remainder) << c.width << " " << c.slices;
    const bool fieldPair = c.picStruct == PICSTRUCT_TOP_FIELD;
    // The macroblocks of one pass: half the frame for a field pair.
    const int32_t n = a.WidthInMbs() * frameHeight / (fieldPair ? 2 : 1);
    EXPECT_EQ(a.HeightInMbs(), fieldPair ? frameHeight / 2 : frameHeight);
    const std::vector<int16_t> expected = ExpectedLabels(n, c.slices, c.perSlice);
    int32_t wrong = 0;
    for (int32_t i = 0; i < n; ++i) wrong += frame->m_pMBInfo[i].sliceNum != expected[static_cast<size_t>(i)];
    // During the first pass the second field's macroblocks carry the slice count as their label,
    // one above the highest label in use, so they match no slice of the first field.
    if (fieldPair)
      for (int32_t i = n; i < 2 * n; ++i) wrong += frame->m_pMBInfo[i].sliceNum != c.slices;
    EXPECT_EQ(wrong, 0) << c.width << " " << c.slices;
    // The second pass of a field pair relabels nothing and restores the height.
    if (fieldPair) {
      a.FieldIndex() = 1;
      ASSERT_EQ(a.Prepare(1), SWE_OK);
      // The second Prepare must not halve the height again; it stays at the field height until
      // PadReferenceBorders.
      EXPECT_EQ(a.HeightInMbs(), frameHeight / 2);
      encoder->PadReferenceBorders();
      EXPECT_EQ(a.HeightInMbs(), frameHeight);
    }
  }
}

TEST(SlicePreparation, SliceAndMacroblockQps) {
  // 64x64 gives 4 x 4 macroblocks, so each field has 8.
  H264EncoderParams p = Params(64, 64, 3, 1);
  p.qp = 30;
  EncoderPtr encoder = MakeEncoder(p);
  ASSERT_NE(encoder, nullptr);
  EncoderTestAccess a(encoder.get());
  ASSERT_NE(CurrentFrame(encoder.get(), PICSTRUCT_TOP_FIELD), nullptr);
  for (int32_t s = 0; s < 3; ++s) {
    // Leftover counts from an earlier picture, which Prepare has to clear.
    a.Slices()[s].m_MbCount = 9;
    a.Slices()[s].m_IntraMbCount = 9;
  }
  // Set on slice 0 alone, yet expected on all three below: Prepare spreads the first slice's
  // delta, and each slice QP becomes 30 - 4 = 26.
  a.Slices()[0].m_SliceQpDelta = -4;
  ASSERT_EQ(a.Prepare(1), SWE_OK);
  for (int32_t s = 0; s < 3; ++s) {
    EXPECT_EQ(a.Slices()[s].m_SliceQpDelta, -4);
    EXPECT_EQ(a.Slices()[s].m_SliceQp, 26);
    EXPECT_EQ(a.Slices()[s].m_MbCount, 0);
    EXPECT_EQ(a.Slices()[s].m_IntraMbCount, 0);
  }
  // First field: macroblocks 0..7 get the QP, the second field's not yet.
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(a.MbStates()[i][15], i < 8 ? 26 : 0) << i;
  a.FieldIndex() = 1;
  ASSERT_EQ(a.Prepare(1), SWE_OK);
  for (int32_t i = 8; i < 16; ++i) EXPECT_EQ(a.MbStates()[i][15], 26) << i;
}

// Offsets against a direct computation of each macroblock's position, in a
// picture of 3 x 4 macroblocks.
TEST(SlicePreparation, MacroblockOffsetsInEveryMode) {
  EncoderPtr encoder = MakeEncoder(Params(48, 64, 1, 1));
  ASSERT_NE(encoder, nullptr);
  EncoderTestAccess a(encoder.get());
  ASSERT_NE(CurrentFrame(encoder.get(), PICSTRUCT_TOP_FIELD), nullptr);
  // Taken before Prepare, so H is the frame height of 4 and the loop below covers both fields.
  const int32_t W = a.WidthInMbs(), H = a.HeightInMbs(), P = a.LumaPitch();
  ASSERT_EQ(W, 3);
  ASSERT_EQ(H, 4);
  ASSERT_EQ(a.Prepare(1), SWE_OK);
  // One record holds the offsets for all three layouts, so the frame and MBAFF values are checked
  // although the picture is a field pair.
  const MbOffsetRecord* rec = a.MbOffsets();
  for (int32_t i = 0; i < W * H; ++i) {
    const int32_t x = i % W, r = i / W;
    EXPECT_EQ(rec[i].lumaFrame, 16 * P * r + 16 * x) << i;
    // Chroma rows are stepped with the luma pitch, so the chroma planes share it.
    EXPECT_EQ(rec[i].chromaFrame, 8 * P * r + 8 * x) << i;
    // Field pair: the first field's rows, then the second's, each field line
    // two frame lines apart.
    const int32_t parity = r < H / 2 ? 0 : 1;
    // Macroblock 7 has x = 1 and r = 2, so it is in the second field's first row: parity 1, fr 0,
    // and lumaField is P + 16.
    const int32_t fr = r % (H / 2);
    EXPECT_EQ(rec[i].lumaField, parity * P + 32 * P * fr + 16 * x) << i;
    EXPECT_EQ(rec[i].chromaField, parity * P + 16 * P * fr + 8 * x) << i;
    // MBAFF: pairs in raster order, top then bottom macroblock of each pair.
    const int32_t pair = i / 2, bottom = i & 1, pr = pair / W, pc = pair % W;
    // Here macroblock 7 is the bottom one of pair 3, at pair row 1 and column 0. As a frame
    // macroblock it starts 16 lines below its pair, at 32P + 16P = 48P; as a field macroblock one
    // line below, at 33P.
    EXPECT_EQ(rec[i].lumaPairFrame, 32 * P * pr + 16 * pc + 16 * P * bottom) << i;
    EXPECT_EQ(rec[i].lumaPairField, 32 * P * pr + 16 * pc + P * bottom) << i;
    EXPECT_EQ(rec[i].chromaPairFrame, 16 * P * pr + 8 * pc + 8 * P * bottom) << i;
    EXPECT_EQ(rec[i].chromaPairField, 16 * P * pr + 8 * pc + P * bottom) << i;
  }
}

// The entries of edge are for the left, right, top and bottom side in that order: 16 where the
// macroblock touches that side of the picture, 31 elsewhere. The 16x16 case has a single
// macroblock touching all four.
TEST(SlicePreparation, EdgeDistances) {
  struct Case {
    int32_t width, height, structure;
    uint8_t picStruct;
  } cases[] = {{32, 32, 0, PICSTRUCT_FRAME}, {16, 16, 0, PICSTRUCT_FRAME}, {48, 64, 1, PICSTRUCT_TOP_FIELD},
               {80, 48, 0, PICSTRUCT_FRAME}};
  for (const Case& c : cases) {
    EncoderPtr encoder = MakeEncoder(Params(c.width, c.height, 1, c.structure));
    ASSERT_NE(encoder, nullptr);
    EncoderTestAccess a(encoder.get());
    ASSERT_NE(CurrentFrame(encoder.get(), c.picStruct), nullptr);
    const int32_t W = a.WidthInMbs(), frameRows = a.HeightInMbs();
    ASSERT_EQ(a.Prepare(1), SWE_OK);
    const int32_t R = c.picStruct == PICSTRUCT_TOP_FIELD ? frameRows / 2 : frameRows;
    for (int32_t i = 0; i < W * frameRows; ++i) {
      // Rows are counted within a field, so the second field has a top and bottom edge of its own.
      // With W = 3 and R = 2, macroblock 6 is in row 2, which becomes y = 0 and a top edge.
      const int32_t x = i % W, y = (i / W) % R;
      const uint8_t* e = a.MbOffsets()[i].edge;
      EXPECT_EQ(e[0], x == 0 ? 16 : 31) << c.width << " " << i;
      EXPECT_EQ(e[1], x == W - 1 ? 16 : 31) << c.width << " " << i;
      EXPECT_EQ(e[2], y == 0 ? 16 : 31) << c.width << " " << i;
      EXPECT_EQ(e[3], y == R - 1 ? 16 : 31) << c.width << " " << i;
    }
  }
}

namespace {

// Reference of the border extension: every position outside the picture
// takes the nearest picture sample.
void ReferenceExpand(std::vector<uint8_t>& buffer, ptrdiff_t origin, int32_t n, int32_t w, int32_t h, int32_t pitch) {
  // Samples are read from a copy, so the result does not depend on the order of the writes. The
  // caller's buffer must have room for n samples on each side of the picture.
  const std::vector<uint8_t> before = buffer;
  for (int32_t y = -n; y < h + n; ++y)
    for (int32_t x = -n; x < w + n; ++x) {
      // Clamps to the picture: for w = 64, x = -5 reads column 0 and x = 70 reads column 63.
      // Positions inside map to themselves and stay unchanged.
      const int32_t sx = x < 0 ? 0 : (x >= w ? w - 1 : x);
      const int32_t sy = y < 0 ? 0 : (y >= h ? h - 1 : y);
      buffer[static_cast<size_t>(origin + y * pitch + x)] = before[static_cast<size_t>(origin + sy * pitch + sx)];
    }
}

}  // namespace

TEST(PictureBorders, ExpandPlaneBorderMatchesReference) {
  struct Case {
    int32_t n, width, height, pitch;
  } cases[] = {{32, 64, 48, 160}, {16, 40, 24, 96}, {32, 16, 16, 96}, {16, 8, 4, 48}};
  for (const Case& c : cases) {
    // One spare row above and one below the border, and spare columns left and right of it, for 64
    // in a pitch of 160 these are 48 - 32 = 16. Since whole buffers are compared, a write beyond
    // the border shows up as a difference.
    const int32_t rows = c.height + 2 * c.n + 2;
    std::vector<uint8_t> buffer(static_cast<size_t>(rows) * c.pitch, 0);
    for (size_t k = 0; k < buffer.size(); ++k) buffer[k] = static_cast<uint8_t>(k * 7 + 3);
    const ptrdiff_t origin = static_cast<ptrdiff_t>(c.n + 1) * c.pitch + (c.pitch - c.width) / 2;
    buffer[static_cast<size_t>(origin)] = 200;  // the corner sample
    std::vector<uint8_t> expected = buffer;
    ReferenceExpand(expected, origin, c.n, c.width, c.height, c.pitch);
    // In parts, as the loop filter's rows extend a plane: bands of four
    // rows as they become final, the rows above after the first band and
    // the rows below after the last.
    std::vector<uint8_t> banded = buffer;
    // With a height of 4 a single band is both the first and the last.
    for (int32_t row = 0; row < c.height; row += 4) {
      ExpandPlaneSides(c.n, banded.data() + origin, c.width, c.pitch, row, row + 4 < c.height ? row + 4 : c.height);
      if (row == 0) ExpandPlaneTop(c.n, banded.data() + origin, c.width, c.pitch);
    }
    ExpandPlaneBottom(c.n, banded.data() + origin, c.width, c.height, c.pitch);
    EXPECT_EQ(banded, expected) << c.n << " " << c.width;
    // Extends buffer in place, so it comes after the banded copy and the expected result have been
    // taken from it.
    ExpandPlaneBorder(c.n, buffer.data() + origin, c.width, c.height, c.pitch);
    EXPECT_EQ(buffer, expected) << c.n << " " << c.width;
    // The top left corner block is checked against the known sample directly, without relying on
    // ReferenceExpand.
    for (int32_t y = -c.n; y < 0; ++y)
      for (int32_t x = -c.n; x < 0; ++x) EXPECT_EQ(buffer[static_cast<size_t>(origin + y * c.pitch + x)], 200);
  }
}

namespace {

// The frame block as the reference extension of each plane would leave it.
std::vector<uint8_t> ExpectedBorders(const H264EncoderFrame* f, int32_t W, int32_t H, uint8_t structure,
                                     int32_t parity) {
  // Works on a copy of the frame's memory, over the same range that Scribble fills and the test
  // compares, so stray writes outside the planes are noticed too.
  std::vector<uint8_t> block(f->m_pAllocated, f->m_pAllocated + f->m_allocatedSize + 128);
  // Turns a plane pointer into its offset in the block, which is what ReferenceExpand takes as
  // origin.
  auto at = [&](const uint8_t* plane) { return plane - f->m_pAllocated; };
  const int32_t P = f->m_pitch;
  if (structure == PICSTRUCT_FRAME) {
    ReferenceExpand(block, at(f->m_pY), 32, 16 * W, 16 * H, P);
    ReferenceExpand(block, at(f->m_pU), 16, 8 * W, 8 * H, P);
    ReferenceExpand(block, at(f->m_pV), 16, 8 * W, 8 * H, P);
  } else if (structure == PICSTRUCT_TOP_FIELD) {
    // One field only: it starts at its own first line, has half the rows and steps two frame lines
    // at a time. Lines of the other parity keep their bytes, and 32 border rows of a field span 64
    // frame lines.
    ReferenceExpand(block, at(f->m_pY) + parity * P, 32, 16 * W, 8 * H, 2 * P);
    ReferenceExpand(block, at(f->m_pU) + parity * P, 16, 8 * W, 4 * H, 2 * P);
    ReferenceExpand(block, at(f->m_pV) + parity * P, 16, 8 * W, 4 * H, 2 * P);
  } else {
    for (int32_t b = 0; b < 2; ++b) {
      ReferenceExpand(block, at(f->m_pY) + b * P, 32, 16 * W, 8 * H, 2 * P);
      ReferenceExpand(block, at(f->m_pU) + b * P, 16, 8 * W, 4 * H, 2 * P);
      ReferenceExpand(block, at(f->m_pV) + b * P, 16, 8 * W, 4 * H, 2 * P);
    }
  }
  return block;
}

// Multiples of 13 alone would repeat every 256 bytes; adding k / 251 shifts the pattern, so that
// samples taken from a wrong line tend to differ.
void Scribble(H264EncoderFrame* f) {
  for (uint32_t k = 0; k < f->m_allocatedSize + 128; ++k) f->m_pAllocated[k] = static_cast<uint8_t>(k * 13 + k / 251);
}

}  // namespace

// A refKind of 0 must leave the picture's bytes alone, while 1 and 2 both get borders. The
// structure decides whether lines are extended as a frame, as one field per pass, or as two fields
// at once.
TEST(PictureBorders, ReferencePicturesExtendedByStructure) {
  Watchdog watchdog(120);
  struct Case {
    int32_t structure;
    uint8_t picStruct;
    int32_t refKind;
  } cases[] = {{0, PICSTRUCT_FRAME, 1},     {0, PICSTRUCT_FRAME, 2},  {0, PICSTRUCT_FRAME, 0},
               {1, PICSTRUCT_TOP_FIELD, 1}, {2, PICSTRUCT_MBAFF, 1},  {1, PICSTRUCT_TOP_FIELD, 0}};
  for (const Case& c : cases) {
    EncoderPtr encoder = MakeEncoder(Params(80, 64, 1, c.structure));
    ASSERT_NE(encoder, nullptr);
    EncoderTestAccess a(encoder.get());
    H264EncoderFrame* f = CurrentFrame(encoder.get(), c.picStruct);
    ASSERT_NE(f, nullptr);
    // Full frame size, read before Prepare; ExpectedBorders does the halving for fields itself.
    const int32_t W = a.WidthInMbs(), H = a.HeightInMbs();
    Scribble(f);
    const std::vector<uint8_t> untouched(f->m_pAllocated, f->m_pAllocated + f->m_allocatedSize + 128);
    const int32_t passes = c.picStruct == PICSTRUCT_TOP_FIELD ? 2 : 1;
    std::vector<uint8_t> expected = untouched;
    for (int32_t pass = 0; pass < passes; ++pass) {
      a.FieldIndex() = static_cast<uint8_t>(pass);
      ASSERT_EQ(a.Prepare(c.refKind), SWE_OK);
      if (c.refKind != 0) {
        // ExpectedBorders reads the frame's own memory, so the expected bytes are swapped in for
        // the call and the encoder's bytes put back afterwards. This way expected builds up over
        // the passes: the top field's borders after the first, both fields' after the second.
        const std::vector<uint8_t> saved(f->m_pAllocated, f->m_pAllocated + f->m_allocatedSize + 128);
        std::copy(expected.begin(), expected.end(), f->m_pAllocated);
        expected = ExpectedBorders(f, W, H, c.picStruct, f->m_fieldParity[pass]);
        std::copy(saved.begin(), saved.end(), f->m_pAllocated);
      }
      // Called for refKind 0 as well: no sample may change then, but the height must still be back
      // at the frame's value at the end.
      encoder->PadReferenceBorders();
    }
    const std::vector<uint8_t> actual(f->m_pAllocated, f->m_pAllocated + f->m_allocatedSize + 128);
    EXPECT_EQ(actual == expected, true) << c.structure << " kind " << c.refKind;
    if (c.refKind == 0) {
      EXPECT_EQ(actual == untouched, true) << c.structure;
    }
    EXPECT_EQ(a.HeightInMbs(), H);
  }
}
