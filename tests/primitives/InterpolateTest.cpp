/*
 * Compares each dispatch slot's luma and chroma interpolation with a slow reference that evaluates
 * the sample equations one sample at a time. A SourcePlane puts the block at a chosen offset in a
 * 64-byte line, Expected builds the whole destination image including its untouched margins, and
 * the slot's output buffer must equal that image byte for byte. The same pattern serves single
 * blocks, pairs of chroma planes and averaged reads. Other tests pin hand-computed samples, the
 * order and results of the argument checks, and reads that must stop at a guard page.
 */
#include "McInterpolationReference.h"
#include "PrimitiveTestHarness.h"
#include "guarded_buffer.h"

#include "mc/MotionCompensation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using primtest::ForEachSlot;

// Fill for bytes no operation may write. A sample may happen to have this value, so margins are
// checked by comparing whole buffers with an expected image, not by searching for the fill.
constexpr uint8_t kUntouched = 0xa5;

struct Size {
    int32_t width, height;
};
// The seven luma block sizes the tests expect to be accepted; 4x16 and 16x4 are missing because
// the argument checks refuse them.
const Size kLumaSizes[] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
const Size kChromaEncoderSizes[] = {{8, 8}, {8, 4}, {4, 8}, {4, 4}, {4, 2}, {2, 4}, {2, 2}};

// A source plane whose block origin sits at a chosen offset in a 64-byte line,
// with room for the filter reach on every side.
struct SourcePlane {
    std::vector<uint8_t> bytes;
    // Points into bytes, so a copied plane would still refer to the storage of the one it was
    // copied from. Planes are therefore built in place and used there.
    const uint8_t* origin;
    int32_t step;
    SourcePlane(int32_t step_, size_t lineOffset, uint32_t seed, bool binary) : step(step_) {
        bytes.resize(static_cast<size_t>(step) * 28 + 256);
        primtest::FillRandom(bytes.data(), bytes.size(), seed);
        // Turns the random bytes into only 0 and 255 by their lowest bit. Such extremes drive the
        // luma filter far outside 0..255 before clipping, which evenly spread random samples
        // seldom do.
        if (binary)
            for (uint8_t& v : bytes) v = (v & 1) ? 255 : 0;
        // Three rows and 64 bytes are left in front, enough for the two rows and two columns the
        // luma filter reads before the block.
        const uint8_t* base = bytes.data() + 3 * step + 64;
        // Rounds up to the next 64-byte boundary: an address 50 past one moves on by 14, and the
        // outer modulo keeps an already aligned address where it is instead of moving it by 64.
        // After this, lineOffset is the exact position of the first row in its line.
        base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
        origin = base + lineOffset;
    }
    // Gives the reference the same row arithmetic the operation uses, with negative coordinates
    // allowed for the filter reach. The function holds a pointer to this plane, so the plane must
    // stay alive and in place while it is used.
    mcref::Sample At() const {
        return [this](int x, int y) { return int(origin[static_cast<ptrdiff_t>(y) * step + x]); };
    }
};

// A destination with margins: 8 filled bytes before the block, and after a 16-row block one more
// row plus 8 bytes. Writes just outside the block therefore land in memory that is compared, not
// in foreign memory.
struct Dest {
    int32_t step;
    std::vector<uint8_t> bytes;
    explicit Dest(int32_t step_) : step(step_), bytes(static_cast<size_t>(step_) * 17 + 16, kUntouched) {}
    uint8_t* at() { return bytes.data() + 8; }
};

// Builds the full buffer a correct call leaves behind, so one vector comparison checks both the
// samples and the margins. The 8 added to the index must match the offset in Dest::at(). Only the
// size and step of shape are used, not its contents.
std::vector<uint8_t> Expected(const Dest& shape, int32_t width, int32_t height, const std::function<int(int, int)>& f) {
    std::vector<uint8_t> expect(shape.bytes.size(), kUntouched);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) expect[8 + static_cast<size_t>(y) * shape.step + x] = static_cast<uint8_t>(f(x, y));
    return expect;
}

// The x87 unit still works after a call: the MMX state was cleared.
void ExpectX87Usable() {
    // The volatile variables keep the compiler from folding the product, so the loads and the
    // multiplication really run on the x87 unit. If MMX code had left the register tags marked as
    // in use, pushing a value would overflow the register stack and give a NaN, which compares
    // unequal to 3. The values are exact in binary, so no tolerance is needed.
    volatile long double x = 1.5L;
    volatile long double y = x * 2.0L;
    EXPECT_EQ(y, 3.0L);
}

