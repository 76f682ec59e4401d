// The super-sampling (area-averaging) downscale of every slot: argument
// checks, worked examples, Generic against an exact area-average model, the
// SIMD slots against Generic, guard pages where a result size is raised to 1,
// planar calls and allocation failure.
#include "PrimitiveTestHarness.h"

#include "resize/ResizePlane.h"
#include "resize/ResizeWorkMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using primtest::ForEachSlot;

using SuperEntry = PrimStatus (*)(RESIZE_PLANE_ARGS, RESIZE_SUPER_TAIL);
// Indexed directly by CpuDispatchSlot, so the entries must stay in the order of that enum's
// values.
const SuperEntry kSuper[kCpuSlotCount] = {ResizeSuperSample_Generic, ResizeSuperSample_SSE, ResizeSuperSample_SSE2,
                                          ResizeSuperSample_SSE3};

// Describes one pixel format as the engine's arguments express it. Stride is the distance between
// neighbouring pixels in elements, Processed the number of those elements that get written. They
// differ for three of four channels: stride 4, processed 3, and the fourth element must survive.
struct Format {
    int32_t dataType, layout, channelCount, planar;
    int32_t ElementSize() const { return dataType == RESIZE_TYPE_U8 ? 1 : dataType == RESIZE_TYPE_U16 ? 2 : 4; }
    int32_t Planes() const { return planar ? (layout == RESIZE_LAYOUT_C3 ? 3 : 4) : 1; }
    int32_t Stride() const { return planar ? 1 : channelCount; }
    int32_t Processed() const { return planar ? 1 : layout == RESIZE_LAYOUT_C1 ? 1 : layout == RESIZE_LAYOUT_C4 ? 4 : 3; }
};
// Planar entries pass a channel count of 0, and their plane count comes from the layout alone.
// Layout C3 appears with both 3 and 4 interleaved channels, the latter for the untouched fourth
// value.
const Format kFormats[] = {
    {RESIZE_TYPE_U8, RESIZE_LAYOUT_C1, 1, 0},  {RESIZE_TYPE_U8, RESIZE_LAYOUT_C4, 4, 0},
    {RESIZE_TYPE_U8, RESIZE_LAYOUT_C3, 3, 0},  {RESIZE_TYPE_U8, RESIZE_LAYOUT_C3, 4, 0},
    {RESIZE_TYPE_U8, RESIZE_LAYOUT_C3, 0, 1},  {RESIZE_TYPE_U8, RESIZE_LAYOUT_C4, 0, 1},
    {RESIZE_TYPE_U16, RESIZE_LAYOUT_C1, 1, 0}, {RESIZE_TYPE_U16, RESIZE_LAYOUT_C4, 4, 0},
    {RESIZE_TYPE_U16, RESIZE_LAYOUT_C3, 4, 0}, {RESIZE_TYPE_F32, RESIZE_LAYOUT_C1, 1, 0},
    {RESIZE_TYPE_F32, RESIZE_LAYOUT_C4, 4, 0}, {RESIZE_TYPE_F32, RESIZE_LAYOUT_C3, 3, 0},
    {RESIZE_TYPE_F32, RESIZE_LAYOUT_C3, 0, 1},
};

// Planes of elements held as doubles for the model, stored in the format.
struct Image {
    // Decides how Element, Get and Set interpret the bytes. Changing it later does not reallocate
    // the planes.
    Format f;
    int32_t width, height, step;  // step in bytes
    std::vector<std::vector<uint8_t>> planes;
    std::vector<uint8_t*> pointers;
    // With seed 0 each plane keeps the fill byte throughout; otherwise the pixels get repeatable
    // pseudo-random values and the four padding elements at each row's end keep the fill.
    Image(const Format& f_, int32_t w, int32_t h, uint32_t seed, uint8_t fill = 0)
        : f(f_), width(w), height(h), step(w * f_.Stride() * f_.ElementSize() + 4 * f_.ElementSize()) {
        for (int32_t k = 0; k < f.Planes(); ++k) {
            planes.emplace_back(static_cast<size_t>(step) * h, fill);
            if (seed) {
                uint32_t s = seed * 2654435761u + k;
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w * f.Stride(); ++x) {
                        s = s * 1103515245u + 12345u;
                        // The low bits of such a generator repeat after short periods, so they are
                        // shifted out.
                        const uint32_t v = s >> 8;
                        // Float samples run from -1000 to 1499.875 in steps of 1/8, which float
                        // holds exactly, so the stored picture itself carries no rounding error.
                        Set(k, y, x, f.dataType == RESIZE_TYPE_U8    ? v % 256
                                     : f.dataType == RESIZE_TYPE_U16 ? v % 65536
                                                                     : (v % 20000) / 8.0 - 1000.0);
                    }
            }
        }
        // These pointers lead into this object's own planes. They hold only while those buffers
        // are not reallocated, so tests that reuse an image refill its bytes in place.
        for (auto& p : planes) pointers.push_back(p.data());
    }
    // Here e counts elements, not pixels: callers multiply the column by Stride and add the
    // channel.
    uint8_t* Element(int32_t plane, int32_t y, int32_t e) {
        return planes[plane].data() + static_cast<size_t>(y) * step + static_cast<size_t>(e) * f.ElementSize();
    }
    double Get(int32_t plane, int32_t y, int32_t e) {
        uint8_t* p = Element(plane, y, e);
        if (f.dataType == RESIZE_TYPE_U8) return *p;
        if (f.dataType == RESIZE_TYPE_U16) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    // The conversion truncates and does not clamp, so integer formats need a value already within
    // range.
    void Set(int32_t plane, int32_t y, int32_t e, double value) {
        uint8_t* p = Element(plane, y, e);
        if (f.dataType == RESIZE_TYPE_U8) *p = static_cast<uint8_t>(value);
        else if (f.dataType == RESIZE_TYPE_U16) {
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(p, &v, 2);
        } else {
            const float v = static_cast<float>(value);
            std::memcpy(p, &v, 4);
        }
    }
    // A planar call takes the address of an array of plane pointers, passed through the same byte
    // pointer parameter; an interleaved one takes the pixels themselves.
    uint8_t* Arg() { return f.planar ? reinterpret_cast<uint8_t*>(pointers.data()) : planes[0].data(); }
};

