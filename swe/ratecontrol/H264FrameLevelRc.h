#pragma once
// The frame-level bit-rate controller: the bits of a group of pictures are
// split over I, P and B pictures with fixed weights (120 : 50 : 25), the
// running excess of produced over target bits is kept, and each picture
// type's QP moves in steps from the size of the last picture of its type.
#include <cstdint>

namespace SWE {

struct H264FrameLevelRc {
  double m_RcFrameRate;
  int32_t m_BufferUnits;    // buffer size in units of 16384 bits
  int32_t m_BitRate;        // a multiple of 400 after Init; 0 = no rate control
  double m_Fullness;        // buffer fullness in bits
  double m_PictureArrival;  // bits that arrive per picture
  double m_SavedArrival;    // carried between the two fields of a frame
  double m_BitsPerFrame;
  int32_t m_RcQp[3];        // QP of the next I, P and B picture
  int32_t m_LastBits[3];    // bits of the last picture of each type, in frame units
  int32_t m_LastQp[3];
  int32_t m_CurQp;          // the QP last set, 1..51 (0 right after Init)
  double m_Targets[3];
  double m_Excess;          // running sum of picture bits - picture target
  int32_t m_GopLength;      // N; 0 is taken as 1001
  int32_t m_AnchorDistance; // M: B pictures between anchors + 1
  // The bit rate last asked for (before the clamps and the rounding), so
  // that asking again for it changes nothing.
  int32_t m_RequestedBitRate;

  // m_RcFrameRate, m_BitRate, m_GopLength and m_AnchorDistance are filled
  // before; the size is in macroblocks. Returns 0.
  int32_t Init(int32_t mbCols, int32_t mbRows);
  // A new bit rate starts the controller again; the same request as before
  // changes nothing. True when the controller was started again.
  bool SetBitRate(int32_t bitRate, int32_t mbCols, int32_t mbRows);
  // The QP of the next picture or field of type pictureType (0 I, 1 P, 2 B).
  int32_t StartFrame(int32_t pictureType, bool field);
  // After the picture or field; the buffer's overflow (positive) or
  // underflow (negative) in bits, else 0.
  int32_t PostFrame(int32_t pictureType, uint64_t pictureBits, bool field);
  int32_t SetQp(int32_t qp);
};

}  // namespace SWE