TEST(InterpolateLuma, EverySlotEqualsTheStandardEquations) {
    struct Layout {
        int32_t step;
        size_t offset;
        int32_t dstStep;
    };
    // Step 64 keeps the same line position in each row, so its 64 offsets try every alignment.
    // Step 72 moves the position by 8 bytes per row, so one block can mix rows that cross a line
    // with rows that do not. With step 16 a 16-wide block's side taps run into the neighbouring
    // rows' bytes, which the reference reads in the same way.
    std::vector<Layout> layouts;
    for (size_t offset = 0; offset < 64; ++offset) layouts.push_back({64, offset, 16});
    for (size_t offset : {0u, 5u, 13u, 47u, 61u}) {
        layouts.push_back({128, offset, 24});
        layouts.push_back({72, offset, 32});
        layouts.push_back({16, offset, 16});
    }
    for (bool binary : {false, true}) {
        for (const Layout& layout : layouts) {
            SourcePlane plane(layout.step, layout.offset, static_cast<uint32_t>(layout.step * 97 + layout.offset),
                              binary);
            const mcref::Sample at = plane.At();
            for (const Size& size : kLumaSizes) {
                if (size.width > layout.step) continue;
                for (int pos = 0; pos < 16; ++pos) {
                    // Quarter-sample position: pos 6 is dx 1, dy 2, and pos 0 is the plain copy.
                    const int dx = pos / 4, dy = pos % 4;
                    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " (" << dx << "," << dy
                                                    << ") step " << layout.step << " offset " << layout.offset
                                                    << (binary ? " 0/255" : " random"));
                    Dest shape(layout.dstStep);
                    const std::vector<uint8_t> expect = Expected(
                        shape, size.width, size.height, [&](int x, int y) { return mcref::Luma(at, x, y, dx, dy); });
                    ForEachSlot([&](CpuDispatchSlot) {
                        // Made afresh inside the lambda because ForEachSlot runs it several times,
                        // once per stack alignment in each slot. With a shared destination,
                        // correct output from an earlier run could hide a run that writes nothing.
                        Dest dst(layout.dstStep);
                        ASSERT_EQ(InterpolateLuma(plane.origin, plane.step, dst.at(), dst.step, dx, dy, size.width,
                                                  size.height),
                                  PRIM_OK);
                        ASSERT_EQ(dst.bytes, expect);
                    });
                }
            }
        }
    }
    // The SSE slot stays selected until the test ends, so the call below goes through it just
    // before the x87 check. Position (2, 2) takes the path that filters in both directions.
    primtest::ScopedSlot sse(CPU_SLOT_SSE);
    SourcePlane plane(64, 0, 1, false);
    Dest dst(16);
    InterpolateLuma(plane.origin, 64, dst.at(), 16, 2, 2, 16, 16);
    ExpectX87Usable();
}

