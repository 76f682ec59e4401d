#pragma once
#include "dispatch/DispatchStub.h"
#include "dispatch/PrimTypes.h"

// The SADs of a source block against the intra candidates that repeat a row
// (vertical), a column (horizontal), constants (DC) or follow a ramp
// (plane), costed straight from the neighbour samples without building the
// predictions.

// A plane prediction: sample (x, y) is the 16-bit value start + b x + c y
// (wrapping as 16-bit lanes do) shifted right by 5, clipped to 0..255.
struct IntraPlaneRamp {
    int16_t start;
    int16_t b;
    int16_t c;
};

// 16x16: out[0] every row the 16 bytes at top, out[1] row y all left[y],
// out[2] every sample dc, out[3] the ramp (0xFFFFFFFF when ramp is null).
// Each is exact when the SAD is at most bound; one that is larger may come
// out as any value above bound (the SIMD slots skip the vertical, horizontal
// and DC candidates when the sums of the source's 8x8 quarters already show
// them past it, and stop adding rows once the candidates' partial sums pass
// it). The ramp's is exact only when it is also below the other three; one
// that is not may come out as any value not below the least of them or above
// bound, whichever is lower (RampBound: the SIMD slots stop adding its rows
// there too). Null pointers other than ramp give -8, with nothing written.
PRIM_OPERATION(ComputeIntra16x16Sads, PrimStatus (*)(const uint8_t* src, int32_t step, const uint8_t* top,
                                                     const uint8_t* left, uint8_t dc, const IntraPlaneRamp* ramp,
                                                     uint32_t bound, uint32_t* out));
// 8x8 chroma: the same candidates over 8 bytes of top and left, and a DC
// value per 4x4 quarter: dc[0] top left, dc[1] top right, dc[2] bottom left,
// dc[3] bottom right.
PRIM_OPERATION(ComputeIntraChromaSads, PrimStatus (*)(const uint8_t* src, int32_t step, const uint8_t* top,
                                                      const uint8_t* left, const uint8_t* dc,
                                                      const IntraPlaneRamp* ramp, uint32_t* out));

// 4x4: the SADs of the candidates whose bit is set in modes (bit m for
// candidate m, m < 9), each 16 bytes, 4 rows of 4, from candidates + 16 m;
// out[m] for each of them, the others left alone. Null pointers give -8,
// bits above 8 -6, with nothing written.
PRIM_OPERATION(ComputeIntra4x4Sads, PrimStatus (*)(const uint8_t* src, int32_t step, const uint8_t* candidates,
                                                   uint32_t modes, uint32_t* out));
constexpr uint32_t kIntra4x4Candidates = 9;
// The 4x4 candidates of the modes whose bit is set in modes (bit m for mode
// m < 9), each 16 bytes, 4 rows of 4, at dst + 16 m; the others' bytes left
// alone. From 13 edge samples: [0] the corner, [1..4] the row above, [5..8]
// above right, [9..12] the column left, missing ones already filled in.
// Null pointers give -8, bits above 8 -6, with nothing written.
PRIM_OPERATION(PredictIntra4x4Candidates, PrimStatus (*)(const uint8_t* edges, uint32_t modes, uint8_t* dst));
// Both in one call: the candidates of the modes in modes at dst + 16 m, as
// PredictIntra4x4Candidates makes them, and their SADs against the 4x4
// block at src (rows step apart) in out[m], as ComputeIntra4x4Sads gives
// them (the SIMD slots cost each candidate from the register it is stored
// from). Null pointers give -8, bits above 8 -6, with nothing written.
PRIM_OPERATION(PredictAndCostIntra4x4Candidates, PrimStatus (*)(const uint8_t* edges, uint32_t modes,
                                                                const uint8_t* src, int32_t step, uint8_t* dst,
                                                                uint32_t* out));
// The ramp's samples of a size x size block (size 8 or 16) at dst, rows 16
// bytes apart. A null pointer gives -8, another size -6.
PRIM_OPERATION(PredictIntraPlane, PrimStatus (*)(const IntraPlaneRamp* ramp, int32_t size, uint8_t* dst));

