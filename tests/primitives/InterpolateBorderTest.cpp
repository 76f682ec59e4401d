/*
 * Checks the four border interpolation operations, luma and chroma at the top and bottom picture
 * edge, against a plain reference. The operation is given the block's position and how far it
 * hangs over the edge, while the reference reads the same picture through a function that clamps
 * rows, so both should agree wherever the block lies. The picture touches a guard page at the
 * tested edge, so a read past that edge faults instead of going unnoticed. A second, table-driven
 * test covers argument checks, whose results depend on the dispatch slot.
 */
#include "McInterpolationReference.h"
#include "PrimitiveTestHarness.h"
#include "guarded_buffer.h"

#include "mc/MotionCompensation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using primtest::ForEachSlot;

// The block starts at column 8, so the luma reach of 2 samples left and 3 right of a 16-wide block
// covers columns 6 to 26 and stays inside the 64-byte row. Only rows need replication, never
// columns.
constexpr int32_t kStep = 64, kRows = 40, kColumn = 8;

// A picture of kRows rows without border rows, its first row right after a
// guard page (top cases) or its last row right before one (bottom cases).
// The reference reads it with the rows beyond the edge replicated.
struct Picture {
    testsupport::GuardedBuffer buffer;
    explicit Picture(bool top) : buffer(static_cast<size_t>(kStep) * kRows, top) {
        primtest::FillRandom(buffer.data(), buffer.size(), top ? 11 : 12);
    }
    // For a block beyond the top edge y0 is negative, so the row offset is computed in a signed
    // type.
    const uint8_t* Block(int32_t y0) const { return buffer.data() + static_cast<ptrdiff_t>(y0) * kStep + kColumn; }
    // Clamping the row number is what replicates the edge: with y0 = -3, sample row 1 maps to
    // picture row -2 and so reads row 0. The returned function keeps a pointer to this Picture,
    // which must outlive it.
    mcref::Sample Replicated(int32_t y0) const {
        return [this, y0](int x, int y) {
            const int row = std::clamp(y0 + y, 0, kRows - 1);
            return int(buffer.data()[static_cast<size_t>(row) * kStep + kColumn + x]);
        };
    }
};

using BorderOp = PrimStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t);

// Runs one border operation over its block sizes, positions around the edge and sub-sample
// fractions in each slot. A new operation needs only the BorderOp signature and the right top and
// luma flags.
void ExpectBorderOp(bool top, bool luma, BorderOp op) {
    const Picture picture(top);
    std::vector<std::pair<int32_t, int32_t>> sizes;
    if (luma) sizes = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
    else
        for (int32_t w : {2, 4, 8, 16})
            for (int32_t h : {2, 4, 8, 16}) sizes.push_back({w, h});
    const int positions = luma ? 16 : 64, fraction = luma ? 4 : 8;
    for (auto [width, height] : sizes) {
        // Block tops from entirely beyond the edge to well inside the picture;
        // inside rows stay within the picture for the filter reach.
        const int32_t first = top ? -24 : 2, last = top ? kRows - height - 3 : kRows + 4;
        // Top blocks stop at kRows - height - 3, so the three rows the luma filter reads below
        // them end exactly on row 39; bottom blocks start at row 2 because it reads two rows
        // above. The edge argument counts overhanging rows and is negative inside the picture: at
        // the top y0 = -24 gives 24 and y0 = 5 gives -5; at the bottom y0 = 30 with height 16
        // gives 6.
        for (int32_t y0 = first; y0 <= last; ++y0) {
            const int32_t edge = top ? -y0 : y0 + height - kRows;
            const mcref::Sample at = picture.Replicated(y0);
            for (int pos = 0; pos < positions; ++pos) {
                const int dx = pos / fraction, dy = pos % fraction;
                SCOPED_TRACE(testing::Message() << (top ? "top " : "bottom ") << (luma ? "luma " : "chroma ") << width
                                                << "x" << height << " (" << dx << "," << dy << ") edge " << edge);
                ForEachSlot([&](CpuDispatchSlot slot) {
                    const bool simd = slot == CPU_SLOT_SSE2 || slot == CPU_SLOT_SSE3;
                    std::vector<uint8_t> dst(16 * 16 + 8, 0xa5);
                    const PrimStatus status = op(picture.Block(y0), kStep, dst.data(), 16, dx, dy, edge, width, height);
                    // Among the chroma sizes, width plus height is 10 only for 2x8 and 8x2, which
                    // the SSE2 and SSE3 entries refuse. The return leaves just this slot's run of
                    // the lambda.
                    if (!luma && simd && width + height == 10) {
                        EXPECT_EQ(status, PRIM_ERR_SIZE);
                        return;
                    }
                    ASSERT_EQ(status, PRIM_OK);
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width; ++x)
                            ASSERT_EQ(dst[y * 16 + x], luma ? mcref::Luma(at, x, y, dx, dy) : mcref::Chroma(at, x, y, dx, dy))
                                << "at " << x << "," << y;
                    // Bytes right of the block, below it and in the 8 spare bytes after row 15
                    // must keep the fill. For those spare bytes i / 16 is 16, which is at least
                    // any height used.
                    for (size_t i = 0; i < dst.size(); ++i)
                        if (int(i % 16) >= width || int(i / 16) >= height) {
                            ASSERT_EQ(dst[i], 0xa5);
                        }
                });
            }
        }
    }
}

