// The loop filter of frame and field pictures, one slice per call.
#include "mb/DeblockMb.h"
#include "base/SweMemory.h"

#include "block/H264Tables.h"
#include "block/deblock/Deblock.h"
#include "block/memory/Prefetch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace SWE {

MbEngineState::~MbEngineState() { AlignedFree(deblockTable); }

namespace {

// What every macroblock of one call shares: the slice's settings and the
// sample step.
void PrepareDeblockRun(const MbEngineState& enc, const SliceDeblockParams& s, bool fieldPicture, DeblockMbParams& p) {
  p.pitch = enc.pitch << (fieldPicture ? 1 : 0);
  p.mvYLimit = fieldPicture ? 2 : 4;
  p.fieldPicture = fieldPicture;
  p.filterOffsetA = s.filterOffsetA;
  p.filterOffsetB = s.filterOffsetB;
}

// The sample positions of macroblock x of row y (of the picture or field).
void PlaceDeblockRow(const MbEngineState& enc, int32_t x, int32_t y, bool bottomField, DeblockMbParams& p) {
  const int32_t rowShift = bottomField && p.fieldPicture ? enc.pitch : 0;
  p.lumaPtr = enc.planes[0] + rowShift + y * 16 * p.pitch + x * 16;
  p.cbPtr = enc.planes[1] + rowShift + y * 8 * p.pitch + x * 8;
  p.crPtr = enc.planes[2] + rowShift + y * 8 * p.pitch + x * 8;
}

// The macroblock's address, neighbours and available edges; the strengths
// are left to the rules of its type.
inline void PrepareDeblockMb(const MbEngineState& enc, const SliceDeblockParams& s, uint32_t mbAddr, int32_t x,
                             int32_t y, DeblockMbParams& p) {
  p.mbAddr = mbAddr;
  p.neighbourMbAddr[0] = static_cast<int32_t>(mbAddr) - 1;
  p.neighbourMbAddr[1] = static_cast<int32_t>(mbAddr) - enc.widthMbs;
  p.edgeAvail[0] = x != 0;
  p.edgeAvail[1] = y != 0;
  if (s.disable_deblocking_filter_idc == 2) {
    const uint16_t own = enc.records[mbAddr].sliceId;
    for (int d = 0; d < 2; ++d)
      if (p.edgeAvail[d] && enc.records[p.neighbourMbAddr[d]].sliceId != own) p.edgeAvail[d] = false;
  }
}

// The bS of an intra macroblock's direction: edge 0 of bS 4, of bS 3 (the
// horizontal one of a field picture) or not available, the inner edges 3.
struct IntraStrengthRows {
  alignas(16) uint8_t of[3][16];
};
constexpr IntraStrengthRows kIntraStrengthRows = {{{4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
                                                   {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
                                                   {0, 0, 0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}}};

void SetIntraBoundaryStrengths(DeblockMbParams& p) {
  std::memcpy(p.bS[0], kIntraStrengthRows.of[p.edgeAvail[0] ? 0 : 2], 16);
  std::memcpy(p.bS[1], kIntraStrengthRows.of[!p.edgeAvail[1] ? 2 : p.fieldPicture ? 1 : 0], 16);
  p.filterDir[0] = p.filterDir[1] = true;
}

// --- Boundary strengths of P macroblocks -------------------------------------

// The reference of a block in one list, as the table of the slice holding
// it names it ("none" for an unused list).
inline MbRefIdentity Reference(const MbEngineState& enc, int32_t mbAddr, int r, int list = 0) {
  const int32_t index = enc.refIdx[list][mbAddr].refIdx[r];
  if (index < 0 || index >= kMaxRefIdx) return {nullptr, 0xFFFFFFFFu};
  return enc.sliceRefs[enc.records[mbAddr].sliceId % kMaxSliceNumbers][list][index];
}
inline bool SameReference(MbRefIdentity a, MbRefIdentity b) { return a.picture == b.picture && a.field == b.field; }


// How many of the leading entries of list 0 of slice n name pictures (or
// fields), when no two of them name the same one; else 0.
uint32_t DistinctReferences(const MbEngineState& enc, uint32_t n) {
  const MbRefIdentity* const refs = enc.sliceRefs[n % kMaxSliceNumbers][0];
  uint32_t count = 0;
  while (count < static_cast<uint32_t>(kMaxRefIdx) && refs[count].picture != nullptr) ++count;
  for (uint32_t i = 1; i < count; ++i)
    for (uint32_t j = 0; j < i; ++j)
      if (SameReference(refs[i], refs[j])) return 0;
  return count;
}

// Two blocks of P macroblocks whose reference indices or slices differ,
// the one of mbQ in the slice filtered: two indices of that slice below
// its count of distinct references name different pictures without a
// look-up (the count made on first use). Kept out of the callers, which
// rarely need it.
[[gnu::noinline]] uint8_t OtherReferenceMotionStrengthP(const MbEngineState& enc, int32_t mbP, int p, int32_t mbQ, int q,
                                                   DeblockMbParams& params) {
  const int32_t a = enc.refIdx[0][mbP].refIdx[p], b = enc.refIdx[0][mbQ].refIdx[q];
  if (a != b && (mbP == mbQ || enc.records[mbP].sliceId == enc.records[mbQ].sliceId)) {
    if (params.distinctRefs == kDistinctRefsUnknown)
      params.distinctRefs = DistinctReferences(enc, enc.records[mbQ].sliceId);
    if (static_cast<uint32_t>(a) < params.distinctRefs && static_cast<uint32_t>(b) < params.distinctRefs) return 1;
  }
  return MotionStrengthP(enc, mbP, p, mbQ, q, params.mvYLimit, Reference);
}

// Two blocks of P macroblocks: one index of one slice names one picture.
// kSameSlice: the caller knows that both lie in one slice.
template <bool kSameSlice = false>
inline uint8_t FastMotionStrengthP(const MbEngineState& enc, int32_t mbP, int p, int32_t mbQ, int q,
                                   DeblockMbParams& params) {
  if (enc.refIdx[0][mbP].refIdx[p] != enc.refIdx[0][mbQ].refIdx[q] ||
      (!kSameSlice && mbP != mbQ && enc.records[mbP].sliceId != enc.records[mbQ].sliceId))
    return OtherReferenceMotionStrengthP(enc, mbP, p, mbQ, q, params);
  return VectorsFar(enc.mvs[0][mbP].mv[p], enc.mvs[0][mbQ].mv[q], params.mvYLimit) ? 1 : 0;
}

// The four bS of an edge from its segments with coefficients (a nibble,
// bS 2) and those whose motion differs (bS 1 where not 2), one look-up.
struct EdgeStrengthWords {
  uint32_t of[256];
  constexpr EdgeStrengthWords() : of() {
    for (uint32_t k = 0; k < 256; ++k)
      for (int i = 0; i < 4; ++i)
        of[k] |= static_cast<uint32_t>((k >> i) & 1 ? 2 : (k >> (i + 4)) & 1 ? 1 : 0) << (8 * i);
  }
};
constexpr EdgeStrengthWords kEdgeStrengthWords;
inline uint32_t EdgeStrengths(uint32_t coded, uint32_t far) { return kEdgeStrengthWords.of[coded | far << 4]; }

// The four segments of edge e in a raster block mask as a nibble: a row
// for horizontal edges, a column for vertical ones (the product moves bits
// 0, 4, 8 and 12 to 12..15 with no carries).
template <int d>
inline uint32_t EdgeNibble(uint32_t raster, int e) {
  return d ? (raster >> (4 * e)) & 15u : ((((raster >> e) & 0x1111u) * 0x1248u) >> 12) & 15u;
}

// One direction of a P macroblock; uniform when one vector moves it all.
// Segment i of edge e is bs[4 * e + i]; its q block is raster 4 * i + e
// (vertical) or 4 * e + i (horizontal).
template <int d>
void ComputeBsP(MbEngineState& enc, DeblockMbParams& p, bool uniform, uint32_t coefQ) {
  const int32_t q = static_cast<int32_t>(p.mbAddr);
  uint32_t words[4] = {0, 0, 0, 0};
  if (p.edgeAvail[d]) {
    const int32_t n = p.neighbourMbAddr[d];
    // The macroblock on the left as the last one left it: inter, of this
    // slice, its coefficients and motion known without its records.
    const bool leftKnown = d == 0 && p.lastInterMb == static_cast<uint32_t>(n);
    if (!leftKnown && IsIntra(enc, n)) {
      words[0] = (d == 1 && p.fieldPicture) ? 0x03030303u : 0x04040404u;
    } else {
      const uint32_t coefN = leftKnown ? p.lastCoefficients : CoefficientMask(enc, n);
      const uint32_t coded = EdgeNibble<d>(coefQ, 0) | EdgeNibble<d>(coefN, 3);
      uint32_t far = 0;
      if (leftKnown && uniform && coded != 15u && p.lastMovesAsOne) {
        far = FastMotionStrengthP<true>(enc, n, 0, q, 0, p) ? 15u & ~coded : 0;
      } else if (uniform && coded != 15u && MovesAsOne(enc.records[n].mbType)) {
        // One vector on each side of the edge: every segment compares the
        // same two blocks (of one slice most often).
        far = (enc.records[n].sliceId == enc.records[q].sliceId ? FastMotionStrengthP<true>(enc, n, 0, q, 0, p)
                                                                  : OtherReferenceMotionStrengthP(enc, n, 0, q, 0, p))
                  ? 15u & ~coded
                  : 0;
      } else {
        for (int i = 0; i < 4; ++i) {
          if ((coded >> i) & 1) continue;
          const int qb = d == 0 ? 4 * i : i;
          const int pb = d == 0 ? 4 * i + 3 : 12 + i;
          far |= static_cast<uint32_t>(FastMotionStrengthP(enc, n, pb, q, uniform ? 0 : qb, p)) << i;
        }
      }
      words[0] = EdgeStrengths(coded, far);
    }
  }
  // Most inter macroblocks have no coefficients.
  const uint32_t coded = coefQ ? InnerEdgeCoefficients(coefQ, d) : 0;
  uint32_t far = 0;
  if (!uniform) {
    const int across = d == 0 ? 1 : 4;
    for (uint32_t rest = (d == 0 ? 0xEEEEu : 0xFFF0u) & ~coded; rest; rest &= rest - 1) {
      const int qb = __builtin_ctz(rest);
      far |= static_cast<uint32_t>(FastMotionStrengthP(enc, q, qb - across, q, qb, p)) << qb;
    }
  }
  if (coded | far)
    for (int e = 1; e < 4; ++e) words[e] = EdgeStrengths(EdgeNibble<d>(coded, e), EdgeNibble<d>(far, e));
  std::memcpy(p.bS[d], words, sizeof words);
  p.filterDir[d] = (words[0] | words[1] | words[2] | words[3]) != 0;
}

void ComputeBoundaryStrengthsP(MbEngineState& enc, DeblockMbParams& p) {
  const bool uniform = MovesAsOne(enc.records[p.mbAddr].mbType);
  const uint32_t coefQ = CoefficientMask(enc, static_cast<int32_t>(p.mbAddr));
  ComputeBsP<0>(enc, p, uniform, coefQ);
  ComputeBsP<1>(enc, p, uniform, coefQ);
  p.lastInterMb = p.mbAddr;
  p.lastCoefficients = coefQ;
  p.lastMovesAsOne = uniform;
}

// --- Boundary strengths of B macroblocks -------------------------------------

uint8_t MotionStrengthB(const MbEngineState& enc, int32_t mbP, int p, int32_t mbQ, int q, int32_t mvYLimit) {
  return MotionStrengthB(enc, mbP, p, mbQ, q, mvYLimit, Reference);
}

// One direction of a B macroblock, every segment with its own blocks'
// motion (direct motion may differ in every 4x4 block).
void ComputeBsB(MbEngineState& enc, int d, DeblockMbParams& p) {
  const int32_t q = static_cast<int32_t>(p.mbAddr);
  uint8_t* bs = p.bS[d];
  p.filterDir[d] = false;
  std::memset(bs, 0, 4);
  if (p.edgeAvail[d]) {
    const int32_t n = p.neighbourMbAddr[d];
    if (IsIntra(enc, n)) {
      std::memset(bs, (d == 1 && p.fieldPicture) ? 3 : 4, 4);
    } else {
      for (int i = 0; i < 4; ++i) {
        const int qb = d == 0 ? 4 * i : i;
        const int pb = d == 0 ? 4 * i + 3 : 12 + i;
        if (HasCoefficients(enc, q, qb) || HasCoefficients(enc, n, pb)) bs[i] = 2;
        else bs[i] = MotionStrengthB(enc, n, pb, q, qb, p.mvYLimit);
      }
    }
  }
  for (int e = 1; e < 4; ++e) {
    for (int i = 0; i < 4; ++i) {
      const int qb = d == 0 ? 4 * i + e : 4 * e + i;
      const int pb = d == 0 ? qb - 1 : qb - 4;
      if (HasCoefficients(enc, q, qb) || HasCoefficients(enc, q, pb)) bs[4 * e + i] = 2;
      else bs[4 * e + i] = MotionStrengthB(enc, q, pb, q, qb, p.mvYLimit);
    }
  }
  for (int i = 0; i < 16 && !p.filterDir[d]; ++i) p.filterDir[d] = bs[i] != 0;
}

}  // namespace

namespace {

// alpha, beta and tC0 of bS 0..4 at one filter QP with one slice's offsets.
struct EdgeLimits {
  uint8_t alpha, beta;
  uint8_t of[5];
  bool clipsAlike;  // bS 1, 2 and 3 take one tC0 (at indexA 23..26 all 1, below 17 all 0)
  // tC0 of one edge's four segments; one look-up when they share a bS.
  void Apply(const uint8_t* bs, uint8_t* tc0) const {
    uint32_t strengths;
    std::memcpy(&strengths, bs, 4);
    if (strengths == (strengths & 0xFFu) * 0x01010101u) {
      const uint32_t four = of[strengths & 0xFFu] * 0x01010101u;
      std::memcpy(tc0, &four, 4);
    } else {
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) tc0[i] = of[bs[i]];
    }
  }
};

// The limits of the filter QPs one run of macroblocks meets, each looked
// up on first use: the QP rarely changes from one macroblock to the next.
class DeblockLimits {
 public:
  DeblockLimits(int32_t offsetA, int32_t offsetB) : offsetA_(offsetA), offsetB_(offsetB) {
    std::memset(known_, 0, sizeof known_);
  }
  const EdgeLimits& At(int32_t qp) {
    if (!known_[qp]) Fill(qp);
    return table_[qp];
  }

 private:
  void Fill(int32_t qp) {
    const int32_t indexA = Clip51(qp + offsetA_), indexB = Clip51(qp + offsetB_);
    EdgeLimits& l = table_[qp];
    l.alpha = DeblockAlphaTable[indexA];
    l.beta = DeblockBetaTable[indexB];
    l.of[0] = 0;
    for (int k = 0; k < 3; ++k) l.of[k + 1] = DeblockTc0Table[indexA][k];
    l.of[4] = DeblockTc0Table[indexA][2];
    l.clipsAlike = l.of[1] == l.of[3] && l.of[2] == l.of[3];
    known_[qp] = 1;
  }
  uint8_t known_[52];
  int32_t offsetA_, offsetB_;
  EdgeLimits table_[52];
};

// Where the tC0 of one direction's edges come from: the limits of its
// macroblock edge (null when that edge is not filtered) and of its inner
// edges.
struct EdgeClipSource {
  const EdgeLimits* edge;
  const EdgeLimits* inner;
};

// tC0 of the macroblock edge and of the inner edges; bS holds the luma
// segments, bsStep apart, chroma taking every other edge.
inline void EdgeClips(EdgeClipSource from, const uint8_t* bs, int innerEdges, int bsStep, uint8_t* tc0) {
  if (from.edge)
    from.edge->Apply(bs, tc0);
  else
    std::memset(tc0, 0, 4);
  uint32_t strengths[3] = {0, 0, 0};
  for (int e = 1; e <= innerEdges; ++e) std::memcpy(&strengths[e - 1], bs + bsStep * e, 4);
  if ((strengths[0] | strengths[1] | strengths[2]) == 0) {
    // No inner edge is filtered (often so in P pictures): all tC0 are 0.
    std::memset(tc0 + 4, 0, 4 * innerEdges);
    return;
  }
  for (int e = 1; e <= innerEdges; ++e) from.inner->Apply(bs + bsStep * e, tc0 + 4 * e);
}

// alpha, beta and tC0 of the macroblock edge (when available, at the
// average qpav of the two QPs) and of the inner edges, as EdgeClips makes
// them.
[[gnu::always_inline]] inline void EdgeThresholds(DeblockLimits& limits, bool edgeAvail, int32_t qpav, int32_t qp,
                                                  const EdgeLimits& inner, const uint8_t* bs, int innerEdges,
                                                  int bsStep, uint8_t alpha[2], uint8_t beta[2], uint8_t* tc0) {
  EdgeClipSource from{nullptr, &inner};
  if (edgeAvail) {
    from.edge = qpav == qp ? &inner : &limits.At(qpav);
    alpha[0] = from.edge->alpha;
    beta[0] = from.edge->beta;
  } else {
    alpha[0] = beta[0] = 0;
  }
  alpha[1] = inner.alpha;
  beta[1] = inner.beta;
  EdgeClips(from, bs, innerEdges, bsStep, tc0);
}

// The filter QPs of a macroblock and of the neighbours across its filtered
// edges (of the directions set in the mask), luma and chroma, with the
// limits of its inner edges: looked up once for both directions. Cb and Cr share them when their QP offsets are
// equal.
struct MbFilterQps {
  int32_t qp, neighbourQp[2];
  const EdgeLimits* inner;
  int32_t chromaOffsets[2], chromaQp[2];
  const EdgeLimits* chromaInner[2];
  bool chromaShared;

  [[gnu::always_inline]] MbFilterQps(const MbEngineState& enc, const DeblockMbParams& p, DeblockLimits& limits,
                                     int directions, bool withChroma) {
    int32_t neighbours[2];
    for (int d = 0; d < 2; ++d)
      neighbours[d] = ((directions >> d) & 1) ? NeighbourFilterQp(enc, p, d) : 0;
    Fill(enc, limits, FilterQp(enc, static_cast<int32_t>(p.mbAddr)), neighbours, withChroma);
  }
  // With the QPs known.
  [[gnu::always_inline]] MbFilterQps(const MbEngineState& enc, DeblockLimits& limits, int32_t own,
                                     const int32_t neighbours[2], bool withChroma) {
    Fill(enc, limits, own, neighbours, withChroma);
  }
  // The QP across edge d where it is filtered, else 0.
  static int32_t NeighbourFilterQp(const MbEngineState& enc, const DeblockMbParams& p, int d) {
    return p.edgeAvail[d] && p.filterDir[d] ? FilterQp(enc, p.neighbourMbAddr[d]) : 0;
  }

 private:
  [[gnu::always_inline]] void Fill(const MbEngineState& enc, DeblockLimits& limits, int32_t own,
                                   const int32_t neighbours[2], bool withChroma) {
    qp = own;
    neighbourQp[0] = neighbours[0];
    neighbourQp[1] = neighbours[1];
    inner = &limits.At(qp);
    chromaOffsets[0] = enc.pps.chroma_qp_index_offset;
    chromaOffsets[1] = enc.pps.second_chroma_qp_index_offset;
    chromaShared = chromaOffsets[1] == chromaOffsets[0];
    if (!withChroma) return;
    for (int c = 0; c < (chromaShared ? 1 : 2); ++c) {
      chromaQp[c] = ChromaQpTable[Clip51(qp + chromaOffsets[c])];
      chromaInner[c] = &limits.At(chromaQp[c]);
    }
  }
};

// The limits of one direction's luma edges (of a filtered direction); the
// edges of 8x8 transforms' insides lose their strengths.
inline void ClearInner8x8Strengths(const MbEngineState& enc, int d, DeblockMbParams& p) {
  if (enc.records[p.mbAddr].mbFlags & MB_FLAG_TRANSFORM_8X8) {
    std::memset(p.bS[d] + 4, 0, 4);
    std::memset(p.bS[d] + 12, 0, 4);
  }
}

// alpha, beta and tC0 of one direction's edges, as the operations of
// single directions take them.
struct DeblockEdgeLimits {
  uint8_t alpha[2], beta[2];
  uint8_t tc0[16];  // chroma: 8
};

[[gnu::always_inline]] inline void LumaEdgeLimitsOf(MbEngineState& enc, int d, DeblockMbParams& p,
                                                    DeblockLimits& limits, const MbFilterQps& q, DeblockEdgeLimits& t) {
  ClearInner8x8Strengths(enc, d, p);
  const int32_t qpav = p.edgeAvail[d] ? (q.neighbourQp[d] + q.qp + 1) >> 1 : 0;
  EdgeThresholds(limits, p.edgeAvail[d], qpav, q.qp, *q.inner, p.bS[d], 3, 4, t.alpha, t.beta, t.tc0);
}

[[gnu::always_inline]] inline void FilterLumaEdges(MbEngineState& enc, int d, DeblockMbParams& p,
                                                   DeblockLimits& limits, const MbFilterQps& q, DeblockEdgeLimits& t) {
  if (!p.filterDir[d]) return;
  LumaEdgeLimitsOf(enc, d, p, limits, q, t);
  (d == 0 ? DeblockLumaVerticalEdges : DeblockLumaHorizontalEdges)(p.lumaPtr, p.pitch, t.alpha, t.beta, t.tc0,
                                                                   p.bS[d]);
}

// The chroma QP across edge d of plane c (0 where the edge is not
// available); a neighbour of the same QP has the same chroma QP (often so).
inline int32_t NeighbourChromaQp(const DeblockMbParams& p, const MbFilterQps& q, int d, int c) {
  return !p.edgeAvail[d]            ? 0
         : q.neighbourQp[d] == q.qp ? q.chromaQp[c]
                                    : ChromaQpTable[Clip51(q.neighbourQp[d] + q.chromaOffsets[c])];
}

// The limits of one direction's chroma edges of plane c (of a filtered
// direction).
[[gnu::always_inline]] inline void ChromaEdgeLimitsOf(int d, int c, const DeblockMbParams& p, DeblockLimits& limits,
                                                      const MbFilterQps& q, DeblockEdgeLimits& t) {
  const int32_t qpc = q.chromaQp[c];
  const int32_t qpav = p.edgeAvail[d] ? (NeighbourChromaQp(p, q, d, c) + qpc + 1) >> 1 : 0;
  EdgeThresholds(limits, p.edgeAvail[d], qpav, qpc, *q.chromaInner[c], p.bS[d], 1, 8, t.alpha, t.beta, t.tc0);
}

[[gnu::always_inline]] inline void FilterChromaEdges(MbEngineState& enc, int d, DeblockMbParams& p,
                                                     DeblockLimits& limits, const MbFilterQps& q) {
  if (!enc.hasChroma || !p.filterDir[d]) return;
  uint8_t* planes[2] = {p.cbPtr, p.crPtr};
  for (int c = 0; c < (q.chromaShared ? 1 : 2); ++c) {
    DeblockEdgeLimits t;
    ChromaEdgeLimitsOf(d, c, p, limits, q, t);
    if (q.chromaShared)
      (d == 0 ? DeblockChromaPairVerticalEdges : DeblockChromaPairHorizontalEdges)(p.cbPtr, p.crPtr, p.pitch, t.alpha,
                                                                                   t.beta, t.tc0, p.bS[d]);
    else
      (d == 0 ? DeblockChromaVerticalEdges : DeblockChromaHorizontalEdges)(planes[c], p.pitch, t.alpha, t.beta,
                                                                           t.tc0, p.bS[d]);
  }
}

}  // namespace

void FilterMbLumaEdges(MbEngineState& enc, int d, DeblockMbParams& p) {
  if (!p.filterDir[d]) return;
  DeblockLimits limits(p.filterOffsetA, p.filterOffsetB);
  DeblockEdgeLimits t;
  FilterLumaEdges(enc, d, p, limits, MbFilterQps(enc, p, limits, 1 << d, false), t);
}

void FilterMbChromaEdges(MbEngineState& enc, int d, DeblockMbParams& p) {
  if (!enc.hasChroma || !p.filterDir[d]) return;
  DeblockLimits limits(p.filterOffsetA, p.filterOffsetB);
  FilterChromaEdges(enc, d, p, limits, MbFilterQps(enc, p, limits, 1 << d, true));
}

namespace {

// The limits of the last macroblock filtered through DeblockMbEdges whole,
// and the QPs and available edges they were made for. They hold no
// strengths, so that every macroblock with the same QPs and edges takes
// them as they are (nearly all at a fixed QP).
struct DeblockMbLimitsCache {
  uint32_t key = ~0u;  // none yet
  DeblockMbLimits limits;
};

// The key: the QPs of the macroblock and across its available edges, and
// which edges are available, as one word.
inline uint32_t LimitsKey(int32_t qp, const int32_t neighbourQp[2], const DeblockMbParams& p) {
  return static_cast<uint32_t>(qp) | static_cast<uint32_t>(neighbourQp[0]) << 6 |
         static_cast<uint32_t>(neighbourQp[1]) << 12 | static_cast<uint32_t>(p.edgeAvail[0]) << 18 |
         static_cast<uint32_t>(p.edgeAvail[1]) << 19;
}

// tC0 of bS 1..3 (none without limits) in segments from..to - 1 of a
// direction.
inline void StrengthClips(const EdgeLimits* l, int from, int to, DeblockStrengthLimits& t) {
  for (int b = 0; b < 3; ++b) std::memset(t.tc0[b] + from, l ? l->of[b + 1] : 0, static_cast<size_t>(to - from));
}

// One direction's limits for the whole-macroblock filter: edge 0, when
// available, at the average qpav of the QPs across it, the inner edges
// (inner) at qp. True when bS 1, 2 and 3 take one tC0 in all of them.
[[gnu::always_inline]] inline bool StrengthLimitsOf(DeblockLimits& limits, bool edgeAvail, int32_t qpav, int32_t qp, const EdgeLimits& inner,
                             DeblockStrengthLimits& t) {
  const EdgeLimits* const edge = !edgeAvail ? nullptr : qpav == qp ? &inner : &limits.At(qpav);
  SetEdgeThresholds(t, 0, edge ? edge->alpha : 0, edge ? edge->beta : 0);
  SetEdgeThresholds(t, 1, inner.alpha, inner.beta);
  StrengthClips(edge, 0, 4, t);
  StrengthClips(&inner, 4, 16, t);
  return (!edge || edge->clipsAlike) && inner.clipsAlike;
}

// The edges of a macroblock whose strengths are known: with the limits of
// the last one filtered whole when its QPs and edges match.
// pair: the picture has chroma and Cb and Cr share their limits (their QP
// offsets are equal); intra: the strengths are an intra macroblock's (no
// bS 1 or 2); qp: its filter QP, leftQp that of the macroblock on its left
// (of no use where that edge is not available).
[[gnu::always_inline]] inline void FilterMbWithLimits(MbEngineState& enc, uint32_t mbAddr, DeblockMbParams& p,
                                                      DeblockLimits& limits, DeblockMbLimitsCache& cache, bool pair,
                                                      bool intra, int32_t qp, int32_t leftQp) {
  if (!p.filterDir[0] && !p.filterDir[1]) return;
  if (enc.records[mbAddr].mbFlags & MB_FLAG_TRANSFORM_8X8)
    for (int d = 0; d < 2; ++d)
      if (p.filterDir[d]) ClearInner8x8Strengths(enc, d, p);
  const int32_t neighbourQp[2] = {p.edgeAvail[0] ? leftQp : 0,
                                  p.edgeAvail[1] ? FilterQp(enc, p.neighbourMbAddr[1]) : 0};
  // One call for the whole macroblock when Cb and Cr share their limits (or
  // there is no chroma); else it filters luma alone, then each chroma plane
  // its own.
  uint8_t* const cb = pair ? p.cbPtr : nullptr;
  uint8_t* const cr = pair ? p.crPtr : nullptr;
  DeblockMbLimits& edges = cache.limits;
  edges.bs[0] = p.filterDir[0] ? p.bS[0] : nullptr;
  edges.bs[1] = p.filterDir[1] ? p.bS[1] : nullptr;
  edges.withoutBs1Or2 = intra;
  const uint32_t key = LimitsKey(qp, neighbourQp, p);
  if (pair == enc.hasChroma && key == cache.key) {
    DeblockMbEdges(p.lumaPtr, p.pitch, cb, cr, p.pitch, &edges);
    return;
  }
  const MbFilterQps qps(enc, limits, qp, neighbourQp, enc.hasChroma);
  bool alike = true;
  for (int d = 0; d < 2; ++d) {
    const int32_t qpav = p.edgeAvail[d] ? (neighbourQp[d] + qp + 1) >> 1 : 0;
    alike &= StrengthLimitsOf(limits, p.edgeAvail[d], qpav, qp, *qps.inner, edges.luma[d]);
    if (!pair) continue;
    const int32_t qpc = qps.chromaQp[0];
    const int32_t qpavc = p.edgeAvail[d] ? (NeighbourChromaQp(p, qps, d, 0) + qpc + 1) >> 1 : 0;
    alike &= StrengthLimitsOf(limits, p.edgeAvail[d], qpavc, qpc, *qps.chromaInner[0], edges.chroma[d]);
  }
  cache.key = key;
  edges.clipsAlike = alike;
  DeblockMbEdges(p.lumaPtr, p.pitch, cb, cr, p.pitch, &edges);
  if (!enc.hasChroma || pair) return;
  FilterChromaEdges(enc, 0, p, limits, qps);
  FilterChromaEdges(enc, 1, p, limits, qps);
}

// The line of an entry that may lie past the array's end (records after
// the last macroblock).
template <typename T>
[[gnu::always_inline]] inline void FetchEntry(const T* array, uint32_t k) {
  PrefetchLine(reinterpret_cast<uintptr_t>(array) + k * sizeof(T));
}

// The lines that the next macroblocks read first, fetched while this one is
// filtered: their samples and records were written when they were coded,
// long enough ago to have left the first-level cache. A line holds the
// columns of four luma (eight chroma) macroblocks, so the fetch comes once
// every four (eight), for the rows of the macroblocks and the rows above
// them that their edges reach, and for the records of the next four.
[[gnu::always_inline]] inline void PrefetchNextMbs(const MbEngineState& enc, const DeblockMbParams& p, uint32_t next) {
  const uintptr_t luma = reinterpret_cast<uintptr_t>(p.lumaPtr) + 16, step = static_cast<uintptr_t>(p.pitch);
  if ((luma & (kCacheLineBytes - 1)) != 0) return;
  PrefetchRows<20>(luma - 4 * step, p.pitch);
  FetchEntry(enc.records, next);
  FetchEntry(enc.records, next + 3);
  FetchEntry(enc.codingInfo, next);
  FetchEntry(enc.codingInfo, next + 3);
  FetchEntry(enc.refIdx[0], next);
  FetchEntry(enc.refIdx[0], next + 3);
#pragma GCC unroll 4
  for (uint32_t k = 0; k < 4; ++k) FetchEntry(enc.mvs[0], next + k);
  const uintptr_t cb = reinterpret_cast<uintptr_t>(p.cbPtr) + 8, cr = reinterpret_cast<uintptr_t>(p.crPtr) + 8;
  if (!enc.hasChroma || (cb & (kCacheLineBytes - 1)) != 0) return;
  PrefetchRows<10>(cb - 2 * step, p.pitch);
  PrefetchRows<10>(cr - 2 * step, p.pitch);
}

// One macroblock of a slice of type kSliceType: the intra rule for intra
// macroblocks, the P or B rules for the others; qp and leftQp as
// FilterMbWithLimits takes them.
template <uint32_t kSliceType>
[[gnu::always_inline]] inline void DeblockMb(MbEngineState& enc, const SliceDeblockParams& s, uint32_t mbAddr,
                                             int32_t x, int32_t y, DeblockMbParams& p, DeblockLimits& limits,
                                             DeblockMbLimitsCache& cache, bool pair, int32_t qp, int32_t leftQp) {
  PrepareDeblockMb(enc, s, mbAddr, x, y, p);
  const bool intra = kSliceType == SLICE_TYPE_I || IsIntra(enc, static_cast<int32_t>(mbAddr));
  if (intra) {
    SetIntraBoundaryStrengths(p);
  } else if (kSliceType == SLICE_TYPE_B) {
    ComputeBsB(enc, 0, p);
    ComputeBsB(enc, 1, p);
  } else {
    ComputeBoundaryStrengthsP(enc, p);
  }
  FilterMbWithLimits(enc, mbAddr, p, limits, cache, pair, intra, qp, leftQp);
}

}  // namespace

// What a run of MBAFF macroblocks of one slice shares: the slice's limits
// and those of the last macroblock filtered whole.
struct DeblockRun {
  DeblockLimits limits;
  DeblockMbLimitsCache cache;
  bool pair;
};

void FilterMbEdgesOfRun(MbEngineState& enc, DeblockMbParams& p, DeblockRun& run) {
  if (!p.filterDir[0] && !p.filterDir[1]) return;
  FilterMbWithLimits(enc, p.mbAddr, p, run.limits, run.cache, run.pair, false,
                     FilterQp(enc, static_cast<int32_t>(p.mbAddr)),
                     p.edgeAvail[0] ? FilterQp(enc, p.neighbourMbAddr[0]) : 0);
}

namespace {

DeblockRun MbaffRun(const MbEngineState& enc, const SliceDeblockParams& s) {
  return {DeblockLimits(s.filterOffsetA, s.filterOffsetB), DeblockMbLimitsCache(),
          enc.hasChroma && enc.pps.second_chroma_qp_index_offset == enc.pps.chroma_qp_index_offset};
}

// Kept out of the loop of frames and fields, whose registers it would
// otherwise share.
[[gnu::noinline]] void DeblockMbaffRange(MbEngineState& enc, const SliceDeblockParams& s, uint32_t firstMb,
                                         uint32_t mbCount) {
  DeblockRun run = MbaffRun(enc, s);
  for (uint32_t a = firstMb; a < firstMb + mbCount; ++a) DeblockMbMbaff(enc, s, a, run);
}

// Under the mutex: a new table of the given capacity with the old entries.
Status GrowTable(MbEngineState& enc, uint32_t capacity) {
  auto* table = static_cast<SliceDeblockParams*>(
      AlignedAlloc(static_cast<int32_t>(capacity * sizeof(SliceDeblockParams))));
  if (table == nullptr) return SWE_NO_MEMORY;
  std::memset(table, 0, capacity * sizeof(SliceDeblockParams));
  if (enc.deblockTable) std::memcpy(table, enc.deblockTable, enc.deblockCapacity * sizeof(SliceDeblockParams));
  AlignedFree(enc.deblockTable);
  enc.deblockTable = table;
  enc.deblockCapacity = capacity;
  return SWE_OK;
}

}  // namespace

void DeblockMbMbaff(MbEngineState& enc, const SliceDeblockParams& s, uint32_t mbAddr) {
  DeblockRun run = MbaffRun(enc, s);
  DeblockMbMbaff(enc, s, mbAddr, run);
}

Status ReserveSliceDeblockParams(MbEngineState& enc, uint32_t count) {
  MutexGuard guard(&enc.deblockMutex);
  if (enc.deblockCapacity >= count && enc.deblockCapacity >= 65) return SWE_OK;
  return GrowTable(enc, count > 65 ? count : 65);
}

// The entry is written, and copied for the caller, under the mutex as well:
// another slice may grow (and so move) the table at any time.
Status StoreSliceDeblockParams(MbEngineState& enc, const SliceMbState& slice, SliceDeblockParams* copy) {
  const uint32_t n = slice.sliceNumber;
  MutexGuard guard(&enc.deblockMutex);
  if (enc.deblockCapacity <= n) {
    const Status st = GrowTable(enc, 2 * n > 65 ? 2 * n : 65);
    if (st != SWE_OK) return st;
  }
  enc.deblockTable[n] = {slice.slice_type,
                         slice.disable_deblocking_filter_idc,
                         slice.filterOffsetA,
                         slice.filterOffsetB,
                         static_cast<uint8_t>(slice.fieldPicture != 0),
                         slice.bottomField};
  *copy = enc.deblockTable[n];
  return SWE_OK;
}

Status DeblockSlice(MbEngineState& enc, const SliceMbState& slice, uint32_t firstMb, uint32_t mbCount) {
  if (slice.disable_deblocking_filter_idc == 1) return 0;
  SliceDeblockParams s;
  const Status st = StoreSliceDeblockParams(enc, slice, &s);
  if (st != SWE_OK) return st;  // nothing filtered: the caller reports the shortage
  return DeblockSliceWith(enc, s, firstMb, mbCount);
}

namespace {

// The limits one thread's calls made last, kept for its next call (the row
// pipeline filters runs of a few macroblocks a call): they depend on the
// slice's filter offsets, the chroma QP offsets and whether the picture
// has chroma alone, which `context` holds.
struct DeblockCallLimits {
  uint64_t context = ~0ull;  // none yet
  DeblockLimits limits{0, 0};
  DeblockMbLimitsCache cache;
};

DeblockCallLimits& ThreadDeblockLimits(const MbEngineState& enc, const SliceDeblockParams& s) {
  thread_local DeblockCallLimits kept;
  const auto byte = [](int32_t v, int at) { return static_cast<uint64_t>(static_cast<uint8_t>(v)) << at; };
  const uint64_t context = byte(s.filterOffsetA, 0) | byte(s.filterOffsetB, 8) | byte(enc.pps.chroma_qp_index_offset, 16) |
                           byte(enc.pps.second_chroma_qp_index_offset, 24) | byte(enc.hasChroma, 32);
  if (kept.context != context) {
    kept.context = context;
    kept.limits = DeblockLimits(s.filterOffsetA, s.filterOffsetB);
    kept.cache = DeblockMbLimitsCache();
  }
  return kept;
}

// The macroblocks of a frame or field slice of type kSliceType from firstMb
// on: each slice type has a loop of its own, whose registers only its rules
// share.
template <uint32_t kSliceType>
[[gnu::noinline]] void DeblockRangeOf(MbEngineState& enc, const SliceDeblockParams& s, uint32_t firstMb,
                                      uint32_t mbCount) {
  // Every macroblock of this slice's range carries its own slice number.
  DeblockCallLimits& kept = ThreadDeblockLimits(enc, s);
  DeblockLimits& limits = kept.limits;
  DeblockMbLimitsCache& cache = kept.cache;
  const bool pair = enc.hasChroma && enc.pps.second_chroma_qp_index_offset == enc.pps.chroma_qp_index_offset;
  DeblockMbParams p;
  PrepareDeblockRun(enc, s, s.fieldPicture != 0, p);
  const int32_t w = enc.widthMbs;
  const uint32_t end = firstMb + mbCount;
  for (uint32_t a = firstMb; a < end;) {
    // Row by row: the samples of one row's macroblocks lie side by side.
    int32_t x = static_cast<int32_t>(a) % w;
    const int32_t y = static_cast<int32_t>(a) / w - (enc.fieldIndex ? enc.heightMbs : 0);
    const uint32_t rowEnd = std::min<uint32_t>(end, a + static_cast<uint32_t>(w - x));
    PlaceDeblockRow(enc, x, y, s.bottomField != 0, p);
    // The filter QP on the left of a macroblock is the last one's.
    int32_t leftQp = x > 0 ? FilterQp(enc, static_cast<int32_t>(a) - 1) : 0;
    for (; a < rowEnd; ++a, ++x) {
      PrefetchNextMbs(enc, p, a + 1);
      const int32_t qp = FilterQp(enc, static_cast<int32_t>(a));
      DeblockMb<kSliceType>(enc, s, a, x, y, p, limits, cache, pair, qp, leftQp);
      leftQp = qp;
      p.lumaPtr += 16;
      p.cbPtr += 8;
      p.crPtr += 8;
    }
  }
}

}  // namespace

Status DeblockSliceWith(MbEngineState& enc, const SliceDeblockParams& s, uint32_t firstMb, uint32_t mbCount) {
  if (enc.sliceHeader.MbaffFrameFlag)
    DeblockMbaffRange(enc, s, firstMb, mbCount);
  else if (s.slice_type == SLICE_TYPE_I)
    DeblockRangeOf<SLICE_TYPE_I>(enc, s, firstMb, mbCount);
  else if (s.slice_type == SLICE_TYPE_B)
    DeblockRangeOf<SLICE_TYPE_B>(enc, s, firstMb, mbCount);
  else
    DeblockRangeOf<SLICE_TYPE_P>(enc, s, firstMb, mbCount);
  return 1;
}

}  // namespace SWE
