#pragma once
#include <cstdint>

namespace SWE {

// Result of every software-encoder operation; negative values are failures.
using Status = int32_t;

constexpr Status SWE_OK = 0;
constexpr Status SWE_NOT_IMPLEMENTED = -878;
constexpr Status SWE_UNSUPPORTED = -879;
constexpr Status SWE_BAD_REFERENCE = -880;
constexpr Status SWE_NO_MEMORY = -881;
constexpr Status SWE_INVALID_PARAMS = -882;
constexpr Status SWE_ALLOC_FAILED = -883;
constexpr Status SWE_END_OF_DATA = -895;
constexpr Status SWE_WRONG_PARAMS_TYPE = -899;
constexpr Status SWE_NULL_POINTER = -995;
constexpr Status SWE_NO_OUTPUT_YET = -996;
constexpr Status SWE_NOT_INITIALIZED = -998;
constexpr Status SWE_OPERATION_FAILED = -999;

// The header and input paths report memory shortage with the Windows code.
constexpr Status SWE_E_OUTOFMEMORY = static_cast<Status>(0x8007000E);

}  // namespace SWE
