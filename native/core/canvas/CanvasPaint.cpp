// Styles: a page's colour, gradient or pattern into a Paint, a Paint onto
// the plutovg context, and the compositing operator names.
#include <algorithm>
#include <cmath>

#include "native/core/Core.h"
#include "native/core/canvas/CanvasApi.h"
#include "native/core/canvas/CanvasArgs.h"
#include "native/core/canvas/CanvasState.h"
#include "native/core/page/Values.h"

namespace qvcore {

// A CSS colour as plutovg reads it. Only a text that is a colour as a whole
// counts: plutovg also accepts a colour followed by other text.
static bool parseColour(const std::string& s, plutovg_color_t& c) {
  if (s.empty() || s.size() > 4096) return false;
  return plutovg_color_parse(&c, s.data(), int(s.size())) == int(s.size());
}

static void setColour(Paint& p, float r, float g, float b, float a) {
  p.kind = PaintKind::Colour;
  p.r = r;
  p.g = g;
  p.b = b;
  p.a = a;
}

void readStyle(JSContext* ctx, Paint& paint, int argc, JSValueConst* argv) {
  if (argc < 1) return;
  if (argc < 3 || !JS_IsArray(argv[1])) {
    std::string s = text(ctx, argv[0], "canvas");
    plutovg_color_t c;
    if (s == "transparent")
      setColour(paint, 0, 0, 0, 0);
    else if (parseColour(s, c))
      setColour(paint, c.r, c.g, c.b, c.a);
    return;
  }

  StyleKind k = StyleKind(sat32(argNum(ctx, argc, argv, 0, 0)));
  JSValueConst coords = argv[1];
  if (k == StyleKind::Pattern) {
    paint.kind = PaintKind::Pattern;
    paint.coords[0] = toFloat(numAt(ctx, coords, 0, 0));
    paint.coords[1] = toFloat(numAt(ctx, coords, 1, 0));
    return;
  }
  if (k == StyleKind::Conic) {
    // No conic paint: opaque mid grey stands in.
    setColour(paint, 0.5f, 0.5f, 0.5f, 1);
    return;
  }
  paint.kind = k == StyleKind::Linear ? PaintKind::Linear : PaintKind::Radial;
  uint32_t n = std::min<uint32_t>(len(ctx, coords), 6);
  for (uint32_t i = 0; i < n; ++i) paint.coords[i] = toFloat(numAt(ctx, coords, i, 0));

  paint.stops.clear();
  JSValueConst stops = argv[2];
  uint32_t count = len(ctx, stops);
  Core& core = *static_cast<Core*>(JS_GetContextOpaque(ctx));
  for (uint32_t i = 0; i + 1 < count; i += 2) {
    if ((i & 1023) == 0 && overdue(core)) break;
    plutovg_gradient_stop_t stop;
    stop.offset = toFloat(std::clamp(numAt(ctx, stops, i, 0), 0.0, 1.0));
    if (!parseColour(strAt(ctx, stops, i + 1), stop.color)) stop.color = {0, 0, 0, 0};
    paint.stops.push_back(stop);
  }
  std::stable_sort(
      paint.stops.begin(), paint.stops.end(),
      [](const plutovg_gradient_stop_t& a, const plutovg_gradient_stop_t& b) { return a.offset < b.offset; });
}

void applyPaint(Canvas& canvas, const Paint& paint, Core* core) {
  plutovg_canvas_t* vg = canvas.vg;
  const float* c = paint.coords;
  const plutovg_gradient_stop_t* stops = paint.stops.empty() ? nullptr : paint.stops.data();
  int nstops = int(paint.stops.size());
  switch (paint.kind) {
    case PaintKind::Linear:
      plutovg_canvas_set_linear_gradient(vg, c[0], c[1], c[2], c[3], PLUTOVG_SPREAD_METHOD_PAD, stops, nstops, nullptr);
      return;
    case PaintKind::Radial:
      // plutovg takes the end circle first, then the focal (start) circle.
      plutovg_canvas_set_radial_gradient(vg, c[3], c[4], c[5], c[0], c[1], c[2], PLUTOVG_SPREAD_METHOD_PAD, stops,
                                         nstops, nullptr);
      return;
    case PaintKind::Pattern: {
      // Looked up at every draw: later drawing into the source shows.
      Canvas* source = nullptr;
      if (core) {
        auto it = core->canvasState->canvases.find(sat32(c[0]));
        if (it != core->canvasState->canvases.end()) source = it->second.get();
      }
      if (source && source != &canvas && source->surface) {
        plutovg_texture_type_t type = c[1] != 0 ? PLUTOVG_TEXTURE_TYPE_TILED : PLUTOVG_TEXTURE_TYPE_PLAIN;
        plutovg_canvas_set_texture(vg, source->surface, type, 1, nullptr);
      } else {
        plutovg_canvas_set_rgba(vg, 0, 0, 0, 0);
      }
      return;
    }
    case PaintKind::Colour:
    default: plutovg_canvas_set_rgba(vg, paint.r, paint.g, paint.b, paint.a); return;
  }
}

plutovg_operator_t operatorFor(const std::string& name) {
  static const struct {
    const char* name;
    plutovg_operator_t op;
  } kOperators[] = {
      {"copy", PLUTOVG_OPERATOR_SRC},
      {"destination-over", PLUTOVG_OPERATOR_DST_OVER},
      {"source-in", PLUTOVG_OPERATOR_SRC_IN},
      {"destination-in", PLUTOVG_OPERATOR_DST_IN},
      {"destination-out", PLUTOVG_OPERATOR_DST_OUT},
      {"source-atop", PLUTOVG_OPERATOR_SRC_ATOP},
      {"xor", PLUTOVG_OPERATOR_XOR},
  };
  for (const auto& row : kOperators)
    if (name == row.name) return row.op;
  // Everything else, blend modes included, draws as source-over.
  return PLUTOVG_OPERATOR_SRC_OVER;
}

}  // namespace qvcore
