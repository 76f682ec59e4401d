// The CABAC arithmetic coder: context initialisation, the coding engine and
// the shared binarisations, each checked by the test decoder, which decodes
// what the coder wrote with the standard's decoding process.
#include "CabacTestDecoder.h"
#include "bitstream/CabacEncoder.h"
#include "mb/BitPosition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace SWE;

namespace {

struct Stream {
  std::vector<uint8_t> buffer;
  CH264pBs bs;
  explicit Stream(size_t bytes) : buffer(bytes, 0xA5), bs(buffer.data(), static_cast<uint32_t>(bytes)) {
    bs.ClearStream();
  }
  size_t Bytes() const { return static_cast<size_t>(bs.current - bs.start); }
};

// P/B-only contexts, which an I slice neither sets nor uses.
inline bool InterOnlyContext(uint32_t ctx) { return ctx >= 11 && ctx < 60; }

// The encoder's and the decoder's context states agree everywhere (in I
// slices, everywhere an I slice uses).
void ExpectSameContexts(const CH264pBs& bs, const CabacTestDecoder& d, bool intraSlice = true) {
  for (uint32_t ctx = 0; ctx < kCabacContextCount; ++ctx) {
    if (intraSlice && InterOnlyContext(ctx)) continue;
    ASSERT_EQ(bs.cabacContexts[ctx].StateIdx(), d.contexts[ctx].pStateIdx) << "ctxIdx " << ctx;
    ASSERT_EQ(bs.cabacContexts[ctx].ValMPS(), d.contexts[ctx].valMPS) << "ctxIdx " << ctx;
  }
}

// Ends the arithmetic code (end_of_slice_flag 1 and the flush).
void Finish(Stream& s) {
  s.bs.EncodeTerminateBin(1);
  s.bs.FlushCabac();
  ASSERT_EQ(s.bs.bitOffset, 0u);
}

// A decoder over the finished data, started where the coder's data starts
// (after the alignment).
CabacTestDecoder DecoderAfterInit(const Stream& s, int idc, int qp, size_t startBit = 0) {
  CabacTestDecoder d(s.buffer.data(), s.Bytes(), startBit);
  d.InitContexts(idc, qp);
  d.InitEngine();
  return d;
}

// The decoder's terminate bin is 1, its last bit read is the stop bit, and
// only alignment zeros follow to the end of the data.
void ExpectCleanEnd(const Stream& s, CabacTestDecoder& d) {
  EXPECT_EQ(d.Terminate(), 1u);
  EXPECT_EQ(d.BitsPastEnd(), 0u);
  const size_t stop = d.BitPosition() - 1;
  EXPECT_EQ((s.buffer[stop / 8] >> (7 - stop % 8)) & 1, 1) << "stop bit";
  EXPECT_TRUE(d.AlignZeroBits());
  EXPECT_EQ(d.BitPosition(), s.Bytes() * 8);
}

}  // namespace

TEST(CabacInit, StatesFollowTheRuleAtEveryQpAndTable) {
  // idc -1 is the I-slice column.
  for (int idc = -1; idc <= 2; ++idc) {
    for (int qp = 0; qp <= 51; ++qp) {
      Stream s(64);
      if (idc < 0) s.bs.InitCabacIntraSlice(qp);
      else s.bs.InitCabacInterSlice(qp, idc);
      CabacTestDecoder d(s.buffer.data(), 0);
      d.InitContexts(idc, qp);
      for (uint32_t ctx = 0; ctx < kCabacContextCount; ++ctx) {
        if (idc < 0 && ctx >= 11 && ctx < 60) continue;  // P/B-only contexts stay untouched
        ASSERT_EQ(s.bs.cabacContexts[ctx].StateIdx(), d.contexts[ctx].pStateIdx) << idc << " " << qp << " " << ctx;
        ASSERT_EQ(s.bs.cabacContexts[ctx].ValMPS(), d.contexts[ctx].valMPS) << idc << " " << qp << " " << ctx;
      }
    }
  }
}