// What the 16x16 DC and plane candidates take from the neighbours: the row
// above (top[-1] the corner) and the column left, sample y at
// column[y * pitch], present as the bits of sides say. The column's 16
// samples go to left in one piece (a wide load of it then forwards from the
// store, where one of byte stores would wait for them), when present. *dc the
// DC value (128 without top and left); *ramp the plane's ramp when all three
// are present, else {0, 0, 0}. Only present sides are read (top[-1] only with
// all three); the SIMD slots read each column sample with the three bytes
// after it. Null dc or ramp, or a null pointer for a present side (or its
// left), give -8, with nothing written.
constexpr uint32_t kIntraSideTop = 1, kIntraSideLeft = 2, kIntraSideCorner = 4;
PRIM_OPERATION(ComputeIntra16x16Parameters, PrimStatus (*)(const uint8_t* top, const uint8_t* column, int32_t pitch,
                                                           uint32_t sides, uint8_t* left, uint8_t* dc,
                                                           IntraPlaneRamp* ramp));
// The same for an 8x8 chroma block over 8 samples of top and the column:
// dc[0..3] the DC values of the 4x4 quarters (top left, top right, bottom
// left, bottom right; 128 without top and left).
PRIM_OPERATION(ComputeIntraChromaParameters, PrimStatus (*)(const uint8_t* top, const uint8_t* column, int32_t pitch,
                                                            uint32_t sides, uint8_t* left, uint8_t* dc,
                                                            IntraPlaneRamp* ramp));

// The 16x16 block at src (its neighbours around it, rows pitch apart) in one
// call: its parameters as ComputeIntra16x16Parameters gives them from the row
// above and the column left, present as the bits of sides say, then its SADs
// as ComputeIntra16x16Sads gives them from the row above, the column (each
// the DC value where absent), the DC value and the ramp (none without all
// three sides), exact as far as that says for bound. Null pointers give -8,
// with nothing written.
PRIM_OPERATION(ComputeIntra16x16Costs, PrimStatus (*)(const uint8_t* src, int32_t pitch, uint32_t sides,
                                                      uint32_t bound, uint8_t* left, uint8_t* dc, IntraPlaneRamp* ramp,
                                                      uint32_t* out));

// Both chroma planes' costing in one call. What it gathers of each plane
// (0 cb, 1 cr), read again by the chosen prediction: the column left (the DC
// value eight times where the column is absent), the quarters' DC values and
// the ramp.
struct IntraChromaGathered {
    alignas(8) uint8_t left[2][8];
    uint8_t dc[2][4];
    IntraPlaneRamp ramp[2];
};
// Each plane's 8x8 block at cb and cr (the neighbours around it, rows pitch
// apart), present as the bits of sides say: its parameters as
// ComputeIntraChromaParameters gives them, then its SADs as
// ComputeIntraChromaSads gives them from the row above (from left where the
// row is absent), left, the DC values and the ramp (no ramp without all three
// sides). costs[m] is the sum of both planes' SAD m; costs[3] 0xFFFFFFFF
// without the ramp. Null pointers give -8, with nothing written.
PRIM_OPERATION(ComputeIntraChromaCosts, PrimStatus (*)(const uint8_t* cb, const uint8_t* cr, int32_t pitch,
                                                       uint32_t sides, IntraChromaGathered* gathered,
                                                       uint32_t* costs));

// The chroma prediction of mode (0 DC, 1 horizontal, 2 vertical, 3 plane) of
// both planes from what ComputeIntraChromaCosts gathered and the rows above
// (cbTop, crTop; read only by vertical): cb's 8 rows of 8 at dst, cr's at
// dst + 128, rows 16 bytes apart, the other bytes left alone. The SIMD slots
// write each row in one 8-byte store, which the residual kernels' 8-byte
// loads of it can forward from. Null gathered or dst, or null rows above for
// vertical, give -8, another mode -6, with nothing written.
PRIM_OPERATION(PredictIntraChromaPlanes, PrimStatus (*)(int32_t mode, const uint8_t* cbTop, const uint8_t* crTop,
                                                        const IntraChromaGathered* gathered, uint8_t* dst));

// Both in one call: the chroma prediction of mode of both planes at dst as
// PredictIntraChromaPlanes makes it (the rows above are cb - pitch and
// cr - pitch), and its residual against the 8x8 blocks at cb and cr (rows
// pitch apart): sads[0..7] and sums[0..7] as ComputeChromaResidualSads gives
// them for the prediction at dst, rows 16 apart (the SIMD slots take each row
// pair's SADs from the register its rows are stored from). Null pointers
// give -8, another mode -6, with nothing written.
PRIM_OPERATION(PredictAndCostIntraChromaPlanes, PrimStatus (*)(int32_t mode, const IntraChromaGathered* gathered,
                                                               const uint8_t* cb, const uint8_t* cr, int32_t pitch,
                                                               uint8_t* dst, uint16_t* sads, int16_t* sums));