// dstWidth and dstHeight are upper limits, not the result size, which follows from the rectangle
// and the factors: 25 columns at 0.4 give 10, whatever room is left up to 40.
struct Call {
    int32_t srcWidth, srcHeight;
    PrimRect rect;
    int32_t dstWidth, dstHeight;
    double xf, yf;
};

// Channel count, layout, type and planarity come from the source image alone, so the destination
// must have been allocated to match.
PrimStatus Super(CpuDispatchSlot slot, Image& s, const Call& c, Image& d) {
    return kSuper[slot](s.Arg(), c.srcWidth, c.srcHeight, s.step, c.rect, d.Arg(), d.step, c.dstWidth, c.dstHeight,
                        c.xf, c.yf, s.f.channelCount, s.f.layout, s.f.dataType, s.f.planar);
}

// Exact area average: destination pixel q covers [q rx, (q + 1) rx) of the
// rectangle. Where a result raised to 1 spans more than the rectangle, the
// last row and column stand in for what lies beyond it.
double CoveredFraction(double lo, double hi, int32_t i) {
    // The overlap of [lo, hi) with pixel i, which covers [i, i + 1). For the range [2.5, 5) pixel
    // 2 yields 0.5 and pixels 3 and 4 yield 1 each.
    const double a = std::max(lo, double(i)), b = std::min(hi, double(i + 1));
    return b > a ? b - a : 0.0;
}

// Returns the weighted sum over the covered pixels, not yet the average: the caller multiplies by
// xf * yf, the inverse of the covered area.
double ModelAverage(Image& s, const Call& c, int32_t plane, int32_t j, int32_t q, int32_t ch, bool* integral) {
    const int32_t rw = std::min(c.rect.width, c.srcWidth - c.rect.x), rh = std::min(c.rect.height, c.srcHeight - c.rect.y);
    const long double rx = 1.0L / c.xf, ry = 1.0L / c.yf;
    // The number of source columns that may be read. A 40 column rectangle at 0.7 with a 7 column
    // destination gives int(8 / 0.7) + 1 = 12; for a width of 4 at 0.125 the estimate of 17 is cut
    // to 4.
    const int32_t n = std::min(static_cast<int32_t>((std::min(c.dstWidth, std::max(1, int32_t(rw * c.xf + 1e-7))) + 1) *
                                                    (1.0 / c.xf)) + 1, rw);
    long double sum = 0;
    *integral = rx == std::floor(rx) && ry == std::floor(ry);
    // The loops start at the pixel containing the lower edge and run while a pixel begins before
    // the upper one. With rx 2.5, destination column 1 visits columns 2, 3 and 4 with weights 0.5,
    // 1 and 1.
    for (int32_t y = static_cast<int32_t>(std::floor(j * ry)); y < (j + 1) * ry; ++y)
        for (int32_t x = static_cast<int32_t>(std::floor(q * rx)); x < (q + 1) * rx; ++x) {
            const double w = CoveredFraction(double(q * rx), double((q + 1) * rx), x) *
                             CoveredFraction(double(j * ry), double((j + 1) * ry), y);
            if (w < 1e-6) continue;  // a sliver the walk drops by its tolerance
            // Width 4 at 0.125 makes one destination pixel span 8 columns. Columns 4 to 7 then
            // read column 3, which counts five times in all.
            const int32_t sx = std::min(x, n - 1), sy = std::min(y, rh - 1);
            sum += w * s.Get(plane, c.rect.y + sy, (c.rect.x + sx) * s.f.Stride() + ch);
        }
    return static_cast<double>(sum);
}

