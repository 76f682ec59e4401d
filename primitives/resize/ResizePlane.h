#pragma once
#include "dispatch/DispatchStub.h"
#include "dispatch/PrimTypes.h"

PRIM_OPERATION(ResizePlane,
               PrimStatus (*)(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                              PrimRect srcRect, uint8_t* dst, int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                              double xFactor, double yFactor, int32_t interpolation));
