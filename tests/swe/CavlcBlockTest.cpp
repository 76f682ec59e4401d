// CAVLC residual blocks read back by a residual_block_cavlc() parser written
// here from the standard's parsing process; the parser recognises the codes
// by trying every code of the table at the read position.
#include "BitReader.h"
#include "bitstream/CavlcMacroblockResidual.h"
#include "bitstream/CavlcTables.h"
#include "bitstream/CavlcWriter.h"
#include "mb/CavlcBlockRecords.h"
#include "mb/MbEngine.h"
#include "mb/ScanTables.h"

#include "block/transform/Transform.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace SWE;

namespace {

// Bits of the stream as a string of '0' and '1'.
std::string BitString(const std::vector<uint8_t>& bytes, uint64_t bits) {
  std::string s;
  for (uint64_t i = 0; i < bits; ++i) s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

class Reader {
 public:
  explicit Reader(const std::string& bits) : m_Bits(bits) {}
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | (m_Bits.at(m_Pos++) == '1' ? 1u : 0u);
    return v;
  }
  // Index of the table entry whose code is at the read position.
  int Match(const VlcCode* table, int count) {
    for (int i = 0; i < count; ++i) {
      const VlcCode c = table[i];
      if (c.length == 0 || m_Pos + c.length > m_Bits.size()) continue;
      bool same = true;
      for (int b = 0; b < c.length && same; ++b)
        same = (m_Bits[m_Pos + b] == '1') == (((c.code >> (c.length - 1 - b)) & 1) != 0);
      if (same) {
        m_Pos += c.length;
        return i;
      }
    }
    ADD_FAILURE() << "no code matches at bit " << m_Pos;
    return 0;
  }
  size_t Position() const { return m_Pos; }

 private:
  std::string m_Bits;
  size_t m_Pos = 0;
};

// residual_block_cavlc(): coefficients in scan order, maxNumCoeff of them.
std::vector<int> ParseBlock(Reader& r, int nC, bool chromaDc, int maxNumCoeff) {
  int totalCoeff, trailingOnes;
  if (!chromaDc && nC >= 8) {
    const uint32_t v = r.Bits(6);
    totalCoeff = v == 3 ? 0 : static_cast<int>(v >> 2) + 1;
    trailingOnes = v == 3 ? 0 : static_cast<int>(v & 3);
  } else {
    const int column = chromaDc ? 3 : nC < 2 ? 0 : nC < 4 ? 1 : 2;
    const int i = r.Match(CoeffTokenTable + column * 68, 68);
    totalCoeff = i / 4;
    trailingOnes = i % 4;
  }
  std::vector<int> levels;
  std::vector<int> coeffs(maxNumCoeff, 0);
  if (totalCoeff == 0) return coeffs;
  int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
  for (int i = 0; i < totalCoeff; ++i) {
    if (i < trailingOnes) {
      levels.push_back(r.Bits(1) ? -1 : 1);
      continue;
    }
    int prefix = 0;
    while (r.Bits(1) == 0) ++prefix;
    int levelCode = (std::min(15, prefix) << suffixLength);
    int suffixSize = suffixLength;
    if (prefix == 14 && suffixLength == 0) suffixSize = 4;
    if (prefix >= 15) suffixSize = prefix - 3;
    if (suffixSize > 0) levelCode += static_cast<int>(r.Bits(suffixSize));
    if (prefix >= 15 && suffixLength == 0) levelCode += 15;
    if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
    if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
    const int level = (levelCode % 2 == 0) ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
    levels.push_back(level);
    if (suffixLength == 0) suffixLength = 1;
    if (std::abs(level) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  int zerosLeft = 0;
  if (totalCoeff < maxNumCoeff) {
    // The table of this TotalCoeff (tzVlcIndex): one column of the array.
    const int columns = chromaDc ? 3 : 15, rows = chromaDc ? 4 : 16;
    std::vector<VlcCode> column(rows);
    for (int z = 0; z < rows; ++z)
      column[z] = (chromaDc ? TotalZerosChromaDcTable : TotalZerosTable)[z * columns + totalCoeff - 1];
    zerosLeft = r.Match(column.data(), rows);
  }
  std::vector<int> runs(totalCoeff, 0);
  for (int i = 0; i < totalCoeff - 1; ++i) {
    if (zerosLeft > 0) {
      // Only the codes of the column for zerosLeft may match.
      std::vector<VlcCode> column(15);
      for (int run = 0; run < 15; ++run) column[run] = RunBeforeTable[run * 7 + std::min(zerosLeft, 7) - 1];
      runs[i] = r.Match(column.data(), 15);
      zerosLeft -= runs[i];
    }
  }
  runs[totalCoeff - 1] = zerosLeft;
  int pos = -1;
  for (int i = totalCoeff - 1; i >= 0; --i) {
    pos += runs[i] + 1;
    coeffs.at(pos) = levels[i];
  }
  return coeffs;
}

// The writer's order of the parts, as the block writers use them.
void WriteBlock(CH264pBs& bs, const int16_t* raster, int first, int nC, bool chromaDc, int maxNumCoeff,
                uint32_t* escapes) {
  CavlcRecord s{};
  int last = first;
  if (chromaDc) {
    ComputeCavlcStatsChromaDc2x2(raster, &s);
  } else {
    for (int i = first; i < 16; ++i)
      if (raster[FrameScan4x4.forward[i]] != 0) last = i;
    ComputeCavlcRecord4x4(raster, static_cast<uint8_t>(first), FrameScan4x4.forward, static_cast<uint8_t>(last), &s);
  }
  const int tc = s.totalCoeff, t1 = s.trailingOnes;
  PutCoeffToken(&bs, nC, tc, chromaDc, t1, s.trailingOneSigns);
  if (tc == 0) return;
  if (tc > t1) *escapes += PutLevels(&bs, t1, tc, s.levels, tc - t1);
  if (tc == maxNumCoeff) return;
  PutTotalZerosAndRuns(&bs, s.totalZeros, tc, chromaDc, s.runs);
}

struct Stream {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4096, 0);
  CH264pBs bs{buffer.data(), 4096};
  Stream() { bs.ClearStream(); }
  std::string Bits() const { return BitString(buffer, bs.bitCount); }
};

}  // namespace

TEST(CavlcBlocks, RandomBlocksReadBackForEveryTableAndBlockKind) {
  std::mt19937 rng(11);
  struct Kind {
    int first, maxNumCoeff;
    bool chromaDc;
  };
  const Kind kinds[] = {{0, 16, false}, {1, 15, false}, {0, 4, true}};
  const int ncs[] = {0, 1, 2, 3, 4, 7, 8, 16};
  uint32_t escapes = 0;
  for (const Kind& kind : kinds) {
    for (int nC : ncs) {
      for (int trial = 0; trial < 150; ++trial) {
        // Sparse to full blocks, small to escape-sized levels.
        int16_t raster[16] = {};
        const int density = static_cast<int>(rng() % 17);
        const int magnitude = trial % 5 == 4 ? 2063 : trial % 5 == 3 ? 200 : trial % 5 == 2 ? 20 : 2;
        const int count = kind.chromaDc ? 4 : 16;
        for (int i = 0; i < count; ++i) {
          if (static_cast<int>(rng() % 16) >= density) continue;
          const int v = 1 + static_cast<int>(rng() % static_cast<uint32_t>(magnitude));
          raster[i] = static_cast<int16_t>(rng() & 1 ? -v : v);
        }
        if (kind.first == 1) raster[0] = 0;
        Stream s;
        WriteBlock(s.bs, raster, kind.first, nC, kind.chromaDc, kind.maxNumCoeff, &escapes);
        ASSERT_FALSE(s.bs.Overflowed());
        Reader r(s.Bits());
        const std::vector<int> coeffs = ParseBlock(r, nC, kind.chromaDc, kind.maxNumCoeff);
        EXPECT_EQ(r.Position(), s.bs.bitCount);
        for (int i = 0; i < kind.maxNumCoeff; ++i) {
          const int pos = kind.chromaDc ? i : static_cast<int>(FrameScan4x4.forward[i + kind.first]);
          ASSERT_EQ(coeffs[i], raster[pos]) << "nC " << nC << " trial " << trial << " position " << i;
        }
      }
    }
  }
  EXPECT_GT(escapes, 0u);
}

// 8x8 blocks at the lowest QPs carry levels beyond the 12-bit escape; their
// 4x4 parts read back whole.
TEST(CavlcBlocks, LevelsBeyondTheTwelveBitEscapeReadBack) {
  std::mt19937 rng(12);
  uint32_t escapes = 0;
  for (int nC : {0, 2, 4, 8}) {
    for (int trial = 0; trial < 100; ++trial) {
      int16_t raster[16] = {};
      for (int i = 0; i < 16; ++i) {
        if (rng() % 3 == 0) continue;
        const int v = 1 + static_cast<int>(rng() % (trial % 2 ? 16000u : 4000u));
        raster[i] = static_cast<int16_t>(rng() & 1 ? -v : v);
      }
      Stream s;
      WriteBlock(s.bs, raster, 0, nC, false, 16, &escapes);
      Reader r(s.Bits());
      const std::vector<int> coeffs = ParseBlock(r, nC, false, 16);
      EXPECT_EQ(r.Position(), s.bs.bitCount);
      for (int i = 0; i < 16; ++i)
        ASSERT_EQ(coeffs[i], raster[FrameScan4x4.forward[i]]) << "nC " << nC << " trial " << trial << " position " << i;
    }
  }
  EXPECT_GT(escapes, 0u);
}

TEST(CavlcBlocks, EmptyBlockCodes) {
  struct Case {
    int nC;
    bool chromaDc;
    const char* bits;
  };
  const Case cases[] = {{0, false, "1"}, {2, false, "11"}, {4, false, "1111"}, {8, false, "000011"},
                        {-1, true, "01"}};
  for (const Case& c : cases) {
    Stream s;
    PutCoeffToken(&s.bs, c.nC, 0, c.chromaDc, 0, 0);
    EXPECT_EQ(s.Bits(), c.bits) << "nC " << c.nC;
  }
}

TEST(CavlcBlocks, FixedLengthTokenForLargeNC) {
  Stream s;
  PutCoeffToken(&s.bs, 8, 3, false, 2, 1);
  EXPECT_EQ(s.Bits(), "001010" "01");  // then the signs: +1, -1
}

TEST(CavlcBlocks, LevelCodes) {
  struct Case {
    uint32_t trailingOnes, totalCoeff;
    std::vector<int16_t> levels;
    const char* bits;
    uint32_t escapes;
  };
  const Case cases[] = {
      // After three trailing ones -2 is not reduced: level_prefix 3.
      {3, 4, {-2}, "0001", 0},
      // After two trailing ones a magnitude of 2 is coded as 1.
      {2, 3, {2}, "1", 0},
      {2, 3, {-2}, "01", 0},
      // suffixLength 0: a = 15 is level_prefix 14 with a 4-bit suffix ...
      {3, 4, {15}, "000000000000001" "1110", 0},
      // ... and a = 16 escapes with level_prefix 15 and a 12-bit suffix.
      {3, 4, {16}, "0000000000000001" "000000000000", 1},
      // The largest a with the 12-bit suffix, 2063; one more takes
      // level_prefix 16 with a 13-bit suffix (the profiles above Main) ...
      {3, 4, {2063}, "0000000000000001" "111111111110", 1},
      {3, 4, {2064}, "00000000000000001" "0000000000000", 1},
      {3, 4, {-3000}, "00000000000000001" "0011101010001", 1},
      // ... and beyond 6159 level_prefix 17 with 14 bits.
      {3, 4, {8000}, "000000000000000001" "00111001100000", 1},
  };
  for (const Case& c : cases) {
    Stream s;
    EXPECT_EQ(PutLevels(&s.bs, c.trailingOnes, c.totalCoeff, c.levels.data(), static_cast<uint32_t>(c.levels.size())),
              c.escapes);
    EXPECT_EQ(s.Bits(), c.bits);
  }
}

// The block masks the coders take from four quantiser counts or DCs at once
// equal the counts read one by one: every value in every byte, the other
// bytes random.
TEST(CavlcBlockRecords, BlockBitsEqualTheCountsOneByOne) {
  std::mt19937 rng(29);
  for (int position = 0; position < 4; ++position) {
    for (int value = -128; value < 128; ++value) {
      int8_t counts[16];
      for (int8_t& n : counts) n = static_cast<int8_t>(rng());
      counts[position] = static_cast<int8_t>(value);
      counts[12 + position] = static_cast<int8_t>(value);
      uint32_t ac = 0, nonZero = 0;
      for (int b = 0; b < 16; ++b) {
        ac |= static_cast<uint32_t>(AcCount(counts[b]) > 0) << b;
        nonZero |= static_cast<uint32_t>(counts[b] != 0) << b;
      }
      EXPECT_EQ(AcBlockBits(counts, 16), ac) << value;
      EXPECT_EQ(AcBlockBits4(LoadBytes4(counts)), ac & 0xFu) << value;
      EXPECT_EQ(NonZeroBytes4(LoadBytes4(counts + 12)), nonZero >> 12) << value;
      int16_t dcs[4];
      for (int16_t& d : dcs) d = static_cast<int16_t>(rng() % 3 == 0 ? 0 : static_cast<int16_t>(rng()));
      // Each DC's high byte and, alone, its low byte take every value.
      for (const int dc : {value * 256, value & 0xFF}) {
        dcs[position] = static_cast<int16_t>(dc);
        uint32_t dcBits = 0;
        for (int q = 0; q < 4; ++q) dcBits |= static_cast<uint32_t>(dcs[q] != 0) << q;
        EXPECT_EQ(NonZeroDcBits2x2(dcs), dcBits) << dc;
      }
    }
  }
}

namespace {

// The plain form: the parts, each write bounded to the buffer.
uint32_t PutBlockByParts(CH264pBs& bs, const CavlcBlockStats& s, int nC, bool chromaDc, uint32_t maxNumCoeff) {
  PutCoeffToken(&bs, nC, s.totalCoeff, chromaDc, s.trailingOnes, s.trailingOneSigns);
  if (s.totalCoeff == 0) return 0;
  uint32_t escapes = 0;
  if (s.totalCoeff > s.trailingOnes)
    escapes = PutLevels(&bs, s.trailingOnes, s.totalCoeff, s.levels, s.totalCoeff - s.trailingOnes);
  if (s.totalCoeff != maxNumCoeff) PutTotalZerosAndRuns(&bs, s.totalZeros, s.totalCoeff, chromaDc, s.runs);
  return escapes;
}

struct BlockCase {
  CavlcBlockStats stats;
  int nC;
  bool chromaDc;
  uint32_t maxNumCoeff;
};

// levels (highest frequency first, none of them +-1 after fewer than three
// trailing ones) after trailingOnes ones, with totalZeros spread over the runs.
BlockCase MakeBlock(int nC, bool chromaDc, uint32_t maxNumCoeff, uint32_t trailingOnes, uint32_t signs,
                    const std::vector<int>& levels, uint32_t totalZeros, std::mt19937& rng) {
  BlockCase c{};
  c.nC = nC;
  c.chromaDc = chromaDc;
  c.maxNumCoeff = maxNumCoeff;
  CavlcBlockStats& s = c.stats;
  s.trailingOnes = static_cast<uint8_t>(trailingOnes);
  s.trailingOneSigns = static_cast<uint8_t>(signs);
  s.totalCoeff = static_cast<uint8_t>(trailingOnes + levels.size());
  s.totalZeros = static_cast<uint8_t>(s.totalCoeff == 0 ? maxNumCoeff : totalZeros);
  for (size_t i = 0; i < levels.size(); ++i) s.levels[i] = static_cast<int16_t>(levels[i]);
  uint32_t left = totalZeros;
  for (uint32_t i = 0; i + 1 < s.totalCoeff; ++i) {
    const uint32_t run = left == 0 ? 0 : static_cast<uint32_t>(rng() % (left + 1));
    s.runs[i] = static_cast<uint8_t>(run);
    left -= run;
  }
  return c;
}

// Random blocks of every kind, levels from 1 to the largest 16-bit ones
// (magnitudes spread over every power of two).
std::vector<BlockCase> RandomBlocks(int count, std::mt19937& rng) {
  const int ncs[] = {0, 1, 2, 3, 4, 7, 8, 16, -1};
  std::vector<BlockCase> blocks;
  for (int n = 0; n < count; ++n) {
    const int nC = ncs[rng() % 9];
    const bool chromaDc = nC < 0;
    const uint32_t maxNumCoeff = chromaDc ? 4 : rng() % 2 ? 16 : 15;
    const uint32_t totalCoeff = static_cast<uint32_t>(rng() % (maxNumCoeff + 1));
    const uint32_t trailingOnes = std::min<uint32_t>(totalCoeff, static_cast<uint32_t>(rng() % 4));
    std::vector<int> levels;
    for (uint32_t i = trailingOnes; i < totalCoeff; ++i) {
      const int bits = static_cast<int>(rng() % (n % 3 == 0 ? 16 : 6));
      int magnitude = 1 + static_cast<int>(rng() % (1u << bits));
      if (magnitude > 32768) magnitude = 32768;
      if (i == trailingOnes && trailingOnes < 3 && magnitude == 1) magnitude = 2;
      const bool negative = magnitude == 32768 || (rng() & 1);
      levels.push_back(negative ? -magnitude : magnitude);
    }
    const uint32_t zeros = totalCoeff == 0 || totalCoeff == maxNumCoeff
                               ? 0
                               : static_cast<uint32_t>(rng() % (maxNumCoeff - totalCoeff + 1));
    blocks.push_back(MakeBlock(nC, chromaDc, maxNumCoeff, trailingOnes,
                               static_cast<uint32_t>(rng()) & ((1u << trailingOnes) - 1u), levels, zeros, rng));
  }
  return blocks;
}

// The edges: empty blocks, all +-1, the largest levels, and each
// suffixLength's last code below the escape, the escape and level_prefix 16
// and 17, reached through levels that raise suffixLength step by step.
std::vector<BlockCase> EdgeBlocks(std::mt19937& rng) {
  std::vector<BlockCase> blocks;
  for (int nC : {0, 2, 4, 8, -1}) {
    const bool chromaDc = nC < 0;
    for (uint32_t maxNumCoeff : chromaDc ? std::vector<uint32_t>{4} : std::vector<uint32_t>{15, 16}) {
      blocks.push_back(MakeBlock(nC, chromaDc, maxNumCoeff, 0, 0, {}, 0, rng));
      const uint32_t ones = maxNumCoeff - 3;
      blocks.push_back(MakeBlock(nC, chromaDc, maxNumCoeff, 3, 5, std::vector<int>(ones, -1), 0, rng));
      blocks.push_back(MakeBlock(nC, chromaDc, maxNumCoeff, 3, 2, std::vector<int>(ones, 1), 0, rng));
      blocks.push_back(MakeBlock(nC, chromaDc, maxNumCoeff, 0, 0, std::vector<int>(maxNumCoeff, -32768), 0, rng));
      blocks.push_back(MakeBlock(nC, chromaDc, maxNumCoeff, 0, 0, std::vector<int>(maxNumCoeff, 32767), 0, rng));
    }
  }
  const std::vector<int> ramps[] = {{}, {2}, {5}, {5, 7}, {5, 7, 13}, {5, 7, 13, 25}, {5, 7, 13, 25, 49}};
  const int edges[] = {7, 8, 15, 16, 17, 30, 31, 32, 60, 61, 62, 120, 121, 122, 240, 241, 242, 480, 481, 482,
                       2063, 2064, 2078, 2079, 6159, 6160, 6175, 6176, 14351, 14352, 32767};
  for (const std::vector<int>& ramp : ramps) {
    for (int magnitude : edges) {
      for (int sign : {1, -1}) {
        std::vector<int> levels = ramp;
        levels.push_back(sign * magnitude);
        levels.push_back(-3);
        for (uint32_t trailingOnes : {0u, 3u})
          blocks.push_back(MakeBlock(0, false, 16, trailingOnes, trailingOnes ? 6 : 0, levels,
                                     static_cast<uint32_t>(rng() % (16 - trailingOnes - levels.size() + 1)), rng));
      }
    }
  }
  return blocks;
}

}  // namespace

// The block writer's run path writes what the parts write, one block at a
// time from every bit offset and many blocks through one BitRunWriter.
TEST(CavlcBlocks, RunWriterEqualsTheParts) {
  std::mt19937 rng(31);
  std::vector<BlockCase> blocks = EdgeBlocks(rng);
  const std::vector<BlockCase> random = RandomBlocks(6000, rng);
  blocks.insert(blocks.end(), random.begin(), random.end());
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockCase& c = blocks[i];
    Stream plain, run;
    for (Stream* s : {&plain, &run}) s->bs.PutBits(0x2D, static_cast<uint32_t>(1 + i % 8));
    const uint32_t escapes = PutBlockByParts(plain.bs, c.stats, c.nC, c.chromaDc, c.maxNumCoeff);
    EXPECT_EQ(PutCavlcBlock(&run.bs, c.stats, c.nC, c.chromaDc, c.maxNumCoeff), escapes) << "block " << i;
    ASSERT_EQ(run.buffer, plain.buffer) << "block " << i << " total " << int(c.stats.totalCoeff);
    EXPECT_EQ(run.bs.bitCount, plain.bs.bitCount);
    EXPECT_EQ(run.bs.bitOffset, plain.bs.bitOffset);
  }
  // Runs of up to 17 blocks, as a macroblock's luma blocks go.
  for (size_t first = 0; first < blocks.size();) {
    const size_t count = std::min(blocks.size() - first, static_cast<size_t>(1 + rng() % 17));
    Stream plain, run;
    uint32_t plainEscapes = 0, runEscapes = 0;
    for (size_t i = first; i < first + count; ++i)
      plainEscapes += PutBlockByParts(plain.bs, blocks[i].stats, blocks[i].nC, blocks[i].chromaDc, blocks[i].maxNumCoeff);
    ASSERT_TRUE(run.bs.HasRunRoom(17 * kMaxCavlcBlockBytes));
    BitRunWriter w(run.bs);
    for (size_t i = first; i < first + count; ++i)
      runEscapes += PutCavlcBlock(w, blocks[i].stats, blocks[i].nC, blocks[i].chromaDc, blocks[i].maxNumCoeff);
    w.End(run.bs);
    EXPECT_EQ(runEscapes, plainEscapes);
    ASSERT_EQ(run.buffer, plain.buffer) << "blocks from " << first;
    EXPECT_EQ(run.bs.bitCount, plain.bs.bitCount);
    first += count;
  }
}

