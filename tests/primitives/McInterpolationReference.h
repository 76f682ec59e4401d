#pragma once
// Independent references for the interpolation checks, written from the
// H.264 sample interpolation equations on a plane addressed by (x, y).
#include <cstdint>
#include <functional>

namespace mcref {

using Sample = std::function<int(int x, int y)>;

inline int Clip1(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int Avg(int p, int q) { return (p + q + 1) >> 1; }

// Luma sample at quarter position (dx, dy) of full sample (x, y).
inline int Luma(const Sample& at, int x, int y, int dx, int dy) {
    static const int kTaps[6] = {1, -5, 20, 20, -5, 1};
    auto b1 = [&](int px, int py) {
        int s = 0;
        for (int k = 0; k < 6; ++k) s += kTaps[k] * at(px - 2 + k, py);
        return s;
    };
    auto h1 = [&](int px, int py) {
        int s = 0;
        for (int k = 0; k < 6; ++k) s += kTaps[k] * at(px, py - 2 + k);
        return s;
    };
    auto b = [&](int px, int py) { return Clip1((b1(px, py) + 16) >> 5); };
    auto h = [&](int px, int py) { return Clip1((h1(px, py) + 16) >> 5); };
    auto j = [&](int px, int py) {  // from the unrounded intermediates
        int s = 0;
        for (int k = 0; k < 6; ++k) s += kTaps[k] * b1(px, py - 2 + k);
        return Clip1((s + 512) >> 10);
    };
    const int G = at(x, y);
    switch (dx * 4 + dy) {
        case 0: return G;
        case 1: return Avg(G, h(x, y));
        case 2: return h(x, y);
        case 3: return Avg(at(x, y + 1), h(x, y));
        case 4: return Avg(G, b(x, y));
        case 5: return Avg(b(x, y), h(x, y));                   // e
        case 6: return Avg(h(x, y), j(x, y));                   // i
        case 7: return Avg(h(x, y), b(x, y + 1));               // p
        case 8: return b(x, y);
        case 9: return Avg(b(x, y), j(x, y));                   // f
        case 10: return j(x, y);
        case 11: return Avg(j(x, y), b(x, y + 1));              // q
        case 12: return Avg(at(x + 1, y), b(x, y));
        case 13: return Avg(b(x, y), h(x + 1, y));              // g
        case 14: return Avg(j(x, y), h(x + 1, y));              // k
        default: return Avg(h(x + 1, y), b(x, y + 1));          // r
    }
}

// Chroma sample at eighth position (dx, dy).
inline int Chroma(const Sample& at, int x, int y, int dx, int dy) {
    return ((8 - dx) * (8 - dy) * at(x, y) + dx * (8 - dy) * at(x + 1, y) + (8 - dx) * dy * at(x, y + 1) +
            dx * dy * at(x + 1, y + 1) + 32) >> 6;
}

}  // namespace mcref
