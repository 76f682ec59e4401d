// InterpolateHalfPlanes in every slot against the sample interpolation
// equations: random and 0/255 samples, widths and row counts around the
// kernels' strips and column blocks, odd source offsets; nothing written outside the
// area, nothing read outside the filter's reach, errors that write nothing.
#include "McInterpolationReference.h"
#include "PrimitiveTestHarness.h"
#include "guarded_buffer.h"

#include "mc/MotionCompensation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using primtest::ForEachSlot;

constexpr uint8_t kUntouched = 0xa5;

// A plane of rows x step bytes with room for the reach on every side; the
// area starts at `offset` past a multiple of 64.
struct Plane {
    std::vector<uint8_t> bytes;
    uint8_t* origin;
    Plane(int32_t step, int32_t rows, size_t offset, uint32_t seed, bool binary, bool fill) {
        bytes.resize(static_cast<size_t>(step) * (rows + 8) + 128, kUntouched);
        if (fill) {
            primtest::FillRandom(bytes.data(), bytes.size(), seed);
            if (binary)
                for (uint8_t& v : bytes) v = (v & 1) ? 255 : 0;
        }
        uint8_t* base = bytes.data() + 3 * step + 64;
        base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
        origin = base + offset;
    }
    // The bytes from two rows before the area to one row after it, as seen
    // from the area's origin (allocations differ in alignment).
    std::vector<uint8_t> Around(int32_t step, int32_t rows) const {
        return std::vector<uint8_t>(origin - 2 * step, origin + static_cast<ptrdiff_t>(rows + 1) * step);
    }
};

}  // namespace

TEST(InterpolateHalfPlanes, EverySlotEqualsTheStandardEquations) {
    struct Case {
        int32_t width, rows, step;
        size_t offset;
    } const cases[] = {
        {16, 8, 64, 0},   {16, 8, 64, 5},   {32, 16, 64, 13}, {48, 40, 96, 3},
        {16, 72, 32, 11}, {64, 24, 128, 61}, {96, 8, 160, 40},
        // Four column blocks of 256 and a part of one.
        {1040, 16, 1088, 21},
    };
    for (bool binary : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.rows << " rows, step " << c.step << " offset "
                                            << c.offset << (binary ? " 0/255" : " random"));
            const Plane source(c.step, c.rows, c.offset, static_cast<uint32_t>(c.width * 31 + c.rows), binary, true);
            const mcref::Sample at = [&](int x, int y) {
                return int(source.origin[static_cast<ptrdiff_t>(y) * c.step + x]);
            };
            // The expected planes: the area holds the half samples, the rest
            // keeps the pattern.
            std::vector<std::vector<uint8_t>> expected;
            const int fraction[3][2] = {{2, 0}, {0, 2}, {2, 2}};
            for (const auto& f : fraction) {
                Plane plane(c.step, c.rows, c.offset, 0, false, false);
                for (int y = 0; y < c.rows; ++y)
                    for (int x = 0; x < c.width; ++x)
                        plane.origin[static_cast<ptrdiff_t>(y) * c.step + x] =
                            static_cast<uint8_t>(mcref::Luma(at, x, y, f[0], f[1]));
                expected.push_back(plane.Around(c.step, c.rows));
            }
            ForEachSlot([&](CpuDispatchSlot) {
                Plane h(c.step, c.rows, c.offset, 0, false, false), v(c.step, c.rows, c.offset, 0, false, false),
                    j(c.step, c.rows, c.offset, 0, false, false);
                ASSERT_EQ(InterpolateHalfPlanes(source.origin, c.step, h.origin, v.origin, j.origin, c.width, c.rows),
                          PRIM_OK);
                EXPECT_EQ(h.Around(c.step, c.rows), expected[0]) << "horizontal";
                EXPECT_EQ(v.Around(c.step, c.rows), expected[1]) << "vertical";
                EXPECT_EQ(j.Around(c.step, c.rows), expected[2]) << "centre";
            });
        }
    }
}