namespace {

// nC of a block from the counts of the blocks left of it (nA) and above it
// (nB), -1 where there is none.
int NcOf(int nA, int nB) {
  if (nA >= 0 && nB >= 0) return (nA + nB + 1) >> 1;
  return nA >= 0 ? nA : nB >= 0 ? nB : 0;
}

// A block of up to maxNumCoeff levels, empty about one time in three.
CavlcBlockStats RandomMacroblockBlock(uint32_t maxNumCoeff, std::mt19937& rng) {
  const uint32_t totalCoeff = rng() % 3 == 0 ? 0 : static_cast<uint32_t>(rng() % (maxNumCoeff + 1));
  const uint32_t trailingOnes = std::min<uint32_t>(totalCoeff, static_cast<uint32_t>(rng() % 4));
  std::vector<int> levels;
  for (uint32_t i = trailingOnes; i < totalCoeff; ++i) {
    const int magnitude = 2 + static_cast<int>(rng() % 40);
    levels.push_back(rng() & 1 ? -magnitude : magnitude);
  }
  const uint32_t zeros = totalCoeff == 0 ? 0 : static_cast<uint32_t>(rng() % (maxNumCoeff - totalCoeff + 1));
  return MakeBlock(0, false, maxNumCoeff, trailingOnes, static_cast<uint32_t>(rng()) & ((1u << trailingOnes) - 1u),
                   levels, zeros, rng)
      .stats;
}

// Counts of the blocks next to a macroblock: a missing neighbour's all -1.
void RandomEdgeCounts(int8_t* edge, int count, std::mt19937& rng) {
  const bool missing = rng() % 4 == 0;
  for (int i = 0; i < count; ++i) edge[i] = static_cast<int8_t>(missing ? -1 : static_cast<int>(rng() % 17));
}

}  // namespace