TEST(InterpolateLuma, KnownSamples) {
    // One 255 pair in a zero row: b = 255 after clipping, j = 199 from the
    // unrounded intermediates (159 from rounded half samples); F = I = 255 gives b = 0.
    struct Case {
        std::vector<int> row;  // row 0, columns -2..3 of the sample
        int dx, dy, expect;
    };
    // With taps 1, -5, 20, 20, -5, 1 the first row sums to 10200, and (10200 + 16) >> 5 = 319
    // clips to 255. The second sums to -2550, which is negative after rounding and clips to 0. For
    // (2, 2) the other rows are zero, so the vertical pass gives 20 * 10200 = 204000, and (204000
    // + 512) >> 10 = 199.
    const Case cases[] = {
        {{0, 0, 255, 255, 0, 0}, 2, 0, 255},
        {{0, 255, 0, 0, 255, 0}, 2, 0, 0},
        {{0, 0, 255, 255, 0, 0}, 2, 2, 199},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> plane(64 * 16, 0);
        uint8_t* origin = plane.data() + 64 * 6 + 16;
        // The table starts at column -2, so entries 2 and 3 are the two samples on either side of
        // the half position. Only dst[0] is compared below; the 4x4 block is simply the smallest
        // size accepted.
        for (int k = 0; k < 6; ++k) origin[k - 2] = static_cast<uint8_t>(c.row[k]);
        ForEachSlot([&](CpuDispatchSlot) {
            uint8_t dst[16 * 4];
            ASSERT_EQ(InterpolateLuma(origin, 64, dst, 16, c.dx, c.dy, 4, 4), PRIM_OK);
            EXPECT_EQ(dst[0], c.expect);
        });
    }
    // The taps sum to 32, so on a flat plane a half sample is (32v + 16) >> 5 = v, and averaging
    // equal samples changes nothing. Each position must hence return v itself; a wrong rounding
    // constant or a saturation in the intermediates shows up at 0 or 255.
    for (int v : {0, 1, 128, 254, 255}) {
        std::vector<uint8_t> plane(64 * 32, static_cast<uint8_t>(v));
        ForEachSlot([&](CpuDispatchSlot) {
            for (int pos = 0; pos < 16; ++pos) {
                std::vector<uint8_t> dst(16 * 16);
                ASSERT_EQ(InterpolateLuma(plane.data() + 64 * 8 + 8, 64, dst.data(), 16, pos / 4, pos % 4, 16, 16),
                          PRIM_OK);
                EXPECT_EQ(dst, std::vector<uint8_t>(256, static_cast<uint8_t>(v)));
            }
        });
    }
}

TEST(InterpolateChroma, EverySlotEqualsTheStandardEquations) {
    std::vector<Size> sizes;
    // All sixteen pairs are expected to work in each slot here, including 2x8 and 8x2, which the
    // SIMD border operations refuse.
    for (int32_t w : {2, 4, 8, 16})
        for (int32_t h : {2, 4, 8, 16}) sizes.push_back({w, h});
    struct Layout {
        int32_t step;
        size_t offset;
    };
    std::vector<Layout> layouts;
    for (size_t offset = 0; offset < 64; ++offset) layouts.push_back({64, offset});
    // A row of width w needs w + 1 columns when dx is not zero. Width 4 at offset 57 reads bytes
    // 57 to 61 and stays in its line, while at offset 60 it reads 60 to 64 and crosses. Step 8 is
    // the smallest the checks accept, so with width 16 the source rows overlap.
    for (size_t offset : {0u, 3u, 57u, 60u, 61u, 63u}) {
        layouts.push_back({72, offset});
        layouts.push_back({128, offset});
        layouts.push_back({8, offset});
    }
    for (const Layout& layout : layouts) {
        SourcePlane plane(layout.step, layout.offset, static_cast<uint32_t>(layout.step + 7 * layout.offset), false);
        const mcref::Sample at = plane.At();
        for (const Size& size : sizes) {
            for (int pos = 0; pos < 64; ++pos) {
                // Chroma fractions are eighths: pos 29 is dx 3, dy 5.
                const int dx = pos / 8, dy = pos % 8;
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " (" << dx << "," << dy
                                                << ") step " << layout.step << " offset " << layout.offset);
                Dest shape(16);
                const std::vector<uint8_t> expect = Expected(
                    shape, size.width, size.height, [&](int x, int y) { return mcref::Chroma(at, x, y, dx, dy); });
                ForEachSlot([&](CpuDispatchSlot) {
                    Dest dst(16);
                    ASSERT_EQ(InterpolateChroma(plane.origin, plane.step, dst.at(), 16, dx, dy, size.width,
                                                size.height),
                              PRIM_OK);
                    ASSERT_EQ(dst.bytes, expect);
                });
            }
        }
    }
    primtest::ScopedSlot sse(CPU_SLOT_SSE);
    SourcePlane plane(64, 0, 1, false);
    Dest dst(16);
    InterpolateChroma(plane.origin, 64, dst.at(), 16, 3, 5, 8, 8);
    ExpectX87Usable();
}