TEST(CabacInit, WorkedValuesAndTableSpotChecks) {
  Stream s(64);
  s.bs.InitCabacIntraSlice(26);
  EXPECT_EQ(s.bs.cabacContexts[0].StateIdx(), 46);  // (20, -15) at QP 26
  EXPECT_EQ(s.bs.cabacContexts[0].ValMPS(), 0);
  EXPECT_EQ(s.bs.cabacContexts[276].StateIdx(), 63);
  EXPECT_EQ(s.bs.cabacContexts[276].ValMPS(), 0);
  // A second transcription of a few (m, n) pairs of the standard's tables.
  struct Pair {
    int column, ctx, m, n;
  } pairs[] = {{-1, 0, 20, -15}, {0, 11, 23, 33}, {0, 12, 23, 2}, {0, 13, 21, 0},
               {-1, 399, 31, 21}, {-1, 400, 31, 31}, {-1, 401, 25, 50}};
  for (const Pair& p : pairs) {
    const CabacInitValue v = p.column < 0 ? CabacInitTableI[p.ctx] : CabacInitTablePB[p.column][p.ctx];
    EXPECT_EQ(v.m, p.m) << p.ctx;
    EXPECT_EQ(v.n, p.n) << p.ctx;
  }
  // Worked values on contexts of the tables: ctx 6 is (-28, 127), whose
  // product at QP 51 floors to -90 (pre 37), and which clips at QP 0; ctx 0
  // is (20, -15), below 1 at QP 0; ctx 61 is (0, 63) and ctx 254 of P/B
  // slices (cabac_init_idc 0) is (0, 64).
  struct Worked {
    int idc, ctx, qp, state, mps;
  } worked[] = {{-1, 6, 51, 26, 0}, {-1, 6, 0, 62, 1}, {-1, 0, 0, 62, 0}, {-1, 61, 30, 0, 0}, {0, 254, 30, 0, 1}};
  for (const Worked& w : worked) {
    Stream t(64);
    if (w.idc < 0) t.bs.InitCabacIntraSlice(w.qp);
    else t.bs.InitCabacInterSlice(w.qp, w.idc);
    EXPECT_EQ(t.bs.cabacContexts[w.ctx].StateIdx(), w.state) << w.ctx << " at " << w.qp;
    EXPECT_EQ(t.bs.cabacContexts[w.ctx].ValMPS(), w.mps) << w.ctx << " at " << w.qp;
  }
}

TEST(CabacInit, InterSliceTablesDifferByIdc) {
  Stream a(64), b(64);
  a.bs.InitCabacInterSlice(30, 0);
  b.bs.InitCabacInterSlice(30, 2);
  int differing = 0;
  for (uint32_t ctx = 11; ctx < 60; ++ctx)
    differing += a.bs.cabacContexts[ctx].StateIdx() != b.bs.cabacContexts[ctx].StateIdx();
  EXPECT_GT(differing, 10);
}

TEST(CabacCoder, TerminateAndFlushRightAfterInitialisation) {
  Stream s(16);
  s.bs.InitCabacIntraSlice(26);
  s.bs.EncodeTerminateBin(1);
  s.bs.FlushCabac();
  ASSERT_EQ(s.Bytes(), 2u);
  EXPECT_EQ(s.buffer[0], 0xFE);
  EXPECT_EQ(s.buffer[1], 0x80);
  EXPECT_EQ(s.bs.bitCount, 16u);
  EXPECT_EQ(s.buffer[2], 0);  // nothing beyond
}

