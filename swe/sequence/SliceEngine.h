#pragma once
#include "base/SweStatus.h"

#include <cstdint>

namespace SWE {

class H264VideoEncoder;
struct H264EncoderThreadPrivateSlice;

// The macroblock engine's slice entries as the picture loop calls them. The
// encoder forwards its EncodeSliceMBs, EncodeSliceMBsMbaff and DeblockSlice
// to the engine installed here, so that the loop can be driven by any engine
// that codes a slice into the slice record.
class SliceEngine {
 public:
  virtual ~SliceEngine() = default;
  // Codes every macroblock of the current picture whose slice number is the
  // record's, header first, into the record's bitstream; sets m_FirstMb,
  // m_MbCount, m_IntraMbCount and m_EndMb.
  virtual Status EncodeSliceMBs(H264VideoEncoder& encoder, H264EncoderThreadPrivateSlice* slice,
                                bool firstSliceOfPicture) = 0;
  virtual Status EncodeSliceMBsMbaff(H264VideoEncoder& encoder, H264EncoderThreadPrivateSlice* slice) = 0;
  // Loop filter over count macroblocks from firstMb of the current picture.
  virtual int32_t DeblockSlice(H264VideoEncoder& encoder, H264EncoderThreadPrivateSlice* slice, uint32_t firstMb,
                               uint32_t count, bool lastSlice) = 0;
};

}  // namespace SWE
