#include "Planes.h"

#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const BYTE kUntouched = 0xEE;

// A guarded block with a recognisable byte at every offset.
void FillPattern(testsupport::GuardedBuffer& buffer, BYTE seed) {
    for (size_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = static_cast<BYTE>(seed + i * 7);
}

TEST(CopyPlane, DifferentPitchesCopyTheSmallerPitchPerRow) {
    const int rows = 3;
    testsupport::GuardedBuffer source(640 * rows), destination(704 * rows);
    FillPattern(source, 1);
    memset(destination.data(), kUntouched, destination.size());
    CopyPlane(source.data(), 640, destination.data(), 704, rows);
    for (int row = 0; row < rows; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(0, memcmp(destination.data() + row * 704, source.data() + row * 640, 640));
        for (int i = 640; i < 704; ++i) EXPECT_EQ(kUntouched, destination.data()[row * 704 + i]);
    }
}

TEST(CopyPlane, EqualNegativePitchesCopyTheBlockFromTheLastRow) {
    const int rows = 3;
    testsupport::GuardedBuffer source(640 * rows, true), destination(640 * rows, true);
    FillPattern(source, 3);
    memset(destination.data(), kUntouched, destination.size());
    // Bottom-up: the first row is the last in memory.
    CopyPlane(source.data() + 2 * 640, -640, destination.data() + 2 * 640, -640, rows);
    EXPECT_EQ(0, memcmp(destination.data(), source.data(), 640 * rows));
}

TEST(CopyPlane, NoRowsCopyNothing) {
    BYTE source[4] = {1, 2, 3, 4};
    BYTE destination[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    CopyPlane(source, 4, destination, 4, 0);
    CopyPlane(source, 4, destination, 2, -1);
    for (BYTE b : destination) EXPECT_EQ(kUntouched, b);
}

TEST(InterleaveChroma, AlternatesTheTwoPlanesRowByRow) {
    const BYTE first[] = {1, 2, 9, 3, 4, 9};  // pitch 3, width 2
    const BYTE second[] = {5, 6, 9, 7, 8, 9};
    BYTE destination[10];
    memset(destination, kUntouched, sizeof destination);
    InterleaveChroma(first, second, destination, 2, 2, 3, 5);
    const BYTE expected[] = {1, 5, 2, 6, kUntouched, 3, 7, 4, 8, kUntouched};
    EXPECT_EQ(0, memcmp(expected, destination, sizeof expected));
    InterleaveChroma(first, second, destination, 2, 0, 3, 5);
    EXPECT_EQ(0, memcmp(expected, destination, sizeof expected));
}

// A 4x3 planar picture, pitch 4: Y 12 bytes, then two chroma planes of 2x2.
struct PlanarPicture {
    std::vector<BYTE> bytes;
    PlanarPicture() : bytes(20) {
        for (int i = 0; i < 12; ++i) bytes[i] = static_cast<BYTE>(i + 1);  // Y
        for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<BYTE>(0x50 + i);  // first chroma
        for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<BYTE>(0x70 + i);  // second chroma
    }
};

TEST(ConvertToNV12, OddHeightCopiesOneMoreYRowAndWholeChromaRows) {
    struct Case {
        const char* name;
        bool i420;
        BYTE u, v;  // first byte of each chroma plane
    };
    const Case cases[] = {{"I420: U then V", true, 0x50, 0x70}, {"YV12: V then U", false, 0x70, 0x50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanarPicture picture;
        testsupport::GuardedBuffer source(picture.bytes.size());
        memcpy(source.data(), picture.bytes.data(), picture.bytes.size());
        // Destination pitch 4 with 4 rows of Y, then 2 rows of interleaved UV.
        testsupport::GuardedBuffer destination(4 * 4 + 4 * 2);
        memset(destination.data(), kUntouched, destination.size());
        const int result = c.i420 ? ConvertI420ToNV12(source.data(), destination.data(), 4, 3, 4, 3, 4, 4)
                                  : ConvertYV12ToNV12(source.data(), destination.data(), 4, 3, 4, 3, 4, 4);
        EXPECT_EQ(0, result);
        // 4 Y rows: the picture's three and the row behind them.
        EXPECT_EQ(0, memcmp(destination.data(), source.data(), 16));
        const BYTE u = c.u, v = c.v;
        const BYTE uv[8] = {u, v, BYTE(u + 1), BYTE(v + 1), BYTE(u + 2), BYTE(v + 2), BYTE(u + 3), BYTE(v + 3)};
        EXPECT_EQ(0, memcmp(uv, destination.data() + 16, 8));
    }
}

TEST(ConvertToNV12, EvenPictureWithOtherPitches) {
    // 2x2 picture, source pitch 4 (Y 8 bytes, chroma planes 2x1 each), destination pitch 6, height 3.
    const BYTE source[] = {1, 2, 0, 0, 3, 4, 0, 0, 0x51, 0x52, 0x71, 0x72};
    BYTE destination[6 * 3 + 6];
    memset(destination, kUntouched, sizeof destination);
    ConvertI420ToNV12(source, destination, 2, 2, 4, 2, 6, 3);
    const BYTE E = kUntouched;
    const BYTE expected[] = {1, 2, 0, 0, E, E, 3, 4, 0, 0, E, E, E, E, E, E, E, E, 0x51, 0x71, E, E, E, E};
    EXPECT_EQ(0, memcmp(expected, destination, sizeof expected));
}

TEST(CopyNV12, CopiesYAndHalfTheRowsOfUV) {
    // 3 rows of pitch 4 with a plane height of 3; the UV plane follows at 12.
    BYTE source[12 + 8];
    for (size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<BYTE>(i + 1);
    BYTE destination[8 * 4 + 8 * 2];
    memset(destination, kUntouched, sizeof destination);
    EXPECT_EQ(0, CopyNV12(source, destination, 4, 3, 4, 3, 8, 4));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(0, memcmp(destination + row * 8, source + row * 4, 4));
    for (int row = 0; row < 2; ++row) EXPECT_EQ(0, memcmp(destination + 32 + row * 8, source + 12 + row * 4, 4));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(kUntouched, destination[24 + i]);  // the fourth Y row
}

}  // namespace
