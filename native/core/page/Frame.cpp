// The per-frame entry points on the worker thread: tick, pointer input and
// the screen the box shows.
#include <cmath>

#include "native/core/Core.h"
#include "native/core/canvas/CanvasState.h"
#include "native/core/page/Values.h"

namespace qvcore {

// Engine answers reach the page at most this often.
static constexpr double kPollMs = 33;

// Calls the global function hook with the global object as this; the
// result (or JS_EXCEPTION) is the caller's to free.
static JSValue callHook(JSContext* ctx, const char* hook, int argc, JSValueConst* argv) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue fn = JS_GetPropertyStr(ctx, global, hook);
  JSValue r = JS_IsException(fn) ? JS_EXCEPTION : JS_Call(ctx, fn, global, argc, argv);
  JS_FreeValue(ctx, fn);
  JS_FreeValue(ctx, global);
  return r;
}

void Core::tick() {
  {
    CallGuard guard(*this);
    JSValue r = callHook(ctx, "__qvTick", 0, nullptr);
    if (JS_IsException(r)) {
      JSValue exc = JS_GetException(ctx);
      // An interruption the owner asked for (it is freeing the page) is no
      // fault of the page.
      if (!interruptedByOwner(exc)) {
        std::string line = "tick: " + str(ctx, exc);
        if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
        log(line);
      }
      JS_FreeValue(ctx, exc);
    }
    JS_FreeValue(ctx, r);
    drainJobs();
  }
  if (now() - lastPollMs >= kPollMs) {
    lastPollMs = now();
    // The poll is an entry of its own, with its own time: a tick that used
    // up its time must not cost the page this batch of engine answers.
    CallGuard guard(*this);
    pollEngine();
  }
}

void Core::pointer(const char* type, float x, float y, int buttons, int screen) {
  CallGuard guard(*this);
  JSValue args[5] = {JS_NewString(ctx, type ? type : ""), JS_NewFloat64(ctx, x), JS_NewFloat64(ctx, y),
                     JS_NewInt32(ctx, buttons), JS_NewInt32(ctx, screen)};
  JSValue r = callHook(ctx, "__qvPointer", 5, args);
  for (JSValue& a : args) JS_FreeValue(ctx, a);
  // A throwing pointer hook must not leave its exception for a later call.
  if (JS_IsException(r)) reportPending(ctx, "pointer");
  JS_FreeValue(ctx, r);
  drainJobs();
}

// Element i of a page array as a finite number, else 0.
static double finiteAt(JSContext* ctx, JSValueConst array, uint32_t i) { return numAt(ctx, array, i, 0); }

bool Core::callScreenHook(const char* hook, bool& failing, plutovg_surface_t*& surface, float& w, float& h) {
  CallGuard guard(*this);
  JSValue r = callHook(ctx, hook, 0, nullptr);
  if (JS_IsException(r)) {
    // Reported when the fault begins, not at every call while it lasts.
    if (failing)
      JS_FreeValue(ctx, JS_GetException(ctx));
    else
      reportPending(ctx, "screen");
    failing = true;
    return false;
  }
  failing = false;
  bool shown = false;
  if (JS_IsArray(r)) {
    double id = std::trunc(finiteAt(ctx, r, 0));
    w = float(finiteAt(ctx, r, 1));
    h = float(finiteAt(ctx, r, 2));
    // Ids outside int range name no canvas.
    auto it = std::fabs(id) < 2147483647.0 ? canvasState->canvases.find(int(id)) : canvasState->canvases.end();
    if (it != canvasState->canvases.end() && it->second->surface) {
      surface = it->second->surface;
      shown = true;
    }
  }
  JS_FreeValue(ctx, r);
  return shown;
}

bool Core::screen(plutovg_surface_t*& surface, float& w, float& h) {
  return callScreenHook("__qvScreen", screenFailing, surface, w, h);
}

bool Core::screen2(plutovg_surface_t*& surface, float& w, float& h) {
  return callScreenHook("__qvScreen2", screen2Failing, surface, w, h);
}

}  // namespace qvcore