TEST(CabacCoder, AlignmentOneBitsAfterTheHeader) {
  Stream s(16);
  s.bs.PutBits(5, 3);  // 101
  s.bs.InitCabacIntraSlice(26);
  EXPECT_EQ(s.buffer[0], 0xBF);
  EXPECT_EQ(s.bs.bitCount, 8u);
  EXPECT_EQ(s.bs.bitOffset, 0u);
  EXPECT_EQ(s.bs.current, s.buffer.data() + 1);
  Stream aligned(16);
  aligned.bs.InitCabacIntraSlice(26);
  EXPECT_EQ(aligned.bs.bitCount, 0u);
  EXPECT_EQ(aligned.bs.current, aligned.buffer.data());
}

TEST(CabacCoder, TerminateZeroWithARoomyRangeOnlyNarrowsIt) {
  Stream s(16);
  s.bs.InitCabacIntraSlice(26);
  s.bs.EncodeTerminateBin(0);
  EXPECT_EQ(s.bs.cabacRange, 508u);
  EXPECT_EQ(s.bs.cabacLow, 0u);
  EXPECT_EQ(s.bs.cabacQueued, -1);
  EXPECT_EQ(s.bs.bitCount, 0u);
}

// Random bins on every context, with bypass and terminate bins between, in
// runs that favour one value (long outstanding-bit chains) or none.
TEST(CabacCoder, RandomBinsRoundTripThroughTheStandardDecoder) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 24; ++trial) {
    const int idc = trial % 4 - 1, qp = (trial * 7) % 52;
    Stream s(1 << 17);
    s.bs.PutBits(trial, 5);  // an unaligned header before the slice data
    if (idc < 0) s.bs.InitCabacIntraSlice(qp);
    else s.bs.InitCabacInterSlice(qp, idc);
    struct Op {
      uint8_t kind;  // 0 decision, 1 bypass, 2 terminate 0
      uint16_t ctx;
      uint8_t bin;
    };
    std::vector<Op> ops;
    const int count = 20000 + trial * 1000;
    double bias = 0.5;
    for (int i = 0; i < count; ++i) {
      if (i % 500 == 0) bias = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
      Op op;
      const uint32_t r = rng() % 100;
      op.kind = r < 80 ? 0 : r < 98 ? 1 : 2;
      do op.ctx = static_cast<uint16_t>(rng() % kCabacContextCount);
      while (op.ctx == 276 || (idc < 0 && InterOnlyContext(op.ctx)));
      op.bin = std::bernoulli_distribution(bias)(rng) ? 1 : 0;
      if (op.kind == 2) op.bin = 0;
      ops.push_back(op);
      if (op.kind == 0) s.bs.EncodeBin(op.ctx, op.bin);
      else if (op.kind == 1) s.bs.EncodeBypassBin(op.bin);
      else s.bs.EncodeTerminateBin(0);
    }
    EXPECT_EQ(s.bs.cabacBins, static_cast<uint32_t>(count));
    Finish(s);
    CabacTestDecoder d = DecoderAfterInit(s, idc, qp, 8);  // 5 header bits + 3 alignment ones
    EXPECT_EQ((s.buffer[0] & 7), 7);
    for (size_t i = 0; i < ops.size(); ++i) {
      const Op& op = ops[i];
      const uint32_t bin = op.kind == 0 ? d.Decision(op.ctx) : op.kind == 1 ? d.Bypass() : d.Terminate();
      ASSERT_EQ(bin, op.bin) << "trial " << trial << " bin " << i;
    }
    ExpectSameContexts(s.bs, d, idc < 0);
    ExpectCleanEnd(s, d);
  }
}

// Long runs of bypass bins at the middle of the interval leave outstanding
// bits that only the next resolved bit settles.
TEST(CabacCoder, LongOutstandingChainsResolve) {
  for (uint32_t last : {0u, 1u}) {
    Stream s(4096);
    s.bs.InitCabacIntraSlice(30);
    std::vector<uint32_t> bins;
    // Alternating bypass bins keep codILow near the middle.
    for (int i = 0; i < 3000; ++i) {
      const uint32_t b = (i & 1) ^ last;
      bins.push_back(b);
      s.bs.EncodeBypassBin(b);
    }
    EXPECT_GT(s.bs.cabacOutstanding + s.bs.bitCount, 0u);
    Finish(s);
    CabacTestDecoder d = DecoderAfterInit(s, -1, 30);
    for (size_t i = 0; i < bins.size(); ++i) ASSERT_EQ(d.Bypass(), bins[i]) << i;
    ExpectCleanEnd(s, d);
  }
}

