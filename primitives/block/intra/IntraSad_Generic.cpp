// The Generic slot builds the candidates as blocks and costs them with the
// Generic SAD kernels (a row of step 0 for the repeated rows).
#include "block/intra/IntraSad.h"

#include "block/intra/IntraChromaParametersPlain.h"
#include "block/residual/Residual.h"

#include "block/sad/Sad.h"

#include <cstring>

namespace {

// The ramp's rows, 16-bit lanes that add c each row (the same values as
// IntraRampSample), shifted and clipped.
template <int Size>
void RampRows(const IntraPlaneRamp& ramp, uint8_t* dst, int32_t pitch) {
    int16_t lanes[Size];
    // The first row is start + b * x; the rounding term is already inside start, so the loop below
    // only shifts. Adding another rounding here would bias the samples.
    for (int x = 0; x < Size; ++x) lanes[x] = static_cast<int16_t>(ramp.start + ramp.b * x);
    // Each row is made in a local array: stores through dst could alias the
    // lanes and keep the compiler from vectorising.
    for (int y = 0; y < Size; ++y, dst += pitch) {
        uint8_t row[Size];
        for (int x = 0; x < Size; ++x) {
            // The shift comes before the clip and rounds towards minus infinity: a lane of -40
            // gives -2 and then 0, and a lane of 8200 gives 256 and then 255.
            int16_t v = static_cast<int16_t>(lanes[x] >> 5);
            v = v < 0 ? 0 : v;
            v = v > 255 ? 255 : v;
            row[x] = static_cast<uint8_t>(v);
            // The step after the last row is computed but not read.
            lanes[x] = static_cast<int16_t>(lanes[x] + ramp.c);
        }
        // Only Size bytes are written per row, so with a pitch wider than Size the bytes between
        // the rows keep their contents.
        std::memcpy(dst, row, Size);
    }
}

}  // namespace

namespace {

// The bodies of the 16x16 entries without their checks: inline in the entries
// and in ComputeIntra16x16Costs_Generic, which would otherwise pay two more
// calls with their arguments, checks and saved registers.
[[gnu::always_inline]] inline void Intra16x16SadsGeneric(const uint8_t* src, int32_t step, const uint8_t* top,
                                                         const uint8_t* left, uint8_t dc, const IntraPlaneRamp* ramp,
                                                         uint32_t /*bound*/, uint32_t* out) {
    // One block buffer serves the left and the ramp candidates in turn, so each SAD must be taken
    // before the next candidate overwrites it. The slots of out are top row, left column, DC and
    // ramp, in that order.
    uint8_t block[256], flat[16];
    std::memset(flat, dc, sizeof flat);
    ComputeSad16x16_Generic(src, step, top, 0, &out[0], 0);
    for (int y = 0; y < 16; ++y) std::memset(block + 16 * y, left[y], 16);
    ComputeSad16x16_Generic(src, step, block, 16, &out[1], 0);
    ComputeSad16x16_Generic(src, step, flat, 0, &out[2], 0);
    // Without a ramp the last cost stays at the largest 32-bit value, so it cannot win a search
    // for the minimum against a real SAD.
    out[3] = 0xFFFFFFFFu;
    if (ramp) {
        RampRows<16>(*ramp, block, 16);
        ComputeSad16x16_Generic(src, step, block, 16, &out[3], 0);
    }
}

}  // namespace

// The reference is exact whatever the bound.
PrimStatus ComputeIntra16x16Sads_Generic(const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left,
                                         uint8_t dc, const IntraPlaneRamp* ramp, uint32_t bound, uint32_t* out) {
    // A null ramp is accepted and means there is no plane candidate. The inlined body makes no
    // checks of its own, so the other pointers have to be rejected here.
    if (!src || !top || !left || !out) return PRIM_ERR_NULL_POINTER;
    Intra16x16SadsGeneric(src, step, top, left, dc, ramp, bound, out);
    return PRIM_OK;
}

