// The general resize engine: checks, output size, per-column and per-row
// tables, then a row driver that filters each needed source row once into a
// small ring of row buffers and blends every output row from the ring.
#include "resize/ResizeEngine.h"

#include "resize/ResizeRowKernels.h"
#include "resize/ResizeWorkMemory.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

constexpr double kEps = 1e-7;

// The work arrays of one call; all freed by the destructor.
struct WorkArrays {
    void* blocks[16] = {};
    int32_t count = 0;
    const ResizeGeneralOps& ops;
    explicit WorkArrays(const ResizeGeneralOps& o) : ops(o) {}
    ~WorkArrays() {
        for (int32_t i = count; i-- > 0;) ResizeFreeWork(blocks[i]);
    }
    // n elements; a count beyond any block of the address space fails as
    // the allocator would, instead of wrapping.
    template <typename E>
    E* Get(bool wide, int64_t n) {
        if (n > 0x1fffffff) return nullptr;
        void* p = ResizeAllocWork(wide ? ops.alloc32 : ops.alloc16, static_cast<int32_t>(n));
        if (p) blocks[count++] = p;
        return static_cast<E*>(p);
    }
};

// Tables shared by every plane of a call. Row tables hold source row indices
// relative to the rectangle, so a negative step walks the rows exactly as a
// positive one does.
struct Tables {
    int32_t outWidth = 0, outHeight = 0;
    int32_t* rows = nullptr;     // base source row per output row
    int32_t* xOffsets = nullptr;  // element offset of the base column
    void* yWeights = nullptr;     // linear weights or cubic/Lanczos fractions
    void* xWeights = nullptr;
    float* xLanczos = nullptr;
    float* yLanczos = nullptr;
    void* ring[6] = {};
    int32_t colsLeft = 0, colsRight = 0, rowsAbove = 0, rowsBelow = 0;
    bool enlargeY = false;
};

struct Plane {
    const uint8_t* src;  // first element of the rectangle
    uint8_t* dst;
    int32_t srcStep, dstStep;  // elements
    int32_t channels, pixelStride;  // channels 1: a single-channel row or a plane
};

template <typename T>
const T* SourceRow(const Plane& p, int32_t row) {
    return reinterpret_cast<const T*>(p.src) + static_cast<intptr_t>(row) * p.srcStep;
}
template <typename T>
T* DestRow(const Plane& p, int32_t row) {
    return reinterpret_cast<T*>(p.dst) + static_cast<intptr_t>(row) * p.dstStep;
}

// --- Nearest -------------------------------------------------------------------
template <typename T>
void RunNearest(const Tables& t, const Plane& p) {
    const int32_t n = p.channels == 1 ? 1 : p.channels == 4 ? 4 : 3;
    const int32_t outPixel = p.channels == 1 ? 1 : p.channels == 4 ? 4 : p.pixelStride;
    for (int32_t i = 0; i < t.outHeight; ++i) {
        const T* r = SourceRow<T>(p, t.rows[i]);
        T* out = DestRow<T>(p, i);
        for (int32_t j = 0; j < t.outWidth; ++j)
            for (int32_t c = 0; c < n; ++c) out[j * outPixel + c] = r[t.xOffsets[j] + c];
    }
}

// --- Ring drivers ----------------------------------------------------------------
// filter(row, buffer) filters one source row; blend(i, ring) writes output row i.
template <typename Buf, typename Filter, typename Blend>
void DriveLinear(const Tables& t, Filter filter, Blend blend) {
    Buf* top = static_cast<Buf*>(t.ring[0]);
    Buf* bottom = static_cast<Buf*>(t.ring[1]);
    filter(0, bottom);
    int32_t lastBase = t.rows[0] - 1;
    for (int32_t i = 0; i < t.outHeight; ++i) {
        const int32_t o = t.rows[i];
        if (o > lastBase) {
            std::swap(top, bottom);
            filter(o + 1, bottom);
            if (o > lastBase + 1) filter(o, top);
            lastBase = o;
        }
        blend(i, top, bottom);
    }
}

