/*
 * Builds intra prediction samples from the reconstructed row above, column left and corner of a
 * block, and writes them in rows 16 bytes apart. For 16x16 and chroma, the overloads taking a
 * picture position gather what the chosen mode needs, then pass it to the overloads that only fill
 * the block. DC values and plane ramps come from shared parameter routines, which are told which
 * sides exist. The neighbours must therefore hold their final samples before a call.
 */
#include "mb/IntraPrediction.h"

#include <cstring>

namespace SWE {

// Above, corner and left each have their own pointer and pitch because they may lie in different
// buffers, as when some neighbours are in the picture and others in a local reconstruction.
void LoadIntra4x4Edges(uint8_t* e, const SliceMbState& slice, const uint8_t* above, int32_t abovePitch,
                       const uint8_t* corner, int32_t cornerPitch, const uint8_t* left, int32_t leftPitch, int k) {
  const MbNeighbours& nb = slice.cur.neighbours;
  LoadIntra4x4EdgesWithSides(e, nb, Intra4x4Availability(nb, k), above, abovePitch, corner, cornerPitch, left,
                             leftPitch, k);
}

// The one-bit mask requests a single mode, and only that mode's slot is read back. Slots are 16
// bytes with packed 4-byte rows: row 1 of mode 2 is at 16 * 2 + 4 = 36 and goes to dst + 16.
void PredictIntra4x4(const uint8_t* e, int mode, uint8_t* dst) {
  alignas(16) uint8_t candidates[kIntra4x4Candidates * 16];
  PredictIntra4x4Candidates(e, 1u << mode, candidates);
  for (int y = 0; y < 4; ++y) std::memcpy(dst + 16 * y, candidates + 16 * mode + 4 * y, 4);
}

namespace {

// The column left of the block at p.
template <int Size>
void GatherLeft(const uint8_t* p, int32_t pitch, uint8_t* left) {
#pragma GCC unroll 16
  for (int y = 0; y < Size; ++y) left[y] = p[y * pitch - 1];
}

}  // namespace

// All three sides are declared present without a check, so the caller must know that they are.
IntraPlaneRamp Intra16x16PlaneRamp(int32_t pitch, const uint8_t* p) {
  alignas(16) uint8_t left[16];
  uint8_t dc;
  IntraPlaneRamp ramp;
  ComputeIntra16x16Parameters(p - pitch, p - 1, pitch, kIntraSideTop | kIntraSideLeft | kIntraSideCorner, left, &dc,
                              &ramp);
  return ramp;
}

void PredictIntra16x16Plane(int32_t pitch, const uint8_t* p, uint8_t* dst) {
  const IntraPlaneRamp ramp = Intra16x16PlaneRamp(pitch, p);
  PredictIntraPlane(&ramp, 16, dst);
}

// The corner is passed as missing whatever the caller has, since the DC needs only the row and
// column; the ramp is discarded.
int32_t Intra16x16Dc(const uint8_t* p, int32_t pitch, IntraSides sides) {
  alignas(16) uint8_t left[16];
  uint8_t dc;
  IntraPlaneRamp ramp;
  ComputeIntra16x16Parameters(p - pitch, p - 1, pitch, IntraSideBits({sides.top, sides.left, false}), left, &dc,
                              &ramp);
  return dc;
}

void PredictIntra16x16(int mode, const uint8_t* top, const Intra16x16Gathered& gathered, uint8_t* dst) {
  switch (mode) {
    case 0:
      for (int y = 0; y < 16; ++y) std::memcpy(dst + 16 * y, top, 16);
      break;
    case 1:
#pragma GCC unroll 16
      for (int y = 0; y < 16; ++y) std::memset(dst + 16 * y, gathered.left[y], 16);
      break;
    case 2:
      // One fill covers the block because its rows are contiguous, 16 * 16 = 256 bytes.
      std::memset(dst, gathered.dc, 256);
      break;
    default:
      PredictIntraPlane(&gathered.ramp, 16, dst);
      break;
  }
}

// Gathering depends on the mode so that a side it does not use, which may not exist, is not read.
void PredictIntra16x16(int mode, const uint8_t* p, int32_t pitch, IntraSides sides, uint8_t* dst) {
  Intra16x16Gathered gathered{};
  if (mode == 1 || mode == 3) GatherLeft<16>(p, pitch, gathered.left);
  if (mode == 2) gathered.dc = static_cast<uint8_t>(Intra16x16Dc(p, pitch, sides));
  if (mode == 3) gathered.ramp = Intra16x16PlaneRamp(pitch, p);
  PredictIntra16x16(mode, p - pitch, gathered, dst);
}

IntraPlaneRamp IntraChromaPlaneRamp(const uint8_t* p, int32_t pitch) {
  alignas(8) uint8_t left[8];
  uint8_t dc[4];
  IntraPlaneRamp ramp;
  ComputeIntraChromaParameters(p - pitch, p - 1, pitch, kIntraSideTop | kIntraSideLeft | kIntraSideCorner, left, dc,
                               &ramp);
  return ramp;
}

void PredictIntraChromaPlane(const uint8_t* p, int32_t pitch, uint8_t* dst) {
  const IntraPlaneRamp ramp = IntraChromaPlaneRamp(p, pitch);
  PredictIntraPlane(&ramp, 8, dst);
}

void IntraChromaDc(const uint8_t* p, int32_t pitch, IntraSides sides, uint8_t* dc) {
  alignas(8) uint8_t left[8];
  IntraPlaneRamp ramp;
  ComputeIntraChromaParameters(p - pitch, p - 1, pitch, IntraSideBits({sides.top, sides.left, false}), left, dc,
                               &ramp);
}

// Modes are numbered differently from 16x16: 0 is DC and 2 is vertical. Only the first 8 bytes of
// each 16-byte row are written.
void PredictIntraChroma(int mode, const uint8_t* top, const uint8_t* left, const uint8_t* dc,
                        const IntraPlaneRamp& ramp, uint8_t* dst) {
  if (mode == 3) {
    PredictIntraPlane(&ramp, 8, dst);
    return;
  }
  if (mode == 1) {
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) std::memset(dst + 16 * y, left[y], 8);
    return;
  }
  if (mode == 2) {
    for (int y = 0; y < 8; ++y) std::memcpy(dst + 16 * y, top, 8);
    return;
  }
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) {
    // Each 4x4 quadrant has its own DC, in raster order: row 5 takes dc[2] on the left and dc[3]
    // on the right.
    std::memset(dst + 16 * y, dc[(y / 4) * 2], 4);
    std::memset(dst + 16 * y + 4, dc[(y / 4) * 2 + 1], 4);
  }
}

void PredictIntraChroma(int mode, const uint8_t* p, int32_t pitch, IntraSides sides, uint8_t* dst) {
  alignas(8) uint8_t left[8] = {};
  uint8_t dc[4] = {};
  IntraPlaneRamp ramp{};
  if (mode == 1 || mode == 3) GatherLeft<8>(p, pitch, left);
  if (mode == 0) IntraChromaDc(p, pitch, sides, dc);
  if (mode == 3) ramp = IntraChromaPlaneRamp(p, pitch);
  PredictIntraChroma(mode, p - pitch, left, dc, ramp, dst);
}

}  // namespace SWE
