// The rule a node follows when a parameter value stops being a number.
#pragma once

#include <cmath>

namespace qv {

// A parameter value that is not finite counts as the last finite value seen,
// so a NaN or an infinity never reaches a phase or a playhead and never
// leaves it stuck once the parameter is finite again.
inline float holdFinite(float v, float& last) {
  if (std::isfinite(v)) last = v;
  return last;
}

}  // namespace qv