// A macroblock's luma blocks and chroma blocks through the macroblock
// writer's loops, on a run writer and on the stream, equal the blocks
// written one by one with the nC of the blocks around each (the luma
// blocks of the coded groups in coding order, empty ones among them).
TEST(CavlcBlocks, MacroblockBlocksTakeTheNcOfTheirNeighbours) {
  std::mt19937 rng(33);
  for (int trial = 0; trial < 1500; ++trial) {
    CavlcBlockStats stats[kEntropyBlockCount]{};
    const bool intra16x16 = trial % 3 == 0;
    const uint32_t maxNumCoeff = intra16x16 ? 15 : 16;
    const uint32_t groups = static_cast<uint32_t>(rng() % 16);
    for (int k = 0; k < 16; ++k)
      if ((groups >> (k / 4)) & 1) stats[k] = RandomMacroblockBlock(maxNumCoeff, rng);
    stats[kLumaDcBlock] = RandomMacroblockBlock(16, rng);
    for (int k = 16; k < 24; ++k) stats[k] = RandomMacroblockBlock(15, rng);
    stats[kCbDcBlock] = RandomMacroblockBlock(4, rng);
    stats[kCrDcBlock] = RandomMacroblockBlock(4, rng);
    // The counts in the writer's order: the macroblock's own, then the left
    // neighbour's by row, then the top one's by column (chroma: by plane).
    int8_t luma[24], chroma[16];
    for (int k = 0; k < 16; ++k) luma[k] = static_cast<int8_t>(stats[k].totalCoeff);
    RandomEdgeCounts(luma + 16, 4, rng);
    RandomEdgeCounts(luma + 20, 4, rng);
    for (int k = 0; k < 8; ++k) chroma[k] = static_cast<int8_t>(stats[16 + k].totalCoeff);
    RandomEdgeCounts(chroma + 8, 4, rng);
    RandomEdgeCounts(chroma + 12, 4, rng);

    Stream expected;
    // Luma block k (coding order) lies at 4x4 column x, row y.
    auto lumaCount = [&](int x, int y) {
      return static_cast<int>(stats[(y / 2) * 8 + (x / 2) * 4 + (y % 2) * 2 + x % 2].totalCoeff);
    };
    if (intra16x16) PutBlockByParts(expected.bs, stats[kLumaDcBlock], NcOf(luma[16], luma[20]), false, 16);
    for (int k = 0; k < 16; ++k) {
      if (!((groups >> (k / 4)) & 1)) continue;
      const int x = (k / 4 % 2) * 2 + k % 2, y = (k / 8) * 2 + k % 4 / 2;
      const int nA = x > 0 ? lumaCount(x - 1, y) : luma[16 + y], nB = y > 0 ? lumaCount(x, y - 1) : luma[20 + x];
      PutBlockByParts(expected.bs, stats[k], NcOf(nA, nB), false, maxNumCoeff);
    }
    PutBlockByParts(expected.bs, stats[kCbDcBlock], -1, true, 4);
    PutBlockByParts(expected.bs, stats[kCrDcBlock], -1, true, 4);
    for (int k = 0; k < 8; ++k) {
      const int plane = k / 4, x = k % 2, y = k % 4 / 2;
      const int own = 16 + 4 * plane;
      const int nA = x > 0 ? stats[own + 2 * y].totalCoeff : chroma[8 + 2 * plane + y];
      const int nB = y > 0 ? stats[own + x].totalCoeff : chroma[12 + 2 * plane + x];
      PutBlockByParts(expected.bs, stats[16 + k], NcOf(nA, nB), false, 15);
    }

    Stream run, plain;
    BitRunWriter w(run.bs);
    cavlc_residual::PutLumaBlocks(w, stats, intra16x16, groups, luma);
    cavlc_residual::PutChromaBlocks(w, stats, true, chroma);
    w.End(run.bs);
    CH264pBs* bs = &plain.bs;
    cavlc_residual::PutLumaBlocks(bs, stats, intra16x16, groups, luma);
    cavlc_residual::PutChromaBlocks(bs, stats, true, chroma);
    ASSERT_EQ(run.buffer, expected.buffer) << "trial " << trial;
    ASSERT_EQ(plain.buffer, expected.buffer) << "trial " << trial;
    EXPECT_EQ(run.bs.bitCount, expected.bs.bitCount);
    EXPECT_EQ(plain.bs.bitCount, expected.bs.bitCount);
  }
}

