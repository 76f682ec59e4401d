// The general resize engine through ResizePlane and each slot's engine entry:
// golden values of the encoder's linear 8-bit path, the status codes and their
// order, the small-picture fallbacks, bottom-up pictures, every slot against
// Generic, and allocation failure at every work array.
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

using GeneralEntry = PrimStatus (*)(RESIZE_PLANE_ARGS, RESIZE_GENERAL_TAIL);
// General and the argument tests index this table with a CpuDispatchSlot, so the entries have to
// stand in the order of that enumeration. A swapped pair would still compile and run one slot's
// code under another slot's name.
const GeneralEntry kGeneral[kCpuSlotCount] = {ResizeGeneral_Generic, ResizeGeneral_SSE, ResizeGeneral_SSE2,
                                              ResizeGeneral_SSE3};

// A picture of rows step bytes apart; a negative step stores it bottom-up
// (origin at the last stored row).
struct Picture {
    // The buffer owns the pixels and origin points into it. Moving a Picture keeps the vector's
    // heap block, so origin stays good when a vector of pictures grows; a copy would still point
    // into the picture it was copied from. The 64 spare bytes cover the up to 31 lost to
    // alignment.
    std::vector<uint8_t> bytes;
    int32_t rows, rowBytes, step;
    uint8_t* origin;
    Picture(int32_t rows_, int32_t rowBytes_, int32_t step_, uint32_t seed = 0, uint8_t fill = 0)
        : bytes(static_cast<size_t>(std::abs(step_)) * rows_ + 64, fill), rows(rows_), rowBytes(rowBytes_), step(step_) {
        // Rounds the start up to a multiple of 32. An address 5 past such a multiple moves on by
        // 27; the outer remainder turns the 32 computed for an already aligned address into 0.
        uint8_t* base = bytes.data() + (32 - reinterpret_cast<uintptr_t>(bytes.data()) % 32) % 32;
        // With a negative step, row 0 is the last stored row and later rows lie at lower
        // addresses. For 540 rows at step -960 the origin is 539 * 960 bytes past the base, and
        // row 539 lands on the base itself.
        origin = step < 0 ? base + static_cast<size_t>(-step) * (rows - 1) : base;
        // A nonzero seed overwrites the fill value in the whole buffer, so the gaps between rows
        // and the spare tail hold random bytes too. Seed 0 keeps the fill.
        if (seed) primtest::FillRandom(bytes.data(), bytes.size(), seed);
    }
    uint8_t* Row(int32_t y) { return origin + static_cast<intptr_t>(y) * step; }
    // Rows in picture order, for comparisons whatever the storage order.
    std::vector<uint8_t> Rows() {
        // Only rowBytes of each row are taken, so pictures with different steps or padding compare
        // equal when their pixels do. Tests that care about the padding look at bytes instead.
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < rows; ++y) out.insert(out.end(), Row(y), Row(y) + rowBytes);
        return out;
    }
    // Row resolves the step on each side, so the copy also turns a top-down picture into a
    // bottom-up one. The other picture needs at least as many rows and bytes per row as this one;
    // the padding here is left alone.
    void CopyRowsFrom(Picture& other) {
        for (int32_t y = 0; y < rows; ++y) std::memcpy(Row(y), other.Row(y), rowBytes);
    }
};

PrimStatus Plane(const Picture& s, int32_t w, int32_t h, Picture& d, int32_t dw, int32_t dh, double xf, double yf,
                 int32_t interpolation, PrimRect rect = {0, 0, -1, -1}) {
    // A negative width stands for the whole picture, which is what the default rectangle asks for.
    // A rectangle whose width really is negative therefore can't be passed on through this helper.
    if (rect.width < 0) rect = {0, 0, w, h};
    return ResizePlane(s.origin, w, h, s.step, rect, d.origin, d.step, dw, dh, xf, yf, interpolation);
}

// --- The encoder's path, golden rows ---------------------------------------------
struct GoldenRow {
    // The weight is in units of 1/16384. Luma output row 1 sits at source position 1079/1087, so
    // the base is 0 and the weight is 1079 * 16384 / 1087 = 16263, cut off, not rounded.
    int32_t out, base, weight;  // output row, first source row, weight of the second
};
// Derived with exact rational positions (row i at i * (h - 1) / (outH - 1)).
const GoldenRow kLumaRows[] = {{0, 0, 0},         {1, 0, 16263},       {2, 1, 16142},      {3, 2, 16022},
                               {4, 3, 15901},     {5, 4, 15781},       {100, 99, 4325},    {543, 539, 60},
                               {544, 539, 16323}, {1085, 1077, 241},   {1086, 1078, 120},  {1087, 1078, 16384}};
// The chroma rows are no copy of the luma ones: row 3 is at 3 * 539 / 543, which is 2 and 531/543,
// giving 16021 where luma gives 16022. The last row uses base 538 with full weight, because row
// 539 has no successor.
const GoldenRow kChromaRows[] = {{0, 0, 0},       {1, 0, 16263},     {2, 1, 16142},     {3, 2, 16021},
                                 {4, 3, 15901},   {5, 4, 15780},     {100, 99, 4314},   {271, 269, 60},
                                 {272, 269, 16323}, {541, 537, 241}, {542, 538, 120},   {543, 538, 16384}};

// Two stages, source x 64 then half up: (64 a (16384 - w) + 64 b w + 2^19) >> 20.
uint8_t Blend(uint8_t a, uint8_t b, int32_t w) {
    // 64 * 16384 is 2^20, so the shift removes both scales at once and 0x80000 is the half. With a
    // = 0, b = 100 and w = 8192 the sum is 52953088, which shifts down to 50. The largest sum, for
    // 255, stays well inside 32 bits.
    return static_cast<uint8_t>((64 * a * (16384 - w) + 64 * b * w + 0x80000) >> 20);
}

