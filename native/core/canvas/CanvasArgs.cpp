/*
 * Converts page values in two steps: argNum yields a double, or the fallback, and sat32 or toFloat
 * then narrows it.
 */
#include "native/core/canvas/CanvasArgs.h"

#include <cfloat>
#include <cmath>

#include "native/core/Core.h"
#include "native/core/page/Values.h"

namespace qvcore {

int32_t sat32(double d) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}

float toFloat(double d) {
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return float(d);
}

double argNum(JSContext* ctx, int argc, JSValueConst* argv, int i, double fallback) {
  if (i >= argc) return fallback;
  double d = 0;
  if (JS_ToFloat64(ctx, &d, argv[i]) < 0) {
    reportPending(ctx, "canvas");
    return fallback;
  }
  return std::isfinite(d) ? d : fallback;
}

std::string argText(JSContext* ctx, int argc, JSValueConst* argv, int i) {
  if (i >= argc) return {};
  return text(ctx, argv[i], "canvas");
}

// With deadlineMs at 0 or below there is no time limit, and just a stop request counts.
bool overdue(const Core& core) { return core.stopRequested() || (core.deadlineMs > 0 && steadyMs() > core.deadlineMs); }

}  // namespace qvcore
