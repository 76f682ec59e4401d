#include "block/intra/IntraSad.h"

#include <cstddef>

namespace {

// The SADs of a size x size block; the DC value of (x, y) comes from dcAt.
template <int Size, typename DcAt>
void IntraSads(const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left, DcAt dcAt,
               const IntraPlaneRamp* ramp, uint32_t* out) {
    uint32_t v = 0, h = 0, d = 0, p = 0;
    auto absDiff = [](int a, int b) { return static_cast<uint32_t>(a > b ? a - b : b - a); };
    for (int y = 0; y < Size; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * step;
        for (int x = 0; x < Size; ++x) {
            v += absDiff(row[x], top[x]);
            h += absDiff(row[x], left[y]);
            d += absDiff(row[x], dcAt(x, y));
            if (ramp) p += absDiff(row[x], IntraRampSample(*ramp, x, y));
        }
    }
    out[0] = v;
    out[1] = h;
    out[2] = d;
    out[3] = ramp ? p : 0xFFFFFFFFu;
}

}  // namespace

// The reference is exact whatever the bound.
PrimStatus ComputeIntra16x16Sads_Generic(const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left,
                                         uint8_t dc, const IntraPlaneRamp* ramp, uint32_t /*bound*/, uint32_t* out) {
    if (!src || !top || !left || !out) return PRIM_ERR_NULL_POINTER;
    IntraSads<16>(src, step, top, left, [dc](int, int) { return dc; }, ramp, out);
    return PRIM_OK;
}

PrimStatus ComputeIntraChromaSads_Generic(const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left,
                                          const uint8_t* dc, const IntraPlaneRamp* ramp, uint32_t* out) {
    if (!src || !top || !left || !dc || !out) return PRIM_ERR_NULL_POINTER;
    IntraSads<8>(src, step, top, left, [dc](int x, int y) { return dc[(y / 4) * 2 + x / 4]; }, ramp, out);
    return PRIM_OK;
}

PrimStatus ComputeIntra4x4Sads_Generic(const uint8_t* src, int32_t step, const uint8_t* candidates, uint32_t modes,
                                       uint32_t* out) {
    if (!src || !candidates || !out) return PRIM_ERR_NULL_POINTER;
    if (modes >> kIntra4x4Candidates) return PRIM_ERR_SIZE;
    for (uint32_t m = 0; m < kIntra4x4Candidates; ++m) {
        if (!(modes >> m & 1)) continue;
        const uint8_t* block = candidates + 16 * m;
        uint32_t sad = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int a = src[static_cast<ptrdiff_t>(y) * step + x], b = block[4 * y + x];
                sad += static_cast<uint32_t>(a > b ? a - b : b - a);
            }
        out[m] = sad;
    }
    return PRIM_OK;
}

PrimStatus PredictIntraPlane_Generic(const IntraPlaneRamp* ramp, int32_t size, uint8_t* dst) {
    if (!ramp || !dst) return PRIM_ERR_NULL_POINTER;
    if (size != 8 && size != 16) return PRIM_ERR_SIZE;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) dst[16 * y + x] = IntraRampSample(*ramp, x, y);
    return PRIM_OK;
}
