/*
 * Checks the block SAD functions and their per-slot kernels against plain scalar loops that follow
 * the definitions. Plane lays out reproducible samples at a chosen row step and alignment, Shape
 * pushes them towards extreme or close values, and ReferenceSad works out the expected sum from
 * the same pointers the tested call receives. The two search tests go further and replay the whole
 * selection, including running best, visited marks and centre moves, before comparing the results.
 * Every test but the last runs its body through ForEachSlot, and the slot it passes indexes the
 * kernel tables directly. Guarded buffers and preset output values show reads and writes beyond
 * the agreed areas.
 */
#include "PrimitiveTestHarness.h"

#include "block/sad/Sad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using primtest::ForEachSlot;
using primtest::GuardedBlock;

// In the area computations below, the value 4 in a mode adds a row to the reference area and the
// value 8 adds a column, so HV covers (n + 1) x (n + 1) reference samples for an n x n block.
const uint32_t kModes[] = {HALF_SAMPLE_FULL, HALF_SAMPLE_V, HALF_SAMPLE_H, HALF_SAMPLE_HV};

// Independent reference, straight from the definitions: P(y, x) by the mode's
// formula, SAD the sum of |S - P| over the block.
int Predicted(const uint8_t* ref, int32_t refStep, int y, int x, uint32_t mode) {
    // The row index is widened to a signed type before the multiplication because steps may be
    // negative: with a step of -32, row 2 lies 64 bytes before ref.
    auto R = [&](int yy, int xx) { return int(ref[static_cast<ptrdiff_t>(yy) * refStep + xx]); };
    // The mask drops the low two bits and everything from 16 up, so mode | 3 predicts like mode.
    // An out-of-range mode still gets a formula here, so acceptance has to be checked by the
    // tested call's return code.
    switch (mode & 12) {
    case HALF_SAMPLE_V: return (R(y, x) + R(y + 1, x) + 1) >> 1;
    case HALF_SAMPLE_H: return (R(y, x) + R(y, x + 1) + 1) >> 1;
    // The four samples are added first and rounded once. Four samples of 255 give (1020 + 2) >> 2
    // = 255, so a flat plane stays flat in this mode.
    case HALF_SAMPLE_HV: return (R(y, x) + R(y, x + 1) + R(y + 1, x) + R(y + 1, x + 1) + 2) >> 2;
    default: return R(y, x);
    }
}
// Both pointers name sample (0, 0) of the whole block, and y0 and x0 shift source and reference
// alike. That is how the split tests address a part: y0 = 8, x0 = 0, n = 8 is the lower left
// quarter of a 16x16 block. Mode 0 compares whole samples.
uint32_t ReferenceSad(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, int y0, int x0,
                      int n, uint32_t mode) {
    // The largest 16x16 sum is 256 * 255 = 65280, so callers can narrow a result to uint16_t
    // without loss.
    uint32_t sum = 0;
    for (int y = y0; y < y0 + n; ++y)
        for (int x = x0; x < x0 + n; ++x)
            sum += std::abs(int(src[static_cast<ptrdiff_t>(y) * srcStep + x]) - Predicted(ref, refStep, y, x, mode));
    return sum;
}

// A plane of rows step apart (negative: bottom-up) with room for N + 1 rows.
struct Plane {
    std::vector<uint8_t> bytes;
    // Sample (0, 0), a raw pointer into bytes. A copied Plane would still address the first one's
    // storage, and resizing bytes would leave the pointer dangling.
    uint8_t* origin;
    // The default of 17 rows is a 16-row block plus the row that the vertical half-sample modes
    // read. The offset moves the origin away from a 32-byte boundary to choose an alignment.
    Plane(int32_t step, size_t offset, uint32_t seed, int rows = 17) {
        // Besides rows + 1 steps there are 96 spare bytes. 32 in front, up to 31 of alignment and
        // an offset of at most 15 use 78 of them; the rest and the extra row cover columns past
        // the step, such as column 16 with a step of 16.
        const size_t size = static_cast<size_t>(std::abs(step)) * (rows + 1) + 96;
        bytes.resize(size);
        uint8_t* base = bytes.data() + 32;
        // The inner remainder is the distance past the last 32-byte boundary, and the outer one
        // turns 32 - 0 into 0 for a base already aligned. An address that is 20 modulo 32 moves up
        // by 12.
        base += (32 - reinterpret_cast<uintptr_t>(base) % 32) % 32;
        // The samples are laid from the aligned base, so that they do not
        // depend on where the heap put the vector (expectations such as "some
        // path took a step" are then the same in every run).
        const size_t lead = static_cast<size_t>(base - bytes.data()) - 32;
        const std::vector<uint8_t> samples = primtest::RandomBytes(size, seed);
        // Rotates the samples by lead, so the aligned base at index 32 + lead holds samples[32]
        // for any lead. Adding size first keeps the unsigned index from wrapping below zero: with
        // lead 20, byte 5 takes samples[size - 15].
        for (size_t i = 0; i < size; ++i) bytes[i] = samples[(i + size - lead) % size];
        base += offset;
        // A bottom-up plane starts at its highest row in memory. With step -32 and 17 rows the
        // origin is base + 512, and row 16 lands exactly on base, so no row falls in front of the
        // buffer.
        origin = step < 0 ? base + static_cast<size_t>(-step) * (rows - 1) : base;
    }
};

// Random blocks with runs of equal and of extreme samples, so that sums reach
// both small and large values.
void Shape(Plane& p, uint32_t seed) {
    // Seeds divisible by three keep the random bytes as they are, which gives mid-sized sums.
    if (seed % 3 == 0) return;
    for (size_t i = 0; i < p.bytes.size(); ++i) {
        const uint8_t v = p.bytes[i];
        // Remainder 1 makes each sample 0 or 255 by its top bit. Remainder 2 keeps samples within
        // 128 to 135, so two planes shaped this way differ by at most 7 a sample and a 16x16 sum
        // stays at or below 256 * 7 = 1792.
        p.bytes[i] = seed % 3 == 1 ? static_cast<uint8_t>(v & 0x80 ? 255 : 0) : static_cast<uint8_t>(128 + (v & 7));
    }
}

// Steps are bytes per row, negative for bottom-up planes. Offsets are what Plane adds to its
// 32-byte boundary, so with a positive step a refOffset of 15 puts the reference origin at 15
// modulo 32.
struct Layout {
    int32_t srcStep, refStep;
    size_t srcOffset, refOffset;
};
// Three of these layouts have equal steps, and just those reach the shared-step kernel check
// below. The others mix odd, wide and negative steps, so a kernel that used one step for both
// planes would read the wrong rows.
const Layout kLayouts[] = {{16, 16, 0, 0}, {16, 16, 0, 1},  {32, 48, 0, 15}, {17, 23, 1, 3},
                           {64, 64, 8, 7}, {-32, 32, 0, 5}, {48, -80, 3, 0}, {23, 17, 15, 9}};

