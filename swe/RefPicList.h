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
