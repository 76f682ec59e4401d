/*
 * Checks the functions that turn a block of quantised levels into CAVLC statistics: trailing ones
 * and their signs, coefficient count, zeros, remaining levels and runs. Random and exhaustive
 * blocks go through a plain reference built from the list of values in scan order, and through the
 * entry points under each dispatch slot. Outputs start out filled with marker patterns, so
 * comparing whole arrays also catches writes past a block's own data. The many-block entry is
 * compared with the one-block entry, which is itself held against the reference.
 */
#include "PrimitiveTestHarness.h"

#include "block/H264Tables.h"
#include "block/transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

namespace {

using primtest::ForEachSlot;

// The markers 0xee, 0x5555 and 0xcc show which fields were written. Sixteen coefficients need at
// most 16 levels and 15 runs, so both arrays have a spare last entry that has to keep its marker.
struct Stats {
    uint8_t trailingOnes = 0xee, trailingOneSigns = 0xee, totalCoeff = 0xee, totalZeros = 0xee;
    int16_t levels[17];
    uint8_t runs[16];
    Stats() {
        std::fill(levels, levels + 17, int16_t{0x5555});
        std::fill(runs, runs + 16, uint8_t{0xcc});
    }
};

// Independent reference: the non-zero levels in coding order first, then
// the syntax elements of clause 9.2 from them.
Stats Reference(const std::vector<int16_t>& values) {
    Stats s;
    std::vector<int16_t> nz;
    std::vector<int> pos;
    // Positions count from the start of the range handed in, not from the start of the block, so
    // the zeros of a range starting at 1 leave out coefficient 0.
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i]) {
            nz.push_back(values[i]);
            pos.push_back(static_cast<int>(i));
        }
    const int total = static_cast<int>(nz.size());
    int t1 = 0, signs = 0;
    // Walks back from the last non-zero value over at most three values of +-1 and stops at the
    // first other one. The sign met first ends up in the highest bit: 1, -1, -1 from the end
    // backwards gives binary 011, which is 3.
    for (int j = total - 1; j >= 0 && t1 < 3 && (nz[j] == 1 || nz[j] == -1); --j, ++t1) signs = (signs << 1) | (nz[j] < 0);
    s.trailingOnes = static_cast<uint8_t>(t1);
    s.trailingOneSigns = static_cast<uint8_t>(signs);
    s.totalCoeff = static_cast<uint8_t>(total);
    // Counts the zeros before the last non-zero value: a last position of 7 with 5 coefficients
    // gives 7 + 1 - 5 = 3. A range without coefficients reports its whole length, such as 16, or
    // 15 when it starts at 1.
    s.totalZeros = static_cast<uint8_t>(total ? pos.back() + 1 - total : values.size());
    // The levels left after the trailing ones are stored last first, and the entries behind them
    // keep their marker.
    for (int j = total - 1 - t1, n = 0; j >= 0; --j, ++n) s.levels[n] = nz[j];
    // Gaps are stored from the last coefficient backwards. The zeros before the first coefficient
    // get no entry, as they are what remains of totalZeros, so one coefficient alone leaves runs
    // untouched.
    for (int j = total - 1, n = 0; j > 0; --j, ++n) s.runs[n] = static_cast<uint8_t>(pos[j] - pos[j - 1] - 1);
    return s;
}

// The syntax elements and the whole level and run arrays (so nothing was
// written past the block's own), of the test's Stats or a CavlcRecord.
template <class Record>
void ExpectSame(const Record& a, const Record& b) {
    // std::begin and std::end take the array's own length, so a CavlcRecord is compared over its
    // full arrays and not just over the part in use.
    EXPECT_EQ(a.trailingOnes, b.trailingOnes);
    EXPECT_EQ(a.trailingOneSigns, b.trailingOneSigns);
    EXPECT_EQ(a.totalCoeff, b.totalCoeff);
    EXPECT_EQ(a.totalZeros, b.totalZeros);
    EXPECT_TRUE(std::equal(std::begin(a.levels), std::end(a.levels), std::begin(b.levels)));
    EXPECT_TRUE(std::equal(std::begin(a.runs), std::end(a.runs), std::begin(b.runs)));
}

// Uses the same markers as the constructor of Stats. Without that, the untouched entries copied by
// FromRecord would differ from those of Reference.
CavlcRecord UnwrittenRecord() {
    CavlcRecord r;
    r.trailingOnes = r.trailingOneSigns = r.totalCoeff = r.totalZeros = 0xee;
    std::fill(r.levels, r.levels + 64, int16_t{0x5555});
    std::fill(r.runs, r.runs + 64, uint8_t{0xcc});
    return r;
}

