// Lanczos weights: six taps per position from a table of L(x) at steps of
// 0.01 with linear interpolation, normalised to sum 1. The slots differ only
// in precision and summation order, so their weights may differ in the last
// bits.
#include "resize/ResizePlane.h"

#include <cmath>

namespace {

struct KernelTable {
    float values[302];
    KernelTable() {
        const double pi = 3.14159265358979323846;
        values[0] = 1.0f;
        for (int k = 1; k <= 300; ++k) {
            const double x = k / 100.0;
            values[k] = (k % 100 == 0) ? 0.0f
                                       : static_cast<float>((std::sin(pi * x) / (pi * x)) *
                                                            (std::sin(pi * x / 3.0) / (pi * x / 3.0)));
        }
        values[301] = 0.0f;  // read by the six-at-once routine at distance 3
    }
};

}  // namespace

const float* LanczosKernelTable() {
    static const KernelTable table;
    return table.values;
}

void MakeLanczosWeights_Generic(const float* positions, int32_t count, float* weights) {
    const float* T = LanczosKernelTable();
    for (int32_t p = 0; p < count; ++p) {
        double x = -2.0 - positions[p];
        double w[6], sum = 0.0;
        float* out = weights + 6 * p;
        for (int k = 0; k < 6; ++k, x += 1.0) {
            w[k] = 0.0;
            if (x > -3.0 && x < 3.0) {
                const double a = std::fabs(x) * 100.0;
                const int i = static_cast<int>(a);
                w[k] = T[i] + (a - i) * (static_cast<double>(T[i + 1]) - T[i]);
            }
            out[k] = static_cast<float>(w[k]);
            sum += w[k];
        }
        for (int k = 0; k < 6; ++k) out[k] = static_cast<float>(out[k] / sum);
    }
}

void MakeLanczosWeights_SSE(const float* positions, int32_t count, float* weights) {
    const float* T = LanczosKernelTable();
    for (int32_t p = 0; p < count; ++p) {
        float x = -2.0f - positions[p];
        float w[6], sum = 0.0f;
        for (int k = 0; k < 6; ++k, x += 1.0f) {
            w[k] = 0.0f;
            if (x > -3.0f && x < 3.0f) {
                const float a = static_cast<float>(std::fabs(static_cast<double>(x)) * 100.0);
                const int i = static_cast<int>(a);
                w[k] = T[i] + (a - static_cast<float>(i)) * (T[i + 1] - T[i]);
            }
            sum += w[k];
        }
        for (int k = 0; k < 6; ++k) weights[6 * p + k] = w[k] / sum;
    }
}

// All six taps at once: the distance is limited to 3.0 instead of tested, so a
// far tap reads entry 300 and the zero after it.
void MakeLanczosWeights_SSE2(const float* positions, int32_t count, float* weights, const float* table) {
    for (int32_t p = 0; p < count; ++p) {
        const float x0 = -positions[p] - 2.0f;
        float w[6];
        for (int k = 0; k < 6; ++k) {
            float d = std::fabs(x0 + static_cast<float>(k));
            if (d > 3.0f) d = 3.0f;
            const float a = d * 100.0f;
            const int i = static_cast<int>(a);
            w[k] = table[i] + (a - static_cast<float>(i)) * (table[i + 1] - table[i]);
        }
        const float sum = ((((w[0] + w[1]) + w[3]) + w[2]) + w[4]) + w[5];
        for (int k = 0; k < 6; ++k) weights[6 * p + k] = w[k] / sum;
    }
}

void MakeLanczosWeights_SSE3(const float* positions, int32_t count, float* weights, const float* table) {
    MakeLanczosWeights_SSE2(positions, count, weights, table);
}
