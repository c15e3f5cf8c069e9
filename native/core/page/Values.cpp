/*
 * Turns script values into C++ strings and numbers, and pending exceptions into log lines.
 * Conversions can run page code that throws, so text, len, numAt and strAt finish with
 * reportPending, which logs through the context's Core; str alone leaves the exception pending for
 * its caller.
 */
#include "native/core/page/Values.h"

#include <cmath>

#include "native/core/Core.h"

namespace qvcore {

std::string str(JSContext* ctx, JSValueConst v) {
  size_t n = 0;
  const char* s = JS_ToCStringLen(ctx, &n, v);
  if (!s) return {};
  std::string out(s, n);
  JS_FreeCString(ctx, s);
  return out;
}

// Drops a pending exception without looking at it (used while an error is
// itself being turned into text, where a report could recurse).
static void dropPending(JSContext* ctx) {
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
}

static void report(JSContext* ctx, const std::string& line) {
  if (auto* core = static_cast<Core*>(JS_GetContextOpaque(ctx))) core->log(line);
}

// Takes the pending exception out of the context and returns "name: message", a newline, then the
// stack if there is one.
std::string takeError(JSContext* ctx, const std::string& fileName) {
  JSValue exc = JS_GetException(ctx);
  if (JS_IsUninitialized(exc)) return fileName + ": unknown error\n";
  std::string out = fileName + ": " + str(ctx, exc);
  // The error's own toString may have thrown; that second exception must not stay pending.
  dropPending(ctx);
  out += "\n";
  if (JS_IsObject(exc)) {
    JSValue stack = JS_GetPropertyStr(ctx, exc, "stack");
    if (JS_IsException(stack)) {
      dropPending(ctx);
    } else if (!JS_IsUndefined(stack)) {
      out += str(ctx, stack);
      dropPending(ctx);
    }
    JS_FreeValue(ctx, stack);
  }
  JS_FreeValue(ctx, exc);
  return out;
}

void reportPending(JSContext* ctx, const std::string& where) {
  if (!JS_HasException(ctx)) return;
  auto* core = static_cast<Core*>(JS_GetContextOpaque(ctx));
  if (core && core->stopRequested()) {
    JSValue exc = JS_GetException(ctx);
    bool asked = core->interruptedByOwner(exc);
    // JS_Throw takes over the reference to exc, so it is not freed here.
    JS_Throw(ctx, exc);  // back in place, to be taken below unless it is the owner's
    if (asked) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      return;
    }
  }
  std::string err = takeError(ctx, where);
  while (!err.empty() && err.back() == '\n') err.pop_back();
  report(ctx, err);
}

std::string text(JSContext* ctx, JSValueConst v, const char* where) {
  std::string out = str(ctx, v);
  reportPending(ctx, where);
  return out;
}

// A missing or unconvertible length counts as 0; a throw on the way is also logged.
uint32_t len(JSContext* ctx, JSValueConst v) {
  JSValue l = JS_GetPropertyStr(ctx, v, "length");
  uint32_t n = 0;
  if (JS_IsException(l) || JS_ToUint32(ctx, &n, l) < 0) n = 0;
  JS_FreeValue(ctx, l);
  reportPending(ctx, "length");
  return n;
}

// A missing element converts to NaN and yields fallback, but null converts to 0 and is returned as
// 0.
double numAt(JSContext* ctx, JSValueConst array, uint32_t index, double fallback) {
  JSValue e = JS_GetPropertyUint32(ctx, array, index);
  double d = 0;
  bool ok = !JS_IsException(e) && JS_ToFloat64(ctx, &d, e) == 0 && std::isfinite(d);
  JS_FreeValue(ctx, e);
  reportPending(ctx, "number");
  return ok ? d : fallback;
}

// A missing element gives the text "undefined"; only a failed read or conversion gives an empty
// string.
std::string strAt(JSContext* ctx, JSValueConst array, uint32_t index) {
  JSValue e = JS_GetPropertyUint32(ctx, array, index);
  std::string out = JS_IsException(e) ? std::string() : str(ctx, e);
  JS_FreeValue(ctx, e);
  reportPending(ctx, "string");
  return out;
}

}  // namespace qvcore