// Checks one plane twice: first the rows listed in the golden table, then all rows against
// positions computed here in integers. The width does not change, so only the vertical blend is at
// work. Both heights must be at least 2, for the division by outHeight - 1 and for the second
// source row.
void CheckEncoderPlane(int32_t width, int32_t height, int32_t outHeight, const GoldenRow* golden, size_t count,
                       int32_t step) {
    Picture src(height, width, step, 9001 + width);
    // The destination is packed tightly but takes the sign of the source step, so a bottom-up
    // source is written to a bottom-up destination.
    Picture dst(outHeight, width, step < 0 ? -width : width, 0, 0x5a);
    ForEachSlot([&](CpuDispatchSlot) {
        // The destination is shared by all slots. Without this refill, a row that one slot failed
        // to write could pass on the values the previous slot left there.
        std::fill(dst.bytes.begin(), dst.bytes.end(), 0x5a);
        // An ASSERT inside the lambda returns from the lambda only, so a failing slot ends its own
        // checks and ForEachSlot goes on from there.
        ASSERT_EQ(PRIM_OK, Plane(src, width, height, dst, width, outHeight, 1.0, double(outHeight) / height,
                                 RESIZE_LINEAR));
        for (size_t g = 0; g < count; ++g) {
            SCOPED_TRACE(testing::Message() << "output row " << golden[g].out);
            const uint8_t* a = src.Row(golden[g].base);
            // Reading base + 1 stays in the picture because the tables give the last output row
            // the base height - 2.
            const uint8_t* b = src.Row(golden[g].base + 1);
            const uint8_t* out = dst.Row(golden[g].out);
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(Blend(a[x], b[x], golden[g].weight), out[x]) << "column " << x;
        }
        // Every row against exact rational positions.
        for (int32_t i = 0; i < outHeight; ++i) {
            const int64_t num = int64_t(i) * (height - 1), den = outHeight - 1;
            int32_t base = static_cast<int32_t>(num / den);
            int32_t weight = static_cast<int32_t>((num % den) * 16384 / den);
            // The last output row falls exactly on the last source row, with remainder 0. Stepping
            // the base back and putting all the weight on the second row gives the same value
            // without reading a row past the end.
            if (base == height - 1) base -= 1, weight = 16384;
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(Blend(src.Row(base)[x], src.Row(base + 1)[x], weight), dst.Row(i)[x])
                    << "row " << i << " column " << x;
        }
    });
}

TEST(ResizePlaneTest, EncoderLumaAndChroma1080To1088MatchGoldenRows) {
    CheckEncoderPlane(1920, 1080, 1088, kLumaRows, std::size(kLumaRows), 1920);
    // The step of 992 leaves 32 random bytes after each row of 960, so an engine that took the
    // width for the step would fail here.
    CheckEncoderPlane(960, 540, 544, kChromaRows, std::size(kChromaRows), 992);
}

TEST(ResizePlaneTest, EncoderPathBottomUpEqualsTopDown) {
    // The golden rows are numbered in picture order, so the same tables serve a picture stored
    // from the bottom.
    CheckEncoderPlane(1920, 1080, 1088, kLumaRows, std::size(kLumaRows), -1920);
    CheckEncoderPlane(960, 540, 544, kChromaRows, std::size(kChromaRows), -960);
}

TEST(ResizePlaneTest, TwoByTwoToThreeByThreeLinear) {
    Picture src(2, 2, 2);
    const uint8_t in[] = {0, 100, 200, 255};
    std::memcpy(src.origin, in, 4);
    // Output positions are 0, 0.5 and 1 on both axes. The halves round up: (100 + 255) / 2 = 177.5
    // gives 178 and (200 + 255) / 2 = 227.5 gives 228, while the centre is 555 / 4 = 138.75, so
    // 139.
    const std::vector<uint8_t> expected = {0, 50, 100, 100, 139, 178, 200, 228, 255};
    ForEachSlot([&](CpuDispatchSlot) {
        Picture dst(3, 3, 3);
        ASSERT_EQ(PRIM_OK, Plane(src, 2, 2, dst, 3, 3, 1.5, 1.5, RESIZE_LINEAR));
        EXPECT_EQ(expected, dst.Rows());
    });
}

// Column j of a one-row source has the value j; each case says which source
// column lands in each output column.
TEST(ResizePlaneTest, ColumnMapping) {
    struct Case {
        const char* name;
        // The rectangle starts at column 0 and may be narrower than the picture. The destination
        // may be wider than the scaled rectangle, and the columns left over are the ones marked
        // -1.
        int32_t srcWidth, rectWidth, dstWidth;
        double xFactor;
        int32_t interpolation;
        std::vector<int> expected;  // -1: left as it was
    };
    // Nearest samples at (j + 0.5) / 2, that is 0.25, 0.75, 1.25 and 1.75, hence 0, 0, 1, 1;
    // aligned corners would give 0, 0, 0, 1. A scaled width of 0.7 still yields one column,
    // whereas 0.4 is an empty result in the status test below.
    const Case cases[] = {
        {"nearest x2 takes pixel centres", 8, 2, 4, 2.0, RESIZE_NEAREST, {0, 0, 1, 1}},
        {"scaled width 0.7 gives one column from the first", 8, 1, 3, 0.7, RESIZE_LINEAR, {0, -1, -1}},
        {"linear identity", 8, 8, 8, 1.0, RESIZE_LINEAR, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture src(8, c.srcWidth, 16);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < c.srcWidth; ++x) src.Row(y)[x] = static_cast<uint8_t>(x);
        ForEachSlot([&](CpuDispatchSlot) {
            // The fill 0xee is 238, far from the column numbers 0 to 7 that the source holds, so
            // an unwritten column can't be mistaken for a written one.
            Picture dst(8, c.dstWidth, 16, 0, 0xee);
            ASSERT_EQ(PRIM_OK, Plane(src, c.srcWidth, 8, dst, c.dstWidth, 8, c.xFactor, 1.0, c.interpolation,
                                     {0, 0, c.rectWidth, 8}));
            for (size_t x = 0; x < c.expected.size(); ++x)
                EXPECT_EQ(c.expected[x] < 0 ? 0xee : c.expected[x], dst.Row(0)[x]) << "column " << x;
        });
    }
}

TEST(ResizePlaneTest, ClampedWidthLeavesTheRestAndClippedRectangle) {
    Picture src(480, 640, 640, 77);
    ForEachSlot([&](CpuDispatchSlot) {
        // 50 columns at 50/101 give 24 of the 25 destination columns.
        Picture dst(4, 25, 32, 0, 0xee);
        // The scaled width is 50 * 50 / 101 = 24.75, which is cut to 24 columns, so column 24 has
        // to keep its fill even though the destination has room for it.
        ASSERT_EQ(PRIM_OK, Plane(src, 640, 480, dst, 25, 4, 50.0 / 101, 1.0, RESIZE_LINEAR, {0, 0, 50, 4}));
        for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(0xee, dst.Row(y)[24]);
        // A rectangle beyond the picture is clipped to it first.
        Picture a(240, 320, 320), b(240, 320, 320);
        // Clipping has to come before the positions are worked out. With aligned corners, 640
        // columns halved are spaced 639/319 apart, but an unclipped 1000 would give 999/499 and so
        // other pixels.
        ASSERT_EQ(PRIM_OK, Plane(src, 640, 480, a, 320, 240, 0.5, 0.5, RESIZE_CUBIC, {0, 0, 1000, 1000}));
        ASSERT_EQ(PRIM_OK, Plane(src, 640, 480, b, 320, 240, 0.5, 0.5, RESIZE_CUBIC));
        EXPECT_EQ(a.Rows(), b.Rows());
    });
}

