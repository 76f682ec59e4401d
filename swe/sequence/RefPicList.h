#pragma once
#include <cstdint>

namespace SWE {

class H264EncoderFrame;

// One reference picture list as a slice used it.
struct H264RefPicList {
  H264EncoderFrame* m_RefPicList[33];
  uint8_t m_Prediction[33];  // parity of each entry (255 none)
  int32_t m_POC[33];
};

struct H264RefPicListPair {
  H264RefPicList m_RefPicList0;
  H264RefPicList m_RefPicList1;
};

}  // namespace SWE

namespace SWE {

struct H264EncoderThreadPrivateSlice;

// DistScaleFactor of temporal direct prediction for the order counts of
// the current picture, field or field macroblock, the list-0 and the list-1
// reference: tb and td clipped to -128..127, the result to -1024..1023; 256
// when td is 0 or the list-0 reference is long-term.
int32_t TemporalDirectScale(int32_t currentPoc, int32_t poc0, int32_t poc1, bool longTerm);

// DistScaleFactor and the implicit bi-prediction factor of every active
// list-0 entry against list-1 entry 0, for a frame or field slice.
void ComputeDistScaleFactors(H264EncoderThreadPrivateSlice* slice, const H264RefPicListPair& lists, int32_t curPoc,
                             bool field);

}  // namespace SWE
