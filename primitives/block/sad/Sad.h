#pragma once
#include "dispatch/DispatchStub.h"
#include "dispatch/PrimTypes.h"

// Block SAD costs and the 16x16 edge test. out: one uint32_t SAD
// (16x16, 8x8, 4x4), four uint16_t (split 8x8) or sixteen uint16_t (split 4x4).
// mode (HalfSampleMode) is read by ComputeSad16x16 and ComputeSad8x8 only.
PRIM_OPERATION(ComputeSad16x16, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                               int32_t refStep, uint32_t* out, uint32_t mode));
PRIM_OPERATION(ComputeSad8x8, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                             int32_t refStep, uint32_t* out, uint32_t mode));
PRIM_OPERATION(ComputeSad4x4, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                             int32_t refStep, uint32_t* out, uint32_t mode));
PRIM_OPERATION(ComputeSadSplit8x8, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                                  int32_t refStep, uint16_t* out, uint32_t mode));
PRIM_OPERATION(ComputeSadSplit4x4, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                                  int32_t refStep, uint16_t* out, uint32_t mode));
PRIM_OPERATION(DetectEdges16x16, PrimStatus (*)(const uint8_t* src, int32_t step, uint8_t threshold,
                                                uint8_t limit, uint8_t* result));
