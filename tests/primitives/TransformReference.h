#pragma once
// Independent references for the transform checks, written from the H.264
// equations in 32-bit arithmetic. Every intermediate that the standard
// bounds to 16 bits is checked against that bound.
#include "block/H264Tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace transformref {

inline int ClassOf4x4(int i, int j) { return (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2; }

inline void ExpectIn16(int64_t v, bool* inRange) {
    if (v < -32768 || v > 32767) *inRange = false;
}

// The reference quantiser: (|w| * MF + f) >> qbits; -1 for a level above 2063.
inline int32_t Quantise(int32_t w, int32_t mf, int32_t qbits, int32_t divisor) {
    const int32_t v = (std::abs(w) * mf + (1 << qbits) / divisor) >> qbits;
    if (v > 2063) return INT32_MIN;
    return w < 0 ? -v : v;
}

// W = Cf X Cf^T with x[y][x] residuals.
inline void Forward4x4(const int16_t* x, int32_t* w) {
    static const int cf[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v) {
            int32_t s = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) s += cf[u][i] * x[4 * i + j] * cf[v][j];
            w[4 * u + v] = s;
        }
}

// Clause 8.5.12: scaling with flat lists (LevelScale4x4 = 16 v), the inverse
// core transform and the residual; c00 already scaled when dcGiven.
inline void Inverse4x4(const int16_t* c, int qp, bool dcGiven, int32_t* r, bool* inRange) {
    int32_t d[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const int k = 4 * i + j;
            const int32_t ls = 16 * NormAdjust4x4[qp % 6][ClassOf4x4(i, j)];
            if (k == 0 && dcGiven) d[k] = c[k];
            else if (qp >= 24) d[k] = (c[k] * ls) << (qp / 6 - 4);
            else d[k] = (c[k] * ls + (1 << (3 - qp / 6))) >> (4 - qp / 6);
            ExpectIn16(d[k], inRange);
        }
    int32_t f[16], h[16];
    for (int i = 0; i < 4; ++i) {  // rows
        const int32_t* di = d + 4 * i;
        const int32_t e0 = di[0] + di[2], e1 = di[0] - di[2], e2 = (di[1] >> 1) - di[3], e3 = di[1] + (di[3] >> 1);
        f[4 * i + 0] = e0 + e3;
        f[4 * i + 1] = e1 + e2;
        f[4 * i + 2] = e1 - e2;
        f[4 * i + 3] = e0 - e3;
        for (int32_t v : {e0, e1, e2, e3, f[4 * i], f[4 * i + 1], f[4 * i + 2], f[4 * i + 3]}) ExpectIn16(v, inRange);
    }
    for (int j = 0; j < 4; ++j) {  // columns
        const int32_t g0 = f[j] + f[8 + j], g1 = f[j] - f[8 + j];
        const int32_t g2 = (f[4 + j] >> 1) - f[12 + j], g3 = f[4 + j] + (f[12 + j] >> 1);
        h[j] = g0 + g3;
        h[4 + j] = g1 + g2;
        h[8 + j] = g1 - g2;
        h[12 + j] = g0 - g3;
        for (int32_t v : {g0, g1, g2, g3, h[j], h[4 + j], h[8 + j], h[12 + j]}) ExpectIn16(v, inRange);
    }
    for (int k = 0; k < 16; ++k) r[k] = (h[k] + 32) >> 6;
}

inline uint8_t Clip1(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Inverse scan positions: entry k = position of raster index k.
// Each raster position's scan position, and its bit (1 << the position) as
// the quantisers take it.
struct ScanPositions {
    int16_t pos[16];
    uint16_t bits[16];
    explicit ScanPositions(const uint8_t* scan) {
        for (int i = 0; i < 16; ++i) {
            pos[scan[i]] = static_cast<int16_t>(i);
            bits[scan[i]] = static_cast<uint16_t>(1u << i);
        }
    }
};

}  // namespace transformref