// A new entry must not come out empty: the tests expect PRIM_OK and raise a size of 0 to 1,
// whereas the engine rejects a width of 3 at 1/8.
const Call kCalls[] = {
    {16, 12, {0, 0, 16, 12}, 40, 40, 0.5, 0.5},             // integral
    {150, 10, {0, 0, 150, 10}, 40, 40, 0.25, 0.5},          // integral, four columns, partial last block
    {30, 27, {2, 3, 25, 24}, 40, 40, 1.0 / 3, 0.25},         // integral, rectangle inside
    {25, 20, {0, 0, 25, 20}, 40, 40, 0.4, 1.0},              // fractional x
    {20, 21, {0, 0, 20, 21}, 40, 40, 0.5, 2.0 / 3},          // fractional y
    {37, 33, {1, 2, 35, 30}, 40, 40, 0.3, 0.45},             // fractional both
    {98, 4, {0, 0, 98, 4}, 40, 40, 2.0 / 98, 1.0},           // rx just above 49
    {40, 30, {0, 0, 40, 30}, 7, 5, 0.7, 0.9},                // clamped by the destination
    {4, 4, {0, 0, 4, 4}, 40, 40, 0.125, 0.125},              // both raised to 1
    {13, 40, {0, 0, 13, 40}, 40, 40, 0.07, 0.1},             // width raised to 1
};

TEST(ResizeSuperSampleTest, GenericMatchesExactAreaAverage) {
    for (const Format& f : kFormats)
        for (const Call& c : kCalls) {
            SCOPED_TRACE(testing::Message() << "type " << f.dataType << " layout " << f.layout << " n "
                                            << f.channelCount << " planar " << f.planar << " source " << c.srcWidth
                                            << "x" << c.srcHeight << " factors " << c.xf << ", " << c.yf);
            // The destination starts as 0xee in every byte, so whatever the call leaves alone can
            // be recognised afterwards.
            Image src(f, c.srcWidth, c.srcHeight, 17), dst(f, c.dstWidth, c.dstHeight, 0, 0xee);
            ASSERT_EQ(PRIM_OK, Super(CPU_SLOT_GENERIC, src, c, dst));
            const int32_t rw = std::min(c.rect.width, c.srcWidth - c.rect.x);
            const int32_t rh = std::min(c.rect.height, c.srcHeight - c.rect.y);
            // The 1e-7 makes up for products that fall just short of a whole number: 98 * (2.0 /
            // 98) comes out slightly below 2 in double and would otherwise be cut to 1.
            const int32_t w = std::min(c.dstWidth, std::max(1, int32_t(rw * c.xf + 1e-7)));
            const int32_t h = std::min(c.dstHeight, std::max(1, int32_t(rh * c.yf + 1e-7)));
            for (int32_t k = 0; k < f.Planes(); ++k)
                for (int32_t j = 0; j < c.dstHeight; ++j)
                    for (int32_t q = 0; q < c.dstWidth; ++q)
                        for (int32_t ch = 0; ch < f.Stride(); ++ch) {
                            const uint8_t* out = dst.Element(k, j, q * f.Stride() + ch);
                            // Outside the result, and in channels that are not processed, every
                            // byte of the element must still be the fill.
                            if (j >= h || q >= w || ch >= f.Processed()) {
                                for (int32_t b = 0; b < f.ElementSize(); ++b) ASSERT_EQ(0xee, out[b]);
                                continue;
                            }
                            bool integral = false;
                            const double avg = ModelAverage(src, c, k, j, q, ch, &integral) * c.xf * c.yf;
                            const double got = dst.Get(k, j, q * f.Stride() + ch);
                            // Three strengths of check. Floats get an absolute plus a relative
                            // tolerance. Whole-number ratios give exact integer sums, so the
                            // half-up result must match exactly. With fractional ratios a tie may
                            // fall either way, so any value within half a level, plus a little
                            // slack, will do.
                            if (f.dataType == RESIZE_TYPE_F32)
                                ASSERT_NEAR(avg, got, 1e-3 + 1e-5 * std::fabs(avg)) << j << "," << q;
                            else if (integral)
                                ASSERT_EQ(std::trunc(avg + 0.5), got) << j << "," << q;
                            else
                                ASSERT_LE(std::fabs(avg - got), 0.5 + 1e-3) << j << "," << q;
                        }
        }
}

