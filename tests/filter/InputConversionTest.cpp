/*
 * Converts synthetic pictures with WorkPicture::Convert and compares the resulting Y, U and V
 * planes with expected samples computed here independently. The larger tests fill source planes or
 * pixels from a fixed random seed, pack them into the byte layout of the input format, convert
 * them, and hand the result to ExpectPicture with a Reference built from the same source. A
 * Reference has the aligned size of the work picture, so the padding is checked along with the
 * picture itself. Smaller tests use values worked out by hand, the even-rows mode, inputs that
 * convert nothing, and buffers that end at a no-access page.
 */
#include "InputConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "ConversionFixture.h"
#include "guarded_buffer.h"

using namespace conversiontest;

namespace {

struct Rgb {
    int r, g, b;
};

// One RGB picture in the DIB layout of the format (rows of the stride, BGR
// order, bottom row first when bottomUp).
Bytes RgbPicture(LONG format, LONG w, LONG h, bool bottomUp, const std::vector<Rgb>& pixels) {
    const LONG bpp = format == INPUT_RGB24 ? 3 : 4;
    // Rows are rounded up to a multiple of 4 bytes. For 42 pixels of 3 bytes, (24 * 42 + 31) / 8
    // is 129, and clearing the two low bits gives 128: 126 bytes of pixels and 2 of padding.
    const LONG stride = ((bpp * 8 * w + 31) / 8) & ~3;
    // The zero fill also supplies the row padding and the fourth byte of 32-bit pixels, neither of
    // which is written below.
    Bytes data(static_cast<size_t>(stride) * h, 0);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            const Rgb& p = pixels[y * w + x];
            BYTE* d = &data[(bottomUp ? h - 1 - y : y) * stride + x * bpp];
            d[0] = BYTE(p.b), d[1] = BYTE(p.g), d[2] = BYTE(p.r);
        }
    return data;
}

// The conversion written out from its equations, sample by sample, for the
// reference of whole pictures: full-resolution planes padded to the aligned
// size, then the chroma subsampling.
struct Reference {
    LONG aw, ah;
    std::vector<int> y, u, v;  // aw x ah, and (aw/2) x (ah/2)
};

// The planes come in by value because pad overwrites them. They are already laid out with a row
// length of aw, but just the first cols x rows samples need to be valid.
Reference FromFullResolution(LONG aw, LONG ah, LONG cols, LONG rows, std::vector<int> Y, std::vector<int> U,
                             std::vector<int> V) {
    auto pad = [&](std::vector<int>& p) {
        for (LONG y = 0; y < ah; ++y)
            for (LONG x = 0; x < aw; ++x) {
                // Coordinates outside the converted area are pulled back to its last row and
                // column. With 40 converted columns, x = 45 reads column 39. Working in place is
                // sound because samples inside the area, the sources of all copies, are themselves
                // never written.
                const LONG sy = std::min(y, rows - 1), sx = std::min(x, cols - 1);
                if (y != sy || x != sx) p[y * aw + x] = p[sy * aw + sx];
            }
    };
    pad(Y), pad(U), pad(V);
    Reference r{aw, ah, Y, {}, {}};
    for (LONG y = 0; y < ah / 2; ++y)
        for (LONG x = 0; x < aw / 2; ++x) {
            // The mean of a 2x2 block is biased by 1, not by 2, before the division, so it rounds
            // up only from a remainder of 3. A sum of 402 gives 403 / 4 = 100, and a sum of 403
            // gives 404 / 4 = 101.
            auto avg = [&](const std::vector<int>& p) {
                return (p[2 * y * aw + 2 * x] + p[2 * y * aw + 2 * x + 1] + p[(2 * y + 1) * aw + 2 * x] +
                        p[(2 * y + 1) * aw + 2 * x + 1] + 1) / 4;
            };
            r.u.push_back(avg(U));
            r.v.push_back(avg(V));
        }
    return r;
}

