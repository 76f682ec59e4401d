#pragma once
// Intra predictions of luma 4x4, luma 16x16 and 8x8 chroma blocks; every
// prediction is written at pitch 16.
#include "mb/MbState.h"

#include "block/intra/IntraSad.h"

#include <cstdint>
#include <cstring>

namespace SWE {

// [0] corner, [1..4] above, [5..8] above-right, [9..12] left.
using Intra4x4EdgeSamples = uint8_t[13];

// Top-left sample of luma 4x4 block k (coding order) inside the macroblock.
inline constexpr uint8_t Intra4x4BlockX[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
inline constexpr uint8_t Intra4x4BlockY[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};

// Whether the above-right samples of block k exist inside the macroblock's
// coding order (block 5 also needs the top-right macroblock).
inline constexpr uint8_t Intra4x4TopRightCoded[16] = {1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0};

// Which sides of 4x4 block k are present.
struct Intra4x4Sides {
  bool left;
  bool top;
};
inline Intra4x4Sides Intra4x4Availability(const MbNeighbours& nb, int k) {
  const int r = LumaBlockCodingOrder[k];
  Intra4x4Sides s;
  s.left = !(r % 4 == 0 && nb.leftBlocks[r / 4].mbAddr < 0);
  s.top = !(r < 4 && nb.topBlock.mbAddr < 0);
  return s;
}

// The edge samples of block k with its sides s (Intra4x4Availability) known:
// the row above from above (less abovePitch), the corner from corner, the
// column left from left, absent parts as the prediction rules fill them.
inline void LoadIntra4x4EdgesWithSides(uint8_t* e, const MbNeighbours& nb, Intra4x4Sides s, const uint8_t* above,
                                       int32_t abovePitch, const uint8_t* corner, int32_t cornerPitch,
                                       const uint8_t* left, int32_t leftPitch, int k) {
  const uint8_t* a = above - abovePitch;
  if (!s.left && !s.top) {
    std::memset(e + 1, 128, 4);
    std::memset(e + 9, 128, 4);
    return;
  }
  if (s.left) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) e[9 + i] = left[-1 + i * leftPitch];
  }
  if (s.top) std::memcpy(e + 1, a, 4);
  if (!s.top) std::memcpy(e + 1, e + 9, 4);
  if (!s.left) std::memcpy(e + 9, e + 1, 4);
  if (s.left && s.top) e[0] = corner[-cornerPitch - 1];
  if (s.top) {
    const int r = LumaBlockCodingOrder[k];
    const bool rightAvailable = Intra4x4TopRightCoded[k] && (r != 3 || nb.topRightBlock.mbAddr >= 0);
    if (rightAvailable) std::memcpy(e + 5, a + 4, 4);
    else std::memset(e + 5, e[4], 4);
  }
}

void LoadIntra4x4Edges(uint8_t* edges, const SliceMbState& slice, const uint8_t* above, int32_t abovePitch,
                       const uint8_t* corner, int32_t cornerPitch, const uint8_t* left, int32_t leftPitch, int k);
// One mode's prediction; PredictIntra4x4Candidates makes several at once.
void PredictIntra4x4(const uint8_t* edges, int mode, uint8_t* dst);

// 16x16 and chroma sides: the row above, the column left, and the corner.
struct IntraSides {
  bool top;
  bool left;
  bool corner;
};
inline IntraSides IntraMbAvailability(const MbNeighbours& nb) {
  return {nb.topBlock.mbAddr >= 0, nb.leftBlocks[0].mbAddr >= 0, nb.topLeftBlock.mbAddr >= 0};
}
// The sides as the bits the intra primitives take.
inline uint32_t IntraSideBits(IntraSides s) {
  return (s.top ? kIntraSideTop : 0u) | (s.left ? kIntraSideLeft : 0u) | (s.corner ? kIntraSideCorner : 0u);
}

// Intra_16x16 prediction of mode 0..3 from the picture at p (the
// macroblock's top-left sample); the mode must be available.
void PredictIntra16x16(int mode, const uint8_t* p, int32_t pitch, IntraSides sides, uint8_t* dst);
// What the costing of the 16x16 modes gathered: the column left (when
// present), the DC value and the plane's ramp (when the plane is available),
// as the chosen prediction's primitive takes them.
struct Intra16x16Gathered : IntraLumaGathered {};
// The prediction of mode 0..3 from the row above and what was gathered (each
// part read only by its mode).
void PredictIntra16x16(int mode, const uint8_t* top, const Intra16x16Gathered& gathered, uint8_t* dst);
void PredictIntra16x16Plane(int32_t pitch, const uint8_t* p, uint8_t* dst);
// The plane predictions as ramps of 16-bit lanes (the same samples); from
// the row above and the column left gathered, ComputeIntra16x16Parameters
// and ComputeIntraChromaParameters give them with the DC values.
IntraPlaneRamp Intra16x16PlaneRamp(int32_t pitch, const uint8_t* p);
IntraPlaneRamp IntraChromaPlaneRamp(const uint8_t* p, int32_t pitch);
// The Intra_16x16 DC value (128 without neighbours).
int32_t Intra16x16Dc(const uint8_t* p, int32_t pitch, IntraSides sides);
// Chroma prediction of mode 0..3 (0 DC, 1 horizontal, 2 vertical, 3 plane).
void PredictIntraChroma(int mode, const uint8_t* p, int32_t pitch, IntraSides sides, uint8_t* dst);
// The same from what the costing gathered: the row above, the column left,
// the four DC values and the plane's ramp (each read only by its mode).
void PredictIntraChroma(int mode, const uint8_t* top, const uint8_t* left, const uint8_t* dc,
                        const IntraPlaneRamp& ramp, uint8_t* dst);
void PredictIntraChromaPlane(const uint8_t* p, int32_t pitch, uint8_t* dst);
// The chroma DC values of the four 4x4 quarters (top left, top right,
// bottom left, bottom right).
void IntraChromaDc(const uint8_t* p, int32_t pitch, IntraSides sides, uint8_t* dc);

}  // namespace SWE
