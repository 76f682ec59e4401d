// The motion engine on small synthetic pictures: cost tables, partition
// SADs, vector prediction and the P_Skip test, the integer search (every
// pattern and level, bounds and termination), the refinement and the edge
// cases of the P decision.
#include "Watchdog.h"
#include "mb/motion/Motion.h"
#include "sequence/PlaneBorder.h"

#include "mc/MotionCompensation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace SWE;

namespace {

constexpr int32_t kBorder = 64;

// An 8-bit plane with a replicated border of 32 samples (64 allocated).
struct Plane {
  Plane(int32_t w, int32_t h, int32_t pitch) : width(w), height(h), step(pitch) {
    data.assign(static_cast<size_t>(pitch) * (h + 2 * kBorder), 0);
  }
  uint8_t* At(int32_t x, int32_t y) { return data.data() + (y + kBorder) * step + kBorder + x; }
  void Pad(int32_t n) { ExpandPlaneBorder(n, At(0, 0), width, height, step); }
  int32_t width, height, step;
  std::vector<uint8_t> data;
};

struct Picture {
  Picture(int32_t w, int32_t h, int32_t pitch) : y(w, h, pitch), u(w / 2, h / 2, pitch), v(w / 2, h / 2, pitch) {}
  void Pad() {
    y.Pad(kLumaBorder);
    u.Pad(kChromaBorder);
    v.Pad(kChromaBorder);
  }
  Plane y, u, v;
};

// Random texture: the SAD of a block is small only at its true displacement.
void FillTexture(Plane& p, uint32_t seed) {
  std::mt19937 random(seed);
  for (int32_t r = 0; r < p.height; ++r)
    for (int32_t c = 0; c < p.width; ++c) *p.At(c, r) = static_cast<uint8_t>(random() & 0xFF);
}

// A picture of w x h macroblocks coded as one P slice against up to four
// references, with the engine arrays of the picture and of each reference.
struct MotionFixture {
  MotionFixture(int32_t w, int32_t h, int refs = 1)
      : W(w), H(h), pitch(16 * w + 2 * kBorder), cur(16 * w, 16 * h, pitch), records(w * h), codingInfo(w * h),
        coeffCounts(w * h), intraModes(w * h), mvs(2, std::vector<MbMotionVectors>(w * h)),
        refIdx(2, std::vector<MbRefIndices>(w * h)), mvds(2, std::vector<MbMvds>(w * h)), offsets(w * h),
        buffers(new SliceBuffers()) {
    enc.widthMbs = w;
    enc.heightMbs = h;
    enc.numSlices = 1;
    enc.pitch = pitch;
    enc.planes[0] = cur.y.At(0, 0);
    enc.planes[1] = cur.u.At(0, 0);
    enc.planes[2] = cur.v.At(0, 0);
    enc.records = records.data();
    enc.codingInfo = codingInfo.data();
    enc.coeffCounts = coeffCounts.data();
    enc.intraModes = intraModes.data();
    for (int l = 0; l < 2; ++l) {
      enc.mvs[l] = mvs[l].data();
      enc.refIdx[l] = refIdx[l].data();
      enc.mvds[l] = mvds[l].data();
    }
    enc.planeOffsets = offsets.data();
    FillPlaneOffsets(enc, h);
    enc.counters = &counters;
    enc.searchRangeX = enc.searchRangeY = 8;
    enc.parityOffsets[0][1] = pitch;
    enc.parityOffsets[1][0] = -pitch;
    for (MbCodingInfo& ci : codingInfo) ci.qp = 26;
    for (MbRecord& r : records) r.mbType = MBTYPE_P16x16;
    slice.slice_type = SLICE_TYPE_P;
    slice.buffers = buffers.get();
    slice.parityOffsets = enc.parityOffsets[0];
    for (int i = 0; i < refs; ++i) AddReference();
  }

  Picture& AddReference() {
    refPictures.push_back(std::make_unique<Picture>(16 * W, 16 * H, pitch));
    refMvs.emplace_back(W * H);
    Picture& p = *refPictures.back();
    const size_t i = refPictures.size() - 1;
    slice.refList[0][i] = {{p.y.At(0, 0), p.u.At(0, 0), p.v.At(0, 0)}, refMvs.back().data(), &p, 0, 0, 0, 0};
    slice.num_ref_idx_l0_active = static_cast<uint32_t>(refPictures.size());
    return p;
  }

  // The current macroblock: pointers and neighbourhood.
  void At(int32_t a) {
    slice.cur.mbAddr = static_cast<uint32_t>(a);
    slice.cur.mbX = a % W;
    slice.cur.mbY = a / W;
    LoadCurrentMbPointers(enc, slice);
    UpdateMbNeighbourAddresses(enc, slice);
    UpdateMbNeighbourBlocks(enc, slice);
  }

  // Every block of macroblock a: inter with this vector and reference, or
  // intra (refIdx -1).
  void SetMb(int32_t a, MotionVector mv, int8_t ref) {
    records[a].mbType = ref < 0 ? MBTYPE_INTRA_16X16 : MBTYPE_P16x16;
    for (int b = 0; b < 16; ++b) {
      mvs[0][a].mv[b] = ref < 0 ? MotionVector{0, 0} : mv;
      refIdx[0][a].refIdx[b] = ref;
    }
  }

  int32_t W, H, pitch;
  MbEngineState enc;
  MbEngineCounters counters;
  Picture cur;
  std::vector<std::unique_ptr<Picture>> refPictures;
  std::vector<std::vector<MbMotionVectors>> refMvs;
  std::vector<MbRecord> records;
  std::vector<MbCodingInfo> codingInfo;
  std::vector<MbCoeffCounts> coeffCounts;
  std::vector<MbIntraModes> intraModes;
  std::vector<std::vector<MbMotionVectors>> mvs;
  std::vector<std::vector<MbRefIndices>> refIdx;
  std::vector<std::vector<MbMvds>> mvds;
  std::vector<MbPlaneOffsets> offsets;
  std::unique_ptr<SliceBuffers> buffers;
  SliceMbState slice;
};

// The current picture is the reference moved by (dx, dy) full samples.
void ShiftedCopy(MotionFixture& f, Picture& ref, int32_t dx, int32_t dy) {
  for (int32_t r = 0; r < f.cur.y.height; ++r)
    for (int32_t c = 0; c < f.cur.y.width; ++c) *f.cur.y.At(c, r) = *ref.y.At(c + dx, r + dy);
}

}  // namespace

namespace SWE {
bool operator==(MotionVector a, MotionVector b) { return a.x == b.x && a.y == b.y; }
void PrintTo(const MotionVector& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ")"; }
}  // namespace SWE

TEST(MotionCosts, LambdaCodeLengthsAndReferenceCosts) {
  EXPECT_EQ(MvBitCostTable[0][1], 1);
  EXPECT_EQ(MvBitCostTable[12][1], 1);
  EXPECT_EQ(MvBitCostTable[13][1], 1);
  EXPECT_EQ(MvBitCostTable[16][1], 2);
  EXPECT_EQ(MvBitCostTable[51][1], 91);
  EXPECT_EQ(MvBitCostTable[51][38], 3458);
  const int32_t values[] = {0, 1, -1, 2, -3, 4, -7, 8, 255, -256, 383, -383};
  const uint32_t lengths[] = {1, 3, 3, 5, 5, 7, 7, 9, 17, 19, 19, 19};
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) EXPECT_EQ(SignedCodeLength(values[i]), lengths[i]);
  // Beyond the table a look-up stays on its last entry.
  EXPECT_EQ(SignedCodeLength(1000), 19u);
  EXPECT_EQ(SignedCodeLength(-32768), 19u);
  EXPECT_EQ(MvCost(MvBitCostTable[51], 30000, -30000), 3458u);
  // A vector equal to its predictor costs two bits.
  EXPECT_EQ(MvCost(MvBitCostTable[20], 0, 0), 2 * Lambda(20));
  const uint16_t* row = MvBitCostTable[30];
  const uint32_t l = Lambda(30);
  EXPECT_EQ(RefCost(row, 0, 1), l);
  EXPECT_EQ(RefCost(row, 0, 2), l);
  EXPECT_EQ(RefCost(row, 1, 2), 2 * l);
  EXPECT_EQ(RefCost(row, 2, 3), 5 * l);
  // 16-bit cost sums saturate.
  EXPECT_EQ(AddSaturated16(65280, 300), 0xFFFF);
  EXPECT_EQ(AddSaturated16(100, 200), 300);
  EXPECT_EQ(WrapMbQpDelta(25), 25);
  EXPECT_EQ(WrapMbQpDelta(-26), -26);
  EXPECT_EQ(WrapMbQpDelta(26), -26);
  EXPECT_EQ(WrapMbQpDelta(40), -12);
  EXPECT_EQ(WrapMbQpDelta(-40), 12);
  EXPECT_EQ(WrapMbQpDelta(51), -1);
}

TEST(MotionCosts, SplitAndLimit) {
  int32_t offset = 0, fx = 0, fy = 0;
  SplitMotionVector({-1, -5}, 100, &offset, &fx, &fy);
  EXPECT_EQ(offset, -1 - 2 * 100);
  EXPECT_EQ(fx, 3);
  EXPECT_EQ(fy, 3);
  EXPECT_EQ(LimitMotionComponent(10, 11), 10);
  EXPECT_EQ(LimitMotionComponent(10, -500), -500);
}