namespace {

// The chroma bodies, as the 16x16 ones: inline in their entries and in
// ComputeIntraChromaCosts_Generic.
[[gnu::always_inline]] inline void IntraChromaSadsGeneric(const uint8_t* src, int32_t step, const uint8_t* top,
                                                          const uint8_t* left, const uint8_t* dc,
                                                          const IntraPlaneRamp* ramp, uint32_t* out) {
    // The same scheme at 8x8, with one buffer reused for the left, DC and ramp candidates. The DC
    // candidate differs from the 16x16 one: it has four values, one per 4x4 quadrant.
    uint8_t block[64];
    ComputeSad8x8_Generic(src, step, top, 0, &out[0], 0);
    for (int y = 0; y < 8; ++y) std::memset(block + 8 * y, left[y], 8);
    ComputeSad8x8_Generic(src, step, block, 8, &out[1], 0);
    for (int y = 0; y < 8; ++y) {
        // dc runs in raster order over the quadrants. For y = 5, (5 / 4) * 2 is 2, so the row
        // takes dc[2] on its left half and dc[3] on its right half.
        std::memset(block + 8 * y, dc[(y / 4) * 2], 4);
        std::memset(block + 8 * y + 4, dc[(y / 4) * 2 + 1], 4);
    }
    ComputeSad8x8_Generic(src, step, block, 8, &out[2], 0);
    out[3] = 0xFFFFFFFFu;
    if (ramp) {
        RampRows<8>(*ramp, block, 8);
        ComputeSad8x8_Generic(src, step, block, 8, &out[3], 0);
    }
}

}  // namespace

PrimStatus ComputeIntraChromaSads_Generic(const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left,
                                          const uint8_t* dc, const IntraPlaneRamp* ramp, uint32_t* out) {
    // Here dc points to four values and is checked, whereas the 16x16 entry takes one value. As
    // there, ramp may be null.
    if (!src || !top || !left || !dc || !out) return PRIM_ERR_NULL_POINTER;
    IntraChromaSadsGeneric(src, step, top, left, dc, ramp, out);
    return PRIM_OK;
}

PrimStatus ComputeIntra4x4Sads_Generic(const uint8_t* src, int32_t step, const uint8_t* candidates, uint32_t modes,
                                       uint32_t* out) {
    if (!src || !candidates || !out) return PRIM_ERR_NULL_POINTER;
    // A bit at or above kIntra4x4Candidates has no candidate block and no cost slot, so the whole
    // call is refused before anything is written.
    if (modes >> kIntra4x4Candidates) return PRIM_ERR_SIZE;
    // Candidate m is a packed block of 16 bytes at 16 * m. Costs of unselected modes are not
    // written: modes = 0x005 fills out[0] and out[2], and the rest of out keeps its old values.
    for (uint32_t m = 0; m < kIntra4x4Candidates; ++m)
        if (modes >> m & 1) ComputeSad4x4_Generic(src, step, candidates + 16 * m, 4, &out[m], 0);
    return PRIM_OK;
}

PrimStatus PredictIntraPlane_Generic(const IntraPlaneRamp* ramp, int32_t size, uint8_t* dst) {
    if (!ramp || !dst) return PRIM_ERR_NULL_POINTER;
    if (size != 8 && size != 16) return PRIM_ERR_SIZE;
    // Both sizes are stored with a pitch of 16, so an 8x8 plane covers the left half of eight
    // 16-byte rows and not a packed 64-byte block.
    if (size == 16) RampRows<16>(*ramp, dst, 16);
    else RampRows<8>(*ramp, dst, 16);
    return PRIM_OK;
}

