// Canvases: creation, resizing, text width and the transform query, with
// their natives, and the table that installs every canvas native.
#include <algorithm>

#include "native/core/Core.h"
#include "native/core/canvas/CanvasApi.h"
#include "native/core/canvas/CanvasArgs.h"
#include "native/core/canvas/CanvasState.h"
#include "native/core/page/Natives.h"

namespace qvcore {

Canvas::~Canvas() {
  if (path) plutovg_path_destroy(path);
}

static Core& coreOf(JSContext* ctx) { return *static_cast<Core*>(JS_GetContextOpaque(ctx)); }

static Canvas* find(Core& core, int id) {
  auto it = core.canvasState->canvases.find(id);
  return it == core.canvasState->canvases.end() ? nullptr : it->second.get();
}

static plutovg_font_face_t* sansFace(const Core& core) {
  auto it = core.canvasState->fonts.find("sans");
  return it == core.canvasState->fonts.end() ? nullptr : it->second;
}

// A bitmap and its drawing context; false, with nothing left allocated,
// when either cannot be made (memory).
static bool makeBitmap(int w, int h, plutovg_surface_t*& surface, plutovg_canvas_t*& vg) {
  surface = plutovg_surface_create(w, h);
  if (!surface) return false;
  vg = plutovg_canvas_create(surface);
  if (vg) return true;
  plutovg_surface_destroy(surface);
  surface = nullptr;
  return false;
}

static int side(int v) { return std::clamp(v, 1, kMaxCanvasSide); }

int newCanvas(Core& core, int w, int h) {
  w = side(w);
  h = side(h);
  int64_t charge = budgetCharge(w, h);
  if (!budgetFits(core, charge)) {
    noteOverBudget(core, w, h);
    return 0;
  }
  auto canvas = std::make_unique<Canvas>();
  canvas->width = w;
  canvas->height = h;
  canvas->path = plutovg_path_create();
  if (!canvas->path || !makeBitmap(w, h, canvas->surface, canvas->vg)) {
    core.log("canvas: cannot make a " + std::to_string(w) + " by " + std::to_string(h) + " bitmap");
    return 0;
  }
  canvas->state.font = sansFace(core);
  canvas->state.fontSize = 10;
  int id = core.canvasState->nextCanvasId++;
  core.canvasState->canvases[id] = std::move(canvas);
  core.canvasState->pixels += charge;
  return id;
}

void resize(Core& core, int id, int w, int h) {
  w = side(w);
  h = side(h);
  Canvas* canvas = find(core, id);
  if (!canvas) return;
  int64_t more = budgetCharge(w, h) - budgetCharge(*canvas);
  // Making room may free canvases the page dropped, this one among them
  // when the page resizes a dropped canvas by its id.
  bool fits = budgetFits(core, more);
  canvas = find(core, id);
  if (!canvas) return;
  State fresh;
  fresh.font = canvas->state.font;
  fresh.fontSize = canvas->state.fontSize;
  if (!fits) {
    // As a browser does with a canvas it cannot allocate: no bitmap, so
    // it draws nothing and reads as transparent.
    noteOverBudget(core, w, h);
    core.canvasState->pixels -= budgetCharge(*canvas);
    dropBitmap(*canvas);
    core.canvasState->pixels += budgetCharge(*canvas);
  } else {
    // The new bitmap is made before the old one goes, so a failure leaves a
    // canvas that still works.
    plutovg_surface_t* surface = nullptr;
    plutovg_canvas_t* vg = nullptr;
    if (!makeBitmap(w, h, surface, vg)) {
      core.log("canvas: cannot make a " + std::to_string(w) + " by " + std::to_string(h) + " bitmap");
      return;
    }
    core.canvasState->pixels -= budgetCharge(*canvas);
    dropBitmap(*canvas);
    canvas->surface = surface;
    canvas->vg = vg;
    core.canvasState->pixels += budgetCharge(w, h);
  }
  canvas->width = w;
  canvas->height = h;
  canvas->state = std::move(fresh);
  canvas->stack.clear();
  plutovg_path_reset(canvas->path);
  canvas->pathClosed = false;
}

float measure(const Canvas& canvas, const std::string& text) {
  const State& s = canvas.state;
  if (!s.font) return float(text.size()) * s.fontSize * 0.55f;
  int n = int(std::min<size_t>(text.size(), INT32_MAX));
  return plutovg_font_face_text_extents(s.font, s.fontSize, text.data(), n, PLUTOVG_TEXT_ENCODING_UTF8, nullptr);
}

static JSValue js_canvas(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  int w = sat32(argNum(ctx, argc, argv, 0, 300));
  int h = sat32(argNum(ctx, argc, argv, 1, 150));
  return JS_NewInt32(ctx, newCanvas(coreOf(ctx), w, h));
}

static JSValue js_resize(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 3) return JS_UNDEFINED;
  int id = sat32(argNum(ctx, argc, argv, 0, 0));
  int w = sat32(argNum(ctx, argc, argv, 1, 1));
  int h = sat32(argNum(ctx, argc, argv, 2, 1));
  resize(coreOf(ctx), id, w, h);
  return JS_UNDEFINED;
}

static JSValue js_measure(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_NewFloat64(ctx, 0);
  int id = sat32(argNum(ctx, argc, argv, 0, 0));
  std::string text = argText(ctx, argc, argv, 1);
  // Looked up only now: the conversions above may have run page code.
  Canvas* canvas = find(coreOf(ctx), id);
  return JS_NewFloat64(ctx, canvas ? measure(*canvas, text) : 0);
}

static JSValue js_getTransform(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  int id = sat32(argNum(ctx, argc, argv, 0, 0));
  plutovg_matrix_t m;
  plutovg_matrix_init_identity(&m);
  Canvas* canvas = find(coreOf(ctx), id);
  if (canvas && canvas->vg) plutovg_canvas_get_matrix(canvas->vg, &m);
  const float values[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  JSValue out = JS_NewArray(ctx);
  for (uint32_t i = 0; i < 6; ++i) JS_SetPropertyUint32(ctx, out, i, JS_NewFloat64(ctx, values[i]));
  return out;
}

const NativeRow kCanvasNatives[] = {
    {"canvas", js_canvas, 2},
    {"resize", js_resize, 3},
    {"c", js_c, 2},
    {"measure", js_measure, 2},
    {"getTransform", js_getTransform, 1},
    {"getImageData", js_getImageData, 6},
    {"putImageData", js_putImageData, 6},
};

void installCanvasNatives(JSContext* ctx, JSValueConst qv) {
  installRows(ctx, qv, kCanvasNatives);
  installCanvasOwner(ctx, qv);
}

}  // namespace qvcore
