// Plain reference of the refinement tree: each candidate's SAD sample by
// sample against the rounding average of its two plane blocks, or against
// its one block at a half-sample position.
#include "mc/SubSampleTree.h"

namespace {

// With the width a constant, the compiler may run a row's samples side by side.
template <int Width>
struct AverageSad {
    const uint8_t* src;
    ptrdiff_t step;
    int32_t height;
    uint32_t Block(const uint8_t* a) const {
        uint32_t sum = 0;
        const uint8_t* s = src;
        for (int32_t y = 0; y < height; ++y, s += step, a += step)
            for (int32_t x = 0; x < Width; ++x) {
                const int d = s[x] - a[x];
                sum += static_cast<uint32_t>(d < 0 ? -d : d);
            }
        return sum;
    }
    uint32_t Average(const uint8_t* a, const uint8_t* b) const {
        uint32_t sum = 0;
        const uint8_t* s = src;
        for (int32_t y = 0; y < height; ++y, s += step, a += step, b += step)
            for (int32_t x = 0; x < Width; ++x) {
                const int d = s[x] - ((a[x] + b[x] + 1) >> 1);
                sum += static_cast<uint32_t>(d < 0 ? -d : d);
            }
        return sum;
    }
    // Both candidates of a level in one pass over the source.
    uint64_t Whole(const uint8_t* a0, const uint8_t* a1) const {
        uint32_t sum0 = 0, sum1 = 0;
        const uint8_t* s = src;
        for (int32_t y = 0; y < height; ++y, s += step, a0 += step, a1 += step)
            for (int32_t x = 0; x < Width; ++x) {
                const int d0 = s[x] - a0[x], d1 = s[x] - a1[x];
                sum0 += static_cast<uint32_t>(d0 < 0 ? -d0 : d0);
                sum1 += static_cast<uint32_t>(d1 < 0 ? -d1 : d1);
            }
        return SadPair(sum0, sum1);
    }
    uint64_t Averaged(const uint8_t* a0, const uint8_t* b0, const uint8_t* a1, const uint8_t* b1) const {
        uint32_t sum0 = 0, sum1 = 0;
        const uint8_t* s = src;
        for (int32_t y = 0; y < height; ++y, s += step, a0 += step, b0 += step, a1 += step, b1 += step)
            for (int32_t x = 0; x < Width; ++x) {
                const int d0 = s[x] - ((a0[x] + b0[x] + 1) >> 1), d1 = s[x] - ((a1[x] + b1[x] + 1) >> 1);
                sum0 += static_cast<uint32_t>(d0 < 0 ? -d0 : d0);
                sum1 += static_cast<uint32_t>(d1 < 0 ? -d1 : d1);
            }
        return SadPair(sum0, sum1);
    }
};

}  // namespace

PrimStatus RefineSubSampleTree_Generic(const SubSampleTree* tree, SubSampleChoice* choice) {
    const PrimStatus status = CheckSubSampleTreeArgs(tree, choice);
    if (status != PRIM_OK) return status;
    const SubSampleTree& t = *tree;
    if (t.width == 16) WalkSubSampleTree(t, AverageSad<16>{t.src, t.step, t.height}, choice);
    else if (t.width == 8) WalkSubSampleTree(t, AverageSad<8>{t.src, t.step, t.height}, choice);
    else WalkSubSampleTree(t, AverageSad<4>{t.src, t.step, t.height}, choice);
    return PRIM_OK;
}
