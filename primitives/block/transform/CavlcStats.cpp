// CAVLC statistics are one short backward pass: plain integer code serves
// every slot, each slot keeping an entry of its own name. The many-block
// records walk the quantiser's masks instead.
#include "block/transform/Transform.h"

#include <cstring>

namespace {

// value(i) gives the level at scan position i, for i from last down to
// first: the zeros above the highest level are passed over, then up to
// three trailing ones and the other levels, each with the run of zeros
// below it but the last; the zeros come to the positions less the levels.
template <typename Value>
inline __attribute__((always_inline)) void CollectCavlcStats(int first, int last, Value value, CavlcRecord* out) {
    int i = last;
    while (i >= first && value(i) == 0) --i;
    if (i < first) {  // no level: every position a zero
        out->trailingOnes = out->trailingOneSigns = out->totalCoeff = 0;
        out->totalZeros = static_cast<uint8_t>(last - first + 1);
        return;
    }
    const int highest = i;
    uint32_t t = 0, s = 0, n = 0;
    int16_t v = value(i);
    bool more = true;
    while (v == 1 || v == -1) {
        s = (s << 1) | (v < 0 ? 1u : 0u);
        ++t;
        ++n;
        int j = i - 1;
        while (j >= first && value(j) == 0) --j;
        if (j < first) {
            more = false;
            break;
        }
        out->runs[n - 1] = static_cast<uint8_t>(i - j - 1);
        i = j;
        v = value(i);
        if (t == 3) break;
    }
    while (more) {
        out->levels[n - t] = v;
        ++n;
        int j = i - 1;
        while (j >= first && value(j) == 0) --j;
        if (j < first) break;
        out->runs[n - 1] = static_cast<uint8_t>(i - j - 1);
        i = j;
        v = value(i);
    }
    out->trailingOnes = static_cast<uint8_t>(t);
    out->trailingOneSigns = static_cast<uint8_t>(s);
    out->totalCoeff = static_cast<uint8_t>(n);
    out->totalZeros = static_cast<uint8_t>(highest - first + 1 - static_cast<int>(n));
}

inline __attribute__((always_inline)) PrimStatus CavlcRecord4x4(const int16_t* coeffs, uint8_t start,
                                                                const uint32_t* scan, uint8_t end, CavlcRecord* out) {
    if (!coeffs || !scan || !out) return PRIM_ERR_NULL_POINTER;
    if (end > 15 || end < start) return PRIM_ERR_OUT_OF_RANGE;
    CollectCavlcStats(start, end, [&](int i) { return coeffs[scan[i]]; }, out);
    return PRIM_OK;
}

inline __attribute__((always_inline)) PrimStatus CavlcRecordChromaDc2x2(const int16_t* coeffs, CavlcRecord* out) {
    if (!coeffs || !out) return PRIM_ERR_NULL_POINTER;
    uint64_t all;
    std::memcpy(&all, coeffs, sizeof all);
    if (all == 0) {  // the common case: four zeros, nothing else written
        out->trailingOnes = out->trailingOneSigns = out->totalCoeff = 0;
        out->totalZeros = 4;
        return PRIM_OK;
    }
    CollectCavlcStats(0, 3, [&](int i) { return coeffs[i]; }, out);
    return PRIM_OK;
}

// The levels' scan positions are the bits of a mask: the walk goes from
// level to level by the highest bit left, over no zero.
inline int HighestBit(uint32_t mask) { return 31 - __builtin_clz(mask); }

// The record of scan positions first..last whose levels are the bits of
// mask (none outside first..last), as the plain pass gives it: up to three
// trailing ones, then the other levels, each with the run of zeros below it
// but the lowest.
inline void RecordFromMask(const int16_t* coeffs, const uint32_t* scan, uint32_t mask, int first, int last,
                           CavlcRecord* out) {
    if (!mask) {
        out->trailingOnes = out->trailingOneSigns = out->totalCoeff = 0;
        out->totalZeros = static_cast<uint8_t>(last - first + 1);
        return;
    }
    int i = HighestBit(mask);
    const int highest = i;
    mask ^= 1u << i;
    int16_t v = coeffs[scan[i]];
    uint32_t t = 0, s = 0, n = 0;
    bool more = true;
    while (v == 1 || v == -1) {
        s = (s << 1) | (v < 0 ? 1u : 0u);
        ++t;
        ++n;
        if (!mask) {
            more = false;
            break;
        }
        const int j = HighestBit(mask);
        out->runs[n - 1] = static_cast<uint8_t>(i - j - 1);
        i = j;
        mask ^= 1u << i;
        v = coeffs[scan[i]];
        if (t == 3) break;
    }
    while (more) {
        out->levels[n - t] = v;
        ++n;
        if (!mask) break;
        const int j = HighestBit(mask);
        out->runs[n - 1] = static_cast<uint8_t>(i - j - 1);
        i = j;
        mask ^= 1u << i;
        v = coeffs[scan[i]];
    }
    out->trailingOnes = static_cast<uint8_t>(t);
    out->trailingOneSigns = static_cast<uint8_t>(s);
    out->totalCoeff = static_cast<uint8_t>(n);
    out->totalZeros = static_cast<uint8_t>(highest - first + 1 - static_cast<int>(n));
}

}  // namespace

#define DEFINE_CAVLC_RECORD_4X4(Slot)                                                                             \
    PrimStatus ComputeCavlcRecord4x4_##Slot(const int16_t* coeffs, uint8_t start, const uint32_t* scan,           \
                                            uint8_t end, CavlcRecord* out) {                                      \
        return CavlcRecord4x4(coeffs, start, scan, end, out);                                                     \
    }
// The walk over each block's mask, in every slot (the one-block record's
// plain pass is the reference the checker holds it to); a block without
// levels has all of start..15 as zeros.
#define DEFINE_CAVLC_RECORDS_4X4(Slot)                                                                            \
    CAVLC_RECORDS_4X4_ENTRY(Slot) {                                                                               \
        if (!blocks || !levelMasks || !scan || !index || !records) return PRIM_ERR_NULL_POINTER;                  \
        if (start > 15) return PRIM_ERR_OUT_OF_RANGE;                                                             \
        const uint32_t range = 0xFFFFu << start;                                                                  \
        for (; which; which &= which - 1) {                                                                       \
            const int j = __builtin_ctz(which);                                                                   \
            RecordFromMask(blocks + 16 * j, scan, levelMasks[j] & range, start, 15, records + index[j]);          \
        }                                                                                                         \
        return PRIM_OK;                                                                                           \
    }
#define DEFINE_CAVLC_CHROMA_DC(Slot)                                                                              \
    PrimStatus ComputeCavlcStatsChromaDc2x2_##Slot(const int16_t* coeffs, CavlcRecord* out) {                     \
        return CavlcRecordChromaDc2x2(coeffs, out);                                                               \
    }

DEFINE_CAVLC_RECORD_4X4(Generic)
DEFINE_CAVLC_RECORD_4X4(SSE)
DEFINE_CAVLC_RECORD_4X4(SSE2)
DEFINE_CAVLC_RECORDS_4X4(Generic)
DEFINE_CAVLC_RECORDS_4X4(SSE)
DEFINE_CAVLC_RECORDS_4X4(SSE2)
DEFINE_CAVLC_CHROMA_DC(Generic)
DEFINE_CAVLC_CHROMA_DC(SSE)
DEFINE_CAVLC_CHROMA_DC(SSE2)
DEFINE_CAVLC_CHROMA_DC(SSE3)
