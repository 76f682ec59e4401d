#include "InputConversion.h"

#include <cstring>
#include <initializer_list>

namespace {

inline BYTE Clamp(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline BYTE LumaOf(int r, int g, int b) { return static_cast<BYTE>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
inline BYTE BlueDifferenceOf(int r, int g, int b) { return Clamp(((112 * b - 74 * g - 38 * r + 128) >> 8) + 128); }
inline BYTE RedDifferenceOf(int r, int g, int b) { return Clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

// A plane of the work picture (or a scratch plane) and its size.
struct Plane {
    BYTE* data;
    LONG pitch;
    LONG width;   // up to the aligned size
    LONG height;
    BYTE* Row(LONG r) const { return data + static_cast<ptrdiff_t>(r) * pitch; }
};

// The picture covers columns [0, filledWidth) of the rows 0, step, 2 step, ...
// below filledRows: those rows are continued with their last sample, and the
// rows from filledRows on repeat the row `step` above.
void PadPlane(const Plane& p, LONG filledWidth, LONG filledRows, LONG step) {
    if (filledWidth < 1 || filledRows < 1) return;
    if (filledWidth < p.width)
        for (LONG r = 0; r < filledRows && r < p.height; r += step) {
            BYTE* row = p.Row(r);
            std::memset(row + filledWidth, row[filledWidth - 1], static_cast<size_t>(p.width - filledWidth));
        }
    for (LONG r = filledRows; r < p.height; ++r)
        if (r >= step) std::memcpy(p.Row(r), p.Row(r - step), static_cast<size_t>(p.width));
}

struct Geometry {
    LONG width, height, alignedWidth, alignedHeight;
    bool evenRows;
    Plane y, u, v;  // the destination planes
};

Geometry GeometryOf(const FrameRingSlot& s) {
    Geometry g;
    g.width = s.iWidth;
    g.height = s.iHeight < 0 ? -s.iHeight : s.iHeight;
    g.alignedWidth = s.iAlignedWidth;
    g.alignedHeight = s.iAlignedHeight < 0 ? -s.iAlignedHeight : s.iAlignedHeight;
    g.evenRows = s.bSuperCompression != 0;
    g.y = {s.pDst[0], g.alignedWidth, g.alignedWidth, g.alignedHeight};
    g.u = {s.pDst[1], g.alignedWidth / 2, g.alignedWidth / 2, g.alignedHeight / 2};
    g.v = {s.pDst[2], g.alignedWidth / 2, g.alignedWidth / 2, g.alignedHeight / 2};
    return g;
}

// RGB24 and RGB32: the matrix at full resolution into Y and two scratch
// planes, padding, then 2 x 2 (or, in even-rows mode, 2 x 1) chroma averages.
// The block-wise variant converts whole groups of four pixels and honours
// the even-rows mode; the plain one converts every column.
void ConvertRgb(const FrameRingSlot& s, const BYTE* data, bool blockwise) {
    Geometry g = GeometryOf(s);
    const LONG bytesPerPixel = s.eFormat == INPUT_RGB24 ? 3 : 4;
    const LONG columns = blockwise ? (g.width & ~3) : g.width;
    const bool evenRows = blockwise && g.evenRows;
    const LONG step = evenRows ? 2 : 1;
    const LONG rows = evenRows ? (g.height / 2) * 2 : g.height;
    const Plane fullU = {s.pScratch[0], g.alignedWidth, g.alignedWidth, g.alignedHeight};
    const Plane fullV = {s.pScratch[1], g.alignedWidth, g.alignedWidth, g.alignedHeight};
    // A bottom-up picture (positive height) starts with its last row.
    const bool bottomUp = s.iSignedHeight >= 0;
    for (LONG r = 0; r < rows; r += step) {
        const LONG sourceRow = bottomUp ? g.height - 1 - r : r;
        const BYTE* src = data + static_cast<ptrdiff_t>(sourceRow) * s.iSrcStride;
        BYTE* y = g.y.Row(r);
        BYTE* u = fullU.Row(r);
        BYTE* v = fullV.Row(r);
        for (LONG x = 0; x < columns; ++x, src += bytesPerPixel) {
            const int b = src[0], gr = src[1], rd = src[2];
            y[x] = LumaOf(rd, gr, b);
            u[x] = BlueDifferenceOf(rd, gr, b);
            v[x] = RedDifferenceOf(rd, gr, b);
        }
    }
    for (const Plane& p : {g.y, fullU, fullV}) PadPlane(p, columns, rows, step);
    for (LONG r = 0; r < g.u.height; ++r) {
        const BYTE* u0 = fullU.Row(2 * r);
        const BYTE* v0 = fullV.Row(2 * r);
        BYTE* u = g.u.Row(r);
        BYTE* v = g.v.Row(r);
        if (evenRows) {
            for (LONG x = 0; x < g.u.width; ++x) {
                u[x] = static_cast<BYTE>((u0[2 * x] + u0[2 * x + 1] + 1) >> 1);
                v[x] = static_cast<BYTE>((v0[2 * x] + v0[2 * x + 1] + 1) >> 1);
            }
            continue;
        }
        const BYTE* u1 = u0 + fullU.pitch;
        const BYTE* v1 = v0 + fullV.pitch;
        for (LONG x = 0; x < g.u.width; ++x) {
            u[x] = static_cast<BYTE>((u0[2 * x] + u0[2 * x + 1] + u1[2 * x] + u1[2 * x + 1] + 1) >> 2);
            v[x] = static_cast<BYTE>((v0[2 * x] + v0[2 * x + 1] + v1[2 * x] + v1[2 * x + 1] + 1) >> 2);
        }
    }
}

// YUY2 and UYVY: row pairs, the chroma of a pair the truncating average of
// its two rows; in even-rows mode only the first row of each pair.
void ConvertPacked(const FrameRingSlot& s, const BYTE* data) {
    Geometry g = GeometryOf(s);
    const bool yuy2 = s.eFormat == INPUT_YUY2;
    const int y0At = yuy2 ? 0 : 1, uAt = yuy2 ? 1 : 0, y1At = yuy2 ? 2 : 3, vAt = yuy2 ? 3 : 2;
    const LONG pairs = g.height / 2, pixelPairs = g.width / 2;
    for (LONG r = 0; r < pairs; ++r) {
        const BYTE* top = data + static_cast<ptrdiff_t>(2 * r) * s.iSrcStride;
        const BYTE* bottom = top + s.iSrcStride;
        BYTE* yTop = g.y.Row(2 * r);
        BYTE* yBottom = g.y.Row(2 * r + 1);
        BYTE* u = g.u.Row(r);
        BYTE* v = g.v.Row(r);
        for (LONG x = 0; x < pixelPairs; ++x) {
            const BYTE* t = top + 4 * x;
            yTop[2 * x] = t[y0At];
            yTop[2 * x + 1] = t[y1At];
            if (g.evenRows) {
                u[x] = t[uAt];
                v[x] = t[vAt];
                continue;
            }
            const BYTE* b = bottom + 4 * x;
            yBottom[2 * x] = b[y0At];
            yBottom[2 * x + 1] = b[y1At];
            u[x] = static_cast<BYTE>((t[uAt] + b[uAt]) >> 1);
            v[x] = static_cast<BYTE>((t[vAt] + b[vAt]) >> 1);
        }
    }
    PadPlane(g.y, 2 * pixelPairs, 2 * pairs, g.evenRows ? 2 : 1);
    PadPlane(g.u, pixelPairs, pairs, 1);
    PadPlane(g.v, pixelPairs, pairs, 1);
}

// I420/IYUV and YV12 (U and V swapped), and NV12 (its second plane split):
// row pairs copied; in even-rows mode only the even luma and chroma rows.
void ConvertPlanar(const FrameRingSlot& s, const BYTE* data) {
    Geometry g = GeometryOf(s);
    const LONG pitch = s.iSrcStride;  // the width (twice it for fields)
    const LONG chromaPitch = pitch / 2;
    const LONG chromaWidth = g.width / 2;
    const LONG pairs = g.height / 2;
    const LONG step = g.evenRows ? 2 : 1;
    const bool nv12 = s.eFormat == INPUT_NV12;
    const BYTE* second = data + s.iLumaSize;
    const BYTE* third = data + s.iThirdPlaneOffset;
    const BYTE* srcU = s.eFormat == INPUT_YV12 ? third : second;
    const BYTE* srcV = s.eFormat == INPUT_YV12 ? second : third;
    for (LONG r = 0; r < 2 * pairs; r += step)
        std::memcpy(g.y.Row(r), data + static_cast<ptrdiff_t>(r) * pitch, static_cast<size_t>(g.width));
    for (LONG r = 0; r < pairs; r += step) {
        BYTE* u = g.u.Row(r);
        BYTE* v = g.v.Row(r);
        if (nv12) {
            const BYTE* uv = second + static_cast<ptrdiff_t>(r) * pitch;
            for (LONG x = 0; x < chromaWidth; ++x) {
                u[x] = uv[2 * x];
                v[x] = uv[2 * x + 1];
            }
        } else {
            std::memcpy(u, srcU + static_cast<ptrdiff_t>(r) * chromaPitch, static_cast<size_t>(chromaWidth));
            std::memcpy(v, srcV + static_cast<ptrdiff_t>(r) * chromaPitch, static_cast<size_t>(chromaWidth));
        }
    }
    PadPlane(g.y, g.width, 2 * pairs, step);
    PadPlane(g.u, chromaWidth, pairs, step);
    PadPlane(g.v, chromaWidth, pairs, step);
}

}  // namespace

int ConvertInputFrame(const FrameRingSlot& slot, const BYTE* data) {
    if (slot.iHeight == 0 || slot.iWidth < 4) return 0;
    const bool known = slot.iReserved >= 0 && slot.iReserved <= kConversionBlockwise;
    switch (slot.eFormat) {
        case INPUT_RGB24:
        case INPUT_RGB32: ConvertRgb(slot, data, slot.iReserved == 1 || slot.iReserved == 2); break;
        case INPUT_YUY2:
        case INPUT_UYVY: ConvertPacked(slot, data); break;
        case INPUT_I420:
        case INPUT_YV12:
        case INPUT_NV12:
            if (known) ConvertPlanar(slot, data);
            break;
        default: break;
    }
    return 1;
}
