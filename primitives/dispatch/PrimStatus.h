#pragma once
#include <cstdint>

// The status of every video primitive: 0 success, positive warnings, negative
// errors. Callers compare against these names only.
using PrimStatus = int32_t;

constexpr PrimStatus PRIM_OK = 0;
constexpr PrimStatus PRIM_WRN_CPU_VENDOR = 20;             // no cpuid, or not GenuineIntel; slot set anyway
constexpr PrimStatus PRIM_WRN_CPU_TYPE_UNSUPPORTED = 21;   // CpuType without a slot; nothing changed
constexpr PrimStatus PRIM_WRN_ROI_OUTSIDE = 29;            // resize rectangle outside the source; nothing written
constexpr PrimStatus PRIM_ERR_SUBPEL_OFFSET = -5;
constexpr PrimStatus PRIM_ERR_SIZE = -6;
constexpr PrimStatus PRIM_ERR_NULL_POINTER = -8;
constexpr PrimStatus PRIM_ERR_NO_MEMORY = -9;
constexpr PrimStatus PRIM_ERR_OUT_OF_RANGE = -11;
constexpr PrimStatus PRIM_ERR_LEVEL_OVERFLOW = -13;         // quantised level magnitude above 2063
constexpr PrimStatus PRIM_ERR_STEP = -14;
constexpr PrimStatus PRIM_ERR_INTERPOLATION = -22;
constexpr PrimStatus PRIM_ERR_SCALE_FACTOR = -23;
constexpr PrimStatus PRIM_ERR_SCALING_INDEX = -192;
constexpr PrimStatus PRIM_ERR_EMPTY_RESULT = -201;