// What ComputeIntra16x16Costs gathers of a 16x16 block, read again by the
// chosen prediction: the column left (when present), the DC value and the
// ramp (when the plane is available).
struct IntraLumaGathered {
    alignas(16) uint8_t left[16];
    uint8_t dc;
    IntraPlaneRamp ramp;
};
// The 16x16 prediction of mode (0 vertical, 1 horizontal, 2 DC, 3 plane) at
// dst, rows 16 bytes apart: every row the 16 bytes above the block at src
// (src - pitch, read by vertical only), row y all gathered->left[y], every
// sample gathered->dc, or the ramp's samples; and its residual against the
// 16x16 block at src (rows pitch apart): sads[0..15] and sums[0..15] as
// ComputeResidualSads gives them for the prediction at dst over 4x4 blocks
// (the SIMD slots cost each prediction row from the register it is stored
// from). Null pointers give -8, another mode -6, with nothing written.
PRIM_OPERATION(PredictAndCostIntra16x16, PrimStatus (*)(int32_t mode, const IntraLumaGathered* gathered,
                                                        const uint8_t* src, int32_t pitch, uint8_t* dst,
                                                        uint16_t* sads, int16_t* sums));

#define PRIM_DECLARE_INTRA_SAD_SLOT(Slot)                                                                     \
    PrimStatus ComputeIntra16x16Sads_##Slot(const uint8_t*, int32_t, const uint8_t*, const uint8_t*, uint8_t, \
                                            const IntraPlaneRamp*, uint32_t, uint32_t*);                     \
    PrimStatus ComputeIntraChromaSads_##Slot(const uint8_t*, int32_t, const uint8_t*, const uint8_t*,         \
                                             const uint8_t*, const IntraPlaneRamp*, uint32_t*);        \
    PrimStatus ComputeIntra4x4Sads_##Slot(const uint8_t*, int32_t, const uint8_t*, uint32_t, uint32_t*);        \
    PrimStatus PredictIntraPlane_##Slot(const IntraPlaneRamp*, int32_t, uint8_t*)

#define PRIM_DECLARE_INTRA_CHROMA_COSTS(Name) \
    PrimStatus Name(const uint8_t*, const uint8_t*, int32_t, uint32_t, IntraChromaGathered*, uint32_t*)
PRIM_DECLARE_INTRA_CHROMA_COSTS(ComputeIntraChromaCosts_Generic);
PRIM_DECLARE_INTRA_CHROMA_COSTS(ComputeIntraChromaCosts_SSE);
PRIM_DECLARE_INTRA_CHROMA_COSTS(ComputeIntraChromaCosts_SSE2);
PRIM_DECLARE_INTRA_CHROMA_COSTS(ComputeIntraChromaCosts_SSE3);
#define PRIM_DECLARE_INTRA_16X16_COSTS(Name) \
    PrimStatus Name(const uint8_t*, int32_t, uint32_t, uint32_t, uint8_t*, uint8_t*, IntraPlaneRamp*, uint32_t*)
PRIM_DECLARE_INTRA_16X16_COSTS(ComputeIntra16x16Costs_Generic);
PRIM_DECLARE_INTRA_16X16_COSTS(ComputeIntra16x16Costs_SSE);
PRIM_DECLARE_INTRA_16X16_COSTS(ComputeIntra16x16Costs_SSE2);
PRIM_DECLARE_INTRA_16X16_COSTS(ComputeIntra16x16Costs_SSE3);
#define PRIM_DECLARE_PREDICT_AND_COST_INTRA_4X4(Name) \
    PrimStatus Name(const uint8_t*, uint32_t, const uint8_t*, int32_t, uint8_t*, uint32_t*)
PRIM_DECLARE_PREDICT_AND_COST_INTRA_4X4(PredictAndCostIntra4x4Candidates_Generic);
PRIM_DECLARE_PREDICT_AND_COST_INTRA_4X4(PredictAndCostIntra4x4Candidates_SSE);
PRIM_DECLARE_PREDICT_AND_COST_INTRA_4X4(PredictAndCostIntra4x4Candidates_SSE2);
PRIM_DECLARE_PREDICT_AND_COST_INTRA_4X4(PredictAndCostIntra4x4Candidates_SSE3);
#define PRIM_DECLARE_PREDICT_INTRA_CHROMA_PLANES(Name) \
    PrimStatus Name(int32_t, const uint8_t*, const uint8_t*, const IntraChromaGathered*, uint8_t*)
