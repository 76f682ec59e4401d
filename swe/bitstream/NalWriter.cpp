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

// Walks the payload as the escaping rule does and emits it through put(run,
// bytes) in runs, the 0x03 of each escape a run of its own. Only a zero byte
// can start an escape, so the walk passes eight bytes at a time until a word
// pair holds one, and the bytes between escapes go out as one run.
template <typename Put>
uint32_t Escape(const uint8_t* payload, uint32_t bytes, Put put) {
  static const uint8_t kEscape = 3;
  uint32_t written = bytes;
  uint32_t run = 0;  // the first byte not emitted yet
  uint32_t i = 0;
  while (i + 2 < bytes) {
    for (; i + 10 <= bytes; i += 8) {
      uint32_t a, b;
      std::memcpy(&a, payload + i, 4);
      std::memcpy(&b, payload + i + 4, 4);
      if (HasZeroByte(a, b)) break;
    }
    // On to the zero byte among the next eight (or among the last bytes).
    while (i + 2 < bytes && payload[i] != 0) ++i;
    if (i + 2 >= bytes) break;
    if (payload[i + 1] == 0 && payload[i + 2] <= 3) {
      put(payload + run, i + 2 - run);
      put(&kEscape, 1);
      ++written;
      run = i + 2;
      i += 2;
    } else {
      ++i;
    }
  }
  put(payload + run, bytes - run);
  // Only cabac_zero_words end an RBSP in a zero byte: a final 0x03 follows.
  if (bytes > 0 && payload[bytes - 1] == 0) {
    put(&kEscape, 1);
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
  return Escape(payload, bytes, [](const uint8_t*, uint32_t) {});
}

uint32_t CopyWithEmulationPrevention(uint8_t* dst, const uint8_t* payload, uint32_t bytes) {
  return Escape(payload, bytes, [&dst](const uint8_t* run, uint32_t n) {
    std::memcpy(dst, run, n);
    dst += n;
  });
}

int32_t WriteNalUnit(bool* firstNal, CH264pBs* bitstream, MediaData* output, uint8_t* dst, uint32_t capacity,
                     int32_t nalRefIdc, int32_t nalUnitType, int32_t prefixMode, RtpPacketizer* rtp, bool marker) {
  if (bitstream == nullptr || dst == nullptr || (prefixMode == NAL_PREFIX_RTP && rtp == nullptr))
    return SWE_NULL_POINTER;
  if (bitstream->Overflowed()) return SWE_OPERATION_FAILED;
  const uint8_t* payload = bitstream->nalStart;
  const uint32_t payloadBytes = bitstream->PendingNalBytes();

  uint32_t prefix = 0;
  bool zeroByte = false;
  switch (prefixMode) {
    case NAL_PREFIX_ANNEX_B:
      zeroByte = (firstNal != nullptr && *firstNal && NeedsZeroByte(nalUnitType)) || nalUnitType == 7 ||
                 nalUnitType == 8;
      prefix = zeroByte ? 4 : 3;
      break;
    case NAL_PREFIX_LENGTH_2: prefix = 2; break;
    case NAL_PREFIX_LENGTH_4: prefix = 4; break;
    case NAL_PREFIX_RTP: prefix = kRtpHeaderBytes; break;
    default: prefix = 0; break;
  }
  // With room for the most the escapes can add, the payload goes to its place
  // in one walk; else its escaped size comes first, so that a unit that does
  // not fit writes nothing.
  const uint32_t most = 1 + payloadBytes + payloadBytes / 2 + 1;
  const bool roomy = capacity >= prefix && capacity - prefix >= most &&
                     (prefixMode != NAL_PREFIX_LENGTH_2 || most <= 0xFFFF);
  uint32_t nalBytes = 0;
  if (roomy) {
    nalBytes = 1 + CopyWithEmulationPrevention(dst + prefix + 1, payload, payloadBytes);
  } else {
    nalBytes = 1 + EscapedSize(payload, payloadBytes);
    // A 2-byte length would be silently truncated.
    if (prefixMode == NAL_PREFIX_LENGTH_2 && nalBytes > 0xFFFF) return SWE_OPERATION_FAILED;
    if (capacity < prefix || capacity - prefix < nalBytes) return SWE_OPERATION_FAILED;
  }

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
  if (!roomy) CopyWithEmulationPrevention(out, payload, payloadBytes);
  bitstream->nalStart = bitstream->current;

  if (prefixMode == NAL_PREFIX_RTP && output != nullptr) {
    // A packet that cannot be recorded is still written.
    output->m_Packets.Insert(output->m_Packets.Count(),
                             MediaData::sPacketBuffer{dst, static_cast<int32_t>(kRtpHeaderBytes + nalBytes)});
  }
  return static_cast<int32_t>(prefix + nalBytes);
}

}  // namespace SWE