TEST(PartitionSads, EveryPartitionFromOnePass) {
  alignas(16) uint8_t src[16 * 16], ref[16 * 16];
  uint16_t out[kPartitionCount];
  struct Case {
    uint8_t a, b;
    uint16_t e4x4, e8x4, e8x8, e16x8, e16x16;
  };
  for (const Case c : {Case{7, 7, 0, 0, 0, 0, 0}, Case{10, 11, 16, 32, 64, 128, 256},
                       Case{0, 255, 4080, 8160, 16320, 32640, 65280}}) {
    std::fill(src, src + 256, c.a);
    std::fill(ref, ref + 256, c.b);
    ComputePartitionSads(src, 16, ref, 16, out);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], c.e4x4);
    for (int k = kPart4x8; k < kPart8x8; ++k) EXPECT_EQ(out[k], c.e8x4);
    for (int k = kPart8x8; k < kPart8x16; ++k) EXPECT_EQ(out[k], c.e8x8);
    for (int k = kPart8x16; k < kPart16x16; ++k) EXPECT_EQ(out[k], c.e16x8);
    EXPECT_EQ(out[kPart16x16], c.e16x16);
  }
  // A difference inside raster block 2 (top row, third column) only.
  std::fill(src, src + 256, 50);
  std::fill(ref, ref + 256, 50);
  ref[1 * 16 + 9] = 60;
  ComputePartitionSads(src, 16, ref, 16, out);
  for (int k = 0; k < kPartitionCount; ++k) {
    const bool touched = k == 4 || k == 18 || k == 26 || k == 33 || k == 37 || k == 38 || k == 40;
    EXPECT_EQ(out[k], touched ? 10 : 0) << "partition " << k;
  }
}

TEST(MotionVectorPrediction, NeighbourCasesAndPrecedence) {
  MotionVector p{};
  {  // The first macroblock of a picture: no neighbour at all.
    MotionFixture f(3, 3);
    f.At(0);
    PredictMotionVector(f.enc, f.slice, 0, 0, 4, 4, &p, nullptr, false);
    EXPECT_EQ(p, (MotionVector{0, 0}));
  }
  {  // Top row: A alone, whatever the reference indices.
    MotionFixture f(3, 3);
    f.SetMb(0, {5, 7}, 0);
    f.At(1);
    f.refIdx[0][1].refIdx[0] = 1;
    PredictMotionVector(f.enc, f.slice, 0, 0, 4, 4, &p, nullptr, false);
    EXPECT_EQ(p, (MotionVector{5, 7}));
  }
  {  // Last column: C lies outside the picture, D takes its place.
    MotionFixture f(3, 3);
    f.SetMb(1, {9, 9}, 0);
    f.SetMb(2, {1, 1}, 0);
    f.SetMb(4, {2, 2}, 0);
    f.At(5);
    f.refIdx[0][5] = {};
    PredictMotionVector(f.enc, f.slice, 0, 0, 4, 4, &p, nullptr, false);
    EXPECT_EQ(p, (MotionVector{2, 2}));  // median of (2, 2), (1, 1), (9, 9)
  }
  {  // Raster block 5 has no C inside the macroblock: D is block 0.
    MotionFixture f(3, 3);
    f.At(4);
    f.refIdx[0][4] = {};
    f.mvs[0][4].mv[4] = {10, 0};
    f.mvs[0][4].mv[1] = {0, 10};
    f.mvs[0][4].mv[0] = {7, 7};
    f.mvs[0][4].mv[2] = {100, 100};
    PredictMotionVector(f.enc, f.slice, 5, 0, 1, 1, &p, nullptr, false);
    EXPECT_EQ(p, (MotionVector{7, 7}));
  }
  {  // A and B intra, C inter with the current reference: C alone matches.
    MotionFixture f(3, 3);
    f.SetMb(3, {0, 0}, -1);
    f.SetMb(1, {0, 0}, -1);
    f.SetMb(2, {-6, 3}, 0);
    f.At(4);
    f.refIdx[0][4] = {};
    PredictMotionVector(f.enc, f.slice, 0, 0, 4, 4, &p, nullptr, false);
    EXPECT_EQ(p, (MotionVector{-6, 3}));
  }
  {  // Directional rules, and the lower 16x8 whose A has another reference.
    MotionFixture f(3, 3);
    f.SetMb(3, {20, 0}, 1);  // A of the lower 16x8 (block 11), and D (block 7)
    f.mvs[0][3].mv[7] = {8, 8};
    f.refIdx[0][3].refIdx[7] = 0;
    f.SetMb(1, {-4, 12}, 0);  // B of the upper 16x8
    f.SetMb(2, {30, 30}, 1);  // C of the right 8x16
    f.At(4);
    f.refIdx[0][4] = {};
    f.mvs[0][4].mv[4] = {4, 4};  // B of the lower 16x8
    PredictMotionVector(f.enc, f.slice, 8, 0, 4, 2, &p, nullptr, false);
    EXPECT_EQ(p, (MotionVector{8, 4}));  // B and D match: the median of (20, 0), (4, 4), (8, 8)
    PredictMotionVector(f.enc, f.slice, 0, 0, 4, 2, &p, nullptr, false);
    EXPECT_EQ(p, (MotionVector{-4, 12}));  // upper 16x8: B
    f.refIdx[0][4].refIdx[0] = 1;
    PredictMotionVector(f.enc, f.slice, 0, 0, 2, 4, &p, nullptr, false);
    EXPECT_EQ(p, (MotionVector{20, 0}));  // left 8x16 on reference 1: A
    f.refIdx[0][4].refIdx[2] = 1;
    PredictMotionVector(f.enc, f.slice, 2, 0, 2, 4, &p, nullptr, false);
    EXPECT_EQ(p, (MotionVector{30, 30}));  // right 8x16 on reference 1: C
  }
}

// The search's predictors of all partitions, read in one pass, and those of
// the 16x16 block, the partitions at block 0, the second halves and the 8x8
// quadrants of both lists equal those of one prediction per partition, on random
// neighbourhoods: any position in
// the picture, slices cutting neighbours off, intra neighbours, and mixed
// reference indices and small vectors (so that matches and ties are common).
TEST(MotionVectorPrediction, SearchPredictorsEqualPerPartitionPrediction) {
  std::mt19937 random(29);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  for (int round = 0; round < 400; ++round) {
    MotionFixture f(3, 3);
    f.enc.numSlices = 2;
    f.enc.partitionSearchLevel = 1 + pick(2);
    for (int a = 0; a < 9; ++a) {
      f.records[a].sliceId = static_cast<uint16_t>(pick(4) == 0);
      f.records[a].mbType = static_cast<uint8_t>(pick(5) == 0 ? int{MBTYPE_INTRA_4X4} : MBTYPE_P16x16 + pick(6));
      for (int l = 0; l < 2; ++l)
        for (int b = 0; b < 16; ++b) {
          f.refIdx[l][a].refIdx[b] = static_cast<int8_t>(pick(4) - 1);
          f.mvs[l][a].mv[b] = {static_cast<int16_t>(pick(7) - 3), static_cast<int16_t>(pick(7) - 3)};
        }
      // Intra macroblocks as their coding leaves them (FinishIntraMb):
      // indices -1 and zero vectors in both lists.
      if (f.records[a].mbType < MBTYPE_P16x16) {
        for (int l = 0; l < 2; ++l) {
          std::memset(f.refIdx[l][a].refIdx, -1, 16);
          for (MotionVector& v : f.mvs[l][a].mv) v = {0, 0};
        }
      }
    }
    const int32_t at = pick(9);
    f.records[at].sliceId = 0;
    f.At(at);
    for (int list = 0; list < 2; ++list) {
      SearchPredictors all;
      PredictSearchMotionVectors(f.enc, f.slice, list, &all);
      auto one = [&](int b, int w, int h) {
        MotionVector p;
        PredictMotionVector(f.enc, f.slice, b, list, w, h, &p, nullptr, false);
        return p;
      };
      SCOPED_TRACE(testing::Message() << "round " << round << ", list " << list);
      EXPECT_EQ(all.whole, one(0, 4, 4));
      EXPECT_EQ(all.quadrant, one(0, 2, 1));
      EXPECT_EQ(all.halves16x8[0], one(0, 4, 2));
      EXPECT_EQ(all.halves16x8[1], one(8, 4, 2));
      EXPECT_EQ(all.halves8x16[0], one(0, 2, 4));
      EXPECT_EQ(all.halves8x16[1], one(2, 2, 4));
      EXPECT_EQ(all.block4x4, f.enc.partitionSearchLevel == 2 ? one(0, 1, 1) : MotionVector{});
      EXPECT_EQ(PredictMotionVector16x16(f.enc, f.slice, list), one(0, 4, 4));
      // The B decision's: every shape at block 0 and the quadrants, from the
      // list's neighbours read once.
      MbMotionNeighbours listNeighbours;
      ReadMotionNeighbours(f.enc, f.slice, list, &listNeighbours);
      const int8_t r0 = (list ? f.slice.cur.refIdxL1 : f.slice.cur.refIdxL0)->refIdx[0];
      for (const auto& [w, h] : {std::pair{4, 4}, {4, 2}, {2, 4}, {2, 2}, {2, 1}, {1, 2}, {1, 1}})
        EXPECT_EQ(PredictMotionVectorOfFirstPartition(listNeighbours, w, h, r0), one(0, w, h)) << w << "x" << h;
      for (int q = 1; q < 4; ++q)
        EXPECT_EQ(PredictQuadrantMotionVector(f.enc, f.slice, listNeighbours, q, list), one(2 * (q & 1) + 8 * (q >> 1), 2, 2))
            << "quadrant " << q;
      EXPECT_EQ(PredictMotionVectorOfSecondHalf(f.enc, f.slice, listNeighbours, true, list), one(8, 4, 2));
      EXPECT_EQ(PredictMotionVectorOfSecondHalf(f.enc, f.slice, listNeighbours, false, list), one(2, 2, 4));
    }
    // The quadrant predictors of the P decision, from the same neighbours.
    MbMotionNeighbours neighbours;
    ReadMotionNeighbours(f.enc, f.slice, 0, &neighbours);
    // With one partition per quadrant, all three at once from the
    // partitions' motion, as over the filled arrays.
    MotionVector mv[4], at4[4];
    int8_t ref[4];
    for (int q = 0; q < 4; ++q) {
      ref[q] = static_cast<int8_t>(pick(4) - 1);
      mv[q] = {static_cast<int16_t>(pick(7) - 3), static_cast<int16_t>(pick(7) - 3)};
      for (int b : {0, 1, 4, 5}) {
        f.refIdx[0][at].refIdx[2 * (q & 1) + 8 * (q >> 1) + b] = ref[q];
        f.mvs[0][at].mv[2 * (q & 1) + 8 * (q >> 1) + b] = mv[q];
      }
    }
    PredictQuadrantMotionVectors(neighbours, mv, ref, f.records[at].mbType, at4);
    for (int q = 1; q < 4; ++q)
      EXPECT_EQ(at4[q], PredictQuadrantMotionVector(f.enc, f.slice, neighbours, q, 0)) << "round " << round << ", quadrant " << q;
    // Own blocks as the analysis of a P or B macroblock sets them (block 0's
    // index may be spatial direct's): predicted without reading them, the
    // same.
    for (int b = 0; b < 16; ++b) {
      f.refIdx[0][at].refIdx[b] = static_cast<int8_t>(b == 0 ? pick(4) - 1 : 0);
      f.mvs[0][at].mv[b] = {};
    }
    SearchPredictors read, fresh;
    PredictSearchMotionVectors(f.enc, f.slice, neighbours, 0, &read);
    PredictSearchMotionVectorsOfFreshMb(f.enc, f.slice, neighbours, 0, &fresh);
    auto fields = [](const SearchPredictors& p) {
      return std::vector<MotionVector>{p.whole,         p.quadrant,      p.halves16x8[0], p.halves16x8[1],
                                       p.halves8x16[0], p.halves8x16[1], p.block4x4};
    };
    EXPECT_EQ(fields(read), fields(fresh)) << "round " << round;
    // The P_Skip test from what the analysis keeps (the neighbours and the
    // search's 16x16 predictor on reference 0) decides and stores as the
    // one reading the neighbours.
    f.refIdx[0][at].refIdx[0] = 0;
    PredictSearchMotionVectorsOfFreshMb(f.enc, f.slice, neighbours, 0, &fresh);
    for (const MotionVector mv0 : {MotionVector{}, fresh.whole, MotionVector{1, -1}}) {
      f.mvs[0][at].mv[0] = mv0;
      f.slice.pSkipMbAddr = 0xFFFFFFFFu;
      f.mvds[0][at].mvd[0] = {99, 99};
      const bool readSkip = CheckPSkipMotion(f.enc, f.slice);
      const MotionVector readMvd = f.mvds[0][at].mvd[0];
      KeepPSkipNeighbours(f.slice, neighbours, fresh.whole);
      f.mvds[0][at].mvd[0] = {99, 99};
      EXPECT_EQ(CheckPSkipMotion(f.enc, f.slice), readSkip) << "round " << round;
      EXPECT_EQ(f.mvds[0][at].mvd[0], readMvd) << "round " << round;
    }
  }
}

