// CABAC syntax elements and residual blocks: what the writers code is
// decoded by the test decoder with the contexts the standard derives from
// the neighbours, and both sides' context states must agree afterwards, so a
// bin coded on a wrong context shows even when its value decodes right.
#include "CabacTestDecoder.h"
#include "bitstream/CabacEncoder.h"
#include "bitstream/CabacSyntax.h"
#include "bitstream/NalWriter.h"
#include "mb/CavlcBlockRecords.h"
#include "mb/ScanTables.h"

#include "block/transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <random>
#include <vector>

using namespace SWE;

namespace {

// A frame of w x h macroblocks in one slice, with a CABAC bitstream.
struct Frame {
  MbEngineState enc;
  std::vector<MbRecord> records;
  std::vector<MbCodingInfo> codingInfo;
  std::vector<MbCoeffCounts> coeffCounts;
  std::vector<MbIntraModes> intraModes;
  std::vector<MbMotionVectors> mvs[2];
  std::vector<MbRefIndices> refIdx[2];
  std::vector<MbMvds> mvds[2];
  std::vector<uint8_t> buffer;
  CH264pBs bs;
  SliceMbState slice;
  int idc;

  // idc < 0: an I slice; else a P slice with that cabac_init_idc.
  Frame(int w, int h, int cabacInitIdc = -1, int qp = 28)
      : records(w * h), codingInfo(w * h), coeffCounts(w * h), intraModes(w * h), buffer(1 << 16, 0),
        bs(buffer.data(), static_cast<uint32_t>(buffer.size())), idc(cabacInitIdc) {
    enc.widthMbs = w;
    enc.heightMbs = h;
    enc.records = records.data();
    enc.codingInfo = codingInfo.data();
    enc.coeffCounts = coeffCounts.data();
    enc.intraModes = intraModes.data();
    for (int l = 0; l < 2; ++l) {
      mvs[l].resize(w * h);
      refIdx[l].assign(w * h, MbRefIndices{{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}});
      mvds[l].assign(w * h, MbMvds{});
      enc.mvs[l] = mvs[l].data();
      enc.refIdx[l] = refIdx[l].data();
      enc.mvds[l] = mvds[l].data();
    }
    enc.sps.chroma_format_idc = 1;
    enc.pps.entropy_coding_mode_flag = 1;
    for (auto& m : intraModes) std::fill(std::begin(m.modes), std::end(m.modes), 2);
    bs.ClearStream();
    slice.bitstream = &bs;
    slice.slice_type = cabacInitIdc < 0 ? SLICE_TYPE_I : SLICE_TYPE_P;
    if (cabacInitIdc < 0) bs.InitCabacIntraSlice(qp);
    else bs.InitCabacInterSlice(qp, cabacInitIdc);
    m_Qp = qp;
  }
  // Makes macroblock a the current one.
  void At(int a) {
    slice.cur.mbAddr = static_cast<uint32_t>(a);
    slice.cur.mbX = a % enc.widthMbs;
    slice.cur.mbY = a / enc.widthMbs;
    LoadCurrentMbPointers(enc, slice);
    UpdateMbNeighbourAddresses(enc, slice);
    UpdateMbNeighbourBlocks(enc, slice);
  }
  // Ends the code and returns a decoder at the start of the slice data.
  CabacTestDecoder Decoder() {
    bs.EncodeTerminateBin(1);
    bs.FlushCabac();
    CabacTestDecoder d(buffer.data(), static_cast<size_t>(bs.current - bs.start));
    d.InitContexts(idc, m_Qp);
    d.InitEngine();
    return d;
  }
  void ExpectSameContexts(const CabacTestDecoder& d) const {
    for (uint32_t ctx = 0; ctx < kCabacContextCount; ++ctx) {
      if (idc < 0 && ctx >= 11 && ctx < 60) continue;
      ASSERT_EQ(bs.cabacContexts[ctx].StateIdx(), d.contexts[ctx].pStateIdx) << "ctxIdx " << ctx;
      ASSERT_EQ(bs.cabacContexts[ctx].ValMPS(), d.contexts[ctx].valMPS) << "ctxIdx " << ctx;
    }
  }

 private:
  int m_Qp;
};

// Decodes bins at the given contexts (276: terminate).
std::vector<uint32_t> DecodeBins(CabacTestDecoder& d, std::initializer_list<uint32_t> contexts) {
  std::vector<uint32_t> bins;
  for (uint32_t ctx : contexts) bins.push_back(ctx == 276 ? d.Terminate() : d.Decision(ctx));
  return bins;
}

using Bins = std::vector<uint32_t>;

}  // namespace

