#pragma once
// What CAVLC codes of one block, as the statistics leave it: the counts, the
// trailing ones' signs, and every other level with the run of zeros below
// each level, highest frequency first. 4x4 blocks fill up to 16 levels; the
// room for 64 serves the 8x8 blocks of the CABAC writer.
#include <cstdint>

struct CavlcRecord {
    uint8_t trailingOnes;
    uint8_t trailingOneSigns;  // bit (trailingOnes - 1 - i): sign of the i-th from the highest frequency
    uint8_t totalCoeff;
    uint8_t totalZeros;
    int16_t levels[64];  // non-trailing-one levels, highest frequency first
    uint8_t runs[64];    // run_before of each level, highest frequency first
};
