// Area-averaging downscale: for each destination row the covered source rows
// are added, partly covered ones with their covered fraction, into one
// accumulator row; each destination pixel then takes the weighted sum of the
// columns it covers, times the area factor.
#include "resize/SuperSample.h"

#include "resize/ResizeWorkMemory.h"

#include <cmath>
#include <type_traits>

namespace {

constexpr double kEps = 1e-7;

struct Geometry {
    int32_t n;       // source pixels accumulated per row
    int32_t rows;    // rows of the clipped rectangle
    int32_t w, h;    // result size
    double rx, ry, a;
    int32_t s, c;    // elements per pixel, channels processed
    int32_t mode;
};

template <typename T>
const T* Row(const uint8_t* src, int32_t step, int32_t row) {
    return reinterpret_cast<const T*>(src + static_cast<intptr_t>(row) * step);
}

template <typename T>
void StoreAverage(T* out, double v) {
    if constexpr (std::is_same_v<T, float>) {
        *out = static_cast<float>(v);
    } else {
        *out = static_cast<T>(static_cast<int64_t>(v + 0.5));  // low bits; a true average is in range
    }
}

// One plane or interleaved picture. The walk never reads past the clipped
// rectangle's last row or the accumulator's last pixel: where a result size
// was raised to 1 the span reaches beyond them, and the last row or pixel
// stands in for what lies past it.
template <typename T>
void Average(const SuperSampleOps& ops, const Geometry& g, const uint8_t* src, int32_t srcStep, uint8_t* dst,
             int32_t dstStep, void* accumulator) {
    const bool integerSums = g.mode == SUPERSAMPLE_INTEGRAL && !std::is_same_v<T, float>;
    uint32_t* accI = static_cast<uint32_t*>(accumulator);
    float* accF = static_cast<float*>(accumulator);
    const int32_t elements = g.n * g.s;
    const int32_t ix = static_cast<int32_t>(std::floor(g.rx)), iy = static_cast<int32_t>(std::floor(g.ry));
    const double fx0 = g.rx - ix, fy0 = g.ry - iy;
    const int32_t lastRow = g.rows - 1;
    int32_t cur = 0;  // current source row

    auto clampRow = [&](int32_t r) { return r < lastRow ? r : lastRow; };
    auto addRow = [&](double weight, bool whole) {
        const T* p = Row<T>(src, srcStep, clampRow(cur));
        for (int32_t e = 0; e < g.n; ++e)
            for (int32_t k = 0; k < g.c; ++k) {
                const int32_t i = e * g.s + k;
                accF[i] = static_cast<float>(whole ? accF[i] + static_cast<double>(p[i])
                                                   : accF[i] + static_cast<double>(p[i]) * weight);
            }
    };
    auto addIntegerRows = [&](int32_t count) {
        const int32_t inside = cur + count <= g.rows ? count : (cur < g.rows ? g.rows - cur : 0);
        auto add = [&](const uint8_t* p, int32_t step, int32_t k) {
            if (k < 1) return;
            if constexpr (std::is_same_v<T, uint8_t>) {
                if (g.s == 1) return ops.accumulateU8C1(p, step, g.n, k, accI);
            }
            if constexpr (std::is_same_v<T, uint16_t>) {
                if (g.s == 1) return ops.accumulateU16C1(p, step, g.n, k, accI);
            }
            for (int32_t r = 0; r < k; ++r) {
                const T* row = reinterpret_cast<const T*>(p + static_cast<intptr_t>(r) * step);
                for (int32_t e = 0; e < g.n; ++e)
                    for (int32_t ch = 0; ch < g.c; ++ch) accI[e * g.s + ch] += row[e * g.s + ch];
            }
        };
        add(src + static_cast<intptr_t>(cur < g.rows ? cur : lastRow) * srcStep, srcStep, inside);
        add(src + static_cast<intptr_t>(lastRow) * srcStep, 0, count - inside);  // rows past the rectangle
        cur += count;
    };

    double f = 0.0;
    for (int32_t j = 0; j < g.h; ++j) {
        ops.zero(static_cast<uint8_t*>(accumulator), elements * 4);
        // Vertical pass.
        if (g.mode == SUPERSAMPLE_INTEGRAL) {
            if (integerSums) addIntegerRows(iy);
            else for (int32_t r = 0; r < iy; ++r, ++cur) addRow(1.0, true);
        } else if (g.mode == SUPERSAMPLE_FRACTIONAL_X) {
            for (int32_t r = 0; r < iy; ++r, ++cur) addRow(1.0, true);
        } else if (j == 0) {
            for (int32_t r = 0; r < iy; ++r, ++cur) addRow(1.0, true);
            if (fy0 != 0.0) addRow(fy0, false);
            f = fy0;
        } else {
            const double w = 1.0 - f;
            const double t = g.ry - w;
            const int32_t m = static_cast<int32_t>(std::floor(t + kEps));
            f = t - m;
            // The straddling row's rest; below the tolerance it is dropped,
            // and the walk moves past the row either way.
            if (w > kEps) addRow(w, false);
            ++cur;
            for (int32_t r = 0; r < m; ++r, ++cur) addRow(1.0, true);
            if (f > kEps) addRow(f, false);
        }

        // Horizontal pass and output.
        T* out = reinterpret_cast<T*>(dst + static_cast<intptr_t>(j) * dstStep);
        auto px = [&](int32_t p) { return p < g.n ? p : g.n - 1; };
        for (int32_t k = 0; k < g.c; ++k) {
            int32_t col = 0;
            double fc = 0.0;
            for (int32_t q = 0; q < g.w; ++q) {
                double sum = 0.0;
                if (integerSums) {
                    uint32_t si = 0;
                    for (int32_t p = q * ix; p < q * ix + ix; ++p) si += accI[px(p) * g.s + k];
                    StoreAverage(out + q * g.s + k, static_cast<double>(si) * g.a);
                    continue;
                }
                if (g.mode == SUPERSAMPLE_INTEGRAL || g.mode == SUPERSAMPLE_FRACTIONAL_Y) {
                    for (int32_t p = q * ix; p < q * ix + ix; ++p) sum += accF[px(p) * g.s + k];
                } else if (q == 0) {
                    for (int32_t p = 0; p < ix; ++p) sum += accF[px(p) * g.s + k];
                    sum += fx0 * accF[px(ix) * g.s + k];
                    col = ix;
                    fc = fx0;
                } else {
                    const double w = 1.0 - fc;
                    const double t = g.rx - w;
                    const int32_t m = static_cast<int32_t>(std::floor(t + kEps));
                    fc = t - m;
                    if (w > kEps) sum = w * accF[px(col) * g.s + k];
                    for (int32_t p = col + 1; p <= col + m; ++p) sum += accF[px(p) * g.s + k];
                    col += m + 1;
                    if (fc > kEps) sum += fc * accF[px(col) * g.s + k];
                }
                // The sum is held in a float accumulator before it is scaled.
                StoreAverage(out + q * g.s + k, static_cast<double>(static_cast<float>(sum)) * g.a);
            }
        }
    }
}

// The result size of one direction; -201 when nothing would be left.
PrimStatus ResultSize(int32_t size, double factor, int32_t dstSize, int32_t* out) {
    const double v = size * factor + kEps;
    const int32_t w0 = static_cast<int32_t>(v);
    if (w0 >= dstSize) *out = dstSize;
    else if (w0 >= 1) *out = w0;
    else if (v >= 0.5) *out = 1;
    else return PRIM_ERR_EMPTY_RESULT;
    return PRIM_OK;
}

bool FactorValid(double f) { return f > 0.0 && f <= 1.0; }  // false for NaN

}  // namespace