TEST(ResizeSuperSampleTest, EverySlotMatchesGeneric) {
    for (const Format& f : kFormats)
        for (const Call& c : kCalls) {
            SCOPED_TRACE(testing::Message() << "type " << f.dataType << " layout " << f.layout << " planar "
                                            << f.planar << " factors " << c.xf << ", " << c.yf);
            Image src(f, c.srcWidth, c.srcHeight, 23), expected(f, c.dstWidth, c.dstHeight, 0, 0xee);
            ASSERT_EQ(PRIM_OK, Super(CPU_SLOT_GENERIC, src, c, expected));
            // Worked out in double on purpose of the comparison: 1.0 / (1.0 / 3) comes back as
            // exactly 3.0, so the one-third call also counts as whole-number and must match byte
            // for byte.
            const bool integerSums = f.dataType != RESIZE_TYPE_F32 && 1.0 / c.xf == std::floor(1.0 / c.xf) &&
                                     1.0 / c.yf == std::floor(1.0 / c.yf);
            ForEachSlot([&](CpuDispatchSlot slot) {
                Image dst(f, c.dstWidth, c.dstHeight, 0, 0xee);
                ASSERT_EQ(PRIM_OK, Super(slot, src, c, dst));
                // Integer sums are exact in every slot; the SSE3 slot computes
                // what the SSE2 slot does; float sums of the SIMD slots round
                // at other points, so they agree with Generic only closely.
                if (integerSums || slot == CPU_SLOT_GENERIC) {
                    // Compares whole buffers, so the row padding and the pixels beyond the result
                    // are covered too. The return below ends only this slot's turn.
                    ASSERT_EQ(expected.planes, dst.planes);
                    return;
                }
                if (slot == CPU_SLOT_SSE3) {
                    // Same destination address: float outputs depend on it.
                    const auto sse3 = dst.planes;
                    // Refilling keeps the allocation, and with it the alignment. Afterwards dst
                    // holds the SSE2 result, which has just been shown equal to the SSE3 one, so
                    // the loop below still speaks for both.
                    for (auto& p : dst.planes) std::fill(p.begin(), p.end(), 0xee);
                    ASSERT_EQ(PRIM_OK, Super(CPU_SLOT_SSE2, src, c, dst));
                    ASSERT_EQ(sse3, dst.planes);
                }
                for (int32_t k = 0; k < f.Planes(); ++k)
                    for (int32_t y = 0; y < c.dstHeight; ++y)
                        for (int32_t e = 0; e < c.dstWidth * f.Stride(); ++e) {
                            // Integer outputs may differ by one level, since a sum near a tie can
                            // round either way; floats are held to a relative error of about 1e-4.
                            const double a = expected.Get(k, y, e), b = dst.Get(k, y, e);
                            ASSERT_LE(std::fabs(a - b), f.dataType == RESIZE_TYPE_F32 ? 1e-4 * (1 + std::fabs(a)) : 1.0)
                                << y << "," << e;
                        }
            });
        }
}

