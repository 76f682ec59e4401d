/*
 * Two paths share one fill step: the first checks a call and hands the temporary to a slot's own
 * interpolation entry, the second checks it and calls the SSE2 kernels or the generic chroma
 * formula directly. The checks come before the fill because the fill sizes its writes by width and
 * height. From then on the temporary's source pointer and fixed step stand in for the caller's src
 * and srcStep, while dst is written in place. The two macros turn these templates into four
 * functions a slot, luma and chroma for each edge. No state outlives a call.
 */
#pragma once
// The edge operations: the rows a block's interpolation needs go into a
// 21 x 32 temporary, rows beyond the picture's edge replaced by the edge row,
// and the ordinary interpolation runs on the temporary.
#include "mc/MotionCompensation.h"

#include <cstring>

namespace {

// Used as a template argument, so the side is settled at compile time and each fill keeps just its
// own clamp.
enum class Edge { kTop, kBottom };

// The widest row copied is 16 + 5 = 21 bytes, so 32 leaves room for it and for the extra column
// the chroma formula reads.
constexpr int32_t kBorderTempStep = 32;

// Room for a block of up to 16 rows plus two above and three below, which makes 21. The object
// must outlive the interpolation call and must not be copied, since source points into its own
// rows.
struct BorderTemp {
    alignas(32) uint8_t rows[21 * kBorderTempStep];
    const uint8_t* source;  // the block's top-left sample inside rows
};

// Temporary row r holds block row r - top (from column -left), clamped at
// the picture's first row (block row edge) or last row (height - 1 - edge).
template <Edge Side>
void FillBorderTemp(PrimStatus (*copyBytes)(const void*, void*, int32_t), const uint8_t* src, int32_t srcStep,
                    int32_t dx, int32_t dy, int32_t edge, int32_t width, int32_t height, BorderTemp* temp) {
    // The six-tap luma filter reaches two samples before a position and three after it, hence two
    // here and five in all below. A direction with no fraction gets no margin. Chroma takes the
    // same margins although it reads just one column and one row further.
    const int32_t left = dx > 0 ? 2 : 0, top = dy > 0 ? 2 : 0;
    const int32_t length = dx > 0 ? width + 5 : width, rows = dy > 0 ? height + 5 : height;
    // Columns and rows of weight 0 that the chroma formula reads stay defined.
    std::memset(temp->rows, 0, sizeof temp->rows);
    // Rows are copied one by one even where they repeat, so the interpolation needs no knowledge
    // of the edge.
    for (int32_t r = 0; r < rows; ++r) {
        int32_t blockRow = r - top;
        // With edge 3 and dy above 0, temporary rows 0 to 5 stand for block rows -2 to 3 and all
        // receive row 3; temporary row 6 is the first to move on, to row 4. Nothing above row edge
        // is read from src.
        if (Side == Edge::kTop && blockRow < edge) blockRow = edge;
        // With height 8 and edge 3 the last usable row is 4, so block rows 5 to 10 all repeat it.
        // An edge of height or more gives a negative row, which lies above the block, and the
        // whole temporary then holds that row.
        if (Side == Edge::kBottom && blockRow > height - 1 - edge) blockRow = height - 1 - edge;
        copyBytes(src + static_cast<ptrdiff_t>(blockRow) * srcStep - left, temp->rows + r * kBorderTempStep, length);
    }
    // With both fractions set this is 2 * 32 + 2 = 66 bytes in, so the filter's reach to the left
    // and above stays inside rows. The pointer then has no 16-byte alignment.
    temp->source = temp->rows + top * kBorderTempStep + left;
}

// Generic and SSE slots: only the pointers are tested here; the rest as the
// slot's own entry tests the call on the temporary, before any row is copied.
template <Edge Side, bool Luma>
PrimStatus BorderThroughEntry(InterpolateEntrySignature* entry, PrimStatus (*copyBytes)(const void*, void*, int32_t),
                              const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx,
                              int32_t dy, int32_t edge, int32_t width, int32_t height) {
    // Tested on the caller's pointers, because the entry will later see the temporary's address in
    // place of src.
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    // The temporary's step is passed in place of srcStep, so the caller's source step is not
    // judged here. Size and offset errors have to be returned before the fill, which would
    // otherwise write rows by an unaccepted width and height.
    const PrimStatus status =
        Luma ? CheckInterpolateLumaArgs(src, kBorderTempStep, dst, dstStep, dx, dy, width, height)
             : CheckInterpolateChromaArgs(src, kBorderTempStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    BorderTemp temp;
    FillBorderTemp<Side>(copyBytes, src, srcStep, dx, dy, edge, width, height, &temp);
    // The entry runs its own checks again on the temporary, and its status is what the caller
    // gets.
    return entry(temp.source, kBorderTempStep, dst, dstStep, dx, dy, width, height);
}

// SSE2 and SSE3 slots: the luma checks on the caller's own arguments, then
// the kernel straight from the table.
template <Edge Side>
PrimStatus LumaBorderSse2(PrimStatus (*copyBytes)(const void*, void*, int32_t), const uint8_t* src, int32_t srcStep,
                          uint8_t* dst, int32_t dstStep, int32_t dx, int32_t dy, int32_t edge, int32_t width,
                          int32_t height) {
    // Unlike the path through an entry, this one passes the caller's srcStep to the check, so a
    // step refused there ends the call even though the kernel would only see the temporary's.
    const PrimStatus status = CheckInterpolateLumaArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    BorderTemp temp;
    FillBorderTemp<Side>(copyBytes, src, srcStep, dx, dy, edge, width, height, &temp);
    const LumaInterpKernelArgs args{temp.source, kBorderTempStep, dst, dstStep, dx, dy, width, height};
    // Four places are set aside for each dy and sixteen for each dx; width / 8 turns 4, 8 and 16
    // into 0, 1 and 2. For dx 1, dy 2 and width 16 the index is 16 + 8 + 2 = 26.
    LumaInterpKernels_SSE2[dx * 16 + dy * 4 + width / 8](&args, height);
    return PRIM_OK;
}

// SSE2 and SSE3 chroma: no step test; 2x8 and 8x2 refused.
template <Edge Side>
PrimStatus ChromaBorderSse2(PrimStatus (*copyBytes)(const void*, void*, int32_t), const uint8_t* src,
                            int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx, int32_t dy, int32_t edge,
                            int32_t width, int32_t height) {
    // The order of the tests decides which error a call with several bad arguments returns:
    // pointers first, then offsets, then sizes.
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    if (dx < 0 || dx > 7 || dy < 0 || dy > 7) return PRIM_ERR_SUBPEL_OFFSET;
    if (height != 2 && height != 4 && height != 8 && height != 16) return PRIM_ERR_SIZE;
    if (width != 2 && width != 4 && width != 8 && width != 16) return PRIM_ERR_SIZE;
    // Among the accepted sizes only 2 and 8 add up to 10, so one sum covers both shapes. Pairs
    // such as 2x16 pass.
    if (width + height == 10) return PRIM_ERR_SIZE;
    BorderTemp temp;
    FillBorderTemp<Side>(copyBytes, src, srcStep, dx, dy, edge, width, height, &temp);
    // Sizes the kernels do not serve go to the plain formula, called below its checking entry
    // since the arguments have been tested above. It reads one column and one row past the block,
    // which the cleared temporary provides even when dx or dy is 0.
    if (!ChromaSizeServed_SSE2(dx, dy, width, height)) {
        InterpolateChromaBlock_Generic(temp.source, kBorderTempStep, dst, dstStep, dx, dy, width, height);
        return PRIM_OK;
    }
    const LumaInterpKernelArgs args{temp.source, kBorderTempStep, dst, dstStep, dx, dy, width, height};
    // Widths 2, 4, 8 and 16 select places 0, 1, 2 and 4; no accepted width reaches place 3.
    ChromaInterpWidthTable_SSE2[width / 4](&args, height);
    return PRIM_OK;
}

}  // namespace

// The four entries of one slot whose checks go through the slot's own
// interpolation entries.
#define MC_BORDER_ENTRIES_VIA_ENTRY(Slot)                                                                       \
    PrimStatus InterpolateLumaTopBorder_##Slot(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t dx, \
                                               int32_t dy, int32_t e, int32_t w, int32_t h) {                   \
        return BorderThroughEntry<Edge::kTop, true>(InterpolateLuma_##Slot, CopyBytes_##Slot, s, ss, d, ds, dx,  \
                                                    dy, e, w, h);                                               \
    }                                                                                                           \
    PrimStatus InterpolateLumaBottomBorder_##Slot(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds,         \
                                                  int32_t dx, int32_t dy, int32_t e, int32_t w, int32_t h) {    \
        return BorderThroughEntry<Edge::kBottom, true>(InterpolateLuma_##Slot, CopyBytes_##Slot, s, ss, d, ds,  \
                                                       dx, dy, e, w, h);                                        \
    }                                                                                                           \
    PrimStatus InterpolateChromaTopBorder_##Slot(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds,          \
                                                 int32_t dx, int32_t dy, int32_t e, int32_t w, int32_t h) {     \
        return BorderThroughEntry<Edge::kTop, false>(InterpolateChroma_##Slot, CopyBytes_##Slot, s, ss, d, ds,  \
                                                     dx, dy, e, w, h);                                          \
    }                                                                                                           \
    PrimStatus InterpolateChromaBottomBorder_##Slot(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds,       \
                                                    int32_t dx, int32_t dy, int32_t e, int32_t w, int32_t h) {  \
        return BorderThroughEntry<Edge::kBottom, false>(InterpolateChroma_##Slot, CopyBytes_##Slot, s, ss, d,   \
                                                        ds, dx, dy, e, w, h);                                   \
    }