TEST(CabacMbType, IntraSliceBinsAndFirstBinContext) {
  Frame f(3, 3);
  // Intra 16x16, luma 0, chroma 0, mode 3 (mb_type 4): 1, terminate 0, 0, 0, 1, 1.
  PutMbTypeCabac(&f.bs, SLICE_TYPE_I, 4, kNoNeighbourType, kNoNeighbourType);
  // I_NxN with an intra 16x16 left and an I_NxN top neighbour: bin 0 at 4.
  PutMbTypeCabac(&f.bs, SLICE_TYPE_I, 0, MBTYPE_INTRA_16X16, MBTYPE_INTRA_4X4);
  // mb_type 24 (mode 3, chroma 2, luma AC), neighbours I_PCM: bin 0 at 5.
  PutMbTypeCabac(&f.bs, SLICE_TYPE_I, 24, MBTYPE_PCM, MBTYPE_PCM);
  // mb_type 13 (mode 0, chroma 0, luma AC).
  PutMbTypeCabac(&f.bs, SLICE_TYPE_I, 13, kNoNeighbourType, MBTYPE_INTRA_16X16);
  CabacTestDecoder d = f.Decoder();
  EXPECT_EQ(DecodeBins(d, {3, 276, 6, 7, 9, 10}), (Bins{1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(DecodeBins(d, {4}), (Bins{0}));
  EXPECT_EQ(DecodeBins(d, {5, 276, 6, 7, 8, 9, 10}), (Bins{1, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(DecodeBins(d, {4, 276, 6, 7, 9, 10}), (Bins{1, 0, 1, 0, 0, 0}));
  f.ExpectSameContexts(d);
  EXPECT_EQ(d.Terminate(), 1u);
}

TEST(CabacMbType, PSliceTypesAndTheIntraSuffix) {
  Frame f(3, 3, 0);
  for (uint32_t t = 0; t < 4; ++t) PutMbTypeCabac(&f.bs, SLICE_TYPE_P, t, 0, 0);
  PutMbTypeCabac(&f.bs, SLICE_TYPE_P, 5, 0, 0);       // I_NxN in a P slice
  PutMbTypeCabac(&f.bs, SLICE_TYPE_P, 5 + 12, 0, 0);  // intra 16x16 mode 3, chroma 2, no luma AC
  PutMbTypeCabac(&f.bs, SLICE_TYPE_P, 5 + 25, 0, 0);  // I_PCM
  CabacTestDecoder d = f.Decoder();
  EXPECT_EQ(DecodeBins(d, {14, 15, 16}), (Bins{0, 0, 0}));  // P_L0_16x16
  EXPECT_EQ(DecodeBins(d, {14, 15, 17}), (Bins{0, 1, 1}));  // P_L0_L0_16x8
  EXPECT_EQ(DecodeBins(d, {14, 15, 17}), (Bins{0, 1, 0}));  // P_L0_L0_8x16
  EXPECT_EQ(DecodeBins(d, {14, 15, 16}), (Bins{0, 0, 1}));  // P_8x8
  EXPECT_EQ(DecodeBins(d, {14, 17}), (Bins{1, 0}));
  EXPECT_EQ(DecodeBins(d, {14, 17, 276, 18, 19, 19, 20, 20}), (Bins{1, 1, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(DecodeBins(d, {14, 17, 276}), (Bins{1, 1, 1}));
  f.ExpectSameContexts(d);
}

TEST(CabacMbType, BSliceTypesAndTheIntraSuffixContexts) {
  Frame f(3, 3, 1);
  // Left B direct 16x16, top B_L0_16x16: bin 0 at 27 + 0 + 1.
  PutMbTypeCabac(&f.bs, SLICE_TYPE_B, 0, 11, 8);
  PutMbTypeCabac(&f.bs, SLICE_TYPE_B, 1, kNoNeighbourType, 10);  // B_L0_16x16: 1 0 0
  PutMbTypeCabac(&f.bs, SLICE_TYPE_B, 11, 8, 9);                 // B_L1_L0_8x16: 1 1 1 1 1 0
  PutMbTypeCabac(&f.bs, SLICE_TYPE_B, 12, 8, kNoNeighbourType);  // B_L0_Bi_16x8: 1 1 1 0 0 0 0
  PutMbTypeCabac(&f.bs, SLICE_TYPE_B, 22, 31, 8);                // B_8x8: 1 1 1 1 1 1
  // Intra 16x16 in a B slice (mode 1, chroma 1, luma AC: mb_type 23 + 18):
  // the prefix 111101, then the suffix on the contexts of offset 32.
  PutMbTypeCabac(&f.bs, SLICE_TYPE_B, 23 + 18, 11, 11);
  CabacTestDecoder d = f.Decoder();
  EXPECT_EQ(DecodeBins(d, {28}), (Bins{0}));
  // Bin 2 sits at 31 after a bin 1 of 1 and at 32 after a 0 (as an
  // independent decoder reads it).
  EXPECT_EQ(DecodeBins(d, {27, 30, 32}), (Bins{1, 0, 0}));
  EXPECT_EQ(DecodeBins(d, {29, 30, 31, 32, 32, 32}), (Bins{1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(DecodeBins(d, {28, 30, 31, 32, 32, 32, 32}), (Bins{1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(DecodeBins(d, {29, 30, 31, 32, 32, 32}), (Bins{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(DecodeBins(d, {27, 30, 31, 32, 32, 32, 32, 276, 33, 34, 34, 35, 35}),
            (Bins{1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 0, 1}));
  f.ExpectSameContexts(d);
}

TEST(CabacElements, SubMbTypes) {
  Frame f(3, 3, 2);
  for (uint32_t t = 0; t < 4; ++t) PutSubMbTypeCabac(&f.bs, SLICE_TYPE_P, t);
  for (uint32_t t : {0u, 1u, 3u, 7u, 11u, 12u}) PutSubMbTypeCabac(&f.bs, SLICE_TYPE_B, t);
  CabacTestDecoder d = f.Decoder();
  EXPECT_EQ(DecodeBins(d, {21}), (Bins{1}));
  EXPECT_EQ(DecodeBins(d, {21, 22}), (Bins{0, 0}));
  EXPECT_EQ(DecodeBins(d, {21, 22, 23}), (Bins{0, 1, 1}));
  EXPECT_EQ(DecodeBins(d, {21, 22, 23}), (Bins{0, 1, 0}));
  EXPECT_EQ(DecodeBins(d, {36}), (Bins{0}));                                  // B_Direct_8x8
  EXPECT_EQ(DecodeBins(d, {36, 37, 39}), (Bins{1, 0, 0}));                    // B_L0_8x8
  EXPECT_EQ(DecodeBins(d, {36, 37, 38, 39, 39}), (Bins{1, 1, 0, 0, 0}));      // B_Bi_8x8
  EXPECT_EQ(DecodeBins(d, {36, 37, 38, 39, 39, 39}), (Bins{1, 1, 1, 0, 0, 0}));  // B_L1_4x8
  EXPECT_EQ(DecodeBins(d, {36, 37, 38, 39, 39}), (Bins{1, 1, 1, 1, 0}));      // B_L1_4x4
  EXPECT_EQ(DecodeBins(d, {36, 37, 38, 39, 39}), (Bins{1, 1, 1, 1, 1}));      // B_Bi_4x4
  f.ExpectSameContexts(d);
}

TEST(CabacElements, QpDeltaPredModesChromaModeSkipRefIdxMvd) {
  Frame f(3, 3, 0);
  const int32_t deltas[] = {0, -1, 1, 25, -26};
  for (int32_t q : deltas) PutMbQpDeltaCabac(&f.bs, q == 1 ? 1 : 0, q);
  PutIntra4x4PredModeCabac(&f.bs, -1);
  PutIntra4x4PredModeCabac(&f.bs, 6);
  for (uint32_t mode = 0; mode < 4; ++mode) PutIntraChromaPredModeCabac(&f.bs, mode % 3, mode);
  PutMbSkipFlagCabac(&f.bs, SLICE_TYPE_P, 0, 1);
  PutMbSkipFlagCabac(&f.bs, SLICE_TYPE_B, 2, 0);
  for (uint32_t r = 0; r < 5; ++r) PutRefIdxCabac(&f.bs, r % 4, r);
  struct Mvd {
    uint32_t offset, sum;
    int32_t value;
  } mvds[] = {{CTX_MVD_X, 2, -3}, {CTX_MVD_Y, 3, 0}, {CTX_MVD_X, 32, 9}, {CTX_MVD_Y, 33, -300}, {CTX_MVD_X, 0, 1}};
  for (const Mvd& m : mvds) PutMvdCabac(&f.bs, m.offset, m.sum, m.value);
  CabacTestDecoder d = f.Decoder();
  for (int32_t q : deltas) {
    int32_t mapped = 0;
    if (d.Decision(60 + (q == 1 ? 1 : 0))) mapped = 1 + static_cast<int32_t>(d.TruncatedUnary(62, 63, 0));
    EXPECT_EQ((mapped & 1) ? (mapped + 1) / 2 : -(mapped / 2), q);
  }
  EXPECT_EQ(DecodeBins(d, {68}), (Bins{1}));
  EXPECT_EQ(DecodeBins(d, {68, 69, 69, 69}), (Bins{0, 0, 1, 1}));  // rem 6, least significant bit first
  for (uint32_t mode = 0; mode < 4; ++mode) EXPECT_EQ(d.TruncatedUnary(64 + mode % 3, 67, 3), mode);
  EXPECT_EQ(DecodeBins(d, {11, 26}), (Bins{1, 0}));
  for (uint32_t r = 0; r < 5; ++r) {
    uint32_t value = 0;
    while (d.Decision(value == 0 ? 54 + r % 4 : value == 1 ? 58 : 59)) ++value;
    EXPECT_EQ(value, r);
  }
  for (const Mvd& m : mvds) EXPECT_EQ(d.Mvd(m.offset, m.sum < 3 ? 0 : m.sum <= 32 ? 1 : 2), m.value);
  f.ExpectSameContexts(d);
}

// The increments from the neighbouring macroblocks and blocks.
TEST(CabacContexts, NeighbourIncrements) {
  Frame f(3, 3, 0);
  f.At(0);
  EXPECT_EQ(MbSkipFlagCtxInc(f.enc, f.slice), 0u);
  EXPECT_EQ(IntraChromaPredModeCtxInc(f.enc, f.slice), 0u);
  // Macroblock 4: left 3 is skipped, top 1 coded inter with ref 2 in list 0
  // on its bottom row and chroma mode set (ignored: not intra).
  f.records[3].mbType = MBTYPE_SKIP;
  f.records[1].mbType = MBTYPE_P16x16;
  f.codingInfo[1].intraChromaMode = 2;
  for (int b = 12; b < 16; ++b) f.refIdx[0][1].refIdx[b] = 2;
  f.mvds[0][1].mvd[12] = {-20, 5};
  f.mvds[0][3].mvd[3] = {30, 0};  // the sums read what is stored (the writer clears a skipped macroblock's)
  f.At(4);
  EXPECT_EQ(MbSkipFlagCtxInc(f.enc, f.slice), 1u);
  EXPECT_EQ(IntraChromaPredModeCtxInc(f.enc, f.slice), 0u);
  EXPECT_EQ(GetRefIdxCtxInc(f.enc, f.slice, 0, 0), 2u);  // only B: the left one is skipped
  EXPECT_EQ(GetRefIdxCtxInc(f.enc, f.slice, 1, 0), 0u);  // list 1 unused above
  EXPECT_EQ(MvdNeighbourSum(f.enc, f.slice, 0, 0, 0), 50u);
  EXPECT_EQ(MvdNeighbourSum(f.enc, f.slice, 0, 0, 1), 5u);
  // Inside the macroblock: block 5's neighbours are its own blocks 4 and 1.
  f.refIdx[0][4].refIdx[4] = 1;
  f.refIdx[0][4].refIdx[1] = 0;
  f.mvds[0][4].mvd[4] = {1, -7};
  f.mvds[0][4].mvd[1] = {-2, 0};
  f.records[4].mbType = MBTYPE_P16x16 + 3;  // P_8x8
  EXPECT_EQ(GetRefIdxCtxInc(f.enc, f.slice, 0, 5), 1u);
  EXPECT_EQ(MvdNeighbourSum(f.enc, f.slice, 0, 5, 0), 3u);
  EXPECT_EQ(MvdNeighbourSum(f.enc, f.slice, 0, 5, 1), 7u);
  // Intra neighbours count for the chroma mode, not for ref_idx.
  f.records[3].mbType = MBTYPE_INTRA_16X16;
  f.codingInfo[3].intraChromaMode = 1;
  f.refIdx[0][3].refIdx[3] = 3;
  EXPECT_EQ(IntraChromaPredModeCtxInc(f.enc, f.slice), 1u);
  EXPECT_EQ(MbSkipFlagCtxInc(f.enc, f.slice), 2u);
  EXPECT_EQ(GetRefIdxCtxInc(f.enc, f.slice, 0, 0), 2u);
}

// A whole I_NxN macroblock header: mb_type, the 16 prediction modes,
// intra_chroma_pred_mode, coded_block_pattern and mb_qp_delta, each on the
// context its neighbours give; above it an I_PCM macroblock, or an I_NxN one
// whose lower 8x8 blocks differ (only its block 2 coded).
TEST(CabacMacroblock, IntraNxNHeaderWithNeighbours) {
  struct Top {
    uint8_t mbType;
    uint8_t cbp;
    uint32_t mbTypeCtx;
    std::vector<uint32_t> cbpCtx;
  } tops[] = {
      // Luma bins 1, 0, 0, 1 at 73 + condA + 2 condB: the left's 8x8 block 1
      // is coded (0), its block 3 is not (1); I_PCM above gives 0; inside, a
      // coded block gives 0. Chroma: I_PCM above counts as coded.
      {MBTYPE_PCM, 0, 4, {73, 73, 74, 76, 79, 83}},
      // Above, block 2 coded (0) over bin 0, block 3 not (1) over bin 1; no
      // chroma above.
      {MBTYPE_INTRA_4X4, 0x4, 3, {73, 75, 74, 76, 77, 81}},
  };
  for (const Top& t : tops) {
    Frame f(3, 3);
    // Left (3): I_NxN with cbp luma 0010, chroma 0 and chroma mode 1.
    f.records[3].mbType = MBTYPE_INTRA_4X4;
    f.codingInfo[3].cbp = 0x2;
    f.codingInfo[3].intraChromaMode = 1;
    f.records[1].mbType = t.mbType;
    f.codingInfo[1].cbp = t.cbp;
    f.codingInfo[1].intraChromaMode = 0;
    f.At(4);
    f.records[4].mbType = MBTYPE_INTRA_4X4;
    f.codingInfo[4].cbp = 0x9 + 32;
    f.codingInfo[4].intraChromaMode = 2;
    f.codingInfo[4].qp = 30;
    f.slice.lastQp = 28;
    f.slice.lastMbQpDelta = 0;
    f.intraModes[4].modes[15] = 0;  // the last block: predicted 2, so rem 0, and no block inside predicts from it
    ASSERT_EQ(PutMacroblockHeaderCabac(f.enc, f.slice), SWE_OK);
    EXPECT_EQ(f.slice.lastQp, 30);
    EXPECT_EQ(f.slice.lastMbQpDelta, 2);
    CabacTestDecoder d = f.Decoder();
    EXPECT_EQ(DecodeBins(d, {t.mbTypeCtx}), (Bins{0}));  // left I_NxN 0, top I_PCM 1 or I_NxN 0
    for (int k = 0; k < 16; ++k) {
      if (k == 15) EXPECT_EQ(DecodeBins(d, {68, 69, 69, 69}), (Bins{0, 0, 0, 0}));
      else EXPECT_EQ(DecodeBins(d, {68}), (Bins{1})) << k;
    }
    EXPECT_EQ(d.TruncatedUnary(65, 67, 3), 2u);  // left mode 1, top I_PCM or mode 0
    Bins cbpBins;
    for (uint32_t ctx : t.cbpCtx) cbpBins.push_back(DecodeBins(d, {ctx})[0]);
    EXPECT_EQ(cbpBins, (Bins{1, 0, 0, 1, 1, 1})) << static_cast<int>(t.mbType);
    EXPECT_EQ(DecodeBins(d, {60, 62, 63, 63}), (Bins{1, 1, 1, 0}));  // delta 2: mapped 3
    f.ExpectSameContexts(d);
  }
}

// Residual blocks of every 4:2:0 category: random levels go through the
// CAVLC summary the quantisers make and back out of the decoder's
// residual_block_cabac() parse.
TEST(CabacResidual, BlocksOfEveryCategoryRoundTrip) {
  struct Category {
    const char* name;
    int block;          // entropy record
    int maxNumCoeff;    // 16, 15 or 4
    uint32_t cat;
    uint32_t cbfCtx;    // coded_block_flag context of a first intra macroblock (both neighbours missing)
  } categories[] = {{"luma DC", kLumaDcBlock, 16, 0, 85 + 0 + 3},
                    {"luma AC", 0, 15, 1, 85 + 4 + 3},
                    {"luma 4x4", 0, 16, 2, 85 + 8 + 3},
                    {"chroma DC", kCbDcBlock, 4, 3, 85 + 12 + 3},
                    {"chroma AC", 16, 15, 4, 85 + 16 + 3}};
  const uint32_t sigOffset[] = {0, 15, 29, 44, 47}, levelOffset[] = {0, 10, 20, 30, 39};
  std::mt19937 rng(77);
  const Scan4x4& scan = ScanFor(0);
  for (const Category& c : categories) {
    for (int field = 0; field < 2; ++field) {
      for (int trial = 0; trial < 40; ++trial) {
        // Levels by relative scan index: sparse, dense, large, or at the last position only.
        std::vector<int> levels(c.maxNumCoeff, 0);
        const int density = trial % 4;
        for (int i = 0; i < c.maxNumCoeff; ++i) {
          if (rng() % 4 > static_cast<uint32_t>(density)) continue;
          int v = 1 + static_cast<int>(rng() % (trial % 5 == 0 ? 3000 : 4));
          levels[i] = rng() % 2 ? -v : v;
        }
        if (trial == 1) std::fill(levels.begin(), levels.end(), 0), levels.back() = -1;
        if (trial == 2) std::fill(levels.begin(), levels.end(), 0);
        Frame f(3, 3);
        SetFieldPicture(f.slice, field);
        f.At(0);
        f.records[0].mbType = MBTYPE_INTRA_16X16;
        const int start = c.maxNumCoeff == 15 ? 1 : 0;
        CavlcBlockStats& s = f.slice.cavlcStats[c.block];
        int16_t coeffs[16] = {};
        if (c.cat == 3) {
          for (int i = 0; i < 4; ++i) coeffs[i] = static_cast<int16_t>(levels[i]);
          ComputeCavlcStatsChromaDc2x2(coeffs, &s);
        } else {
          for (int i = 0; i < c.maxNumCoeff; ++i) coeffs[scan.forward[i + start]] = static_cast<int16_t>(levels[i]);
          ComputeCavlcRecord4x4(coeffs, static_cast<uint8_t>(start), scan.forward, 15, &s);
        }
        if (c.block == kLumaDcBlock || c.cat == 3) PutDcResidualBlockCabac(c.block, f.slice, f.enc);
        else if (c.cat == 4) PutChromaAcResidualBlockCabac(c.block, f.slice, f.enc);
        else PutLumaResidualBlockCabac(c.block, f.slice, f.enc, c.cat == 1);
        const bool coded = std::any_of(levels.begin(), levels.end(), [](int v) { return v != 0; });
        const uint32_t ownBit = c.cat == 0 ? 0 : c.cat == 3 ? 17 : c.cat == 4 ? 3 + 16 : 1;
        EXPECT_EQ((f.codingInfo[0].cabacCbfBits >> ownBit) & 1, coded ? 1u : 0u) << c.name;

        // residual_block_cabac() as a decoder parses it.
        CabacTestDecoder d = f.Decoder();
        std::vector<int> decoded(c.maxNumCoeff, 0);
        if (d.Decision(c.cbfCtx)) {
          const uint32_t sig = (field ? 277 : 105) + sigOffset[c.cat], last = (field ? 338 : 166) + sigOffset[c.cat];
          int numCoeff = c.maxNumCoeff;
          std::vector<bool> significant(c.maxNumCoeff, false);
          for (int i = 0; i < numCoeff - 1; ++i) {
            const uint32_t inc = c.cat == 3 ? std::min(i, 2) : i;
            significant[i] = d.Decision(sig + inc) != 0;
            if (significant[i] && d.Decision(last + inc)) {
              numCoeff = i + 1;
              break;
            }
          }
          significant[numCoeff - 1] = true;
          int gt1 = 0, eq1 = 0;
          const uint32_t base = 227 + levelOffset[c.cat];
          for (int i = numCoeff - 1; i >= 0; --i) {
            if (!significant[i]) continue;
            const uint32_t first = gt1 != 0 ? 0 : std::min(4, 1 + eq1);
            const uint32_t rest = 5 + std::min(4 - (c.cat == 3 ? 1 : 0), gt1);
            const int magnitude = 1 + static_cast<int>(d.AbsLevelMinus1(base + first, base + rest));
            if (magnitude > 1) ++gt1;
            else ++eq1;
            decoded[i] = d.Bypass() ? -magnitude : magnitude;
          }
        }
        ASSERT_EQ(decoded, levels) << c.name << " trial " << trial << " field " << field;
        f.ExpectSameContexts(d);
        ASSERT_EQ(d.Terminate(), 1u);
        EXPECT_EQ(f.bs.cabacBins, d.bins) << c.name << " trial " << trial;  // the writer counts every bin it codes
      }
    }
  }
}

// 8x8 blocks (category 5): no coded_block_flag, the significance map on the
// position-shared contexts of frame or field coding, the levels at 426; the
// block's four 4x4 blocks count as coded for later coded_block_flags.
TEST(CabacResidual, Luma8x8BlocksRoundTrip) {
  // significant_coeff_flag (frame, field) and last_significant_coeff_flag
  // increments by scan position.
  static const uint8_t kSigFrame[63] = {
      0, 1, 2, 3, 4, 5, 5, 4, 4, 3, 3, 4, 4, 4, 5, 5, 4, 4, 4, 4, 3, 3, 6, 7, 7, 7, 8, 9, 10, 9, 8, 7,
      7, 6, 11, 12, 13, 11, 6, 7, 8, 9, 14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13, 11, 14, 10, 12};
  static const uint8_t kSigField[63] = {
      0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 7, 7, 7, 8, 4, 5, 6, 9, 10, 10, 8, 11, 12, 11, 9, 9, 10, 10, 8, 11, 12, 11,
      9, 9, 10, 10, 8, 11, 12, 11, 9, 9, 10, 10, 8, 13, 13, 9, 9, 10, 10, 8, 13, 13, 9, 9, 10, 10, 14, 14, 14, 14, 14};
  static const uint8_t kLast[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                    2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6,
                                    6, 6, 7, 7, 7, 7, 8, 8, 8};
  std::mt19937 rng(88);
  for (int field = 0; field < 2; ++field) {
    const Scan8x8& scan = Scan8x8For(field);
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<int> levels(64, 0);
      const int density = trial % 4;
      for (int i = 0; i < 64; ++i) {
        if (rng() % 8 > static_cast<uint32_t>(density)) continue;
        const int v = 1 + static_cast<int>(rng() % (trial % 5 == 0 ? 5000 : 4));
        levels[i] = rng() % 2 ? -v : v;
      }
      if (trial == 1) std::fill(levels.begin(), levels.end(), 0), levels.back() = 2;
      if (trial == 2) std::fill(levels.begin(), levels.end(), 0), levels[0] = -1;
      if (std::all_of(levels.begin(), levels.end(), [](int v) { return v == 0; })) levels[5] = 1;
      Frame f(3, 3, 1);
      SetFieldPicture(f.slice, field);
      f.At(0);
      f.records[0].mbType = MBTYPE_P16x16;
      const int b8 = trial % 4;
      int16_t raster[64] = {};
      for (int i = 0; i < 64; ++i) raster[scan.forward[i]] = static_cast<int16_t>(levels[i]);
      ASSERT_EQ(CollectStats8x8(raster, scan, f.slice.cavlcStats[b8]),
                std::count_if(levels.begin(), levels.end(), [](int v) { return v != 0; }));
      PutLuma8x8ResidualBlockCabac(b8, f.slice, f.enc);
      const int r = 2 * (b8 & 1) + 8 * (b8 >> 1);
      EXPECT_EQ(f.codingInfo[0].cabacCbfBits, (0x33u << r) << 1) << "block " << b8;

      CabacTestDecoder d = f.Decoder();
      const uint32_t sig = field ? 436 : 402, last = field ? 451 : 417;
      std::vector<bool> significant(64, false);
      int numCoeff = 64;
      for (int i = 0; i < 63; ++i) {
        significant[i] = d.Decision(sig + (field ? kSigField : kSigFrame)[i]) != 0;
        if (significant[i] && d.Decision(last + kLast[i])) {
          numCoeff = i + 1;
          break;
        }
      }
      significant[numCoeff - 1] = true;
      std::vector<int> decoded(64, 0);
      int gt1 = 0, eq1 = 0;
      for (int i = numCoeff - 1; i >= 0; --i) {
        if (!significant[i]) continue;
        const uint32_t first = gt1 != 0 ? 0 : std::min(4, 1 + eq1);
        const int magnitude = 1 + static_cast<int>(d.AbsLevelMinus1(426 + first, 426 + 5 + std::min(4, gt1)));
        if (magnitude > 1) ++gt1;
        else ++eq1;
        decoded[i] = d.Bypass() ? -magnitude : magnitude;
      }
      ASSERT_EQ(decoded, levels) << "trial " << trial << " field " << field;
      f.ExpectSameContexts(d);
      ASSERT_EQ(d.Terminate(), 1u);
      EXPECT_EQ(f.bs.cabacBins, d.bins) << "trial " << trial;
    }
  }
}

// coded_block_flag: a missing neighbour counts as coded for intra
// macroblocks and as not coded for inter ones; a neighbour's own flag
// counts otherwise, and I_PCM counts as coded.
TEST(CabacResidual, CodedBlockFlagNeighbours) {
  for (uint8_t type : {uint8_t{MBTYPE_INTRA_4X4}, uint8_t{MBTYPE_P16x16}}) {
    Frame f(3, 3, type == MBTYPE_P16x16 ? 0 : -1);
    f.records[0].mbType = MBTYPE_PCM;
    f.At(0);
    MarkPcmCodedBlocks(f.slice);
    f.At(1);  // left: I_PCM; top: missing
    f.records[1].mbType = type;
    CavlcBlockStats& s = f.slice.cavlcStats[0];
    s = CavlcBlockStats{};
    PutLumaResidualBlockCabac(0, f.slice, f.enc, false);  // raster 0: left I_PCM, top missing
    f.codingInfo[1].cabacCbfBits = 1u << 1;                // pretend raster block 0 coded
    PutLumaResidualBlockCabac(LumaBlockCodingOrder[4], f.slice, f.enc, false);  // raster 4: left I_PCM, top raster 0
    CabacTestDecoder d = f.Decoder();
    const uint32_t missing = type == MBTYPE_P16x16 ? 0 : 1;
    EXPECT_EQ(DecodeBins(d, {93 + 1 + 2 * missing}), (Bins{0}));
    EXPECT_EQ(DecodeBins(d, {93 + 1 + 2}), (Bins{0}));
    f.ExpectSameContexts(d);
  }
}

// The macroblock's 4x4 luma blocks in one call equal the blocks one by one:
// random levels (empty blocks among them), groups, intra 16x16 AC or 4x4
// blocks, frame or field, and neighbours' flags from other macroblocks
// (unavailable, I_PCM, or any bits), also with MBAFF-like left edges whose
// rows lie in two macroblocks.
TEST(CabacResidual, LumaBlocksOfAMacroblockEqualTheBlocksOneByOne) {
  std::mt19937 rng(2929);
  const Scan4x4& scan = ScanFor(0);
  for (int trial = 0; trial < 300; ++trial) {
    const bool intra16 = trial % 3 == 0;
    const uint8_t type = trial % 5 == 1 ? uint8_t{MBTYPE_P16x16} : intra16 ? uint8_t{MBTYPE_INTRA_16X16} : uint8_t{MBTYPE_INTRA_4X4};
    const uint32_t groups = trial % 7 == 0 ? 15u : static_cast<uint32_t>(rng() % 16);
    const int field = static_cast<int>(rng() % 2);
    const uint32_t bits[3] = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())};
    const uint32_t edges = static_cast<uint32_t>(rng());
    CavlcBlockStats stats[16];
    for (int b = 0; b < 16; ++b) {
      int16_t coeffs[16] = {};
      const uint32_t density = rng() % 5;
      for (int i = intra16 ? 1 : 0; i < 16; ++i)
        if (rng() % 4 < density) coeffs[scan.forward[i]] = static_cast<int16_t>((rng() % 2 ? -1 : 1) * (1 + static_cast<int>(rng() % (trial % 4 == 0 ? 600 : 3))));
      ComputeCavlcRecord4x4(coeffs, static_cast<uint8_t>(intra16 ? 1 : 0), scan.forward, 15, &stats[b]);
    }
    auto code = [&](bool together) {
      auto f = std::make_unique<Frame>(3, 3, type == MBTYPE_P16x16 ? 1 : -1);
      SetFieldPicture(f->slice, field);
      f->records[1].mbType = (edges & 1) ? uint8_t{MBTYPE_PCM} : uint8_t{MBTYPE_INTRA_4X4};
      f->records[3].mbType = (edges & 2) ? uint8_t{MBTYPE_PCM} : uint8_t{MBTYPE_P16x16};
      f->codingInfo[1].cabacCbfBits = (edges & 1) ? 0x7FFFFFFu : bits[0];
      f->codingInfo[3].cabacCbfBits = (edges & 2) ? 0x7FFFFFFu : bits[1];
      f->codingInfo[0].cabacCbfBits = bits[2];
      f->At((edges >> 2) % 3 == 0 ? 0 : 4);  // the corner (no neighbours) or the middle
      f->records[f->slice.cur.mbAddr].mbType = type;
      MbNeighbours& nb = f->slice.cur.neighbours;
      if ((edges >> 4) % 4 == 0 && nb.leftBlocks[0].mbAddr >= 0) {
        // Rows 0-1 from the macroblock above-left, 2-3 from the left one, at other rows.
        for (int i = 0; i < 4; ++i) nb.leftBlocks[i] = {i < 2 ? 0 : 3, 4 * static_cast<int>((edges >> (8 + 2 * i)) % 4) + 3};
      }
      f->codingInfo[f->slice.cur.mbAddr].cabacCbfBits = 0;
      for (int b = 0; b < 16; ++b) f->slice.cavlcStats[b] = stats[b];
      if (together) {
        EXPECT_EQ(PutLumaResidualBlocksCabac(f->slice, f->enc, intra16, groups), SWE_OK);
      } else {
        for (int b = 0; b < 16; ++b)
          if ((groups >> (b / 4)) & 1) PutLumaResidualBlockCabac(b, f->slice, f->enc, intra16);
      }
      f->bs.EncodeTerminateBin(1);
      f->bs.FlushCabac();
      return std::make_pair(std::vector<uint8_t>(f->buffer.data(), f->bs.current),
                            f->codingInfo[f->slice.cur.mbAddr].cabacCbfBits);
    };
    const auto together = code(true), apart = code(false);
    ASSERT_EQ(together.first, apart.first) << "trial " << trial;
    ASSERT_EQ(together.second, apart.second) << "trial " << trial;
  }
}

// The same for the eight chroma AC blocks, with each plane's left edge in
// two macroblocks in some trials.
TEST(CabacResidual, ChromaAcBlocksOfAMacroblockEqualTheBlocksOneByOne) {
  std::mt19937 rng(2930);
  const Scan4x4& scan = ScanFor(0);
  for (int trial = 0; trial < 200; ++trial) {
    const uint8_t type = trial % 3 == 1 ? uint8_t{MBTYPE_P16x16} : uint8_t{MBTYPE_INTRA_4X4};
    const uint32_t bits[3] = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())};
    const uint32_t edges = static_cast<uint32_t>(rng());
    CavlcBlockStats stats[8];
    for (int b = 0; b < 8; ++b) {
      int16_t coeffs[16] = {};
      const uint32_t density = rng() % 5;
      for (int i = 1; i < 16; ++i)
        if (rng() % 4 < density) coeffs[scan.forward[i]] = static_cast<int16_t>((rng() % 2 ? -1 : 1) * (1 + static_cast<int>(rng() % 5)));
      ComputeCavlcRecord4x4(coeffs, 1, scan.forward, 15, &stats[b]);
    }
    auto code = [&](bool together) {
      auto f = std::make_unique<Frame>(3, 3, type == MBTYPE_P16x16 ? 2 : -1);
      SetFieldPicture(f->slice, trial % 2);
      f->records[1].mbType = (edges & 1) ? uint8_t{MBTYPE_PCM} : uint8_t{MBTYPE_INTRA_4X4};
      f->records[3].mbType = (edges & 2) ? uint8_t{MBTYPE_PCM} : uint8_t{MBTYPE_P16x16};
      f->codingInfo[1].cabacCbfBits = (edges & 1) ? 0x7FFFFFFu : bits[0];
      f->codingInfo[3].cabacCbfBits = (edges & 2) ? 0x7FFFFFFu : bits[1];
      f->codingInfo[0].cabacCbfBits = bits[2];
      f->At((edges >> 2) % 3 == 0 ? 0 : 4);
      f->records[f->slice.cur.mbAddr].mbType = type;
      MbNeighbours& nb = f->slice.cur.neighbours;
      if ((edges >> 4) % 3 == 0 && nb.chromaLeftBlocks[0].mbAddr >= 0) {
        for (int i = 0; i < 4; ++i)
          nb.chromaLeftBlocks[i] = {i % 2 ? 3 : 0, 16 + 4 * (i / 2) + 1 + 2 * static_cast<int>((edges >> (8 + i)) & 1)};
      }
      f->codingInfo[f->slice.cur.mbAddr].cabacCbfBits = bits[2] & 0x60001u;  // luma DC and chroma DC flags
      for (int b = 0; b < 8; ++b) f->slice.cavlcStats[16 + b] = stats[b];
      if (together) EXPECT_EQ(PutChromaAcResidualBlocksCabac(f->slice, f->enc), SWE_OK);
      else
        for (int b = 16; b < 24; ++b) PutChromaAcResidualBlockCabac(b, f->slice, f->enc);
      f->bs.EncodeTerminateBin(1);
      f->bs.FlushCabac();
      return std::make_pair(std::vector<uint8_t>(f->buffer.data(), f->bs.current),
                            f->codingInfo[f->slice.cur.mbAddr].cabacCbfBits);
    };
    const auto together = code(true), apart = code(false);
    ASSERT_EQ(together.first, apart.first) << "trial " << trial;
    ASSERT_EQ(together.second, apart.second) << "trial " << trial;
  }
}

TEST(CabacSlice, ZeroWordsOnlyBeyondTheBinBound) {
  // 99 macroblocks at 3072 raw bits: 9504 bins come free.
  EXPECT_EQ(CabacZeroWordsNeeded(9504, 0, 99, 3072), 0u);
  // Each further 32 bins need 3 bytes of NAL units.
  EXPECT_EQ(CabacZeroWordsNeeded(9504 + 32, 3, 99, 3072), 0u);
  EXPECT_EQ(CabacZeroWordsNeeded(9504 + 32, 2, 99, 3072), 1u);
  EXPECT_EQ(CabacZeroWordsNeeded(9504 + 3200, 290, 99, 3072), 4u);  // 300 bytes needed: 10 more, 4 words
  EXPECT_EQ(CabacZeroWordsNeeded(9504 + 3200, 300, 99, 3072), 0u);
}

// A slice's words go after its data and grow its NAL unit by three bytes
// each, until its bins fit.
TEST(CabacSlice, ZeroWordsAfterTheSliceData) {
  std::vector<uint8_t> buffer(256, 0);
  CH264pBs bs(buffer.data(), 256);
  bs.ClearStream();
  bs.PutBits(0xAB, 8);
  bs.PutBits(0x00, 8);
  bs.PutBits(0x01, 8);  // escaped: 0xAB 0x00 0x01 stays three bytes
  bs.cabacBins = 1000;
  // One macroblock lets 96 bins through; the rest need (1000 - 96) * 3 / 32,
  // 85 bytes of NAL unit, of which 4 are there (the header byte and the
  // payload): 27 words make up the 81 missing.
  EXPECT_EQ(CabacBytesForBins(1000, 1, 3072), 85u);
  EXPECT_EQ(AppendCabacZeroWords(&bs, 1, true), 27u);
  EXPECT_EQ(bs.PendingNalBytes(), 3u + 2 * 27);
  for (size_t i = 3; i < 3 + 54; ++i) ASSERT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(EscapedSize(bs.nalStart, bs.PendingNalBytes()), 3u + 3 * 27);
  // Enough bytes already, or few enough bins for the macroblocks: nothing.
  bs.ClearStream();
  bs.PutBits(0xAB, 8);
  bs.PutBits(0xCD, 8);
  bs.cabacBins = 96 + 32;  // needs 3 bytes: the 3 there suffice
  EXPECT_EQ(AppendCabacZeroWords(&bs, 1, true), 0u);
  bs.cabacBins = 2 * 96;
  EXPECT_EQ(AppendCabacZeroWords(&bs, 2, true), 0u);
  EXPECT_EQ(CabacBytesForBins(2 * 64, 2, 2048), 0u);  // without chroma, 64 a macroblock
  EXPECT_EQ(bs.PendingNalBytes(), 2u);
  bs.ClearStream();
  EXPECT_EQ(bs.cabacBins, 0u);
}

// A P_8x8 macroblock with every sub-partition shape and three references:
// mb_skip_flag 0, mb_type, the four sub_mb_types, ref_idx per 8x8 block on
// the contexts its left and upper blocks give, and each partition's mvd on
// the contexts of the differences beside it.
TEST(CabacMacroblock, PMacroblockPrediction) {
  Frame f(2, 2, 0);
  f.slice.num_ref_idx_l0_active = 3;
  f.At(0);
  MbRecord& r = f.records[0];
  r.mbType = MBTYPE_P8x8_REF0 - 1;  // P_8x8
  const uint8_t subTypes[4] = {SUB_P8x8, SUB_P8x4, SUB_P4x8, SUB_P4x4};
  const int8_t refs[4] = {0, 2, 1, 0};
  for (int b8 = 0; b8 < 4; ++b8) r.subMbTypes[b8] = subTypes[b8];
  std::mt19937 rng(5);
  for (int b = 0; b < 16; ++b) {
    const int b8 = (b / 8) * 2 + (b % 4) / 2;
    f.refIdx[0][0].refIdx[b] = refs[b8];
    f.mvs[0][0].mv[b] = {static_cast<int16_t>(static_cast<int>(rng() % 200) - 100),
                         static_cast<int16_t>(static_cast<int>(rng() % 60) - 30)};
  }
  // One vector per partition (the partition's first block's).
  MvPartition parts[16];
  const int n = GetInterPartitions(r, parts);
  ASSERT_EQ(n, 1 + 2 + 2 + 4);
  for (int i = 0; i < n; ++i)
    for (int row = 0; row < parts[i].h; ++row)
      for (int col = 0; col < parts[i].w; ++col) f.mvs[0][0].mv[parts[i].b + 4 * row + col] = f.mvs[0][0].mv[parts[i].b];
  f.codingInfo[0].cbp = 0;
  ASSERT_EQ(PutMacroblockHeaderCabac(f.enc, f.slice), SWE_OK);
  // The differences the writer left per 4x4 block are its vector less the
  // predictor; the contexts are computed from them here.
  const MbMvds written = f.mvds[0][0];
  CabacTestDecoder d = f.Decoder();
  EXPECT_EQ(DecodeBins(d, {11}), (Bins{0}));
  EXPECT_EQ(DecodeBins(d, {14, 15, 16}), (Bins{0, 0, 1}));
  EXPECT_EQ(DecodeBins(d, {21, 21, 22, 21, 22, 23, 21, 22, 23}), (Bins{1, 0, 0, 0, 1, 1, 0, 1, 0}));
  // ref_idx: block 0 has no neighbours; block 1 (left 0: index 0); block 2
  // (above 0); block 3 (left 2: index 1 -> 1, above 1: index 2 -> 2).
  EXPECT_EQ(DecodeBins(d, {54}), (Bins{0}));
  EXPECT_EQ(DecodeBins(d, {54, 58, 59}), (Bins{1, 1, 0}));
  EXPECT_EQ(DecodeBins(d, {54, 58}), (Bins{1, 0}));
  EXPECT_EQ(DecodeBins(d, {57}), (Bins{0}));
  for (int i = 0; i < n; ++i) {
    const int b = parts[i].b, row = b / 4, col = b % 4;
    for (int component = 0; component < 2; ++component) {
      auto at = [&](int block) { return component ? written.mvd[block].y : written.mvd[block].x; };
      const int sum = (col > 0 ? std::abs(at(b - 1)) : 0) + (row > 0 ? std::abs(at(b - 4)) : 0);
      const int32_t mvd = d.Mvd(component ? 47 : 40, sum < 3 ? 0 : sum <= 32 ? 1 : 2);
      EXPECT_EQ(mvd, at(b)) << "partition " << i << " component " << component;
    }
    // Every block of the partition carries the difference.
    for (int row2 = 0; row2 < parts[i].h; ++row2)
      for (int col2 = 0; col2 < parts[i].w; ++col2) {
        EXPECT_EQ(written.mvd[b + 4 * row2 + col2].x, written.mvd[b].x);
        EXPECT_EQ(written.mvd[b + 4 * row2 + col2].y, written.mvd[b].y);
      }
  }
  EXPECT_EQ(DecodeBins(d, {73, 73 + 1, 73 + 2, 73 + 3, 77}), (Bins{0, 0, 0, 0, 0}));  // cbp 0, no mb_qp_delta
  f.ExpectSameContexts(d);
}

// A B macroblock reaching the writer of a P slice is an internal fault: it
// is answered as a failed operation and not a bin is written.
TEST(CabacMacroblock, BTypeInPSliceIsRefusedUnwritten) {
  Frame f(2, 2, 1);
  f.At(0);
  f.records[0].mbType = MBTYPE_B_DIRECT_16x16;
  f.codingInfo[0].cbp = 0;
  const uint8_t* before = f.bs.current;
  EXPECT_EQ(PutMacroblockHeaderCabac(f.enc, f.slice), SWE_OPERATION_FAILED);
  EXPECT_EQ(f.bs.current, before);
  EXPECT_EQ(f.records[0].mbType, MBTYPE_B_DIRECT_16x16);
}

// P_8x8ref0 goes out as P_8x8 with its zero reference indices; a P 16x16
// macroblock without residual that moves as P_Skip is skipped with a 1 on
// the context its neighbours give.
TEST(CabacMacroblock, PSkipAndP8x8Ref0) {
  Frame f(2, 2, 1);
  f.slice.num_ref_idx_l0_active = 2;
  f.At(0);
  f.records[0].mbType = MBTYPE_P8x8_REF0;
  for (int b8 = 0; b8 < 4; ++b8) f.records[0].subMbTypes[b8] = SUB_P8x8;
  for (int b = 0; b < 16; ++b) f.refIdx[0][0].refIdx[b] = 0;
  ASSERT_EQ(PutMacroblockHeaderCabac(f.enc, f.slice), SWE_OK);
  EXPECT_EQ(f.records[0].mbType, MBTYPE_P8x8);
  f.At(1);
  f.records[1].mbType = MBTYPE_P16x16;
  for (int b = 0; b < 16; ++b) f.refIdx[0][1].refIdx[b] = 0;  // zero vector: the left neighbour has one on ref 0
  f.codingInfo[1].cbp = 0;
  ASSERT_EQ(PutMacroblockHeaderCabac(f.enc, f.slice), SWE_OK);
  EXPECT_EQ(f.records[1].mbType, MBTYPE_SKIP);
  CabacTestDecoder d = f.Decoder();
  EXPECT_EQ(DecodeBins(d, {11, 14, 15, 16, 21, 21, 21, 21}), (Bins{0, 0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(DecodeBins(d, {54, 54, 54, 54}), (Bins{0, 0, 0, 0}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.Mvd(i % 2 ? 47 : 40, 0), 0);
  EXPECT_EQ(DecodeBins(d, {73, 74, 75, 76, 77}), (Bins{0, 0, 0, 0, 0}));
  EXPECT_EQ(DecodeBins(d, {11 + 1}), (Bins{1}));  // left available and not skipped
  f.ExpectSameContexts(d);
}