TEST(CabacCoder, PcmSamplesBetweenTwoArithmeticCodes) {
  Stream s(4096);
  s.bs.InitCabacIntraSlice(20);
  const uint32_t before[] = {1, 0, 1, 1, 0};
  for (uint32_t b : before) s.bs.EncodeBin(70 + b, b);
  s.bs.EncodeTerminateBin(1);
  s.bs.FlushCabac();  // alignment zero bits included
  const size_t samplesAt = s.Bytes();
  for (int i = 0; i < 384; ++i) s.bs.PutBits(static_cast<uint32_t>(i * 7 + 1) & 0xFF, 8);
  s.bs.ResetCabacCoder();
  for (uint32_t b : before) s.bs.EncodeBin(80, b);
  Finish(s);
  CabacTestDecoder d = DecoderAfterInit(s, -1, 20);
  for (uint32_t b : before) ASSERT_EQ(d.Decision(70 + b), b);
  ASSERT_EQ(d.Terminate(), 1u);
  ASSERT_TRUE(d.AlignZeroBits());
  ASSERT_EQ(d.BitPosition(), samplesAt * 8);
  for (int i = 0; i < 384; ++i) ASSERT_EQ(d.ReadBits(8), static_cast<uint32_t>(i * 7 + 1) & 0xFF) << i;
  d.InitEngine();
  for (uint32_t b : before) ASSERT_EQ(d.Decision(80), b);
  ExpectSameContexts(s.bs, d);
  ExpectCleanEnd(s, d);
}

TEST(CabacCoder, BitCountCoversWhatIsNotYetStored) {
  Stream s(4096);
  s.bs.InitCabacIntraSlice(26);
  EXPECT_EQ(s.bs.CabacBitCount(), 0u);
  uint64_t previous = 0;
  for (int i = 0; i < 200; ++i) {
    s.bs.EncodeBypassBin(i % 3 == 0);
    // One bypass bin is one bit, but it may sit in codILow for a while.
    EXPECT_GE(s.bs.CabacBitCount(), previous);
    EXPECT_LE(s.bs.CabacBitCount(), static_cast<uint64_t>(i + 1));
    previous = s.bs.CabacBitCount();
  }
  EXPECT_GE(s.bs.CabacBitCount(), 190u);
}

