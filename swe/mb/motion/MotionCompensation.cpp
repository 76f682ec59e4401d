// Luma and chroma predictions of decided inter macroblocks (single-list
// partitions), and the reference addressing they share with the search.
#include "mb/motion/Motion.h"

#include "mc/MotionCompensation.h"

namespace SWE {

namespace {

// One partition of an inter macroblock: its first raster 4x4 block and its
// size in 4x4 blocks, with the list it predicts from.
struct InterPartition {
  int32_t firstBlock;
  int32_t width4;
  int32_t height4;
  int32_t direction;  // 0 list 0, 1 list 1
};

// The partitions of a P macroblock (codes 3..7) or a single-list B 16x16
// one (8, 9); count 0 for anything else.
int ListInterPartitions(const MbRecord& record, InterPartition* out) {
  switch (record.mbType) {
    case MBTYPE_P16x16:
    case MBTYPE_B_L0_16x16:
    case MBTYPE_B_L1_16x16:
      out[0] = {0, 4, 4, record.mbType == MBTYPE_B_L1_16x16 ? 1 : 0};
      return 1;
    case MBTYPE_P16x8:
      out[0] = {0, 4, 2, 0};
      out[1] = {8, 4, 2, 0};
      return 2;
    case MBTYPE_P8x16:
      out[0] = {0, 2, 4, 0};
      out[1] = {2, 2, 4, 0};
      return 2;
    case MBTYPE_P8x8:
    case MBTYPE_P8x8_REF0: {
      int n = 0;
      for (int b = 0; b < 4; ++b) {
        const int32_t f = 2 * (b & 1) + 8 * (b >> 1);
        switch (record.subMbTypes[b]) {
          case SUB_P8x8: out[n++] = {f, 2, 2, 0}; break;
          case SUB_P8x4: out[n++] = {f, 2, 1, 0}; out[n++] = {f + 4, 2, 1, 0}; break;
          case SUB_P4x8: out[n++] = {f, 1, 2, 0}; out[n++] = {f + 1, 1, 2, 0}; break;
          case SUB_P4x4:
            out[n++] = {f, 1, 1, 0};
            out[n++] = {f + 1, 1, 1, 0};
            out[n++] = {f + 4, 1, 1, 0};
            out[n++] = {f + 5, 1, 1, 0};
            break;
          default: break;
        }
      }
      return n;
    }
    default:
      return 0;
  }
}

int32_t ParityOffset(const SliceMbState& slice, const MbReference& ref) {
  return slice.parityOffsets ? slice.parityOffsets[ref.parity & 1] : 0;
}

const MbReference& ReferenceOf(const SliceMbState& slice, int list, int32_t block) {
  const MbRefIndices* r = list ? slice.cur.refIdxL1 : slice.cur.refIdxL0;
  int32_t index = r->refIdx[block];
  if (index < 0 || index >= kMaxRefIdx) index = 0;
  return slice.refList[list][index];
}

}  // namespace

const uint8_t* ReferenceLuma(const MbEngineState& enc, const SliceMbState& slice, const MbReference& ref) {
  return ref.planes[0] + ParityOffset(slice, ref) + enc.planeOffsets[slice.cur.mbAddr].luma[slice.fieldPicture];
}

void CheckReferenceReach(const MbEngineState& enc, int32_t x, int32_t y, int32_t w, int32_t h, bool chroma) {
  const int32_t border = chroma ? kChromaBorder : kLumaBorder;
  const int32_t width = (chroma ? 8 : 16) * enc.widthMbs, height = (chroma ? 8 : 16) * enc.heightMbs;
  if (x < -border || y < -border || x + w > width + border || y + h > height + border)
    enc.counters->borderOverreach++;
}

void PredictInterLuma(MbEngineState& enc, SliceMbState& slice, uint8_t* dst) {
  InterPartition parts[16];
  const int n = ListInterPartitions(*slice.cur.record, parts);
  const int32_t step = RowStep(enc, slice);
  for (int i = 0; i < n; ++i) {
    const InterPartition& p = parts[i];
    const int32_t px = 4 * (p.firstBlock & 3), py = 4 * (p.firstBlock >> 2);
    const MotionVector mv = (p.direction ? slice.cur.mvL1 : slice.cur.mvL0)->mv[p.firstBlock];
    const uint8_t* base = ReferenceLuma(enc, slice, ReferenceOf(slice, p.direction, p.firstBlock));
    const int32_t w = 4 * p.width4, h = 4 * p.height4;
    if (enc.counters)
      CheckReferenceReach(enc, 16 * slice.cur.mbX + px + (mv.x >> 2) - 2, 16 * slice.cur.mbY + py + (mv.y >> 2) - 2,
                          w + 5, h + 5, false);
    const uint8_t* src = base + py * step + px + (mv.y >> 2) * step + (mv.x >> 2);
    InterpolateLuma(src, step, dst + 16 * py + px, 16, mv.x & 3, mv.y & 3, w, h);
  }
}

void PredictInterChroma(MbEngineState& enc, SliceMbState& slice, uint8_t* dst, int plane) {
  InterPartition parts[16];
  const int n = ListInterPartitions(*slice.cur.record, parts);
  const int32_t step = RowStep(enc, slice);
  const CurrentMb& c = slice.cur;
  const uint32_t offset = enc.planeOffsets[c.mbAddr].chroma[slice.fieldPicture];
  for (int i = 0; i < n; ++i) {
    const InterPartition& p = parts[i];
    const int32_t bx = 4 * (p.firstBlock & 3), by = 4 * (p.firstBlock >> 2);
    const int32_t w = 2 * p.width4, h = 2 * p.height4;
    const MbReference& ref = ReferenceOf(slice, p.direction, p.firstBlock);
    MotionVector v = (p.direction ? c.mvL1 : c.mvL0)->mv[p.firstBlock];
    // The chroma vector of a field of the other parity (the standard's
    // vertical offset for fields).
    if (slice.fieldPicture) {
      if (!slice.bottomField && ref.parity == 1) v.y = static_cast<int16_t>(v.y - 2);
      if (slice.bottomField && ref.parity == 0) v.y = static_cast<int16_t>(v.y + 2);
    }
    // Clipped so that every read stays inside the replicated border; a
    // clipped vector reads the same edge samples as the unclipped one.
    const int32_t xL = 16 * c.mbX + bx, yL = 16 * c.mbY + by;
    int32_t vx = v.x, vy = v.y;
    if (vx > 4 * (16 * enc.widthMbs - xL) + 4) vx = 4 * (16 * enc.widthMbs - xL) + 4;
    if (vx < -4 * xL - 68) vx = -4 * xL - 68;
    if (vy > 4 * (16 * enc.heightMbs - yL) + 4) vy = 4 * (16 * enc.heightMbs - yL) + 4;
    if (vy < -4 * yL - 68) vy = -4 * yL - 68;
    if (enc.counters)
      CheckReferenceReach(enc, xL / 2 + (vx >> 3), yL / 2 + (vy >> 3), w + 1, h + 1, true);
    const uint8_t* src = ref.planes[1 + plane] + ParityOffset(slice, ref) + offset + (by / 2) * step + bx / 2 +
                         (vx >> 3) + (vy >> 3) * step;
    InterpolateChroma(src, step, dst + 16 * (by / 2) + bx / 2, 16, vx & 7, vy & 7, w, h);
  }
}

}  // namespace SWE