namespace {

// One 4x4 mode with its formulas; the mode is a constant, so each instance
// keeps only its own arithmetic.
template <int kMode>
void PredictIntra4x4Mode(const uint8_t* e, uint8_t* dst) {
    // P(x, -1) above (x = -1 the corner), L(y) left.
    auto T = [e](int x) -> int32_t { return x < 0 ? e[0] : e[1 + x]; };
    // The edge array holds the corner in e[0], eight samples above in e[1] to e[8] and four left
    // samples from the top down in e[9] to e[12]. Index -1 reaches the corner from either side,
    // which lets the diagonal formulas cross it without a special case.
    auto L = [e](int y) -> int32_t { return y < 0 ? e[0] : e[9 + y]; };
    // Unrolled, every sample's formula and taps are constants.
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
#pragma GCC unroll 4
        for (int x = 0; x < 4; ++x) {
            int32_t v = 0;
            switch (kMode) {
                case 0: v = T(x); break;
                case 1: v = L(y); break;
                case 2: v = (T(0) + T(1) + T(2) + T(3) + L(0) + L(1) + L(2) + L(3) + 4) >> 3; break;
                case 3:
                    // The last sample would need T(8), but that index is e[9], the first left
                    // sample. T(7) is therefore counted three times.
                    v = (x == 3 && y == 3) ? (T(6) + 3 * T(7) + 2) >> 2
                                           : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
                    break;
                case 4:
                    // The distance from the main diagonal selects the side. At x = 1, y = 0 the
                    // taps are the corner, T(0) and T(1); below the diagonal the same pattern runs
                    // down the left column, and on it the filter is centred on the corner.
                    if (x > y) v = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
                    else if (x < y) v = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
                    else v = (T(0) + 2 * T(-1) + L(0) + 2) >> 2;
                    break;
                case 5: {
                    // z tells which edge the sample projects to. Even values from 0 up average two
                    // samples above and odd ones filter three: x = 1, y = 2 gives z = 0 and
                    // averages the corner with T(0). At -1 the filter is centred on the corner,
                    // and lower values occur only at x = 0, where the left column is used.
                    const int z = 2 * x - y;
                    if (z >= 0 && (z & 1) == 0) v = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
                    else if (z >= 0) v = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
                    else if (z == -1) v = (L(0) + 2 * T(-1) + T(0) + 2) >> 2;
                    else v = (L(y - 1) + 2 * L(y - 2) + L(y - 3) + 2) >> 2;
                    break;
                }
                case 6: {
                    // This is the previous case with x and y, and T and L, exchanged. Values below
                    // -1 occur only in row 0, at x = 2 and x = 3, and read the row above.
                    const int z = 2 * y - x;
                    if (z >= 0 && (z & 1) == 0) v = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
                    else if (z >= 0) v = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
                    else if (z == -1) v = (L(0) + 2 * T(-1) + T(0) + 2) >> 2;
                    else v = (T(x - 1) + 2 * T(x - 2) + T(x - 3) + 2) >> 2;
                    break;
                }
                case 7:
                    // Even rows average two samples and odd rows filter three, moving one sample
                    // to the right every second row. The furthest read is T(6), at x = 3, y = 3,
                    // so no end case is needed.
                    if ((y & 1) == 0) v = (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1;
                    else v = (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
                    break;
                default: {
                    // The left column ends at L(3), so z guards its end. At z = 5 the three-tap
                    // filter would want L(4), and L(3) takes its place, giving it weight 3; beyond
                    // that the prediction is L(3) itself. For x = 0, y = 2, z is 4 and the result
                    // averages L(2) and L(3).
                    const int z = x + 2 * y;
                    if (z > 5) v = L(3);
                    else if (z == 5) v = (L(2) + 3 * L(3) + 2) >> 2;
                    else if ((z & 1) == 0) v = (L(y + (x >> 1)) + L(y + (x >> 1) + 1) + 1) >> 1;
                    else v = (L(y + (x >> 1)) + 2 * L(y + (x >> 1) + 1) + L(y + (x >> 1) + 2) + 2) >> 2;
                    break;
                }
            }
            // No clip is needed: in each formula the weights add up to the divisor, so the result
            // stays within 0 to 255. With all taps at 255, (4 * 255 + 2) >> 2 is 255.
            dst[4 * y + x] = static_cast<uint8_t>(v);
        }
    }
}

}  // namespace

PrimStatus PredictIntra4x4Candidates_Generic(const uint8_t* edges, uint32_t modes, uint8_t* dst) {
    if (!edges || !dst) return PRIM_ERR_NULL_POINTER;
    if (modes >> kIntra4x4Candidates) return PRIM_ERR_SIZE;
    // Bit m writes the 16 bytes at dst + 16 * m, the layout ComputeIntra4x4Sads_Generic reads;
    // other blocks are left alone. Whether a neighbour exists is not tested, so the caller must
    // select only modes whose edge samples are filled in.
    if (modes & 0x001) PredictIntra4x4Mode<0>(edges, dst);
    if (modes & 0x002) PredictIntra4x4Mode<1>(edges, dst + 16);
    if (modes & 0x004) PredictIntra4x4Mode<2>(edges, dst + 32);
    if (modes & 0x008) PredictIntra4x4Mode<3>(edges, dst + 48);
    if (modes & 0x010) PredictIntra4x4Mode<4>(edges, dst + 64);
    if (modes & 0x020) PredictIntra4x4Mode<5>(edges, dst + 80);
    if (modes & 0x040) PredictIntra4x4Mode<6>(edges, dst + 96);
    if (modes & 0x080) PredictIntra4x4Mode<7>(edges, dst + 112);
    if (modes & 0x100) PredictIntra4x4Mode<8>(edges, dst + 128);
    return PRIM_OK;
}

namespace {

[[gnu::always_inline]] inline void Intra16x16ParametersGeneric(const uint8_t* top, const uint8_t* column, int32_t pitch,
                                                               uint32_t sides, uint8_t* left, uint8_t* dc,
                                                               IntraPlaneRamp* ramp) {
    const bool hasTop = (sides & kIntraSideTop) != 0, hasLeft = (sides & kIntraSideLeft) != 0;
    // The strided picture column is gathered into consecutive bytes, which the sums below and the
    // later prediction read. Without a left side, left is not touched.
    if (hasLeft)
        for (int i = 0; i < 16; ++i) left[i] = column[i * pitch];
    // With both sides, 32 samples are averaged. With one side its sum is doubled so that the same
    // shift and rounding apply: a top row of 100 gives (3200 + 16) >> 5 = 100. Top 100 with left
    // 50 gives (2400 + 16) >> 5 = 75, and with neither side the value is 128.
    int32_t st = 0, sl = 0;
    if (hasTop)
        for (int i = 0; i < 16; ++i) st += top[i];
    if (hasLeft)
        for (int i = 0; i < 16; ++i) sl += left[i];
    *dc = static_cast<uint8_t>(hasTop && hasLeft ? (st + sl + 16) >> 5
                               : hasTop          ? (2 * st + 16) >> 5
                               : hasLeft         ? (2 * sl + 16) >> 5
                                                 : 128);
    *ramp = {0, 0, 0};
    // The plane needs both sides and the corner, since the gradients read top[-1]. Otherwise the
    // ramp stays all zero, which marks nothing by itself: RampRows would turn it into a block of
    // zeros.
    if (!hasTop || !hasLeft || !(sides & kIntraSideCorner)) return;
    int32_t h = 0, v = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        // Pairs mirrored about index 7 are weighted by their distance, and the last pair ends at
        // the corner. The left array has no element before its first, so both gradients take the
        // corner from top[-1]. For a top row of 10 + 2x with corner 8, h is 4 * 204 = 816 and b
        // becomes 4112 >> 6 = 64, the slope of 2 per sample scaled by 32.
        h += (i + 1) * (top[8 + i] - (i == 7 ? top[-1] : top[6 - i]));
        v += (i + 1) * (left[8 + i] - (i == 7 ? top[-1] : left[6 - i]));
    }
    const int32_t b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6, a = 16 * (left[15] + top[15]);
    // (a + b (x - 7) + c (y - 7) + 16) >> 5: from 8-bit neighbours |b|, |c| <=
    // 717, so the sums stay within -19000..20000 and 16-bit lanes hold them.
    *ramp = {static_cast<int16_t>(a - 7 * b - 7 * c + 16), static_cast<int16_t>(b), static_cast<int16_t>(c)};
}

}  // namespace