TEST(MotionVectorPrediction, PSkipVector) {
  {  // No neighbour: P_Skip moves by (0, 0).
    MotionFixture f(3, 3);
    f.At(0);
    f.refIdx[0][0] = {};
    f.mvs[0][0] = {};
    EXPECT_TRUE(CheckPSkipMotion(f.enc, f.slice));
    f.mvs[0][0].mv[0] = {1, 0};
    EXPECT_FALSE(CheckPSkipMotion(f.enc, f.slice));
  }
  {  // A left neighbour at rest on reference 0 forces (0, 0), whatever the
     // median says; the difference is not stored then.
    MotionFixture f(3, 3);
    f.SetMb(3, {0, 0}, 0);
    f.SetMb(1, {12, 8}, 0);
    f.SetMb(2, {12, 8}, 0);
    f.At(4);
    f.refIdx[0][4] = {};
    for (MotionVector& v : f.mvs[0][4].mv) v = {12, 8};
    f.mvds[0][4].mvd[0] = {99, 99};
    EXPECT_FALSE(CheckPSkipMotion(f.enc, f.slice));
    EXPECT_EQ(f.mvds[0][4].mvd[0], (MotionVector{99, 99}));
    for (MotionVector& v : f.mvs[0][4].mv) v = {0, 0};
    EXPECT_TRUE(CheckPSkipMotion(f.enc, f.slice));
  }
  {  // Otherwise the 16x16 predictor, with its difference stored.
    MotionFixture f(3, 3);
    f.SetMb(3, {4, 0}, 0);
    f.SetMb(1, {12, 8}, 0);
    f.SetMb(2, {12, 8}, 0);
    f.At(4);
    f.refIdx[0][4] = {};
    for (MotionVector& v : f.mvs[0][4].mv) v = {12, 8};
    EXPECT_TRUE(CheckPSkipMotion(f.enc, f.slice));
    EXPECT_EQ(f.mvds[0][4].mvd[0], (MotionVector{0, 0}));
    f.refIdx[0][4].refIdx[0] = 1;
    EXPECT_FALSE(CheckPSkipMotion(f.enc, f.slice));
  }
}

// The full search finds the true displacement of a textured picture in
// every position of a macroblock's window.
TEST(IntegerMotionSearch, FullSearchFindsTheDisplacement) {
  MotionFixture f(5, 4);
  Picture& ref = *f.refPictures[0];
  FillTexture(ref.y, 11);
  ref.Pad();
  f.enc.searchPattern = 0;
  f.enc.partitionSearchLevel = 1;
  for (const auto& d : {std::pair<int, int>{3, -2}, {-8, 5}, {0, 7}}) {
    ShiftedCopy(f, ref, d.first, d.second);
    f.At(7);  // interior
    PartitionResults results;
    ResetPartitionResults(results, true);
    for (MbRefIndices& r : f.refIdx[0]) r = {};
    EstimateMotionForReference(results, f.enc, f.slice, 0, false);
    EXPECT_EQ(results[kPart16x16].mv, (MotionVector{static_cast<int16_t>(4 * d.first), static_cast<int16_t>(4 * d.second)}));
    for (int k = kPart8x8; k < kPart16x16; ++k) EXPECT_EQ(results[k].mv, results[kPart16x16].mv) << k;
  }
}

// Every pattern at every level ends, keeps every vector inside the
// macroblock's limits and reads nothing beyond the border, for empty,
// one-point, small and large windows at the corners, edges and inside, one
// after another (each search's window differs from the last). Counting the
// reads takes the search's own steps, so the whole pass runs once without.
TEST(IntegerMotionSearch, EveryPatternStaysInsideTheLimits) {
  Watchdog watchdog(120);
  MotionFixture f(4, 3);
  Picture& ref = *f.refPictures[0];
  FillTexture(ref.y, 5);
  ref.Pad();
  ShiftedCopy(f, ref, 13, -11);  // a displacement beyond most windows
  for (bool counting : {true, false})
  for (int pattern = 0; pattern <= 6; ++pattern) {
    f.enc.counters = counting ? &f.counters : nullptr;
    for (int level = 0; level <= 3; ++level) {
      for (const auto& range : {std::pair<int, int>{0, 0}, {1, 1}, {4, 2}, {23, 15}, {40, 40}}) {
        for (int a : {0, 3, 5, 8, 11}) {
          f.enc.searchPattern = pattern;
          f.enc.partitionSearchLevel = level;
          f.enc.searchRangeX = range.first;
          f.enc.searchRangeY = range.second;
          f.At(a);
          for (MbRefIndices& r : f.refIdx[0]) r = {};
          PartitionResults results;
          ResetPartitionResults(results, true);
          EstimateMotionForReference(results, f.enc, f.slice, 0, false);
          const uint8_t* limits = f.offsets[a].searchLimits;
          for (int k = 0; k < kPartitionCount; ++k) {
            if (results[k].cost == kNoResultCost) continue;
            const MotionVector v = results[k].mv;
            EXPECT_TRUE(v.x % 4 == 0 && v.y % 4 == 0);
            EXPECT_TRUE(v.x >= -4 * limits[0] && v.x <= 4 * limits[1] && v.y >= -4 * limits[2] && v.y <= 4 * limits[3])
                << "pattern " << pattern << " level " << level << " mb " << a << " partition " << k
                << (counting ? " counting" : "");
          }
          EXPECT_LT(results[kPart16x16].cost, kNoResultCost);
          if (level == 0) {
            for (int k = 0; k < kPart16x16; ++k) EXPECT_EQ(results[k].cost, kNoResultCost);
          }
          if (level != 2) {
            for (int k = 0; k < kPart8x8; ++k) EXPECT_EQ(results[k].cost, kNoResultCost);
          }
        }
      }
    }
  }
  EXPECT_EQ(f.counters.borderOverreach.load(), 0);
}

