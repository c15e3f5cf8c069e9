// The __qv object: the only way from page scripts to native code.
#ifndef QVCORE_NATIVES_H
#define QVCORE_NATIVES_H

#include <quickjs.h>

namespace qvcore {

struct NativeRow {
  const char* name;
  JSCFunction* fn;
  int length;
};

// The __qv functions in installation order, with their declared lengths.
extern const NativeRow kNatives[18];

// Stores __qv on the global object: every row of kNatives, then dpr, then
// sr, the engine's sample rate.
void installNatives(JSContext* ctx, double dpr, double sampleRate);

JSValue js_now(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_log(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_read(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_load(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_canvas(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_resize(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_c(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_measure(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_getTransform(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_getImageData(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_putImageData(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_audio(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_app(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_readBytes(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_decode(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_btoa(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_atob(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_utf8(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);

}  // namespace qvcore

#endif