// Both planes at once, each at a place of its own in its 64-byte line (the
// kernels split rows that cross one): each equals the equations; the checks
// of InterpolateChroma, once for both, writing nothing.
TEST(InterpolateChromaPlanes, EachPlaneEqualsTheStandardEquations) {
    for (int32_t step : {64, 72}) {
        for (size_t offset : {0u, 3u, 57u, 61u, 63u}) {
            SourcePlane cb(step, offset, static_cast<uint32_t>(step + offset), false);
            // Cr sits 6 bytes further round the line than Cb: offset 57 pairs with 63, and 61
            // wraps to 3, so one plane can cross a line where the other does not. The different
            // seed makes swapped planes show as a mismatch.
            SourcePlane cr(step, (offset + 6) % 64, static_cast<uint32_t>(step + offset + 100), false);
            const mcref::Sample atCb = cb.At(), atCr = cr.At();
            for (int32_t w : {2, 4, 8, 16}) {
                for (int32_t h : {2, 4, 8, 16}) {
                    for (int pos = 0; pos < 64; ++pos) {
                        const int dx = pos / 8, dy = pos % 8;
                        SCOPED_TRACE(testing::Message() << w << "x" << h << " (" << dx << "," << dy << ") step " << step
                                                        << " offset " << offset);
                        Dest shape(16);
                        const std::vector<uint8_t> expectCb =
                            Expected(shape, w, h, [&](int x, int y) { return mcref::Chroma(atCb, x, y, dx, dy); });
                        const std::vector<uint8_t> expectCr =
                            Expected(shape, w, h, [&](int x, int y) { return mcref::Chroma(atCr, x, y, dx, dy); });
                        ForEachSlot([&](CpuDispatchSlot) {
                            Dest dstCb(16), dstCr(16);
                            const uint8_t* const src[2] = {cb.origin, cr.origin};
                            uint8_t* const dst[2] = {dstCb.at(), dstCr.at()};
                            ASSERT_EQ(InterpolateChromaPlanes(src, step, dst, 16, dx, dy, w, h), PRIM_OK);
                            ASSERT_EQ(dstCb.bytes, expectCb);
                            ASSERT_EQ(dstCr.bytes, expectCr);
                        });
                    }
                }
            }
        }
    }
    SourcePlane plane(64, 0, 1, false);
    ForEachSlot([&](CpuDispatchSlot) {
        Dest a(16), b(16);
        const std::vector<uint8_t> untouched = a.bytes;
        const uint8_t* const src[2] = {plane.origin, plane.origin};
        // The array itself is valid but its second entry is null, so a check of the outer pointer
        // alone, or of the first plane alone, would not pass this case.
        const uint8_t* const oneMissing[2] = {plane.origin, nullptr};
        uint8_t* const dst[2] = {a.at(), b.at()};
        uint8_t* const dstMissing[2] = {a.at(), nullptr};
        EXPECT_EQ(InterpolateChromaPlanes(nullptr, 64, dst, 16, 1, 1, 8, 8), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InterpolateChromaPlanes(oneMissing, 64, dst, 16, 1, 1, 8, 8), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InterpolateChromaPlanes(src, 64, nullptr, 16, 1, 1, 8, 8), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InterpolateChromaPlanes(src, 64, dstMissing, 16, 1, 1, 8, 8), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InterpolateChromaPlanes(src, 4, dst, 16, 1, 1, 8, 8), PRIM_ERR_STEP);
        EXPECT_EQ(InterpolateChromaPlanes(src, 64, dst, 16, 8, 1, 8, 8), PRIM_ERR_SUBPEL_OFFSET);
        EXPECT_EQ(InterpolateChromaPlanes(src, 64, dst, 16, 1, 1, 8, 6), PRIM_ERR_SIZE);
        EXPECT_EQ(InterpolateChromaPlanes(src, 64, dst, 16, 1, 1, 3, 8), PRIM_ERR_SIZE);
        // Compared after the whole series of refused calls, so a write by any one of them is
        // caught, including into the first plane when only the second pointer was missing.
        EXPECT_EQ(a.bytes, untouched);
        EXPECT_EQ(b.bytes, untouched);
    });
}