PRIM_DECLARE_PREDICT_INTRA_CHROMA_PLANES(PredictIntraChromaPlanes_Generic);
PRIM_DECLARE_PREDICT_INTRA_CHROMA_PLANES(PredictIntraChromaPlanes_SSE);
PRIM_DECLARE_PREDICT_INTRA_CHROMA_PLANES(PredictIntraChromaPlanes_SSE2);
PRIM_DECLARE_PREDICT_INTRA_CHROMA_PLANES(PredictIntraChromaPlanes_SSE3);

#define PRIM_DECLARE_PREDICT_AND_COST_INTRA_CHROMA_PLANES(Name)                                             \
    PrimStatus Name(int32_t, const IntraChromaGathered*, const uint8_t*, const uint8_t*, int32_t, uint8_t*, \
                    uint16_t*, int16_t*)
PRIM_DECLARE_PREDICT_AND_COST_INTRA_CHROMA_PLANES(PredictAndCostIntraChromaPlanes_Generic);
PRIM_DECLARE_PREDICT_AND_COST_INTRA_CHROMA_PLANES(PredictAndCostIntraChromaPlanes_SSE);
PRIM_DECLARE_PREDICT_AND_COST_INTRA_CHROMA_PLANES(PredictAndCostIntraChromaPlanes_SSE2);
PRIM_DECLARE_PREDICT_AND_COST_INTRA_CHROMA_PLANES(PredictAndCostIntraChromaPlanes_SSE3);

#define PRIM_DECLARE_PREDICT_AND_COST_INTRA_16X16(Name) \
    PrimStatus Name(int32_t, const IntraLumaGathered*, const uint8_t*, int32_t, uint8_t*, uint16_t*, int16_t*)
PRIM_DECLARE_PREDICT_AND_COST_INTRA_16X16(PredictAndCostIntra16x16_Generic);
PRIM_DECLARE_PREDICT_AND_COST_INTRA_16X16(PredictAndCostIntra16x16_SSE);
PRIM_DECLARE_PREDICT_AND_COST_INTRA_16X16(PredictAndCostIntra16x16_SSE2);
PRIM_DECLARE_PREDICT_AND_COST_INTRA_16X16(PredictAndCostIntra16x16_SSE3);

PRIM_DECLARE_INTRA_SAD_SLOT(Generic);
PRIM_DECLARE_INTRA_SAD_SLOT(SSE);
PRIM_DECLARE_INTRA_SAD_SLOT(SSE2);
PRIM_DECLARE_INTRA_SAD_SLOT(SSE3);
PrimStatus PredictIntra4x4Candidates_Generic(const uint8_t*, uint32_t, uint8_t*);
PrimStatus PredictIntra4x4Candidates_SSE(const uint8_t*, uint32_t, uint8_t*);
#define PRIM_DECLARE_INTRA_PARAMETERS(Name)                                                                   \
    PrimStatus Name(const uint8_t*, const uint8_t*, int32_t, uint32_t, uint8_t*, uint8_t*, IntraPlaneRamp*)
PRIM_DECLARE_INTRA_PARAMETERS(ComputeIntra16x16Parameters_Generic);
PRIM_DECLARE_INTRA_PARAMETERS(ComputeIntra16x16Parameters_SSE);
PRIM_DECLARE_INTRA_PARAMETERS(ComputeIntra16x16Parameters_SSE2);
PRIM_DECLARE_INTRA_PARAMETERS(ComputeIntra16x16Parameters_SSE3);
// The SSE slot's chroma parameters are Generic's.
PRIM_DECLARE_INTRA_PARAMETERS(ComputeIntraChromaParameters_Generic);
PRIM_DECLARE_INTRA_PARAMETERS(ComputeIntraChromaParameters_SSE2);
PRIM_DECLARE_INTRA_PARAMETERS(ComputeIntraChromaParameters_SSE3);
PrimStatus PredictIntra4x4Candidates_SSE2(const uint8_t*, uint32_t, uint8_t*);
PrimStatus PredictIntra4x4Candidates_SSE3(const uint8_t*, uint32_t, uint8_t*);

// The bound to which the 16x16 ramp needs costing, with out[0..2] the other
// candidates' SADs: a ramp not below the least of them is not chosen.
inline uint32_t RampBound(uint32_t bound, const uint32_t* out) {
    uint32_t least = out[0] < out[1] ? out[0] : out[1];
    least = least < out[2] ? least : out[2];
    return least == 0 ? 0 : least - 1 < bound ? least - 1 : bound;
}

