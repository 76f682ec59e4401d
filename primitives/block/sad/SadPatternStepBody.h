#pragma once
// The loop of a pattern search's steps (see SadPatternStep), shared by the
// slots: each slot measures a point's block by its own split SAD against a
// bound.
#include "block/sad/Sad.h"

// measure(block, bound, out, &sum): true, with the four split SADs in out
// and their sum, when the sum is below bound; else false, nothing written.
// Inlined, so that the pattern's offsets become constants.
template <const auto& Offsets, typename Measure>
[[gnu::always_inline]] inline void FindCheapestSadOnPatternBody(SadPatternStep* s, Measure&& measure) {
    constexpr int N = static_cast<int>(sizeof Offsets / sizeof Offsets[0]);
    // Everything is read into locals first: the marks' byte stores may alias
    // any memory.
    const uint8_t* centre = s->centre;
    uint8_t* centreMark = s->centreMark;
    const uint8_t* lengthsX = s->lengthsX;
    const uint8_t* lengthsY = s->lengthsY;
    const uint16_t* const costRow = s->costRow;
    const int32_t markStep = s->markStep, step = s->step;
    const uint8_t mark = s->mark;
    int32_t scale = s->scale;
    uint32_t beat = s->beat;
    SadPatternMove* move = s->path;
    int32_t left = s->moves;
    for (;;) {
        const int32_t rowMarks = scale * markStep, rowBytes = scale * step, quarter = 4 * scale;
        int32_t index = -1;
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) {
            const int32_t dx = Offsets[i][0], dy = Offsets[i][1];
            uint8_t& visited = centreMark[dy * rowMarks + dx * scale];
            if (visited <= mark) continue;
            visited = mark;
            const uint32_t cost = costRow[lengthsX[dx * quarter] + lengthsY[dy * quarter]];
            if (cost >= beat) continue;
            uint32_t sum;
            if (!measure(centre + dy * rowBytes + dx * scale, beat - cost, move->sad8x8, &sum)) continue;
            beat = cost + sum;
            index = i;
        }
        if (index < 0) {
            if (scale <= 1) break;
            scale /= 2;
            continue;
        }
        // The move to the point taken; the next step starts there.
        const int32_t dx = Offsets[index][0] * scale, dy = Offsets[index][1] * scale;
        move->dx = dx;
        move->dy = dy;
        move->beat = beat;
        ++move;
        centre += dy * step + dx;
        centreMark += dy * markStep + dx;
        lengthsX += 4 * dx;
        lengthsY += 4 * dy;
        if (--left == 0) {  // the path is full: a second call goes on from its last point
            s->centre = centre;
            s->centreMark = centreMark;
            s->lengthsX = lengthsX;
            s->lengthsY = lengthsY;
            s->beat = beat;
            break;
        }
    }
    s->scale = scale;
    s->moves -= left;
}

// The three kernels of a slot from its body, Body<Offsets>(s).
#define PRIM_DEFINE_PATTERN_STEP(Slot, Body, Name, Pattern)                                                 \
    void FindCheapestSadOn##Name##_##Slot(SadPatternStep* s) { Body<Pattern>(s); }
#define PRIM_DEFINE_PATTERN_STEPS(Slot, Body)                                                               \
    PRIM_DEFINE_PATTERN_STEP(Slot, Body, Cross, kSadCrossPattern)                                           \
    PRIM_DEFINE_PATTERN_STEP(Slot, Body, Square, kSadSquarePattern)                                         \
    PRIM_DEFINE_PATTERN_STEP(Slot, Body, Diamond, kSadDiamondPattern)