// A macroblock's two 8x8 blocks into its chroma prediction: Cb's rows then
// Cr's, 16 bytes a row, each equal to the equations and the bytes right of
// the 8 columns untouched, whichever plane's rows cross a 64-byte line (one,
// both or neither) and at extreme samples; the checks, writing nothing.
TEST(InterpolateChromaPlanes8x8, BothPlanesEqualTheStandardEquationsInTheirRows) {
    for (int32_t step : {64, 72}) {
        for (size_t cbOffset : {0u, 3u, 56u, 57u, 63u}) {
            for (size_t crOffset : {0u, 30u, 57u, 62u}) {
                // One pair of offsets uses planes of only 0 and 255; the others use random
                // samples.
                const bool binary = cbOffset == 3u && crOffset == 30u;
                SourcePlane cb(step, cbOffset, static_cast<uint32_t>(step + 7 * cbOffset + crOffset), binary);
                SourcePlane cr(step, crOffset, static_cast<uint32_t>(step + cbOffset + 5 * crOffset + 300), binary);
                const mcref::Sample atCb = cb.At(), atCr = cr.At();
                for (int pos = 0; pos < 64; ++pos) {
                    const int dx = pos / 8, dy = pos % 8;
                    SCOPED_TRACE(testing::Message() << "(" << dx << "," << dy << ") step " << step << " offsets "
                                                    << cbOffset << ", " << crOffset);
                    Dest shape(16);
                    // The image is 8 wide and 16 high: rows 0 to 7 come from Cb and rows 8 to 15
                    // from Cr, so y = 11 is Cr's row 3. The call takes no destination step; the
                    // shape's step of 16 stands for the fixed row distance, and columns 8 to 15
                    // keep the fill.
                    std::vector<uint8_t> expect = Expected(shape, 8, 16, [&](int x, int y) {
                        return y < 8 ? mcref::Chroma(atCb, x, y, dx, dy) : mcref::Chroma(atCr, x, y - 8, dx, dy);
                    });
                    ForEachSlot([&](CpuDispatchSlot) {
                        Dest dst(16);
                        ASSERT_EQ(InterpolateChromaPlanes8x8(cb.origin, cr.origin, step, dst.at(), dx, dy), PRIM_OK);
                        ASSERT_EQ(dst.bytes, expect);
                    });
                }
            }
        }
    }
    SourcePlane plane(64, 0, 1, false);
    ForEachSlot([&](CpuDispatchSlot) {
        Dest a(16);
        const std::vector<uint8_t> untouched = a.bytes;
        EXPECT_EQ(InterpolateChromaPlanes8x8(nullptr, plane.origin, 64, a.at(), 1, 1), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InterpolateChromaPlanes8x8(plane.origin, nullptr, 64, a.at(), 1, 1), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InterpolateChromaPlanes8x8(plane.origin, plane.origin, 64, nullptr, 1, 1), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InterpolateChromaPlanes8x8(plane.origin, plane.origin, 4, a.at(), 1, 1), PRIM_ERR_STEP);
        EXPECT_EQ(InterpolateChromaPlanes8x8(plane.origin, plane.origin, 64, a.at(), 8, 1), PRIM_ERR_SUBPEL_OFFSET);
        EXPECT_EQ(InterpolateChromaPlanes8x8(plane.origin, plane.origin, 64, a.at(), 1, -1), PRIM_ERR_SUBPEL_OFFSET);
        EXPECT_EQ(a.bytes, untouched);
    });
}