Reference RgbReference(LONG w, LONG h, LONG aw, LONG ah, const std::vector<Rgb>& pixels) {
    std::vector<int> Y(aw * ah), U(aw * ah), V(aw * ah);
    // Columns are converted in groups of four, so a width of 42 yields 40 columns and 37 yields
    // 36. The leftover pixels have no influence on the result: the padding repeats the last
    // converted column. Rows are not trimmed, and an odd height keeps its last row.
    const LONG cols = w & ~3;
    auto clamp = [](int v) { return std::max(0, std::min(255, v)); };
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < cols; ++x) {
            const Rgb& p = pixels[y * w + x];
            // Arithmetic shifts: floor division by 256.
            auto shift = [](int v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); };
            // Y needs no clamp: black gives 128 / 256 + 16 = 16, and white gives (220 * 255 + 128)
            // / 256 + 16 = 235.
            Y[y * aw + x] = shift(66 * p.r + 129 * p.g + 25 * p.b + 128) + 16;
            // The three weights add up to zero, here and in V, so a grey pixel of any brightness
            // comes out as exactly 128.
            U[y * aw + x] = clamp(shift(112 * p.b - 74 * p.g - 38 * p.r + 128) + 128);
            V[y * aw + x] = clamp(shift(112 * p.r - 94 * p.g - 18 * p.b + 128) + 128);
        }
    return FromFullResolution(aw, ah, cols, h, Y, U, V);
}

// Planar 4:2:0 samples (as the reference of the YUV formats): Y at w x h,
// chroma at (w/2) x (h/2), padded the same way.
Reference YuvReference(LONG w, LONG h, LONG aw, LONG ah, const std::vector<int>& Y, const std::vector<int>& U,
                       const std::vector<int>& V) {
    Reference r{aw, ah, std::vector<int>(aw * ah), std::vector<int>(aw * ah / 4), std::vector<int>(aw * ah / 4)};
    // An odd last row or column is left out, and the padding repeats the one before it: at a
    // height of 17, aligned row 16 takes source row 15. The source index below still steps by the
    // full w.
    const LONG rows = h & ~1, cols = w & ~1;  // packed and planar convert row and pixel pairs
    for (LONG y = 0; y < ah; ++y)
        for (LONG x = 0; x < aw; ++x) r.y[y * aw + x] = Y[std::min(y, rows - 1) * w + std::min(x, cols - 1)];
    for (LONG y = 0; y < ah / 2; ++y)
        for (LONG x = 0; x < aw / 2; ++x) {
            const LONG sy = std::min(y, h / 2 - 1), sx = std::min(x, w / 2 - 1);
            r.u[y * (aw / 2) + x] = U[sy * (w / 2) + sx];
            r.v[y * (aw / 2) + x] = V[sy * (w / 2) + sx];
        }
    return r;
}

// Reports at most five differing samples, so that a wholly wrong picture does not flood the log.
// The count runs on from luma to chroma; five luma mismatches therefore end the comparison before
// any chroma is looked at.
void ExpectPicture(const WorkPicture& p, const Reference& r, const char* what) {
    int mismatches = 0;
    for (LONG y = 0; y < p.ah && mismatches < 5; ++y)
        for (LONG x = 0; x < p.aw && mismatches < 5; ++x)
            if (p.Y(x, y) != r.y[y * r.aw + x]) {
                ADD_FAILURE() << what << ": Y(" << x << "," << y << ") " << int(p.Y(x, y)) << " != "
                              << r.y[y * r.aw + x];
                ++mismatches;
            }
    for (LONG y = 0; y < p.ah / 2 && mismatches < 5; ++y)
        for (LONG x = 0; x < p.aw / 2 && mismatches < 5; ++x) {
            const int e = y * (r.aw / 2) + x;
            if (p.U(x, y) != r.u[e] || p.V(x, y) != r.v[e]) {
                ADD_FAILURE() << what << ": UV(" << x << "," << y << ") " << int(p.U(x, y)) << "," << int(p.V(x, y))
                              << " != " << r.u[e] << "," << r.v[e];
                ++mismatches;
            }
        }
}

TEST(InputConversion, RgbPicturesMatchTheMatrixWithPadding) {
    // A fixed seed makes each run test the same pictures, so a failure can be reproduced.
    std::mt19937 random(7);
    const struct {
        LONG format, w, h;
        bool bottomUp;
        LONG ah;  // 0: the height up to 16
    } cases[] = {{INPUT_RGB24, 40, 22, true, 0},  {INPUT_RGB24, 42, 21, false, 0}, {INPUT_RGB32, 37, 19, true, 0},
                 {INPUT_RGB32, 64, 32, false, 0}, {INPUT_RGB24, 20, 10, true, 16}};
    for (const auto& c : cases) {
        std::vector<Rgb> pixels(c.w * c.h);
        for (Rgb& p : pixels) p = {int(random() % 256), int(random() % 256), int(random() % 256)};
        // Saturated colours push U and V past their clamps.
        pixels[0] = {255, 0, 0}, pixels[1] = {0, 0, 255}, pixels[2] = {0, 255, 0};
        // The sign of the height tells Convert the row order, positive for bottom-up and negative
        // for top-down. It has to agree with the order RgbPicture writes, or the picture would
        // come out flipped.
        WorkPicture picture(c.format, c.w, c.bottomUp ? c.h : -c.h, false, 0, c.ah);
        const Bytes data = RgbPicture(c.format, c.w, c.h, c.bottomUp, pixels);
        ASSERT_EQ(picture.Convert(data.data()), 1);
        ExpectPicture(picture, RgbReference(c.w, c.h, picture.aw, picture.ah, pixels),
                      (std::to_string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h)).c_str());
    }
}