// Several cases carry more than one wrong argument on purpose of the order: the status expected is
// that of the earliest check. The cases call ResizePlane directly, since the Plane helper would
// replace some rectangles and can't pass null pointers.
TEST(ResizePlaneTest, StatusCodesInOrderAndNothingWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool nullSrc, nullDst;
        int32_t srcWidth, srcHeight;
        PrimRect rect;
        int32_t dstWidth, dstHeight;
        double xf, yf;
        int32_t interpolation;
        PrimStatus expected;
    };
    // The faulty extras fix the order: a null pointer wins over zero sizes, a rectangle outside
    // the picture wins over a zero destination and zero factors, and a zero factor wins over
    // interpolation 3. Adding a case with a single fault tests the code but not its place in the
    // order.
    const Case cases[] = {
        {"null source before sizes", true, false, 0, 0, {0, 0, 0, 0}, 0, 0, 0, 0, 3, PRIM_ERR_NULL_POINTER},
        {"null destination", false, true, 16, 16, {0, 0, 16, 16}, 16, 16, 1, 1, RESIZE_LINEAR, PRIM_ERR_NULL_POINTER},
        {"source width 0", false, false, 0, 16, {0, 0, 16, 16}, 16, 16, 1, 1, RESIZE_LINEAR, PRIM_ERR_SIZE},
        {"rectangle width 0", false, false, 16, 16, {0, 0, 0, 16}, 16, 16, 1, 1, RESIZE_LINEAR, PRIM_ERR_SIZE},
        {"negative origin", false, false, 16, 16, {-1, 0, 4, 4}, 16, 16, 1, 1, RESIZE_LINEAR, PRIM_ERR_SIZE},
        {"x at the width", false, false, 16, 16, {16, 0, 4, 4}, 0, 0, 0, 0, 3, PRIM_WRN_ROI_OUTSIDE},
        {"y at the height", false, false, 16, 16, {0, 16, 4, 4}, 16, 16, 1, 1, RESIZE_LINEAR, PRIM_WRN_ROI_OUTSIDE},
        {"destination height 0", false, false, 16, 16, {0, 0, 16, 16}, 16, 0, 1, 1, RESIZE_LINEAR, PRIM_ERR_SIZE},
        {"factor 0", false, false, 16, 16, {0, 0, 16, 16}, 16, 16, 0, 1, 3, PRIM_ERR_SCALE_FACTOR},
        {"negative factor", false, false, 16, 16, {0, 0, 16, 16}, 16, 16, 1, -1, RESIZE_LINEAR, PRIM_ERR_SCALE_FACTOR},
        {"NaN factor", false, false, 16, 16, {0, 0, 16, 16}, 16, 16, nan, 1, RESIZE_LINEAR, PRIM_ERR_SCALE_FACTOR},
        {"infinite factor", false, false, 16, 16, {0, 0, 16, 16}, 16, 16, 1, inf, RESIZE_LINEAR, PRIM_ERR_SCALE_FACTOR},
        {"interpolation 3", false, false, 16, 16, {0, 0, 16, 16}, 16, 16, 1, 1, 3, PRIM_ERR_INTERPOLATION},
        {"super with an upscale", false, false, 16, 16, {0, 0, 16, 16}, 16, 16, 0.5, 2.0, RESIZE_SUPER,
         PRIM_ERR_INTERPOLATION},
        {"super with NaN goes to the engine", false, false, 16, 16, {0, 0, 16, 16}, 16, 16, nan, 0.5, RESIZE_SUPER,
         PRIM_ERR_SCALE_FACTOR},
        {"scaled width 0.4", false, false, 16, 16, {0, 0, 1, 16}, 16, 16, 0.4, 1, RESIZE_LINEAR, PRIM_ERR_EMPTY_RESULT},
        {"huge factor is clamped", false, false, 16, 16, {0, 0, 16, 16}, 4, 4, 1e300, 1e300, RESIZE_NEAREST, PRIM_OK},
    };
    Picture src(16, 16, 16, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForEachSlot([&](CpuDispatchSlot) {
            Picture dst(16, 16, 16, 0, 0xee);
            const PrimStatus status =
                ResizePlane(c.nullSrc ? nullptr : src.origin, c.srcWidth, c.srcHeight, 16, c.rect,
                            c.nullDst ? nullptr : dst.origin, 16, c.dstWidth, c.dstHeight, c.xf, c.yf, c.interpolation);
            EXPECT_EQ(c.expected, status);
            // The warning for a rectangle outside the picture counts here as well: any status but
            // PRIM_OK must leave the whole buffer as it was, padding included.
            if (status != PRIM_OK) {
                for (uint8_t v : dst.bytes) ASSERT_EQ(0xee, v);
            }
        });
    }
}

// --- Every type, layout and interpolation ---------------------------------------------
struct Format {
    // The pixel stride counts elements, not bytes. Three channels with stride 4 is a pixel whose
    // fourth element isn't processed; planar formats use stride 1 and one picture per channel.
    int32_t dataType, channels, pixelStride, planar;
    // Whatever is neither U8 nor U16 counts as four bytes wide, so a new element type of another
    // size needs its own branch here before it can join kFormats.
    int32_t ElementSize() const { return dataType == RESIZE_TYPE_U8 ? 1 : dataType == RESIZE_TYPE_U16 ? 2 : 4; }
    int32_t Planes() const { return planar ? (channels == 3 ? 3 : 4) : 1; }
    // For planar formats this is the row of one plane. Twenty U16 pixels with stride 4 take 20 * 4
    // * 2 = 160 bytes when interleaved, but 40 bytes in each plane when planar.
    int32_t RowBytes(int32_t w) const { return w * (planar ? 1 : pixelStride) * ElementSize(); }
};
const Format kFormats[] = {
    {RESIZE_TYPE_U8, 1, 1, 0},  {RESIZE_TYPE_U8, 3, 3, 0},  {RESIZE_TYPE_U8, 3, 4, 0},  {RESIZE_TYPE_U8, 4, 4, 0},
    {RESIZE_TYPE_U8, 3, 1, 1},  {RESIZE_TYPE_U8, 4, 1, 1},  {RESIZE_TYPE_U16, 1, 1, 0}, {RESIZE_TYPE_U16, 3, 4, 0},
    {RESIZE_TYPE_U16, 4, 4, 0}, {RESIZE_TYPE_U16, 3, 1, 1}, {RESIZE_TYPE_F32, 1, 1, 0}, {RESIZE_TYPE_F32, 3, 3, 0},
    {RESIZE_TYPE_F32, 3, 4, 0}, {RESIZE_TYPE_F32, 4, 4, 0}, {RESIZE_TYPE_F32, 4, 1, 1},
};
// RESIZE_SUPER isn't in this list because the loops below combine each entry with enlarging calls,
// and ResizePlane refuses super for an enlargement.
const int32_t kInterpolations[] = {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS};