// A record's first 17 levels and 16 runs as the test's Stats; nothing may
// be written beyond them.
Stats FromRecord(const CavlcRecord& r) {
    Stats fromRecord;
    fromRecord.trailingOnes = r.trailingOnes;
    fromRecord.trailingOneSigns = r.trailingOneSigns;
    fromRecord.totalCoeff = r.totalCoeff;
    fromRecord.totalZeros = r.totalZeros;
    std::copy(r.levels, r.levels + 17, fromRecord.levels);
    std::copy(r.runs, r.runs + 16, fromRecord.runs);
    EXPECT_TRUE(std::all_of(r.levels + 17, r.levels + 64, [](int16_t v) { return v == 0x5555; }));
    EXPECT_TRUE(std::all_of(r.runs + 16, r.runs + 64, [](uint8_t v) { return v == 0xcc; }));
    return fromRecord;
}

// The slot's record entry with the status expected.
Stats Run4x4(const int16_t* coeffs, int start, const uint32_t* scan, int end, PrimStatus expected = PRIM_OK) {
    // The record is marked before the call, so after an expected error the returned Stats still
    // hold 0xee if nothing was written.
    CavlcRecord r = UnwrittenRecord();
    EXPECT_EQ(ComputeCavlcRecord4x4(coeffs, static_cast<uint8_t>(start), scan, static_cast<uint8_t>(end), &r), expected);
    return FromRecord(r);
}

// The slot's chroma DC entry.
Stats RunChromaDc(const int16_t* coeffs) {
    CavlcRecord r = UnwrittenRecord();
    EXPECT_EQ(ComputeCavlcStatsChromaDc2x2(coeffs, &r), PRIM_OK);
    return FromRecord(r);
}

TEST(ComputeCavlcRecord4x4, EverySlotMatchesTheReferenceForEveryRange) {
    uint32_t zigzag[16], field[16];
    // The tables are copied into uint32_t arrays because that is the element type the entry takes
    // for its scan.
    std::copy(ZigzagScan4x4, ZigzagScan4x4 + 16, zigzag);
    std::copy(FieldScan4x4, FieldScan4x4 + 16, field);
    std::mt19937 rng(41);
    ForEachSlot([&](CpuDispatchSlot) {
        for (int n = 0; n < 120; ++n) {
            int16_t coeffs[16];
            // Density runs from 0 to 8 against a draw of 0 to 7. At 0 the block is all zeros, up
            // to 5 the non-zero values are only +-1, and above that levels from -30 to 30 join in.
            const int density = n % 9;
            for (int16_t& v : coeffs) {
                const int r = static_cast<int>(rng() % 8);
                v = static_cast<int16_t>(r >= density ? 0 : r < 5 ? (rng() & 1 ? 1 : -1) : static_cast<int>(rng() % 61) - 30);
            }
            for (const uint32_t* scan : {zigzag, field})
                for (int start = 0; start <= 15; start += 1 + (n % 3))
                    for (int end = start; end <= 15; ++end) {
                        std::vector<int16_t> values;
                        // Both ends of the range are included, and the values are gathered in scan
                        // order, as Reference expects.
                        for (int i = start; i <= end; ++i) values.push_back(coeffs[scan[i]]);
                        ExpectSame(Run4x4(coeffs, start, scan, end), Reference(values));
                    }
        }
    });
}