// Where the SIMD slots round: single-precision running sums, the order of the
// 4-lane partial sums, the double-precision tail of the one-channel float
// kernel, and float outputs whose vector blocks use the area factor rounded
// to float.
TEST(ResizeSuperSampleTest, SimdSlotsRoundAtTheirOwnPoints) {
    const Format u8 = {RESIZE_TYPE_U8, RESIZE_LAYOUT_C1, 1, 0};
    const Format f32 = {RESIZE_TYPE_F32, RESIZE_LAYOUT_C1, 1, 0};
    {
        SCOPED_TRACE("an exact average of 74.5");
        Image src(u8, 7, 1, 0);
        // Destination column 2 covers [2.857, 4.286): 214 / 7 + 67 + 31 * 2 / 7 = 745 / 7, and
        // times 0.7 that is exactly 74.5. Double sums round it up to 75, while single-precision
        // sums land just below and give 74.
        const double row[] = {166, 132, 214, 67, 31, 181, 234};
        for (int x = 0; x < 7; ++x) src.Set(0, 0, x, row[x]);
        ForEachSlot([&](CpuDispatchSlot slot) {
            Image dst(u8, 4, 1, 0, 0xee);
            ASSERT_EQ(PRIM_OK, Super(slot, src, {7, 1, {0, 0, 7, 1}, 4, 1, 0.7, 1.0}, dst));
            const double expected[] = {156, 181, slot == CPU_SLOT_GENERIC ? 75.0 : 74.0, 106};
            for (int q = 0; q < 4; ++q) EXPECT_EQ(expected[q], dst.Get(0, 0, q)) << q;
        });
    }
    {
        SCOPED_TRACE("runs of 16 in two 4-lane partial sums");
        Image src(f32, 32, 1, 0);
        // In float, 2^24 + 1 rounds back to 2^24. With two partial sums the lane holding the large
        // value adds only one 1, so one of fifteen is lost and 2^24 + 14 = 16777230 remains. A
        // single 4-lane sum would lose three and give 2^24 + 12.
        for (int x = 0; x < 32; ++x) src.Set(0, 0, x, x % 16 == 0 ? 16777216.0 : 1.0);
        ForEachSlot([&](CpuDispatchSlot slot) {
            Image dst(f32, 2, 1, 0);
            ASSERT_EQ(PRIM_OK, Super(slot, src, {32, 1, {0, 0, 32, 1}, 2, 1, 1.0 / 16, 1.0}, dst));
            // Generic sums in double: 2^24 + 15 is stored as 2^24 + 16.
            const double expected = slot == CPU_SLOT_GENERIC ? 16777232.0 / 16 : 16777230.0 / 16;
            EXPECT_EQ(expected, dst.Get(0, 0, 0));
            EXPECT_EQ(expected, dst.Get(0, 0, 1));
        });
    }
    // With N = 20 columns 16 to 19 form the tail; with N = 12 there is no full block of 16, so
    // every column does.
    for (int32_t n : {20, 12}) {
        SCOPED_TRACE(testing::Message() << "kernel tail, N = " << n);
        Image src(f32, n, 4, 0);
        // Added row by row in float, the three ones vanish and 2^24 / 4 = 4194304 remains. In
        // double the sum is 2^24 + 3, a quarter of which is 4194304.75; float has steps of 0.5
        // there, and the tie goes to 4194305.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < n; ++x) src.Set(0, y, x, y == 0 ? 16777216.0 : 1.0);
        ForEachSlot([&](CpuDispatchSlot slot) {
            Image dst(f32, n, 1, 0);
            ASSERT_EQ(PRIM_OK, Super(slot, src, {n, 4, {0, 0, n, 4}, n, 1, 1.0, 0.25}, dst));
            const bool tailSlot = slot == CPU_SLOT_SSE2 || slot == CPU_SLOT_SSE3;
            for (int x = 0; x < n; ++x)
                EXPECT_EQ(tailSlot && x >= n / 16 * 16 ? 4194305.0 : 4194304.0, dst.Get(0, 0, x)) << x;
        });
    }
    for (size_t offset : {8, 0, 1}) {
        SCOPED_TRACE(testing::Message() << "float output row " << offset << " bytes past a 16-byte boundary");
        Image src(f32, 40, 5, 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 40; ++x) src.Set(0, y, x, (x * 7 + y * 3) % 11);
        ForEachSlot([&](CpuDispatchSlot slot) {
            std::vector<uint8_t> storage(20 * 4 + 64);
            // Rounds up to the next 16-byte boundary, at most 15 bytes on, then adds the offset.
            // With up to 8 more and 80 bytes of output, the row stays inside the 144 bytes of
            // storage.
            uint8_t* row = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16 + offset;
            // Calls the entry directly because an Image cannot place its row at a chosen address.
            ASSERT_EQ(PRIM_OK, kSuper[slot](src.Arg(), 40, 5, src.step, {0, 0, 40, 5}, row, 80, 20, 1, 0.5, 0.2, 1,
                                            RESIZE_LAYOUT_C1, RESIZE_TYPE_F32, 0));
            int differing = 0;
            for (int q = 0; q < 20; ++q) {
                // Ten whole numbers from 0 to 10 sum to at most 100, exact in float as well as
                // double, so only the final multiplication can tell the two forms apart.
                double sum = 0;
                for (int y = 0; y < 5; ++y) sum += src.Get(0, y, 2 * q) + src.Get(0, y, 2 * q + 1);
                const float scalar = static_cast<float>(sum * (0.5 * 0.2));
                // Double holds the product of two floats exactly, so this cast rounds once, just
                // as a single-precision multiplication would.
                const float vector = static_cast<float>(sum * static_cast<float>(0.5 * 0.2));
                differing += scalar != vector;
                // On a boundary: outputs 0-15 in vector form; 8 bytes past: 2-17;
                // an odd address: none.
                const int begin = offset == 8 ? 2 : 0, end = offset == 8 ? 18 : offset == 0 ? 16 : 0;
                // From 8 bytes past a boundary, two 4-byte outputs reach the next one; of the 18
                // left, 16 fill a vector block and two are scalar. From an odd address, steps of 4
                // never reach a boundary.
                const bool inVector = slot != CPU_SLOT_GENERIC && q >= begin && q < end;
                float got;
                std::memcpy(&got, row + 4 * q, 4);
                EXPECT_EQ(inVector ? vector : scalar, got) << q;
            }
            // Guards the test itself: if both factors gave the same floats everywhere, the check
            // above could not show which form was used.
            EXPECT_GT(differing, 0);
        });
    }
}

