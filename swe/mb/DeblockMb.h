#pragma once
// What the loop filter of one macroblock works with: its strengths, edges,
// neighbours and sample positions, and the filters of its edges.
#include "mb/MbEngine.h"

#include "block/H264Tables.h"

namespace SWE {

constexpr uint32_t kDistinctRefsUnknown = ~0u;

struct DeblockMbParams {
  alignas(4) uint8_t bS[2][16];
  bool filterDir[2];
  bool edgeAvail[2];
  uint32_t mbAddr;
  int32_t neighbourMbAddr[2];
  int32_t mvYLimit;
  // P slices of frames and fields: list 0's indices below this name
  // different pictures in the slice filtered; made when first needed.
  uint32_t distinctRefs = kDistinctRefsUnknown;
  // The last P macroblock of inter type whose strengths were made in this
  // run (one slice's), for the next one's left edge: its raster mask of
  // blocks with coefficients and whether one vector moves it.
  uint32_t lastInterMb = ~0u;
  uint32_t lastCoefficients = 0;
  bool lastMovesAsOne = false;
  bool fieldPicture;
  int8_t filterOffsetA;
  int8_t filterOffsetB;
  uint8_t* lumaPtr;
  uint8_t* cbPtr;
  uint8_t* crPtr;
  int32_t pitch;
};

inline int32_t Clip51(int32_t v) { return v < 0 ? 0 : v > 51 ? 51 : v; }

inline uint8_t Tc0(int32_t indexA, uint8_t bs) {
  return bs == 0 ? 0 : DeblockTc0Table[indexA][(bs > 3 ? 3 : bs) - 1];
}

// QP_Y as the filter sees it: 0 for I_PCM.
inline int32_t FilterQp(const MbEngineState& enc, int32_t mbAddr) {
  const int32_t qp = enc.codingInfo[mbAddr].qp;  // read either way: a select, not a branch
  return enc.records[mbAddr].mbType == MBTYPE_PCM ? 0 : qp;
}

inline bool IsIntra(const MbEngineState& enc, int32_t mbAddr) { return enc.records[mbAddr].mbType < MBTYPE_P16x16; }

// Macroblock types whose sixteen blocks all carry the motion of block 0,
// MBTYPE_SKIP taken as P_Skip (B_Skip's blocks may differ).
inline bool MovesAsOne(uint8_t type) {
  return type == MBTYPE_P16x16 || type == MBTYPE_B_L0_16x16 || type == MBTYPE_B_L1_16x16 || type == MBTYPE_SKIP ||
         type == MBTYPE_B_BI_16x16;
}

// Whether raster 4x4 block r of the macroblock carries coefficients (the
// writer's form of codedBlockBits: bit k + 1 for coding index k).
inline bool HasCoefficients(const MbEngineState& enc, int32_t mbAddr, int r) {
  return (enc.codingInfo[mbAddr].codedBlockBits >> (LumaBlockCodingOrder[r] + 1)) & 1;
}

// Whether two vectors differ by four quarter samples or more across, or by
// mvYLimit or more up or down.
inline bool VectorsFar(MotionVector u, MotionVector v, int32_t mvYLimit) {
  const int32_t dx = u.x - v.x, dy = u.y - v.y;
  return dx >= 4 || dx <= -4 || dy >= mvYLimit || dy <= -mvYLimit;
}

// Raster mask of the macroblock's 4x4 blocks with coefficients: each byte
// of the coding-order bits holds two block rows, its middle pairs swapped.
inline uint32_t CoefficientMask(const MbEngineState& enc, int32_t mbAddr) {
  const uint32_t c = (enc.codingInfo[mbAddr].codedBlockBits >> 1) & 0xFFFFu;
  return (c & 0xC3C3u) | ((c & 0x0C0Cu) << 2) | ((c & 0x3030u) >> 2);
}

// Bit b: raster block b or the one before it across the inner edges of
// direction d (0 vertical, 1 horizontal) has coefficients; bits of edge 0
// are clear.
inline uint32_t InnerEdgeCoefficients(uint32_t raster, int d) {
  return d == 0 ? (raster | raster << 1) & 0xEEEEu : (raster | raster << 4) & 0xFFF0u;
}

// bS of two inter blocks of P slices without coefficients: 1 when their
// references (as `reference` names them) or vectors differ enough, else 0.
template <typename ReferenceOf>
uint8_t MotionStrengthP(const MbEngineState& enc, int32_t mbP, int p, int32_t mbQ, int q, int32_t mvYLimit,
                        ReferenceOf reference) {
  const MbRefIdentity a = reference(enc, mbP, p, 0), b = reference(enc, mbQ, q, 0);
  if (a.picture != b.picture || a.field != b.field) return 1;
  return VectorsFar(enc.mvs[0][mbP].mv[p], enc.mvs[0][mbQ].mv[q], mvYLimit) ? 1 : 0;
}

// The same for blocks of P slices: one index of one slice names one picture
// (in MBAFF frames for macroblocks of one kind, field macroblocks of one
// parity), so only differing indices or slices need the slices' tables.
template <typename ReferenceOf>
inline uint8_t FastMotionStrengthP(const MbEngineState& enc, int32_t mbP, int p, int32_t mbQ, int q,
                                   int32_t mvYLimit, ReferenceOf reference) {
  if (enc.refIdx[0][mbP].refIdx[p] != enc.refIdx[0][mbQ].refIdx[q] ||
      (mbP != mbQ && enc.records[mbP].sliceId != enc.records[mbQ].sliceId))
    return MotionStrengthP(enc, mbP, p, mbQ, q, mvYLimit, reference);
  return VectorsFar(enc.mvs[0][mbP].mv[p], enc.mvs[0][mbQ].mv[q], mvYLimit) ? 1 : 0;
}

// bS of two inter blocks of B slices without coefficients: 0 when they use
// the same reference pictures (as `reference` names them) with close
// vectors, else 1.
template <typename ReferenceOf>
uint8_t MotionStrengthB(const MbEngineState& enc, int32_t mbP, int p, int32_t mbQ, int q, int32_t mvYLimit,
                        ReferenceOf reference) {
  auto same = [](MbRefIdentity a, MbRefIdentity b) { return a.picture == b.picture && a.field == b.field; };
  const MbRefIdentity p0 = reference(enc, mbP, p, 0), p1 = reference(enc, mbP, p, 1);
  const MbRefIdentity q0 = reference(enc, mbQ, q, 0), q1 = reference(enc, mbQ, q, 1);
  const bool straight = same(p0, q0) && same(p1, q1);
  const bool crossed = same(p0, q1) && same(p1, q0);
  if (!straight && !crossed) return 1;
  auto pass = [&](int listP, int listQ) {
    const MotionVector u = enc.mvs[listP][mbP].mv[p], v = enc.mvs[listQ][mbQ].mv[q];
    const int32_t dx = u.x - v.x, dy = u.y - v.y;
    return dx < 4 && dx > -4 && dy < mvYLimit && dy > -mvYLimit;
  };
  auto used = [](MbRefIdentity r) { return r.field != 0xFFFFFFFFu || r.picture != nullptr; };
  if (same(q0, q1)) {
    // One picture twice: either pairing of the vectors may match.
    return ((pass(0, 0) && pass(1, 1)) || (pass(0, 1) && pass(1, 0))) ? 0 : 1;
  }
  if (straight) {
    const bool ok0 = !used(p0) || pass(0, 0);
    const bool ok1 = !used(p1) || pass(1, 1);
    return ok0 && ok1 ? 0 : 1;
  }
  const bool ok0 = !used(p0) || pass(0, 1);
  const bool ok1 = !used(p1) || pass(1, 0);
  return ok0 && ok1 ? 0 : 1;
}

// Filters the macroblock's edges of one direction (0 vertical, 1
// horizontal): edge 0 against neighbourMbAddr[d] when edgeAvail[d], the inner
// edges with their strengths.
void FilterMbLumaEdges(MbEngineState& enc, int d, DeblockMbParams& p);
void FilterMbChromaEdges(MbEngineState& enc, int d, DeblockMbParams& p);
// What a run of macroblocks of one slice shares (the limits of its QPs and
// of the last macroblock); its edges, strengths known, filtered with them.
struct DeblockRun;
void FilterMbEdgesOfRun(MbEngineState& enc, DeblockMbParams& p, DeblockRun& run);
// MBAFF frames: one macroblock of an I, P or B slice, in a run or alone.
void DeblockMbMbaff(MbEngineState& enc, const SliceDeblockParams& s, uint32_t mbAddr, DeblockRun& run);
void DeblockMbMbaff(MbEngineState& enc, const SliceDeblockParams& s, uint32_t mbAddr);

}  // namespace SWE