// For each pair of planes this checks the SADs that honour the mode, then the kernel that takes
// one step for both planes, then the functions that accept a mode and ignore it.
TEST(Sad, EverySlotMatchesTheDefinitionOnRandomBlocks) {
    ForEachSlot([](CpuDispatchSlot slot) {
        uint32_t seed = 1;
        for (const Layout& l : kLayouts) {
            // The seed goes on across layouts, so the three rounds of a layout take all three
            // Shape cases. The seed is 1 modulo 3 in round 0, which gives extreme against extreme
            // samples, then close against raw, then raw against close.
            for (int round = 0; round < 3; ++round, ++seed) {
                SCOPED_TRACE(testing::Message() << "steps " << l.srcStep << "/" << l.refStep << " offsets "
                                                << l.srcOffset << "/" << l.refOffset << " seed " << seed);
                // The reference seed lies 1000 away from the source seed, so the two planes hold
                // different random bytes before shaping.
                Plane s(l.srcStep, l.srcOffset, seed), r(l.refStep, l.refOffset, seed + 1000);
                Shape(s, seed);
                Shape(r, seed + round);
                for (uint32_t mode : kModes) {
                    for (uint32_t variant : {mode, mode | 3}) {  // the low two bits are ignored
                        // The preset exceeds the largest sum of 65280, so a call that returns
                        // PRIM_OK without writing its result cannot match the expectation.
                        uint32_t out = 0xdeadbeef;
                        ASSERT_EQ(ComputeSad16x16(s.origin, l.srcStep, r.origin, l.refStep, &out, variant), PRIM_OK);
                        EXPECT_EQ(out, ReferenceSad(s.origin, l.srcStep, r.origin, l.refStep, 0, 0, 16, mode));
                        out = 0xdeadbeef;
                        ASSERT_EQ(ComputeSad8x8(s.origin, l.srcStep, r.origin, l.refStep, &out, variant), PRIM_OK);
                        EXPECT_EQ(out, ReferenceSad(s.origin, l.srcStep, r.origin, l.refStep, 0, 0, 8, mode));
                    }
                }
                if (l.srcStep == l.refStep) {  // the slot's kernel for one row step, as the search's candidates call it
                    uint16_t quarters[4 + 1];
                    // Filling with the byte 0xa5 makes each uint16_t read 0xa5a5 in either byte
                    // order, which is the value the check on the fifth element looks for.
                    std::memset(quarters, 0xa5, sizeof quarters);
                    // The kernel gives two results at once, the full sum as return value and the
                    // four quarter sums through the pointer, so both are compared with independent
                    // references.
                    EXPECT_EQ(Sad16x16SharedStepKernelSlotTable[slot](s.origin, l.srcStep, r.origin, quarters),
                              ReferenceSad(s.origin, l.srcStep, r.origin, l.refStep, 0, 0, 16, 0));
                    // Quarters are in row-major order: q / 2 selects the upper or lower half and q
                    // % 2 the left or right one. Quarter 2 therefore starts at row 8, column 0.
                    for (int q = 0; q < 4; ++q)
                        EXPECT_EQ(quarters[q], ReferenceSad(s.origin, l.srcStep, r.origin, l.refStep, 8 * (q / 2),
                                                            8 * (q % 2), 8, 0)) << "quarter " << q;
                    EXPECT_EQ(quarters[4], 0xa5a5);  // nothing past the four
                }
                // The list includes 16 and 0xffffffff, which the SADs that honour the mode reject
                // with a range error. Here they must be accepted and give the same sums as mode 0.
                for (uint32_t mode : {0u, 4u, 12u, 16u, 0xffffffffu}) {  // ignored by these three
                    uint32_t out = 0;
                    ASSERT_EQ(ComputeSad4x4(s.origin, l.srcStep, r.origin, l.refStep, &out, mode), PRIM_OK);
                    EXPECT_EQ(out, ReferenceSad(s.origin, l.srcStep, r.origin, l.refStep, 0, 0, 4, 0));
                    // Two spare elements follow each output, so a store that is wider than the
                    // results shows up as a changed 0xa5a5.
                    uint16_t split8[4 + 2], split4[16 + 2];
                    std::memset(split8, 0xa5, sizeof split8);
                    std::memset(split4, 0xa5, sizeof split4);
                    ASSERT_EQ(ComputeSadSplit8x8(s.origin, l.srcStep, r.origin, l.refStep, split8, mode), PRIM_OK);
                    ASSERT_EQ(ComputeSadSplit4x4(s.origin, l.srcStep, r.origin, l.refStep, split4, mode), PRIM_OK);
                    for (int q = 0; q < 4; ++q)
                        EXPECT_EQ(split8[q], ReferenceSad(s.origin, l.srcStep, r.origin, l.refStep, 8 * (q / 2),
                                                          8 * (q % 2), 8, 0)) << "quarter " << q;
                    // Blocks are numbered row by row, four to a row: block 6 starts at row 4 * (6
                    // / 4) = 4, column 4 * (6 % 4) = 8.
                    for (int b = 0; b < 16; ++b)
                        EXPECT_EQ(split4[b], ReferenceSad(s.origin, l.srcStep, r.origin, l.refStep, 4 * (b / 4),
                                                          4 * (b % 4), 4, 0)) << "block " << b;
                    EXPECT_EQ(split8[4], 0xa5a5);  // nothing past the outputs
                    EXPECT_EQ(split8[5], 0xa5a5);
                    EXPECT_EQ(split4[16], 0xa5a5);
                    EXPECT_EQ(split4[17], 0xa5a5);
                }
            }
        }
    });
}

TEST(Sad, EdgeCases) {
    // The planes are 17 x 17 because HV on a 16x16 block reads row 16 and column 16 as well.
    std::vector<uint8_t> white(17 * 17, 255), black(17 * 17, 0);
    ForEachSlot([&](CpuDispatchSlot slot) {
        // Starting at 1 makes the first expected zero mean that the function wrote it.
        uint32_t out = 1;
        uint16_t split[16];
        for (uint32_t mode : kModes) {  // identical blocks in every mode of a flat plane
            EXPECT_EQ(ComputeSad16x16(white.data(), 17, white.data(), 17, &out, mode), PRIM_OK);
            EXPECT_EQ(out, 0u);
        }
        // White against black is the largest possible difference: 256 * 255 = 65280 for the block
        // and 64 * 255 = 16320 for a quarter. Both still fit in 16 bits, but exceed the signed
        // 16-bit range in the first case, so a signed accumulator would fail here.
        EXPECT_EQ(ComputeSad16x16(white.data(), 17, black.data(), 17, &out, HALF_SAMPLE_FULL), PRIM_OK);
        EXPECT_EQ(out, 65280u);
        EXPECT_EQ(Sad16x16SharedStepKernelSlotTable[slot](white.data(), 17, black.data(), split), 65280u);
        for (int q = 0; q < 4; ++q) EXPECT_EQ(split[q], 16320);
        // Interpolating a flat black plane gives black again, since (0 + 0 + 0 + 0 + 2) >> 2 = 0.
        // Each mode must therefore reach the same maximum as the full-sample one.
        for (uint32_t mode : kModes) {
            EXPECT_EQ(ComputeSad16x16(white.data(), 17, black.data(), 17, &out, mode), PRIM_OK);
            EXPECT_EQ(out, 65280u);
            EXPECT_EQ(ComputeSad8x8(white.data(), 17, black.data(), 17, &out, mode), PRIM_OK);
            EXPECT_EQ(out, 16320u);
        }
        EXPECT_EQ(ComputeSad4x4(white.data(), 17, black.data(), 17, &out, 0), PRIM_OK);
        EXPECT_EQ(out, 4080u);
        EXPECT_EQ(ComputeSadSplit8x8(white.data(), 17, black.data(), 17, split, 0), PRIM_OK);
        for (int q = 0; q < 4; ++q) EXPECT_EQ(split[q], 16320);
        EXPECT_EQ(ComputeSadSplit4x4(white.data(), 17, black.data(), 17, split, 0), PRIM_OK);
        for (int b = 0; b < 16; ++b) EXPECT_EQ(split[b], 4080);

        // HV of 0 0 / 0 1 is (0 + 0 + 0 + 1 + 2) >> 2 = 0; a cascade of two
        // rounding averages would give 1.
        std::vector<uint8_t> ref(17 * 17, 0), src(16 * 16, 0);
        // Ones at odd rows and odd columns put exactly one 1 into each 2x2 window, wherever it
        // starts. Each predicted sample is then 0, and a prediction rounded twice would give a
        // 16x16 sum of 256 instead.
        for (int y = 1; y < 17; y += 2)
            for (int x = 1; x < 17; x += 2) ref[y * 17 + x] = 1;
        EXPECT_EQ(ComputeSad16x16(src.data(), 16, ref.data(), 17, &out, HALF_SAMPLE_HV), PRIM_OK);
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(ComputeSad8x8(src.data(), 16, ref.data(), 17, &out, HALF_SAMPLE_HV), PRIM_OK);
        EXPECT_EQ(out, 0u);

        // A difference confined to block row 2, block column 1.
        std::vector<uint8_t> a(16 * 16, 50), b(16 * 16, 50);
        // This is row 10, column 7. As a 4x4 block it is 4 * (10 / 4) + 7 / 4 = 9, and as a
        // quarter 2 * (10 / 8) + 7 / 8 = 2, so one sample tests the order of both outputs.
        b[(8 + 2) * 16 + 4 + 3] = 60;
        EXPECT_EQ(ComputeSadSplit4x4(a.data(), 16, b.data(), 16, split, 0), PRIM_OK);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(split[i], i == 9 ? 10 : 0) << i;
        EXPECT_EQ(ComputeSadSplit8x8(a.data(), 16, b.data(), 16, split, 0), PRIM_OK);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(split[i], i == 2 ? 10 : 0) << i;
        // Row 5, column 9 changes only SADs[6].
        std::vector<uint8_t> c(16 * 16, 50);
        c[5 * 16 + 9] = 0;
        EXPECT_EQ(ComputeSadSplit4x4(a.data(), 16, c.data(), 16, split, 0), PRIM_OK);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(split[i], i == 6 ? 50 : 0) << i;
    });
}