// One-row and one-column pictures of the worked examples.
TEST(ResizeSuperSampleTest, WorkedExamples) {
    const Format u8 = {RESIZE_TYPE_U8, RESIZE_LAYOUT_C1, 1, 0};
    struct Case {
        const char* name;
        int32_t w, h;
        std::vector<double> samples;
        double xf, yf;
        std::vector<double> expected;
    };
    // The last case in numbers: (30 + 30) * 2/3 = 40, (30 + 90) * 2/3 = 80, (120 + 75) * 2/3 = 130
    // and (75 + 180) * 2/3 = 170.
    const Case cases[] = {
        {"2x2 mean 1.75 rounds to 2", 2, 2, {1, 2, 2, 2}, 0.5, 0.5, {2}},
        {"2x2 mean 1.5 rounds half up", 2, 2, {1, 1, 2, 2}, 0.5, 0.5, {2}},
        {"constant 255 stays 255", 4, 2, {255, 255, 255, 255, 255, 255, 255, 255}, 0.5, 0.5, {255, 255}},
        // rx 2.5: (c0 + c1 + c2 / 2) 0.4, (c2 / 2 + c3 + c4) 0.4, ...
        {"rx 2.5 takes half columns", 10, 1, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 0.4, 1.0, {18, 42, 68, 92}},
        // ry 1.5: r0 + r1 / 2, r1 / 2 + r2, r3 + r4 / 2 (times 2/3)
        {"ry 1.5 takes half rows", 1, 6, {30, 60, 90, 120, 150, 180}, 1.0, 2.0 / 3, {40, 80, 130, 170}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image src(u8, c.w, c.h, 0);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) src.Set(0, y, x, c.samples[y * c.w + x]);
        ForEachSlot([&](CpuDispatchSlot slot) {
            Image dst(u8, 8, 8, 0, 0xee);
            ASSERT_EQ(PRIM_OK, Super(slot, src, {c.w, c.h, {0, 0, c.w, c.h}, 8, 8, c.xf, c.yf}, dst));
            for (size_t i = 0; i < c.expected.size(); ++i) {
                // Each result is one row or one column, so the expected list runs down the picture
                // for a source one pixel wide and across it otherwise.
                const bool column = c.w == 1;
                EXPECT_EQ(c.expected[i], dst.Get(0, column ? int32_t(i) : 0, column ? 0 : int32_t(i))) << i;
            }
        });
    }
    // Negative float samples average like any others.
    const Format f32 = {RESIZE_TYPE_F32, RESIZE_LAYOUT_C1, 1, 0};
    Image src(f32, 2, 2, 0);
    // The sum is -8, and a quarter of it is -2, which float represents exactly.
    const double values[] = {-1.5, -2.5, 4.0, -8.0};
    for (int i = 0; i < 4; ++i) src.Set(0, i / 2, i % 2, values[i]);
    ForEachSlot([&](CpuDispatchSlot slot) {
        Image dst(f32, 1, 1, 0);
        ASSERT_EQ(PRIM_OK, Super(slot, src, {2, 2, {0, 0, 2, 2}, 1, 1, 0.5, 0.5}, dst));
        EXPECT_EQ(-2.0, dst.Get(0, 0, 0));
    });
}

TEST(ResizeSuperSampleTest, StatusCodesInOrderAndNothingWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool nullSrc;
        int32_t srcWidth;
        PrimRect rect;
        int32_t dstWidth;
        double xf, yf;
        int32_t channelCount, layout, dataType;
        PrimStatus expected;
    };
    // Some cases break several rules at once to pin the order of the checks. The null source also
    // has zero sizes and NaN factors; the rectangle outside the picture comes with a destination
    // width of 0 and a NaN factor, yet the warning must win.
    const Case cases[] = {
        {"null source first", true, 0, {0, 0, 0, 0}, 0, nan, nan, 1, 1, 0, PRIM_ERR_NULL_POINTER},
        {"source width 0", false, 0, {0, 0, 4, 4}, 8, 0.5, 0.5, 1, 1, 0, PRIM_ERR_SIZE},
        {"rectangle height 0", false, 16, {0, 0, 4, 0}, 8, 0.5, 0.5, 1, 1, 0, PRIM_ERR_SIZE},
        {"x at the width", false, 16, {16, 0, 4, 4}, 0, nan, 0.5, 1, 1, 0, PRIM_WRN_ROI_OUTSIDE},
        {"destination width 0", false, 16, {0, 0, 16, 16}, 0, 0.5, 0.5, 1, 1, 0, PRIM_ERR_SIZE},
        {"factor 0", false, 16, {0, 0, 16, 16}, 8, 0.0, 0.5, 1, 1, 0, PRIM_ERR_SCALE_FACTOR},
        {"negative factor", false, 16, {0, 0, 16, 16}, 8, 0.5, -0.5, 1, 1, 0, PRIM_ERR_SCALE_FACTOR},
        {"NaN factor", false, 16, {0, 0, 16, 16}, 8, 0.5, nan, 1, 1, 0, PRIM_ERR_SCALE_FACTOR},
        {"factor above 1", false, 16, {0, 0, 16, 16}, 8, 1.5, 0.5, 1, 1, 0, PRIM_ERR_SCALE_FACTOR},
        {"infinite factor", false, 16, {0, 0, 16, 16}, 8, inf, 0.5, 1, 1, 0, PRIM_ERR_SCALE_FACTOR},
        {"element type 3", false, 16, {0, 0, 16, 16}, 8, 0.5, 0.5, 1, 1, 3, PRIM_ERR_OUT_OF_RANGE},
        {"layout 1 with 3 channels", false, 16, {0, 0, 16, 16}, 8, 0.5, 0.5, 3, 1, 0, PRIM_ERR_SIZE},
        {"layout 4 with 1 channel", false, 16, {0, 0, 4, 16}, 8, 0.5, 0.5, 1, 4, 0, PRIM_ERR_SIZE},
        {"three of two channels", false, 16, {0, 0, 8, 16}, 8, 0.5, 0.5, 2, 3, 0, PRIM_ERR_SIZE},
        {"width 3 at 1/8 is empty", false, 16, {0, 0, 3, 16}, 8, 0.125, 0.5, 1, 1, 0, PRIM_ERR_EMPTY_RESULT},
        {"width 4 at 1/8 is one column", false, 16, {0, 0, 4, 16}, 8, 0.125, 0.5, 1, 1, 0, PRIM_OK},
        {"width 49 at 1/49 is one column", false, 64, {0, 0, 49, 16}, 8, 1.0 / 49, 0.5, 1, 1, 0, PRIM_OK},
    };
    std::vector<uint8_t> src(64 * 16 * 4, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForEachSlot([&](CpuDispatchSlot slot) {
            std::vector<uint8_t> dst(64 * 16, 0xee);
            const PrimStatus status = kSuper[slot](c.nullSrc ? nullptr : src.data(), c.srcWidth, 16, 64 * 4, c.rect,
                                                   dst.data(), 64, c.dstWidth, 16, c.xf, c.yf, c.channelCount,
                                                   c.layout, c.dataType, 0);
            EXPECT_EQ(c.expected, status);
            if (status != PRIM_OK) {
                for (uint8_t v : dst) ASSERT_EQ(0xee, v);
            } else {
                // The source is 100 throughout, so any correct average is 100 whatever the
                // factors.
                EXPECT_EQ(100, dst[0]);
            }
        });
    }
}