PrimStatus ComputeIntra16x16Parameters_Generic(const uint8_t* top, const uint8_t* column, int32_t pitch,
                                               uint32_t sides, uint8_t* left, uint8_t* dc, IntraPlaneRamp* ramp) {
    const bool hasTop = (sides & kIntraSideTop) != 0, hasLeft = (sides & kIntraSideLeft) != 0;
    // Only pointers the sides call for are required: top may be null without a top side, and
    // column and left without a left side. When the corner is flagged along with both sides,
    // top[-1] must be readable too.
    if (!dc || !ramp || (hasTop && !top) || (hasLeft && (!column || !left))) return PRIM_ERR_NULL_POINTER;
    Intra16x16ParametersGeneric(top, column, pitch, sides, left, dc, ramp);
    return PRIM_OK;
}

PrimStatus ComputeIntraChromaParameters_Generic(const uint8_t* top, const uint8_t* column, int32_t pitch,
                                                uint32_t sides, uint8_t* left, uint8_t* dc, IntraPlaneRamp* ramp) {
    const bool hasTop = (sides & kIntraSideTop) != 0, hasLeft = (sides & kIntraSideLeft) != 0;
    if (!dc || !ramp || (hasTop && !top) || (hasLeft && (!column || !left))) return PRIM_ERR_NULL_POINTER;
    // ComputeIntraChromaCosts_Generic hands this same routine to its composer, so the separate and
    // the combined path derive their parameters alike.
    IntraChromaParametersPlain(top, column, pitch, sides, left, dc, ramp);
    return PRIM_OK;
}

