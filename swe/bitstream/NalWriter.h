#pragma once
#include "bitstream/Bitstream.h"
#include "sequence/MediaData.h"
#include "base/SweStatus.h"

#include <cstdint>

namespace SWE {

// How NAL units are framed.
enum : int32_t {
  NAL_PREFIX_ANNEX_B = 0,
  NAL_PREFIX_LENGTH_2 = 2,
  NAL_PREFIX_LENGTH_4 = 4,
  NAL_PREFIX_RTP = 12,
};

// The RTP state the encoder keeps for its NAL units.
struct RtpPacketizer {
  uint32_t ssrc = 0;
  uint16_t sequence = 0;
  int32_t payloadType = 97;
  // 12-byte RTP header at dst; the sequence number advances and wraps.
  void WriteHeader(uint8_t* dst, bool marker, uint32_t timeStamp);
};

constexpr uint32_t kRtpHeaderBytes = 12;

// Bytes the payload takes with emulation-prevention bytes inserted.
uint32_t EscapedSize(const uint8_t* payload, uint32_t bytes);
// Copies the payload inserting 0x03 after two zero bytes when the next byte
// is at most 3; returns the bytes written (EscapedSize).
uint32_t CopyWithEmulationPrevention(uint8_t* dst, const uint8_t* payload, uint32_t bytes);
// Largest NAL unit (prefix, header byte, escaped payload) for a payload size.
inline uint32_t MaxNalUnitBytes(uint32_t payloadBytes) {
  return kRtpHeaderBytes + 1 + payloadBytes + payloadBytes / 2 + 1;
}

// Writes the bytes from the bitstream's NAL start to its write position as
// one NAL unit at dst (capacity bytes available) and moves the NAL start.
// Returns the bytes written (> 0), or a negative status with nothing written:
// SWE_OPERATION_FAILED when the bitstream overflowed, when dst has no room, or
// when the NAL unit is too large for a 2-byte length prefix.
// In RTP form the packet is appended to output's packet list (when output is
// not null). firstNal is the access unit's first-NAL flag (Annex B zero_byte).
int32_t WriteNalUnit(bool* firstNal, CH264pBs* bitstream, MediaData* output, uint8_t* dst, uint32_t capacity,
                     int32_t nalRefIdc, int32_t nalUnitType, int32_t prefixMode, RtpPacketizer* rtp, bool marker);

}  // namespace SWE