// A set of planes (one when interleaved) with the element values kept in range
// for float pictures.
struct Planes {
    // The pointers lead into the buffers held by planes, so a Planes object has to outlive the
    // calls made with Arg, and a copy of it would still address the original's pixels.
    std::vector<Picture> planes;
    std::vector<uint8_t*> pointers;
    Planes(const Format& f, int32_t w, int32_t h, int32_t step, uint32_t seed, uint8_t fill = 0) {
        for (int32_t k = 0; k < f.Planes(); ++k) {
            // Each plane gets its own seed, so results that mix up two planes don't compare equal
            // by chance. Seed 0 stays 0 for all planes and leaves them at the fill.
            planes.emplace_back(h, f.RowBytes(w), step, seed ? seed + k : 0, fill);
            if (seed && f.dataType == RESIZE_TYPE_F32) {
                Picture& p = planes.back();
                // Random bytes read as floats could be NaN or huge, so each group of four is
                // replaced by a value from -100 to 282.5, taken from its first byte before that is
                // overwritten. The groups start at the buffer, so they match the pixels only while
                // origin and step are multiples of four bytes away.
                for (size_t i = 0; i + 4 <= p.bytes.size(); i += 4) {
                    const float v = p.bytes[i] * 1.5f - 100.0f;
                    std::memcpy(&p.bytes[i], &v, 4);
                }
            }
        }
        for (Picture& p : planes) pointers.push_back(p.origin);
    }
    // A planar call expects the address of an array of plane pointers in the same parameter that
    // otherwise takes the pixels, hence the cast. It must go with the planar flag of the same
    // format, or the engine would read pointers as pixels.
    uint8_t* Arg(const Format& f) { return f.planar ? reinterpret_cast<uint8_t*>(pointers.data()) : planes[0].origin; }
    std::vector<uint8_t> Rows() {
        std::vector<uint8_t> out;
        for (Picture& p : planes) {
            std::vector<uint8_t> r = p.Rows();
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }
};

struct Call {
    int32_t srcWidth, srcHeight;
    PrimRect rect;
    int32_t dstWidth, dstHeight;
    double xf, yf;
};

// One step is passed for all planes, taken from the first, which holds because Planes builds them
// with the same step. The two zeros after the factors are the shifts; the engine rejects others.
PrimStatus General(CpuDispatchSlot slot, const Format& f, Planes& s, const Call& c, Planes& d, int32_t interpolation) {
    return kGeneral[slot](s.Arg(f), c.srcWidth, c.srcHeight, s.planes[0].step, c.rect, d.Arg(f), d.planes[0].step,
                          c.dstWidth, c.dstHeight, c.xf, c.yf, 0.0, 0.0, f.pixelStride, f.channels, f.dataType,
                          f.planar, interpolation, 1);
}

// Each scaled result is smaller than its 40 x 40 destination, for example 37 x 29 for the first
// call and 12 x 9 for the second. The border that remains lets the tests see a write beyond the
// scaled size.
const Call kCalls[] = {
    {23, 17, {0, 0, 23, 17}, 40, 40, 37.0 / 23, 29.0 / 17},  // enlarge
    {40, 36, {3, 2, 30, 31}, 40, 40, 0.4, 0.3},              // reduce a rectangle inside the picture
    {19, 21, {1, 1, 18, 20}, 40, 40, 1.0, 0.75},
    {12, 12, {0, 9, 12, 3}, 40, 40, 2.0, 3.0},               // rectangle near the bottom
    {9, 30, {7, 0, 2, 30}, 40, 40, 5.5, 0.5},                // rectangle at the right edge
    {7, 9, {0, 0, 7, 9}, 40, 40, 1.7, 1.3},                  // small: falls back
};

// Values of two results compared element by element; Lanczos weights may
// differ in their last bits between slots.
void ExpectClose(const Format& f, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool exact) {
    ASSERT_EQ(a.size(), b.size());
    if (exact) {
        ASSERT_EQ(a, b);
        return;
    }
    const int32_t e = f.ElementSize();
    // The vectors are raw bytes, so the loop walks whole elements and copies the wider ones out
    // with memcpy instead of reading them through a cast pointer.
    for (size_t i = 0; i + e <= a.size(); i += e) {
        double x, y;
        if (e == 1) x = a[i], y = b[i];
        else if (e == 2) {
            uint16_t u, v;
            std::memcpy(&u, &a[i], 2), std::memcpy(&v, &b[i], 2);
            x = u, y = v;
        } else {
            float u, v;
            std::memcpy(&u, &a[i], 4), std::memcpy(&v, &b[i], 4);
            x = u, y = v;
        }
        // Integer results may be one step apart. For floats the bound grows with the value: at
        // 282.5 it is 0.001 + 0.002825, a little under 0.004.
        ASSERT_LE(std::fabs(x - y), e == 4 ? 1e-3 + 1e-5 * std::fabs(x) : 1.0) << "element " << i / e;
    }
}

TEST(ResizePlaneTest, EverySlotMatchesGenericForEveryFormat) {
    for (const Format& f : kFormats)
        for (int32_t interpolation : kInterpolations)
            for (const Call& c : kCalls) {
                SCOPED_TRACE(testing::Message() << "type " << f.dataType << " channels " << f.channels << " stride "
                                                << f.pixelStride << " planar " << f.planar << " interpolation "
                                                << interpolation << " source " << c.srcWidth << "x" << c.srcHeight);
                Planes src(f, c.srcWidth, c.srcHeight, f.RowBytes(c.srcWidth) + 8, 4242);
                // Expected and actual destinations start with the same fill and are compared in
                // full, so a slot that writes more or fewer columns or rows than Generic fails
                // too.
                Planes expected(f, c.dstWidth, c.dstHeight, f.RowBytes(c.dstWidth), 0, 0xee);
                ASSERT_EQ(PRIM_OK, General(CPU_SLOT_GENERIC, f, src, c, expected, interpolation));
                ForEachSlot([&](CpuDispatchSlot slot) {
                    Planes dst(f, c.dstWidth, c.dstHeight, f.RowBytes(c.dstWidth), 0, 0xee);
                    ASSERT_EQ(PRIM_OK, General(slot, f, src, c, dst, interpolation));
                    // Only Lanczos gets the tolerance; nearest, linear and cubic have to agree
                    // with Generic bit for bit in each format.
                    ExpectClose(f, expected.Rows(), dst.Rows(), interpolation != RESIZE_LANCZOS);
                });
            }
}

TEST(ResizePlaneTest, BottomUpEqualsTopDownForEveryFormat) {
    for (const Format& f : kFormats)
        for (int32_t interpolation : kInterpolations)
            for (const Call& c : kCalls) {
                SCOPED_TRACE(testing::Message() << "type " << f.dataType << " channels " << f.channels << " planar "
                                                << f.planar << " interpolation " << interpolation);
                const int32_t sStep = f.RowBytes(c.srcWidth) + 4 * f.ElementSize(), dStep = f.RowBytes(c.dstWidth);
                // The bottom-up source starts as zeros and receives only the pixel rows, so its
                // padding differs from the random padding of the other one. A result that depended
                // on bytes past the row would show up as a difference.
                Planes top(f, c.srcWidth, c.srcHeight, sStep, 99), bottom(f, c.srcWidth, c.srcHeight, -sStep, 0);
                for (size_t k = 0; k < top.planes.size(); ++k) bottom.planes[k].CopyRowsFrom(top.planes[k]);
                ForEachSlot([&](CpuDispatchSlot slot) {
                    Planes a(f, c.dstWidth, c.dstHeight, dStep, 0, 0xee), b(f, c.dstWidth, c.dstHeight, -dStep, 0, 0xee);
                    ASSERT_EQ(PRIM_OK, General(slot, f, top, c, a, interpolation));
                    ASSERT_EQ(PRIM_OK, General(slot, f, bottom, c, b, interpolation));
                    // The comparison is exact even for Lanczos, because both results come from the
                    // same slot and only the storage order differs.
                    ASSERT_EQ(a.Rows(), b.Rows());
                });
            }
}

TEST(ResizePlaneTest, FourthValueOfThreeOfFourPixelsIsKept) {
    const Format formats[] = {{RESIZE_TYPE_U8, 3, 4, 0}, {RESIZE_TYPE_U16, 3, 4, 0}, {RESIZE_TYPE_F32, 3, 4, 0}};
    for (const Format& f : formats)
        for (int32_t interpolation : kInterpolations) {
            SCOPED_TRACE(testing::Message() << "type " << f.dataType << " interpolation " << interpolation);
            Planes src(f, 20, 20, f.RowBytes(20), 31);
            ForEachSlot([&](CpuDispatchSlot slot) {
                Planes dst(f, 30, 30, f.RowBytes(30), 0, 0xee);
                // 20 * 1.5 fills the destination of 30 x 30 completely, so each pixel is written
                // and the fourth element can only keep its fill if the engine steps over it.
                ASSERT_EQ(PRIM_OK, General(slot, f, src, {20, 20, {0, 0, 20, 20}, 30, 30, 1.5, 1.5}, dst, interpolation));
                const int32_t e = f.ElementSize();
                for (int32_t y = 0; y < 30; ++y)
                    for (int32_t x = 0; x < 30; ++x)
                        for (int32_t b = 0; b < e; ++b) ASSERT_EQ(0xee, dst.planes[0].Row(y)[(4 * x + 3) * e + b]);
            });
        }
}

// Small sources use fewer taps: Lanczos on 7 columns is cubic, on 3 linear,
// on 1 nearest.
TEST(ResizePlaneTest, SmallSourcesFallBack) {
    struct Case {
        // The columns are what is short; the 100 rows would be enough for six taps. The second
        // call uses the simpler interpolation for both axes, so equality shows that a narrow
        // source changes the filter for the rows as well.
        int32_t width;
        int32_t same;
    };
    for (const Case& c : {Case{7, RESIZE_CUBIC}, Case{3, RESIZE_LINEAR}, Case{1, RESIZE_NEAREST}}) {
        SCOPED_TRACE(c.width);
        Picture src(100, c.width, 8, 3);
        ForEachSlot([&](CpuDispatchSlot) {
            Picture a(150, 16, 16, 0, 0xee), b(150, 16, 16, 0, 0xee);
            ASSERT_EQ(PRIM_OK, Plane(src, c.width, 100, a, 16, 150, 2.0, 1.5, RESIZE_LANCZOS));
            ASSERT_EQ(PRIM_OK, Plane(src, c.width, 100, b, 16, 150, 2.0, 1.5, c.same));
            EXPECT_EQ(a.Rows(), b.Rows());
        });
    }
}

// Independent checks of the filters on flat and ramp pictures: every
// interpolation reproduces a constant and (away from clamping) a linear ramp.
TEST(ResizePlaneTest, ConstantsAndRampsSurviveEveryInterpolation) {
    for (int32_t interpolation : kInterpolations) {
        SCOPED_TRACE(interpolation);
        // The ramp ends at 10 * 19 + 3 = 193, inside the byte range, so no value is cut off at
        // 255.
        Picture flat(20, 20, 20, 0, 200), ramp(20, 20, 20);
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 20; ++x) ramp.Row(y)[x] = static_cast<uint8_t>(10 * x + 3);
        ForEachSlot([&](CpuDispatchSlot) {
            Picture out(39, 39, 40);
            // The factor 39/20 makes the position step (20 - 1) / (39 - 1) = 0.5 exactly, which
            // puts the odd output columns midway between two source columns.
            ASSERT_EQ(PRIM_OK, Plane(flat, 20, 20, out, 39, 39, 39.0 / 20, 39.0 / 20, interpolation));
            for (int32_t y = 0; y < 39; ++y)
                for (int32_t x = 0; x < 39; ++x) ASSERT_EQ(200, out.Row(y)[x]);
            // Nearest repeats pixels and so turns the ramp into stairs. The return leaves the
            // lambda for this slot only, after the flat picture has been checked.
            if (interpolation == RESIZE_NEAREST) return;
            ASSERT_EQ(PRIM_OK, Plane(ramp, 20, 20, out, 39, 39, 39.0 / 20, 39.0 / 20, interpolation));
            // Corners aligned: output column j sits at source column j / 2.
            for (int32_t y = 0; y < 39; ++y)
                for (int32_t x = 0; x < 39; ++x) ASSERT_NEAR(5.0 * x + 3, out.Row(y)[x], 1.0) << x << "," << y;
        });
    }
}

