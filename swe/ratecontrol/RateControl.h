#pragma once
// The rate controller the picture loop and the macroblock loops talk to
// through virtual calls (the model-based controller of the constrained
// output format implements it).
#include <cstdint>

namespace SWE {

class CRateControl {
 public:
  // The picture QP. pictureType 0 I, 1 P, 2 B; streamBits the bits of the
  // stream before the picture's slices; the times in seconds.
  virtual uint32_t StartFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t frameNum,
                              uint8_t pictureType, uint64_t streamBits, uint32_t unused, double startTime,
                              double endTime) = 0;
  // pictureBits: the stream's bits after the picture. Returns the target
  // bits left over (0 or more).
  virtual int32_t PostFrame(uint64_t pictureBits) = 0;
  // The macroblock's QP; sliceBits the bits of its slice before it.
  virtual uint32_t GetMbQp(uint32_t mbIndex, uint32_t mbType, uint64_t sliceBits, uint32_t unused) = 0;
  // What the macroblock was coded with; returns 0.
  virtual int32_t RecordMbBits(uint32_t mbIndex, uint64_t sliceBits, uint32_t qp, uint32_t cbp) = 0;
  virtual ~CRateControl() = default;
};

}  // namespace SWE