PrimStatus ResizeSuperSampleWithOps(const SuperSampleOps& ops, RESIZE_PLANE_ARGS, RESIZE_SUPER_TAIL) {
    PrimRect r = srcRect;
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    if (srcWidth < 1 || srcHeight < 1 || r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1) return PRIM_ERR_SIZE;
    if (srcWidth <= r.x || srcHeight <= r.y) return PRIM_WRN_ROI_OUTSIDE;
    if (dstWidth < 1 || dstHeight < 1) return PRIM_ERR_SIZE;
    // A downscale only: factors above 1 (infinity included) would leave no
    // whole source pixel per destination pixel.
    if (!FactorValid(xFactor) || !FactorValid(yFactor)) return PRIM_ERR_SCALE_FACTOR;
    if (dataType < RESIZE_TYPE_U8 || dataType > RESIZE_TYPE_F32) return PRIM_ERR_OUT_OF_RANGE;
    const int32_t planes = !planar ? 1 : layout == RESIZE_LAYOUT_C3 ? 3 : 4;
    if (!planar) {
        const bool fits = layout == RESIZE_LAYOUT_C1   ? channelCount == 1
                          : layout == RESIZE_LAYOUT_C4 ? channelCount == 4
                                                       : (channelCount == 3 || channelCount == 4);
        if (!fits) return PRIM_ERR_SIZE;
    } else {
        for (int32_t k = 0; k < planes; ++k)
            if (!reinterpret_cast<const uint8_t* const*>(src)[k] || !reinterpret_cast<uint8_t* const*>(dst)[k])
                return PRIM_ERR_NULL_POINTER;
    }

    if (r.x + r.width > srcWidth) r.width = srcWidth - r.x;
    if (r.y + r.height > srcHeight) r.height = srcHeight - r.y;
    Geometry g;
    PrimStatus status = ResultSize(r.width, xFactor, dstWidth, &g.w);
    if (status != PRIM_OK) return status;
    status = ResultSize(r.height, yFactor, dstHeight, &g.h);
    if (status != PRIM_OK) return status;
    g.rx = 1.0 / xFactor;
    g.ry = 1.0 / yFactor;
    g.a = xFactor * yFactor;
    g.n = static_cast<int32_t>((g.w + 1) * g.rx) + 1;
    if (g.n > r.width) g.n = r.width;
    g.rows = r.height;
    const bool fracX = g.rx - std::trunc(g.rx) != 0.0, fracY = g.ry - std::trunc(g.ry) != 0.0;
    g.mode = fracX ? (fracY ? SUPERSAMPLE_FRACTIONAL_XY : SUPERSAMPLE_FRACTIONAL_X)
                   : (fracY ? SUPERSAMPLE_FRACTIONAL_Y : SUPERSAMPLE_INTEGRAL);
    const int32_t e = dataType == RESIZE_TYPE_U8 ? 1 : dataType == RESIZE_TYPE_U16 ? 2 : 4;
    g.s = planar || layout == RESIZE_LAYOUT_C1 ? 1 : layout == RESIZE_LAYOUT_C4 ? 4 : channelCount;
    g.c = planar || layout == RESIZE_LAYOUT_C1 ? 1 : layout == RESIZE_LAYOUT_C4 ? 4 : 3;

    // One accumulator row serves every plane, so that a failed allocation
    // leaves every destination plane untouched.
    const int64_t elements = static_cast<int64_t>(g.n) * g.s;
    if (elements * 4 > 0x7fffffff) return PRIM_ERR_NO_MEMORY;
    void* accumulator = g.mode == SUPERSAMPLE_INTEGRAL
                            ? ResizeAllocWork(ops.allocBytes, static_cast<int32_t>(elements * 4))
                            : ResizeAllocWork(ops.alloc32, static_cast<int32_t>(elements));
    if (!accumulator) return PRIM_ERR_NO_MEMORY;
    const intptr_t offset = static_cast<intptr_t>(r.y) * srcStep +
                            static_cast<intptr_t>(r.x) * (planar ? 1 : channelCount) * e;
    for (int32_t k = 0; k < planes; ++k) {
        const uint8_t* s = (planar ? reinterpret_cast<const uint8_t* const*>(src)[k] : src) + offset;
        uint8_t* d = planar ? reinterpret_cast<uint8_t* const*>(dst)[k] : dst;
        switch (dataType) {
            case RESIZE_TYPE_U8: Average<uint8_t>(ops, g, s, srcStep, d, dstStep, accumulator); break;
            case RESIZE_TYPE_U16: Average<uint16_t>(ops, g, s, srcStep, d, dstStep, accumulator); break;
            default: Average<float>(ops, g, s, srcStep, d, dstStep, accumulator); break;
        }
    }
    ResizeFreeWork(accumulator);
    return PRIM_OK;
}

void AccumulateRowsU8C1_Generic(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc) {
    for (int32_t r = 0; r < rows; ++r, src += step)
        for (int32_t i = 0; i < n; ++i) acc[i] += src[i];
}

void AccumulateRowsU16C1_Generic(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc) {
    for (int32_t r = 0; r < rows; ++r, src += step) {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(src);
        for (int32_t i = 0; i < n; ++i) acc[i] += p[i];
    }
}