// The largest blocks fit the bound of the run path; near the buffer's end
// the block writer takes the parts, which stop at the end and mark it.
TEST(CavlcBlocks, BlockWriterNearTheEndOfTheBuffer) {
  std::mt19937 rng(32);
  const BlockCase largest = MakeBlock(0, false, 16, 0, 0, std::vector<int>(16, -32768), 0, rng);
  Stream s;
  s.bs.PutBits(0x7F, 7);
  PutCavlcBlock(&s.bs, largest.stats, 0, false, 16);
  EXPECT_LE(s.bs.bitCount - 7, 8u * kMaxCavlcBlockBytes - 7u);
  for (uint32_t size = 8; size <= 2 * kMaxCavlcBlockBytes; size += 3) {
    for (const BlockCase& c : {largest, EdgeBlocks(rng)[60]}) {
      std::vector<uint8_t> a(size, 0), b(size, 0);
      CH264pBs plain(a.data(), size), run(b.data(), size);
      plain.ClearStream();
      run.ClearStream();
      PutBlockByParts(plain, c.stats, c.nC, c.chromaDc, c.maxNumCoeff);
      PutCavlcBlock(&run, c.stats, c.nC, c.chromaDc, c.maxNumCoeff);
      ASSERT_EQ(a, b) << "size " << size;
      EXPECT_EQ(run.Overflowed(), plain.Overflowed());
      EXPECT_EQ(run.bitCount, plain.bitCount);
    }
  }
}

// mb_qp_delta wraps any QP step into -26..25 as the modulo form does.
TEST(MacroblockSyntax, QpDeltaWrapsAsTheModuloForm) {
  for (int32_t delta = -400; delta <= 400; ++delta)
    ASSERT_EQ(WrapMbQpDelta(delta), ((delta + 26) % 52 + 52) % 52 - 26) << delta;
  for (int32_t delta : {INT32_MIN + 26, -1000000, 1000000, INT32_MAX - 26})
    EXPECT_EQ(WrapMbQpDelta(delta), ((delta + 26) % 52 + 52) % 52 - 26) << delta;
}