TEST(ResizePlaneTest, GeneralEngineRejectsUnservedArguments) {
    Planes src({RESIZE_TYPE_U8, 1, 1, 0}, 16, 16, 16, 1);
    struct Case {
        const char* name;
        int32_t dataType, channels, pixelStride;
        double shift;
        PrimStatus expected;
    };
    // These arguments go straight to each slot's general entry. In each case only one argument is
    // out of line, so unlike the status table above this one says nothing about the order of the
    // checks.
    const Case cases[] = {
        {"element type 3", 3, 1, 1, 0.0, PRIM_ERR_OUT_OF_RANGE},
        {"element type -1", -1, 1, 1, 0.0, PRIM_ERR_OUT_OF_RANGE},
        {"two channels", RESIZE_TYPE_U8, 2, 2, 0.0, PRIM_ERR_SIZE},
        {"four channels with stride 3", RESIZE_TYPE_U8, 4, 3, 0.0, PRIM_ERR_SIZE},
        {"nonzero shift", RESIZE_TYPE_U8, 1, 1, 0.5, PRIM_ERR_OUT_OF_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForEachSlot([&](CpuDispatchSlot slot) {
            std::vector<uint8_t> dst(1024, 0xee);
            // The empty Format has planar 0, so Arg yields the first picture's origin whatever the
            // case says about channels and type.
            EXPECT_EQ(c.expected, kGeneral[slot](src.Arg({}), 16, 16, 16, {0, 0, 16, 16}, dst.data(), 64, 8, 8, 0.5,
                                                 0.5, c.shift, 0.0, c.pixelStride, c.channels, c.dataType, 0,
                                                 RESIZE_LINEAR, 1));
            for (uint8_t v : dst) ASSERT_EQ(0xee, v);
        });
    }
    // A null plane in a plane array is a null pointer, not a crash.
    ForEachSlot([&](CpuDispatchSlot slot) {
        uint8_t plane[256] = {};
        // The array itself and its first entry are valid, so checking only the outer pointer or
        // the first plane would not be enough to return the error.
        const uint8_t* in[3] = {plane, nullptr, plane};
        uint8_t* out[3] = {plane, plane, plane};
        EXPECT_EQ(PRIM_ERR_NULL_POINTER,
                  kGeneral[slot](reinterpret_cast<const uint8_t*>(in), 16, 16, 16, {0, 0, 16, 16},
                                 reinterpret_cast<uint8_t*>(out), 16, 8, 8, 0.5, 0.5, 0.0, 0.0, 1, 3, 0, 1,
                                 RESIZE_LINEAR, 1));
    });
}

// Each work array in turn fails: the memory error, the destination untouched,
// nothing left allocated. Planar calls share the arrays, so no plane is
// written either.
TEST(ResizePlaneTest, AllocationFailureAtEveryArray) {
    const Format formats[] = {{RESIZE_TYPE_U8, 1, 1, 0}, {RESIZE_TYPE_F32, 3, 1, 1}, {RESIZE_TYPE_U16, 4, 4, 0}};
    const Call call = {24, 24, {0, 0, 24, 24}, 40, 40, 1.5, 0.7};
    for (const Format& f : formats)
        for (int32_t interpolation : kInterpolations) {
            SCOPED_TRACE(testing::Message() << "type " << f.dataType << " interpolation " << interpolation);
            Planes src(f, 24, 24, f.RowBytes(24), 8);
            ForEachSlot([&](CpuDispatchSlot slot) {
                // A first run that succeeds is counted to learn how many work arrays this
                // combination of format, interpolation and slot needs; the loop then fails them
                // one after another. A change in the number of arrays needs no change here.
                const int32_t before = resize_test_seam::AllocationCount();
                Planes dst(f, 40, 40, f.RowBytes(40), 0, 0xee);
                ASSERT_EQ(PRIM_OK, General(slot, f, src, call, dst, interpolation));
                const int32_t allocations = resize_test_seam::AllocationCount() - before;
                // Without a lower bound, a count of zero would leave the loop below empty and the
                // test would pass without having failed a single allocation.
                ASSERT_GE(allocations, 2);
                for (int32_t nth = 0; nth < allocations; ++nth) {
                    SCOPED_TRACE(testing::Message() << "allocation " << nth);
                    Planes untouched(f, 40, 40, f.RowBytes(40), 0, 0xee);
                    resize_test_seam::FailAllocation(nth);
                    const PrimStatus status = General(slot, f, src, call, untouched, interpolation);
                    // The failure is switched off again before any check, so that an early return
                    // can't leave it armed for the next slot or test.
                    resize_test_seam::FailAllocation(-1);
                    EXPECT_EQ(PRIM_ERR_NO_MEMORY, status);
                    // A failure at a later array leaves the earlier ones already allocated, so
                    // this checks that they are released on the way out.
                    EXPECT_EQ(0, resize_test_seam::LiveBlocks());
                    for (Picture& p : untouched.planes)
                        for (uint8_t v : p.bytes) ASSERT_EQ(0xee, v);
                }
            });
        }
}

// Reads stay inside the picture: a picture whose last byte is followed by a
// no-access page (and one whose first byte follows one), for every
// interpolation and rectangles touching each edge.
TEST(ResizePlaneTest, NoReadOutsideThePicture) {
    // In a picture of 13 x 11 these are the whole of it, the last column, the last row, a block
    // that ends at the lower right corner, and the corner pixel alone. Taps beside such rectangles
    // would fall outside unless the engine moves or repeats them.
    const PrimRect rects[] = {{0, 0, 13, 11}, {12, 0, 1, 11}, {0, 10, 13, 1}, {5, 4, 8, 7}, {12, 10, 1, 1}};
    const double factors[][2] = {{0.1, 0.1}, {1.0, 1.0}, {3.7, 2.2}, {0.55, 1.9}};
    for (bool before : {false, true})
        for (const PrimRect& r : rects)
            for (int32_t interpolation : kInterpolations)
                for (const auto& fac : factors) {
                    primtest::GuardedBlock block(11, 13, 13, before);
                    primtest::FillRandom(block.data(), block.size(), 5);
                    ForEachSlot([&](CpuDispatchSlot) {
                        // The largest result is 13 * 3.7 by 11 * 2.2, so 48 x 24, and fits the
                        // destination of 64 x 64.
                        std::vector<uint8_t> dst(64 * 64, 0);
                        const PrimStatus s = ResizePlane(block.data(), 13, 11, 13, r, dst.data(), 64, 64, 64, fac[0],
                                                         fac[1], interpolation);
                        // One column at factor 0.1 scales to nothing, so an empty result is as
                        // good as success here. What the test looks for is a fault on the guarded
                        // page, not the pixel values.
                        EXPECT_TRUE(s == PRIM_OK || s == PRIM_ERR_EMPTY_RESULT) << s;
                    });
                }
}

// --- Lanczos weights ---------------------------------------------------------------------
void WeightsOfSlot(int slot, const float* t, int32_t n, float* w) {
    // The SSE2 and SSE3 routines take the kernel table as an argument, the other two don't, which
    // is why a plain table of function pointers won't do. The output needs room for 6 * n floats.
    switch (slot) {
        case 0: return MakeLanczosWeights_Generic(t, n, w);
        case 1: return MakeLanczosWeights_SSE(t, n, w);
        case 2: return MakeLanczosWeights_SSE2(t, n, w, LanczosKernelTable());
        default: return MakeLanczosWeights_SSE3(t, n, w, LanczosKernelTable());
    }
}

double Lanczos3(double x) {
    // At 0 the quotient below would be 0 / 0, while the limit is 1. There is no cut to zero beyond
    // 3, so callers have to keep the distance within about 3 either way.
    if (x == 0) return 1.0;
    const double pi = std::acos(-1.0);
    return std::sin(pi * x) / (pi * x) * std::sin(pi * x / 3) / (pi * x / 3);
}

TEST(LanczosWeightsTest, TableAndWeightsOfEverySlot) {
    const float* table = LanczosKernelTable();
    // Entry k holds the kernel at distance k / 100, so 0 to 300 cover it up to 3, where it
    // vanishes. One more entry, 301, must be an exact zero.
    for (int k = 0; k <= 300; ++k) ASSERT_NEAR(Lanczos3(k / 100.0), table[k], 1e-7) << k;
    EXPECT_EQ(0.0f, table[301]);
    // The checks below address the weights of the first three positions by index: 0 to 5 belong to
    // 0.0, 6 to 11 to 0.5, and 12 on to 0.999. New positions go at the end. The small negative one
    // occurs in practice, since truncating with a margin can leave an offset just below 0.
    std::vector<float> positions = {0.0f, 0.5f, 0.999f, 0.25f, -1e-7f, 0.01f, 0.7319f};
    for (int i = 0; i < 50; ++i) positions.push_back(i / 50.0f);
    const int32_t n = static_cast<int32_t>(positions.size());
    std::vector<float> generic(6 * n);
    MakeLanczosWeights_Generic(positions.data(), n, generic.data());
    for (int slot = 0; slot < kCpuSlotCount; ++slot) {
        SCOPED_TRACE(slot);
        // Six extra floats hold a marker, and the first of them is checked after the call, so a
        // routine that writes past 6 * n shows up.
        std::vector<float> w(6 * n + 6, -7.0f);
        WeightsOfSlot(slot, positions.data(), n, w.data());
        EXPECT_EQ(-7.0f, w[6 * n]);
        // t = 0 copies the base pixel; t = 0.5 is symmetric.
        EXPECT_EQ(1.0f, w[2]);
        for (int k : {0, 1, 3, 4, 5}) EXPECT_EQ(0.0f, w[k]);
        EXPECT_EQ(w[6], w[11]);
        EXPECT_EQ(w[7], w[10]);
        EXPECT_EQ(w[8], w[9]);
        // 0.999: the far left tap has a small weight of its own.
        EXPECT_NE(0.0f, w[12]);
        for (int32_t p = 0; p < n; ++p) {
            double sum = 0, exactSum = 0;
            // Tap k lies at base - 2 + k, so its distance from the position is k - 2 - t: for t =
            // 0.25, tap 2 is at -0.25 and tap 3 at 0.75. The six kernel values don't add up to
            // exactly 1, so the exact weights are divided by their sum before comparing.
            for (int k = 0; k < 6; ++k) sum += w[6 * p + k], exactSum += Lanczos3(-2.0 - positions[p] + k);
            EXPECT_NEAR(1.0, sum, 1e-6) << p;
            for (int k = 0; k < 6; ++k) {
                // Slots must agree with Generic a hundred times more closely than with the exact
                // kernel in the next check.
                EXPECT_NEAR(generic[6 * p + k], w[6 * p + k], 1e-6) << p;
                EXPECT_NEAR(Lanczos3(-2.0 - positions[p] + k) / exactSum, w[6 * p + k], 1e-4) << p;
            }
        }
    }
    // With no positions the routines may not write even one group of six.
    float untouched[6] = {3, 3, 3, 3, 3, 3};
    MakeLanczosWeights_Generic(positions.data(), 0, untouched);
    MakeLanczosWeights_SSE(positions.data(), 0, untouched);
    for (float v : untouched) EXPECT_EQ(3.0f, v);
}

}  // namespace