// The reference area of each mode: changing a sample just outside it
// changes nothing; the guard-page test below covers the reads.
TEST(Sad, HalfSampleModesReadRowAndColumnSixteenOnly) {
    ForEachSlot([](CpuDispatchSlot) {
        // The same test serves both sizes, and for n = 8 the extra row and column are number 8.
        for (int n : {16, 8}) {
            for (uint32_t mode : kModes) {
                std::vector<uint8_t> src = primtest::RandomBytes(n * 32, 5), ref = primtest::RandomBytes(32 * 32, 6);
                // The lambda captures the planes by reference, so its second call sees the samples
                // changed in between. Its result starts at 0 on each call and cannot be carried
                // over from the first.
                const auto run = [&] {
                    uint32_t out = 0;
                    EXPECT_EQ((n == 16 ? ComputeSad16x16 : ComputeSad8x8)(src.data(), 32, ref.data(), 32, &out, mode),
                              PRIM_OK);
                    return out;
                };
                const uint32_t before = run();
                // The first result is tied to the definition before it serves as the yardstick,
                // otherwise a constant wrong answer would pass the comparison at the end.
                EXPECT_EQ(before, ReferenceSad(src.data(), 32, ref.data(), 32, 0, 0, n, mode));
                // The reference area by mode: for n = 16, V uses 17 rows of 16 samples, H uses 16
                // rows of 17, and HV uses 17 rows of 17.
                const int rows = n + ((mode & 4) ? 1 : 0), cols = n + ((mode & 8) ? 1 : 0);
                // An exclusive or with a nonzero constant changes each byte it touches, so any of
                // these samples that entered the sum would do so with another value.
                for (int y = 0; y < 32; ++y)
                    for (int x = 0; x < 32; ++x)
                        if (y >= rows || x >= cols) ref[y * 32 + x] ^= 0x5a;
                // The source has just n rows, so there is nothing below the block to change, and
                // only the columns to its right are altered. No mode widens the source area.
                for (int y = 0; y < n; ++y)
                    for (int x = n; x < 32; ++x) src[y * 32 + x] ^= 0x3c;
                EXPECT_EQ(run(), before) << n << " mode " << mode;
            }
        }
    });
}

// Source and reference placed so that the last (or first) byte of the area
// the operation may read touches a no-access page: a wider read faults.
TEST(Sad, NoSlotReadsOutsideTheStatedArea) {
    ForEachSlot([](CpuDispatchSlot) {
        // The blocks are placed both ways because one guard page can border either the end or the
        // start of an area, and a wide load may overrun on either side.
        for (bool before : {false, true}) {
            for (int n : {16, 8}) {
                GuardedBlock src(n, n, n, before);
                primtest::FillRandom(src.data(), src.size(), 11);
                for (uint32_t mode : kModes) {
                    // The reference is sized for the mode at hand and its step equals its width,
                    // so no padding separates the rows or follows the last one. For V that is 17
                    // rows of 16 samples, with nothing to spare for column 16.
                    const int rows = n + ((mode & 4) ? 1 : 0), cols = n + ((mode & 8) ? 1 : 0);
                    GuardedBlock ref(rows, cols, cols, before);
                    primtest::FillRandom(ref.data(), ref.size(), 12);
                    testsupport::GuardedBuffer out(sizeof(uint32_t));
                    uint32_t* sad = reinterpret_cast<uint32_t*>(out.data());
                    EXPECT_EQ((n == 16 ? ComputeSad16x16 : ComputeSad8x8)(src.data(), n, ref.data(), cols, sad, mode),
                              PRIM_OK);
                    EXPECT_EQ(*sad, ReferenceSad(src.data(), n, ref.data(), cols, 0, 0, n, mode));
                }
            }
            GuardedBlock src4(4, 4, 4, before), ref4(4, 4, 4, before);
            primtest::FillRandom(src4.data(), src4.size(), 13);
            primtest::FillRandom(ref4.data(), ref4.size(), 14);
            uint32_t sad = 0;
            // Mode 12 would call for a fifth row and column, but this function ignores its mode.
            // The reference therefore stays 4x4, and the expectation uses mode 0.
            EXPECT_EQ(ComputeSad4x4(src4.data(), 4, ref4.data(), 4, &sad, 12), PRIM_OK);
            EXPECT_EQ(sad, ReferenceSad(src4.data(), 4, ref4.data(), 4, 0, 0, 4, 0));
            GuardedBlock src16(16, 16, 16, before), ref16(16, 16, 16, before);
            primtest::FillRandom(src16.data(), src16.size(), 15);
            primtest::FillRandom(ref16.data(), ref16.size(), 16);
            // The sizes are exact: four 16-bit sums take 8 bytes and sixteen take 32.
            testsupport::GuardedBuffer split8(8, before), split4(32, before);  // outputs end at the guard
            uint16_t* out8 = reinterpret_cast<uint16_t*>(split8.data());
            uint16_t* out4 = reinterpret_cast<uint16_t*>(split4.data());
            // Mode 4 is passed for the same reason as above: the reference holds 16 rows, so
            // reading a row 16 would leave the block.
            EXPECT_EQ(ComputeSadSplit8x8(src16.data(), 16, ref16.data(), 16, out8, 4), PRIM_OK);
            EXPECT_EQ(ComputeSadSplit4x4(src16.data(), 16, ref16.data(), 16, out4, 4), PRIM_OK);
            for (int q = 0; q < 4; ++q)
                EXPECT_EQ(out8[q], ReferenceSad(src16.data(), 16, ref16.data(), 16, 8 * (q / 2), 8 * (q % 2), 8, 0));
            for (int b = 0; b < 16; ++b)
                EXPECT_EQ(out4[b], ReferenceSad(src16.data(), 16, ref16.data(), 16, 4 * (b / 4), 4 * (b % 4), 4, 0));
        }
    });
}