// Two reads of both planes averaged: each plane is the rounded average of
// the two reads' blocks by the equations, whatever the fractions (full
// samples, one direction, both) and places in their lines; the checks of
// both reads, writing nothing.
TEST(InterpolateChromaPlanesAveraged, EachPlaneIsTheRoundedAverageOfBothReads) {
    for (int32_t step : {64, 72}) {
        for (size_t offset : {0u, 5u, 57u, 63u}) {
            // The order matters: Cb and Cr of the first read, then Cb and Cr of the second. The
            // same order is used for the source pointers below, so plane p averages entries p and
            // 2 + p. Each has its own line offset and seed, so mixing up two entries changes the
            // result.
            const SourcePlane planes[4] = {
                SourcePlane(step, offset, static_cast<uint32_t>(step + offset), false),
                SourcePlane(step, (offset + 6) % 64, static_cast<uint32_t>(step + offset + 100), false),
                SourcePlane(step, (offset + 29) % 64, static_cast<uint32_t>(step + offset + 200), false),
                SourcePlane(step, (offset + 50) % 64, static_cast<uint32_t>(step + offset + 300), offset == 5u)};
            const mcref::Sample at[4] = {planes[0].At(), planes[1].At(), planes[2].At(), planes[3].At()};
            for (int32_t w : {2, 4, 8, 16}) {
                for (int32_t h : {2, 4, 8, 16}) {
                    for (int k = 0; k < 66; ++k) {
                        // Every first fraction once; both full, and the
                        // second full, at the end.
                        const int first = k < 64 ? k : 0, second = k < 64 ? (k * 37 + 11) % 64 : (k == 64 ? 0 : 9);
                        // Split into dx, dy of the first read, then of the second. Since 37 is
                        // odd, k * 37 + 11 modulo 64 also visits each second fraction once: k = 0
                        // pairs (0, 0) with (1, 3), and k = 17 pairs (2, 1) with (0, 0). After the
                        // loop of 64, k = 64 makes both reads full samples and k = 65 pairs (0, 0)
                        // with (1, 1).
                        const int32_t fractions[4] = {first / 8, first % 8, second / 8, second % 8};
                        SCOPED_TRACE(testing::Message() << w << "x" << h << " (" << fractions[0] << "," << fractions[1]
                                                        << ") and (" << fractions[2] << "," << fractions[3]
                                                        << ") step " << step << " offset " << offset);
                        Dest shape(16);
                        std::vector<uint8_t> expect[2];
                        for (int plane = 0; plane < 2; ++plane)
                            expect[plane] = Expected(shape, w, h, [&](int x, int y) {
                                // Each read is first rounded to a whole sample on its own and only
                                // then averaged, halves going up: 4 and 7 give (4 + 7 + 1) >> 1 =
                                // 6. Summing unrounded products of both reads could differ by one.
                                return (mcref::Chroma(at[plane], x, y, fractions[0], fractions[1]) +
                                        mcref::Chroma(at[2 + plane], x, y, fractions[2], fractions[3]) + 1) >>
                                       1;
                            });
                        ForEachSlot([&](CpuDispatchSlot) {
                            Dest dstCb(16), dstCr(16);
                            const uint8_t* const src[4] = {planes[0].origin, planes[1].origin, planes[2].origin,
                                                           planes[3].origin};
                            uint8_t* const dst[2] = {dstCb.at(), dstCr.at()};
                            ASSERT_EQ(InterpolateChromaPlanesAveraged(src, step, dst, 16, fractions, w, h), PRIM_OK);
                            ASSERT_EQ(dstCb.bytes, expect[0]);
                            ASSERT_EQ(dstCr.bytes, expect[1]);
                        });
                    }
                }
            }
        }
    }
    SourcePlane plane(64, 0, 1, false);
    ForEachSlot([&](CpuDispatchSlot) {
        Dest a(16), b(16);
        const std::vector<uint8_t> untouched = a.bytes;
        const uint8_t* const src[4] = {plane.origin, plane.origin, plane.origin, plane.origin};
        const uint8_t* const lastMissing[4] = {plane.origin, plane.origin, plane.origin, nullptr};
        uint8_t* const dst[2] = {a.at(), b.at()};
        uint8_t* const dstMissing[2] = {a.at(), nullptr};
        // In secondOff only the last value, the second read's dy, is out of range, so the case
        // fails unless both pairs of fractions are checked.
        const int32_t fractions[4] = {1, 1, 2, 3}, secondOff[4] = {1, 1, 2, 8};
        EXPECT_EQ(InterpolateChromaPlanesAveraged(nullptr, 64, dst, 16, fractions, 8, 8), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InterpolateChromaPlanesAveraged(lastMissing, 64, dst, 16, fractions, 8, 8), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InterpolateChromaPlanesAveraged(src, 64, dstMissing, 16, fractions, 8, 8), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InterpolateChromaPlanesAveraged(src, 64, dst, 16, nullptr, 8, 8), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InterpolateChromaPlanesAveraged(src, 4, dst, 16, fractions, 8, 8), PRIM_ERR_STEP);
        EXPECT_EQ(InterpolateChromaPlanesAveraged(src, 64, dst, 16, secondOff, 8, 8), PRIM_ERR_SUBPEL_OFFSET);
        EXPECT_EQ(InterpolateChromaPlanesAveraged(src, 64, dst, 16, fractions, 8, 6), PRIM_ERR_SIZE);
        EXPECT_EQ(a.bytes, untouched);
        EXPECT_EQ(b.bytes, untouched);
    });
}