// A static background ends the search of the first reference in the
// candidate stage at cost 0; the predictor of the result stays as it was.
TEST(IntegerMotionSearch, StaticBackgroundEndsAtTheCandidates) {
  MotionFixture f(3, 3);
  Picture& ref = *f.refPictures[0];
  FillTexture(ref.y, 3);
  ref.Pad();
  ShiftedCopy(f, ref, 0, 0);
  f.enc.partitionSearchLevel = 1;
  f.At(4);
  PartitionResults results;
  ResetPartitionResults(results, true);
  EstimateMotionForReference(results, f.enc, f.slice, 0, false);
  EXPECT_EQ(results[kPart16x16].cost, 0u);
  EXPECT_EQ(results[kPart16x16].mv, (MotionVector{0, 0}));
  for (int k = 0; k < kPart16x16; ++k) EXPECT_EQ(results[k].cost, kNoResultCost) << k;
}

// With several references each entry keeps the best reference; at the
// exhaustive level a quadrant's sub-partitions come from the reference
// that holds its 8x8 result.
TEST(IntegerMotionSearch, BestReferencePerPartition) {
  MotionFixture f(3, 3, 3);
  for (int i = 0; i < 3; ++i) {
    FillTexture(f.refPictures[i]->y, 20 + i);
    f.refPictures[i]->Pad();
  }
  // The left half of the macroblock comes from reference 2 moved by (1, 1),
  // the right half from reference 1 at rest.
  f.At(4);
  for (int32_t r = 0; r < 16; ++r)
    for (int32_t c = 0; c < 16; ++c)
      *f.cur.y.At(16 + c, 16 + r) = c < 8 ? *f.refPictures[2]->y.At(17 + c, 17 + r) : *f.refPictures[1]->y.At(16 + c, 16 + r);
  f.enc.searchPattern = 0;
  f.enc.partitionSearchLevel = 2;
  PartitionResults results;
  ResetPartitionResults(results, true);
  for (int i = 0; i < 3; ++i) EstimateMotionForReference(results, f.enc, f.slice, i, false);
  EXPECT_EQ(results[kPart8x16].refIdx, 2);
  EXPECT_EQ(results[kPart8x16].mv, (MotionVector{4, 4}));
  EXPECT_EQ(results[kPart8x16 + 1].refIdx, 1);
  EXPECT_EQ(results[kPart8x16 + 1].mv, (MotionVector{0, 0}));
  for (int q = 0; q < 4; ++q) {
    const int8_t owner = results[kPart8x8 + q].refIdx;
    EXPECT_EQ(owner, (q & 1) ? 1 : 2);
    for (int k : {4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 3, kPart4x8 + 2 * q, kPart4x8 + 2 * q + 1, kPart8x4 + 2 * q,
                  kPart8x4 + 2 * q + 1})
      EXPECT_EQ(results[k].refIdx, owner) << "quadrant " << q << " partition " << k;
  }
}

// The refinement finds a half-sample displacement, and keeps the incoming
// vector where no candidate is cheaper.
TEST(SubSampleRefinement, FindsHalfSamplesAndKeepsWhatCannotImprove) {
  MotionFixture f(3, 3);
  Picture& ref = *f.refPictures[0];
  FillTexture(ref.y, 8);
  ref.Pad();
  f.At(4);
  // The source is the reference's interpolation at (+2, -2) quarter samples.
  alignas(16) uint8_t half[256];
  InterpolateLuma(ref.y.At(16, 15), f.pitch, half, 16, 2, 2, 16, 16);
  for (int32_t r = 0; r < 16; ++r)
    for (int32_t c = 0; c < 16; ++c) *f.cur.y.At(16 + c, 16 + r) = half[16 * r + c];
  MotionVector mv{0, 0};
  uint32_t cost = 0xFFFFFF;
  RefineSubSampleMotion(f.enc, f.slice, f.slice.refList[0][0], 16, 16, 0, &mv, {0, 0}, &cost);
  EXPECT_EQ(mv, (MotionVector{2, -2}));
  EXPECT_EQ(cost, MvCost(MvBitCostTable[26], 2, -2));
  // Already perfect at its integer position: nothing is cheaper.
  for (int32_t r = 0; r < 16; ++r)
    for (int32_t c = 0; c < 16; ++c) *f.cur.y.At(16 + c, 16 + r) = *ref.y.At(16 + c + 1, 16 + r);
  mv = {4, 0};
  cost = MvCost(MvBitCostTable[26], 4, 0);
  const uint32_t incoming = cost;
  RefineSubSampleMotion(f.enc, f.slice, f.slice.refList[0][0], 8, 8, 0, &mv, {4, 0}, &cost);
  EXPECT_EQ(mv, (MotionVector{4, 0}));
  EXPECT_EQ(cost, incoming);
  // Sizes without a kernel change nothing.
  RefineSubSampleMotion(f.enc, f.slice, f.slice.refList[0][0], 16, 4, 0, &mv, {0, 0}, &cost);
  EXPECT_EQ(cost, incoming);
}

// A reference without half-sample planes (a field, or a picture whose
// planes were not built because nothing was to refer to it) is refined and
// predicted by interpolating: the vectors, costs and predictions are those
// read from the planes, at every fraction, partition size and place, also
// where the reads reach past the picture's edges.
TEST(SubSampleRefinement, WithoutHalfSamplePlanesEverythingIsAsWithThem) {
  MotionFixture f(3, 3);
  Picture& ref = *f.refPictures[0];
  FillTexture(ref.y, 21);
  ref.Pad();
  // The planes as the encoder lays them out: like the luma plane, filled 24
  // samples into the border.
  Plane planes[3] = {Plane(48, 48, f.pitch), Plane(48, 48, f.pitch), Plane(48, 48, f.pitch)};
  ASSERT_EQ(InterpolateHalfPlanes(ref.y.At(-24, -24), f.pitch, planes[0].At(-24, -24), planes[1].At(-24, -24),
                                  planes[2].At(-24, -24), 48 + 48, 48 + 48),
            PRIM_OK);
  MbReference without = f.slice.refList[0][0], with = without;
  for (int k = 0; k < 3; ++k) with.halfPlanes[k] = planes[k].At(0, 0);
  std::mt19937 random(5);
  const struct { int w, h; int32_t x, y; } parts[] = {{16, 16, 0, 0}, {16, 8, 0, 8}, {8, 16, 8, 0}, {8, 8, 8, 8}};
  for (int32_t mb : {0, 4, 8}) {
    f.At(mb);
    for (int trial = 0; trial < 24; ++trial) {
      // The source: the reference at some quarter position, with noise.
      const int32_t qx = static_cast<int32_t>(random() % 41) - 20, qy = static_cast<int32_t>(random() % 41) - 20;
      alignas(16) uint8_t moved[256];
      PredictListLuma(f.enc, f.slice, without, {static_cast<int16_t>(qx), static_cast<int16_t>(qy)}, 0, 0, 16, 16,
                      moved);
      const int32_t x0 = 16 * (mb % 3), y0 = 16 * (mb / 3);
      for (int32_t r = 0; r < 16; ++r)
        for (int32_t c = 0; c < 16; ++c)
          *f.cur.y.At(x0 + c, y0 + r) =
              static_cast<uint8_t>(std::clamp<int>(moved[16 * r + c] + static_cast<int>(random() % 9) - 4, 0, 255));
      for (const auto& part : parts) {
        SCOPED_TRACE(testing::Message() << "macroblock " << mb << ", " << part.w << "x" << part.h << " at ("
                                        << part.x << "," << part.y << "), source at (" << qx << "," << qy << ")");
        const MotionVector start{static_cast<int16_t>(4 * (qx / 4)), static_cast<int16_t>(4 * (qy / 4))};
        const MotionVector pred{static_cast<int16_t>(qx + 3), static_cast<int16_t>(qy - 1)};
        MotionVector a = start, b = start;
        uint32_t costA = 0xFFFFFF, costB = 0xFFFFFF;
        const int32_t offset = part.y * f.pitch + part.x;
        RefineSubSampleMotion(f.enc, f.slice, without, part.w, part.h, offset, &a, pred, &costA);
        RefineSubSampleMotion(f.enc, f.slice, with, part.w, part.h, offset, &b, pred, &costB);
        EXPECT_EQ(a, b);
        EXPECT_EQ(costA, costB);
        alignas(16) uint8_t predA[256] = {}, predB[256] = {};
        const MotionVector v{static_cast<int16_t>(qx + 4 * (trial % 5) - 8), static_cast<int16_t>(qy)};
        PredictListLuma(f.enc, f.slice, without, v, part.x, part.y, part.w, part.h, predA + 16 * part.y + part.x);
        PredictListLuma(f.enc, f.slice, with, v, part.x, part.y, part.w, part.h, predB + 16 * part.y + part.x);
        EXPECT_EQ(0, std::memcmp(predA, predB, sizeof predA));
      }
    }
  }
}

