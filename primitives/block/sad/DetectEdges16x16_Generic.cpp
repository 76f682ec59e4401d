#include "block/sad/Sad.h"

#include <cstddef>

PrimStatus DetectEdges16x16_Generic(const uint8_t* src, int32_t step, uint8_t threshold, uint8_t limit,
                                    uint8_t* result) {
    if (!src || !result) return PRIM_ERR_NULL_POINTER;
    int count = 0;
    for (int y = 0; y < 15 && count <= limit; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * step;
        const uint8_t* below = row + step;
        for (int x = 0; x < 15; ++x) {
            const int right = row[x] - row[x + 1];
            const int lower = row[x] - below[x];
            if ((right < 0 ? -right : right) > threshold || (lower < 0 ? -lower : lower) > threshold) ++count;
        }
    }
    *result = count > limit ? 1 : 0;
    return PRIM_OK;
}
