// The one-block chain of the intra 4x4 blocks: in every slot the residual,
// the quantiser and the reconstruction (or copy) of the slot's own one-step
// entries, on any samples, and every slot = Generic.
#include "PrimitiveTestHarness.h"

#include "block/residual/Residual.h"
#include "block/H264Tables.h"
#include "block/transform/Transform.h"
#include "block/transform/Transform4x4ZeroBlocks.h"
#include "block/transform/TransformReconstruct4x4.h"
#include "block/transform/TransformTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using primtest::ForEachSlot;

struct ChainOut {
    std::vector<uint8_t> samples;
    int16_t levels[16];
    int8_t count = 77;
    uint16_t mask = 99;
    PrimStatus status = PRIM_OK;
    bool operator==(const ChainOut& o) const {
        return status == o.status && samples == o.samples && std::equal(levels, levels + 16, o.levels) &&
               count == o.count && mask == o.mask;
    }
};

constexpr int kStep = 12, kOffset = 2 * kStep + 3;
// 1 << each raster position's zigzag scan position.
const uint16_t kZigzagBits[16] = {0x0001, 0x0002, 0x0020, 0x0040, 0x0004, 0x0010, 0x0080, 0x1000,
                                  0x0008, 0x0100, 0x0800, 0x2000, 0x0200, 0x0400, 0x4000, 0x8000};

ChainOut Chain(const std::vector<uint8_t>& src, const std::vector<uint8_t>& pred, int32_t qp, uint8_t intra) {
    ChainOut o;
    o.samples.assign(8 * kStep, 0xa5);
    std::fill(o.levels, o.levels + 16, int16_t{5});
    o.status = TransformQuantReconstruct4x4(src.data(), 8, pred.data(), 16, o.samples.data() + kOffset, kStep,
                                            o.levels, qp, intra, kZigzagBits, &o.count, &o.mask);
    return o;
}

// The same by the slot's residual, quantiser and reconstruction entries.
ChainOut StepByStep(const std::vector<uint8_t>& src, const std::vector<uint8_t>& pred, int32_t qp, uint8_t intra) {
    ChainOut o;
    o.samples.assign(8 * kStep, 0xa5);
    std::fill(o.levels, o.levels + 16, int16_t{5});
    uint8_t* dst = o.samples.data() + kOffset;
    EXPECT_EQ(ComputeResidual4x4(src.data(), 8, pred.data(), 16, o.levels, 8, 0, 0, 0, 0), PRIM_OK);
    o.status = ForwardTransformQuant4x4(o.levels, qp, &o.count, intra, kZigzagBits, &o.mask);
    if (o.status != PRIM_OK || o.count == 0) {
        for (int y = 0; y < 4; ++y) std::memcpy(dst + y * kStep, pred.data() + 16 * y, 4);
        return o;
    }
    int16_t coeffs[16];
    std::copy(o.levels, o.levels + 16, coeffs);
    EXPECT_EQ(DequantInverseTransformAdd4x4(pred.data(), coeffs, nullptr, dst, 16, kStep, qp, o.count != -1 ? 1 : 0),
              PRIM_OK);
    return o;
}

TEST(TransformQuantReconstruct4x4, EveryBlockAsTheSlotsOwnStepsGiveItAndAsGeneric) {
    std::mt19937 rng(73);
    struct Case {
        std::vector<uint8_t> src, pred;
        int32_t qp;
        uint8_t intra;
    };
    std::vector<Case> cases;
    for (int n = 0; n < 600; ++n) {
        Case c{primtest::RandomBytes(4 * 8, static_cast<uint32_t>(rng())), primtest::RandomBytes(4 * 16, static_cast<uint32_t>(rng())),
               n % 52, static_cast<uint8_t>((n / 52) & 1)};
        // A near prediction (few levels), a farther one, the extremes (a checkerboard of 0 and 255 against
        // its opposite) and unrelated samples.
        const int kind = n % 4;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                uint8_t& s = c.src[8 * y + x];
                uint8_t& p = c.pred[16 * y + x];
                if (kind == 0) s = static_cast<uint8_t>(std::clamp(p + static_cast<int>(rng() % 9) - 4, 0, 255));
                if (kind == 1) s = static_cast<uint8_t>(std::clamp(p + static_cast<int>(rng() % 41) - 20, 0, 255));
                if (kind == 2) {
                    s = ((x ^ y) & 1) ? 255 : 0;
                    p = static_cast<uint8_t>(255 - s);
                }
            }
        cases.push_back(c);
    }
    std::vector<ChainOut> generic;
    {
        primtest::ScopedSlot selected(CPU_SLOT_GENERIC);
        for (const Case& c : cases) generic.push_back(Chain(c.src, c.pred, c.qp, c.intra));
    }
    ForEachSlot([&](CpuDispatchSlot) {
        for (size_t n = 0; n < cases.size(); ++n) {
            const Case& c = cases[n];
            const ChainOut got = Chain(c.src, c.pred, c.qp, c.intra);
            ASSERT_TRUE(got == StepByStep(c.src, c.pred, c.qp, c.intra)) << "case " << n;
            ASSERT_TRUE(got == generic[n]) << "case " << n;
        }
    });
}