// The bounded split SADs: exact below the bound, four 0xFFFF from it on;
// bounds around the sum and around each partial band sum, where the SIMD
// slots stop reading.
TEST(Sad, BoundedSplitIsExactBelowTheBoundAndSaturatedFromIt) {
    ForEachSlot([](CpuDispatchSlot) {
        uint32_t seed = 40;
        for (const Layout& l : kLayouts) {
            for (int round = 0; round < 3; ++round, ++seed) {
                Plane s(l.srcStep, l.srcOffset, seed), r(l.refStep, l.refOffset, seed + 500);
                Shape(s, seed);
                Shape(r, seed + 1);
                uint16_t exact[4];
                // The block is summed two ways, by quarters and by bands of four full-width rows.
                // Both add up to the same total, so the last running band sum equals total.
                uint32_t bands[4] = {0, 0, 0, 0}, total = 0;
                for (int q = 0; q < 4; ++q) {
                    exact[q] = static_cast<uint16_t>(
                        ReferenceSad(s.origin, l.srcStep, r.origin, l.refStep, 8 * (q / 2), 8 * (q % 2), 8, 0));
                    total += exact[q];
                }
                for (int band = 0; band < 4; ++band)
                    for (int y = 4 * band; y < 4 * band + 4; ++y)
                        for (int x = 0; x < 16; ++x)
                            bands[band] += std::abs(int(s.origin[static_cast<ptrdiff_t>(y) * l.srcStep + x]) -
                                                    int(r.origin[static_cast<ptrdiff_t>(y) * l.refStep + x]));
                // The comparison is strict, so a bound equal to total saturates while total + 1 is
                // the smallest that gives exact sums. The two values around 16 bits lie above the
                // largest total of 65280, and 0 can never be undercut.
                std::vector<uint32_t> bounds = {0, 1, total, total + 1, 0xFFFF, 0x10000, 0xFFFFFFFFu};
                if (total > 0) bounds.push_back(total - 1);
                // Each band adds its running sum and both neighbours to the bounds. Bands of 100
                // and 200 give 100, 101, 99 and then 300, 301, 299, so an early stop that compares
                // with the wrong strictness gives a wrong result at one of them.
                for (uint32_t partial = 0, band = 0; band < 4; ++band) {
                    partial += bands[band];
                    bounds.push_back(partial);
                    bounds.push_back(partial + 1);
                    if (partial > 0) bounds.push_back(partial - 1);
                }
                for (uint32_t bound : bounds) {
                    SCOPED_TRACE(testing::Message() << "seed " << seed << " total " << total << " bound " << bound);
                    uint16_t out[4 + 2];
                    std::memset(out, 0xa5, sizeof out);
                    ASSERT_EQ(ComputeSadSplit8x8Bounded(s.origin, l.srcStep, r.origin, l.refStep, out, bound), PRIM_OK);
                    // Saturation applies to all four outputs together, even to quarters that are
                    // small themselves. A true quarter is at most 16320, so 0xFFFF cannot be
                    // mistaken for a sum.
                    for (int q = 0; q < 4; ++q) EXPECT_EQ(out[q], total < bound ? exact[q] : 0xFFFF) << "quarter " << q;
                    EXPECT_EQ(out[4], 0xa5a5);
                    EXPECT_EQ(out[5], 0xa5a5);
                }
            }
        }
    });
}

