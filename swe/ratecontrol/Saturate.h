#pragma once
// Conversions of the rate controllers' budgets and QPs: truncation toward
// zero that saturates at the ends of the range instead of leaving it (a zero
// bit rate or frame rate makes budgets infinite or undefined, never a
// conversion without a result).
#include <cmath>
#include <cstdint>

namespace SWE {

inline int32_t TruncateToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

inline int64_t TruncateToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

inline int32_t SaturateToInt32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

inline uint32_t SaturateToUint32(int64_t v) {
  return v < 0 ? 0 : v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// A picture QP of the controllers that code every picture at 1 or above.
inline int32_t ClampQp(int32_t qp) { return qp < 1 ? 1 : qp > 51 ? 51 : qp; }

}  // namespace SWE
