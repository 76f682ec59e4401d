/*
 * Checks how a raw payload becomes a finished NAL unit: emulation prevention bytes, the prefix
 * form, the header byte and the error returns. Expected escapes come from hand-written tables and
 * from a simple reference walk over random data. The unit tests fill a CH264pBs with payload bytes
 * and run WriteNalUnit on it, then compare the whole destination. Destinations are mostly
 * prefilled with 0xCC, so bytes the writer left alone can be told from bytes it wrote.
 */
#include "bitstream/NalWriter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace SWE;

namespace {

// A bitstream holding the given payload bytes, ready for WriteNalUnit.
struct Payload {
  // The buffer must stay declared before bs: members are initialised in declaration order, and bs
  // takes its pointer and size. The 8 spare bytes keep the stream from being filled to its end, a
  // state WriteNalUnit refuses.
  std::vector<uint8_t> buffer;
  CH264pBs bs;
  explicit Payload(const std::vector<uint8_t>& bytes)
      : buffer(bytes.size() + 8, 0), bs(buffer.data(), static_cast<uint32_t>(buffer.size())) {
    bs.ClearStream();
    for (uint8_t b : bytes) bs.PutBits(b, 8);
  }
};

// Runs one unit through WriteNalUnit with a fixed reference value of 3. On success the returned
// vector is cut to the unit's length; on an error it keeps its full size, so callers must look at
// *result first.
std::vector<uint8_t> Write(const std::vector<uint8_t>& payload, int32_t mode, int32_t type, bool* firstNal,
                           int32_t* result, MediaData* out = nullptr, RtpPacketizer* rtp = nullptr) {
  Payload p(payload);
  // An escape is added at most once per two payload bytes, so twice the payload plus 64 leaves
  // room for the worst case and the longest prefix.
  std::vector<uint8_t> dst(2 * payload.size() + 64, 0xCC);
  *result = WriteNalUnit(firstNal, &p.bs, out, dst.data(), static_cast<uint32_t>(dst.size()), 3, type, mode, rtp,
                         false);
  if (*result > 0) dst.resize(static_cast<size_t>(*result));
  return dst;
}

}  // namespace

// An escaped byte starts the next zero count itself. In the first case the third 0 gets a 3 before
// it and counts as zero number one, the fourth as number two, so the 1 needs a 3 as well.
TEST(NalWriter, EmulationPrevention) {
  struct Case {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{0, 0, 0, 0, 1}, {0, 0, 3, 0, 0, 3, 1}},
      {{0, 0, 4}, {0, 0, 4}},
      {{7, 0, 0, 2}, {7, 0, 0, 3, 2}},
      {{0, 0, 3, 9}, {0, 0, 3, 3, 9}},
      {{0, 0, 0, 0, 0, 0, 5}, {0, 0, 3, 0, 0, 3, 0, 0, 5}},
      {{0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 1}},
      {{1, 2, 3}, {1, 2, 3}},
      // cabac_zero_words after the slice data: each becomes 0x000003.
      {{0x80, 0, 0}, {0x80, 0, 0, 3}},
      {{0x80, 0, 0, 0, 0, 0, 0}, {0x80, 0, 0, 3, 0, 0, 3, 0, 0, 3}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> dst(c.in.size() * 2 + 4);
    EXPECT_EQ(EscapedSize(c.in.data(), static_cast<uint32_t>(c.in.size())), c.out.size());
    uint32_t n = CopyWithEmulationPrevention(dst.data(), c.in.data(), static_cast<uint32_t>(c.in.size()));
    dst.resize(n);
    EXPECT_EQ(dst, c.out);
  }
}

