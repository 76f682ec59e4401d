#pragma once
#include <cstdint>

// Reference position of the SAD costs and of the motion-compensated residual.
enum HalfSampleMode : uint32_t {
    HALF_SAMPLE_FULL = 0,
    HALF_SAMPLE_V = 4,
    HALF_SAMPLE_H = 8,
    HALF_SAMPLE_HV = 12,
};

// Source rectangle of a resize, passed by value.
struct PrimRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
