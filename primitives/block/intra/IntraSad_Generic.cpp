// The Generic slot builds the candidates as blocks and costs them with the
// Generic SAD kernels (a row of step 0 for the repeated rows).
#include "block/intra/IntraSad.h"

#include "block/sad/Sad.h"

#include <cstring>

namespace {

// The ramp's rows, 16-bit lanes that add c each row (the same values as
// IntraRampSample), shifted and clipped.
template <int Size>
void RampRows(const IntraPlaneRamp& ramp, uint8_t* dst, int32_t pitch) {
    int16_t lanes[Size];
    for (int x = 0; x < Size; ++x) lanes[x] = static_cast<int16_t>(ramp.start + ramp.b * x);
    // Each row is made in a local array: stores through dst could alias the
    // lanes and keep the compiler from vectorising.
    for (int y = 0; y < Size; ++y, dst += pitch) {
        uint8_t row[Size];
        for (int x = 0; x < Size; ++x) {
            int16_t v = static_cast<int16_t>(lanes[x] >> 5);
            v = v < 0 ? 0 : v;
            v = v > 255 ? 255 : v;
            row[x] = static_cast<uint8_t>(v);
            lanes[x] = static_cast<int16_t>(lanes[x] + ramp.c);
        }
        std::memcpy(dst, row, Size);
    }
}

}  // namespace

// The reference is exact whatever the bound.
PrimStatus ComputeIntra16x16Sads_Generic(const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left,
                                         uint8_t dc, const IntraPlaneRamp* ramp, uint32_t /*bound*/, uint32_t* out) {
    if (!src || !top || !left || !out) return PRIM_ERR_NULL_POINTER;
    uint8_t block[256], flat[16];
    std::memset(flat, dc, sizeof flat);
    ComputeSad16x16_Generic(src, step, top, 0, &out[0], 0);
    for (int y = 0; y < 16; ++y) std::memset(block + 16 * y, left[y], 16);
    ComputeSad16x16_Generic(src, step, block, 16, &out[1], 0);
    ComputeSad16x16_Generic(src, step, flat, 0, &out[2], 0);
    out[3] = 0xFFFFFFFFu;
    if (ramp) {
        RampRows<16>(*ramp, block, 16);
        ComputeSad16x16_Generic(src, step, block, 16, &out[3], 0);
    }
    return PRIM_OK;
}

PrimStatus ComputeIntraChromaSads_Generic(const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left,
                                          const uint8_t* dc, const IntraPlaneRamp* ramp, uint32_t* out) {
    if (!src || !top || !left || !dc || !out) return PRIM_ERR_NULL_POINTER;
    uint8_t block[64];
    ComputeSad8x8_Generic(src, step, top, 0, &out[0], 0);
    for (int y = 0; y < 8; ++y) std::memset(block + 8 * y, left[y], 8);
    ComputeSad8x8_Generic(src, step, block, 8, &out[1], 0);
    for (int y = 0; y < 8; ++y) {
        std::memset(block + 8 * y, dc[(y / 4) * 2], 4);
        std::memset(block + 8 * y + 4, dc[(y / 4) * 2 + 1], 4);
    }
    ComputeSad8x8_Generic(src, step, block, 8, &out[2], 0);
    out[3] = 0xFFFFFFFFu;
    if (ramp) {
        RampRows<8>(*ramp, block, 8);
        ComputeSad8x8_Generic(src, step, block, 8, &out[3], 0);
    }
    return PRIM_OK;
}

PrimStatus ComputeIntra4x4Sads_Generic(const uint8_t* src, int32_t step, const uint8_t* candidates, uint32_t modes,
                                       uint32_t* out) {
    if (!src || !candidates || !out) return PRIM_ERR_NULL_POINTER;
    if (modes >> kIntra4x4Candidates) return PRIM_ERR_SIZE;
    for (uint32_t m = 0; m < kIntra4x4Candidates; ++m)
        if (modes >> m & 1) ComputeSad4x4_Generic(src, step, candidates + 16 * m, 4, &out[m], 0);
    return PRIM_OK;
}

PrimStatus PredictIntraPlane_Generic(const IntraPlaneRamp* ramp, int32_t size, uint8_t* dst) {
    if (!ramp || !dst) return PRIM_ERR_NULL_POINTER;
    if (size != 8 && size != 16) return PRIM_ERR_SIZE;
    if (size == 16) RampRows<16>(*ramp, dst, 16);
    else RampRows<8>(*ramp, dst, 16);
    return PRIM_OK;
}