// Long payloads escape as a byte-by-byte walk does, wherever the zeros and
// small bytes fall among the runs of other bytes (which the writer passes
// eight at a time), and at every length near the end.
TEST(NalWriter, EmulationPreventionOverRandomPayloads) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 600; ++trial) {
    // The first 64 trials take each length from 0 to 63, the later ones 64 to 463.
    const size_t size = trial < 64 ? static_cast<size_t>(trial) : 64 + rng() % 400;
    const uint32_t zeroShare = 1 + rng() % 64;  // of 256
    std::vector<uint8_t> in(size);
    for (uint8_t& b : in) {
      const uint32_t r = rng() % 256;
      // With a zeroShare of 10, r from 0 to 9 gives 0, 10 to 17 gives a value from 0 to 3, and the
      // rest a nonzero byte. A low share leaves long runs without zeros, a high one makes escapes
      // frequent.
      b = static_cast<uint8_t>(r < zeroShare ? 0 : r < zeroShare + 8 ? r % 4 : 1 + rng() % 255);
    }
    std::vector<uint8_t> expected;
    int zeros = 0;
    for (uint8_t b : in) {
      if (zeros >= 2 && b <= 3) {
        expected.push_back(3);
        // Reset before b is counted below, so a zero that was just escaped leaves the count at 1,
        // not 3.
        zeros = 0;
      }
      expected.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    // Even a single zero at the end gets a closing 3, as a NAL unit must not end in a zero byte.
    if (!in.empty() && in.back() == 0) expected.push_back(3);
    EXPECT_EQ(EscapedSize(in.data(), static_cast<uint32_t>(size)), expected.size()) << "trial " << trial;
    std::vector<uint8_t> dst(2 * size + 8, 0xCC);
    dst.resize(CopyWithEmulationPrevention(dst.data(), in.data(), static_cast<uint32_t>(size)));
    ASSERT_EQ(dst, expected) << "trial " << trial;
  }
}

// The header byte is the reference value 3 shifted left by 5, plus the type: 0x60 + 7 = 0x67. In
// mode 0 the 4-byte start code goes to types 7 and 8 even with the flag false, and to type 5 only
// while it is true; type 13 keeps the short one. Length prefixes hold 11, the header byte plus ten
// payload bytes, without counting themselves.
TEST(NalWriter, PrefixModes) {
  const std::vector<uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    int32_t mode, type;
    bool first;
    std::vector<uint8_t> prefix;
  } cases[] = {
      {0, 7, false, {0, 0, 0, 1, 0x67}},
      {0, 8, false, {0, 0, 0, 1, 0x68}},
      {0, 5, true, {0, 0, 0, 1, 0x65}},
      {0, 5, false, {0, 0, 1, 0x65}},
      {0, 13, true, {0, 0, 1, 0x6D}},
      {2, 5, false, {0, 11, 0x65}},
      {4, 5, false, {0, 0, 0, 11, 0x65}},
      {1, 5, false, {0x65}},
  };
  for (const Case& c : cases) {
    bool first = c.first;
    int32_t result = 0;
    std::vector<uint8_t> out = Write(ten, c.mode, c.type, &first, &result);
    std::vector<uint8_t> expected = c.prefix;
    expected.insert(expected.end(), ten.begin(), ten.end());
    EXPECT_EQ(out, expected) << "mode " << c.mode << " type " << c.type;
    EXPECT_EQ(result, static_cast<int32_t>(expected.size()));
  }
}

// A destination with room for every escape the payload could need takes the
// unit in one walk, a destination of exactly the unit's size in two (the
// size first): both hold the same unit, in every prefix form.
TEST(NalWriter, ExactDestinationGetsTheSameUnit) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> payload(static_cast<size_t>(1 + rng() % 300));
    // A quarter of the bytes are drawn from 0 to 3, so many payloads need escapes and the size
    // pass matters.
    for (uint8_t& b : payload) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 4 : rng() % 256);
    for (int32_t mode : {NAL_PREFIX_ANNEX_B, NAL_PREFIX_LENGTH_2, NAL_PREFIX_LENGTH_4, NAL_PREFIX_RTP}) {
      RtpPacketizer rtp;
      bool first = true;
      int32_t result = 0;
      const std::vector<uint8_t> roomy = Write(payload, mode, 5, &first, &result, nullptr, &rtp);
      ASSERT_GT(result, 0) << "trial " << trial << " mode " << mode;
      Payload p(payload);
      std::vector<uint8_t> exact(roomy.size() + 1, 0xCC);
      // The first call moved the sequence number on and cleared the flag, so both are restored;
      // otherwise the second unit would differ in its RTP header or start code length.
      rtp = RtpPacketizer();
      first = true;
      const uint32_t capacity = static_cast<uint32_t>(roomy.size());
      EXPECT_EQ(WriteNalUnit(&first, &p.bs, nullptr, exact.data(), capacity, 3, 5, mode, &rtp, false), result);
      EXPECT_EQ(exact.back(), 0xCC);  // nothing past the unit
      exact.pop_back();
      ASSERT_EQ(exact, roomy) << "trial " << trial << " mode " << mode;
    }
  }
}

