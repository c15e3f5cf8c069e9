// How long canvases live and how many pixels they may take. A canvas element
// of the page owns its native canvas through a small object of a class of
// our own (__qv.own); when the page can no longer reach the element, the
// runtime frees that object and its finalizer queues the canvas. The queue
// is emptied only at moments when no native holds a canvas: the finalizer
// may run inside any allocation, also in the middle of an op-stream call.
#include <new>

#include "native/core/Core.h"
#include "native/core/canvas/CanvasApi.h"
#include "native/core/canvas/CanvasArgs.h"
#include "native/core/canvas/CanvasState.h"

namespace qvcore {

namespace {

// The opaque of an owner object: which canvas, of which page.
struct CanvasOwner {
  CanvasState* state;
  int id;
};

// Runs when the runtime frees an owner object, in the middle of whatever
// allocated: it only queues the canvas.
void finalizeOwner(JSRuntime*, JSValueConst value) {
  auto* owner = static_cast<CanvasOwner*>(JS_GetOpaque(value, JS_GetClassID(value)));
  if (!owner) return;
  try {
    owner->state->unreachable.push_back(owner->id);
  } catch (...) {
    // No memory to queue it: the canvas lives until its page ends.
  }
  delete owner;
}

JSValue js_own(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  int id = sat32(argNum(ctx, argc, argv, 0, 0));
  Core& core = *static_cast<Core*>(JS_GetContextOpaque(ctx));
  CanvasState& state = *core.canvasState;
  JSValue owner = JS_NewObjectClass(ctx, state.ownerClass);
  if (JS_IsException(owner)) return owner;
  auto* opaque = new (std::nothrow) CanvasOwner{&state, id};
  if (!opaque) {
    JS_FreeValue(ctx, owner);
    return JS_ThrowOutOfMemory(ctx);
  }
  JS_SetOpaque(owner, opaque);
  return owner;
}

}  // namespace

int64_t budgetCharge(int w, int h) {
  int64_t area = int64_t(w) * h;
  return area > kCanvasMinCharge ? area : kCanvasMinCharge;
}

int64_t budgetCharge(const Canvas& canvas) {
  return canvas.surface ? budgetCharge(canvas.width, canvas.height) : kCanvasMinCharge;
}

bool budgetFits(Core& core, int64_t more) {
  CanvasState& state = *core.canvasState;
  freeUnreachable(core);
  if (state.pixels + more <= kCanvasPixelBudget) return true;
  // Dropped canvases are found by the collector only when it runs; their
  // bitmaps weigh nothing in its own accounting, so run it now.
  JS_RunGC(core.rt);
  freeUnreachable(core);
  return state.pixels + more <= kCanvasPixelBudget;
}

void noteOverBudget(Core& core, int w, int h) {
  CanvasState& state = *core.canvasState;
  if (state.overBudgetLogged) return;
  state.overBudgetLogged = true;
  core.log("canvas: a " + std::to_string(w) + " by " + std::to_string(h) + " canvas would take the page past its " +
           std::to_string(kCanvasPixelBudget) + " pixels of canvases; it draws nothing (said once)");
}

void dropBitmap(Canvas& canvas) {
  if (canvas.vg) plutovg_canvas_destroy(canvas.vg);
  if (canvas.surface) plutovg_surface_destroy(canvas.surface);
  canvas.vg = nullptr;
  canvas.surface = nullptr;
}

void freeUnreachable(Core& core) {
  CanvasState& state = *core.canvasState;
  if (state.drawing > 0 || state.unreachable.empty()) return;
  std::vector<int> ids;
  ids.swap(state.unreachable);
  for (int id : ids) {
    auto it = state.canvases.find(id);
    if (it == state.canvases.end()) continue;
    state.pixels -= budgetCharge(*it->second);
    dropBitmap(*it->second);
    state.canvases.erase(it);
  }
}

void installCanvasOwner(JSContext* ctx, JSValueConst qv) {
  Core& core = *static_cast<Core*>(JS_GetContextOpaque(ctx));
  JSRuntime* rt = JS_GetRuntime(ctx);
  CanvasState& state = *core.canvasState;
  JS_NewClassID(rt, &state.ownerClass);
  JSClassDef def{};
  def.class_name = "CanvasOwner";
  def.finalizer = finalizeOwner;
  JS_NewClass(rt, state.ownerClass, &def);
  JS_DefinePropertyValueStr(ctx, qv, "own", JS_NewCFunction(ctx, js_own, "own", 1), JS_PROP_CONFIGURABLE);
}

}  // namespace qvcore
