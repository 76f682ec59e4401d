// The reference: plain C++ straight from the definitions of the costs.
#include "block/memory/Memory.h"
#include "block/sad/Sad.h"
#include "block/sad/SadPatternStepBody.h"

#include <cstddef>
#include <cstring>

namespace {

enum Cell { kFull = 0, kHalfV = 1, kHalfH = 2, kHalfHV = 3 };

// The SAD of a row of 16 samples (a constant width, which the compiler may
// run side by side).
uint32_t RowSad16(const uint8_t* s, const uint8_t* r) {
    uint32_t sum = 0;
    for (int x = 0; x < 16; ++x) {
        const int d = s[x] - r[x];
        sum += static_cast<uint32_t>(d < 0 ? -d : d);
    }
    return sum;
}

// The SAD of two rows of 8 samples (s0 with r0, s1 with r1): the two side by
// side as one row of 16, which the compiler runs as one.
uint32_t PairSad8(const uint8_t* s0, const uint8_t* s1, const uint8_t* r0, const uint8_t* r1) {
    uint8_t a[16], b[16];
    std::memcpy(a, s0, 8);
    std::memcpy(a + 8, s1, 8);
    std::memcpy(b, r0, 8);
    std::memcpy(b + 8, r1, 8);
    return RowSad16(a, b);
}

// The SAD of two rows of 16 samples as one row of 32: the compiler adds the
// rows' sums before it reduces them (row by row it reduced each).
uint32_t RowPairSad16(const uint8_t* s0, const uint8_t* s1, const uint8_t* r0, const uint8_t* r1) {
    uint8_t a[32], b[32];
    std::memcpy(a, s0, 16);
    std::memcpy(a + 16, s1, 16);
    std::memcpy(b, r0, 16);
    std::memcpy(b + 16, r1, 16);
    uint32_t sum = 0;
    for (int x = 0; x < 32; ++x) {
        const int d = a[x] - b[x];
        sum += static_cast<uint32_t>(d < 0 ? -d : d);
    }
    return sum;
}

// The SAD of a 4x4 block: its four rows side by side as one row of 16.
uint32_t Sad4x4(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep) {
    uint8_t a[16], b[16];
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        std::memcpy(a + 4 * y, src + static_cast<ptrdiff_t>(y) * srcStep, 4);
        std::memcpy(b + 4 * y, ref + static_cast<ptrdiff_t>(y) * refStep, 4);
    }
    return RowSad16(a, b);
}

template <int N, int Mode>
void SadModeGeneric(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, uint32_t* out) {
    uint32_t sum = 0;
    if (Mode == kFull && N == 8) {  // pairs of rows of 8 as rows of 16 (see PairSad8)
#pragma GCC unroll 4
        for (int y = 0; y < 8; y += 2) {
            const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
            const uint8_t* r = ref + static_cast<ptrdiff_t>(y) * refStep;
            sum += PairSad8(s, s + srcStep, r, r + refStep);
        }
        *out = sum;
        return;
    }
    if (Mode == kFull) {  // N == 16: pairs of whole rows (see RowPairSad16)
#pragma GCC unroll 8
        for (int y = 0; y < 16; y += 2) {
            const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
            const uint8_t* r = ref + static_cast<ptrdiff_t>(y) * refStep;
            sum += RowPairSad16(s, s + srcStep, r, r + refStep);
        }
        *out = sum;
        return;
    }
    for (int y = 0; y < N; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
        const uint8_t* r = ref + static_cast<ptrdiff_t>(y) * refStep;
        const uint8_t* below = r + refStep;
        for (int x = 0; x < N; ++x) {
            int p;
            if (Mode == kFull) p = r[x];
            else if (Mode == kHalfV) p = (r[x] + below[x] + 1) >> 1;
            else if (Mode == kHalfH) p = (r[x] + r[x + 1] + 1) >> 1;
            else p = (r[x] + r[x + 1] + below[x] + below[x + 1] + 2) >> 2;
            const int d = s[x] - p;
            sum += static_cast<uint32_t>(d < 0 ? -d : d);
        }
    }
    *out = sum;
}

