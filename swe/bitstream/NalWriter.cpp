#include "bitstream/NalWriter.h"

#include <cstring>

namespace SWE {

void RtpPacketizer::WriteHeader(uint8_t* dst, bool marker, uint32_t timeStamp) {
  dst[0] = 0x80;  // version 2, no padding, no extension, no CSRC
  dst[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
  dst[2] = static_cast<uint8_t>(sequence >> 8);
  dst[3] = static_cast<uint8_t>(sequence);
  ++sequence;
  for (int i = 0; i < 4; ++i) {
    dst[4 + i] = static_cast<uint8_t>(timeStamp >> (24 - 8 * i));
    dst[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  }
}

namespace {

// Whether any of the bytes of the two words is 0.
inline bool HasZeroByte(uint32_t a, uint32_t b) {
  return (((a - 0x01010101u) & ~a) | ((b - 0x01010101u) & ~b)) & 0x80808080u;
}

// Walks the payload as the escaping rule does; emits through put, and eight
// bytes without a zero byte (none of which starts an escape) at once
// through put8.
template <typename Put, typename Put8>
uint32_t Escape(const uint8_t* payload, uint32_t bytes, Put put, Put8 put8) {
  uint32_t written = 0;
  uint32_t i = 0;
  while (i + 2 < bytes) {
    if (i + 10 <= bytes) {
      uint32_t a, b;
      std::memcpy(&a, payload + i, 4);
      std::memcpy(&b, payload + i + 4, 4);
      if (!HasZeroByte(a, b)) {
        put8(payload + i);
        written += 8;
        i += 8;
        continue;
      }
    }
    put(payload[i]);
    ++written;
    if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] <= 3) {
      put(0);
      put(3);
      written += 2;
      i += 2;
    } else {
      ++i;
    }
  }
  for (; i < bytes; ++i, ++written) put(payload[i]);
  // Only cabac_zero_words end an RBSP in a zero byte: a final 0x03 follows.
  if (bytes > 0 && payload[bytes - 1] == 0) {
    put(3);
    ++written;
  }
  return written;
}

bool NeedsZeroByte(int32_t nalUnitType) {
  return (nalUnitType >= 1 && nalUnitType <= 6) || nalUnitType == 9 || (nalUnitType >= 14 && nalUnitType <= 18);
}

void PutBigEndian(uint8_t* dst, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

uint32_t EscapedSize(const uint8_t* payload, uint32_t bytes) {
  return Escape(payload, bytes, [](uint8_t) {}, [](const uint8_t*) {});
}

uint32_t CopyWithEmulationPrevention(uint8_t* dst, const uint8_t* payload, uint32_t bytes) {
  return Escape(
      payload, bytes, [&dst](uint8_t b) { *dst++ = b; },
      [&dst](const uint8_t* eight) {
        std::memcpy(dst, eight, 8);
        dst += 8;
      });
}

int32_t WriteNalUnit(bool* firstNal, CH264pBs* bitstream, MediaData* output, uint8_t* dst, uint32_t capacity,
                     int32_t nalRefIdc, int32_t nalUnitType, int32_t prefixMode, RtpPacketizer* rtp, bool marker) {
  if (bitstream == nullptr || dst == nullptr || (prefixMode == NAL_PREFIX_RTP && rtp == nullptr))
    return SWE_NULL_POINTER;
  if (bitstream->Overflowed()) return SWE_OPERATION_FAILED;
  const uint8_t* payload = bitstream->nalStart;
  const uint32_t payloadBytes = bitstream->PendingNalBytes();
  const uint32_t nalBytes = 1 + EscapedSize(payload, payloadBytes);

  uint32_t prefix = 0;
  bool zeroByte = false;
  switch (prefixMode) {
    case NAL_PREFIX_ANNEX_B:
      zeroByte = (firstNal != nullptr && *firstNal && NeedsZeroByte(nalUnitType)) || nalUnitType == 7 ||
                 nalUnitType == 8;
      prefix = zeroByte ? 4 : 3;
      break;
    case NAL_PREFIX_LENGTH_2:
      if (nalBytes > 0xFFFF) return SWE_OPERATION_FAILED;  // would be silently truncated
      prefix = 2;
      break;
    case NAL_PREFIX_LENGTH_4: prefix = 4; break;
    case NAL_PREFIX_RTP: prefix = kRtpHeaderBytes; break;
    default: prefix = 0; break;
  }
  if (capacity < prefix || capacity - prefix < nalBytes) return SWE_OPERATION_FAILED;

  uint8_t* out = dst;
  switch (prefixMode) {
    case NAL_PREFIX_ANNEX_B:
      if (firstNal != nullptr && *firstNal && NeedsZeroByte(nalUnitType)) *firstNal = false;
      if (zeroByte) *out++ = 0;
      *out++ = 0; *out++ = 0; *out++ = 1;
      break;
    case NAL_PREFIX_LENGTH_2: PutBigEndian(out, nalBytes, 2); out += 2; break;
    case NAL_PREFIX_LENGTH_4: PutBigEndian(out, nalBytes, 4); out += 4; break;
    case NAL_PREFIX_RTP: rtp->WriteHeader(out, marker, 0); out += kRtpHeaderBytes; break;
    default: break;
  }
  *out++ = static_cast<uint8_t>((nalRefIdc << 5) | nalUnitType);
  CopyWithEmulationPrevention(out, payload, payloadBytes);
  bitstream->nalStart = bitstream->current;

  if (prefixMode == NAL_PREFIX_RTP && output != nullptr) {
    // A packet that cannot be recorded is still written.
    output->m_Packets.Insert(output->m_Packets.Count(),
                             MediaData::sPacketBuffer{dst, static_cast<int32_t>(kRtpHeaderBytes + nalBytes)});
  }
  return static_cast<int32_t>(prefix + nalBytes);
}

}  // namespace SWE