TEST(CabacCoder, AFullBufferIsReportedAndNotOverrun) {
  std::vector<uint8_t> buffer(64 + 32, 0xA5);
  CH264pBs bs(buffer.data(), 64);
  bs.ClearStream();
  bs.InitCabacIntraSlice(0);
  for (int i = 0; i < 2000; ++i) bs.EncodeBypassBin(i & 1);
  bs.EncodeTerminateBin(1);
  bs.FlushCabac();
  EXPECT_TRUE(bs.Overflowed());
  EXPECT_LE(bs.current, buffer.data() + 64);
  for (size_t i = 64; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << i;
}

// The coder one shift and one bit at a time, as the standard describes it:
// the plain form the byte-wise coder must match byte for byte and in its bit
// count after every bin.
struct PlainContext {
  uint8_t stateIdx;
  uint8_t valMPS;
};

struct PlainCabacCoder {
  std::vector<uint8_t> out;
  uint32_t range = 510, low = 0, pendingByte = 0, pendingBits = 9, outstanding = 0;
  uint64_t bits = 0;  // what CabacBitCount counts
  void Reset() {
    range = 510;
    low = 0;
    pendingByte = 0;
    pendingBits = 9;
    outstanding = 0;
  }
  void Append(uint32_t bit) {
    pendingByte = (pendingByte << 1) | bit;
    if (--pendingBits != 0) return;
    out.push_back(static_cast<uint8_t>(pendingByte));
    bits += 8;
    pendingByte = 0;
    pendingBits = 8;
  }
  void Put(uint32_t bit) {
    Append(bit);
    for (; outstanding != 0; --outstanding) Append(1 - bit);
  }
  void Renormalise() {
    while (range < 256) {
      if (low >= 512) {
        Put(1);
        low -= 512;
      } else if (low < 256) {
        Put(0);
      } else {
        ++outstanding;
        low -= 256;
      }
      low <<= 1;
      range <<= 1;
    }
  }
  void Bin(PlainContext& c, uint32_t bin) {
    const uint32_t lps = RangeTabLPS[c.stateIdx][(range >> 6) & 3];
    range -= lps;
    if (bin != c.valMPS) {
      low += range;
      range = lps;
      if (c.stateIdx == 0) c.valMPS = static_cast<uint8_t>(1 - c.valMPS);
      c.stateIdx = TransIdxLPS[c.stateIdx];
    } else {
      c.stateIdx = TransIdxMPS[c.stateIdx];
    }
    Renormalise();
  }
  void Bypass(uint32_t bin) {
    low <<= 1;
    if (bin) low += range;
    if (low >= 1024) {
      Put(1);
      low -= 1024;
    } else if (low < 512) {
      Put(0);
    } else {
      ++outstanding;
      low -= 512;
    }
  }
  void Terminate(uint32_t bin) {
    range -= 2;
    if (bin) {
      low += range;
      range = 2;
    }
    Renormalise();
  }
  void Flush() {
    Put((low >> 9) & 1);
    Append((low >> 8) & 1);
    Append(1);
    while (pendingBits != 8) Append(0);
  }
  uint64_t Count() const { return bits + (pendingBits <= 8 ? 8 - pendingBits : 0) + outstanding; }
};

// Random bins, biased or not, long runs of bypass bins at the middle of the
// interval, terminate bins, I_PCM-like flushes with bytes between and a
// reset, and coding again from a copy of the coder (as a macroblock is coded
// again): the bytes, the bit count after every operation, the contexts.
TEST(CabacCoder, ByteWiseCoderEqualsThePlainForm) {
  std::mt19937 rng(29);
  for (int trial = 0; trial < 40; ++trial) {
    Stream s(1 << 16);
    PlainCabacCoder plain;
    s.bs.InitCabacIntraSlice(trial % 52);
    PlainContext contexts[8];
    for (int i = 0; i < 8; ++i) {
      contexts[i].stateIdx = s.bs.cabacContexts[60 + i].StateIdx();
      contexts[i].valMPS = s.bs.cabacContexts[60 + i].ValMPS();
    }
    // A position to come back to, as the macroblock loop keeps it.
    BitPosition savedAt;
    uint64_t savedBits = 0;
    PlainCabacCoder savedPlain = plain;
    PlainContext savedContexts[8];
    bool saved = false;
    const int ops = 3000 + 400 * trial;
    const double bias = trial % 3 == 0 ? 0.5 : trial % 3 == 1 ? 0.05 : 0.97;
    for (int i = 0; i < ops; ++i) {
      const uint32_t r = rng() % 1000;
      if (r < 700) {
        const int ctx = static_cast<int>(rng() % 8);
        const uint32_t bin = std::bernoulli_distribution(bias)(rng) ? 1 : 0;
        s.bs.EncodeBin(60 + ctx, bin);
        plain.Bin(contexts[ctx], bin);
      } else if (r < 900) {
        // Alternating bypass bins hold codILow near the middle: long chains.
        const int run = r < 890 ? 1 : 40 + static_cast<int>(rng() % 200);
        for (int k = 0; k < run; ++k) {
          const uint32_t bin = run > 1 ? static_cast<uint32_t>(k & 1) : rng() & 1;
          s.bs.EncodeBypassBin(bin);
          plain.Bypass(bin);
        }
      } else if (r < 990) {
        s.bs.EncodeTerminateBin(0);
        plain.Terminate(0);
      } else if (r < 994) {
        s.bs.EncodeTerminateBin(1);
        plain.Terminate(1);
        s.bs.FlushCabac();
        plain.Flush();
        ASSERT_EQ(s.bs.bitOffset, 0u);
        const int samples = static_cast<int>(rng() % 5);
        for (int k = 0; k < samples; ++k) {
          const uint32_t v = rng() & 0xFF;
          s.bs.PutBits(v, 8);
          plain.out.push_back(static_cast<uint8_t>(v));
          plain.bits += 8;
        }
        s.bs.ResetCabacCoder();
        plain.Reset();
        saved = false;
      } else if (r < 997 || !saved) {
        SaveBitPosition(&s.bs, true, &savedAt);
        savedBits = s.bs.CabacBitCount();
        savedPlain = plain;
        for (int k = 0; k < 8; ++k) savedContexts[k] = contexts[k];
        saved = true;
      } else {
        // Back to the copy: what was written since is cleared.
        RestoreBitPosition(&s.bs, savedAt);
        plain = savedPlain;
        for (int k = 0; k < 8; ++k) contexts[k] = savedContexts[k];
      }
      ASSERT_EQ(s.bs.CabacBitCount(), plain.Count()) << "trial " << trial << " op " << i;
      if (saved) {
        ASSERT_EQ(BitsSince(&s.bs, savedAt), s.bs.CabacBitCount() - savedBits) << "trial " << trial;
      }
      ASSERT_LE(s.Bytes(), plain.out.size());
    }
    s.bs.EncodeTerminateBin(1);
    plain.Terminate(1);
    s.bs.FlushCabac();
    plain.Flush();
    EXPECT_EQ(s.bs.CabacBitCount(), plain.Count());
    EXPECT_EQ(s.bs.bitCount, plain.bits);
    ASSERT_EQ(s.Bytes(), plain.out.size()) << "trial " << trial;
    EXPECT_EQ(std::memcmp(s.buffer.data(), plain.out.data(), plain.out.size()), 0) << "trial " << trial;
    EXPECT_EQ(s.buffer[plain.out.size()], 0);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(s.bs.cabacContexts[60 + k].StateIdx(), contexts[k].stateIdx);
      EXPECT_EQ(s.bs.cabacContexts[60 + k].ValMPS(), contexts[k].valMPS);
    }
  }
}

