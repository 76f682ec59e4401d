#include "bitstream/Bitstream.h"
#include "BitReader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using SWE::CH264pBs;

namespace {

struct Stream {
  std::vector<uint8_t> buffer;
  CH264pBs bs;
  explicit Stream(size_t bytes) : buffer(bytes, 0xA5), bs(buffer.data(), static_cast<uint32_t>(bytes)) {
    bs.ClearStream();
  }
};

}  // namespace

TEST(BitWriter, PutBitsPlacesBitsMostSignificantFirst) {
  Stream s(16);
  s.bs.PutBits(1, 1);
  EXPECT_EQ(s.buffer[0], 0x80);
  EXPECT_EQ(s.bs.bitOffset, 1u);
  EXPECT_EQ(s.bs.bitCount, 1u);
  s.bs.PutBits(0, 5);  // now at bit offset 6
  s.bs.PutBits(5, 3);  // 1, 0 into the low bits, 1 into the next byte's top
  EXPECT_EQ(s.buffer[0], 0x82);
  EXPECT_EQ(s.buffer[1], 0x80);
  EXPECT_EQ(s.bs.current, s.buffer.data() + 1);
  EXPECT_EQ(s.bs.bitOffset, 1u);
}

TEST(BitWriter, ExpGolombCodesRoundTripOverTheWholeRange) {
  const uint32_t values[] = {0, 1, 2, 7, 254, 255, 511, 8190, 8191, 8192, 14399, 65535, 65536, 1u << 24,
                             0x7FFFFFFFu, 0xFFFFFFFEu};
  Stream s(1024);
  for (uint32_t v : values) s.bs.PutUE(v);
  const int32_t signedValues[] = {0, 1, -1, 255, -256, 32767, -32768, 2147483647, -2147483647};
  for (int32_t v : signedValues) s.bs.PutSE(v);
  ASSERT_FALSE(s.bs.Overflowed());
  BitReader r(s.buffer.data(), s.buffer.size());
  for (uint32_t v : values) EXPECT_EQ(r.Ue(), v);
  for (int32_t v : signedValues) EXPECT_EQ(r.Se(), v);
  EXPECT_EQ(r.Position(), s.bs.bitCount);
}

TEST(BitWriter, ExpGolombLengths) {
  Stream s(64);
  EXPECT_EQ(s.bs.PutUE(0), 1u);
  EXPECT_EQ(s.buffer[0], 0x80);
  Stream seven(64);
  seven.bs.PutUE(7);
  EXPECT_EQ(seven.buffer[0], 0x10);  // 0001000
  EXPECT_EQ(seven.bs.bitCount, 7u);
  EXPECT_EQ(s.bs.PutSmallUE(511), 19u);
  EXPECT_EQ(s.bs.PutUE(8191), 27u);  // beyond a single 25-bit write
}

TEST(BitWriter, TrailingBitsAlign) {
  Stream s(16);
  s.bs.WriteTrailingBits();
  EXPECT_EQ(s.buffer[0], 0x80);
  EXPECT_EQ(s.bs.bitCount, 8u);
  EXPECT_EQ(s.bs.current, s.buffer.data() + 1);
  s.bs.PutBits(0, 7);
  s.bs.WriteTrailingBits();
  EXPECT_EQ(s.buffer[1], 0x01);
  EXPECT_EQ(s.bs.bitCount, 16u);
  EXPECT_EQ(s.bs.bitOffset, 0u);
}

TEST(BitWriter, NeverWritesPastTheEnd) {
  std::vector<uint8_t> guard(64, 0xEE);
  CH264pBs bs(guard.data(), 16);  // the bytes after 16 are not the stream's
  bs.ClearStream();
  for (int i = 0; i < 100; ++i) bs.PutBits(0x1FFFFFF, 25);
  EXPECT_TRUE(bs.Overflowed());
  for (size_t i = 16; i < guard.size(); ++i) ASSERT_EQ(guard[i], 0xEE) << i;
  bs.ClearStream();
  EXPECT_FALSE(bs.Overflowed());
}

TEST(BitWriter, RewindLeavesNoStaleBits) {
  Stream s(64);
  for (int i = 0; i < 10; ++i) s.bs.PutBits(0x1FFFFFF, 25);
  s.bs.RewindToNalStart();
  s.bs.PutBits(0, 7);
  s.bs.PutBits(1, 25);
  s.bs.WriteTrailingBits();
  BitReader r(s.buffer.data(), s.buffer.size());
  EXPECT_EQ(r.Bits(7), 0u);
  EXPECT_EQ(r.Bits(25), 1u);
  EXPECT_EQ(r.Bit(), 1u);
  for (size_t i = 5; i < s.buffer.size(); ++i) ASSERT_EQ(s.buffer[i], 0) << i;
}