// The bound is set to the maximum for the guarded blocks, so no partial sum can reach it and the
// call has to go through all 16 rows.
TEST(Sad, BoundedSplitReadsOnlyTheBlocksAndChecksPointers) {
    ForEachSlot([](CpuDispatchSlot) {
        for (bool before : {false, true}) {
            GuardedBlock src(16, 16, 16, before), ref(16, 16, 16, before);
            primtest::FillRandom(src.data(), src.size(), 17);
            primtest::FillRandom(ref.data(), ref.size(), 18);
            testsupport::GuardedBuffer out(8, before);
            uint16_t* sads = reinterpret_cast<uint16_t*>(out.data());
            EXPECT_EQ(ComputeSadSplit8x8Bounded(src.data(), 16, ref.data(), 16, sads, 0xFFFFFFFFu), PRIM_OK);
            for (int q = 0; q < 4; ++q)
                EXPECT_EQ(sads[q], ReferenceSad(src.data(), 16, ref.data(), 16, 8 * (q / 2), 8 * (q % 2), 8, 0));
        }
        std::vector<uint8_t> block(16 * 16, 3);
        // The 7s are neither a sum of these blocks nor the saturated value, so they show that a
        // rejected call left the output alone.
        uint16_t sads[4] = {7, 7, 7, 7};
        EXPECT_EQ(ComputeSadSplit8x8Bounded(nullptr, 16, block.data(), 16, sads, 100), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeSadSplit8x8Bounded(block.data(), 16, nullptr, 16, sads, 100), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeSadSplit8x8Bounded(block.data(), 16, block.data(), 16, nullptr, 100), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(sads[0], 7);
    });
}

// The pattern step: blocks around one point of a reference, tried in order;
// one is taken when its cost plus its four SADs stays below the best so far.
// The expectation follows the definition one block at a time, with ties
// (the same block twice), costs that reach the beat, totals equal to it or
// one below it, and partial band sums where the SIMD slots stop reading.
TEST(Sad, FindCheapestTakesEachBlockCheaperThanTheBestSoFar) {
    ForEachSlot([](CpuDispatchSlot slot) {
        uint32_t seed = 90;
        for (int32_t step : {48, 64, 96})
            for (size_t srcOffset : {size_t{0}, size_t{5}})
                for (int round = 0; round < 4; ++round, ++seed) {
                    // Source and reference share one step, as the search takes a single one. The
                    // reference has 40 rows, because blocks may start up to 8 rows above or below
                    // the centre.
                    Plane s(step, srcOffset, seed), r(step, 7, seed + 50, 40);
                    Shape(s, seed);
                    Shape(r, seed + round);
                    // With the centre at row 12, column 12 and offsets of up to 8 either way,
                    // blocks start at rows 4 to 20 and end by row 35, inside the 40 rows. Columns
                    // end by 35 too, inside the smallest step of 48.
                    const uint8_t* centre = r.origin + 12 * step + 12;
                    std::vector<int32_t> offsets;
                    // Both parts are a remainder modulo 17 less 8, so they run from -8 to 8. The
                    // arithmetic is unsigned and wraps for negative parts, and the conversion to
                    // int32_t brings the sign back. For seed 90, k = 0 and step 48 it is -7 rows
                    // and 7 columns, or -329.
                    for (int k = 0; k < 8; ++k)
                        offsets.push_back(((seed * 7 + k * 5) % 17 - 8) * step + (seed * 3 + k * 11) % 17 - 8);
                    offsets.push_back(offsets[2]);  // the same block again: a tie is not taken
                    std::vector<uint32_t> sums, bands;
                    std::vector<std::vector<uint16_t>> quarters;
                    for (int32_t off : offsets) {
                        std::vector<uint16_t> q(4);
                        for (int k = 0; k < 4; ++k)
                            q[k] = static_cast<uint16_t>(
                                ReferenceSad(s.origin, step, centre + off, step, 8 * (k / 2), 8 * (k % 2), 8, 0));
                        quarters.push_back(q);
                        sums.push_back(uint32_t{q[0]} + q[1] + q[2] + q[3]);
                        // Kept apart from the full sum so that one of the beats can lie just above
                        // it, where a check after four rows decides whether to go on.
                        uint32_t band = 0;  // the first four rows
                        for (int y = 0; y < 4; ++y)
                            for (int x = 0; x < 16; ++x)
                                band += std::abs(int(s.origin[static_cast<ptrdiff_t>(y) * step + x]) -
                                                 int(centre[off + static_cast<ptrdiff_t>(y) * step + x]));
                        bands.push_back(band);
                    }
                    const uint32_t smallest = *std::min_element(sums.begin(), sums.end());
                    // From 0, where nothing can be taken, to a beat above any total. A beat of
                    // smallest rejects even a free block of that sum, since equality does not
                    // count; smallest + 1 admits it only at cost 0; and bands[0] + 1 lies one
                    // above the first four rows of block 0.
                    std::vector<uint32_t> beats = {0, smallest, smallest + 1, smallest + 40, 0xFFFF, 0x10000,
                                                   bands[0] + 1, sums[1] + 1, 0xFFFFFFFFu};
                    for (uint32_t beat : beats) {
                        std::vector<uint32_t> costs;
                        // About one block in five gets a cost equal to the beat, which must
                        // exclude it whatever its sum; for seed 90 these are blocks 0 and 5. The
                        // others get costs from 0 to 22.
                        for (size_t i = 0; i < offsets.size(); ++i)
                            costs.push_back((seed + 13 * i) % 5 == 0 ? beat : static_cast<uint32_t>((seed * i) % 23));
                        // A free block 1 makes the beat sums[1] + 1 exactly one more than its
                        // total, the closest case that may still be taken.
                        costs[1] = 0;
                        if (beat > sums[3]) costs[3] = beat - sums[3];  // a total equal to the beat
                        // When nothing is taken, index becomes -1 while beat and the four sums
                        // keep what the caller put there, so the expectation starts from that
                        // state.
                        SadSplitChoice expected{beat, -1, {0xa5a5, 0xa5a5, 0xa5a5, 0xa5a5}};
                        // The cost is compared first so that the subtraction cannot wrap. With a
                        // beat of 100 and a cost of 120, beat - cost alone would be a huge
                        // unsigned number and would admit the block.
                        for (size_t i = 0; i < offsets.size(); ++i)
                            if (costs[i] < expected.beat && sums[i] < expected.beat - costs[i]) {
                                // The beat falls to the new total at once, so later blocks compete
                                // with this one and not with the caller's value.
                                expected.beat = costs[i] + sums[i];
                                expected.index = static_cast<int32_t>(i);
                                std::copy(quarters[i].begin(), quarters[i].end(), expected.sad8x8);
                            }
                        SCOPED_TRACE(testing::Message() << "step " << step << " seed " << seed << " beat " << beat);
                        // The index comes in as 77, so the -1 of a search without a winner has to
                        // be written by the call.
                        SadSplitChoice choice{beat, 77, {0xa5a5, 0xa5a5, 0xa5a5, 0xa5a5}};
                        ASSERT_EQ(FindCheapestSadSplit8x8(s.origin, step, centre, offsets.data(), costs.data(),
                                                          static_cast<int32_t>(offsets.size()), &choice),
                                  PRIM_OK);
                        EXPECT_EQ(choice.index, expected.index);
                        EXPECT_EQ(choice.beat, expected.beat);
                        for (int k = 0; k < 4; ++k) EXPECT_EQ(choice.sad8x8[k], expected.sad8x8[k]) << "quarter " << k;
                        // The slot's kernel without the checks, as the search calls it.
                        SadSplitChoice kernel{beat, 77, {0xa5a5, 0xa5a5, 0xa5a5, 0xa5a5}};
                        // The kernel gets a fresh structure with the same starting values, since
                        // the call above has already changed choice. It returns no status, so its
                        // results are all there is to check.
                        FindCheapestSadSplit8x8KernelSlotTable[slot](s.origin, step, centre, offsets.data(),
                                                                     costs.data(),
                                                                     static_cast<int32_t>(offsets.size()), &kernel);
                        EXPECT_EQ(kernel.index, expected.index);
                        EXPECT_EQ(kernel.beat, expected.beat);
                        for (int k = 0; k < 4; ++k) EXPECT_EQ(kernel.sad8x8[k], expected.sad8x8[k]) << "kernel " << k;
                    }
                }
    });
}

// The steps of a pattern search: in pattern order each point whose mark lies
// above the search's is marked, costed from the two length tables and taken
// as the step above takes a block; a step that takes a point moves the centre
// there and the next starts from it at the same scale, up to the moves asked
// for; a step that takes none goes on at half the scale down to scale 1. The
// expectation follows the definition point by point, on maps with points
// marked before (at, below and above the mark), costs that reach the beat,
// beats from none to every block passing, and maps closed (0) outside windows
// that cut the pattern at each edge (the centre then walks inside the window).
// The diamond with its last cross step ends as the diamond, then takes one
// step of the cross at scale 1 when the path has room, and returns scale 0.
TEST(Sad, PatternStepsMarkCostAndTakeEachPointNotVisitedBefore) {
    // One pattern as the expectation walks it: kind selects the kernel in the slot's table,
    // offsets holds count pairs of x and y at scale 1, and thenCross asks for the closing cross
    // step.
    struct Pattern {
        SadPattern kind;
        const int32_t (*offsets)[2];
        int count;
        bool thenCross;
    };
    const Pattern patterns[] = {{kSadPatternCross, kSadCrossPattern, 4, false},
                                {kSadPatternSquare, kSadSquarePattern, 8, false},
                                {kSadPatternDiamond, kSadDiamondPattern, 8, false},
                                {kSadPatternDiamondThenCross, kSadDiamondPattern, 8, true}};
    ForEachSlot([&](CpuDispatchSlot slot) {
        uint32_t seed = 300;
        // Counted per slot and checked at the end, because the closing cross step depends on the
        // samples and the test would otherwise pass without having seen one.
        int crossMoves = 0;  // of the diamond's last cross steps
        for (const Pattern& pattern : patterns)
            for (int32_t scale : {1, 2, 3, 4})
                for (size_t srcOffset : {size_t{0}, size_t{5}}) {
                    ++seed;
                    // The centre may walk 16 points from its start (inside a closed
                    // window) and a step reaches 8 beyond it.
                    const int32_t step = 64, markStep = 49, reach = 24;
                    // 2 * 24 + 16 = 64 rows hold 24 points of travel either way plus the block
                    // itself. The same sum gives the step of 64, and the mark map needs 2 * 24 + 1
                    // = 49 entries a row, one for each point from -24 to 24.
                    Plane s(step, srcOffset, seed), r(step, 3, seed + 70, 2 * reach + 16);
                    Shape(s, seed);
                    Shape(r, seed + 1);
                    const uint8_t* start = r.origin + reach * step + reach;
                    alignas(16) uint8_t packed[256];  // the source as the kernels read it: rows of 16 bytes
                    // The kernels get no source step, so the source must be packed into rows of 16
                    // bytes. The expectation goes on reading the plane, which holds the same
                    // samples.
                    for (int y = 0; y < 16; ++y) std::memcpy(packed + 16 * y, s.origin + y * step, 16);
                    // 257 entries leave 128 on each side of the middle. Points are looked up at
                    // four times their coordinate, at most 96 away, and the two pointers below are
                    // shifted by at most 4, so indices stay between 28 and 228.
                    const std::vector<uint8_t> lengths = primtest::RandomBytes(2 * 128 + 1, seed + 2);
                    // The index is the sum of two length bytes, at most 510, so 512 entries cover
                    // every pair.
                    std::vector<uint16_t> costRow(512);
                    for (size_t i = 0; i < costRow.size(); ++i) costRow[i] = static_cast<uint16_t>((i * 37 + seed) % 211);
                    const uint8_t* lengthsX = lengths.data() + 128 + static_cast<int>(seed % 9) - 4;
                    const uint8_t* lengthsY = lengths.data() + 128 - static_cast<int>(seed % 7) + 3;
                    const uint8_t mark = static_cast<uint8_t>(5 + seed % 3);
                    std::vector<uint8_t> marksBefore = primtest::RandomBytes(markStep * markStep, seed + 3);
                    // With mark 5, a random 16 becomes 5 (equal, visited), 9 becomes 4 (below,
                    // visited) and 10 becomes 16 (above, open). The highest open value is mark +
                    // 100, which still fits in a byte.
                    for (uint8_t& m : marksBefore)  // some visited (at or below the mark), most not
                        m = static_cast<uint8_t>(m % 8 == 0 ? mark : m % 8 == 1 ? m % 5 : mark + 1 + m % 100);
                    // The start sits in the middle of the map, at 24 * 49 + 24 = 1200, so offsets
                    // of either sign stay inside.
                    const int32_t startMarkAt = reach * markStep + reach;
                    // The point (x, y) from the start: its four SADs and its cost.
                    auto quartersOf = [&](int32_t x, int32_t y) {
                        std::vector<uint16_t> q(4);
                        for (int k = 0; k < 4; ++k)
                            q[k] = static_cast<uint16_t>(ReferenceSad(s.origin, step, start + y * step + x, step,
                                                                      8 * (k / 2), 8 * (k % 2), 8, 0));
                        return q;
                    };
                    auto sumOf = [&](int32_t x, int32_t y) {
                        const std::vector<uint16_t> q = quartersOf(x, y);
                        return uint32_t{q[0]} + q[1] + q[2] + q[3];
                    };
                    // The two length pointers are centred on the start, so x and y may be
                    // negative. The factor 4 returns in the final checks, where the pointers move
                    // by 4 for each point the centre moves.
                    auto costOf = [&](int32_t x, int32_t y) -> uint32_t { return costRow[lengthsX[4 * x] + lengthsY[4 * y]]; };
                    // Sums alone, without costs or marks: the beat smallest is one that no point
                    // of the first step can get below, at any cost.
                    uint32_t smallest = 0xFFFFFFFFu;
                    for (int i = 0; i < pattern.count; ++i)
                        smallest = std::min(smallest, sumOf(pattern.offsets[i][0] * scale, pattern.offsets[i][1] * scale));
                    // The first two points of the pattern supply beats for the strict comparison.
                    // The total of point 0 is used as it is, so that point must be refused; the
                    // total of point 1 is raised by one, so it just fits if still open and not
                    // undercut.
                    const int32_t x0 = pattern.offsets[0][0] * scale, y0 = pattern.offsets[0][1] * scale;
                    const int32_t x1 = pattern.offsets[1][0] * scale, y1 = pattern.offsets[1][1] * scale;
                    // A window (in points, the start at column, row) outside which the map is closed.
                    const int32_t columns = 11 + seed % 7, rows = 9 + seed % 5;
                    // The start can fall on any place in the window, including its first or last
                    // column and row, so part of the pattern is then cut off. Windows are 11 to 17
                    // points wide and 9 to 13 high.
                    const int32_t column = seed % columns, row = (seed / 3) % rows;
                    for (uint32_t beat : {0u, smallest, smallest + 150, sumOf(x0, y0) + costOf(x0, y0),
                                          sumOf(x1, y1) + costOf(x1, y1) + 1, 0xFFFFu, 0xFFFFFFFFu})
                    for (bool closed : {false, true})
                    for (int32_t moves : {1, 3, 64}) {
                        // Without a closed border, several moves could carry the centre beyond the
                        // 24 points that the plane and the map provide.
                        if (!closed && moves > 1) continue;  // an open map lets the centre walk off it
                        SCOPED_TRACE(testing::Message() << "pattern " << pattern.kind << " scale " << scale
                                                        << " source offset " << srcOffset << " beat " << beat
                                                        << (closed ? " in a closed window" : "") << " moves " << moves);
                        std::vector<uint8_t> expectedMarks = marksBefore;
                        if (closed)
                            for (int32_t y = 0; y < markStep; ++y)
                                for (int32_t x = 0; x < markStep; ++x) {
                                    // Converts a map entry to window coordinates, where the start,
                                    // entry (24, 24), becomes (column, row). A closed entry of 0
                                    // is at or below any mark used here, so it counts as visited
                                    // and is not written.
                                    const int32_t wx = x - reach + column, wy = y - reach + row;
                                    if (wx < 0 || wx >= columns || wy < 0 || wy >= rows) expectedMarks[y * markStep + x] = 0;
                                }
                        // The copy must be taken before the expectation runs, since that changes
                        // expectedMarks. The kernel then starts from the same map and the two are
                        // compared as a whole afterwards.
                        std::vector<uint8_t> marks = expectedMarks;
                        std::vector<SadPatternMove> expectedPath;
                        uint32_t expectedBeat = beat;
                        int32_t sc = scale, cx = 0, cy = 0;  // the centre, from the start
                        SadPatternMove move{};
                        // One step of count points at the scale: whether it took one (then in move).
                        auto stepOf = [&](const int32_t (*offsets)[2], int count, int32_t at) {
                            bool taken = false;
                            for (int i = 0; i < count; ++i) {
                                const int32_t x = cx + offsets[i][0] * at, y = cy + offsets[i][1] * at;
                                uint8_t& m = expectedMarks[startMarkAt + y * markStep + x];
                                // Entries at or below the mark are skipped before any cost is
                                // worked out, which covers both earlier visits and the closed
                                // border.
                                if (m <= mark) continue;
                                // Marked before the cost is tested, so a point that is refused is
                                // not tried again at another scale or from another centre.
                                m = mark;
                                const uint32_t cost = costOf(x, y), sum = sumOf(x, y);
                                // Cost first, so that expectedBeat - cost cannot wrap below zero,
                                // as in the block search above.
                                if (cost < expectedBeat && sum < expectedBeat - cost) {
                                    expectedBeat = cost + sum;
                                    taken = true;
                                    // The move is stored relative to the centre of its own step
                                    // and not to the start, so the path has to be added up to find
                                    // the final position.
                                    move = {x - cx, y - cy, expectedBeat, {}};
                                    const std::vector<uint16_t> q = quartersOf(x, y);
                                    std::copy(q.begin(), q.end(), move.sad8x8);
                                }
                            }
                            return taken;
                        };
                        for (;;) {
                            if (!stepOf(pattern.offsets, pattern.count, sc)) {
                                // Integer halving takes scale 3 straight to 1, and 4 through 2 to
                                // 1. The centre and the beat carry over to the finer step.
                                if (sc > 1) {
                                    sc /= 2;
                                    continue;
                                }
                                // Reached only at scale 1 after a step that took nothing. A path
                                // that is already full leaves the loop below instead, so there is
                                // room for the cross move here.
                                if (pattern.thenCross) {
                                    if (stepOf(kSadCrossPattern, 4, 1)) {
                                        expectedPath.push_back(move);
                                        ++crossMoves;
                                    }
                                    // The scale becomes 0 whether or not the cross took a point,
                                    // which tells a finished search from one that stopped because
                                    // its path was full.
                                    sc = 0;
                                }
                                break;
                            }
                            expectedPath.push_back(move);
                            // The centre moves before the test for a full path, so a stopped
                            // search ends at its last point and at the scale that found it.
                            cx += move.dx;
                            cy += move.dy;
                            if (static_cast<int32_t>(expectedPath.size()) == moves) break;
                        }
                        // The path has room for exactly the moves asked for, and the 77s and
                        // 0xa5a5s make an entry that was counted but not filled stand out.
                        std::vector<SadPatternMove> path(moves, SadPatternMove{77, 77, 77, {0xa5a5, 0xa5a5, 0xa5a5, 0xa5a5}});
                        // The fields are given by position, so their order must match the
                        // structure. The same object carries the answer back: moves goes in as the
                        // room in the path and comes out as the number of moves made.
                        SadPatternStep steps{packed,   start,    step,           scale, marks.data() + startMarkAt,
                                             markStep, lengthsX, lengthsY, costRow.data(), mark,
                                             beat,     moves,    path.data()};
                        FindCheapestSadOnPatternSlotTable[slot][pattern.kind](&steps);
                        // This has to stop the test on failure, since the loop below trusts the
                        // count to index both paths.
                        ASSERT_EQ(steps.moves, static_cast<int32_t>(expectedPath.size()));
                        for (size_t k = 0; k < expectedPath.size(); ++k) {
                            SCOPED_TRACE(testing::Message() << "move " << k);
                            EXPECT_EQ(path[k].dx, expectedPath[k].dx);
                            EXPECT_EQ(path[k].dy, expectedPath[k].dy);
                            EXPECT_EQ(path[k].beat, expectedPath[k].beat);
                            for (int q = 0; q < 4; ++q) EXPECT_EQ(path[k].sad8x8[q], expectedPath[k].sad8x8[q]) << "quarter " << q;
                        }
                        EXPECT_EQ(steps.scale, sc);
                        // A full path leaves the fields at its last point, to go on from there
                        // (not one the last cross step filled).
                        const bool full = steps.moves == moves && sc != 0;
                        // If the path did not fill up, beat, centre, mark and length pointers must
                        // equal the input, even after several moves, and the result is in the path
                        // alone. Only a full path leaves them advanced for the next call.
                        EXPECT_EQ(steps.beat, full ? expectedBeat : beat);
                        EXPECT_EQ(steps.centre, full ? start + cy * step + cx : start);
                        EXPECT_EQ(steps.centreMark, marks.data() + startMarkAt + (full ? cy * markStep + cx : 0));
                        EXPECT_EQ(steps.lengthsX, full ? lengthsX + 4 * cx : lengthsX);
                        EXPECT_EQ(steps.lengthsY, full ? lengthsY + 4 * cy : lengthsY);
                        // Comparing the whole map shows missing marks, marks on points that were
                        // not tried, and writes into the closed border alike.
                        EXPECT_EQ(marks, expectedMarks);
                    }
                }
        EXPECT_GT(crossMoves, 0);
    });
}

TEST(Sad, FindCheapestChecksItsArgumentsAndWritesNothingThen) {
    ForEachSlot([](CpuDispatchSlot) {
        std::vector<uint8_t> block(16 * 16, 3);
        const uint8_t* p = block.data();
        const int32_t offsets[1] = {0};
        const uint32_t costs[1] = {0};
        // These values fit no result of the calls below, so they reveal a write by a rejected
        // call.
        SadSplitChoice choice{100, 5, {7, 7, 7, 7}};
        EXPECT_EQ(FindCheapestSadSplit8x8(nullptr, 16, p, offsets, costs, 1, &choice), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(FindCheapestSadSplit8x8(p, 16, nullptr, offsets, costs, 1, &choice), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(FindCheapestSadSplit8x8(p, 16, p, nullptr, costs, 1, &choice), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(FindCheapestSadSplit8x8(p, 16, p, offsets, nullptr, 1, &choice), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(FindCheapestSadSplit8x8(p, 16, p, offsets, costs, 1, nullptr), PRIM_ERR_NULL_POINTER);
        // A negative count is a size error, while a count of 0, further down, is a valid empty
        // search.
        EXPECT_EQ(FindCheapestSadSplit8x8(p, 16, p, offsets, costs, -1, &choice), PRIM_ERR_SIZE);
        EXPECT_EQ(choice.beat, 100u);
        EXPECT_EQ(choice.index, 5);
        EXPECT_EQ(choice.sad8x8[0], 7);
        // No blocks: nothing is taken, and the lists may be absent.
        EXPECT_EQ(FindCheapestSadSplit8x8(p, 16, p, nullptr, nullptr, 0, &choice), PRIM_OK);
        // An empty search still writes the index, replacing 5 by -1, but leaves the beat and the
        // sums alone.
        EXPECT_EQ(choice.index, -1);
        EXPECT_EQ(choice.beat, 100u);
        EXPECT_EQ(choice.sad8x8[0], 7);
        // A block equal to the source costs only its own cost.
        EXPECT_EQ(FindCheapestSadSplit8x8(p, 16, p, offsets, costs, 1, &choice), PRIM_OK);
        EXPECT_EQ(choice.index, 0);
        EXPECT_EQ(choice.beat, 0u);
        EXPECT_EQ(choice.sad8x8[3], 0);
    });
}

// SADs against the rounding average of two references: every size, steps
// and offsets of the layouts, sums from small to the largest.
TEST(Sad, AverageOfTwoReferencesMatchesTheDefinition) {
    ForEachSlot([](CpuDispatchSlot) {
        uint32_t seed = 70;
        for (const Layout& l : kLayouts) {
            for (int round = 0; round < 3; ++round, ++seed) {
                // Both references share one step but lie at different alignments: a refOffset of
                // 15 puts the second at (15 + 5) % 16 = 4. A kernel that assumes equal alignment
                // of the two would fail here.
                Plane s(l.srcStep, l.srcOffset, seed), a(l.refStep, l.refOffset, seed + 300),
                    b(l.refStep, (l.refOffset + 5) % 16, seed + 600);
                // The three consecutive seeds give the planes three different shapes in each
                // round, and over the rounds each plane takes every shape once.
                Shape(s, seed);
                Shape(a, seed + 1);
                Shape(b, seed + 2);
                for (int32_t w : {4, 8, 16})
                    for (int32_t h : {4, 8, 16}) {
                        uint32_t expected = 0, expectedSame = 0;
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                const int va = a.origin[static_cast<ptrdiff_t>(y) * l.refStep + x];
                                const int vb = b.origin[static_cast<ptrdiff_t>(y) * l.refStep + x];
                                const int vs = s.origin[static_cast<ptrdiff_t>(y) * l.srcStep + x];
                                // The average rounds up at a half, so 0 and 1 give 1. With the
                                // same reference twice, (2 * va + 1) >> 1 is va again, which is
                                // why the second expectation needs no averaging.
                                expected += std::abs(vs - ((va + vb + 1) >> 1));
                                expectedSame += std::abs(vs - va);
                            }
                        uint32_t sad = 0xdeadbeef;
                        ASSERT_EQ(ComputeSadAverage(s.origin, l.srcStep, a.origin, b.origin, l.refStep, w, h, &sad),
                                  PRIM_OK);
                        EXPECT_EQ(sad, expected) << w << "x" << h << " seed " << seed;
                        // One reference twice is that reference itself.
                        ASSERT_EQ(ComputeSadAverage(s.origin, l.srcStep, a.origin, a.origin, l.refStep, w, h, &sad),
                                  PRIM_OK);
                        EXPECT_EQ(sad, expectedSame) << w << "x" << h;
                    }
            }
        }
        std::vector<uint8_t> white(16 * 16, 255), black(16 * 16, 0);
        uint32_t sad = 0;
        ASSERT_EQ(ComputeSadAverage(white.data(), 16, black.data(), black.data(), 16, 16, 16, &sad), PRIM_OK);
        EXPECT_EQ(sad, 65280u);
        std::vector<uint8_t> one(16 * 16, 1);  // (0 + 1 + 1) >> 1 rounds up
        // Each average is 1 and matches the source exactly. An average rounded down would be 0 and
        // give a sum of 256.
        ASSERT_EQ(ComputeSadAverage(one.data(), 16, black.data(), one.data(), 16, 16, 16, &sad), PRIM_OK);
        EXPECT_EQ(sad, 0u);
    });
}

TEST(Sad, AverageOfTwoReferencesReadsOnlyItsBlocksAndChecksArguments) {
    ForEachSlot([](CpuDispatchSlot) {
        for (bool before : {false, true})
            for (int32_t w : {4, 8, 16})
                for (int32_t h : {4, 8, 16}) {
                    // The width doubles as the step, so each block is w * h bytes without gaps,
                    // and any load wider than w leaves it at the guarded end.
                    GuardedBlock src(h, w, w, before), a(h, w, w, before), b(h, w, w, before);
                    primtest::FillRandom(src.data(), src.size(), 21);
                    primtest::FillRandom(a.data(), a.size(), 22);
                    primtest::FillRandom(b.data(), b.size(), 23);
                    testsupport::GuardedBuffer out(sizeof(uint32_t), before);
                    uint32_t* sad = reinterpret_cast<uint32_t*>(out.data());
                    EXPECT_EQ(ComputeSadAverage(src.data(), w, a.data(), b.data(), w, w, h, sad), PRIM_OK);
                    uint32_t expected = 0;
                    // With no padding between rows, one index runs over the whole block.
                    for (int i = 0; i < w * h; ++i)
                        expected += std::abs(int(src.data()[i]) - ((a.data()[i] + b.data()[i] + 1) >> 1));
                    EXPECT_EQ(*sad, expected) << w << "x" << h;
                }
        std::vector<uint8_t> block(16 * 16, 3);
        const uint8_t* p = block.data();
        uint32_t sad = 7;
        EXPECT_EQ(ComputeSadAverage(nullptr, 16, p, p, 16, 16, 16, &sad), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeSadAverage(p, 16, nullptr, p, 16, 16, 16, &sad), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeSadAverage(p, 16, p, nullptr, 16, 16, 16, &sad), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeSadAverage(p, 16, p, p, 16, 16, 16, nullptr), PRIM_ERR_NULL_POINTER);
        // Just 4, 8 and 16 are valid. The list takes values below, between and above them, 12
        // among them as a multiple of 4 that is still refused, and tries each first as width and
        // then as height.
        for (int32_t bad : {0, 2, 12, 32, -4}) {
            EXPECT_EQ(ComputeSadAverage(p, 16, p, p, 16, bad, 16, &sad), PRIM_ERR_SIZE);
            EXPECT_EQ(ComputeSadAverage(p, 16, p, p, 16, 16, bad, &sad), PRIM_ERR_SIZE);
        }
        EXPECT_EQ(sad, 7u);
    });
}

TEST(Sad, ModeBeyondTheTableIsARangeErrorThatWritesNothing) {
    std::vector<uint8_t> block(17 * 17, 9);
    ForEachSlot([&](CpuDispatchSlot) {
        // 17 and 20 would be valid after masking to four bits, so they show that the high bits are
        // tested and not dropped. 0x80000000 would be negative in a signed comparison.
        for (uint32_t mode : {16u, 17u, 20u, 64u, 0x80000000u, 0xffffffffu}) {
            uint32_t out = 0x12345678;
            EXPECT_EQ(ComputeSad16x16(block.data(), 17, block.data(), 17, &out, mode), PRIM_ERR_OUT_OF_RANGE);
            EXPECT_EQ(ComputeSad8x8(block.data(), 17, block.data(), 17, &out, mode), PRIM_ERR_OUT_OF_RANGE);
            // One check after both calls is enough, as either of them would have replaced the
            // preset.
            EXPECT_EQ(out, 0x12345678u);
            // Null pointers are tested first.
            EXPECT_EQ(ComputeSad16x16(nullptr, 17, block.data(), 17, &out, mode), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(ComputeSad8x8(block.data(), 17, block.data(), 17, nullptr, mode), PRIM_ERR_NULL_POINTER);
        }
        // The block is flat, and in HV (4 * 9 + 2) >> 2 = 9, so each accepted mode must give 0,
        // with or without interpolation.
        for (uint32_t mode = 0; mode < 16; ++mode) {  // every value inside the table is accepted
            uint32_t out = 1;
            EXPECT_EQ(ComputeSad16x16(block.data(), 17, block.data(), 17, &out, mode), PRIM_OK);
            EXPECT_EQ(out, 0u);
        }
    });
}

TEST(Sad, EachNullPointerGivesNullPointerAndWritesNothing) {
    std::vector<uint8_t> block(17 * 17, 9);
    const uint8_t* p = block.data();
    ForEachSlot([&](CpuDispatchSlot) {
        uint32_t out = 7;
        // Just the first element becomes 7 and the rest are 0, so the final check looks at element
        // 0.
        uint16_t split[16] = {7};
        // The three functions share one signature, which lets the list hold them as plain function
        // pointers. The split functions need a list of their own because they write uint16_t.
        for (auto op : {ComputeSad16x16, ComputeSad8x8, ComputeSad4x4}) {
            EXPECT_EQ(op(nullptr, 17, p, 17, &out, 0), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op(p, 17, nullptr, 17, &out, 0), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op(p, 17, p, 17, nullptr, 0), PRIM_ERR_NULL_POINTER);
        }
        for (auto op : {ComputeSadSplit8x8, ComputeSadSplit4x4}) {
            EXPECT_EQ(op(nullptr, 17, p, 17, split, 0), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op(p, 17, nullptr, 17, split, 0), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op(p, 17, p, 17, nullptr, 0), PRIM_ERR_NULL_POINTER);
        }
        EXPECT_EQ(out, 7u);
        EXPECT_EQ(split[0], 7);
    });
}

// Compares the tables entry by entry. Adjacent slots can give equal results, so a wrong entry
// could go unnoticed in the tests that look at sums.
TEST(Sad, SlotTablesHoldEachSlotsOwnEntries) {
    const ComputeSad16x16Entry sad16[] = {ComputeSad16x16_Generic, ComputeSad16x16_SSE, ComputeSad16x16_SSE2,
                                          ComputeSad16x16_SSE3};
    const ComputeSadSplit8x8BoundedEntry bounded[] = {ComputeSadSplit8x8Bounded_Generic, ComputeSadSplit8x8Bounded_SSE,
                                                     ComputeSadSplit8x8Bounded_SSE2, ComputeSadSplit8x8Bounded_SSE3};
    const ComputeSadAverageEntry average[] = {ComputeSadAverage_Generic, ComputeSadAverage_SSE, ComputeSadAverage_SSE2,
                                              ComputeSadAverage_SSE3};
    const ComputeSadSplit4x4Entry split4[] = {ComputeSadSplit4x4_Generic, ComputeSadSplit4x4_SSE,
                                              ComputeSadSplit4x4_SSE2, ComputeSadSplit4x4_SSE3};
    const FindCheapestSadSplit8x8Entry cheapest[] = {FindCheapestSadSplit8x8_Generic, FindCheapestSadSplit8x8_SSE,
                                                     FindCheapestSadSplit8x8_SSE2, FindCheapestSadSplit8x8_SSE3};
    const DetectEdges16x16Entry edges[] = {DetectEdges16x16_Generic, DetectEdges16x16_SSE, DetectEdges16x16_SSE2,
                                           DetectEdges16x16_SSE3};
    const FindCheapestSadSplit8x8KernelEntry cheapestKernels[] = {
        FindCheapestSadSplit8x8Kernel_Generic, FindCheapestSadSplit8x8Kernel_SSE, FindCheapestSadSplit8x8Kernel_SSE2,
        FindCheapestSadSplit8x8Kernel_SSE3};
    const Sad16x16SharedStepKernel sharedStep16x16[] = {
        ComputeSad16x16SharedStepKernel_Generic, ComputeSad16x16SharedStepKernel_SSE,
        ComputeSad16x16SharedStepKernel_SSE2, ComputeSad16x16SharedStepKernel_SSE3};
    // Rows follow the slots and columns the pattern values that index the kernel table in the
    // pattern test, so both orders matter here.
    const FindCheapestSadOnPatternKernel patternSteps[][kSadPatternCount] = {
        {FindCheapestSadOnCross_Generic, FindCheapestSadOnSquare_Generic, FindCheapestSadOnDiamond_Generic,
         FindCheapestSadOnDiamondThenCross_Generic},
        {FindCheapestSadOnCross_SSE, FindCheapestSadOnSquare_SSE, FindCheapestSadOnDiamond_SSE,
         FindCheapestSadOnDiamondThenCross_SSE},
        {FindCheapestSadOnCross_SSE2, FindCheapestSadOnSquare_SSE2, FindCheapestSadOnDiamond_SSE2,
         FindCheapestSadOnDiamondThenCross_SSE2},
        {FindCheapestSadOnCross_SSE3, FindCheapestSadOnSquare_SSE3, FindCheapestSadOnDiamond_SSE3,
         FindCheapestSadOnDiamondThenCross_SSE3}};
    // The arrays above are listed in slot order and must have an entry for every slot. If
    // kCpuSlotCount grows, each needs another entry, or this loop reads past its end.
    for (int slot = 0; slot < kCpuSlotCount; ++slot) {
        EXPECT_EQ(ComputeSad16x16SlotTable[slot], sad16[slot]);
        EXPECT_EQ(ComputeSadSplit4x4SlotTable[slot], split4[slot]);
        EXPECT_EQ(ComputeSadSplit8x8BoundedSlotTable[slot], bounded[slot]);
        EXPECT_EQ(ComputeSadAverageSlotTable[slot], average[slot]);
        EXPECT_EQ(DetectEdges16x16SlotTable[slot], edges[slot]);
        EXPECT_EQ(FindCheapestSadSplit8x8SlotTable[slot], cheapest[slot]);
        EXPECT_EQ(FindCheapestSadSplit8x8KernelSlotTable[slot], cheapestKernels[slot]);
        EXPECT_EQ(Sad16x16SharedStepKernelSlotTable[slot], sharedStep16x16[slot]);
        for (int pattern = 0; pattern < kSadPatternCount; ++pattern) {
            EXPECT_EQ(FindCheapestSadOnPatternSlotTable[slot][pattern], patternSteps[slot][pattern]);
        }
    }
    // Mode kernels are indexed by the two bits above the ignored ones, that is mode >> 2: 4 >> 2 =
    // 1 is the vertical kernel and 12 >> 2 = 3 the one for both directions.
    EXPECT_EQ(Sad16x16ModeKernels_SSE2[1], ComputeSad16x16HalfVKernel_SSE2);
    EXPECT_EQ(Sad8x8ModeKernels_SSE3[3], ComputeSad8x8HalfHVKernel_SSE3);
}

}  // namespace
