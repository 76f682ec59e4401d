#pragma once
#include "dispatch/DispatchStub.h"
#include "dispatch/PrimTypes.h"

#include <cstdint>

// Picture resize: the dispatched entry, the general (interpolating) engine and
// the super-sampling (area-averaging) downscale, one set per processor slot.

enum ResizeInterpolation : int32_t {
    RESIZE_NEAREST = 1,
    RESIZE_LINEAR = 2,
    RESIZE_CUBIC = 4,
    RESIZE_SUPER = 8,
    RESIZE_LANCZOS = 16,
};

// Element type of source and destination, shared by both engines.
enum ResizeDataType : int32_t {
    RESIZE_TYPE_U8 = 0,
    RESIZE_TYPE_U16 = 1,
    RESIZE_TYPE_F32 = 2,
};

// Pixel layout of a super-sampling call (with the planar flag).
enum ResizeLayout : int32_t {
    RESIZE_LAYOUT_C1 = 1,
    RESIZE_LAYOUT_C3 = 3,
    RESIZE_LAYOUT_C4 = 4,
};

enum SuperSampleMode : int32_t {
    SUPERSAMPLE_INTEGRAL = 0,
    SUPERSAMPLE_FRACTIONAL_Y = 1,
    SUPERSAMPLE_FRACTIONAL_X = 2,
    SUPERSAMPLE_FRACTIONAL_XY = 3,
};

PRIM_OPERATION(ResizePlane,
               PrimStatus (*)(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                              PrimRect srcRect, uint8_t* dst, int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                              double xFactor, double yFactor, int32_t interpolation));

#define RESIZE_PLANE_ARGS                                                                                   \
    const uint8_t *src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep, PrimRect srcRect, uint8_t *dst, \
        int32_t dstStep, int32_t dstWidth, int32_t dstHeight, double xFactor, double yFactor

PrimStatus ResizePlane_Generic(RESIZE_PLANE_ARGS, int32_t interpolation);
PrimStatus ResizePlane_SSE(RESIZE_PLANE_ARGS, int32_t interpolation);
PrimStatus ResizePlane_SSE2(RESIZE_PLANE_ARGS, int32_t interpolation);
PrimStatus ResizePlane_SSE3(RESIZE_PLANE_ARGS, int32_t interpolation);

// General engine. With planar nonzero, src and dst point to arrays of 3
// (channels 3) or 4 plane pointers. Steps are in bytes and may be negative.
#define RESIZE_GENERAL_TAIL                                                                                 \
    double xShift, double yShift, int32_t pixelStride, int32_t channels, int32_t dataType, int32_t planar, \
        int32_t interpolation, int32_t factorIsRatio
PrimStatus ResizeGeneral_Generic(RESIZE_PLANE_ARGS, RESIZE_GENERAL_TAIL);
PrimStatus ResizeGeneral_SSE(RESIZE_PLANE_ARGS, RESIZE_GENERAL_TAIL);
PrimStatus ResizeGeneral_SSE2(RESIZE_PLANE_ARGS, RESIZE_GENERAL_TAIL);
PrimStatus ResizeGeneral_SSE3(RESIZE_PLANE_ARGS, RESIZE_GENERAL_TAIL);

// Area-averaging downscale (both factors in (0, 1]).
#define RESIZE_SUPER_TAIL int32_t channelCount, int32_t layout, int32_t dataType, int32_t planar
PrimStatus ResizeSuperSample_Generic(RESIZE_PLANE_ARGS, RESIZE_SUPER_TAIL);
PrimStatus ResizeSuperSample_SSE(RESIZE_PLANE_ARGS, RESIZE_SUPER_TAIL);
PrimStatus ResizeSuperSample_SSE2(RESIZE_PLANE_ARGS, RESIZE_SUPER_TAIL);
PrimStatus ResizeSuperSample_SSE3(RESIZE_PLANE_ARGS, RESIZE_SUPER_TAIL);

// Lanczos (three lobes, six taps) weights: six floats per position t.
const float* LanczosKernelTable();  // 301 entries L(k / 100), then one 0.0
void MakeLanczosWeights_Generic(const float* positions, int32_t count, float* weights);
void MakeLanczosWeights_SSE(const float* positions, int32_t count, float* weights);
void MakeLanczosWeights_SSE2(const float* positions, int32_t count, float* weights, const float* table);
void MakeLanczosWeights_SSE3(const float* positions, int32_t count, float* weights, const float* table);