template <typename Filter, typename Blend>
void DriveCubic(const Tables& t, Filter filter, Blend blend) {
    float* r[4];
    for (int32_t k = 0; k < 4; ++k) r[k] = static_cast<float*>(t.ring[k]);
    const int32_t o0 = t.rows[0];
    filter(o0 - 1, r[1]);
    filter(o0, r[2]);
    filter(o0 + 1, r[3]);
    int32_t lastBase = o0 - 1;
    for (int32_t i = 0; i < t.outHeight; ++i) {
        const int32_t o = t.rows[i];
        if (o > lastBase) {
            float* free0 = r[0];
            r[0] = r[1], r[1] = r[2], r[2] = r[3], r[3] = free0;
            filter(o + 2, r[3]);
            if (o >= lastBase + 2) {
                float* f = r[0];
                r[0] = r[1], r[1] = r[2], r[2] = f;
                filter(o + 1, r[2]);
            }
            if (o >= lastBase + 3) {
                std::swap(r[0], r[1]);
                filter(o, r[1]);
            }
            if (o >= lastBase + 4) filter(o - 1, r[0]);
            lastBase = o;
        }
        blend(i, r);
    }
}

// Rotates the first k ring entries down by one (entry 0 moves to k - 1).
inline void Rotate(float** r, int32_t k) {
    float* first = r[0];
    for (int32_t j = 0; j + 1 < k; ++j) r[j] = r[j + 1];
    r[k - 1] = first;
}

template <typename Filter, typename Blend>
void DriveLanczos(const Tables& t, size_t rowBytes, Filter filter, Blend blend) {
    float* r[6];
    for (int32_t k = 0; k < 6; ++k) r[k] = static_cast<float*>(t.ring[k]);
    auto copy = [&](float* to, const float* from) { std::memcpy(to, from, rowBytes); };
    const int32_t o0 = t.rows[0];
    const int32_t last = t.rowsBelow - 1;
    filter(o0, r[3]);
    if (t.rowsBelow >= 2) filter(o0 + 1, r[4]); else copy(r[4], r[3]);
    if (t.rowsBelow >= 3) filter(o0 + 2, r[5]); else copy(r[5], r[4]);
    if (t.rowsAbove >= 1) filter(o0 - 1, r[2]); else copy(r[2], r[3]);
    if (t.rowsAbove >= 2) filter(o0 - 2, r[1]); else copy(r[1], r[2]);
    auto clampLast = [&](int32_t row) { return row < last ? row : last; };
    int32_t lastBase = o0 - 1;
    for (int32_t i = 0; i < t.outHeight; ++i) {
        const int32_t o = t.rows[i];
        if (o > lastBase) {
            Rotate(r, 6);
            if (t.enlargeY) {
                if (o < t.rowsBelow - 3) filter(o + 3, r[5]); else copy(r[5], r[4]);
            } else {
                filter(clampLast(o + 3), r[5]);
                if (o >= lastBase + 2) { Rotate(r, 5); filter(clampLast(o + 2), r[4]); }
                if (o >= lastBase + 3) { Rotate(r, 4); filter(clampLast(o + 1), r[3]); }
                if (o >= lastBase + 4) { Rotate(r, 3); filter(o, r[2]); }
                if (o >= lastBase + 5) { Rotate(r, 2); filter(o - 1, r[1]); }
                if (o >= lastBase + 6) filter(o - 2, r[0]);
            }
            lastBase = o;
        }
        blend(i, r);
    }
}