TEST(TransformQuantReconstruct4x4, BadArgumentsWriteNothing) {
    ForEachSlot([&](CpuDispatchSlot) {
        uint8_t src[64] = {9}, pred[64] = {}, dst[64];
        std::fill(dst, dst + 64, 0xa5);
        int16_t levels[16] = {3};
        int8_t count = 7;
        uint16_t mask = 7;
        for (const int32_t qp : {52, -1})
            EXPECT_EQ(TransformQuantReconstruct4x4(src, 4, pred, 16, dst, 4, levels, qp, 1, kZigzagBits, &count,
                                                   &mask),
                      PRIM_ERR_OUT_OF_RANGE)
                << "qp " << qp;
        // Each of the seven pointers null in turn.
        for (int k = 0; k < 7; ++k) {
            const auto nullAt = [k](int i, auto* p) { return i == k ? nullptr : p; };
            EXPECT_EQ(TransformQuantReconstruct4x4(nullAt(0, src), 4, nullAt(1, pred), 16, nullAt(2, dst), 4,
                                                   nullAt(3, levels), 26, 1, nullAt(4, kZigzagBits),
                                                   nullAt(5, &count), nullAt(6, &mask)),
                      PRIM_ERR_NULL_POINTER)
                << "pointer " << k;
        }
        for (uint8_t v : dst) EXPECT_EQ(v, 0xa5);
        EXPECT_EQ(levels[0], 3);
        EXPECT_EQ(count, 7);
        EXPECT_EQ(mask, 7);
        // A lone DC level: the flat reconstruction.
        std::fill(src, src + 64, 0);
        std::fill(pred, pred + 64, 100);
        ASSERT_EQ(TransformQuantReconstruct4x4(src, 4, pred, 16, dst, 4, levels, 28, 1, kZigzagBits, &count, &mask),
                  PRIM_OK);
        EXPECT_EQ(count, -1);
        EXPECT_EQ(mask, 1);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(dst[k], dst[0]);
        EXPECT_LT(dst[0], 100);
    });
}

// The exact intra 4x4 analysis skips the call for a block whose absolute
// residual sum BlocksQuantiseToZero4x4 passes, taking the prediction with no
// level: so the call must give exactly that at the sum limit, and just above
// it a block must come out with a level. The residual goes on the samples
// that weigh most in the coefficient of each position class (all sixteen for
// the DC, the four corners for position 5, the outer columns for position
// 1), spread evenly with that coefficient's signs.
TEST(TransformQuantReconstruct4x4, AtTheSumLimitNoLevelAndJustAboveALevel) {
    const int weights[3] = {1, 4, 2};
    const auto sampleSign = [](int cls, int y, int x) {  // 0: the sample is not in the class's set
        const auto outer = [](int i) { return i == 0 ? 1 : i == 3 ? -1 : 0; };
        return cls == 0 ? 1 : cls == 1 ? outer(y) * outer(x) : outer(x);
    };
    ForEachSlot([&](CpuDispatchSlot) {
        int abovePassed = 0;
        for (int intra = 0; intra < 2; ++intra)
            for (int qp = 0; qp < 52; ++qp) {
                SCOPED_TRACE(testing::Message() << "intra " << intra << " qp " << qp);
                const int limit = QuantZeroSumLimit4x4[intra][qp];
                int decisive = 0;
                for (int cls = 1; cls < 3; ++cls)
                    if (weights[cls] * QuantFactors4x4[qp % 6][cls] > weights[decisive] * QuantFactors4x4[qp % 6][decisive])
                        decisive = cls;
                for (int cls = 0; cls < 3; ++cls)
                    for (const int sum : {limit, limit + 1}) {
                        if (sum > limit && cls != decisive) continue;
                        const int samples = cls == 0 ? 16 : cls == 1 ? 4 : 8;
                        if (sum > 255 * samples) continue;
                        std::vector<uint8_t> src(4 * 8, 0), pred(4 * 16, 0);
                        // sum / samples on each, one more on the first sum % samples.
                        int placed = 0, index = 0;
                        for (int y = 0; y < 4; ++y)
                            for (int x = 0; x < 4; ++x) {
                                const int sign = sampleSign(cls, y, x);
                                if (!sign) continue;
                                const int magnitude = sum / samples + (index++ < sum % samples ? 1 : 0);
                                // A positive residual over a prediction of 0, a negative one under 255.
                                pred[16 * y + x] = sign > 0 ? 0 : 255;
                                src[8 * y + x] = static_cast<uint8_t>(sign > 0 ? magnitude : 255 - magnitude);
                                placed += magnitude;
                            }
                        ASSERT_EQ(placed, sum);
                        const uint16_t residualSum = static_cast<uint16_t>(sum);
                        const ChainOut got = Chain(src, pred, qp, static_cast<uint8_t>(intra));
                        ASSERT_EQ(got.status, PRIM_OK);
                        ASSERT_EQ(BlocksQuantiseToZero4x4(&residualSum, 1, intra, qp), sum == limit) << "class " << cls;
                        if (sum == limit) {
                            ASSERT_EQ(got.count, 0) << "class " << cls;
                            ASSERT_EQ(got.mask, 0) << "class " << cls;
                            for (int y = 0; y < 4; ++y)
                                for (int x = 0; x < 4; ++x)
                                    ASSERT_EQ(got.samples[kOffset + kStep * y + x], pred[16 * y + x]) << "class " << cls;
                        } else {
                            ASSERT_NE(got.count, 0) << "class " << cls;
                            ++abovePassed;
                        }
                    }
            }
        EXPECT_EQ(abovePassed, 2 * 52);  // the limit is tight at every QP
    });
}

}  // namespace