// A macroblock that moves as one 16x16 block of one list has its chroma
// read placed by its luma prediction: the chroma prediction from that read
// is the one it places itself, at every fraction, inside the picture and
// where the vector reaches (and is clipped) far past its edges; the reach
// checks count alike. Its luma predicted into its place in the picture is
// the prediction made into a block.
TEST(InterPrediction, ChromaReadPlacedByTheLumaPredictionIsTheChromaPredictionsOwn) {
  MotionFixture f(3, 3);
  Picture& ref = *f.refPictures[0];
  FillTexture(ref.y, 31);
  FillTexture(ref.u, 32);
  FillTexture(ref.v, 33);
  ref.Pad();
  f.slice.refList[1][0] = f.slice.refList[0][0];
  std::mt19937 random(11);
  const uint8_t types[] = {MBTYPE_P16x16, MBTYPE_SKIP, MBTYPE_B_L0_16x16, MBTYPE_B_L1_16x16};
  int placed = 0;
  for (int32_t mb : {0, 2, 4, 6, 8}) {
    for (const uint8_t type : types) {
      for (int trial = 0; trial < 40; ++trial) {
        // Near vectors, and every fourth one far outside the picture.
        const int32_t reach = trial % 4 == 3 ? 600 : 80;
        const MotionVector v{static_cast<int16_t>(static_cast<int32_t>(random() % (2 * reach + 1)) - reach),
                             static_cast<int16_t>(static_cast<int32_t>(random() % (2 * reach + 1)) - reach)};
        SCOPED_TRACE(testing::Message() << "macroblock " << mb << ", type " << int(type) << ", vector (" << v.x
                                        << "," << v.y << ")");
        const int list = type == MBTYPE_B_L1_16x16 ? 1 : 0;
        f.slice.slice_type = type == MBTYPE_P16x16 || type == MBTYPE_SKIP ? SLICE_TYPE_P : SLICE_TYPE_B;
        f.records[mb].mbType = type;
        for (int b = 0; b < 16; ++b) {
          f.mvs[list][mb].mv[b] = v;
          f.mvs[1 - list][mb].mv[b] = {0, 0};
          f.refIdx[list][mb].refIdx[b] = 0;
          f.refIdx[1 - list][mb].refIdx[b] = -1;
        }
        f.At(mb);
        alignas(16) uint8_t luma[256], own[256] = {}, fromLuma[256] = {};
        ChromaPlanesRead read;
        PredictInterLuma(f.enc, f.slice, luma, &read);
        placed += read.src[0] != nullptr;
        // The same prediction straight into the macroblock's place, the
        // same read placed.
        ChromaPlanesRead inPlaceRead;
        EXPECT_TRUE(PredictInterLumaInPlace(f.enc, f.slice, &inPlaceRead));
        for (int32_t r = 0; r < 16; ++r)
          EXPECT_EQ(0, std::memcmp(f.cur.y.At(16 * (mb % 3), 16 * (mb / 3) + r), luma + 16 * r, 16)) << "row " << r;
        EXPECT_EQ(inPlaceRead.src[0], read.src[0]);
        EXPECT_EQ(inPlaceRead.src[1], read.src[1]);
        f.counters.borderOverreach = 0;
        PredictInterChromaPlanes(f.enc, f.slice, own, ChromaPlanesRead{});
        const long ownReach = f.counters.borderOverreach.load();
        f.counters.borderOverreach = 0;
        PredictInterChromaPlanes(f.enc, f.slice, fromLuma, read);
        EXPECT_EQ(0, std::memcmp(own, fromLuma, sizeof own));
        EXPECT_EQ(ownReach, f.counters.borderOverreach.load());
      }
    }
  }
  // Every one of these macroblocks had its read placed.
  EXPECT_EQ(placed, 5 * 4 * 40);
}

TEST(PMacroblockDecision, NoSearchAndLevelZeroAreOne16x16Partition) {
  MotionFixture f(3, 3);
  Picture& ref = *f.refPictures[0];
  FillTexture(ref.y, 9);
  ref.Pad();
  ShiftedCopy(f, ref, 2, 1);
  f.At(4);
  f.enc.searchRangeX = f.enc.searchRangeY = 0;
  f.enc.partitionSearchLevel = 2;
  const uint32_t noSearch = AnalyzeInterMB(f.enc, f.slice);
  EXPECT_EQ(f.records[4].mbType, MBTYPE_P16x16);
  EXPECT_EQ(f.codingInfo[4].codedBlockBits, 0xFFFFFFu);
  for (int b = 0; b < 16; ++b) EXPECT_EQ(f.mvs[0][4].mv[b].x % 4, 0);
  EXPECT_GT(noSearch, 0u);
  f.enc.searchRangeX = f.enc.searchRangeY = 4;
  f.enc.searchPattern = 0;
  f.enc.partitionSearchLevel = 0;
  AnalyzeInterMB(f.enc, f.slice);
  EXPECT_EQ(f.records[4].mbType, MBTYPE_P16x16);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(f.records[4].subMbTypes[b], kNoSubMbTypes);
  EXPECT_EQ(f.mvs[0][4].mv[15], (MotionVector{8, 4}));
  for (int b = 0; b < 16; ++b) EXPECT_EQ(f.refIdx[1][4].refIdx[b], -1);
}

// One partition per 8x8 block wins exactly when its total, every quadrant's
// vector difference against its predictor included, is below the larger
// partitions' cost: random neighbours and quadrant vectors, the cost of the
// whole block just at and just above the split's.
TEST(PMacroblockDecision, TheQuadrantSplitWinsExactlyBelowTheLargerCost) {
  std::mt19937 random(29);
  const auto vector = [&] {
    return MotionVector{static_cast<int16_t>(static_cast<int>(random() % 41) - 20),
                        static_cast<int16_t>(static_cast<int>(random() % 41) - 20)};
  };
  for (int round = 0; round < 60; ++round) {
    for (uint32_t margin : {0u, 1u}) {
      MotionFixture f(3, 3);
      for (int a : {0, 1, 2, 3}) f.SetMb(a, vector(), 0);
      f.At(4);
      f.enc.counters = nullptr;
      f.enc.partitionSearchLevel = 1;
      MbMotionNeighbours neighbours;
      ReadMotionNeighbours(f.enc, f.slice, 0, &neighbours);
      PartitionResults results;
      ResetPartitionResults(results, false);
      MotionVector mv[4], pred[4];
      const int8_t ref[4] = {0, 0, 0, 0};
      for (int q = 0; q < 4; ++q) {
        mv[q] = vector();
        results[kPart8x8 + q] = {static_cast<uint32_t>(300 + 10 * q), 0, mv[q], {}};
      }
      PredictQuadrantMotionVectors(neighbours, mv, ref, MBTYPE_P16x16, pred);
      const uint16_t* bits = MvBitCostTable[26];
      uint32_t split = bits[4] + results[kPart8x8].cost + bits[1];
      for (int q = 1; q < 4; ++q)
        split += results[kPart8x8 + q].cost + MvCost(bits, mv[q], pred[q]) + RefCost(bits, 0, 1) + bits[1];
      results[kPart16x16] = {split + margin, 0, {}, {}};
      DecidePMacroblock(f.enc, f.slice, results, neighbours);
      EXPECT_EQ(f.records[4].mbType, margin ? MBTYPE_P8x8_REF0 : MBTYPE_P16x16) << "round " << round;
    }
  }
}

// The 8x8 transform codes an inter macroblock's luma only where the syntax
// can say so: the flag of the picture parameter set, and no 8x8 block split
// below 8x8.
TEST(InterTransform8x8, AllowedByTheCommittedPartitioning) {
  MbEngineState enc;
  // Direct blocks are whole only with direct_8x8_inference: each case
  // without it, then with it.
  struct Case {
    const char* name;
    uint8_t flag, type, sub[4];
    bool allowed, allowedWithInference;
  } cases[] = {
      {"16x16", 1, MBTYPE_P16x16, {32, 32, 32, 32}, true, true},
      {"16x8", 1, MBTYPE_P16x8, {32, 32, 32, 32}, true, true},
      {"8x16", 1, MBTYPE_P8x16, {32, 32, 32, 32}, true, true},
      {"8x8 all 8x8", 1, MBTYPE_P8x8, {SUB_P8x8, SUB_P8x8, SUB_P8x8, SUB_P8x8}, true, true},
      {"8x8ref0 all 8x8", 1, MBTYPE_P8x8_REF0, {SUB_P8x8, SUB_P8x8, SUB_P8x8, SUB_P8x8}, true, true},
      {"8x8 one 8x4", 1, MBTYPE_P8x8, {SUB_P8x8, SUB_P8x8, SUB_P8x8, SUB_P8x4}, false, false},
      {"8x8 one 4x4", 1, MBTYPE_P8x8_REF0, {SUB_P4x4, SUB_P8x8, SUB_P8x8, SUB_P8x8}, false, false},
      {"16x16 without the flag", 0, MBTYPE_P16x16, {32, 32, 32, 32}, false, false},
      {"intra", 1, MBTYPE_INTRA_16X16, {32, 32, 32, 32}, false, false},
      {"I_PCM", 1, MBTYPE_PCM, {32, 32, 32, 32}, false, false},
      {"B list 0", 1, MBTYPE_B_L0_16x16, {32, 32, 32, 32}, true, true},
      {"B bi", 1, MBTYPE_B_BI_16x16, {32, 32, 32, 32}, true, true},
      {"B 16x8 pair", 1, MBTYPE_B_16x8_FIRST, {32, 32, 32, 32}, true, true},
      {"B 8x16 bi bi", 1, MBTYPE_B_8x8 - 1, {32, 32, 32, 32}, true, true},
      {"B 8x8 partitions", 1, MBTYPE_B_8x8, {SUB_B_L0_8x8, SUB_B_L1_8x8, SUB_B_BI_8x8, SUB_B_L0_8x8}, true, true},
      {"B 8x8 one 4x8", 1, MBTYPE_B_8x8, {SUB_B_L0_8x8, SUB_B_L1_4x8, SUB_B_BI_8x8, SUB_B_L0_8x8}, false, false},
      {"B direct 16x16", 1, MBTYPE_B_DIRECT_16x16, {32, 32, 32, 32}, false, true},
      {"B direct 16x16 without the flag", 0, MBTYPE_B_DIRECT_16x16, {32, 32, 32, 32}, false, false},
      {"B 8x8 direct and 8x8", 1, MBTYPE_B_8x8, {SUB_B_DIRECT, SUB_B_L1_8x8, SUB_B_DIRECT, SUB_B_BI_8x8}, false, true},
      // A direct block after one split below 8x8 does not make it whole.
      {"B 8x8 4x4 then direct", 1, MBTYPE_B_8x8, {SUB_B_BI_4x4, SUB_B_DIRECT, SUB_B_DIRECT, SUB_B_DIRECT}, false, false},
      {"B 8x8 direct then 8x4", 1, MBTYPE_B_8x8, {SUB_B_DIRECT, SUB_B_DIRECT, SUB_B_DIRECT, SUB_B_L0_8x4}, false, false},
  };
  for (const Case& c : cases) {
    enc.pps.transform_8x8_mode_flag = c.flag;
    MbRecord r{};
    r.mbType = c.type;
    for (int b = 0; b < 4; ++b) r.subMbTypes[b] = c.sub[b];
    enc.sps.direct_8x8_inference_flag = 0;
    EXPECT_EQ(Transform8x8Allowed(enc, r), c.allowed) << c.name;
    enc.sps.direct_8x8_inference_flag = 1;
    EXPECT_EQ(Transform8x8Allowed(enc, r), c.allowedWithInference) << c.name << " with direct_8x8_inference";
  }
}