// --- One plane (or one interleaved picture) --------------------------------------
template <typename T>
void RunLinear(const ResizeGeneralOps& ops, const Tables& t, const Plane& p) {
    const int32_t n = p.channels == 1 ? 1 : p.channels == 4 ? 4 : 3;
    const int32_t tap = p.channels == 1 ? 1 : p.channels == 4 ? 4 : p.pixelStride;
    const bool threeOfFour = p.channels != 1 && p.pixelStride != p.channels;
    const int32_t count = threeOfFour ? t.outWidth : t.outWidth * n;
    if constexpr (std::is_same_v<T, float>) {
        const float* xw = static_cast<const float*>(t.xWeights);
        const float* yw = static_cast<const float*>(t.yWeights);
        DriveLinear<float>(
            t, [&](int32_t row, float* b) { LinearHorF32(SourceRow<T>(p, row), t.outWidth, tap, n, t.xOffsets, xw, b); },
            [&](int32_t i, const float* r0, const float* r1) {
                if (threeOfFour) LinearVerF32<true>(DestRow<T>(p, i), count, yw[i], r0, r1);
                else LinearVerF32<false>(DestRow<T>(p, i), count, yw[i], r0, r1);
            });
    } else {
        const uint16_t* xw = static_cast<const uint16_t*>(t.xWeights);
        const uint16_t* yw = static_cast<const uint16_t*>(t.yWeights);
        const bool encoderPath = std::is_same_v<T, uint8_t> && n == 1;
        DriveLinear<uint16_t>(
            t,
            [&](int32_t row, uint16_t* b) {
                const T* s = SourceRow<T>(p, row);
                if constexpr (std::is_same_v<T, uint8_t>) {
                    if (encoderPath) return ops.linearHorC1U8(s, t.outWidth, t.xOffsets, xw, b);
                }
                LinearHorInt(s, t.outWidth, tap, n, t.xOffsets, xw, b);
            },
            [&](int32_t i, const uint16_t* r0, const uint16_t* r1) {
                T* out = DestRow<T>(p, i);
                if constexpr (std::is_same_v<T, uint8_t>) {
                    if (!threeOfFour) return ops.linearVerU8(out, count, yw[i], r0, r1);
                }
                if (threeOfFour) LinearVerInt<T, true>(out, count, yw[i], r0, r1);
                else LinearVerInt<T, false>(out, count, yw[i], r0, r1);
            });
    }
}

template <typename T>
void RunCubic(const Tables& t, const Plane& p) {
    const int32_t n = p.channels == 1 ? 1 : p.channels == 4 ? 4 : 3;
    const int32_t tap = p.channels == 1 ? 1 : p.channels == 4 ? 4 : p.pixelStride;
    const bool threeOfFour = p.channels != 1 && p.pixelStride != p.channels;
    const int32_t count = threeOfFour ? t.outWidth : t.outWidth * n;
    const float* xf = static_cast<const float*>(t.xWeights);
    const float* yf = static_cast<const float*>(t.yWeights);
    DriveCubic(
        t, [&](int32_t row, float* b) { CubicHor(SourceRow<T>(p, row), t.outWidth, tap, n, t.xOffsets, xf, b); },
        [&](int32_t i, float* const* r) {
            if (threeOfFour) CubicVer<T, true>(DestRow<T>(p, i), count, yf[i], r[0], r[1], r[2], r[3]);
            else CubicVer<T, false>(DestRow<T>(p, i), count, yf[i], r[0], r[1], r[2], r[3]);
        });
}

template <typename T>
void RunLanczos(const Tables& t, const Plane& p) {
    const int32_t n = p.channels == 1 ? 1 : p.channels == 4 ? 4 : 3;
    const int32_t tap = p.channels == 1 ? 1 : p.channels == 4 ? 4 : p.pixelStride;
    const bool threeOfFour = p.channels != 1 && p.pixelStride != p.channels;
    const int32_t count = threeOfFour ? t.outWidth : t.outWidth * n;
    DriveLanczos(
        t, sizeof(float) * t.outWidth * n,
        [&](int32_t row, float* b) {
            LanczosHor(SourceRow<T>(p, row), tap, n, t.xOffsets, t.xLanczos, b, t.outWidth, t.colsLeft, t.colsRight);
        },
        [&](int32_t i, float* const* r) {
            if (threeOfFour) LanczosVer<T, true>(DestRow<T>(p, i), count, t.yLanczos + 6 * i, r);
            else LanczosVer<T, false>(DestRow<T>(p, i), count, t.yLanczos + 6 * i, r);
        });
}