PrimStatus ComputeIntraChromaCosts_Generic(const uint8_t* cb, const uint8_t* cr, int32_t pitch, uint32_t sides,
                                           IntraChromaGathered* gathered, uint32_t* costs) {
    // The SAD body passed to the composer has no null checks, so bad pointers must be stopped
    // here.
    if (!cb || !cr || !gathered || !costs) return PRIM_ERR_NULL_POINTER;
    ComposeIntraChromaCosts(IntraChromaParametersPlain, IntraChromaSadsGeneric, cb, cr, pitch, sides, *gathered,
                            costs);
    return PRIM_OK;
}

PrimStatus PredictIntraChromaPlanes_Generic(int32_t mode, const uint8_t* cbTop, const uint8_t* crTop,
                                            const IntraChromaGathered* gathered, uint8_t* dst) {
    const PrimStatus status = CheckPredictIntraChromaPlanes(mode, cbTop, crTop, gathered, dst);
    if (status != PRIM_OK) return status;
    // The mode picks a row loop of its own (a test per row costs more than the
    // row's stores).
    for (int plane = 0; plane < 2; ++plane, dst += 128) {
        // Each plane takes eight rows at pitch 16, hence the 128-byte step: Cb fills the first 128
        // bytes and Cr the next, both in the left half of the rows.
        const uint8_t* left = gathered->left[plane];
        const uint8_t* dc = gathered->dc[plane];
        const uint8_t* top = plane ? crTop : cbTop;
        // Mode numbers differ from the slots IntraChromaSadsGeneric writes: here 0 is DC and 2 is
        // the top row, while there slot 0 is the top row and slot 2 is DC. Using one as the other
        // would swap the two predictions.
        if (mode == 3) {
            RampRows<8>(gathered->ramp[plane], dst, 16);
        } else if (mode == 1) {
#pragma GCC unroll 8
            for (int y = 0; y < 8; ++y) std::memset(dst + 16 * y, left[y], 8);
        } else if (mode == 2) {
#pragma GCC unroll 8
            for (int y = 0; y < 8; ++y) std::memcpy(dst + 16 * y, top, 8);
        } else {
#pragma GCC unroll 8
            for (int y = 0; y < 8; ++y) {
                std::memset(dst + 16 * y, dc[(y / 4) * 2], 4);
                std::memset(dst + 16 * y + 4, dc[(y / 4) * 2 + 1], 4);
            }
        }
    }
    return PRIM_OK;
}