TEST(BitWriter, ClearStreamZeroesWhatWasWritten) {
  Stream s(64);
  s.bs.PutBits(0xFFFFFF, 24);
  s.bs.WriteTrailingBits();
  s.bs.ClearStream();
  for (uint8_t b : s.buffer) ASSERT_EQ(b, 0);
  EXPECT_EQ(s.bs.current, s.buffer.data());
  EXPECT_EQ(s.bs.nalStart, s.buffer.data());
}

// A run through BitRunWriter leaves the stream as the same writes through
// PutBits do: the bytes (those after the write position 0), the position and
// the count, from every started bit offset and for codes of 1 to 25 bits.
TEST(BitWriter, RunWriterLeavesWhatPutBitsLeaves) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    Stream plain(256), run(256);
    // 8 to 31 bits before the run: every offset in the started byte.
    for (Stream* s : {&plain, &run}) {
      s->bs.PutBits(0xA5, 8);
      s->bs.PutBits(0x5A5A5Au & ((1u << (trial % 24)) - 1u), trial % 24);
    }
    SWE::BitRunWriter w(run.bs);
    const int writes = trial % 7 == 0 ? 0 : static_cast<int>(rng() % 60);
    for (int i = 0; i < writes; ++i) {
      // Mostly short codes, with every length and all-ones values among them.
      const uint32_t n = i % 5 == 0 ? 1 + rng() % 25 : 1 + rng() % 6;
      const uint32_t value = trial % 4 == 0 ? (1u << n) - 1u : static_cast<uint32_t>(rng()) & ((1u << n) - 1u);
      plain.bs.PutBits(value, n);
      w.Put(value, n);
    }
    ASSERT_TRUE(run.bs.HasRunRoom(200));
    w.End(run.bs);
    ASSERT_EQ(run.buffer, plain.buffer) << "trial " << trial;
    EXPECT_EQ(run.bs.current - run.buffer.data(), plain.bs.current - plain.buffer.data());
    EXPECT_EQ(run.bs.bitOffset, plain.bs.bitOffset);
    EXPECT_EQ(run.bs.bitCount, plain.bs.bitCount);
  }
}

TEST(BitWriter, RunRoomLeavesTheLastFourBytes) {
  Stream s(64);
  EXPECT_TRUE(s.bs.HasRunRoom(60));
  EXPECT_FALSE(s.bs.HasRunRoom(61));
  s.bs.PutBits(0, 8);
  EXPECT_TRUE(s.bs.HasRunRoom(59));
  EXPECT_FALSE(s.bs.HasRunRoom(60));
  for (int i = 0; i < 40 && !s.bs.Overflowed(); ++i) s.bs.PutBits(0, 25);
  ASSERT_TRUE(s.bs.Overflowed());
  EXPECT_FALSE(s.bs.HasRunRoom(0));
}

// ue(v) and se(v) through a BitRunWriter equal the stream's own, the codes
// of more than 25 bits (in pieces) included.
TEST(BitWriter, RunWriterExpGolombCodesEqualTheStreams) {
  std::mt19937 rng(8);
  std::vector<uint32_t> values = {0, 1, 2, 7, 254, 255, 8189, 8190, 8191, 8192, 16382, 16383, 65535, 65536,
                                  (1u << 24) - 2, (1u << 24) - 1, 0x7FFFFFFFu, 0xFFFFFFFEu};
  for (int i = 0; i < 200; ++i) values.push_back(static_cast<uint32_t>(rng()) >> (rng() % 32));
  for (int start = 0; start < 8; ++start) {
    Stream plain(8192), run(8192);  // room for 218 pairs of codes of up to 65 bits
    plain.bs.PutBits(0x55, static_cast<uint32_t>(start) + 1);
    run.bs.PutBits(0x55, static_cast<uint32_t>(start) + 1);
    SWE::BitRunWriter w(run.bs);
    for (uint32_t v : values) {
      EXPECT_EQ(w.PutUE(v), plain.bs.PutUE(v)) << v;
      const int32_t k = static_cast<int32_t>(v >> 1) * (v & 1 ? -1 : 1);
      EXPECT_EQ(w.PutSE(k), plain.bs.PutSE(k)) << k;
    }
    w.End(run.bs);
    ASSERT_FALSE(plain.bs.Overflowed());
    EXPECT_EQ(run.buffer, plain.buffer) << "start " << start;
    EXPECT_EQ(run.bs.bitCount, plain.bs.bitCount);
  }
}