TEST(InterpolateChroma, KnownSample) {
    // A = 0, B = C = D = 255 at (7, 7): (7*255 + 7*255 + 49*255 + 32) >> 6.
    std::vector<uint8_t> plane(64 * 8, 255);
    // This is sample A, whose weight at (7, 7) is just (8 - 7) * (8 - 7) = 1 of 64. The sum is 63
    // * 255 + 32 = 16097, and shifting by 6 gives 251, so swapped weights would be plain to see.
    plane[64 * 2 + 8] = 0;
    ForEachSlot([&](CpuDispatchSlot) {
        uint8_t dst[16 * 2];
        ASSERT_EQ(InterpolateChroma(plane.data() + 64 * 2 + 8, 64, dst, 16, 7, 7, 2, 2), PRIM_OK);
        EXPECT_EQ(dst[0], 251);
    });
}

// One call and its expected status. The null flags replace a pointer while the other arguments
// keep their listed values, so a row can break several rules at once and show which check comes
// first.
struct CheckCase {
    const char* what;
    bool nullSrc, nullDst;
    int32_t srcStep, dstStep, dx, dy, width, height;
    PrimStatus expect;
};

// Runs each case in every slot; a call that fails must leave the destination
// untouched.
template <typename Operation, size_t N>
void RunCheckCases(Operation operation, const CheckCase (&cases)[N]) {
    // The block starts at row 8, column 8, which leaves room for the filter reach in the cases
    // that succeed.
    std::vector<uint8_t> plane(64 * 32, 7);
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        ForEachSlot([&](CpuDispatchSlot) {
            std::vector<uint8_t> dst(16 * 20, kUntouched);
            EXPECT_EQ(operation(c.nullSrc ? nullptr : plane.data() + 64 * 8 + 8, c.srcStep,
                                c.nullDst ? nullptr : dst.data(), c.dstStep, c.dx, c.dy, c.width, c.height),
                      c.expect);
            if (c.expect != PRIM_OK) {
                EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), kUntouched));
            }
        });
    }
}

TEST(InterpolateLuma, ArgumentChecksInOrder) {
    // The rows fix the order null pointers, steps, fractions, sizes. In "steps before offsets" the
    // source step 3 is below width 4 and dx is 4 too, and the step error must win. Sizes are
    // judged as pairs: 4 and 16 are each valid, but 4x16 and 16x4 are refused.
    const CheckCase cases[] = {
        {"valid", false, false, 64, 16, 1, 2, 8, 8, PRIM_OK},
        {"null source", true, false, 64, 16, 1, 2, 8, 8, PRIM_ERR_NULL_POINTER},
        {"null destination beats all", false, true, 1, 1, 9, 9, 5, 5, PRIM_ERR_NULL_POINTER},
        {"steps before sizes", false, false, 64, 64, 0, 0, 100, 8, PRIM_ERR_STEP},
        {"destination step below width", false, false, 64, 7, 0, 0, 8, 8, PRIM_ERR_STEP},
        {"steps before offsets", false, false, 3, 16, 4, 0, 4, 4, PRIM_ERR_STEP},
        {"dx 4", false, false, 64, 16, 4, 0, 8, 8, PRIM_ERR_SUBPEL_OFFSET},
        {"dy -1", false, false, 64, 16, 0, -1, 8, 8, PRIM_ERR_SUBPEL_OFFSET},
        {"offsets before sizes", false, false, 64, 16, 0, 4, 5, 5, PRIM_ERR_SUBPEL_OFFSET},
        {"height 2", false, false, 64, 16, 0, 0, 8, 2, PRIM_ERR_SIZE},
        {"width 2", false, false, 64, 16, 0, 0, 2, 8, PRIM_ERR_SIZE},
        {"4x16", false, false, 64, 16, 0, 0, 4, 16, PRIM_ERR_SIZE},
        {"16x4", false, false, 64, 16, 2, 2, 16, 4, PRIM_ERR_SIZE},
        {"4x8", false, false, 64, 16, 2, 2, 4, 8, PRIM_OK},
        {"8x4", false, false, 64, 16, 2, 2, 8, 4, PRIM_OK},
    };
    RunCheckCases(InterpolateLuma, cases);
}

