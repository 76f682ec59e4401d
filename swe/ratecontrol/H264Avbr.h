#pragma once
// The average-bit-rate controller: one QP each for I, P and B pictures,
// steered after every picture toward the target bits per picture, with a
// ceiling on one picture's size and on the bit rate over a group of
// pictures. A ceiling that is exceeded raises a minimum QP for good.
#include <cstdint>

namespace SWE {

struct H264Avbr {
  static constexpr int32_t kUnlimited = 0x3FFFFFFF;

  double m_FrameRate;
  double m_BitRate;
  double m_BitsPerFrame;
  int32_t m_MaxBitRate;
  int32_t m_MaxFrameDuration;
  int32_t m_MaxFrameSize;
  bool m_bFrameSizeMargin;
  double m_TotalBits;
  double m_TotalTarget;
  double m_GopStartBits, m_GopStartTarget;
  double m_PrevGopStartBits, m_PrevGopStartTarget;
  int32_t GOPFrameCount;
  int32_t m_GopState;
  int32_t m_MaxGopLength;
  bool m_bInitialized;
  int32_t m_nQpI, m_nQpP, m_nQpB;
  int32_t m_nMinQI;
  int32_t m_nMinQPB;
  int32_t m_BitsAvgPeriod;
  int32_t m_QpAvgPeriod;
  int32_t m_DeviationFrames;
  int32_t m_nLastQp;
  double m_AvgInvQp;
  double m_AvgFrameBits;
  bool m_bQpFloor24;

  int32_t Init(int32_t maxBitRate, int32_t bitRate, int32_t maxFrameDuration, int32_t width, int32_t height,
               int32_t outputFormat, bool frameSizeMargin, double frameRate);
  static int32_t InitialQp(int32_t width, int32_t height, int32_t bitRate, double frameRate);
  bool SetMaxBitRate(int32_t maxBitRate);
  void UpdateMaxFrameSize();
  // pictureType 0 I, 1 P, 2 B; frameBits the bits the picture produced.
  void PostFrame(int32_t pictureType, int32_t frameBits);
  bool CheckMaxBitRate(double gopBits);
  // mode 0: a picture exceeded the frame-size ceiling; 1: a group exceeded
  // the bit-rate ceiling.
  void RaiseMinQp(int32_t qp, int32_t mode);

  // The QP to code a picture of this type with (the floor of 24 applied).
  int32_t PictureQp(int32_t pictureType) const;
};

}  // namespace SWE