PrimStatus PredictAndCostIntra4x4Candidates_Generic(const uint8_t* edges, uint32_t modes, const uint8_t* src,
                                                    int32_t step, uint8_t* dst, uint32_t* out) {
    if (!edges || !src || !dst || !out) return PRIM_ERR_NULL_POINTER;
    if (modes >> kIntra4x4Candidates) return PRIM_ERR_SIZE;
    // The checks above cover those inside this call, so its status carries no news. The blocks
    // must be stored before the SADs read them back from dst, and the selected ones remain there
    // for the caller.
    PredictIntra4x4Candidates_Generic(edges, modes, dst);
    return ComputeIntra4x4Sads_Generic(src, step, dst, modes, out);
}

PrimStatus ComputeIntra16x16Costs_Generic(const uint8_t* src, int32_t pitch, uint32_t sides, uint32_t bound,
                                          uint8_t* left, uint8_t* dc, IntraPlaneRamp* ramp, uint32_t* out) {
    if (!src || !left || !dc || !ramp || !out) return PRIM_ERR_NULL_POINTER;
    // The bound is passed through to a SAD body that ignores it, so costs here are full sums and
    // never cut short.
    ComposeIntra16x16Costs(Intra16x16ParametersGeneric, Intra16x16SadsGeneric, src, pitch, sides, bound, left, dc, ramp,
                           out);
    return PRIM_OK;
}

// The reference: the prediction, then the residual SADs and sums of what
// was stored.
PrimStatus PredictAndCostIntraChromaPlanes_Generic(int32_t mode, const IntraChromaGathered* gathered,
                                                   const uint8_t* cb, const uint8_t* cr, int32_t pitch, uint8_t* dst,
                                                   uint16_t* sads, int16_t* sums) {
    const PrimStatus status = CheckPredictAndCostIntraChromaPlanes(mode, gathered, cb, cr, dst, sads, sums);
    if (status != PRIM_OK) return status;
    // The row above comes straight from the picture, one pitch before each block, whereas the left
    // samples, DC values and ramps come from gathered. That row has to hold the neighbours when
    // mode 2 copies it.
    PredictIntraChromaPlanes_Generic(mode, cb - pitch, cr - pitch, gathered, dst);
    // The 16 is the pitch at which the prediction was just stored; changing one without the other
    // would cost the wrong bytes.
    return ComputeChromaResidualSads_Generic(cb, cr, pitch, dst, 16, sads, sums);
}

namespace {

// The 16x16 prediction of PredictAndCostIntra16x16, row by row.
void PredictIntra16x16Rows(int32_t mode, const uint8_t* top, const IntraLumaGathered& g, uint8_t* dst) {
    // These mode numbers match the slots of Intra16x16SadsGeneric: 0 top row, 1 left column, 2 DC
    // and 3 ramp. The chroma numbering differs.
    if (mode == 3) {
        PredictIntraPlane_Generic(&g.ramp, 16, dst);
    } else if (mode == 2) {
        // One fill covers the block because its width equals its pitch, so the 256 bytes have no
        // gaps.
        std::memset(dst, g.dc, 256);
    } else if (mode == 1) {
#pragma GCC unroll 16
        for (int y = 0; y < 16; ++y) std::memset(dst + 16 * y, g.left[y], 16);
    } else {
#pragma GCC unroll 16
        for (int y = 0; y < 16; ++y) std::memcpy(dst + 16 * y, top, 16);
    }
}

}  // namespace

PrimStatus PredictAndCostIntra16x16_Generic(int32_t mode, const IntraLumaGathered* gathered, const uint8_t* src,
                                            int32_t pitch, uint8_t* dst, uint16_t* sads, int16_t* sums) {
    // The helper that predicts the rows returns no status and tests nothing, so the mode and
    // pointers must be checked before it runs.
    const PrimStatus status = CheckPredictAndCostIntra16x16(mode, gathered, src, dst, sads, sums);
    if (status != PRIM_OK) return status;
    // Only mode 0 reads the picture row above src; the other modes work from gathered, which must
    // already hold the left samples, DC or ramp for this block.
    PredictIntra16x16Rows(mode, src - pitch, *gathered, dst);
    return ComputeResidualSads_Generic(src, pitch, dst, 16, 4, sads, sums);
}