// Slot picks the byte copy and the names of the functions, while the kernels and tables are the
// SSE2 ones whatever the slot. The functions have external linkage, so expand this once per slot,
// in a single source file.
#define MC_BORDER_ENTRIES_SSE2_KERNELS(Slot)                                                                    \
    PrimStatus InterpolateLumaTopBorder_##Slot(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t dx, \
                                               int32_t dy, int32_t e, int32_t w, int32_t h) {                   \
        return LumaBorderSse2<Edge::kTop>(CopyBytes_##Slot, s, ss, d, ds, dx, dy, e, w, h);                      \
    }                                                                                                           \
    PrimStatus InterpolateLumaBottomBorder_##Slot(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds,         \
                                                  int32_t dx, int32_t dy, int32_t e, int32_t w, int32_t h) {    \
        return LumaBorderSse2<Edge::kBottom>(CopyBytes_##Slot, s, ss, d, ds, dx, dy, e, w, h);                   \
    }                                                                                                           \
    PrimStatus InterpolateChromaTopBorder_##Slot(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds,          \
                                                 int32_t dx, int32_t dy, int32_t e, int32_t w, int32_t h) {     \
        return ChromaBorderSse2<Edge::kTop>(CopyBytes_##Slot, s, ss, d, ds, dx, dy, e, w, h);                    \
    }                                                                                                           \
    PrimStatus InterpolateChromaBottomBorder_##Slot(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds,       \
                                                    int32_t dx, int32_t dy, int32_t e, int32_t w, int32_t h) {  \
        return ChromaBorderSse2<Edge::kBottom>(CopyBytes_##Slot, s, ss, d, ds, dx, dy, e, w, h);                 \
    }