// ResizePlane hands a downscale asked for with RESIZE_SUPER to this engine.
TEST(ResizeSuperSampleTest, ResizePlaneRoutesSuperDownscales) {
    const Format u8 = {RESIZE_TYPE_U8, RESIZE_LAYOUT_C1, 1, 0};
    Image src(u8, 30, 20, 3);
    // The result is 12 x 10 inside a 40 x 40 destination, so the comparison also covers the
    // untouched bytes around it.
    const Call c = {30, 20, {0, 0, 30, 20}, 40, 40, 0.4, 0.5};
    Image expected(u8, 40, 40, 0, 0xee);
    ASSERT_EQ(PRIM_OK, Super(CPU_SLOT_GENERIC, src, c, expected));
    // ResizePlane takes no slot argument, hence the unnamed parameter. Each run is compared with
    // Generic byte for byte, so another seed or factor could bring in a tie such as the 74.5
    // above, where the slots round differently.
    ForEachSlot([&](CpuDispatchSlot) {
        Image dst(u8, 40, 40, 0, 0xee);
        ASSERT_EQ(PRIM_OK, ResizePlane(src.Arg(), 30, 20, src.step, c.rect, dst.Arg(), dst.step, 40, 40, 0.4, 0.5,
                                       RESIZE_SUPER));
        EXPECT_EQ(expected.planes, dst.planes);
    });
}

// A result raised to 1 spans up to twice the rectangle: the walk must stay
// inside the picture and the accumulator row. The picture's last byte lies
// against a no-access page; the rectangle ends at the picture's end.
TEST(ResizeSuperSampleTest, RaisedResultSizeReadsNothingPastThePicture) {
    struct Case {
        int32_t w, h;
        double xf, yf;
        int32_t dataType, layout, channels;
    };
    // Each case has at least one size raised to 1. For 5 x 5 at 0.1 the single pixel spans 10
    // columns and 10 rows, twice the rectangle; for 49 x 3 only the height is raised, with a span
    // of 5 rows over 3.
    const Case cases[] = {
        {4, 4, 0.125, 0.125, RESIZE_TYPE_U8, RESIZE_LAYOUT_C1, 1},  {4, 9, 0.125, 1.0 / 3, RESIZE_TYPE_U8, RESIZE_LAYOUT_C1, 1},
        {9, 4, 0.3, 0.125, RESIZE_TYPE_U8, RESIZE_LAYOUT_C1, 1},    {5, 5, 0.1, 0.1, RESIZE_TYPE_U16, RESIZE_LAYOUT_C4, 4},
        {5, 5, 0.1, 0.1, RESIZE_TYPE_F32, RESIZE_LAYOUT_C3, 3},     {4, 4, 0.125, 0.125, RESIZE_TYPE_U16, RESIZE_LAYOUT_C1, 1},
        {49, 3, 1.0 / 49, 0.2, RESIZE_TYPE_F32, RESIZE_LAYOUT_C1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " type " << c.dataType << " layout " << c.layout);
        const int32_t e = c.dataType == RESIZE_TYPE_U8 ? 1 : c.dataType == RESIZE_TYPE_U16 ? 2 : 4;
        const int32_t rowBytes = c.w * c.channels * e;
        // The two directions put the no-access page after the picture's last row in turn: past its
        // end in memory, or before its start.
        for (bool bottomUp : {false, true}) {
            primtest::GuardedBlock block(c.h, rowBytes, rowBytes, bottomUp);
            std::memset(block.data(), 0, block.size());
            // Top-down, the last row ends at the guard; bottom-up (guard before
            // the first stored byte), the picture's last row is stored first.
            uint8_t* origin = bottomUp ? block.data() + static_cast<size_t>(rowBytes) * (c.h - 1) : block.data();
            const int32_t step = bottomUp ? -rowBytes : rowBytes;
            ForEachSlot([&](CpuDispatchSlot slot) {
                // At a step of 64 this holds four rows, fewer than the 8 the call allows. It
                // suffices because no case yields more than three rows (9 at 1/3); a taller case
                // needs a larger buffer.
                std::vector<uint8_t> dst(256, 0xee);
                EXPECT_EQ(PRIM_OK, kSuper[slot](origin, c.w, c.h, step, {0, 0, c.w, c.h}, dst.data(), 64, 8, 8, c.xf,
                                                c.yf, c.channels, c.layout, c.dataType, 0));
                // The picture is all zeros, so a 0 here shows that the pixel was written and that
                // nothing but picture samples entered the sum.
                EXPECT_EQ(0, dst[0]);
            });
        }
    }
}

