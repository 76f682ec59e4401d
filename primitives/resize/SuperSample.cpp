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

// Exact, and without the slow unsigned conversion of the 32-bit target.
inline double UnsignedToDouble(uint32_t u) {
    return static_cast<double>(static_cast<int32_t>(u ^ 0x80000000u)) + 2147483648.0;
}

template <typename T>
void StoreAverage(T* out, double v) {
    if constexpr (std::is_same_v<T, float>) {
        *out = static_cast<float>(v);
    } else {
        // Truncated to 32 unsigned bits, low bits stored (a true average is in
        // range); sums are below 2^32, so v + 0.5 is too.
        const double r = v + 0.5;
        const uint32_t u = r < 2147483648.0 ? static_cast<uint32_t>(static_cast<int32_t>(r))
                                            : static_cast<uint32_t>(static_cast<int32_t>(r - 2147483648.0)) + 0x80000000u;
        *out = static_cast<T>(u);
    }
}

// Integer column sums of whole pixels, every pixel inside the accumulator.
template <typename T>
void IntegerRow(const SuperSampleOps& ops, const uint32_t* acc, int32_t s, int32_t c, int32_t w, int32_t ix, int32_t iy,
                double area, T* out) {
    int32_t q = 0;
    if constexpr (std::is_same_v<T, uint8_t>) {
        // Sums of ix * iy samples up to 255 stay below 2^31 here.
        if (ops.integerRowU8C1 && s == 1 && static_cast<int64_t>(ix) * iy <= 8421504)
            q = ops.integerRowU8C1(acc, w, ix, area, out);
    }
    acc += q * ix * s;
    out += q * s;
    for (; q < w; ++q, acc += ix * s, out += s)
        for (int32_t k = 0; k < c; ++k) {
            uint32_t sum = 0;
            for (int32_t p = 0; p < ix; ++p) sum += acc[p * s + k];
            StoreAverage(out + k, UnsignedToDouble(sum) * area);
        }
}

// The horizontal pass as the SIMD slots round it: running sums in single
// precision after every addition, weighted pixels as fl(a w), and in the runs
// of 11 or more whole pixels of one-channel rows the order of two 4-lane
// partial sums.
float WholeRun(const float* acc, int32_t n, int32_t s, int32_t k, float t, int32_t j, int32_t length, bool lanes) {
    auto a = [&](int32_t p) { return acc[(p < n ? p : n - 1) * s + k]; };
    if (!lanes || length < 11) {
        for (int32_t i = 0; i < length; ++i) t += a(j + i);
        return t;
    }
    const int32_t peel = (4 - j % 4) % 4;
    int32_t i = j;
    for (; i < j + peel; ++i) t += a(i);
    float P[4] = {t, 0, 0, 0}, Q[4] = {0, 0, 0, 0};
    const int32_t blocks = (length - peel) / 8;
    for (int32_t b = 0; b < blocks; ++b, i += 8)
        for (int32_t l = 0; l < 4; ++l) P[l] += a(i + l), Q[l] += a(i + 4 + l);
    float C[4];
    for (int32_t l = 0; l < 4; ++l) C[l] = P[l] + Q[l];
    t = (C[0] + C[2]) + (C[1] + C[3]);
    for (; i < j + length; ++i) t += a(i);
    return t;
}

