// The loop filter of the intra macroblocks of MBAFF frames: field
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
    const bool aboveField = IsFieldMb(enc, above - b);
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
  const uint8_t bs[4] = {4, 4, 4, 4};
  const int32_t offsets[2] = {enc.pps.chroma_qp_index_offset, enc.pps.second_chroma_qp_index_offset};
  for (int j = 0; j < 2; ++j) {
    const int32_t leftQp = FilterQp(enc, m.leftPair[j]);
    const int32_t qpav = (leftQp + qp + 1) >> 1;
    const int32_t indexA = Clip51(qpav + p.filterOffsetA), indexB = Clip51(qpav + p.filterOffsetB);
    const uint8_t tc0[4] = {Tc0(indexA, 4), Tc0(indexA, 4), Tc0(indexA, 4), Tc0(indexA, 4)};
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
      const uint8_t ctc0[4] = {Tc0(cA, 4), Tc0(cA, 4), Tc0(cA, 4), Tc0(cA, 4)};
      uint8_t* chroma = planes[c] + (p.fieldPicture ? 4 * j * p.pitch : j * p.pitch);
      DeblockChromaVerticalEdge4Rows(chroma, lumaStep, DeblockAlphaTable[cA], DeblockBetaTable[cB], ctc0, bs);
    }
  }
}

// The horizontal edges of a top frame macroblock below a field pair: its
// top edge once against each field macroblock above (even rows against the
// top field, odd rows against the bottom one), then its inner edges.
void FilterMixedTopEdges(MbEngineState& enc, DeblockMbParams& p, uint8_t secondPassBs) {
  uint8_t inner[12];
  std::memcpy(inner, p.bS[1] + 4, 12);
  std::memset(p.bS[1] + 4, 0, 12);
  const DeblockMbParams saved = p;
  p.pitch *= 2;
  FilterMbLumaEdges(enc, 1, p);
  FilterMbChromaEdges(enc, 1, p);
  std::memset(p.bS[1], secondPassBs, 4);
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

}  // namespace

void DeblockMbIMbaff(MbEngineState& enc, const SliceDeblockParams& s, uint32_t mbAddr) {
  DeblockMbParams p;
  MbaffEdges m;
  PrepareDeblockMbMbaff(enc, s, mbAddr, p, m);
  SetIntraBoundaryStrengthsMbaff(p, m);
  CountMixedEdges(enc, p, m);
  if (m.mixedLeft) FilterMixedLeftEdges(enc, p, m);
  FilterMbLumaEdges(enc, 0, p);
  FilterMbChromaEdges(enc, 0, p);
  if (m.mixedTop) {
    FilterMixedTopEdges(enc, p, 3);
  } else {
    FilterMbLumaEdges(enc, 1, p);
    FilterMbChromaEdges(enc, 1, p);
  }
}

}  // namespace SWE
