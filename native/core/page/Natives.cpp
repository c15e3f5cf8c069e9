// The __qv object and the page's own natives: the clock, the log, files and
// app requests. The canvas, audio and codec natives are installed by their
// own folders.
#include "native/core/page/Natives.h"

#include "native/core/Core.h"
#include "native/core/audio/AudioBridge.h"
#include "native/core/canvas/CanvasApi.h"
#include "native/core/codecs/Codecs.h"
#include "native/core/page/Values.h"

namespace qvcore {

static Core& coreOf(JSContext* ctx) { return *static_cast<Core*>(JS_GetContextOpaque(ctx)); }

static JSValue js_now(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  return JS_NewFloat64(ctx, coreOf(ctx).now());
}

static JSValue js_log(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_UNDEFINED;
  Core& core = coreOf(ctx);
  std::string line = text(ctx, argv[0], "log");
  if (core.logSink) core.log(line);
  return JS_UNDEFINED;
}

static JSValue js_read(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_UNDEFINED;
  std::string bytes = coreOf(ctx).reader(text(ctx, argv[0], "read"));
  return JS_NewStringLen(ctx, bytes.data(), bytes.size());
}

static JSValue js_load(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_UNDEFINED;
  std::string path = text(ctx, argv[0], "load");
  std::string src = coreOf(ctx).reader(path);
  if (src.empty()) return JS_ThrowReferenceError(ctx, "cannot read %s", path.c_str());
  // Evaluated afresh every time, straight from the text: page files are
  // not page scripts and do not go through the bytecode cache.
  return JS_Eval(ctx, src.c_str(), src.size(), path.c_str(), JS_EVAL_TYPE_GLOBAL);
}

static JSValue js_app(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  Core& core = coreOf(ctx);
  if (argc < 1 || !core.appSink) return JS_UNDEFINED;
  core.appSink(text(ctx, argv[0], "app"));
  return JS_UNDEFINED;
}

static JSValue js_readBytes(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_NULL;
  std::string bytes = coreOf(ctx).reader(text(ctx, argv[0], "readBytes"));
  if (bytes.empty()) return JS_NULL;
  return JS_NewArrayBufferCopy(ctx, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The page's own rows come in two runs: pages see the keys of __qv in the
// order they are installed, and the other sides' rows go between.
const NativeRow kPageFirst[] = {
    {"now", js_now, 0},
    {"log", js_log, 1},
    {"read", js_read, 1},
    {"load", js_load, 1},
};
const NativeRow kPageLater[] = {
    {"app", js_app, 1},
    {"readBytes", js_readBytes, 1},
};

void installRows(JSContext* ctx, JSValueConst target, const NativeRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i)
    JS_SetPropertyStr(ctx, target, rows[i].name, JS_NewCFunction(ctx, rows[i].fn, rows[i].name, rows[i].length));
}

void installNatives(JSContext* ctx, double dpr, double sampleRate) {
  JSValue qv = JS_NewObject(ctx);
  installRows(ctx, qv, kPageFirst);
  installCanvasNatives(ctx, qv);
  installAudioNatives(ctx, qv);
  installRows(ctx, qv, kPageLater);
  installCodecNatives(ctx, qv);
  JS_SetPropertyStr(ctx, qv, "dpr", JS_NewFloat64(ctx, dpr));
  // The engine's rate, readable before the first engine answer: the Web Audio
  // shim's contexts are made during the boot and keep the rate they start
  // with. Read-only and not enumerated, so the table keeps its shape.
  JS_DefinePropertyValueStr(ctx, qv, "sr", JS_NewFloat64(ctx, sampleRate), JS_PROP_CONFIGURABLE);
  JSValue global = JS_GetGlobalObject(ctx);
  JS_SetPropertyStr(ctx, global, "__qv", qv);
  JS_FreeValue(ctx, global);
}

}  // namespace qvcore