// The split 8x8 SADs of a 16x16 block read four rows at a time, the sum so
// far held against bound after each band: false, with nothing written, once
// it reaches the bound; else the four SADs and their sum. Each 8x8 block is
// read by pairs of its rows, so every sample is read once.
bool BoundedSplit(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, uint32_t bound,
                  uint16_t* out, uint32_t* sum) {
    uint32_t q[4] = {0, 0, 0, 0};  // the 8x8 blocks in raster order
    uint32_t total = 0;
#pragma GCC unroll 4
    for (int band = 0; band < 4; ++band) {
#pragma GCC unroll 2
        for (int y = 4 * band, end = y + 4; y < end; y += 2) {
            const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
            const uint8_t* r = ref + static_cast<ptrdiff_t>(y) * refStep;
#pragma GCC unroll 2
            for (int x = 0; x < 16; x += 8)
                q[2 * (band / 2) + x / 8] += PairSad8(s + x, s + srcStep + x, r + x, r + refStep + x);
        }
        total = q[0] + q[1] + q[2] + q[3];
        if (total >= bound) return false;
    }
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint16_t>(q[i]);
    *sum = total;
    return true;
}

}  // namespace

#define PRIM_SAD_GENERIC_KERNEL(Size, N, Name, Mode)                                                        \
    void ComputeSad##Size##Name##Kernel_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* ref,  \
                                                int32_t refStep, uint32_t* out) {                          \
        SadModeGeneric<N, Mode>(src, srcStep, ref, refStep, out);                                          \
    }
PRIM_SAD_GENERIC_KERNEL(16x16, 16, Full, kFull)
PRIM_SAD_GENERIC_KERNEL(16x16, 16, HalfV, kHalfV)
PRIM_SAD_GENERIC_KERNEL(16x16, 16, HalfH, kHalfH)
PRIM_SAD_GENERIC_KERNEL(16x16, 16, HalfHV, kHalfHV)
PRIM_SAD_GENERIC_KERNEL(8x8, 8, Full, kFull)
PRIM_SAD_GENERIC_KERNEL(8x8, 8, HalfV, kHalfV)
PRIM_SAD_GENERIC_KERNEL(8x8, 8, HalfH, kHalfH)
PRIM_SAD_GENERIC_KERNEL(8x8, 8, HalfHV, kHalfHV)

const SadModeKernel Sad16x16ModeKernels_Generic[kSadModeCells] = {
    ComputeSad16x16FullKernel_Generic, ComputeSad16x16HalfVKernel_Generic, ComputeSad16x16HalfHKernel_Generic,
    ComputeSad16x16HalfHVKernel_Generic};
const SadModeKernel Sad8x8ModeKernels_Generic[kSadModeCells] = {
    ComputeSad8x8FullKernel_Generic, ComputeSad8x8HalfVKernel_Generic, ComputeSad8x8HalfHKernel_Generic,
    ComputeSad8x8HalfHVKernel_Generic};

uint32_t ComputeSad16x16SharedStepKernel_Generic(const uint8_t* src, int32_t step, const uint8_t* ref,
                                                 uint16_t* quarters) {
    uint32_t sum;
    BoundedSplit(src, step, ref, step, 0xFFFFFFFFu, quarters, &sum);  // a bound no sum reaches
    return sum;
}

PrimStatus ComputeSad16x16_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                   uint32_t* out, uint32_t mode) {
    if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;
    uint32_t cell;
    if (!SadModeCell(mode, &cell)) return PRIM_ERR_OUT_OF_RANGE;
    Sad16x16ModeKernels_Generic[cell](src, srcStep, ref, refStep, out);
    return PRIM_OK;
}

PrimStatus ComputeSad8x8_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                 uint32_t* out, uint32_t mode) {
    if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;
    uint32_t cell;
    if (!SadModeCell(mode, &cell)) return PRIM_ERR_OUT_OF_RANGE;
    Sad8x8ModeKernels_Generic[cell](src, srcStep, ref, refStep, out);
    return PRIM_OK;
}

PrimStatus ComputeSad4x4_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                 uint32_t* out, uint32_t /*mode*/) {
    if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;
    *out = Sad4x4(src, srcStep, ref, refStep);
    return PRIM_OK;
}

// The four 8x8 blocks one after the other, each by the 8x8 SAD's rows.
PrimStatus ComputeSadSplit8x8_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                      uint16_t* out, uint32_t /*mode*/) {
    if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;
    for (int q = 0; q < 4; ++q) {
        const ptrdiff_t x = 8 * (q & 1), y = 8 * (q >> 1);
        uint32_t sad;
        SadModeGeneric<8, kFull>(src + y * srcStep + x, srcStep, ref + y * refStep + x, refStep, &sad);
        out[q] = static_cast<uint16_t>(sad);
    }
    return PRIM_OK;
}