TEST(InterpolateChroma, ArgumentChecksInOrder) {
    // Unlike luma, the step limit does not follow the width: a step of 7 fails even for width 2,
    // while a source step of 8 passes for width 16. Width and height are checked separately, so
    // 2x16 is accepted.
    const CheckCase cases[] = {
        {"valid", false, false, 64, 16, 7, 7, 8, 8, PRIM_OK},
        {"null source", true, false, 64, 16, 1, 2, 8, 8, PRIM_ERR_NULL_POINTER},
        {"null destination beats all", false, true, 1, 1, 9, 9, 5, 5, PRIM_ERR_NULL_POINTER},
        {"source step 7 with width 2", false, false, 7, 16, 0, 0, 2, 2, PRIM_ERR_STEP},
        {"destination step 7", false, false, 64, 7, 0, 0, 2, 2, PRIM_ERR_STEP},
        {"step 8 with width 16", false, false, 8, 16, 1, 1, 16, 2, PRIM_OK},
        {"dx 8", false, false, 64, 16, 8, 0, 8, 8, PRIM_ERR_SUBPEL_OFFSET},
        {"offsets before sizes", false, false, 64, 16, -1, 0, 3, 3, PRIM_ERR_SUBPEL_OFFSET},
        {"height 3", false, false, 64, 16, 0, 0, 8, 3, PRIM_ERR_SIZE},
        {"width 12", false, false, 64, 16, 0, 0, 12, 8, PRIM_ERR_SIZE},
        {"2x16", false, false, 64, 16, 3, 3, 2, 16, PRIM_OK},
    };
    RunCheckCases(InterpolateChroma, cases);
}

// The reach ends on the last byte before a guard page, or starts on the
// first byte after one; any read beyond it faults.
TEST(Interpolate, ReadsStayInsideTheReach) {
    for (int32_t step : {64, 72}) {
        for (bool front : {false, true}) {
            for (const Size& size : kLumaSizes) {
                for (int pos = 0; pos < 16; ++pos) {
                    const int dx = pos / 4, dy = pos % 4;
                    // The luma filter reaches 2 samples before and 3 after the block in both
                    // directions, hence 5 more rows and columns. The last row is allotted only its
                    // span, not a full step: 16x16 at step 64 takes 20 * 64 + 21 = 1301 bytes, and
                    // the final byte is the bottom right corner of the reach.
                    const int32_t rows = size.height + 5, span = size.width + 5;
                    testsupport::GuardedBuffer buffer(static_cast<size_t>(rows - 1) * step + span, front);
                    primtest::FillRandom(buffer.data(), buffer.size(), 3);
                    const uint8_t* origin = buffer.data() + 2 * step + 2;
                    SCOPED_TRACE(testing::Message() << "luma " << size.width << "x" << size.height << " (" << dx
                                                    << "," << dy << ") step " << step << (front ? " front" : " end"));
                    ForEachSlot([&](CpuDispatchSlot) {
                        uint8_t dst[16 * 16];
                        // Only the status is checked, as values are covered elsewhere; what
                        // matters here is that the call returns without a fault.
                        EXPECT_EQ(InterpolateLuma(origin, step, dst, 16, dx, dy, size.width, size.height), PRIM_OK);
                    });
                }
            }
            for (int32_t w : {2, 4, 8, 16}) {
                for (int32_t h : {2, 4, 8, 16}) {
                    for (int pos : {0, 3, 24, 27}) {
                        // The line-split kernels read whole aligned words of the lines a row touches.
                        for (int32_t shift : {0, 3, 7}) {
                            const int dx = pos / 8, dy = pos % 8;
                            // Chroma reads one row and one column more than the block, so the last
                            // byte needed is at h * step + shift + w, the end of this buffer. The
                            // shift moves the origin off an aligned address; an aligned word lies
                            // within one page, so reading the whole word around a needed byte does
                            // not touch the guard page.
                            testsupport::GuardedBuffer buffer(static_cast<size_t>(h) * step + w + 1 + shift, front);
                            primtest::FillRandom(buffer.data(), buffer.size(), 4);
                            const uint8_t* origin = buffer.data() + shift;
                            SCOPED_TRACE(testing::Message() << "chroma " << w << "x" << h << " (" << dx << "," << dy
                                                            << ") shift " << shift);
                            ForEachSlot([&](CpuDispatchSlot) {
                                uint8_t dst[16 * 16];
                                EXPECT_EQ(InterpolateChroma(origin, step, dst, 16, dx, dy, w, h), PRIM_OK);
                            });
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