TEST(InterpolateBorder, LumaTopEqualsReplicatedRows) { ExpectBorderOp(true, true, InterpolateLumaTopBorder); }
TEST(InterpolateBorder, LumaBottomEqualsReplicatedRows) { ExpectBorderOp(false, true, InterpolateLumaBottomBorder); }
TEST(InterpolateBorder, ChromaTopEqualsReplicatedRows) { ExpectBorderOp(true, false, InterpolateChromaTopBorder); }
TEST(InterpolateBorder, ChromaBottomEqualsReplicatedRows) {
    ExpectBorderOp(false, false, InterpolateChromaBottomBorder);
}

// Which arguments each slot tests differs: the Generic and SSE entries test
// the call on their temporary (step 32), the SSE2 and SSE3 entries the
// caller's own arguments.
TEST(InterpolateBorder, ChecksPerSlot) {
    struct Case {
        const char* what;
        BorderOp op;
        bool nullDst;
        int32_t srcStep, dstStep, dx, dy, width, height;
        PrimStatus generic, simd;
    };
    // The last two columns are the status expected from Generic and SSE, then from SSE2 and SSE3.
    // They part where the caller's step or size is judged directly: a luma source step of 2 passes
    // in the first pair and fails in the second, while a chroma destination step of 7 does the
    // reverse.
    const Case cases[] = {
        {"luma null", InterpolateLumaTopBorder, true, 64, 16, 0, 0, 4, 4, PRIM_ERR_NULL_POINTER,
         PRIM_ERR_NULL_POINTER},
        {"luma source step 2", InterpolateLumaBottomBorder, false, 2, 16, 0, 0, 4, 4, PRIM_OK, PRIM_ERR_STEP},
        {"luma destination step 3", InterpolateLumaTopBorder, false, 64, 3, 0, 0, 4, 4, PRIM_ERR_STEP,
         PRIM_ERR_STEP},
        {"luma dx 4", InterpolateLumaTopBorder, false, 64, 16, 4, 0, 4, 4, PRIM_ERR_SUBPEL_OFFSET,
         PRIM_ERR_SUBPEL_OFFSET},
        {"luma 16x4", InterpolateLumaBottomBorder, false, 64, 16, 1, 1, 16, 4, PRIM_ERR_SIZE, PRIM_ERR_SIZE},
        {"chroma null", InterpolateChromaTopBorder, true, 64, 16, 0, 0, 4, 4, PRIM_ERR_NULL_POINTER,
         PRIM_ERR_NULL_POINTER},
        {"chroma destination step 7", InterpolateChromaTopBorder, false, 64, 7, 1, 1, 4, 4, PRIM_ERR_STEP, PRIM_OK},
        {"chroma 8x2", InterpolateChromaBottomBorder, false, 64, 16, 1, 1, 8, 2, PRIM_OK, PRIM_ERR_SIZE},
        {"chroma 2x8", InterpolateChromaTopBorder, false, 64, 16, 0, 0, 2, 8, PRIM_OK, PRIM_ERR_SIZE},
        {"chroma dx 8", InterpolateChromaBottomBorder, false, 64, 16, 8, 0, 4, 4, PRIM_ERR_SUBPEL_OFFSET,
         PRIM_ERR_SUBPEL_OFFSET},
        {"chroma width 16", InterpolateChromaTopBorder, false, 64, 16, 3, 5, 16, 8, PRIM_OK, PRIM_OK},
    };
    std::vector<uint8_t> plane(64 * 40, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForEachSlot([&](CpuDispatchSlot slot) {
            const bool simd = slot == CPU_SLOT_SSE2 || slot == CPU_SLOT_SSE3;
            std::vector<uint8_t> dst(16 * 20, 0xa5);
            // The block starts at row 16, column 8 of a 40-row plane with edge 0, so it only
            // touches the border and has real rows on both sides.
            EXPECT_EQ(c.op(plane.data() + 64 * 16 + 8, c.srcStep, c.nullDst ? nullptr : dst.data(), c.dstStep, c.dx,
                           c.dy, 0, c.width, c.height),
                      simd ? c.simd : c.generic);
        });
    }
}

}  // namespace