namespace {

// The x87 tag word after a routine: 0xffff when every register is empty, as
// it must be after code on the MMX registers has run _mm_empty.
uint16_t X87TagWord() {
    // The protected-mode environment is 28 bytes, or 14 words. The control, status and tag words
    // each take four bytes, which puts the tag word at byte 8, index 4.
    uint16_t env[14];
    // Storing the environment also masks the floating-point exceptions, so it is loaded back at
    // once and the measurement leaves the state as it found it.
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "=m"(env));
    return env[4];
}

TEST(ResizePlaneTest, SseSlotLeavesTheFloatingPointRegistersEmpty) {
    if (!primtest::SlotRunsOnThisProcessor(CPU_SLOT_SSE)) GTEST_SKIP() << "not checked, the processor lacks: SSE";
    std::vector<uint8_t> src(64 * 64, 9), dst(64 * 64);
    for (int32_t interpolation : {RESIZE_LINEAR, RESIZE_SUPER}) {
        ASSERT_EQ(PRIM_OK, ResizePlane_SSE(src.data(), 64, 64, 64, {0, 0, 64, 64}, dst.data(), 64, 64, 64, 0.5, 0.5,
                                           interpolation));
        EXPECT_EQ(0xffff, X87TagWord()) << interpolation;
        // This call enlarges 48 rows to 64, which super doesn't allow, so that pass runs it with
        // linear instead.
        ASSERT_EQ(PRIM_OK, ResizePlane_SSE(src.data(), 64, 48, 64, {0, 0, 64, 48}, dst.data(), 64, 64, 64, 1.0,
                                           64.0 / 48, interpolation == RESIZE_SUPER ? RESIZE_LINEAR : interpolation));
        EXPECT_EQ(0xffff, X87TagWord()) << interpolation;
    }
}

}  // namespace

