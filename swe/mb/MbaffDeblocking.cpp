// The loop filter of MBAFF frames, intra and inter macroblocks: field
// macroblocks filtered within their field, the left edge of a macroblock
// whose left pair is of the other kind filtered against each macroblock of
// that pair, and the top edge of a top frame macroblock below a field pair
// filtered once against each field.
#include "mb/DeblockMb.h"

#include "block/deblock/Deblock.h"

#include <cstring>

namespace SWE {

namespace {

inline bool IsFieldMb(const MbEngineState& enc, int32_t mbAddr) {
  return (enc.records[mbAddr].mbFlags & MB_FLAG_FIELD) != 0;
}

// What the two extra edge cases of MBAFF frames need besides the ordinary
// parameters.
struct MbaffEdges {
  bool mixedLeft = false;   // the left pair is of the other kind, filtered per macroblock
  bool mixedTop = false;    // a top frame macroblock below a field pair
  int32_t leftPair[2] = {-1, -1};
  // Mixed left edge: four strengths against each macroblock of the left
  // pair (each for two of the rows filtered against it); mixed top edge:
  // the strengths of the second pass, against the bottom field macroblock.
  uint8_t mixedLeftBS[8] = {4, 4, 4, 4, 4, 4, 4, 4};
  uint8_t mixedTopBS[4] = {3, 3, 3, 3};
};

void PrepareDeblockMbMbaff(MbEngineState& enc, const SliceDeblockParams& s, uint32_t mbAddr, DeblockMbParams& p,
                           MbaffEdges& m) {
  const int32_t a = static_cast<int32_t>(mbAddr);
  const int32_t w = enc.widthMbs;
  const int32_t b = a & 1;
  const int32_t pair = a / 2;
  const int32_t x = pair % w, row = b + 2 * (pair / w);
  const bool field = IsFieldMb(enc, a);
  const int field01 = field ? 1 : 0;
  p.pitch = enc.pitch << field01;
  p.lumaPtr = enc.planes[0] + enc.planeOffsets[a].luma[2 + field01];
  p.cbPtr = enc.planes[1] + enc.planeOffsets[a].chroma[2 + field01];
  p.crPtr = enc.planes[2] + enc.planeOffsets[a].chroma[2 + field01];
  p.mbAddr = mbAddr;
  p.edgeAvail[0] = x != 0;
  p.edgeAvail[1] = field ? row > 1 : row != 0;
  const bool bottomFrame = b == 1 && !field;
  if (s.disable_deblocking_filter_idc == 2) {
    const uint16_t own = enc.records[a].sliceId;
    if (p.edgeAvail[0] && enc.records[a - 2].sliceId != own) p.edgeAvail[0] = false;
    if (p.edgeAvail[1] && !bottomFrame && enc.records[a - 2 * w].sliceId != own) p.edgeAvail[1] = false;
  }
  p.neighbourMbAddr[0] = a - 2;
  m.leftPair[0] = a - b - 2;
  m.leftPair[1] = a - b - 1;
  if (p.edgeAvail[0] && IsFieldMb(enc, m.leftPair[0]) != field &&
      (enc.records[m.leftPair[0]].mbType >= MBTYPE_P16x16 || enc.records[m.leftPair[1]].mbType >= MBTYPE_P16x16 ||
       FilterQp(enc, m.leftPair[0]) != FilterQp(enc, m.leftPair[1]))) {
    p.edgeAvail[0] = false;
    m.mixedLeft = true;
  }
  if (p.edgeAvail[1]) {
    const int32_t above = a - 2 * w;  // same position in the pair above
    // A bottom frame macroblock's top edge is its own pair's: no pair above is read
    // (in the first pair row there is none).
    const bool aboveField = !bottomFrame && IsFieldMb(enc, above - b);
    m.mixedTop = !field && b == 0 && aboveField;
    if (bottomFrame) p.neighbourMbAddr[1] = a - 1;
    else if (b == 1) p.neighbourMbAddr[1] = above;
    else p.neighbourMbAddr[1] = above + (aboveField ? 0 : 1);
  }
  std::memset(p.bS, 0, sizeof p.bS);
  p.filterDir[0] = p.filterDir[1] = false;
  p.mvYLimit = field ? 2 : 4;
  p.fieldPicture = field;
  p.filterOffsetA = s.filterOffsetA;
  p.filterOffsetB = s.filterOffsetB;
}

// Intra strengths: vertical macroblock edges 4; horizontal ones 4 between
// frame macroblocks and 3 where a field macroblock takes part; inner edges 3.
void SetIntraBoundaryStrengthsMbaff(DeblockMbParams& p, const MbaffEdges& m) {
  std::memset(p.bS[0], p.edgeAvail[0] ? 4 : 0, 4);
  const uint8_t top = (!p.fieldPicture && !m.mixedTop) ? 4 : 3;
  std::memset(p.bS[1], p.edgeAvail[1] ? top : 0, 4);
  for (int d = 0; d < 2; ++d) {
    std::memset(p.bS[d] + 4, 3, 12);
    p.filterDir[d] = true;
  }
}

// The left edge against each macroblock j of a left pair of the other kind:
// a frame macroblock's rows j, j + 2, ..., a field macroblock's rows 8j ..
// 8j + 7 (chroma: j, j + 2, j + 4, j + 6 or 4j .. 4j + 3).
void FilterMixedLeftEdges(MbEngineState& enc, const DeblockMbParams& p, const MbaffEdges& m) {
  const int32_t qp = FilterQp(enc, static_cast<int32_t>(p.mbAddr));
  const int32_t offsets[2] = {enc.pps.chroma_qp_index_offset, enc.pps.second_chroma_qp_index_offset};
  for (int j = 0; j < 2; ++j) {
    const uint8_t* bs = m.mixedLeftBS + 4 * j;
    const int32_t leftQp = FilterQp(enc, m.leftPair[j]);
    const int32_t qpav = (leftQp + qp + 1) >> 1;
    const int32_t indexA = Clip51(qpav + p.filterOffsetA), indexB = Clip51(qpav + p.filterOffsetB);
    const uint8_t tc0[4] = {Tc0(indexA, bs[0]), Tc0(indexA, bs[1]), Tc0(indexA, bs[2]), Tc0(indexA, bs[3])};
    const int32_t lumaStep = p.fieldPicture ? p.pitch : 2 * p.pitch;
    uint8_t* luma = p.lumaPtr + (p.fieldPicture ? 8 * j * p.pitch : j * p.pitch);
    DeblockLumaVerticalEdge8Rows(luma, lumaStep, DeblockAlphaTable[indexA], DeblockBetaTable[indexB], tc0, bs);
    if (!enc.hasChroma) continue;
    uint8_t* planes[2] = {p.cbPtr, p.crPtr};
    for (int c = 0; c < 2; ++c) {
      const int32_t qpc = ChromaQpTable[Clip51(qp + offsets[c])];
      const int32_t leftQpc = ChromaQpTable[Clip51(leftQp + offsets[c])];
      const int32_t cav = (leftQpc + qpc + 1) >> 1;
      const int32_t cA = Clip51(cav + p.filterOffsetA), cB = Clip51(cav + p.filterOffsetB);
      const uint8_t ctc0[4] = {Tc0(cA, bs[0]), Tc0(cA, bs[1]), Tc0(cA, bs[2]), Tc0(cA, bs[3])};
      uint8_t* chroma = planes[c] + (p.fieldPicture ? 4 * j * p.pitch : j * p.pitch);
      DeblockChromaVerticalEdge4Rows(chroma, lumaStep, DeblockAlphaTable[cA], DeblockBetaTable[cB], ctc0, bs);
    }
  }
}

// The horizontal edges of a top frame macroblock below a field pair: its
// top edge once against each field macroblock above (even rows against the
// top field, odd rows against the bottom one), then its inner edges.
void FilterMixedTopEdges(MbEngineState& enc, DeblockMbParams& p, const uint8_t* secondPassBs) {
  uint8_t inner[12];
  std::memcpy(inner, p.bS[1] + 4, 12);
  std::memset(p.bS[1] + 4, 0, 12);
  const DeblockMbParams saved = p;
  p.pitch *= 2;
  FilterMbLumaEdges(enc, 1, p);
  FilterMbChromaEdges(enc, 1, p);
  std::memcpy(p.bS[1], secondPassBs, 4);
  p.neighbourMbAddr[1] += 1;
  p.lumaPtr += saved.pitch;
  p.cbPtr += saved.pitch;
  p.crPtr += saved.pitch;
  FilterMbLumaEdges(enc, 1, p);
  FilterMbChromaEdges(enc, 1, p);
  p = saved;
  std::memcpy(p.bS[1] + 4, inner, 12);
  std::memset(p.bS[1], 0, 4);
  p.edgeAvail[1] = false;
  FilterMbLumaEdges(enc, 1, p);
  FilterMbChromaEdges(enc, 1, p);
}

void CountMixedEdges(MbEngineState& enc, const DeblockMbParams& p, const MbaffEdges& m) {
  if (enc.counters == nullptr) return;
  const int32_t a = static_cast<int32_t>(p.mbAddr);
  const int32_t w = enc.widthMbs;
  if ((p.edgeAvail[0] || m.mixedLeft) && IsFieldMb(enc, m.leftPair[0]) != p.fieldPicture)
    (p.fieldPicture ? enc.counters->mixedLeftFieldEdges : enc.counters->mixedLeftFrameEdges)++;
  if (m.mixedTop) enc.counters->mixedTopFrameEdges++;
  if (p.fieldPicture && p.edgeAvail[1] && !IsFieldMb(enc, a - 2 * w)) enc.counters->mixedTopFieldEdges++;
}

// The reference of block r of an inter macroblock in one list: a field
// macroblock's index i names field i mod 2 (its own parity first) of frame
// i / 2; blocks compared here always belong to macroblocks of one kind, and
// field macroblocks of one parity.
MbRefIdentity MbaffReference(const MbEngineState& enc, int32_t mbAddr, int r, int list) {
  const int32_t index = enc.refIdx[list][mbAddr].refIdx[r];
  if (index < 0 || index >= kMaxRefIdx) return {nullptr, 0xFFFFFFFFu};
  const MbRefIdentity* refs = enc.sliceRefs[enc.records[mbAddr].sliceId % kMaxSliceNumbers][list];
  if (IsFieldMb(enc, mbAddr)) return {refs[index >> 1].picture, 0x100u | static_cast<uint32_t>(index & 1)};
  return refs[index];
}

// The motion rule of one segment between block pb of mbP and block qb of
// mbQ, both inter and of one kind, for the slice type (B: both lists).
uint8_t SegmentMotionStrength(const MbEngineState& enc, int32_t mbP, int pb, int32_t mbQ, int qb, int32_t mvYLimit,
                              bool bSlice) {
  return bSlice ? MotionStrengthB(enc, mbP, pb, mbQ, qb, mvYLimit, MbaffReference)
                : FastMotionStrengthP(enc, mbP, pb, mbQ, qb, mvYLimit, MbaffReference);
}

// The same with coefficients on either side first (2).
uint8_t InterSegmentStrength(const MbEngineState& enc, int32_t mbP, int pb, int32_t mbQ, int qb, int32_t mvYLimit,
                             bool bSlice) {
  if (HasCoefficients(enc, mbQ, qb) || HasCoefficients(enc, mbP, pb)) return 2;
  return SegmentMotionStrength(enc, mbP, pb, mbQ, qb, mvYLimit, bSlice);
}

// Macroblocks whose blocks all share one motion: B_Skip's may differ.
inline bool OneMotion(const MbEngineState& enc, int32_t mbAddr, bool bSlice) {
  const uint8_t type = enc.records[mbAddr].mbType;
  return MovesAsOne(type) && !(bSlice && type == MBTYPE_SKIP);
}

// A horizontal edge between a frame and a field macroblock: 3 against an
// intra neighbour, else 2 with coefficients on either side and never below
// 1 (the neighbour's bottom block row against the current top row).
void ComputeBsMixedTop(const MbEngineState& enc, int32_t q, int32_t n, uint8_t* bs) {
  for (int i = 0; i < 4; ++i)
    bs[i] = IsIntra(enc, n) ? 3 : (HasCoefficients(enc, q, i) || HasCoefficients(enc, n, 12 + i)) ? 2 : 1;
}

// A mixed left edge: per macroblock j of the left pair, 4 when it is intra,
// else 2 with coefficients on either side of the rows of strength i, else 1.
// A frame macroblock's strength i covers its block row i and left block row
// i / 2 (bottom macroblock: 2 + i / 2) of field macroblock j; a field
// macroblock's covers its block row 2j + i / 2 and block row i of frame
// macroblock j.
void ComputeBsMixedLeft(const MbEngineState& enc, int32_t q, bool field, const MbaffEdges& m, uint8_t* bs) {
  const int bottom = q & 1;
  for (int j = 0; j < 2; ++j) {
    const int32_t left = m.leftPair[j];
    for (int i = 0; i < 4; ++i) {
      const int ownRow = field ? 2 * j + i / 2 : i;
      const int leftRow = field ? i : 2 * bottom + i / 2;
      bs[4 * j + i] = IsIntra(enc, left) ? 4
                      : (HasCoefficients(enc, q, 4 * ownRow) || HasCoefficients(enc, left, 4 * leftRow + 3)) ? 2
                                                                                                             : 1;
    }
  }
}

void ComputeBoundaryStrengthsInterMbaff(MbEngineState& enc, DeblockMbParams& p, MbaffEdges& m, bool bSlice) {
  const int32_t q = static_cast<int32_t>(p.mbAddr);
  const bool field = p.fieldPicture;
  const bool oneVector = OneMotion(enc, q, bSlice);
  if (m.mixedLeft) ComputeBsMixedLeft(enc, q, field, m, m.mixedLeftBS);
  for (int d = 0; d < 2; ++d) {
    uint8_t* bs = p.bS[d];
    if (p.edgeAvail[d]) {
      const int32_t n = p.neighbourMbAddr[d];
      if (d == 1 && m.mixedTop) {
        // Against the top field macroblock above, then the bottom one.
        ComputeBsMixedTop(enc, q, n, bs);
        ComputeBsMixedTop(enc, q, n + 1, m.mixedTopBS);
      } else if (d == 1 && field && !IsFieldMb(enc, n)) {
        ComputeBsMixedTop(enc, q, n, bs);
      } else if (IsIntra(enc, n)) {
        std::memset(bs, (d == 1 && field) ? 3 : 4, 4);
      } else if (oneVector && OneMotion(enc, n, bSlice)) {
        // One motion on each side: every segment without coefficients
        // compares the same two.
        uint8_t motion = 0xFF;  // not yet known
        for (int i = 0; i < 4; ++i) {
          const int qb = d == 0 ? 4 * i : i, pb = d == 0 ? 4 * i + 3 : 12 + i;
          if (HasCoefficients(enc, q, qb) || HasCoefficients(enc, n, pb)) {
            bs[i] = 2;
          } else {
            if (motion == 0xFF) motion = SegmentMotionStrength(enc, n, pb, q, qb, p.mvYLimit, bSlice);
            bs[i] = motion;
          }
        }
      } else {
        for (int i = 0; i < 4; ++i)
          bs[i] = d == 0 ? InterSegmentStrength(enc, n, 4 * i + 3, q, 4 * i, p.mvYLimit, bSlice)
                         : InterSegmentStrength(enc, n, 12 + i, q, i, p.mvYLimit, bSlice);
      }
    }
    // Inner edges; in a macroblock of one motion every block has the same
    // references and vectors: 2 where coefficients are, else 0.
    const uint32_t coded = oneVector ? InnerEdgeCoefficients(CoefficientMask(enc, q), d) : 0;
    if (oneVector && coded == 0) {
      std::memset(bs + 4, 0, 12);
    } else if (oneVector) {
      for (int e = 1; e < 4; ++e)
        for (int i = 0; i < 4; ++i) {
          const int qb = d == 0 ? 4 * i + e : 4 * e + i;
          bs[4 * e + i] = static_cast<uint8_t>(((coded >> qb) & 1) * 2);
        }
    } else {
      for (int e = 1; e < 4; ++e)
        for (int i = 0; i < 4; ++i) {
          const int qb = d == 0 ? 4 * i + e : 4 * e + i;
          bs[4 * e + i] = InterSegmentStrength(enc, q, d == 0 ? qb - 1 : qb - 4, q, qb, p.mvYLimit, bSlice);
        }
    }
    uint32_t words[4];
    std::memcpy(words, bs, sizeof words);
    p.filterDir[d] = (m.mixedLeft && d == 0) || (words[0] | words[1] | words[2] | words[3]) != 0;
  }
}

}  // namespace

void DeblockMbMbaff(MbEngineState& enc, const SliceDeblockParams& s, uint32_t mbAddr, DeblockRun& run) {
  DeblockMbParams p;
  MbaffEdges m;
  PrepareDeblockMbMbaff(enc, s, mbAddr, p, m);
  if (IsIntra(enc, static_cast<int32_t>(mbAddr))) SetIntraBoundaryStrengthsMbaff(p, m);
  else ComputeBoundaryStrengthsInterMbaff(enc, p, m, s.slice_type == SLICE_TYPE_B);
  CountMixedEdges(enc, p, m);
  if (m.mixedLeft) FilterMixedLeftEdges(enc, p, m);
  if (m.mixedTop) {
    FilterMbLumaEdges(enc, 0, p);
    FilterMbChromaEdges(enc, 0, p);
    FilterMixedTopEdges(enc, p, m.mixedTopBS);
  } else {
    // Luma and chroma apart, as the whole-macroblock filter takes them.
    FilterMbEdgesOfRun(enc, p, run);
  }
}

}  // namespace SWE