// A transformed 8x8 block that keeps levels counts as coded in all four of
// its 4x4 blocks (the loop filter sees the 8x8 block whole); one that the
// decision found negligible is its prediction; a split macroblock keeps the
// 4x4 transform.
TEST(InterTransform8x8, CodedBlocksAndTheFlag) {
  for (bool split : {false, true}) {
    MotionFixture f(3, 3);
    Picture& ref = *f.refPictures[0];
    FillTexture(ref.y, 5);
    ref.Pad();
    ShiftedCopy(f, ref, 0, 0);
    // Something to code in raster 4x4 block 1 only (8x8 block 0).
    f.At(4);
    uint8_t* mb = f.cur.y.At(16, 16);
    for (int y = 0; y < 4; ++y)
      for (int x = 4; x < 8; ++x) mb[y * f.pitch + x] = static_cast<uint8_t>(mb[y * f.pitch + x] / 2 + 100);
    f.enc.pps.transform_8x8_mode_flag = 1;
    f.records[4].mbType = split ? MBTYPE_P8x8 : MBTYPE_P16x16;
    for (int b = 0; b < 4; ++b) f.records[4].subMbTypes[b] = split ? uint8_t{SUB_P4x8} : kNoSubMbTypes;
    for (int b = 0; b < 16; ++b) {
      f.mvs[0][4].mv[b] = {0, 0};
      f.refIdx[0][4].refIdx[b] = 0;
      f.refIdx[1][4].refIdx[b] = -1;
    }
    f.codingInfo[4].codedBlockBits = 0xFF0000u | (1u << 1) | (1u << 4);  // coding order: blocks 1 (8x8 block 0) and 4 (8x8 block 1)
    f.codingInfo[4].qp = 20;
    EncodeInterMB(f.enc, f.slice);
    const bool t8x8 = (f.records[4].mbFlags & MB_FLAG_TRANSFORM_8X8) != 0;
    EXPECT_EQ(t8x8, !split);
    EXPECT_EQ((f.records[4].mbFlags & MB_FLAG_8X8_ALLOWED) != 0, !split);
    // 8x8 block 1 has nothing to code; block 0 keeps its levels.
    EXPECT_EQ(f.codingInfo[4].codedBlockBits & 0xFFFF, split ? 1u << 1 : 0xFu) << "split " << split;
    int worst = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const int d = std::abs(mb[y * f.pitch + x] - *ref.y.At(16 + x, 16 + y));
        if (x >= 8 || y >= 8) {
          EXPECT_EQ(d, 0) << x << "," << y;  // the prediction
        }
        worst = std::max(worst, d);
      }
    EXPECT_GT(worst, 20);  // the coded change is there
  }
}

// --- B pictures -----------------------------------------------------------------

namespace {

// The fixture as a B slice: list 1 holds one reference, the co-located
// picture, whose records, vectors and indices the test sets.
struct BFixture : MotionFixture {
  explicit BFixture(int32_t w = 3, int32_t h = 3)
      : MotionFixture(w, h, 1), colRecords(w * h), colMvs(2, std::vector<MbMotionVectors>(w * h)),
        colRefIdx(2, std::vector<MbRefIndices>(w * h)), l1(16 * w, 16 * h, pitch) {
    slice.slice_type = SLICE_TYPE_B;
    slice.refList[1][0] = {{l1.y.At(0, 0), l1.u.At(0, 0), l1.v.At(0, 0)}, nullptr, &l1, 0, 0, 4, 0};
    slice.refList[0][0].poc = 0;
    slice.currentPoc = 2;
    slice.num_ref_idx_l1_active = 1;
    for (int32_t s = 0; s < kColocatedSlices; ++s)
      for (int l = 0; l < 2; ++l)
        for (int r = 0; r < kMaxRefIdx; ++r) colocated.refToList0[s][l][r] = static_cast<int8_t>(r == 0 ? 0 : -1);
    colocated.records = colRecords.data();
    for (int l = 0; l < 2; ++l) {
      colocated.mvs[l] = colMvs[l].data();
      colocated.refIdx[l] = colRefIdx[l].data();
    }
    colocated.shortTerm = 1;
    slice.colocated = &colocated;
    for (int32_t i = 0; i < kMaxRefIdx; ++i) slice.directScale[i] = 128;
    for (MbColocatedRecord& r : colRecords) r = {0, {0, 0, 0, 0}, MBTYPE_INTRA_16X16, 0};
    for (MbRecord& r : records) r.mbType = MBTYPE_INTRA_16X16;
    for (auto& list : refIdx)
      for (MbRefIndices& r : list) std::fill(r.refIdx, r.refIdx + 16, static_cast<int8_t>(-1));
  }
  // Co-located macroblock a: inter on list 0 with a vector per 8x8 quadrant.
  void SetColocated(int32_t a, const MotionVector (&quadrants)[4], int8_t ref = 0) {
    colRecords[a].mbType = MBTYPE_P8x8;
    for (int b = 0; b < 16; ++b) {
      colMvs[0][a].mv[b] = quadrants[((b >> 3) << 1) | ((b & 3) >> 1)];
      colRefIdx[0][a].refIdx[b] = ref;
      colRefIdx[1][a].refIdx[b] = -1;
    }
  }
  std::vector<MbColocatedRecord> colRecords;
  std::vector<std::vector<MbMotionVectors>> colMvs;
  std::vector<std::vector<MbRefIndices>> colRefIdx;
  Picture l1;
  MbColocatedPicture colocated;
};

}  // namespace

TEST(BiPrediction, ImplicitWeightsByPictureDistance) {
  SliceMbState slice;
  MbReference ref0{}, ref1{};
  struct Case {
    int32_t cur, poc0, poc1;
    uint8_t longTerm;
    int32_t w0, w1;
  } cases[] = {
      {2, 0, 4, 0, 32, 32},    // half way: the average
      {1, 0, 4, 0, 48, 16},    // nearer to list 0
      {-2, 0, 2, 0, 128, -64}, // the lowest weight the standard keeps
      {10, 0, 2, 0, 32, 32},   // a scale beyond 128 / 4: back to the average
      {122, 0, 61, 0, -64, 128}, // a scale of 513, whose quarter is still 128
      {1, 4, 4, 0, 32, 32},    // both references one picture
      {1, 0, 4, 1, 32, 32},    // a long-term reference
  };
  for (const Case& c : cases) {
    slice.currentPoc = c.cur;
    ref0.poc = c.poc0;
    ref1.poc = c.poc1;
    ref1.longTerm = c.longTerm;
    int32_t w0 = 0, w1 = 0;
    ImplicitBiWeights(slice, ref0, ref1, &w0, &w1);
    EXPECT_EQ(w0, c.w0) << c.cur << " " << c.poc0 << " " << c.poc1;
    EXPECT_EQ(w1, c.w1) << c.cur << " " << c.poc0 << " " << c.poc1;
  }
}

TEST(BiPrediction, CombinedPredictionsRoundAndClip) {
  alignas(16) uint8_t a[256], b[256], average[256], weighted[256];
  std::mt19937 random(5);
  for (int i = 0; i < 256; ++i) {
    a[i] = static_cast<uint8_t>(random());
    b[i] = static_cast<uint8_t>(random());
  }
  a[0] = 10;
  b[0] = 13;
  CombinePredictions(average, 16, 16, 1, a, b, 32, 32);
  CombinePredictions(weighted, 16, 16, 2, a, b, 32, 32);
  EXPECT_EQ(average[0], 12);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(average[i], (a[i] + b[i] + 1) >> 1);
    EXPECT_EQ(weighted[i], average[i]);
  }
  // w0 = 128, w1 = -64 leaves 0..255: the result is clipped.
  a[0] = 255, b[0] = 0, a[1] = 0, b[1] = 255;
  CombinePredictions(weighted, 2, 1, 2, a, b, -64, 128);
  EXPECT_EQ(weighted[0], 255);
  EXPECT_EQ(weighted[1], 0);
}

TEST(DirectPrediction, SpatialWithoutNeighboursUsesReferenceZeroAndZeroVectors) {
  BFixture f;
  f.At(0);
  DirectMotion d;
  ASSERT_TRUE(DeriveSpatialDirect(f.enc, f.slice, &d));
  for (int b = 0; b < 16; ++b)
    for (int l = 0; l < 2; ++l) {
      EXPECT_EQ(d.refIdx[l][b], 0);
      EXPECT_EQ(d.mv[l][b], (MotionVector{0, 0}));
    }
}

