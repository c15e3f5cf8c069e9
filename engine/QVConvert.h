// Conversions from doubles to integers that never invoke undefined behaviour:
// a plain cast of a NaN, an infinity or a value beyond the target's range is
// undefined in C++, and such values can arrive in commands.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qv {

// v truncated toward zero and saturated to the int32 range; NaN gives nanValue.
inline int32_t toInt32(double v, int32_t nanValue = 0) {
  if (std::isnan(v)) return nanValue;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// v truncated toward zero and saturated to the int64 range; NaN gives nanValue.
inline int64_t toInt64(double v, int64_t nanValue = 0) {
  if (std::isnan(v)) return nanValue;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace qv