// Rows that are each the peak or the trough of the horizontal filter
// (255 0 255 255 0 255 or 0 255 0 0 255 0, repeating), so that every column of
// six rows of sums, all 64 of them, takes the extremes of its range: the
// centre's arithmetic is pushed to its limits in both directions.
TEST(InterpolateHalfPlanes, CentreAtTheExtremesOfTheSums) {
    constexpr int32_t kWidth = 16, kRows = 6 * 64, kStep = 32;
    std::vector<uint8_t> bytes(static_cast<size_t>(kRows + 6) * kStep);
    uint8_t* origin = bytes.data() + 2 * kStep + 8;
    for (int32_t y = -2; y < kRows + 3; ++y) {
        const int32_t row = y < 0 ? y + 6 : y;  // the rows above repeat the first window's
        const bool trough = ((row / 6) >> (row % 6)) & 1;
        for (int32_t x = -8; x < kStep - 8; ++x) {
            const int32_t column = (x + 12) % 6;
            const bool high = trough ? column == 1 || column == 4 : column != 1 && column != 4;
            origin[static_cast<ptrdiff_t>(y) * kStep + x] = high ? 255 : 0;
        }
    }
    const mcref::Sample at = [&](int x, int y) { return int(origin[static_cast<ptrdiff_t>(y) * kStep + x]); };
    std::vector<uint8_t> expected[3];
    const int fraction[3][2] = {{2, 0}, {0, 2}, {2, 2}};
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kWidth; ++x)
                expected[k].push_back(static_cast<uint8_t>(mcref::Luma(at, x, y, fraction[k][0], fraction[k][1])));
    ForEachSlot([&](CpuDispatchSlot) {
        std::vector<uint8_t> planes[3];
        for (auto& plane : planes) plane.assign(static_cast<size_t>(kRows) * kStep, kUntouched);
        ASSERT_EQ(InterpolateHalfPlanes(origin, kStep, planes[0].data(), planes[1].data(), planes[2].data(), kWidth,
                                        kRows),
                  PRIM_OK);
        const char* const names[3] = {"horizontal", "vertical", "centre"};
        for (int k = 0; k < 3; ++k) {
            std::vector<uint8_t> area;
            for (int y = 0; y < kRows; ++y)
                area.insert(area.end(), planes[k].begin() + y * kStep, planes[k].begin() + y * kStep + kWidth);
            EXPECT_EQ(area, expected[k]) << names[k];
        }
    });
}

// The reach (2 before, 3 after the area both ways) ends on the last byte
// before a guard page, or starts on the first byte after one.
TEST(InterpolateHalfPlanes, ReadsStayInsideTheReach) {
    for (bool front : {false, true}) {
        for (int32_t width : {16, 32}) {
            const int32_t step = width + 8, rows = 16;
            testsupport::GuardedBuffer buffer(static_cast<size_t>(rows + 4) * step + width + 5, front);
            primtest::FillRandom(buffer.data(), buffer.size(), 5);
            const uint8_t* origin = buffer.data() + 2 * step + 2;
            SCOPED_TRACE(testing::Message() << width << (front ? " front" : " end"));
            ForEachSlot([&](CpuDispatchSlot) {
                std::vector<uint8_t> planes(3 * static_cast<size_t>(rows) * step);
                uint8_t* h = planes.data();
                uint8_t* v = h + rows * step;
                uint8_t* j = v + rows * step;
                EXPECT_EQ(InterpolateHalfPlanes(origin, step, h, v, j, width, rows), PRIM_OK);
            });
        }
    }
}

TEST(InterpolateHalfPlanes, ArgumentChecksInOrder) {
    struct Case {
        const char* what;
        int nullArgument;  // 0 none, 1 source, 2..4 a plane
        int32_t step, width, rows;
        PrimStatus expect;
    } const cases[] = {
        {"valid", 0, 64, 16, 8, PRIM_OK},
        {"null source", 1, 64, 16, 8, PRIM_ERR_NULL_POINTER},
        {"null horizontal", 2, 64, 16, 8, PRIM_ERR_NULL_POINTER},
        {"null vertical", 3, 64, 16, 8, PRIM_ERR_NULL_POINTER},
        {"null centre beats sizes", 4, 1, 5, 5, PRIM_ERR_NULL_POINTER},
        {"width 8", 0, 64, 8, 8, PRIM_ERR_SIZE},
        {"width 0", 0, 64, 0, 8, PRIM_ERR_SIZE},
        {"rows 4", 0, 64, 16, 4, PRIM_ERR_SIZE},
        {"rows -8", 0, 64, 16, -8, PRIM_ERR_SIZE},
        {"sizes before the step", 0, 8, 24, 8, PRIM_ERR_SIZE},
        {"step below width", 0, 16, 32, 8, PRIM_ERR_STEP},
        {"step equal to width", 0, 32, 32, 8, PRIM_OK},
    };
    std::vector<uint8_t> source(64 * 32, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForEachSlot([&](CpuDispatchSlot) {
            std::vector<uint8_t> planes(3 * 64 * 16, kUntouched);
            uint8_t* p[3] = {planes.data(), planes.data() + 64 * 16, planes.data() + 2 * 64 * 16};
            EXPECT_EQ(InterpolateHalfPlanes(c.nullArgument == 1 ? nullptr : source.data() + 64 * 8 + 8, c.step,
                                            c.nullArgument == 2 ? nullptr : p[0], c.nullArgument == 3 ? nullptr : p[1],
                                            c.nullArgument == 4 ? nullptr : p[2], c.width, c.rows),
                      c.expect);
            if (c.expect != PRIM_OK) {
                EXPECT_EQ(planes, std::vector<uint8_t>(planes.size(), kUntouched));
            }
        });
    }
}