TEST(DirectPrediction, SpatialStaticColocatedBlocksZeroOnlyReferenceZero) {
  for (int inference = 0; inference < 2; ++inference) {
    BFixture f;
    f.enc.sps.direct_8x8_inference_flag = static_cast<uint8_t>(inference);
    // Left and top neighbours: list 0 index 0 moving by (12, 8); list 1 unused.
    for (int32_t a : {3, 1}) {
      f.SetMb(a, {12, 8}, 0);
      std::fill(f.refIdx[1][a].refIdx, f.refIdx[1][a].refIdx + 16, static_cast<int8_t>(-1));
    }
    // The co-located macroblock is static in quadrant 0 only (with inference
    // its corner block stands for each quadrant, here the same motion).
    const MotionVector quadrants[4] = {{1, -1}, {8, 0}, {0, 8}, {-8, -8}};
    f.SetColocated(4, quadrants);
    f.At(4);
    DirectMotion d;
    ASSERT_TRUE(DeriveSpatialDirect(f.enc, f.slice, &d));
    for (int b = 0; b < 16; ++b) {
      const bool staticQuadrant = ((b >> 3) << 1 | ((b & 3) >> 1)) == 0;
      EXPECT_EQ(d.refIdx[0][b], 0);
      EXPECT_EQ(d.refIdx[1][b], -1);
      EXPECT_EQ(d.mv[0][b], (staticQuadrant ? MotionVector{0, 0} : MotionVector{12, 8})) << b;
    }
  }
}

TEST(DirectPrediction, TemporalScalesTheColocatedVectors) {
  BFixture f;
  const MotionVector quadrants[4] = {{8, -4}, {-6, 2}, {3, 5}, {0, 0}};
  f.SetColocated(4, quadrants);
  f.At(4);
  DirectMotion d;
  ASSERT_TRUE(DeriveTemporalDirect(f.enc, f.slice, &d));
  for (int b = 0; b < 16; ++b) {
    const MotionVector col = quadrants[((b >> 3) << 1) | ((b & 3) >> 1)];
    const MotionVector l0{static_cast<int16_t>((128 * col.x + 128) >> 8), static_cast<int16_t>((128 * col.y + 128) >> 8)};
    EXPECT_EQ(d.refIdx[0][b], 0);
    EXPECT_EQ(d.refIdx[1][b], 0);
    EXPECT_EQ(d.mv[0][b], l0);
    EXPECT_EQ(d.mv[1][b], (MotionVector{static_cast<int16_t>(l0.x - col.x), static_cast<int16_t>(l0.y - col.y)}));
  }
  // A scale of 256 (both references one distance away, or long-term): list 0
  // takes the co-located vector, list 1 none.
  for (int32_t i = 0; i < kMaxRefIdx; ++i) f.slice.directScale[i] = 256;
  ASSERT_TRUE(DeriveTemporalDirect(f.enc, f.slice, &d));
  EXPECT_EQ(d.mv[0][0], (MotionVector{8, -4}));
  EXPECT_EQ(d.mv[1][0], (MotionVector{0, 0}));
  // An intra co-located macroblock: references 0 and zero vectors.
  f.colRecords[4].mbType = MBTYPE_INTRA_4X4;
  ASSERT_TRUE(DeriveTemporalDirect(f.enc, f.slice, &d));
  for (int b = 0; b < 16; ++b) EXPECT_EQ(d.mv[0][b], (MotionVector{0, 0}));
}

TEST(DirectPrediction, TemporalFollowsEveryBlockOfADirectColocatedMacroblock) {
  // A co-located B_Skip macroblock of a reference B picture whose direct
  // motion differs in every 4x4 block: without 8x8 inference each block
  // takes its own co-located vector; with it, the corner block's.
  for (int inference = 0; inference < 2; ++inference) {
    BFixture f;
    f.enc.sps.direct_8x8_inference_flag = static_cast<uint8_t>(inference);
    f.colRecords[4].mbType = MBTYPE_SKIP;
    for (int b = 0; b < 16; ++b) {
      f.colMvs[0][4].mv[b] = {static_cast<int16_t>(4 * b), static_cast<int16_t>(-2 * b)};
      f.colRefIdx[0][4].refIdx[b] = 0;
      f.colRefIdx[1][4].refIdx[b] = 0;
    }
    f.At(4);
    DirectMotion d;
    ASSERT_TRUE(DeriveTemporalDirect(f.enc, f.slice, &d));
    static const int kCorner[4] = {0, 3, 12, 15};
    for (int b = 0; b < 16; ++b) {
      const int from = inference ? kCorner[((b >> 3) << 1) | ((b & 3) >> 1)] : b;
      const MotionVector col = f.colMvs[0][4].mv[from];
      EXPECT_EQ(d.mv[0][b], (MotionVector{static_cast<int16_t>((128 * col.x + 128) >> 8),
                                          static_cast<int16_t>((128 * col.y + 128) >> 8)}))
          << inference << " " << b;
    }
  }
}

TEST(DirectPrediction, AUniformColocatedMacroblockServesEveryBlockUntilOneBlockDiffers) {
  // A co-located skipped macroblock with one motion in all 16 blocks, or with
  // its last block apart in list 0's vector or in list 1 (which list 0's
  // index hides): each block still follows its own co-located block, and
  // the engine counts the macroblocks whose blocks move apart.
  enum Change { kNone, kList0Vector, kList1Index, kList1Vector };
  for (Change change : {kNone, kList0Vector, kList1Index, kList1Vector})
    for (int spatial = 0; spatial < 2; ++spatial) {
      BFixture f;
      for (int32_t a : {3, 1}) {
        f.SetMb(a, {12, 8}, 0);
        std::fill(f.refIdx[1][a].refIdx, f.refIdx[1][a].refIdx + 16, static_cast<int8_t>(-1));
      }
      const MotionVector still{1, -1}, moving{8, -4};
      const MotionVector common = spatial ? still : moving;
      const MotionVector quadrants[4] = {common, common, common, common};
      f.SetColocated(4, quadrants);
      f.colRecords[4].mbType = MBTYPE_SKIP;
      if (change == kList0Vector) f.colMvs[0][4].mv[15] = {-6, 2};
      if (change == kList1Index) f.colRefIdx[1][4].refIdx[15] = 0;
      if (change == kList1Vector) f.colMvs[1][4].mv[15] = {3, 3};
      f.At(4);
      DirectMotion d;
      ASSERT_TRUE(spatial ? DeriveSpatialDirect(f.enc, f.slice, &d) : DeriveTemporalDirect(f.enc, f.slice, &d));
      for (int b = 0; b < 16; ++b) {
        const MotionVector col = f.colMvs[0][4].mv[b];
        const MotionVector want =
            spatial ? (std::abs(col.x) <= 1 && std::abs(col.y) <= 1 ? MotionVector{0, 0} : MotionVector{12, 8})
                    : MotionVector{static_cast<int16_t>((128 * col.x + 128) >> 8),
                                   static_cast<int16_t>((128 * col.y + 128) >> 8)};
        EXPECT_EQ(d.refIdx[0][b], 0) << change << " " << spatial << " " << b;
        EXPECT_EQ(d.mv[0][b], want) << change << " " << spatial << " " << b;
      }
      if (!spatial) {
        EXPECT_EQ(f.counters.colocatedDirectNonUniform.load(), change == kNone ? 0 : 1) << change;
      }
    }
}

TEST(DirectPrediction, TemporalFailsWithoutTheColocatedReference) {
  BFixture f;
  const MotionVector quadrants[4] = {{8, -4}, {-6, 2}, {3, 5}, {0, 0}};
  f.SetColocated(4, quadrants, 1);  // its index 1 names a picture outside list 0
  f.At(4);
  ShiftedCopy(f, *f.refPictures[0], 0, 0);
  uint32_t sad[4] = {};
  DirectMotion d;
  f.enc.sliceHeader.direct_spatial_mv_pred_flag = 0;
  EXPECT_FALSE(EvaluateDirectMacroblock(f.enc, f.slice, sad, &d));
  for (uint32_t s : sad) EXPECT_EQ(s, kNoResultCost);
  EXPECT_EQ(f.counters.temporalDirectFailures.load(), 1);
  // A field picture finds the co-located macroblock in the half of the
  // arrays of the co-located field; without a co-located picture there is no
  // co-located block: an error status, and no direct prediction.
  int32_t mbCol = 0;
  int block = 0, scale = 0;
  EXPECT_EQ(FindColocatedBlock(f.enc, f.slice, 5, &mbCol, &block, &scale), SWE_OK);
  EXPECT_EQ(mbCol, static_cast<int32_t>(f.slice.cur.mbAddr));
  SetFieldPicture(f.slice, 1);
  f.slice.refList[1][0].colocatedShift = 7;
  EXPECT_EQ(FindColocatedBlock(f.enc, f.slice, 5, &mbCol, &block, &scale), SWE_OK);
  EXPECT_EQ(mbCol, static_cast<int32_t>(f.slice.cur.mbAddr) + 7);
  EXPECT_EQ(block, 5);
  EXPECT_EQ(scale, 0);
  SetFieldPicture(f.slice, 0);
  f.slice.refList[1][0].colocatedShift = 0;
  f.slice.colocated = nullptr;
  EXPECT_EQ(FindColocatedBlock(f.enc, f.slice, 0, &mbCol, &block, &scale), SWE_BAD_REFERENCE);
  f.enc.sliceHeader.direct_spatial_mv_pred_flag = 1;
  EXPECT_FALSE(EvaluateDirectMacroblock(f.enc, f.slice, sad, &d));
  EXPECT_EQ(f.counters.colocatedMissing.load(), 1);
}