// Literal values check the matrix without going through RgbReference. For red, Y is (66 * 255 +
// 128) / 256 + 16 = 82 and V is (112 * 255 + 128) / 256 + 128 = 240. U is -9562 / 256, which
// floors to -38 and gives 90; truncation would give 91.
TEST(InputConversion, KnownColoursAndAveraging) {
    const struct {
        Rgb colour;
        int y, u, v;
    } colours[] = {{{255, 255, 255}, 235, 128, 128}, {{0, 0, 0}, 16, 128, 128}, {{255, 0, 0}, 82, 90, 240}};
    for (const auto& c : colours) {
        WorkPicture picture(INPUT_RGB24, 16, 16);
        const Bytes data = RgbPicture(INPUT_RGB24, 16, 16, true, std::vector<Rgb>(256, c.colour));
        picture.Convert(data.data());
        EXPECT_EQ(picture.Y(5, 5), c.y);
        EXPECT_EQ(picture.U(3, 3), c.u);
        EXPECT_EQ(picture.V(3, 3), c.v);
    }
    // A bottom-up picture comes out upright: its last source row is row 0.
    std::vector<Rgb> rows(16 * 16, Rgb{0, 0, 0});
    for (int x = 0; x < 16; ++x) rows[x] = {255, 255, 255};  // the top row in display order
    WorkPicture upright(INPUT_RGB24, 16, 16);
    const Bytes data = RgbPicture(INPUT_RGB24, 16, 16, true, rows);
    // A row of 16 pixels takes 48 bytes without padding, so offset 15 * 48 is the start of the
    // last stored row, where the white top row must be.
    EXPECT_EQ(data[15 * 48], 255);  // stored last
    upright.Convert(data.data());
    EXPECT_EQ(upright.Y(0, 0), 235);
    EXPECT_EQ(upright.Y(0, 15), 16);
}

// Packed 4:2:2 source bytes from planes: Y at w x h, chroma at (w/2) x h.
Bytes Packed(bool yuy2, LONG w, LONG h, const std::vector<int>& Y, const std::vector<int>& U,
             const std::vector<int>& V) {
    // Two bytes per pixel, rounded up to 4 bytes: a width of 34 gives 575 / 8 = 71 and then 68.
    // Each group of four bytes holds two Y samples that share one U and one V.
    const LONG stride = ((16 * w + 31) / 8) & ~3;
    Bytes data(static_cast<size_t>(stride) * h, 0);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w / 2; ++x) {
            BYTE* d = &data[y * stride + 4 * x];
            const BYTE y0 = BYTE(Y[y * w + 2 * x]), y1 = BYTE(Y[y * w + 2 * x + 1]);
            const BYTE u = BYTE(U[y * (w / 2) + x]), v = BYTE(V[y * (w / 2) + x]);
            if (yuy2)
                d[0] = y0, d[1] = u, d[2] = y1, d[3] = v;
            else
                d[0] = u, d[1] = y0, d[2] = v, d[3] = y1;
        }
    return data;
}

