#include "block/sad/Sad.h"

#include <cstddef>

PrimStatus DetectEdges16x16_Generic(const uint8_t* src, int32_t step, uint8_t threshold, uint8_t limit,
                                    uint8_t* result) {
    if (!src || !result) return PRIM_ERR_NULL_POINTER;
    // The count only grows: the answer is known at the first sample that
    // takes it past the limit. |d| > threshold as one unsigned comparison.
    const uint32_t span = 2u * threshold;
    int count = 0;
    for (int y = 0; y < 15; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * step;
        const uint8_t* below = row + step;
        for (int x = 0; x < 15; ++x) {
            const uint32_t right = static_cast<uint32_t>(row[x] - row[x + 1] + threshold);
            const uint32_t lower = static_cast<uint32_t>(row[x] - below[x] + threshold);
            if ((right > span || lower > span) && ++count > limit) {
                *result = 1;
                return PRIM_OK;
            }
        }
    }
    *result = 0;
    return PRIM_OK;
}
