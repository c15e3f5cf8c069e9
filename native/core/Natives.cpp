// The __qv table and its file, log and app handlers. The canvas and audio
// handlers live with the canvas and the audio bridge, the codecs in
// Codecs.cpp.
#include "native/core/Natives.h"

#include "native/core/Core.h"
#include "native/core/Values.h"

namespace qvcore {

const NativeRow kNatives[18] = {
    {"now", js_now, 0},
    {"log", js_log, 1},
    {"read", js_read, 1},
    {"load", js_load, 1},
    {"canvas", js_canvas, 2},
    {"resize", js_resize, 3},
    {"c", js_c, 2},
    {"measure", js_measure, 2},
    {"getTransform", js_getTransform, 1},
    {"getImageData", js_getImageData, 6},
    {"putImageData", js_putImageData, 6},
    {"audio", js_audio, 1},
    {"app", js_app, 1},
    {"readBytes", js_readBytes, 1},
    {"decode", js_decode, 1},
    {"btoa", js_btoa, 1},
    {"atob", js_atob, 1},
    {"utf8", js_utf8, 1},
};

void installNatives(JSContext* ctx, double dpr, double sampleRate) {
  JSValue qv = JS_NewObject(ctx);
  for (const NativeRow& row : kNatives)
    JS_SetPropertyStr(ctx, qv, row.name, JS_NewCFunction(ctx, row.fn, row.name, row.length));
  JS_SetPropertyStr(ctx, qv, "dpr", JS_NewFloat64(ctx, dpr));
  // The engine's rate, readable before the first engine answer: the Web Audio
  // shim's contexts are made during the boot and keep the rate they start
  // with. Read-only and not enumerated, so the table keeps its shape.
  JS_DefinePropertyValueStr(ctx, qv, "sr", JS_NewFloat64(ctx, sampleRate), JS_PROP_CONFIGURABLE);
  JSValue global = JS_GetGlobalObject(ctx);
  JS_SetPropertyStr(ctx, global, "__qv", qv);
  JS_FreeValue(ctx, global);
}

static Core& coreOf(JSContext* ctx) { return *static_cast<Core*>(JS_GetContextOpaque(ctx)); }

JSValue js_now(JSContext* ctx, JSValueConst, int, JSValueConst*) { return JS_NewFloat64(ctx, coreOf(ctx).now()); }

JSValue js_log(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_UNDEFINED;
  Core& core = coreOf(ctx);
  std::string line = text(ctx, argv[0], "log");
  if (core.logSink) core.log(line);
  return JS_UNDEFINED;
}

JSValue js_read(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_UNDEFINED;
  std::string bytes = coreOf(ctx).reader(text(ctx, argv[0], "read"));
  return JS_NewStringLen(ctx, bytes.data(), bytes.size());
}

JSValue js_load(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_UNDEFINED;
  std::string path = text(ctx, argv[0], "load");
  std::string src = coreOf(ctx).reader(path);
  if (src.empty()) return JS_ThrowReferenceError(ctx, "cannot read %s", path.c_str());
  // Evaluated afresh every time, straight from the text: page files are
  // not page scripts and do not go through the bytecode cache.
  return JS_Eval(ctx, src.c_str(), src.size(), path.c_str(), JS_EVAL_TYPE_GLOBAL);
}

JSValue js_app(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  Core& core = coreOf(ctx);
  if (argc < 1 || !core.appSink) return JS_UNDEFINED;
  core.appSink(text(ctx, argv[0], "app"));
  return JS_UNDEFINED;
}

JSValue js_readBytes(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_NULL;
  std::string bytes = coreOf(ctx).reader(text(ctx, argv[0], "readBytes"));
  if (bytes.empty()) return JS_NULL;
  return JS_NewArrayBufferCopy(ctx, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace qvcore