// A context is one byte with tables of its own: every state a bin can meet,
// with either valMPS, either bin and a range in each quarter, moves the
// context and the range as the plain form's two-field rule does.
TEST(CabacCoder, ContextByteFollowsThePlainStateRules) {
  for (uint32_t state = 0; state < 63; ++state)
    for (uint32_t mps = 0; mps < 2; ++mps)
      for (uint32_t bin = 0; bin < 2; ++bin)
        for (uint32_t range : {256u, 340u, 400u, 510u}) {
          Stream s(64);
          s.bs.InitCabacIntraSlice(26);
          s.bs.cabacRange = range;
          s.bs.cabacContexts[60] = CabacContext::Of(state, mps);
          PlainCabacCoder plain;
          plain.range = range;
          PlainContext c{static_cast<uint8_t>(state), static_cast<uint8_t>(mps)};
          s.bs.EncodeBin(60, bin);
          plain.Bin(c, bin);
          ASSERT_EQ(s.bs.cabacContexts[60].StateIdx(), c.stateIdx) << state << " " << mps << " " << bin << " " << range;
          ASSERT_EQ(s.bs.cabacContexts[60].ValMPS(), c.valMPS) << state << " " << mps << " " << bin << " " << range;
          ASSERT_EQ(s.bs.cabacRange, plain.range) << state << " " << mps << " " << bin << " " << range;
        }
}