TEST(NalWriter, FirstNalFlagIsClearedBySlicesOnly) {
  bool first = true;
  int32_t result = 0;
  Write({1}, 0, 7, &first, &result);
  EXPECT_TRUE(first);
  Write({1}, 0, 1, &first, &result);
  EXPECT_FALSE(first);
}

// The 16 bytes are a 12-byte RTP header, the NAL header 0x41 (2 shifted left by 5, plus type 1)
// and three payload bytes. The recorded packet points into dst, so dst must outlive its use. The
// header carries the sequence number from before the increment.
TEST(NalWriter, RtpPacketIsRecorded) {
  MediaData out;
  RtpPacketizer rtp;
  rtp.ssrc = 0x11223344;
  rtp.sequence = 0xFFFF;
  rtp.payloadType = 96;
  int32_t result = 0;
  Payload p({9, 8, 7});
  std::vector<uint8_t> dst(64);
  result = WriteNalUnit(nullptr, &p.bs, &out, dst.data(), 64, 2, 1, NAL_PREFIX_RTP, &rtp, true);
  EXPECT_EQ(result, 12 + 4);
  ASSERT_EQ(out.m_Packets.Count(), 1);
  EXPECT_EQ(out.m_Packets[0].m_pPacket, dst.data());
  EXPECT_EQ(out.m_Packets[0].m_PacketSize, 16);
  const std::vector<uint8_t> header = {0x80, 0x80 | 96, 0xFF, 0xFF, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x41};
  EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 13), header);
  EXPECT_EQ(rtp.sequence, 0);  // wrapped
}

// The unit is 70001 bytes, above the 65535 that two bytes can hold, and the error must come before
// the first byte is written.
TEST(NalWriter, TooLargeForTwoByteLengthIsAnError) {
  std::vector<uint8_t> big(70000, 0x55);
  Payload p(big);
  std::vector<uint8_t> dst(80000, 0xCC);
  int32_t result = WriteNalUnit(nullptr, &p.bs, nullptr, dst.data(), 80000, 3, 5, NAL_PREFIX_LENGTH_2, nullptr, false);
  EXPECT_LT(result, 0);
  EXPECT_EQ(dst[0], 0xCC);
  // The same unit with a 4-byte prefix is fine.
  result = WriteNalUnit(nullptr, &p.bs, nullptr, dst.data(), 80000, 3, 5, NAL_PREFIX_LENGTH_4, nullptr, false);
  EXPECT_EQ(result, 4 + 1 + 70000);
}

// Unescaped, the unit takes 4 + 1 + 7 = 12 bytes. Three escapes, before the third, fifth and
// seventh payload bytes, raise that to 15.
TEST(NalWriter, DestinationTooSmallWritesNothing) {
  Payload p({0, 0, 0, 0, 0, 0, 1});
  std::vector<uint8_t> dst(12, 0xCC);  // fits without escapes, not with them
  int32_t result = WriteNalUnit(nullptr, &p.bs, nullptr, dst.data(), 12, 3, 5, NAL_PREFIX_LENGTH_4, nullptr, false);
  EXPECT_LT(result, 0);
  for (uint8_t b : dst) EXPECT_EQ(b, 0xCC);
}

// Eight bytes into an 8-byte buffer already count as overflow. The destination has ample room, so
// the error can only come from the bitstream's state.
TEST(NalWriter, OverflowedBitstreamIsRefused) {
  std::vector<uint8_t> buffer(8, 0);
  CH264pBs bs(buffer.data(), 8);
  bs.ClearStream();
  for (int i = 0; i < 8; ++i) bs.PutBits(0xFF, 8);
  std::vector<uint8_t> dst(64);
  EXPECT_LT(WriteNalUnit(nullptr, &bs, nullptr, dst.data(), 64, 3, 5, 4, nullptr, false), 0);
}