namespace {

// Separable model of the filtering interpolations on one 8-bit plane, without
// any ring of rows: each output value is formed straight from the source
// picture, rows and columns beyond its edges replaced by the nearest edge
// (Lanczos) or the taps moved inside (cubic), with the engine's rounding.
struct Axis {
    // Bases are relative to the rectangle, not the picture, and for cubic they may lie outside it.
    // The position is base + t, and t need not stay between 0 and 1.
    std::vector<int32_t> base;
    std::vector<float> t;
};

// Gives base and offset for each output row or column with the corners aligned: the first output
// sits on the first source element and the last on the last. ModelResize calls it once per axis,
// and the length of base is the number of outputs.
Axis Positions(int32_t size, double factor, int32_t dstSize, int32_t origin, int32_t picture, int32_t interpolation) {
    const double scaled = size * factor;
    // The margin keeps a product such as 36.99999999 from losing its last output. The comparison
    // with the destination size is made in double first, so a huge factor never reaches the
    // conversion to an integer, and a result below one still gives one output.
    int32_t out = scaled + 1e-7 >= dstSize ? dstSize : std::max(1, static_cast<int32_t>(scaled + 1e-7));
    // 20 columns at 1.6 scale to 32 and give a step of 19 / 31. At a scaled size of 1 or less the
    // divisor would be zero or negative, so the step is 0 and the only output takes the first
    // element.
    const double step = scaled <= 1.0 ? 0.0 : (size - 1) / (scaled - 1.0);
    Axis a;
    double pos = 0.0;
    // The position is summed up step by step. Multiplying k by the step could round differently in
    // the last bits, and the results are compared exactly with the engine.
    for (int32_t k = 0; k < out; ++k, pos += step) {
        int32_t i = static_cast<int32_t>(pos + 1e-7);
        float t = static_cast<float>(pos - i);
        if (interpolation == RESIZE_CUBIC) {
            const int32_t at = origin + i;
            // Cubic reads from base - 1 to base + 2. On the last element the base goes back two
            // and t = 2 selects the fourth tap, which is that element. On the first, a position of
            // 0.25 becomes base 1 with t = -0.75; on the last but one, t lies from 1 up. The
            // picture needs at least four elements along the axis.
            if (at == picture - 1) i -= 2, t = 2.0f;
            else {
                if (at == 0) i += 1;
                else if (at == picture - 2) i -= 1;
                t = static_cast<float>(pos - i);
            }
        }
        a.base.push_back(i);
        a.t.push_back(t);
    }
    return a;
}

double CubicAt(double t, double qm1, double q0, double q1, double q2) {
    // The cubic through four values at -1, 0, 1 and 2, written with forward differences. At t = 0
    // it gives q0; at t = 2 the factors are 3, 3 and 1 and the sum is q2, as the moved bases in
    // Positions need. The order of the additions affects the last bits, and so the exact
    // comparison.
    const double a1 = 1.0 + t, a2 = t * a1 * 0.5, a3 = (t - 1.0) * a2 / 3.0;
    const double d1 = q0 - qm1, d2 = (q1 - q0) - d1, d3 = (q0 - 2.0 * q1 + q2) - d2;
    return ((qm1 + d3 * a3) + d2 * a2) + d1 * a1;
}

uint8_t Clamped(double s) {
    // The half is a little more than 0.5, so a value meant to be 2.5 that comes out slightly lower
    // still becomes 3. Cubic and Lanczos can overshoot, hence the limits at 0 and 255.
    const double v = std::trunc(s + 0.5000001);
    return static_cast<uint8_t>(v > 255 ? 255 : v < 0 ? 0 : v);
}

// Computes the expected bytes for destination rows of dw columns, but only as many rows as the
// scaling produces. Columns are filtered first and the result is rounded to float, then rows are
// filtered over those floats; swapping the two stages would change the low bits.
std::vector<uint8_t> ModelResize(Picture& src, int32_t w, int32_t h, PrimRect r, int32_t dw, int32_t dh, double xf,
                                 double yf, int32_t interpolation) {
    const Axis xs = Positions(r.width, xf, dw, r.x, w, interpolation);
    const Axis ys = Positions(r.height, yf, dh, r.y, h, interpolation);
    const int32_t ow = static_cast<int32_t>(xs.base.size()), oh = static_cast<int32_t>(ys.base.size());
    auto sample = [&](int32_t row, int32_t col) {
        // Lanczos replaces what lies outside the picture by its edge.
        row = std::min(std::max(row + r.y, 0), h - 1);
        col = std::min(std::max(col + r.x, 0), w - 1);
        return static_cast<double>(src.Row(row)[col]);
    };
    // Six weights for each output, with tap k of output j at 6 * j + k. For cubic they stay zero
    // and unread.
    std::vector<float> wx(6 * ow), wy(6 * oh);
    if (interpolation == RESIZE_LANCZOS) {
        MakeLanczosWeights_Generic(xs.t.data(), ow, wx.data());
        MakeLanczosWeights_Generic(ys.t.data(), oh, wy.data());
    }
    auto filtered = [&](int32_t row, int32_t j) -> float {  // one buffered value
        const int32_t b = xs.base[j];
        if (interpolation == RESIZE_CUBIC)
            return static_cast<float>(
                CubicAt(xs.t[j], sample(row, b - 1), sample(row, b), sample(row, b + 1), sample(row, b + 2)));
        double s = 0.0;
        for (int k = 0; k < 6; ++k) s += static_cast<double>(wx[6 * j + k]) * sample(row, b + k - 2);
        return static_cast<float>(s);
    };
    std::vector<uint8_t> out;
    for (int32_t i = 0; i < oh; ++i) {
        const int32_t b = ys.base[i];
        for (int32_t j = 0; j < ow; ++j) {
            if (interpolation == RESIZE_CUBIC) {
                out.push_back(Clamped(
                    CubicAt(ys.t[i], filtered(b - 1, j), filtered(b, j), filtered(b + 1, j), filtered(b + 2, j))));
            } else {
                double s = 0.0;
                for (int k = 0; k < 6; ++k) s += static_cast<double>(filtered(b + k - 2, j)) * wy[6 * i + k];
                out.push_back(Clamped(s));
            }
        }
        // Pads the row to the destination width with the value the test fills its picture with, so
        // the columns the engine must leave alone compare equal too.
        out.resize(static_cast<size_t>(i + 1) * dw, 0xee);
    }
    return out;
}

TEST(ResizePlaneTest, CubicAndLanczosMatchARinglessModel) {
    struct Case {
        int32_t w, h;
        PrimRect rect;
        double xf, yf;
    };
    const Case cases[] = {
        {20, 18, {0, 0, 20, 18}, 1.6, 1.45},   // enlarge from the picture's corner
        {40, 44, {0, 0, 40, 44}, 0.3, 0.35},   // reduce: the base jumps several rows
        {30, 30, {1, 1, 25, 27}, 1.2, 0.6},    // one row and column before the rectangle
        {30, 30, {6, 7, 20, 21}, 0.9, 2.0},    // enough before it
        {30, 30, {3, 28, 20, 2}, 1.0, 3.0},    // two rows above the bottom
        {30, 30, {27, 3, 3, 20}, 3.0, 1.0},    // three columns from the right edge
        {12, 12, {0, 0, 12, 12}, 1.0 / 3, 1.0 / 3},
    };
    for (int32_t interpolation : {RESIZE_CUBIC, RESIZE_LANCZOS})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "interpolation " << interpolation << " rectangle " << c.rect.x << ","
                                            << c.rect.y << " " << c.rect.width << "x" << c.rect.height);
            // The three extra bytes per row are random, so the step differs from the width and is
            // no multiple of four for most of these widths.
            Picture src(c.h, c.w, c.w + 3, 2024);
            const std::vector<uint8_t> expected =
                ModelResize(src, c.w, c.h, c.rect, 64, 64, c.xf, c.yf, interpolation);
            ForEachSlot([&](CpuDispatchSlot slot) {
                Picture dst(64, 64, 64, 0, 0xee);
                ASSERT_EQ(PRIM_OK, Plane(src, c.w, c.h, dst, 64, 64, c.xf, c.yf, interpolation, c.rect));
                std::vector<uint8_t> got = dst.Rows();
                // Cuts off the rows below the scaled height, which the model doesn't produce; they
                // aren't compared in this test.
                got.resize(expected.size());
                // The model takes its weights from the Generic routine, so Generic must match it
                // exactly for Lanczos as well. The other slots may differ in the last bits of the
                // weights, and so by one in a result.
                if (interpolation == RESIZE_CUBIC || slot == CPU_SLOT_GENERIC) {
                    ASSERT_EQ(expected, got);
                } else {
                    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(expected[i], got[i], 1) << i;
                }
            });
        }
}

// Reducing 12 rows to 4: bases 0, 3, 7 and 10 (the last moved up from row 11
// with all weight on the second row), weights from exact thirds.
TEST(ResizePlaneTest, LinearReductionRows) {
    Picture src(12, 2, 2, 31337);
    // The step is 11 / 3, so the positions are 0, 3 2/3, 7 1/3 and 11. Two thirds of 16384 is
    // 10922.67 and one third is 5461.33, both cut off.
    const GoldenRow rows[] = {{0, 0, 0}, {1, 3, 10922}, {2, 7, 5461}, {3, 10, 16384}};
    ForEachSlot([&](CpuDispatchSlot) {
        Picture dst(4, 2, 2, 0, 0xee);
        ASSERT_EQ(PRIM_OK, Plane(src, 2, 12, dst, 2, 4, 1.0, 1.0 / 3, RESIZE_LINEAR));
        for (const GoldenRow& g : rows)
            for (int32_t x = 0; x < 2; ++x)
                EXPECT_EQ(Blend(src.Row(g.base)[x], src.Row(g.base + 1)[x], g.weight), dst.Row(g.out)[x]) << g.out;
    });
}

}  // namespace