TEST(CabacBinarisation, TruncatedUnaryAndExpGolombBypass) {
  Stream s(4096);
  s.bs.InitCabacIntraSlice(26);
  const uint32_t tu[][2] = {{0, 2}, {1, 2}, {2, 2}, {0, 0xFFFFFFFF}, {5, 0xFFFFFFFF}, {40, 0xFFFFFFFF}};
  for (auto& v : tu) s.bs.EncodeTruncatedUnary(100, 3, v[0], v[1]);
  const uint32_t eg[][2] = {{0, 0}, {1, 0}, {2, 0}, {6, 0}, {7, 0}, {1000, 0}, {0, 3}, {7, 3}, {8, 3}, {65535, 3}};
  for (auto& v : eg) s.bs.EncodeExpGolombBypass(v[0], v[1]);
  Finish(s);
  CabacTestDecoder d = DecoderAfterInit(s, -1, 26);
  for (auto& v : tu) EXPECT_EQ(d.TruncatedUnary(100, 103, v[1] == 0xFFFFFFFF ? 0 : v[1]), v[0]);
  for (auto& v : eg) EXPECT_EQ(d.ExpGolombBypass(v[1]), v[0]);
  ExpectSameContexts(s.bs, d);
  ExpectCleanEnd(s, d);
}

TEST(CabacBinarisation, LevelAndMvdRemainders) {
  // The callers code the first prefix bin (a 1) on a context of their own.
  Stream s(4096);
  s.bs.InitCabacInterSlice(33, 1);
  const uint32_t levels[] = {1, 2, 3, 13, 14, 15, 100, 3000};  // coeff_abs_level_minus1 >= 1
  for (uint32_t v : levels) {
    s.bs.EncodeBin(230, 1);
    s.bs.EncodeAbsLevelRemainder(236, v - 1);
  }
  const uint32_t mvds[] = {1, 2, 3, 4, 8, 9, 10, 17, 200, 4000};  // |mvd| >= 1
  for (uint32_t m : mvds) {
    s.bs.EncodeBin(41, 1);
    s.bs.EncodeMvdRemainder(43, m - 1);
    s.bs.EncodeBypassBin(m & 1);
  }
  Finish(s);
  CabacTestDecoder d = DecoderAfterInit(s, 1, 33);
  for (uint32_t v : levels) EXPECT_EQ(d.AbsLevelMinus1(230, 236), v);
  for (uint32_t m : mvds) EXPECT_EQ(d.Mvd(40, 1), (m & 1) ? -static_cast<int32_t>(m) : static_cast<int32_t>(m));
  ExpectSameContexts(s.bs, d, false);
  ExpectCleanEnd(s, d);
  EXPECT_EQ(s.bs.cabacBins, d.bins);  // the remainders count their bins as they code them
}

// The exact bins of two remainders, read back one by one.
TEST(CabacBinarisation, RemainderBinsAtTheirContexts) {
  Stream s(256);
  s.bs.InitCabacInterSlice(26, 2);
  s.bs.EncodeMvdRemainder(43, 8);       // eight 1s on +0 +1 +2 +3 +3 +3 +3 +3, then UEG3 suffix 0000
  s.bs.EncodeAbsLevelRemainder(236, 13);  // thirteen 1s, then the bypass 0
  Finish(s);
  CabacTestDecoder d = DecoderAfterInit(s, 2, 26);
  const uint32_t mvdIncrements[] = {0, 1, 2, 3, 3, 3, 3, 3};
  for (uint32_t inc : mvdIncrements) ASSERT_EQ(d.Decision(43 + inc), 1u);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(d.Bypass(), 0u);
  for (int i = 0; i < 13; ++i) ASSERT_EQ(d.Decision(236), 1u);
  ASSERT_EQ(d.Bypass(), 0u);
  ExpectSameContexts(s.bs, d, false);
  ExpectCleanEnd(s, d);
}