TEST(InputConversion, YuvPicturesAreCopiedAndPaddedToTheAlignedSize) {
    std::mt19937 random(11);
    const struct {
        LONG format, w, h;
    } cases[] = {{INPUT_YUY2, 36, 20}, {INPUT_UYVY, 34, 17}, {INPUT_YUY2, 38, 19}, {INPUT_I420, 36, 20},
                 {INPUT_YV12, 40, 18}, {INPUT_NV12, 36, 22}, {INPUT_NV12, 64, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const bool packed = c.format == INPUT_YUY2 || c.format == INPUT_UYVY;
        // Packed formats carry a chroma row for each luma row, the planar ones and NV12 one for
        // two luma rows. The random U and V planes are sized to what the source format stores, not
        // to what the conversion produces.
        const LONG cw = c.w / 2, chromaRows = packed ? c.h : c.h / 2;
        std::vector<int> Y(c.w * c.h), U(cw * chromaRows), V(cw * chromaRows);
        for (int& s : Y) s = int(random() % 256);
        for (int& s : U) s = int(random() % 256);
        for (int& s : V) s = int(random() % 256);
        Bytes data;
        std::vector<int> expectedU = U, expectedV = V;
        if (packed) {
            data = Packed(c.format == INPUT_YUY2, c.w, c.h, Y, U, V);
            // Each chroma row is the truncating mean of a row pair.
            expectedU.assign(cw * (c.h / 2), 0);
            expectedV.assign(cw * (c.h / 2), 0);
            // Only whole row pairs count. With 17 rows there are 8 chroma rows, and the chroma of
            // source row 16 is not used.
            for (LONG y = 0; y < c.h / 2; ++y)
                for (LONG x = 0; x < cw; ++x) {
                    expectedU[y * cw + x] = (U[2 * y * cw + x] + U[(2 * y + 1) * cw + x]) / 2;
                    expectedV[y * cw + x] = (V[2 * y * cw + x] + V[(2 * y + 1) * cw + x]) / 2;
                }
        } else {
            data.assign(Y.begin(), Y.end());
            if (c.format == INPUT_NV12) {
                for (LONG y = 0; y < chromaRows; ++y)
                    for (LONG x = 0; x < cw; ++x) data.push_back(BYTE(U[y * cw + x])), data.push_back(BYTE(V[y * cw + x]));
            } else {
                // The two planar formats differ just in plane order: V is stored first for YV12
                // and U first for I420.
                const std::vector<int>& first = c.format == INPUT_YV12 ? V : U;
                const std::vector<int>& second = c.format == INPUT_YV12 ? U : V;
                data.insert(data.end(), first.begin(), first.end());
                data.insert(data.end(), second.begin(), second.end());
            }
        }
        // Brings the buffer to the length InputFrameBytes states for the format, with zeros for
        // whatever the planes above did not fill.
        data.resize(static_cast<size_t>(InputFrameBytes(c.format, c.w, c.h)), 0);
        WorkPicture picture(c.format, c.w, c.h);
        ASSERT_EQ(picture.Convert(data.data()), 1);
        ExpectPicture(picture, YuvReference(c.w, c.h, picture.aw, picture.ah, Y, expectedU, expectedV), "picture");
    }
}

TEST(InputConversion, PackedChromaTruncatesAndNv12Splits) {
    // Two YUY2 rows with U 100 and 101 give 100.
    Bytes yuy2(2 * 8 * 2, 0);
    // A row is 8 pixels or 16 bytes. In each four-byte group U is at offset 1 and V at offset 3; Y
    // stays zero.
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x) yuy2[row * 16 + 4 * x + 1] = BYTE(100 + row), yuy2[row * 16 + 4 * x + 3] = 50;
    WorkPicture packed(INPUT_YUY2, 8, 2);
    packed.Convert(yuy2.data());
    EXPECT_EQ(packed.U(0, 0), 100);
    EXPECT_EQ(packed.V(3, 0), 50);

    // NV12 bytes 10, 20, 11, 21 give U 10, 11 and V 20, 21.
    Bytes nv12(4 * 2 + 4, 0);
    const BYTE chroma[] = {10, 20, 11, 21};
    std::memcpy(&nv12[8], chroma, 4);
    WorkPicture split(INPUT_NV12, 4, 2);
    split.Convert(nv12.data());
    EXPECT_EQ(split.U(0, 0), 10);
    EXPECT_EQ(split.U(1, 0), 11);
    EXPECT_EQ(split.V(0, 0), 20);
    EXPECT_EQ(split.V(1, 0), 21);

    // YV12 and I420 with the same bytes give the same Y and swapped chroma.
    Bytes planar(16 * 4 + 2 * 8 * 2);
    // Stepping by 7 makes the compared chroma bytes differ, so a missing swap would show. U(5,1)
    // of I420 is byte 64 + 8 + 5 = 77 with value 27, and V(5,1) is byte 93 with value 139.
    for (size_t i = 0; i < planar.size(); ++i) planar[i] = BYTE(i * 7);
    WorkPicture i420(INPUT_I420, 16, 4), yv12(INPUT_YV12, 16, 4);
    i420.Convert(planar.data());
    yv12.Convert(planar.data());
    EXPECT_EQ(i420.Y(9, 3), yv12.Y(9, 3));
    EXPECT_EQ(i420.U(5, 1), yv12.V(5, 1));
    EXPECT_EQ(i420.V(5, 1), yv12.U(5, 1));
}

