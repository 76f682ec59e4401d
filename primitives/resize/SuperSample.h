#pragma once
#include "resize/ResizePlane.h"

// What differs between the slots of the super-sampling resize: allocators,
// the clearing routine and the integer row-accumulation kernels of the
// one-channel case (the path the SIMD slots speed up most).
struct SuperSampleOps {
    void* (*allocBytes)(int32_t n);
    void* (*alloc32)(int32_t n);
    PrimStatus (*zero)(uint8_t* dst, int32_t n);
    // Adds rows rows (step bytes apart) of n samples into acc[0..n).
    void (*accumulateU8C1)(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc);
    void (*accumulateU16C1)(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc);
    // Optional: the first outputs of an 8-bit one-channel row from integer
    // sums (all inside the accumulator, each below 2^31); returns how many.
    int32_t (*integerRowU8C1)(const uint32_t* acc, int32_t w, int32_t ix, double area, uint8_t* out);
    // The SIMD slots round their float sums at other points than Generic.
    bool simdRounding;
    bool f32KernelTailInDouble;  // SSE2/SSE3 one-channel float kernel
};

PrimStatus ResizeSuperSampleWithOps(const SuperSampleOps& ops, RESIZE_PLANE_ARGS, RESIZE_SUPER_TAIL);

void AccumulateRowsU8C1_Generic(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc);
void AccumulateRowsU16C1_Generic(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc);
void AccumulateRowsU8C1_SSE(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc);
void AccumulateRowsU8C1_SSE2(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc);
void AccumulateRowsU8C1_SSE3(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc);
void AccumulateRowsU16C1_SSE2(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc);
int32_t IntegerRowU8C1_SSE2(const uint32_t* acc, int32_t w, int32_t ix, double area, uint8_t* out);
int32_t IntegerRowU8C1_SSE3(const uint32_t* acc, int32_t w, int32_t ix, double area, uint8_t* out);
void AccumulateRowsU16C1_SSE3(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc);