template <typename T>
void RunPlane(const ResizeGeneralOps& ops, int32_t interpolation, const Tables& t, const Plane& p) {
    switch (interpolation) {
        case RESIZE_NEAREST: return RunNearest<T>(t, p);
        case RESIZE_LINEAR: return RunLinear<T>(ops, t, p);
        case RESIZE_CUBIC: return RunCubic<T>(t, p);
        default: return RunLanczos<T>(t, p);
    }
}

// Output size and step of one direction. A size at or above the destination's
// is settled in double precision, so huge factors never reach an integer
// conversion.
PrimStatus OutputSize(int32_t size, double factor, int32_t dstSize, bool nearest, bool ratio, int32_t* out,
                      double* step) {
    if (ratio) {
        const double s = size * factor;
        if (s + kEps >= dstSize) {
            *out = dstSize;
        } else {
            *out = static_cast<int32_t>(s + kEps);
            if (*out < 1) {
                if (s + kEps < 0.5) return PRIM_ERR_EMPTY_RESULT;
                *out = 1;
            }
        }
        *step = nearest ? 1.0 / factor : (s <= 1.0 ? 0.0 : (size - 1) / (s - 1.0));
    } else {
        const double v = (nearest ? size : size - 1) / factor + kEps;
        if (v < dstSize - 1) {
            *out = static_cast<int32_t>(v) + (nearest ? 0 : 1);
            if (*out < 1) *out = 1;
        } else {
            *out = dstSize;
        }
        *step = factor;
    }
    return PRIM_OK;
}

bool LayoutServed(int32_t planar, int32_t channels, int32_t pixelStride) {
    if (planar) return true;
    return (channels == 1 && pixelStride == 1) || (channels == 3 && (pixelStride == 3 || pixelStride == 4)) ||
           (channels == 4 && pixelStride == 4);
}

}  // namespace

