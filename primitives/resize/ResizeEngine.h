#pragma once
#include "resize/ResizePlane.h"

// What differs between the slots of the general engine: the work-array
// allocators, the Lanczos weights and the kernels of the encoder's path (one
// 8-bit plane, linear). Everything else is one algorithm, so every slot
// computes the same offsets, weights and output.
struct ResizeGeneralOps {
    void* (*alloc32)(int32_t n);
    void* (*alloc16)(int32_t n);
    void (*lanczosWeights)(const float* positions, int32_t count, float* weights);
    void (*linearHorC1U8)(const uint8_t* src, int32_t count, const int32_t* xOffsets, const uint16_t* xWeights,
                          uint16_t* buffer);
    void (*linearVerU8)(uint8_t* dst, int32_t count, uint32_t wy, const uint16_t* row0, const uint16_t* row1);
};

PrimStatus ResizeGeneralWithOps(const ResizeGeneralOps& ops, RESIZE_PLANE_ARGS, RESIZE_GENERAL_TAIL);

// Plain reference kernels of the encoder's path, also the SIMD kernels' tails.
void ResizeLinearHorC1U8_Generic(const uint8_t* src, int32_t count, const int32_t* xOffsets,
                                 const uint16_t* xWeights, uint16_t* buffer);
void ResizeLinearVerU8_Generic(uint8_t* dst, int32_t count, uint32_t wy, const uint16_t* row0,
                               const uint16_t* row1);
void ResizeLinearVerU8_SSE(uint8_t* dst, int32_t count, uint32_t wy, const uint16_t* row0, const uint16_t* row1);
void ResizeLinearVerU8_SSE2(uint8_t* dst, int32_t count, uint32_t wy, const uint16_t* row0, const uint16_t* row1);
void ResizeLinearVerU8_SSE3(uint8_t* dst, int32_t count, uint32_t wy, const uint16_t* row0, const uint16_t* row1);
void ResizeLinearHorC1U8_SSE(const uint8_t* src, int32_t count, const int32_t* xOffsets,
                             const uint16_t* xWeights, uint16_t* buffer);
void ResizeLinearHorC1U8_SSE2(const uint8_t* src, int32_t count, const int32_t* xOffsets,
                              const uint16_t* xWeights, uint16_t* buffer);
void ResizeLinearHorC1U8_SSE3(const uint8_t* src, int32_t count, const int32_t* xOffsets,
                              const uint16_t* xWeights, uint16_t* buffer);