// ComputeIntra16x16Costs from a slot's parameters and SADs (the Generic and
// SSE slots).
template <typename Parameters, typename Sads>
void ComposeIntra16x16Costs(Parameters parameters, Sads sads, const uint8_t* src, int32_t pitch, uint32_t sides,
                            uint32_t bound, uint8_t* left, uint8_t* dc, IntraPlaneRamp* ramp, uint32_t* out) {
    parameters(src - pitch, src - 1, pitch, sides, left, dc, ramp);
    uint8_t flat[16];
    for (uint8_t& f : flat) f = *dc;
    const bool plane = (sides & (kIntraSideTop | kIntraSideLeft | kIntraSideCorner)) ==
                       (kIntraSideTop | kIntraSideLeft | kIntraSideCorner);
    sads(src, pitch, (sides & kIntraSideTop) ? src - pitch : flat, (sides & kIntraSideLeft) ? left : flat, *dc,
         plane ? ramp : nullptr, bound, out);
}

// ComputeIntraChromaCosts from a slot's one-plane parameters and SADs (the
// Generic and SSE slots).
template <typename Parameters, typename Sads>
void ComposeIntraChromaCosts(Parameters parameters, Sads sads, const uint8_t* cb, const uint8_t* cr, int32_t pitch,
                             uint32_t sides, IntraChromaGathered& g, uint32_t* costs) {
    const bool ramp = (sides & (kIntraSideTop | kIntraSideLeft | kIntraSideCorner)) ==
                      (kIntraSideTop | kIntraSideLeft | kIntraSideCorner);
    for (int m = 0; m < 4; ++m) costs[m] = 0;
    for (int plane = 0; plane < 2; ++plane) {
        const uint8_t* src = plane ? cr : cb;
        parameters(src - pitch, src - 1, pitch, sides, g.left[plane], g.dc[plane], &g.ramp[plane]);
        if (!(sides & kIntraSideLeft))
            for (uint8_t& l : g.left[plane]) l = g.dc[plane][0];
        uint32_t out[4];
        sads(src, pitch, (sides & kIntraSideTop) ? src - pitch : g.left[plane], g.left[plane], g.dc[plane],
             ramp ? &g.ramp[plane] : nullptr, out);
        for (int m = 0; m < 4; ++m) costs[m] += out[m];
    }
    if (!ramp) costs[3] = 0xFFFFFFFFu;
}

// PredictIntraChromaPlanes' checks, the same in every slot.
inline PrimStatus CheckPredictIntraChromaPlanes(int32_t mode, const uint8_t* cbTop, const uint8_t* crTop,
                                                const IntraChromaGathered* gathered, const uint8_t* dst) {
    if (!gathered || !dst || (mode == 2 && (!cbTop || !crTop))) return PRIM_ERR_NULL_POINTER;
    return mode < 0 || mode > 3 ? PRIM_ERR_SIZE : PRIM_OK;
}

// PredictAndCostIntraChromaPlanes' checks, the same in every slot.
inline PrimStatus CheckPredictAndCostIntraChromaPlanes(int32_t mode, const IntraChromaGathered* gathered,
                                                       const uint8_t* cb, const uint8_t* cr, const uint8_t* dst,
                                                       const uint16_t* sads, const int16_t* sums) {
    if (!gathered || !cb || !cr || !dst || !sads || !sums) return PRIM_ERR_NULL_POINTER;
    return mode < 0 || mode > 3 ? PRIM_ERR_SIZE : PRIM_OK;
}

// PredictAndCostIntra16x16's checks, the same in every slot.
inline PrimStatus CheckPredictAndCostIntra16x16(int32_t mode, const IntraLumaGathered* gathered, const uint8_t* src,
                                                const uint8_t* dst, const uint16_t* sads, const int16_t* sums) {
    if (!gathered || !src || !dst || !sads || !sums) return PRIM_ERR_NULL_POINTER;
    return mode < 0 || mode > 3 ? PRIM_ERR_SIZE : PRIM_OK;
}

// The ramp's sample at (x, y), as every slot computes it.
inline uint8_t IntraRampSample(const IntraPlaneRamp& r, int x, int y) {
    const int16_t v = static_cast<int16_t>(static_cast<int16_t>(r.start + r.b * x + r.c * y) >> 5);
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}