PrimStatus ResizeGeneralWithOps(const ResizeGeneralOps& ops, RESIZE_PLANE_ARGS, RESIZE_GENERAL_TAIL) {
    PrimRect r = srcRect;
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    if (srcWidth <= 0 || srcHeight <= 0 || r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0) return PRIM_ERR_SIZE;
    if (srcWidth <= r.x || srcHeight <= r.y) return PRIM_WRN_ROI_OUTSIDE;
    if (dstWidth <= 0 || dstHeight <= 0) return PRIM_ERR_SIZE;
    // Infinite factors would make the scaled size infinite: refused like NaN.
    if (!(xFactor > 0.0) || !(yFactor > 0.0) || std::isinf(xFactor) || std::isinf(yFactor))
        return PRIM_ERR_SCALE_FACTOR;
    if (interpolation != RESIZE_NEAREST && interpolation != RESIZE_LINEAR && interpolation != RESIZE_CUBIC &&
        interpolation != RESIZE_LANCZOS)
        return PRIM_ERR_INTERPOLATION;
    if (dataType < RESIZE_TYPE_U8 || dataType > RESIZE_TYPE_F32) return PRIM_ERR_OUT_OF_RANGE;
    if (!LayoutServed(planar, channels, pixelStride)) return PRIM_ERR_SIZE;
    // The tables assume positions from the rectangle's first row and column.
    if (xShift != 0.0 || yShift != 0.0) return PRIM_ERR_OUT_OF_RANGE;
    const int32_t planes = planar ? (channels == 3 ? 3 : 4) : 1;
    const uint8_t* const* srcPlanes = reinterpret_cast<const uint8_t* const*>(src);
    uint8_t* const* dstPlanes = reinterpret_cast<uint8_t* const*>(dst);
    if (planar)
        for (int32_t k = 0; k < planes; ++k)
            if (!srcPlanes[k] || !dstPlanes[k]) return PRIM_ERR_NULL_POINTER;

    // Small pictures fall back to interpolations with fewer taps.
    if ((srcWidth < 8 || srcHeight < 8) && interpolation == RESIZE_LANCZOS) interpolation = RESIZE_CUBIC;
    if ((srcWidth < 4 || srcHeight < 4) && interpolation == RESIZE_CUBIC) interpolation = RESIZE_LINEAR;
    if (srcWidth < 2 || srcHeight < 2) interpolation = RESIZE_NEAREST;

    if (r.x + r.width > srcWidth) r.width = srcWidth - r.x;
    if (r.y + r.height > srcHeight) r.height = srcHeight - r.y;

    const bool nearest = interpolation == RESIZE_NEAREST;
    Tables t;
    double xStep = 0, yStep = 0;
    PrimStatus status = OutputSize(r.width, xFactor, dstWidth, nearest, factorIsRatio == 1, &t.outWidth, &xStep);
    if (status != PRIM_OK) return status;
    status = OutputSize(r.height, yFactor, dstHeight, nearest, factorIsRatio == 1, &t.outHeight, &yStep);
    if (status != PRIM_OK) return status;
    const double xStart = nearest ? 0.5 * xStep : 0.0;
    const double yStart = nearest ? 0.5 * yStep : 0.0;

    const int32_t elementShift = dataType == RESIZE_TYPE_U8 ? 0 : dataType == RESIZE_TYPE_U16 ? 1 : 2;
    const int32_t elementSize = 1 << elementShift;
    const int32_t xStride = (planar || channels == 1) ? 1 : pixelStride;
    const intptr_t srcOffset = static_cast<intptr_t>(r.y) * srcStep + static_cast<intptr_t>(r.x) * xStride * elementSize;
    const int32_t lastRow = srcHeight - r.y - 1, lastCol = srcWidth - r.x - 1;

    WorkArrays work(ops);
    const int32_t w = t.outWidth, h = t.outHeight;
    t.rows = work.Get<int32_t>(true, h);
    if (!t.rows) return PRIM_ERR_NO_MEMORY;
    t.xOffsets = work.Get<int32_t>(true, w);
    if (!t.xOffsets) return PRIM_ERR_NO_MEMORY;

    // Positions are accumulated by repeated addition; the results depend on it.
    const bool fixedPoint = interpolation == RESIZE_LINEAR && dataType != RESIZE_TYPE_F32;
    if (interpolation == RESIZE_LINEAR) {
        t.yWeights = fixedPoint ? work.Get<void>(false, h) : work.Get<void>(true, h);
        if (!t.yWeights) return PRIM_ERR_NO_MEMORY;
        t.xWeights = fixedPoint ? work.Get<void>(false, 2 * int64_t(w)) : work.Get<void>(true, w);
        if (!t.xWeights) return PRIM_ERR_NO_MEMORY;
    } else if (interpolation != RESIZE_NEAREST) {
        t.yWeights = work.Get<void>(true, h);
        if (!t.yWeights) return PRIM_ERR_NO_MEMORY;
        t.xWeights = work.Get<void>(true, w);
        if (!t.xWeights) return PRIM_ERR_NO_MEMORY;
    }
    if (interpolation == RESIZE_LANCZOS) {
        t.xLanczos = work.Get<float>(true, 6 * int64_t(w));
        if (!t.xLanczos) return PRIM_ERR_NO_MEMORY;
        t.yLanczos = work.Get<float>(true, 6 * int64_t(h));
        if (!t.yLanczos) return PRIM_ERR_NO_MEMORY;
    }

    // One direction's table: base index, and the weight or fraction.
    auto fill = [&](int32_t count, double start, double step, int32_t last, int32_t picSize, int32_t origin,
                    int32_t* base, void* weights, int32_t weightStride) {
        double pos = start;
        for (int32_t k = 0; k < count; ++k, pos += step) {
            int32_t i = static_cast<int32_t>(pos + kEps);
            switch (interpolation) {
                case RESIZE_NEAREST:
                    // A size raised to 1 can put the centre past the picture.
                    if (i > last) i = last;
                    break;
                case RESIZE_LINEAR:
                    if (fixedPoint) {
                        uint16_t* wt = static_cast<uint16_t*>(weights) + weightStride * k;
                        uint16_t w1;
                        if (i == last) {
                            i -= 1;
                            w1 = 16384;
                        } else {
                            w1 = static_cast<uint16_t>(static_cast<int32_t>((pos - i) * 16384 + kEps));
                        }
                        if (weightStride == 2) {
                            wt[0] = static_cast<uint16_t>(16384 - w1);
                            wt[1] = w1;
                        } else {
                            wt[0] = w1;
                        }
                    } else {
                        float* wt = static_cast<float*>(weights) + k;
                        if (i == last) {
                            i -= 1;
                            *wt = 1.0f;
                        } else {
                            *wt = static_cast<float>(pos - i);
                        }
                    }
                    break;
                case RESIZE_CUBIC: {
                    float* wt = static_cast<float*>(weights) + k;
                    const int32_t inPicture = origin + i;
                    if (inPicture == picSize - 1) {
                        i -= 2;
                        *wt = 2.0f;
                    } else {
                        if (inPicture == 0) i += 1;
                        else if (inPicture == picSize - 2) i -= 1;
                        *wt = static_cast<float>(pos - i);
                    }
                    break;
                }
                default:
                    static_cast<float*>(weights)[k] = static_cast<float>(pos - i);
                    break;
            }
            base[k] = i;
        }
    };
    fill(h, yStart, yStep, lastRow, srcHeight, r.y, t.rows, t.yWeights, 1);
    fill(w, xStart, xStep, lastCol, srcWidth, r.x, t.xOffsets, t.xWeights, 2);
    if (xStride != 1)
        for (int32_t j = 0; j < w; ++j) t.xOffsets[j] *= xStride;
    if (interpolation == RESIZE_LANCZOS) {
        ops.lanczosWeights(static_cast<const float*>(t.xWeights), w, t.xLanczos);
        ops.lanczosWeights(static_cast<const float*>(t.yWeights), h, t.yLanczos);
        t.enlargeY = factorIsRatio == 1 ? yFactor >= 1.0 : yFactor < 1.0;
    }
    t.colsLeft = r.x;
    t.colsRight = srcWidth - r.x;
    t.rowsAbove = r.y;
    t.rowsBelow = srcHeight - r.y;

    if (!nearest) {
        const int32_t ringCount = interpolation == RESIZE_LINEAR ? 2 : interpolation == RESIZE_CUBIC ? 4 : 6;
        const int64_t ringElements = (planar || channels == 1) ? w + int64_t(4) : channels == 3 ? 3 * int64_t(w) + 12 : 4 * int64_t(w) + 16;
        for (int32_t k = 0; k < ringCount; ++k) {
            t.ring[k] = work.Get<void>(!fixedPoint, ringElements);
            if (!t.ring[k]) return PRIM_ERR_NO_MEMORY;
        }
    }

    for (int32_t k = 0; k < planes; ++k) {
        Plane p;
        p.src = (planar ? srcPlanes[k] : src) + srcOffset;
        p.dst = planar ? dstPlanes[k] : dst;
        p.srcStep = srcStep >> elementShift;
        p.dstStep = dstStep >> elementShift;
        p.channels = planar ? 1 : channels;
        p.pixelStride = planar ? 1 : pixelStride;
        switch (dataType) {
            case RESIZE_TYPE_U8: RunPlane<uint8_t>(ops, interpolation, t, p); break;
            case RESIZE_TYPE_U16: RunPlane<uint16_t>(ops, interpolation, t, p); break;
            default: RunPlane<float>(ops, interpolation, t, p); break;
        }
    }
    return PRIM_OK;
}

void ResizeLinearHorC1U8_Generic(const uint8_t* src, int32_t count, const int32_t* xOffsets, const uint16_t* xWeights,
                                 uint16_t* buffer) {
    LinearHorInt<uint8_t>(src, count, 1, 1, xOffsets, xWeights, buffer);
}

void ResizeLinearVerU8_Generic(uint8_t* dst, int32_t count, uint32_t wy, const uint16_t* row0, const uint16_t* row1) {
    LinearVerInt<uint8_t, false>(dst, count, wy, row0, row1);
}
