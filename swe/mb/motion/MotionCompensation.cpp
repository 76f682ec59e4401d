// Luma and chroma predictions of decided inter macroblocks: single-list,
// bi-predicted and direct blocks, and the reference addressing they share
// with the search.
#include "mb/motion/Motion.h"

#include "block/copy_region/CopyRegion.h"
#include "block/memory/Prefetch.h"
#include "block/sad/Sad.h"
#include "mc/MotionCompensation.h"

#include <cstring>

namespace SWE {

namespace {

// One motion block of an inter macroblock: its first raster 4x4 block and
// its size in 4x4 blocks. Which lists it uses is read from the
// macroblock's reference indices.
struct MotionBlock {
  int32_t firstBlock;
  int32_t width4;
  int32_t height4;
};

// Nonzero when 4x4 blocks a and b differ in a reference index or a vector
// of either list (one branch for all four comparisons).
inline uint32_t MotionDiffers(const CurrentMb& c, int a, int b) {
  return static_cast<uint32_t>((c.refIdxL0->refIdx[a] ^ c.refIdxL0->refIdx[b]) |
                               (c.refIdxL1->refIdx[a] ^ c.refIdxL1->refIdx[b])) |
         (VectorBits(c.mvL0->mv[a]) ^ VectorBits(c.mvL0->mv[b])) | (VectorBits(c.mvL1->mv[a]) ^ VectorBits(c.mvL1->mv[b]));
}

// Direct motion, one 8x8 block: one motion block where its four 4x4 blocks
// move alike, else four.
int ListDirectBlocks(const CurrentMb& c, int q, MotionBlock* out) {
  const int f = 2 * (q & 1) + 8 * (q >> 1);
  if ((MotionDiffers(c, f, f + 1) | MotionDiffers(c, f, f + 4) | MotionDiffers(c, f, f + 5)) == 0) {
    out[0] = {f, 2, 2};
    return 1;
  }
  out[0] = {f, 1, 1};
  out[1] = {f + 1, 1, 1};
  out[2] = {f + 4, 1, 1};
  out[3] = {f + 5, 1, 1};
  return 4;
}

// Whether all sixteen 4x4 blocks share the reference indices and vectors
// of block 0 in both lists.
bool AllBlocksAlike(const CurrentMb& c) {
  const MotionVector* mv0 = c.mvL0->mv;
  const MotionVector* mv1 = c.mvL1->mv;
  const uint32_t v0 = VectorBits(mv0[0]), v1 = VectorBits(mv1[0]);
  // All sixteen blocks, block 0 too (a whole number of vectors of four).
  uint32_t differ = 0;
  for (int b = 0; b < 16; ++b) differ |= (VectorBits(mv0[b]) ^ v0) | (VectorBits(mv1[b]) ^ v1);
  // The indices four at a time, against block 0's index in every byte.
  const uint32_t r0 = 0x01010101u * static_cast<uint8_t>(c.refIdxL0->refIdx[0]);
  const uint32_t r1 = 0x01010101u * static_cast<uint8_t>(c.refIdxL1->refIdx[0]);
  for (int q = 0; q < 16; q += 4) {
    uint32_t a, b;
    std::memcpy(&a, c.refIdxL0->refIdx + q, sizeof a);
    std::memcpy(&b, c.refIdxL1->refIdx + q, sizeof b);
    differ |= (a ^ r0) | (b ^ r1);
  }
  return differ == 0;
}

// The motion blocks of any inter macroblock type (P and B); count 0 for
// intra types.
int ListMotionBlocks(const SliceMbState& slice, MotionBlock* out) {
  const CurrentMb& c = slice.cur;
  const MbRecord& record = *c.record;
  const uint8_t type = record.mbType;
  switch (type) {
    case MBTYPE_P16x16:
    case MBTYPE_B_L0_16x16:
    case MBTYPE_B_L1_16x16:
    case MBTYPE_B_BI_16x16:
      out[0] = {0, 4, 4};
      return 1;
    case MBTYPE_P16x8:
      out[0] = {0, 4, 2};
      out[1] = {8, 4, 2};
      return 2;
    case MBTYPE_P8x16:
      out[0] = {0, 2, 4};
      out[1] = {2, 2, 4};
      return 2;
    case MBTYPE_SKIP:
    case MBTYPE_B_DIRECT_16x16: {
      // P_Skip moves as one block; B_Skip and B_Direct_16x16 as their
      // derived motion.
      if (type == MBTYPE_SKIP && slice.slice_type != SLICE_TYPE_B) {
        out[0] = {0, 4, 4};
        return 1;
      }
      // Sixteen 4x4 blocks that move alike predict as one 16x16 block
      // (four 8x8 blocks, each moving as one and all alike).
      if (AllBlocksAlike(c)) {
        out[0] = {0, 4, 4};
        return 1;
      }
      int n = 0;
      for (int q = 0; q < 4; ++q) n += ListDirectBlocks(c, q, out + n);
      return n;
    }
    default:
      break;
  }
  if (type >= MBTYPE_B_16x8_FIRST && type < MBTYPE_B_8x8) {
    if ((type - MBTYPE_B_16x8_FIRST) % 2 == 0) {
      out[0] = {0, 4, 2};
      out[1] = {8, 4, 2};
    } else {
      out[0] = {0, 2, 4};
      out[1] = {2, 2, 4};
    }
    return 2;
  }
  if (type != MBTYPE_P8x8 && type != MBTYPE_P8x8_REF0 && type != MBTYPE_B_8x8) return 0;
  int n = 0;
  for (int b = 0; b < 4; ++b) {
    const int32_t f = 2 * (b & 1) + 8 * (b >> 1);
    const uint8_t code = record.subMbTypes[b];
    if (type == MBTYPE_B_8x8 && code == SUB_B_DIRECT) {
      n += ListDirectBlocks(c, b, out + n);
      continue;
    }
    const uint8_t shape = type == MBTYPE_B_8x8 ? (code < 17 ? BSubShape[code] : 0) : (code & 3);
    n += SubMbPartitions(shape, f, out + n);
  }
  return n;
}

// The same with the case of most inter macroblocks inline: one motion
// block of 16x16 (P_16x16, P_Skip, B_L0_16x16, B_L1_16x16, B_Bi_16x16).
inline int ListMotionBlocksOf(const SliceMbState& slice, MotionBlock* out) {
  const uint8_t type = slice.cur.record->mbType;
  if (type == MBTYPE_P16x16 || type == MBTYPE_B_L0_16x16 || type == MBTYPE_B_L1_16x16 || type == MBTYPE_B_BI_16x16 ||
      (type == MBTYPE_SKIP && slice.slice_type != SLICE_TYPE_B)) {
    out[0] = {0, 4, 4};
    return 1;
  }
  return ListMotionBlocks(slice, out);
}

int32_t ParityOffset(const SliceMbState& slice, const MbReference& ref) {
  return slice.parityOffsets ? slice.parityOffsets[ref.parity & 1] : 0;
}

const MbReference& ReferenceOfIndex(const SliceMbState& slice, int list, int32_t index) {
  return slice.Ref(list, index);
}

// MBAFF frames keep the replicated border of each field (their field
// macroblocks read fields), so rows past a frame macroblock's top or bottom
// edge must be taken from the frame's own edge rows. RowsInPlace: whether
// the h rows read from picture row `row` on can be read where they are (no
// row leaves the picture, or the macroblock is not a frame macroblock of an
// MBAFF frame). CopyFrameEdgeRows: the w x h reads from `src` (at picture
// row `row`) in a block of their own (row step kEdgeBlockStep), each row
// clamped into the picture's rows 0 .. rows - 1. The block holds h + 1 rows
// (the vector kernels may load past the w columns they use); the bytes not
// copied are zero.
constexpr int32_t kEdgeBlockStep = 32;
inline bool RowsInPlace(const MbEngineState& enc, const SliceMbState& slice, int32_t row, int32_t rows, int32_t h) {
  return !enc.sliceHeader.MbaffFrameFlag || slice.fieldPicture || (row >= 0 && row + h <= rows);
}
void CopyFrameEdgeRows(const uint8_t* src, int32_t step, int32_t row, int32_t rows, int32_t w, int32_t h,
                       uint8_t* block) {
  std::memset(block, 0, static_cast<size_t>((h + 1) * kEdgeBlockStep));
  for (int32_t r = 0; r < h; ++r) {
    const int32_t y = row + r < 0 ? 0 : row + r >= rows ? rows - 1 : row + r;
    std::memcpy(block + r * kEdgeBlockStep, src + (y - row) * step, static_cast<size_t>(w));
  }
}

// The chroma interpolation of a block whose rows leave the picture (see
// above), out of the common path with its block.
[[gnu::noinline]] void InterpolateChromaAtFrameEdge(const uint8_t* src, int32_t step, int32_t row, int32_t rows,
                                                    uint8_t* dst, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  alignas(16) uint8_t edge[10 * kEdgeBlockStep];
  CopyFrameEdgeRows(src, step, row, rows, w + 1, h + 1, edge);
  InterpolateChroma(edge, kEdgeBlockStep, dst, 16, dx, dy, w, h);
}

// The same for luma: the taps read two rows and columns before the block,
// three after it; src is the block's origin.
[[gnu::noinline]] void InterpolateLumaAtFrameEdge(const uint8_t* src, int32_t step, int32_t row, int32_t rows,
                                                  uint8_t* dst, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  alignas(16) uint8_t edge[22 * kEdgeBlockStep];
  CopyFrameEdgeRows(src - 2 * step - 2, step, row - 2, rows, w + 5, h + 5, edge);
  InterpolateLuma(edge + 2 * kEdgeBlockStep + 2, kEdgeBlockStep, dst, 16, dx, dy, w, h);
}

// Where one list's chroma prediction of a block at chroma (bx, by) of the
// macroblock reads, the same in both planes: the full-sample origin of the
// clipped vector (at `offset` from a plane's start) and its fraction.
struct ChromaRead {
  ptrdiff_t offset;
  int32_t step;
  int32_t dx, dy;
  int32_t x, y;       // the origin in the picture, for the reach check
  int32_t row, rows;  // the picture row of the origin, the picture's rows
};

// Inline: the read stays in registers.
[[gnu::always_inline]] inline ChromaRead PlaceChroma(MbEngineState& enc, SliceMbState& slice, const MbReference& ref,
                                                     MotionVector v, int bx, int by) {
  const CurrentMb& c = slice.cur;
  const int32_t step = RowStep(enc, slice);
  // The chroma vector of a field of the other parity (the standard's
  // vertical offset for fields).
  if (slice.fieldPicture) {
    if (!slice.bottomField && ref.parity == 1) v.y = static_cast<int16_t>(v.y - 2);
    if (slice.bottomField && ref.parity == 0) v.y = static_cast<int16_t>(v.y + 2);
  }
  // Clipped so that every read stays inside the replicated border; a
  // clipped vector reads the same edge samples as the unclipped one.
  const int32_t xL = 16 * c.mbX + 2 * bx, yL = MbLumaTop(enc, slice) + 2 * by, rowsL = PictureLumaRows(enc, slice);
  int32_t vx = v.x, vy = v.y;
  if (vx > 4 * (16 * enc.widthMbs - xL) + 4) vx = 4 * (16 * enc.widthMbs - xL) + 4;
  if (vx < -4 * xL - 68) vx = -4 * xL - 68;
  if (vy > 4 * (rowsL - yL) + 4) vy = 4 * (rowsL - yL) + 4;
  if (vy < -4 * yL - 68) vy = -4 * yL - 68;
  const uint32_t offset = c.planeOffsets->chroma[MbOffsetIndex(enc, slice)];
  return {ParityOffset(slice, ref) + static_cast<ptrdiff_t>(offset) + by * step + bx + (vx >> 3) + (vy >> 3) * step,
          step,
          vx & 7,
          vy & 7,
          xL / 2 + (vx >> 3),
          yL / 2 + (vy >> 3),
          yL / 2 + (vy >> 3),
          rowsL / 2};
}

// The w x h prediction of a read from one chroma plane of the reference
// into dst (row step 16, at the block's place).
void InterpolateChromaRead(MbEngineState& enc, SliceMbState& slice, const ChromaRead& r, const uint8_t* plane,
                           uint8_t* dst, int w, int h) {
  if (enc.counters) CheckReferenceReach(enc, slice, r.x, r.y, w + 1, h + 1, true);
  const uint8_t* src = plane + r.offset;
  if (RowsInPlace(enc, slice, r.row, r.rows, h + 1)) InterpolateChroma(src, r.step, dst, 16, r.dx, r.dy, w, h);
  else InterpolateChromaAtFrameEdge(src, r.step, r.row, r.rows, dst, r.dx, r.dy, w, h);
}

}  // namespace

void CheckReferenceReach(const MbEngineState& enc, const SliceMbState& slice, int32_t x, int32_t y, int32_t w,
                         int32_t h, bool chroma) {
  // In the rows of the picture read: a field macroblock of an MBAFF frame
  // reads its field, whose border counts field rows.
  const int32_t border = chroma ? kChromaBorder : kLumaBorder;
  const int32_t width = (chroma ? 8 : 16) * enc.widthMbs;
  const int32_t height = PictureLumaRows(enc, slice) / (chroma ? 2 : 1);
  if (x < -border || y < -border || x + w > width + border || y + h > height + border)
    enc.counters->borderOverreach++;
}

namespace {

// Where one list's luma prediction of a block comes from: the clipped
// vector's full-sample origin src and fraction (fx, fy), and, where the
// reference can be read in place, the two blocks (row step `step`) whose
// rounding average the prediction is: a == b for a full-sample position,
// and for a half-sample one of the half-sample planes; a null otherwise.
struct LumaRead {
  const uint8_t* src;
  const uint8_t* a;
  const uint8_t* b;
  int32_t fx, fy;
  int32_t row, rows;  // the picture row of src, the picture's rows
};

// The place of a w x h block at (px, py) of the macroblock, shared by both
// lists' reads: its picture position, the limits of its vectors, and its
// distance from a reference plane's start (before the parity offset).
struct LumaPlace {
  int32_t bx, by, rows;
  int32_t vxMin, vxMax, vyMin, vyMax;
  ptrdiff_t offset;
  int32_t step;
  bool frameMbOfMbaff;  // rows past the picture's edges need their own block
  bool planes;          // the slice's row step reads the half-sample planes
};

[[gnu::always_inline]] inline LumaPlace PlaceLumaBlock(const MbEngineState& enc, const SliceMbState& slice, int px,
                                                       int py, int32_t step) {
  LumaPlace place;
  const int32_t bx = 16 * slice.cur.mbX + px;
  place.bx = bx;
  place.by = MbLumaTop(enc, slice) + py;
  place.rows = PictureLumaRows(enc, slice);
  // A block more than 17 samples outside the picture reads replicated edge
  // samples only: the limited vector gives the same prediction.
  place.vxMax = 4 * (16 * enc.widthMbs - bx) + 4;
  place.vxMin = 4 * (-17 - bx);
  place.vyMax = 4 * (place.rows - place.by) + 4;
  place.vyMin = 4 * (-17 - place.by);
  place.offset = slice.cur.planeOffsets->luma[MbOffsetIndex(enc, slice)] + py * step + px;
  place.step = step;
  place.frameMbOfMbaff = enc.sliceHeader.MbaffFrameFlag && !slice.fieldPicture;
  place.planes = step == enc.pitch;
  return place;
}

// The RowsInPlace test with the place's flag.
inline bool PlaceRowsInPlace(const LumaPlace& place, int32_t row, int32_t h) {
  return !place.frameMbOfMbaff || (row >= 0 && row + h <= place.rows);
}

// A vector limited to the place's limits.
struct ClippedVector {
  int32_t x, y;
};
[[gnu::always_inline]] inline ClippedVector ClipToPlace(const LumaPlace& place, MotionVector mv) {
  int32_t vx = mv.x, vy = mv.y;
  if (vx > place.vxMax) vx = place.vxMax;
  if (vx < place.vxMin) vx = place.vxMin;
  if (vy > place.vyMax) vy = place.vyMax;
  if (vy < place.vyMin) vy = place.vyMin;
  return {vx, vy};
}

// Inline: its callers keep the read in registers rather than in memory.
// CheckReach false: the same read again, its reach counted already.
template <bool CheckReach = true>
[[gnu::always_inline]] inline LumaRead ReadClippedLumaBlock(const MbEngineState& enc, const SliceMbState& slice,
                                                            const LumaPlace& place, const MbReference& ref,
                                                            ClippedVector v, int w, int h) {
  const int32_t vx = v.x, vy = v.y;
  if (CheckReach && enc.counters)
    CheckReferenceReach(enc, slice, place.bx + (vx >> 2) - 2, place.by + (vy >> 2) - 2, w + 5, h + 5, false);
  const int32_t step = place.step;
  LumaRead r;
  const ptrdiff_t at = ParityOffset(slice, ref) + place.offset + (vy >> 2) * step + (vx >> 2);
  r.src = ref.planes[0] + at;
  r.fx = vx & 3;
  r.fy = vy & 3;
  r.row = place.by + (vy >> 2);
  r.rows = place.rows;
  r.a = r.b = nullptr;
  if ((r.fx | r.fy) == 0) {
    // The taps' rows as the interpolation would read them.
    if (PlaceRowsInPlace(place, r.row - 2, h + 5)) r.a = r.b = r.src;
  } else if (ref.halfPlanes[0] != nullptr && place.planes) {
    // With the reference's half-sample planes (progressive frames), a
    // half-sample position is a block of one plane and a quarter position
    // the rounding average of two blocks (of the planes or the full
    // samples): nothing is filtered.
    const QuarterSamplePair pair = QuarterSamplePairOf(ref.planes[0], ref.halfPlanes, at, step, r.fx, r.fy);
    r.a = pair.a;
    r.b = pair.b;
  }
  return r;
}
template <bool CheckReach = true>
[[gnu::always_inline]] inline LumaRead ReadLumaBlock(const MbEngineState& enc, const SliceMbState& slice,
                                                     const LumaPlace& place, const MbReference& ref, MotionVector mv,
                                                     int w, int h) {
  return ReadClippedLumaBlock<CheckReach>(enc, slice, place, ref, ClipToPlace(place, mv), w, h);
}

// Inline where the block's size is known (the whole macroblock's read).
// dst: row step dstStep (16 but for the whole macroblock's prediction in place).
[[gnu::always_inline]] inline void PredictFromReadOfSize(MbEngineState& enc, SliceMbState& slice, const LumaRead& r,
                                                         int32_t step, int w, int h, uint8_t* dst,
                                                         int32_t dstStep = 16) {
  if (r.a == r.b && r.a != nullptr) {
    // The whole macroblock's copy inline: it costs less than a dispatched
    // call's entry.
    if (w == 16 && h == 16) CopyFixedBlock<16, 16>(r.a, step, dst, dstStep);
    else CopyRegion(r.a, step, dst, dstStep, w, h);
  } else if (r.a != nullptr) {
    AverageBlockPair(r.a, r.b, step, dst, dstStep, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  } else if (RowsInPlace(enc, slice, r.row - 2, r.rows, h + 5)) {
    InterpolateLuma(r.src, step, dst, dstStep, r.fx, r.fy, w, h);
  } else {
    InterpolateLumaAtFrameEdge(r.src, step, r.row, r.rows, dst, r.fx, r.fy, w, h);
  }
}
void PredictFromRead(MbEngineState& enc, SliceMbState& slice, const LumaRead& r, int32_t step, int w, int h,
                     uint8_t* dst) {
  PredictFromReadOfSize(enc, slice, r, step, w, h, dst);
}

// A full- or half-sample block read in place.
inline bool WholeInPlace(const LumaRead& r) { return r.a != nullptr && r.a == r.b; }

// Whether a bi-prediction of the two references averages (no weights).
bool AveragedPair(const SliceMbState& slice, const MbReference& ref0, const MbReference& ref1, int32_t* w0,
                  int32_t* w1) {
  *w0 = *w1 = 32;
  if (slice.implicitWeights) ImplicitBiWeights(slice, ref0, ref1, w0, w1);
  return *w0 == 32 && *w1 == 32;
}

}  // namespace

void PredictListLuma(MbEngineState& enc, SliceMbState& slice, const MbReference& ref, MotionVector mv, int px, int py,
                     int w, int h, uint8_t* dst) {
  const int32_t step = RowStep(enc, slice);
  const LumaPlace place = PlaceLumaBlock(enc, slice, px, py, step);
  PredictFromRead(enc, slice, ReadLumaBlock(enc, slice, place, ref, mv, w, h), step, w, h, dst);
}

namespace {

// The chroma read of the whole macroblock of a frame without MBAFF pairs,
// from the luma read's clipped vector: the chroma prediction clips the same
// vector to the same limits, and reads the half-size planes at eighth
// samples of it.
[[gnu::always_inline]] inline void PlaceChromaOfFrameMb(const MbEngineState& enc, const SliceMbState& slice,
                                                        const MbReference& ref, ClippedVector v,
                                                        ChromaPlanesRead* read) {
  const CurrentMb& c = slice.cur;
  const ptrdiff_t offset = ParityOffset(slice, ref) + static_cast<ptrdiff_t>(c.planeOffsets->chroma[0]) +
                           (v.y >> 3) * static_cast<ptrdiff_t>(enc.pitch) + (v.x >> 3);
  read->src[0] = ref.planes[1] + offset;
  read->src[1] = ref.planes[2] + offset;
  read->dx = v.x & 7;
  read->dy = v.y & 7;
  read->x = 8 * c.mbX + (v.x >> 3);
  read->y = 8 * c.mbY + (v.y >> 3);
}

// The nine rows of both chroma planes that the macroblock's chroma
// prediction reads, asked for before its luma is coded: nothing reads the
// reference's chroma earlier, and the first reads of the lines waited in
// the chroma prediction. A row reads 9 bytes: where it starts in a line's
// last 8 it ends in the next line, which is asked for too (the split
// kernels waited for it; the pitch is a multiple of 64, so every row of a
// plane lies so).
template <bool TwoLines>
[[gnu::always_inline]] inline void PrefetchChromaRows(uintptr_t cb, uintptr_t toCr, ptrdiff_t pitch) {
#pragma GCC unroll 9
  for (int row = 0; row < 9; ++row, cb += pitch) {
    PrefetchLine(cb);
    PrefetchLine(cb + toCr);
    if (TwoLines) {
      PrefetchLine(cb + 8);
      PrefetchLine(cb + toCr + 8);
    }
  }
}
[[gnu::always_inline]] inline void PrefetchChromaRead(const ChromaPlanesRead& read, ptrdiff_t pitch) {
  const uintptr_t cb = reinterpret_cast<uintptr_t>(read.src[0]);
  const uintptr_t toCr = reinterpret_cast<uintptr_t>(read.src[1]) - cb;
  const uintptr_t cbAt = cb & (kCacheLineBytes - 1), crAt = (cb + toCr) & (kCacheLineBytes - 1);
  if ((cbAt > crAt ? cbAt : crAt) >= kCacheLineBytes - 8) PrefetchChromaRows<true>(cb, toCr, pitch);
  else PrefetchChromaRows<false>(cb, toCr, pitch);
}

// One list's prediction of the whole macroblock of a frame without MBAFF
// pairs: PredictListLuma's with the place, size and row step known, and
// the chroma read placed with it. Inline after the caller's test of both,
// so that the field and pair cases fold away.
template <bool PrefetchChroma>
[[gnu::always_inline]] inline void PredictListLumaOfFrameMb(MbEngineState& enc, SliceMbState& slice,
                                                            const MbReference& ref, MotionVector mv, uint8_t* dst,
                                                            int32_t dstStep, ChromaPlanesRead* chroma) {
  const int32_t step = enc.pitch;
  const LumaPlace place = PlaceLumaBlock(enc, slice, 0, 0, step);
  const ClippedVector v = ClipToPlace(place, mv);
  PlaceChromaOfFrameMb(enc, slice, ref, v, chroma);
  if (PrefetchChroma) PrefetchChromaRead(*chroma, step);
  PredictFromReadOfSize(enc, slice, ReadClippedLumaBlock(enc, slice, place, ref, v, 16, 16), step, 16, 16, dst,
                        dstStep);
}

// Both reads combined into dst: averaged straight from the reference where
// both are read in place (the average of the two pairs of blocks, or of the
// two blocks when both are whole), else formed one by one.
inline void AverageReadsInPlace(const LumaRead& r0, const LumaRead& r1, int32_t step, int w, int h, uint8_t* dst) {
  if (r0.a == r0.b && r1.a == r1.b) {
    AverageBlockPair(r0.a, r1.a, step, dst, 16, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  } else {
    const uint8_t* const blocks[4] = {r0.a, r0.b, r1.a, r1.b};
    AverageBlockPairs(blocks, step, dst, 16, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  }
}

void PredictBiFromReads(MbEngineState& enc, SliceMbState& slice, const LumaRead& r0, const LumaRead& r1,
                        const MbReference& ref0, const MbReference& ref1, int32_t step, int px, int py, int w, int h,
                        uint8_t* dst) {
  int32_t w0, w1;
  const bool averaged = AveragedPair(slice, ref0, ref1, &w0, &w1);
  if (averaged && r0.a != nullptr && r1.a != nullptr) {
    AverageReadsInPlace(r0, r1, step, w, h, dst);
    return;
  }
  uint8_t* first = slice.buffers->interpolationBuffer + 16 * py + px;
  PredictFromRead(enc, slice, r0, step, w, h, first);
  PredictFromRead(enc, slice, r1, step, w, h, dst);
  CombinePredictions(dst, w, h, averaged ? 1 : 2, first, dst, w1, w0);
}

}  // namespace

namespace {

// The reads that cannot be averaged in place made again (apart, so that the
// reads of the common case stay in registers) and combined.
[[gnu::noinline]] void PredictBiLumaFormed(MbEngineState& enc, SliceMbState& slice, const MbReference& ref0,
                                           MotionVector mv0, const MbReference& ref1, MotionVector mv1, int px,
                                           int py, int w, int h, uint8_t* dst) {
  // Placed again: the common case then keeps its place out of memory.
  const LumaPlace place = PlaceLumaBlock(enc, slice, px, py, RowStep(enc, slice));
  const LumaRead r0 = ReadLumaBlock<false>(enc, slice, place, ref0, mv0, w, h);
  const LumaRead r1 = ReadLumaBlock<false>(enc, slice, place, ref1, mv1, w, h);
  PredictBiFromReads(enc, slice, r0, r1, ref0, ref1, place.step, px, py, w, h, dst);
}

}  // namespace

void PredictBiLuma(MbEngineState& enc, SliceMbState& slice, const MbReference& ref0, MotionVector mv0,
                   const MbReference& ref1, MotionVector mv1, int px, int py, int w, int h, uint8_t* dst) {
  const int32_t step = RowStep(enc, slice);
  const LumaPlace place = PlaceLumaBlock(enc, slice, px, py, step);
  const LumaRead r0 = ReadLumaBlock(enc, slice, place, ref0, mv0, w, h);
  const LumaRead r1 = ReadLumaBlock(enc, slice, place, ref1, mv1, w, h);
  int32_t w0, w1;
  if (AveragedPair(slice, ref0, ref1, &w0, &w1) && r0.a != nullptr && r1.a != nullptr) {
    AverageReadsInPlace(r0, r1, step, w, h, dst);
    return;
  }
  PredictBiLumaFormed(enc, slice, ref0, mv0, ref1, mv1, px, py, w, h, dst);
}

namespace {

// A pair BiPredictionSads cannot measure in place: its reads made again
// (apart, so that the reads of the common case stay in registers), the
// prediction formed in scratch and measured.
[[gnu::noinline]] uint32_t FormedBiPredictionSad(MbEngineState& enc, SliceMbState& slice, const LumaPlace& place,
                                                 const MbReference& ref0, const MbReference& ref1, MotionVector mv0,
                                                 MotionVector mv1, int px, int py, int w, int h, const uint8_t* src,
                                                 uint8_t* scratch) {
  const LumaRead r0 = ReadLumaBlock<false>(enc, slice, place, ref0, mv0, w, h);
  const LumaRead r1 = ReadLumaBlock<false>(enc, slice, place, ref1, mv1, w, h);
  PredictBiFromReads(enc, slice, r0, r1, ref0, ref1, place.step, px, py, w, h, scratch);
  return PartitionSad(src, place.step, scratch, w, h);
}

}  // namespace

void BiPredictionSads(MbEngineState& enc, SliceMbState& slice, const MbReference& ref0, const MbReference& ref1,
                      const MotionVector* v0, const MotionVector* v1, int pairs, int px, int py, int w, int h,
                      const uint8_t* src, uint8_t* scratch, uint32_t* sads, uint16_t (*quadrants)[4]) {
  const int32_t step = RowStep(enc, slice);
  const LumaPlace place = PlaceLumaBlock(enc, slice, px, py, step);
  if (quadrants) {
    for (int k = 0; k < pairs; ++k) {
      const LumaRead r0 = ReadLumaBlock(enc, slice, place, ref0, v0[k], w, h);
      const LumaRead r1 = ReadLumaBlock(enc, slice, place, ref1, v1[k], w, h);
      PredictBiFromReads(enc, slice, r0, r1, ref0, ref1, step, px, py, w, h, scratch);
      uint16_t* q = quadrants[k];
      ComputeSadSplit8x8(src, step, scratch, 16, q, 0);
      sads[k] = static_cast<uint32_t>(q[0]) + q[1] + q[2] + q[3];
    }
    return;
  }
  int32_t w0, w1;
  const bool averaged = AveragedPair(slice, ref0, ref1, &w0, &w1) && SadAverageSize(w) && SadAverageSize(h);
  for (int k = 0; k < pairs; ++k) {
    const LumaRead r0 = ReadLumaBlock(enc, slice, place, ref0, v0[k], w, h);
    const LumaRead r1 = ReadLumaBlock(enc, slice, place, ref1, v1[k], w, h);
    // Both reads in place: the SAD against their average, which is never
    // formed (of two blocks when both are whole, else of the two pairs).
    if (averaged && r0.a != nullptr && r1.a != nullptr) {
      uint32_t sad = 0;
      if (r0.a == r0.b && r1.a == r1.b) {
        ComputeSadAverage(src, step, r0.a, r1.a, step, w, h, &sad);
      } else {
        const uint8_t* const blocks[4] = {r0.a, r0.b, r1.a, r1.b};
        ComputeSadAverageBlockPairs(src, step, blocks, step, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                    &sad);
      }
      sads[k] = sad;
      continue;
    }
    sads[k] = FormedBiPredictionSad(enc, slice, place, ref0, ref1, v0[k], v1[k], px, py, w, h, src, scratch);
  }
}

namespace {

// The luma prediction of the macroblock block by block (apart: its list of
// blocks and registers stay out of the common case's way).
[[gnu::noinline]] void PredictInterLumaByBlock(MbEngineState& enc, SliceMbState& slice, uint8_t* dst) {
  CurrentMb& c = slice.cur;
  const uint8_t type = c.record->mbType;
  // The direct evaluation of the analysis left this macroblock's direct
  // prediction in its own buffer.
  if (type == MBTYPE_B_DIRECT_16x16 || (type == MBTYPE_SKIP && slice.slice_type == SLICE_TYPE_B)) {
    CopyFixedBlock<16, 16>(slice.buffers->directLumaPrediction, 16, dst, 16);
    return;
  }
  MotionBlock blocks[16];
  const int n = ListMotionBlocksOf(slice, blocks);
  for (int i = 0; i < n; ++i) {
    const MotionBlock& p = blocks[i];
    const int32_t px = 4 * (p.firstBlock & 3), py = 4 * (p.firstBlock >> 2);
    const int32_t w = 4 * p.width4, h = 4 * p.height4;
    const int32_t r0 = c.refIdxL0->refIdx[p.firstBlock], r1 = c.refIdxL1->refIdx[p.firstBlock];
    uint8_t* at = dst + 16 * py + px;
    if (r0 >= 0 && r1 >= 0)
      PredictBiLuma(enc, slice, ReferenceOfIndex(slice, 0, r0), c.mvL0->mv[p.firstBlock],
                    ReferenceOfIndex(slice, 1, r1), c.mvL1->mv[p.firstBlock], px, py, w, h, at);
    else if (r1 >= 0)
      PredictListLuma(enc, slice, ReferenceOfIndex(slice, 1, r1), c.mvL1->mv[p.firstBlock], px, py, w, h, at);
    else
      PredictListLuma(enc, slice, ReferenceOfIndex(slice, 0, r0), c.mvL0->mv[p.firstBlock], px, py, w, h, at);
  }
}

}  // namespace

namespace {

// One list's 16x16 block of a frame macroblock without MBAFF pairs (most
// macroblocks of P pictures), its place known: into dst (row step 16), or
// InPlace into the macroblock's place in the picture. False, with nothing
// predicted, for other macroblocks.
template <bool InPlace>
[[gnu::always_inline]] inline bool PredictOneListFrameMb(MbEngineState& enc, SliceMbState& slice, uint8_t* dst,
                                                         ChromaPlanesRead* chroma) {
  const CurrentMb& c = slice.cur;
  const uint8_t type = c.record->mbType;
  if ((type == MBTYPE_P16x16 || type == MBTYPE_B_L0_16x16 || type == MBTYPE_B_L1_16x16 ||
       (type == MBTYPE_SKIP && slice.slice_type != SLICE_TYPE_B)) &&
      !enc.sliceHeader.MbaffFrameFlag && !slice.fieldPicture) {
    const int32_t dstStep = InPlace ? enc.pitch : 16;
    if (InPlace) dst = enc.planes[0] + c.planeOffsets->luma[0];
    const int32_t r0 = c.refIdxL0->refIdx[0], r1 = c.refIdxL1->refIdx[0];
    if (r1 < 0) {
      PredictListLumaOfFrameMb<true>(enc, slice, ReferenceOfIndex(slice, 0, r0), c.mvL0->mv[0], dst, dstStep,
                                     chroma);
      return true;
    }
    if (r0 < 0) {
      PredictListLumaOfFrameMb<false>(enc, slice, ReferenceOfIndex(slice, 1, r1), c.mvL1->mv[0], dst, dstStep,
                                      chroma);
      return true;
    }
  }
  return false;
}

}  // namespace

void PredictInterLuma(MbEngineState& enc, SliceMbState& slice, uint8_t* dst, ChromaPlanesRead* chroma) {
  if (!PredictOneListFrameMb<false>(enc, slice, dst, chroma)) PredictInterLumaByBlock(enc, slice, dst);
}

bool PredictInterLumaInPlace(MbEngineState& enc, SliceMbState& slice, ChromaPlanesRead* chroma) {
  if (PredictOneListFrameMb<true>(enc, slice, nullptr, chroma)) return true;
  // The direct evaluation left a direct macroblock's prediction in its own
  // buffer.
  const uint8_t type = slice.cur.record->mbType;
  if (type == MBTYPE_B_DIRECT_16x16 || (type == MBTYPE_SKIP && slice.slice_type == SLICE_TYPE_B)) {
    CopyFixedBlock<16, 16>(slice.buffers->directLumaPrediction, 16, LumaPosition(enc, slice), RowStep(enc, slice));
    return true;
  }
  return false;
}

namespace {

// Both lists' chroma prediction of the w x h block at chroma (bx, by) of
// the macroblock in planes first to last (0 Cb, 1 Cr) into dst[plane] (row
// step 16, at the block's place), each list's read placed once for all
// planes. Inline: where the caller knows the block, its place folds.
[[gnu::always_inline]] inline void PredictChromaBlockBi(MbEngineState& enc, SliceMbState& slice, uint8_t* const* dst,
                                                        int first, int last, int r0, int r1, int32_t firstBlock,
                                                        int32_t bx, int32_t by, int32_t w, int32_t h) {
  const CurrentMb& c = slice.cur;
  const int32_t at = 16 * by + bx;
  const MbReference& ref0 = ReferenceOfIndex(slice, 0, r0);
  const MbReference& ref1 = ReferenceOfIndex(slice, 1, r1);
  const ChromaRead read0 = PlaceChroma(enc, slice, ref0, c.mvL0->mv[firstBlock], bx, by);
  const ChromaRead read1 = PlaceChroma(enc, slice, ref1, c.mvL1->mv[firstBlock], bx, by);
  int32_t w0 = 32, w1 = 32;
  if (slice.implicitWeights) ImplicitBiWeights(slice, ref0, ref1, &w0, &w1);
  const int mode = (w0 == 32 && w1 == 32) ? 1 : 2;
  // Both planes of both reads in place: one call a list, list 0 into the
  // scratch (Cb, then Cr 128 bytes on), list 1 into place.
  if (first != last && RowsInPlace(enc, slice, read0.row, read0.rows, h + 1) &&
      RowsInPlace(enc, slice, read1.row, read1.rows, h + 1)) {
    if (enc.counters)
      for (int plane = 0; plane < 2; ++plane) {
        CheckReferenceReach(enc, slice, read0.x, read0.y, w + 1, h + 1, true);
        CheckReferenceReach(enc, slice, read1.x, read1.y, w + 1, h + 1, true);
      }
    uint8_t* const out[2] = {dst[0] + at, dst[1] + at};
    // Averaged (no weights): both reads and the average in one call.
    if (mode == 1) {
      const uint8_t* const src[4] = {ref0.planes[1] + read0.offset, ref0.planes[2] + read0.offset,
                                     ref1.planes[1] + read1.offset, ref1.planes[2] + read1.offset};
      const int32_t fractions[4] = {read0.dx, read0.dy, read1.dx, read1.dy};
      InterpolateChromaPlanesAveraged(src, read0.step, out, 16, fractions, w, h);
      return;
    }
    const uint8_t* const src0[2] = {ref0.planes[1] + read0.offset, ref0.planes[2] + read0.offset};
    const uint8_t* const src1[2] = {ref1.planes[1] + read1.offset, ref1.planes[2] + read1.offset};
    uint8_t* const first0[2] = {slice.buffers->chromaScratch + at, slice.buffers->chromaScratch + 128 + at};
    InterpolateChromaPlanes(src0, read0.step, first0, 16, read0.dx, read0.dy, w, h);
    InterpolateChromaPlanes(src1, read1.step, out, 16, read1.dx, read1.dy, w, h);
    // Blocks of all 8 rows with Cr right below Cb, in the scratch as in
    // place: both planes as one block of 16 rows.
    if (h == 8 && out[1] == out[0] + 128) {
      CombinePredictions(out[0], w, 16, mode, first0[0], out[0], w1, w0);
    } else {
      for (int plane = 0; plane < 2; ++plane)
        CombinePredictions(out[plane], w, h, mode, first0[plane], out[plane], w1, w0);
    }
    return;
  }
  uint8_t* scratch = slice.buffers->chromaScratch + at;
  for (int plane = first; plane <= last; ++plane) {
    InterpolateChromaRead(enc, slice, read0, ref0.planes[1 + plane], scratch, w, h);
    InterpolateChromaRead(enc, slice, read1, ref1.planes[1 + plane], dst[plane] + at, w, h);
    CombinePredictions(dst[plane] + at, w, h, mode, scratch, dst[plane] + at, w1, w0);
  }
}

// The chroma prediction of the macroblock in planes first to last (0 Cb,
// 1 Cr) into dst[plane] (row step 16): the blocks listed and each list's
// read placed once for all planes.
[[gnu::noinline]] void PredictChromaPlanesByBlock(MbEngineState& enc, SliceMbState& slice, uint8_t* const* dst,
                                                  int first, int last) {
  CurrentMb& c = slice.cur;
  MotionBlock blocks[16];
  const int n = ListMotionBlocksOf(slice, blocks);
  for (int i = 0; i < n; ++i) {
    const MotionBlock& p = blocks[i];
    const int32_t bx = 2 * (p.firstBlock & 3), by = 2 * (p.firstBlock >> 2);
    const int32_t w = 2 * p.width4, h = 2 * p.height4;
    const int32_t r0 = c.refIdxL0->refIdx[p.firstBlock], r1 = c.refIdxL1->refIdx[p.firstBlock];
    const int32_t at = 16 * by + bx;
    if (r0 >= 0 && r1 >= 0) {
      PredictChromaBlockBi(enc, slice, dst, first, last, r0, r1, p.firstBlock, bx, by, w, h);
      continue;
    }
    const int list = r0 >= 0 ? 0 : 1;
    const MbReference& ref = ReferenceOfIndex(slice, list, list == 0 ? r0 : r1);
    const ChromaRead read = PlaceChroma(enc, slice, ref, (list == 0 ? c.mvL0 : c.mvL1)->mv[p.firstBlock], bx, by);
    // Both planes in place: one call.
    if (first != last && RowsInPlace(enc, slice, read.row, read.rows, h + 1)) {
      if (enc.counters)
        for (int plane = 0; plane < 2; ++plane) CheckReferenceReach(enc, slice, read.x, read.y, w + 1, h + 1, true);
      const uint8_t* const src[2] = {ref.planes[1] + read.offset, ref.planes[2] + read.offset};
      uint8_t* const out[2] = {dst[0] + at, dst[1] + at};
      InterpolateChromaPlanes(src, read.step, out, 16, read.dx, read.dy, w, h);
      continue;
    }
    for (int plane = first; plane <= last; ++plane)
      InterpolateChromaRead(enc, slice, read, ref.planes[1 + plane], dst[plane] + at, w, h);
  }
}

// Both planes' 8x8 blocks of the whole macroblock's read into its chroma
// prediction (row step 16, Cr 128 bytes after Cb).
[[gnu::always_inline]] inline void PredictChromaPlanesOfRead(MbEngineState& enc, SliceMbState& slice,
                                                             const uint8_t* const* src, int32_t step, int32_t dx,
                                                             int32_t dy, int32_t x, int32_t y, uint8_t* dst) {
  if (enc.counters)
    for (int plane = 0; plane < 2; ++plane) CheckReferenceReach(enc, slice, x, y, 9, 9, true);
  // At the full-sample position both blocks are copies, inline: they cost
  // less than the dispatched call's entry.
  if ((dx | dy) == 0) {
    CopyFixedBlock<8, 8>(src[0], step, dst, 16);
    CopyFixedBlock<8, 8>(src[1], step, dst + 128, 16);
    return;
  }
  InterpolateChromaPlanes8x8(src[0], src[1], step, dst, dx, dy);
}

// Whether the macroblock moves as one 16x16 block: its type's, or direct
// motion whose sixteen 4x4 blocks move alike (as ListMotionBlocks finds; the
// direct evaluation found it already, for the motion whose luma prediction
// the macroblock takes).
inline bool MovesAsOneBlock(const SliceMbState& slice, uint8_t type) {
  if (type == MBTYPE_P16x16 || type == MBTYPE_B_L0_16x16 || type == MBTYPE_B_L1_16x16 || type == MBTYPE_B_BI_16x16)
    return true;
  if (type == MBTYPE_SKIP) return slice.slice_type != SLICE_TYPE_B || slice.buffers->directMovesAsOne;
  return type == MBTYPE_B_DIRECT_16x16 && slice.buffers->directMovesAsOne;
}

// The same, with one 16x16 block of a frame macroblock without MBAFF pairs
// in both planes (most macroblocks of P pictures, and of B pictures one
// list's, both lists' or direct motion that moves alike) predicted here,
// its place known (the field and pair cases of the reads fold away after
// the test); apart, the block by block path keeps its own registers.
void PredictChromaPlanes(MbEngineState& enc, SliceMbState& slice, uint8_t* const* dst, int first, int last) {
  const CurrentMb& c = slice.cur;
  const uint8_t type = c.record->mbType;
  if (first != last && !enc.sliceHeader.MbaffFrameFlag && !slice.fieldPicture && MovesAsOneBlock(slice, type)) {
    const int32_t r0 = c.refIdxL0->refIdx[0], r1 = c.refIdxL1->refIdx[0];
    if (r0 >= 0 && r1 >= 0) {
      PredictChromaBlockBi(enc, slice, dst, first, last, r0, r1, 0, 0, 0, 8, 8);
      return;
    }
    const int list = r0 >= 0 ? 0 : 1;
    const MbReference& ref = ReferenceOfIndex(slice, list, list == 0 ? r0 : r1);
    const ChromaRead read = PlaceChroma(enc, slice, ref, (list == 0 ? c.mvL0 : c.mvL1)->mv[0], 0, 0);
    const uint8_t* const src[2] = {ref.planes[1] + read.offset, ref.planes[2] + read.offset};
    // Both planes: PredictInterChromaPlanes' prediction, Cr 128 bytes on.
    PredictChromaPlanesOfRead(enc, slice, src, read.step, read.dx, read.dy, read.x, read.y, dst[0]);
    return;
  }
  PredictChromaPlanesByBlock(enc, slice, dst, first, last);
}

}  // namespace

void PredictInterChroma(MbEngineState& enc, SliceMbState& slice, uint8_t* dst, int plane) {
  uint8_t* const planes[2] = {dst, dst};
  PredictChromaPlanes(enc, slice, planes, plane, plane);
}

void PredictInterChromaPlanes(MbEngineState& enc, SliceMbState& slice, uint8_t* dst, const ChromaPlanesRead& read) {
  if (read.src[0] != nullptr) {
    PredictChromaPlanesOfRead(enc, slice, read.src, enc.pitch, read.dx, read.dy, read.x, read.y, dst);
    return;
  }
  uint8_t* const planes[2] = {dst, dst + 128};
  PredictChromaPlanes(enc, slice, planes, 0, 1);
}

}  // namespace SWE
