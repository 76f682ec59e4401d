#pragma once
// The loop of a pattern search's steps (see SadPatternStep), shared by the
// slots: each slot measures a point's block by its own split SAD against a
// bound.
#include "block/sad/Sad.h"

#include <cstddef>

// A block's row pointer advanced past two rows by one lea, for the slots'
// measures that read a pair of rows at the pointer and one step past it:
// written in C, the compiler formed the second row's address once and
// stepped again from it, an add a row.
[[gnu::always_inline]] inline void AdvanceTwoRows(const uint8_t*& row, ptrdiff_t step) {
    asm("lea (%0,%1,2), %0" : "+r"(row) : "r"(step));
}

// measure(block, scale, bound, out, &sum): true, with the four split SADs in
// out and their sum, when the sum is below bound; else false, nothing
// written (scale: of the step, for a slot whose checks on the way depend on
// it). Inlined, so that the pattern's offsets become constants. With ThenCross
// the steps end in one step of the cross at scale 1 (kSadPatternDiamondThenCross),
// whose points crossMeasure measures.
template <const auto& Offsets, bool ThenCross = false, typename Measure, typename CrossMeasure>
[[gnu::always_inline]] inline void FindCheapestSadOnPatternBody(SadPatternStep* s, Measure&& measure,
                                                                CrossMeasure&& crossMeasure) {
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
    // One step of a pattern around the centre: the index of the last point
    // taken (its total is then the beat, its SADs in move->sad8x8), or -1.
    auto takeCheapest = [&](const auto& offsets, int32_t at, auto& measurePoint) {
        constexpr int N = static_cast<int>(sizeof offsets / sizeof offsets[0]);
        const int32_t rowMarks = at * markStep, rowBytes = at * step, quarter = 4 * at;
        int32_t index = -1;
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) {
            const int32_t dx = offsets[i][0], dy = offsets[i][1];
            uint8_t& visited = centreMark[dy * rowMarks + dx * at];
            if (visited <= mark) continue;
            visited = mark;
            const uint32_t cost = costRow[lengthsX[dx * quarter] + lengthsY[dy * quarter]];
            if (cost >= beat) continue;
            uint32_t sum;
            if (!measurePoint(centre + dy * rowBytes + dx * at, at, beat - cost, move->sad8x8, &sum)) continue;
            beat = cost + sum;
            index = i;
        }
        return index;
    };
    for (;;) {
        const int32_t index = takeCheapest(Offsets, scale, measure);
        if (index < 0) {
            if (scale > 1) {
                scale /= 2;
                continue;
            }
            if constexpr (ThenCross) {
                // The path is not full here: the cross's move takes its next place.
                const int32_t taken = takeCheapest(kSadCrossPattern, 1, crossMeasure);
                if (taken >= 0) {
                    move->dx = kSadCrossPattern[taken][0];
                    move->dy = kSadCrossPattern[taken][1];
                    move->beat = beat;
                    --left;
                }
                scale = 0;
            }
            break;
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

// The four kernels of a slot from its body, Body<Offsets>(s) and
// Body<kSadDiamondPattern, true>(s) for the diamond with its last cross step.
#define PRIM_DEFINE_PATTERN_STEP(Slot, Body, Name, Pattern)                                                 \
    void FindCheapestSadOn##Name##_##Slot(SadPatternStep* s) { Body<Pattern>(s); }
#define PRIM_DEFINE_PATTERN_STEPS(Slot, Body)                                                               \
    PRIM_DEFINE_PATTERN_STEP(Slot, Body, Cross, kSadCrossPattern)                                           \
    PRIM_DEFINE_PATTERN_STEP(Slot, Body, Square, kSadSquarePattern)                                         \
    PRIM_DEFINE_PATTERN_STEP(Slot, Body, Diamond, kSadDiamondPattern)                                       \
    void FindCheapestSadOnDiamondThenCross_##Slot(SadPatternStep* s) { Body<kSadDiamondPattern, true>(s); }
