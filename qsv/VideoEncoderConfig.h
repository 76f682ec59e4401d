#pragma once
// The Quick Sync object's settings as one flat block of 27 little-endian
// 32-bit words, the form in which they travel through the configuration
// interface and are stored as registry values.
#include <windows.h>

struct VideoEncoderConfig {
  DWORD Profile;  // 0 = the encoder's choice, 66, 77, 100
  DWORD Level;    // 0 = the encoder's choice
  struct {
    DWORD GopPicSize;
    DWORD GopRefDist;  // 1 = no B frames; the encoder takes the low 8 bits
    DWORD NumSlice;    // 0 = the encoder's choice
    DWORD BufferSizeInKB;
  } PSControl;
  DWORD PCControl;  // picture structure as read back from the encoder
  struct {
    DWORD width;   // coded crop width; 0 keeps the input's
    DWORD height;  // coded crop height; 0 keeps the input's
    DWORD frameRateN;
    DWORD frameRateD;
  } FrameControl;
  DWORD reserved[5];
  struct {
    DWORD rc_method;  // MFX_RATECONTROL_CBR, _VBR or _CQP
    DWORD bitrate;    // target (and maximum) in kbit/s
    DWORD qp;         // constant QP of I frames under _CQP
  } RCControl;
  DWORD Preset;       // 0 none, 1 balanced, 2 quality, 3 speed, 4 low latency
  DWORD TargetUsage;  // 1..7; the encoder takes the low 8 bits
  DWORD Implementation;
  struct {
    DWORD mode;  // 2 for RTP output, else 0
    DWORD maxPacketLength;
    DWORD payloadType;
    DWORD ssrc;
  } RtpControl;
  DWORD CodingMode;  // 1 = CAVLC, anything else CABAC
};
static_assert(sizeof(VideoEncoderConfig) == 108, "27 words");
