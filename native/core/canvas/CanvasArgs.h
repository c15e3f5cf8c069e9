// Reading the arguments of the canvas natives: the number rule, texts, and
// conversions that saturate instead of overflowing.
#ifndef QVCORE_CANVAS_ARGS_H
#define QVCORE_CANVAS_ARGS_H

#include <cstdint>
#include <string>

#include <quickjs.h>

namespace qvcore {

class Core;

// Truncated toward zero and clamped to the int32 range; NaN gives 0.
int32_t sat32(double d);

// Clamped to the finite float range (a double beyond it would overflow).
float toFloat(double d);

// Argument i as a number when it is present, converts and is finite; else
// `fallback`. A conversion that throws is cleared and reported to the log.
double argNum(JSContext* ctx, int argc, JSValueConst* argv, int i, double fallback);

// Argument i as text; a missing argument is the empty text.
std::string argText(JSContext* ctx, int argc, JSValueConst* argv, int i);

// The page entry in progress has run past its deadline, or the page is
// being stopped: long native loops over page data stop, as the runtime
// stops page code.
bool overdue(const Core& core);

}  // namespace qvcore

#endif