TEST(InputConversion, EvenRowsModeWritesOnlyTheEvenRows) {
    Bytes yuy2(16 * 2 * 4, 0);
    // Each of the 128 bytes holds its own index, so a converted sample tells which source byte it
    // came from. Y(0,2) must be 64 and U(0,1) must be 65; a mean with row 3 would give (65 + 97) /
    // 2 = 81.
    for (size_t i = 0; i < yuy2.size(); ++i) yuy2[i] = BYTE(i);
    WorkPicture picture(INPUT_YUY2, 16, 4, true);
    picture.Convert(yuy2.data());
    EXPECT_EQ(picture.Y(0, 0), yuy2[0]);
    EXPECT_EQ(picture.Y(0, 2), yuy2[2 * 32]);
    EXPECT_EQ(picture.Y(0, 1), 0xEE);  // untouched
    EXPECT_EQ(picture.Y(0, 3), 0xEE);
    EXPECT_EQ(picture.U(0, 1), yuy2[2 * 32 + 1]);  // the chroma of row 2 as it is

    // RGB in even-rows mode: chroma of row 2r alone, averaged across pairs.
    std::vector<Rgb> pixels(16 * 4, Rgb{0, 0, 0});
    // If the red row entered the chroma mean, V(0,0) would be (128 + 128 + 240 + 240 + 1) / 4 =
    // 184 instead of 128.
    for (int x = 0; x < 16; ++x) pixels[16 + x] = {255, 0, 0};  // an odd row: ignored
    WorkPicture rgb(INPUT_RGB24, 16, -4, true);
    const Bytes data = RgbPicture(INPUT_RGB24, 16, 4, false, pixels);
    rgb.Convert(data.data());
    EXPECT_EQ(rgb.Y(0, 0), 16);
    EXPECT_EQ(rgb.Y(0, 1), 0xEE);
    EXPECT_EQ(rgb.V(0, 0), 128);
}

TEST(InputConversion, NarrowOrEmptyPicturesConvertNothing) {
    Bytes data(64 * 64 * 4, 0x55);
    // Three pixels do not make up one group of four columns, so Convert returns 0 and the samples
    // keep their 0xEE fill.
    WorkPicture narrow(INPUT_RGB24, 3, 8);
    EXPECT_EQ(narrow.Convert(data.data()), 0);
    EXPECT_EQ(narrow.Y(0, 0), 0xEE);
    WorkPicture empty(INPUT_I420, 16, 0);
    EXPECT_EQ(empty.Convert(data.data()), 0);
    // An unknown format returns 1 although nothing is written: a result of 1 does not by itself
    // mean that the planes hold a picture.
    WorkPicture unknown(INPUT_UNKNOWN, 16, 16);
    EXPECT_EQ(unknown.Convert(data.data()), 1);
    EXPECT_EQ(unknown.Y(0, 0), 0xEE);
}

// The samples are not compared here. A read past the end would hit the no-access page and fault,
// which is what makes the test fail.
TEST(InputConversion, ReadsNothingBeyondTheSample) {
    // Each format with its sample ending where a no-access page begins; odd
    // sizes for the formats that allow them.
    const struct {
        LONG format, w, h;
    } cases[] = {{INPUT_RGB24, 101, 37}, {INPUT_RGB24, 101, -37}, {INPUT_RGB32, 99, 35}, {INPUT_YUY2, 102, 37},
                 {INPUT_UYVY, 101, 35}, {INPUT_I420, 100, 36}, {INPUT_I420, 101, 37}, {INPUT_YV12, 99, 35},
                 {INPUT_NV12, 100, 36}, {INPUT_NV12, 101, 37}};
    for (const auto& c : cases) {
        // InputFrameBytes is asked with the positive height, while the picture below gets the
        // signed one, so both row orders are tried on a buffer of the same length.
        const LONG h = c.h < 0 ? -c.h : c.h;
        const size_t bytes = static_cast<size_t>(InputFrameBytes(c.format, c.w, h));
        ASSERT_GT(bytes, 0u);
        testsupport::GuardedBuffer sample(bytes);
        std::memset(sample.data(), 0x40, bytes);
        // Both modes run on the same sample, because the rows they read near the end of the buffer
        // differ.
        for (bool evenRows : {false, true}) {
            WorkPicture picture(c.format, c.w, c.h, evenRows);
            EXPECT_EQ(picture.Convert(sample.data()), 1) << c.format;
        }
    }
}

}  // namespace