PrimStatus ComputeSadSplit8x8Bounded_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                             int32_t refStep, uint16_t* out, uint32_t bound) {
    if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;
    uint32_t sum;
    if (!BoundedSplit(src, srcStep, ref, refStep, bound, out, &sum)) out[0] = out[1] = out[2] = out[3] = 0xFFFF;
    return PRIM_OK;
}

void FindCheapestSadSplit8x8Kernel_Generic(const uint8_t* src, int32_t step, const uint8_t* ref,
                                           const int32_t* offsets, const uint32_t* costs, int32_t count,
                                           SadSplitChoice* choice) {
    choice->index = -1;
    for (int32_t i = 0; i < count; ++i) {
        if (costs[i] >= choice->beat) continue;
        uint32_t sum;
        if (!BoundedSplit(src, step, ref + offsets[i], step, choice->beat - costs[i], choice->sad8x8, &sum)) continue;
        choice->beat = costs[i] + sum;
        choice->index = i;
    }
}

namespace {

template <const auto& Offsets, bool ThenCross = false>
void PatternStepGeneric(SadPatternStep* s) {
    const uint8_t* const src = s->src;
    const int32_t step = s->step;
    const auto measure = [&](const uint8_t* block, int32_t, uint32_t bound, uint16_t* out, uint32_t* sum) {
        return BoundedSplit(src, 16, block, step, bound, out, sum);
    };
    FindCheapestSadOnPatternBody<Offsets, ThenCross>(s, measure, measure);
}

}  // namespace

PRIM_DEFINE_PATTERN_STEPS(Generic, PatternStepGeneric)

PrimStatus FindCheapestSadSplit8x8_Generic(const uint8_t* src, int32_t step, const uint8_t* ref,
                                           const int32_t* offsets, const uint32_t* costs, int32_t count,
                                           SadSplitChoice* choice) {
    const PrimStatus status = CheckFindCheapestArguments(src, ref, offsets, costs, count, choice);
    if (status != PRIM_OK) return status;
    FindCheapestSadSplit8x8Kernel_Generic(src, step, ref, offsets, costs, count, choice);
    return PRIM_OK;
}

namespace {

// With the width a constant, the compiler may run a row's samples side by side.
template <int Width>
uint32_t SadAverageRows(const uint8_t* src, int32_t srcStep, const uint8_t* a, const uint8_t* b, int32_t refStep,
                        int32_t height) {
    uint32_t sum = 0;
    for (int32_t y = 0; y < height; ++y, src += srcStep, a += refStep, b += refStep)
        for (int32_t x = 0; x < Width; ++x) {
            const int d = src[x] - ((a[x] + b[x] + 1) >> 1);
            sum += static_cast<uint32_t>(d < 0 ? -d : d);
        }
    return sum;
}

}  // namespace

PrimStatus ComputeSadAverage_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* a, const uint8_t* b,
                                     int32_t refStep, int32_t width, int32_t height, uint32_t* sad) {
    if (!src || !a || !b || !sad) return PRIM_ERR_NULL_POINTER;
    if (!SadAverageSize(width) || !SadAverageSize(height)) return PRIM_ERR_SIZE;
    *sad = width == 16  ? SadAverageRows<16>(src, srcStep, a, b, refStep, height)
           : width == 8 ? SadAverageRows<8>(src, srcStep, a, b, refStep, height)
                        : SadAverageRows<4>(src, srcStep, a, b, refStep, height);
    return PRIM_OK;
}

PrimStatus ComputeSadSplit4x4_Generic(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                      uint16_t* out, uint32_t /*mode*/) {
    if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;
    Zero16_Generic(out, 16);
    for (int y = 0; y < 16; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
        const uint8_t* r = ref + static_cast<ptrdiff_t>(y) * refStep;
        for (int x = 0; x < 16; ++x) {
            const int d = s[x] - r[x];
            out[4 * (y / 4) + x / 4] = static_cast<uint16_t>(out[4 * (y / 4) + x / 4] + (d < 0 ? -d : d));
        }
    }
    return PRIM_OK;
}