TEST(DirectPrediction, TemporalFailureLeavesTheBlocksBeforeTheFailingOne) {
  // The corner block of one 8x8 quadrant names a reference outside list 0:
  // the derivation fails where a raster pass over the blocks meets it, with
  // the blocks before it derived and the rest untouched.
  struct Case {
    int inference, badBlock, firstFailing;
  } cases[] = {{1, 3, 2}, {1, 12, 8}, {1, 15, 10}, {0, 6, 6}};
  for (const Case& c : cases) {
    BFixture f;
    f.enc.sps.direct_8x8_inference_flag = static_cast<uint8_t>(c.inference);
    const MotionVector quadrants[4] = {{8, -4}, {-6, 2}, {3, 5}, {2, 2}};
    f.SetColocated(4, quadrants);
    f.colRefIdx[0][4].refIdx[c.badBlock] = 1;  // no picture of list 0
    f.At(4);
    DirectMotion d;
    std::memset(&d, 0x55, sizeof d);
    EXPECT_FALSE(DeriveTemporalDirect(f.enc, f.slice, &d));
    for (int b = 0; b < 16; ++b) {
      const bool derived = b < c.firstFailing;
      const MotionVector col = quadrants[((b >> 3) << 1) | ((b & 3) >> 1)];
      if (derived) {
        EXPECT_EQ(d.refIdx[0][b], 0) << c.badBlock << " " << b;
        EXPECT_EQ(d.mv[0][b], (MotionVector{static_cast<int16_t>((128 * col.x + 128) >> 8),
                                            static_cast<int16_t>((128 * col.y + 128) >> 8)}))
            << c.badBlock << " " << b;
      } else {
        EXPECT_EQ(d.refIdx[0][b], 0x55) << c.badBlock << " " << b;
      }
      EXPECT_EQ(d.refIdx[1][b], b <= c.firstFailing ? 0 : 0x55) << c.badBlock << " " << b;
    }
  }
}

// MBAFF frames: a field macroblock over a frame pair reads both frame
// macroblocks with halved vertical components, names the field of its own
// parity and scales by its fields' distances; a frame macroblock over a
// field pair reads the nearer field's macroblock with doubled components and
// names the frame of the field.
TEST(DirectPrediction, TemporalInMbaffFramesAcrossFrameAndFieldPairs) {
  BFixture f(3, 4);
  const MotionVector top[4] = {{8, -6}, {-4, 10}, {2, 7}, {0, -3}};
  const MotionVector bottom[4] = {{6, 4}, {-2, -9}, {12, 1}, {5, 5}};
  f.SetColocated(4, top);
  f.SetColocated(5, bottom);
  f.At(5);
  f.enc.sliceHeader.MbaffFrameFlag = 1;
  SetFieldPicture(f.slice, 1);
  f.slice.bottomField = 1;
  f.slice.refKind = 2;
  f.slice.currentFieldPoc[0] = 4;
  f.slice.currentFieldPoc[1] = 5;
  f.slice.refListField[1][0][0].poc = 1;
  f.slice.refListField[1][1][0].poc = 13;  // DistScaleFactor 85
  DirectMotion d;
  ASSERT_TRUE(DeriveTemporalDirect(f.enc, f.slice, &d));
  struct Expect { int block; MotionVector l0, l1; } field[] = {
      {0, {3, -1}, {-5, 2}}, {5, {1, 1}, {-1, -2}}, {10, {-1, -1}, {1, 3}}, {15, {2, 1}, {-3, -1}}};
  for (const Expect& e : field) {
    EXPECT_EQ(d.refIdx[0][e.block], 0);
    EXPECT_EQ(d.refIdx[1][e.block], 0);
    EXPECT_EQ(d.mv[0][e.block], e.l0) << e.block;
    EXPECT_EQ(d.mv[1][e.block], e.l1) << e.block;
  }
  // The co-located pair as a field pair, its bottom field nearer; its
  // field index 1 is the other field of frame 0.
  for (int32_t a : {4, 5}) {
    f.colRecords[a].mbFlags = MB_FLAG_FIELD;
    for (int b = 0; b < 16; ++b) f.colRefIdx[0][a].refIdx[b] = 1;
  }
  f.colocated.bottomFieldNearer = 1;
  f.At(4);
  f.enc.sliceHeader.MbaffFrameFlag = 1;
  SetFieldPicture(f.slice, 0);
  f.slice.bottomField = 0;
  f.slice.refKind = 0;
  ASSERT_TRUE(DeriveTemporalDirect(f.enc, f.slice, &d));
  Expect frame[] = {{0, {3, 4}, {-3, -4}}, {12, {3, 4}, {-3, -4}}, {15, {-1, -9}, {1, 9}}, {10, {-1, -9}, {1, 9}}};
  for (const Expect& e : frame) {
    EXPECT_EQ(d.refIdx[0][e.block], 0);
    EXPECT_EQ(d.mv[0][e.block], e.l0) << e.block;
    EXPECT_EQ(d.mv[1][e.block], e.l1) << e.block;
  }
  // A field reference of frame 1, which the current list 0 lacks: no direct.
  for (int b = 0; b < 16; ++b) f.colRefIdx[0][5].refIdx[b] = 2;
  EXPECT_FALSE(DeriveTemporalDirect(f.enc, f.slice, &d));
}

// Spatial direct reads the co-located vector as coded: a field macroblock's
// (1, -1) is static for a frame macroblock although it spans two frame rows.
TEST(DirectPrediction, SpatialMbaffMovingBlockTestReadsTheCodedVector) {
  BFixture f(3, 4);
  const MotionVector nearlyStill[4] = {{1, -1}, {1, -1}, {0, 2}, {0, 2}};
  f.SetColocated(5, nearlyStill);
  f.colRecords[4].mbFlags = f.colRecords[5].mbFlags = MB_FLAG_FIELD;
  f.colocated.bottomFieldNearer = 1;
  f.SetMb(3, {12, 8}, 0);
  std::fill(f.refIdx[1][3].refIdx, f.refIdx[1][3].refIdx + 16, static_cast<int8_t>(-1));
  f.At(4);
  f.enc.sliceHeader.MbaffFrameFlag = 1;
  DirectMotion d;
  ASSERT_TRUE(DeriveSpatialDirect(f.enc, f.slice, &d));
  // The top frame macroblock reads rows 0..7 of the field macroblock: the
  // upper quadrants' static vector for all its blocks.
  for (int b = 0; b < 16; ++b) {
    EXPECT_EQ(d.refIdx[0][b], 0);
    EXPECT_EQ(d.mv[0][b], (MotionVector{0, 0})) << b;
  }
}

TEST(DirectPrediction, PerfectDirectPredictionIsTakenAtOnce) {
  BFixture f;
  FillTexture(f.refPictures[0]->y, 3);
  f.refPictures[0]->Pad();
  ShiftedCopy(f, *f.refPictures[0], 0, 0);
  for (int32_t r = -kLumaBorder; r < f.l1.y.height + kLumaBorder; ++r)
    for (int32_t c = -kLumaBorder; c < f.l1.y.width + kLumaBorder; ++c)
      *f.l1.y.At(c, r) = *f.refPictures[0]->y.At(c, r);
  f.At(4);
  f.enc.sliceHeader.direct_spatial_mv_pred_flag = 1;
  EXPECT_EQ(AnalyzeInterMB(f.enc, f.slice), 0u);
  EXPECT_EQ(f.records[4].mbType, MBTYPE_B_DIRECT_16x16);
  EXPECT_EQ(f.codingInfo[4].codedBlockBits, 0xFF0000u);
}

TEST(BMacroblockDecision, TheMeanOfBothReferencesIsBiPredicted) {
  // The current picture is the rounded mean of two unrelated textures, one
  // per list, moved by (1, 0) and (0, -1) full samples: only both lists
  // together predict it, and the decision must find that (each list is
  // refined on its own before the pair is priced again, so the vectors may
  // end a quarter sample from the true ones).
  BFixture f;
  Picture& ref0 = *f.refPictures[0];
  FillTexture(ref0.y, 21);
  ref0.Pad();
  FillTexture(f.l1.y, 22);
  f.l1.Pad();
  for (int32_t r = 0; r < f.cur.y.height; ++r)
    for (int32_t c = 0; c < f.cur.y.width; ++c)
      *f.cur.y.At(c, r) = static_cast<uint8_t>((*ref0.y.At(c + 1, r) + *f.l1.y.At(c, r - 1) + 1) >> 1);
  f.enc.searchPattern = 0;
  f.enc.partitionSearchLevel = 1;
  f.At(4);
  const uint32_t cost = AnalyzeInterMB(f.enc, f.slice);
  EXPECT_EQ(f.records[4].mbType, MBTYPE_B_BI_16x16);
  for (int b = 0; b < 16; ++b) {
    EXPECT_LE(std::abs(f.mvs[0][4].mv[b].x - 4) + std::abs(f.mvs[0][4].mv[b].y), 1);
    EXPECT_LE(std::abs(f.mvs[1][4].mv[b].x) + std::abs(f.mvs[1][4].mv[b].y + 4), 1);
    EXPECT_EQ(f.refIdx[0][4].refIdx[b], 0);
    EXPECT_EQ(f.refIdx[1][4].refIdx[b], 0);
  }
  // Far below what either list alone costs on unrelated textures.
  EXPECT_LT(cost, 6000u);
}