TEST(ResizeSuperSampleTest, BottomUpEqualsTopDown) {
    for (const Format& f : kFormats)
        for (const Call& c : kCalls) {
            SCOPED_TRACE(testing::Message() << "type " << f.dataType << " layout " << f.layout << " planar " << f.planar);
            Image src(f, c.srcWidth, c.srcHeight, 41);
            // The same rows stored in reverse order, passed with a negative step.
            Image flipped(f, c.srcWidth, c.srcHeight, 0);
            for (int32_t k = 0; k < f.Planes(); ++k)
                for (int32_t y = 0; y < c.srcHeight; ++y)
                    std::memcpy(flipped.Element(k, c.srcHeight - 1 - y, 0), src.Element(k, y, 0), src.step);
            std::vector<uint8_t*> lastRows;
            // The picture's first row is now stored last, so each plane's pointer starts there and
            // the negative step walks back towards the start of the buffer. The rectangle keeps
            // its top-down coordinates.
            for (int32_t k = 0; k < f.Planes(); ++k) lastRows.push_back(flipped.Element(k, c.srcHeight - 1, 0));
            const uint8_t* arg = f.planar ? reinterpret_cast<uint8_t*>(lastRows.data()) : lastRows[0];
            ForEachSlot([&](CpuDispatchSlot slot) {
                // One destination for both: float outputs of the SIMD slots
                // depend on the destination's address.
                Image b(f, c.dstWidth, c.dstHeight, 0, 0xee);
                ASSERT_EQ(PRIM_OK, Super(slot, src, c, b));
                // A copy of the first result; the buffer is then refilled in place so that the
                // second call writes to the same address.
                const auto topDown = b.planes;
                for (auto& p : b.planes) std::fill(p.begin(), p.end(), 0xee);
                ASSERT_EQ(PRIM_OK, kSuper[slot](arg, c.srcWidth, c.srcHeight, -flipped.step, c.rect, b.Arg(), b.step,
                                                c.dstWidth, c.dstHeight, c.xf, c.yf, f.channelCount, f.layout,
                                                f.dataType, f.planar));
                ASSERT_EQ(topDown, b.planes);
            });
        }
}

// Planar calls write three planes for layout 3 and four otherwise; a failed
// allocation leaves every plane untouched and nothing allocated.
TEST(ResizeSuperSampleTest, PlanarCallsAndAllocationFailure) {
    const Call c = {20, 20, {0, 0, 20, 20}, 10, 10, 0.4, 0.5};
    for (const Format& f : kFormats) {
        SCOPED_TRACE(testing::Message() << "type " << f.dataType << " layout " << f.layout << " planar " << f.planar);
        Image src(f, 20, 20, 5);
        ForEachSlot([&](CpuDispatchSlot slot) {
            // One more destination plane than the call may write.
            Format wide = f;
            wide.planar = 1;
            wide.layout = RESIZE_LAYOUT_C4;
            Image dst(f.planar ? wide : f, 10, 10, 0, 0xee);
            if (f.planar) dst.f = f;
            ASSERT_EQ(PRIM_OK, Super(slot, src, c, dst));
            if (f.planar) {
                for (int32_t k = 0; k < 4; ++k) {
                    const bool written = k < f.Planes();
                    // Looks at two bytes because a single written byte may happen to equal the
                    // fill.
                    EXPECT_EQ(written, dst.planes[k][0] != 0xee || dst.planes[k][1] != 0xee) << "plane " << k;
                }
            }
            for (int32_t nth : {0}) {
                Image untouched(f, 10, 10, 0, 0xee);
                resize_test_seam::FailAllocation(nth);
                const PrimStatus status = Super(slot, src, c, untouched);
                // Switched off before any check, so that a failed expectation cannot leave later
                // calls without memory.
                resize_test_seam::FailAllocation(-1);
                EXPECT_EQ(PRIM_ERR_NO_MEMORY, status);
                EXPECT_EQ(0, resize_test_seam::LiveBlocks());
                // The whole of every plane is examined, padding included: a call that runs out of
                // memory must fail before it writes its first pixel.
                for (auto& p : untouched.planes)
                    for (uint8_t v : p) ASSERT_EQ(0xee, v);
            }
        });
    }
}

}  // namespace