template <typename T>
void SimdRoundedRow(const Geometry& g, const float* acc, int32_t ix, double fx0, int32_t vectorBegin,
                    int32_t vectorEnd, T* out) {
    const bool oneChannel = g.s == 1;
    const double areaF = static_cast<float>(g.a);
    auto a = [&](int32_t p, int32_t k) { return static_cast<double>(acc[(p < g.n ? p : g.n - 1) * g.s + k]); };
    for (int32_t k = 0; k < g.c; ++k) {
        int32_t col = 0;
        double fc = 0.0;
        for (int32_t q = 0; q < g.w; ++q) {
            float t = 0.0f;
            if (g.mode == SUPERSAMPLE_INTEGRAL || g.mode == SUPERSAMPLE_FRACTIONAL_Y) {
                const bool lanes = oneChannel && g.mode == SUPERSAMPLE_INTEGRAL && std::is_same_v<T, float>;
                t = WholeRun(acc, g.n, g.s, k, 0.0f, q * ix, ix, lanes);
            } else if (q == 0) {
                t = WholeRun(acc, g.n, g.s, k, 0.0f, 0, ix, oneChannel);
                t += static_cast<float>(a(ix, k) * fx0);
                col = ix;
                fc = fx0;
            } else {
                const double w = 1.0 - fc;
                const double rest = g.rx - w;
                const int32_t m = static_cast<int32_t>(std::floor(rest + kEps));
                fc = rest - m;
                if (w > kEps) t = static_cast<float>(a(col, k) * w);
                t = WholeRun(acc, g.n, g.s, k, t, col + 1, m, oneChannel);
                col += m + 1;
                if (fc > kEps) t += static_cast<float>(a(col, k) * fc);
            }
            const int32_t e = q * g.s + k;
            const bool vector = e >= vectorBegin && e < vectorEnd;
            StoreAverage(out + e, static_cast<double>(t) * (vector ? areaF : g.a));
        }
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
    // Float C1 and C4 pictures run their element loops in vector sections
    // (blocks of 8 from the first 16-byte boundary, from 11 elements on);
    // in the SIMD slots those blocks multiply by the weight rounded to float.
    const bool vectorLoops = ops.simdRounding && std::is_same_v<T, float> && g.s == g.c;
    const int32_t weightedVectorEnd = vectorLoops && elements >= 11 ? elements / 8 * 8 : 0;
    auto addRow = [&](double weight, bool whole) {
        const T* p = Row<T>(src, srcStep, clampRow(cur));
        const double weightF = static_cast<float>(weight);
        for (int32_t e = 0; e < g.n; ++e)
            for (int32_t k = 0; k < g.c; ++k) {
                const int32_t i = e * g.s + k;
                const double x = p[i];
                if (whole) accF[i] = static_cast<float>(accF[i] + x);
                else if (!ops.simdRounding) accF[i] = static_cast<float>(accF[i] + x * weight);
                else accF[i] = accF[i] + static_cast<float>(x * (i < weightedVectorEnd ? weightF : weight));
            }
    };
    // The SIMD slots' one-channel float kernel sums its last N mod 16 columns
    // over all the rows in double precision and rounds them once.
    auto addWholeFloatRows = [&](int32_t count) {
        const int32_t tail = ops.f32KernelTailInDouble && std::is_same_v<T, float> && g.s == 1 ? g.n / 16 * 16 : g.n;
        for (int32_t r = 0; r < count; ++r) {
            const T* p = Row<T>(src, srcStep, clampRow(cur + r));
            for (int32_t e = 0; e < tail; ++e)
                for (int32_t k = 0; k < g.c; ++k) accF[e * g.s + k] = static_cast<float>(accF[e * g.s + k] + double(p[e * g.s + k]));
        }
        for (int32_t e = tail; e < g.n; ++e) {
            double sum = 0.0;
            for (int32_t r = 0; r < count; ++r) sum += Row<T>(src, srcStep, clampRow(cur + r))[e];
            accF[e] = static_cast<float>(sum);
        }
        cur += count;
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
            else addWholeFloatRows(iy);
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
        const bool wholeInside = static_cast<int64_t>(g.w) * ix <= g.n;
        // Float outputs of C1 and C4 rows in the SIMD slots: the vector blocks
        // multiply by the area factor rounded to float.
        int32_t outVectorBegin = 0, outVectorEnd = 0;
        const uintptr_t address = reinterpret_cast<uintptr_t>(out);
        if (vectorLoops && g.w * g.s >= 11 && address % 4 == 0) {
            outVectorBegin = static_cast<int32_t>((16 - address % 16) % 16 / 4);
            outVectorEnd = outVectorBegin + (g.w * g.s - outVectorBegin) / 8 * 8;
        }
        if (integerSums && wholeInside) {
            IntegerRow(ops, accI, g.s, g.c, g.w, ix, iy, g.a, out);
            continue;
        }
        if (ops.simdRounding && !integerSums) {
            SimdRoundedRow(g, accF, ix, fx0, outVectorBegin, outVectorEnd, out);
            continue;
        }
        for (int32_t k = 0; k < g.c; ++k) {
            int32_t col = 0;
            double fc = 0.0;
            for (int32_t q = 0; q < g.w; ++q) {
                double sum = 0.0;
                if (integerSums) {
                    uint32_t si = 0;
                    for (int32_t p = q * ix; p < q * ix + ix; ++p) si += accI[px(p) * g.s + k];
                    StoreAverage(out + q * g.s + k, UnsignedToDouble(si) * g.a);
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