TEST(ComputeCavlcRecord4x4, WorkedExamplesAndArgumentChecks) {
    uint32_t zigzag[16];
    std::copy(ZigzagScan4x4, ZigzagScan4x4 + 16, zigzag);
    ForEachSlot([&](CpuDispatchSlot) {
        // In zigzag order this block reads 0, 3, 0, 1, -1, -1, 0, 1 and then zeros. Its
        // coefficients sit at 1, 3, 4, 5 and 7, which gives the runs 1, 0, 0, 1. The last three
        // are the trailing ones, so the levels left are 1 and 3.
        const int16_t block[16] = {0, 3, -1, 0, 0, -1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        Stats s = Run4x4(block, 0, zigzag, 15);
        EXPECT_EQ(s.trailingOnes, 3);
        EXPECT_EQ(s.trailingOneSigns, 3);
        EXPECT_EQ(s.totalCoeff, 5);
        EXPECT_EQ(s.totalZeros, 3);
        EXPECT_EQ(s.levels[0], 1);
        EXPECT_EQ(s.levels[1], 3);
        EXPECT_EQ(s.levels[2], 0x5555);
        EXPECT_TRUE((std::vector<uint8_t>(s.runs, s.runs + 5) == std::vector<uint8_t>{1, 0, 0, 1, 0xcc}));
        // Starting at 1 drops the zero at position 0, so one zero fewer is counted.
        EXPECT_EQ(Run4x4(block, 1, zigzag, 15).totalZeros, 2);

        // Four values of +-1 lie at scan positions 0, 1, 5 and 6. Only three may be trailing ones,
        // with signs 0, 1, 0 giving 2, so the first -1 is stored as an ordinary level.
        const int16_t alternating[16] = {-1, 1, -1, 1};
        s = Run4x4(alternating, 0, zigzag, 15);
        EXPECT_EQ(s.trailingOnes, 3);
        EXPECT_EQ(s.trailingOneSigns, 2);
        EXPECT_EQ(s.totalCoeff, 4);
        EXPECT_EQ(s.totalZeros, 3);
        EXPECT_EQ(s.levels[0], -1);
        EXPECT_TRUE((std::vector<uint8_t>(s.runs, s.runs + 3) == std::vector<uint8_t>{0, 3, 0}));

        // A full block reaches the upper limits: three trailing ones, 13 further levels and 15
        // runs of zero.
        int16_t ones[16];
        std::fill(ones, ones + 16, 1);
        s = Run4x4(ones, 0, zigzag, 15);
        EXPECT_EQ(s.totalCoeff, 16);
        EXPECT_EQ(s.totalZeros, 0);
        EXPECT_EQ(s.trailingOneSigns, 0);
        EXPECT_EQ(std::count(s.levels, s.levels + 13, 1), 13);
        EXPECT_EQ(std::count(s.runs, s.runs + 15, 0), 15);

        // Raster index 3 is position 6 of the zigzag, hence six zeros before the 5 and no run
        // stored.
        const int16_t single[16] = {0, 0, 0, 5};
        s = Run4x4(single, 0, zigzag, 15);
        EXPECT_EQ(s.trailingOnes, 0);
        EXPECT_EQ(s.totalCoeff, 1);
        EXPECT_EQ(s.totalZeros, 6);
        EXPECT_EQ(s.levels[0], 5);
        EXPECT_EQ(s.runs[0], 0xcc);

        const int16_t zero[16] = {};
        s = Run4x4(zero, 0, zigzag, 15);
        EXPECT_EQ(s.totalCoeff, 0);
        EXPECT_EQ(s.totalZeros, 16);
        EXPECT_EQ(s.levels[0], 0x5555);
        EXPECT_EQ(Run4x4(zero, 1, zigzag, 15).totalZeros, 15);

        // A refused call must leave the record as it was. The third call has both a null scan and
        // an end of 16, and the null pointer is the error reported.
        EXPECT_EQ(Run4x4(block, 0, zigzag, 16, PRIM_ERR_OUT_OF_RANGE).totalCoeff, 0xee);
        EXPECT_EQ(Run4x4(block, 5, zigzag, 4, PRIM_ERR_OUT_OF_RANGE).totalCoeff, 0xee);
        EXPECT_EQ(Run4x4(block, 0, nullptr, 16, PRIM_ERR_NULL_POINTER).totalCoeff, 0xee);
        EXPECT_EQ(ComputeCavlcRecord4x4(block, 0, zigzag, 15, nullptr), PRIM_ERR_NULL_POINTER);
        CavlcRecord r{};
        EXPECT_EQ(ComputeCavlcRecord4x4(nullptr, 0, zigzag, 15, &r), PRIM_ERR_NULL_POINTER);
    });
    // The SSE3 slot is expected to hold the SSE2 function.
    EXPECT_EQ(ComputeCavlcRecord4x4SlotTable[CPU_SLOT_SSE3], ComputeCavlcRecord4x4_SSE2);
}

TEST(ComputeCavlcStatsChromaDc2x2, EverySlotMatchesTheReferenceOverAllSmallBlocks) {
    ForEachSlot([&](CpuDispatchSlot) {
        for (int code = 0; code < 625; ++code) {  // every block of values -2..2
            int16_t coeffs[4];
            // The base-5 digits of code become the four values, so 0 gives four times -2 and 312
            // gives the zero block.
            for (int k = 0, c = code; k < 4; ++k, c /= 5) coeffs[k] = static_cast<int16_t>(c % 5 - 2);
            ExpectSame(RunChromaDc(coeffs), Reference(std::vector<int16_t>(coeffs, coeffs + 4)));
        }
        // The coefficients lie at 0, 2 and 3. Going back, 1 and -1 are trailing ones with signs 0
        // and 1, and the 2 ends the walk; the single zero lies between 2 and -1.
        const int16_t a[4] = {2, 0, -1, 1};
        const Stats s = RunChromaDc(a);
        EXPECT_EQ(s.trailingOnes, 2);
        EXPECT_EQ(s.trailingOneSigns, 1);
        EXPECT_EQ(s.totalCoeff, 3);
        EXPECT_EQ(s.totalZeros, 1);
        EXPECT_EQ(s.levels[0], 2);
        EXPECT_EQ(s.runs[0], 0);
        EXPECT_EQ(s.runs[1], 1);
        CavlcRecord r = UnwrittenRecord();
        EXPECT_EQ(ComputeCavlcStatsChromaDc2x2(a, nullptr), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeCavlcStatsChromaDc2x2(nullptr, &r), PRIM_ERR_NULL_POINTER);
        // The call with null coefficients was handed this record and must not have touched it.
        ExpectSame(r, UnwrittenRecord());
    });
}

// The frame and field scans, the reverse order, and the frame scan with one
// pair swapped.
struct TestScans {
    // The last scan differs from the frame scan only in its final two positions, so code that
    // recognised the frame scan by its first entries would read those two in the wrong order.
    uint32_t scan[4][16];
    TestScans() {
        std::copy(ZigzagScan4x4, ZigzagScan4x4 + 16, scan[0]);
        std::copy(FieldScan4x4, FieldScan4x4 + 16, scan[1]);
        for (int i = 0; i < 16; ++i) scan[2][i] = static_cast<uint32_t>(15 - i);
        std::copy(ZigzagScan4x4, ZigzagScan4x4 + 16, scan[3]);
        std::swap(scan[3][14], scan[3][15]);
    }
};

// Scans other than the frame and field ones, the 16-bit extremes and runs
// of +-1 give what the reference gives, in every slot.
TEST(ComputeCavlcRecord4x4, EverySlotMatchesTheReferenceForAnyScanAndExtremeLevels) {
    const TestScans scans;
    std::mt19937 rng(43);
    ForEachSlot([&](CpuDispatchSlot) {
        for (int n = 0; n < 400; ++n) {
            int16_t coeffs[16];
            for (int16_t& v : coeffs) {
                // Three draws in eight give zero, two give +-1, one each gives -32768 and 32767,
                // and one any 16-bit value. -32768 matters because its magnitude does not fit in
                // int16_t.
                const uint32_t r = rng() % 8;
                v = static_cast<int16_t>(r < 3 ? 0 : r < 5 ? (rng() & 1 ? 1 : -1) : r == 5 ? -32768 : r == 6 ? 32767
                                                                                           : static_cast<int>(rng()));
            }
            for (const uint32_t* scan : scans.scan) {
                // The start alternates between 0 and 1, and the end varies from 12 to 15.
                const int start = n % 2, end = 15 - static_cast<int>(rng() % 4);
                std::vector<int16_t> values;
                for (int i = start; i <= end; ++i) values.push_back(coeffs[scan[i]]);
                ExpectSame(Run4x4(coeffs, start, scan, end), Reference(values));
            }
        }
    });
}

// The scan positions of a block's levels as the quantiser gives them.
uint16_t LevelMask(const int16_t* block, const uint32_t* scan) {
    // Bit i stands for scan position i, not for raster index i. The worked example has levels at
    // 1, 3, 4, 5 and 7, so its zigzag mask is 0xBA.
    uint32_t mask = 0;
    for (int i = 0; i < 16; ++i)
        if (block[scan[i]] != 0) mask |= 1u << i;
    return static_cast<uint16_t>(mask);
}

// Each record of the many-block entry is the one-block record of the same
// slot over start..15, in the record its index names, from each block's
// mask of all its levels (those below start included); no other record is
// written. Sparse and dense blocks, the 16-bit extremes, and scans other
// than the frame and field ones.
TEST(ComputeCavlcRecords4x4, EveryBlockAsTheOneBlockRecordGivesIt) {
    const TestScans scans;
    std::mt19937 rng(47);
    ForEachSlot([&](CpuDispatchSlot) {
        for (int n = 0; n < 300; ++n) {
            int16_t blocks[16][16];
            for (int j = 0; j < 16; ++j) {
                // The density shifts by one from block to block, so one call mixes empty, sparse
                // and dense blocks.
                const int density = (n + j) % 10;
                for (int16_t& v : blocks[j]) {
                    const uint32_t r = rng() % 10;
                    v = static_cast<int16_t>(r >= static_cast<uint32_t>(density) ? 0
                                             : r < 5 ? (rng() & 1 ? 1 : -1)
                                             : r == 5 ? -32768
                                             : r == 6 ? 32767
                                                      : static_cast<int>(rng() % 41) - 20);
                }
            }
            // Bit j selects block j. Every seventh round selects all sixteen, the others a random
            // set.
            const uint32_t which = n % 7 == 0 ? 0xFFFFu : static_cast<uint32_t>(rng()) & 0xFFFFu;
            uint8_t index[16];
            for (int j = 0; j < 16; ++j) index[j] = static_cast<uint8_t>(j);
            // A shuffled permutation gives each block a record of its own, so no result overwrites
            // another and a mix-up of block and record numbers shows.
            std::shuffle(index, index + 16, rng);
            for (const uint32_t* scan : scans.scan) {
                // Rounds divisible by 3 start at 1, other multiples of 5 at a random position, and
                // the rest at 0: round 15 uses 1, round 10 a random start, round 7 uses 0.
                const int start = n % 3 == 0 ? 1 : n % 5 == 0 ? static_cast<int>(rng() % 16) : 0;
                uint16_t masks[16];
                for (int j = 0; j < 16; ++j) masks[j] = LevelMask(blocks[j], scan);
                // The call gets records + 1, which leaves the first record as a guard against
                // writes before the array.
                CavlcRecord records[17];
                for (CavlcRecord& r : records) r = UnwrittenRecord();
                ASSERT_EQ(ComputeCavlcRecords4x4(blocks[0], which, static_cast<uint8_t>(start), masks, scan, index,
                                                 records + 1),
                          PRIM_OK);
                ExpectSame(records[0], UnwrittenRecord());
                for (int j = 0; j < 16; ++j) {
                    // For a block that is not selected this stays unwritten, and so must the
                    // record its index names.
                    CavlcRecord expected = UnwrittenRecord();
                    if (which & (1u << j)) {
                        ASSERT_EQ(ComputeCavlcRecord4x4(blocks[j], static_cast<uint8_t>(start), scan, 15, &expected),
                                  PRIM_OK);
                    }
                    ExpectSame(records[1 + index[j]], expected);
                }
            }
        }
    });
}

TEST(ComputeCavlcRecords4x4, ArgumentChecks) {
    uint32_t zigzag[16];
    std::copy(ZigzagScan4x4, ZigzagScan4x4 + 16, zigzag);
    // Block 0 goes to record 1 and block 1 to record 0, so ignoring the index would swap the
    // results checked below.
    const uint8_t index[2] = {1, 0};
    // The first sixteen values are the worked example, and the second block holds just a 5 at its
    // first position.
    const int16_t blocks[32] = {0, 3, -1, 0, 0, -1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5};
    const uint16_t masks[2] = {LevelMask(blocks, zigzag), LevelMask(blocks + 16, zigzag)};
    ForEachSlot([&](CpuDispatchSlot) {
        CavlcRecord records[2] = {UnwrittenRecord(), UnwrittenRecord()};
        // The 3 selects both blocks. The failing calls share one pair of records, which is checked
        // for its markers before the valid call fills it.
        EXPECT_EQ(ComputeCavlcRecords4x4(blocks, 3, 0, masks, zigzag, index, nullptr), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeCavlcRecords4x4(nullptr, 3, 0, masks, zigzag, index, records), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeCavlcRecords4x4(blocks, 3, 0, nullptr, zigzag, index, records), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeCavlcRecords4x4(blocks, 3, 0, masks, nullptr, index, records), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeCavlcRecords4x4(blocks, 3, 0, masks, zigzag, nullptr, records), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeCavlcRecords4x4(blocks, 3, 16, masks, zigzag, index, records), PRIM_ERR_OUT_OF_RANGE);
        ExpectSame(records[0], UnwrittenRecord());
        ExpectSame(records[1], UnwrittenRecord());
        // The worked example of the one-block test, into the second record.
        ASSERT_EQ(ComputeCavlcRecords4x4(blocks, 3, 0, masks, zigzag, index, records), PRIM_OK);
        EXPECT_EQ(records[1].totalCoeff, 5);
        EXPECT_EQ(records[1].trailingOnes, 3);
        EXPECT_EQ(records[1].totalZeros, 3);
        EXPECT_EQ(records[0].totalCoeff, 1);
        EXPECT_EQ(records[0].levels[0], 5);
        // The 5 is at scan position 0, so no zero comes before it.
        EXPECT_EQ(records[0].totalZeros, 0);
    });
    EXPECT_EQ(ComputeCavlcRecords4x4SlotTable[CPU_SLOT_SSE3], ComputeCavlcRecords4x4_SSE2);
}

}  // namespace
