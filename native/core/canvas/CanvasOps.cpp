// The canvas op stream: __qv.c(id, opcode, ...arguments) runs one drawing
// operation, state change or style change at once on the canvas's plutovg
// context. The opcodes (CanvasOp.h) are shared with the page's OP table.
//
// Nothing is thrown to the page and nothing is answered. Each operation
// reads all of its arguments before it touches the canvas (see
// CanvasApi.h). The current path lives in the record in device space; the
// plutovg context's own path is only scratch for one drawing call.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "native/core/Core.h"
#include "native/core/canvas/CanvasApi.h"
#include "native/core/canvas/CanvasArgs.h"
#include "native/core/canvas/CanvasOp.h"
#include "native/core/canvas/CanvasPath.h"
#include "native/core/canvas/CanvasState.h"
#include "native/core/page/Values.h"

namespace qvcore {

namespace {

// plutovg cuts a dashed path into every dash before stroking it, without
// a limit, and loops for ever on some lists (a negative length, or a zero
// length next to a tiny one). A stroke that would need more dashes than
// this, or whose list holds a negative length, is drawn solid instead.
constexpr double kMaxDashes = 100000;

// Group arguments of a recorded path read at most.
constexpr uint32_t kGroupSlots = 8;

// The largest coordinate, in pixels, handed to plutovg. Its rasteriser
// turns coordinates into fixed-point integers without a range check, and
// its dashing and stroking lose every step at float magnitudes far beyond
// any canvas (the largest side is 4096); a path that reaches further is not
// drawn at all.
constexpr double kMaxCoord = 1 << 21;

// How far past a stroked path's points its outline may reach, in line
// widths: a miter join up to the miter limit (counted up to 100 here, a
// length no real join reaches), a square cap half a diagonal.
constexpr double kMaxMiterReach = 100;

// The arguments of one operation, with the number rule.
struct Args {
  JSContext* ctx;
  int argc;
  JSValueConst* argv;

  double num(int i, double fallback = 0) const { return argNum(ctx, argc, argv, i, fallback); }
  float f(int i, double fallback = 0) const { return toFloat(num(i, fallback)); }
  std::string text(int i) const { return argText(ctx, argc, argv, i); }
};

plutovg_matrix_t matrixOf(const Canvas& c) {
  plutovg_matrix_t m;
  plutovg_canvas_get_matrix(c.vg, &m);
  return m;
}

PathBuilder currentPath(Canvas& c) { return PathBuilder(c.path, c.pathClosed, matrixOf(c)); }

bool dashesFit(const plutovg_path_t* path, const std::vector<float>& dash) {
  double period = 0;
  for (float d : dash) {
    if (d < 0) return false;
    period += d;
  }
  if (period == 0) return true;  // drawn solid by plutovg at once
  return double(plutovg_path_length(path)) / period * double(dash.size()) <= kMaxDashes;
}

// A box in device pixels.
struct Box {
  double x0, y0, x1, y1;
  bool meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool safe() const {
    for (double v : {x0, y0, x1, y1})
      if (!(std::fabs(v) <= kMaxCoord)) return false;  // NaN is not safe either
    return true;
  }
};

// The bounds of the user-space box r, widened by `reach` user units, in
// device space under matrix m.
Box deviceBox(const plutovg_matrix_t& m, const plutovg_rect_t& r, double reach) {
  const double xs[2] = {double(r.x) - reach, double(r.x) + double(r.w) + reach};
  const double ys[2] = {double(r.y) - reach, double(r.y) + double(r.h) + reach};
  Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (double x : xs)
    for (double y : ys) {
      const double dx = m.a * x + m.c * y + m.e, dy = m.b * x + m.d * y + m.f;
      if (!std::isfinite(dx) || !std::isfinite(dy)) return Box{NAN, NAN, NAN, NAN};
      b = Box{std::min(b.x0, dx), std::min(b.y0, dy), std::max(b.x1, dx), std::max(b.y1, dy)};
    }
  return b;
}

// The part of the canvas drawing can still change, in device pixels: the
// canvas narrowed to the clip's bounds (plus a pixel of antialiasing).
Box visibleArea(Canvas& c) {
  plutovg_matrix_t m = matrixOf(c);
  plutovg_canvas_reset_matrix(c.vg);
  plutovg_rect_t clip;
  plutovg_canvas_clip_extents(c.vg, &clip);
  plutovg_canvas_set_matrix(c.vg, &m);
  return Box{std::max(0.0, double(clip.x)) - 1, std::max(0.0, double(clip.y)) - 1,
             std::min(double(c.width), double(clip.x) + double(clip.w)) + 1,
             std::min(double(c.height), double(clip.y) + double(clip.h)) + 1};
}

// How far a stroke reaches past its path, in user units.
double strokeReach(const State& s) {
  double factor = s.lineCap == 2 ? 1.4142136 : 1.0;
  if (s.lineJoin == 0) factor = std::max(factor, std::clamp(double(s.miterLimit), 1.0, kMaxMiterReach));
  return double(s.lineWidth) / 2 * factor;
}

// A path flattened into device space: contours of points, each with
// whether it was closed.
struct Contour {
  std::vector<std::array<double, 2>> points;
  bool closed = false;
};

// Cubic curves become this many segments when a path must be cut to the
// safe range: it only shapes what lies millions of pixels away.
constexpr int kCurveSteps = 32;

std::vector<Contour> flatten(const plutovg_path_t* path, const plutovg_matrix_t& m) {
  auto map = [&m](const plutovg_point_t& p) {
    return std::array<double, 2>{m.a * double(p.x) + m.c * double(p.y) + m.e,
                                 m.b * double(p.x) + m.d * double(p.y) + m.f};
  };
  std::vector<Contour> out;
  plutovg_path_iterator_t it;
  plutovg_path_iterator_init(&it, path);
  plutovg_point_t pts[3];
  while (plutovg_path_iterator_has_next(&it)) {
    const plutovg_path_command_t cmd = plutovg_path_iterator_next(&it, pts);
    if (cmd == PLUTOVG_PATH_COMMAND_MOVE_TO || out.empty()) out.emplace_back();
    Contour& k = out.back();
    if (cmd == PLUTOVG_PATH_COMMAND_CLOSE) {
      k.closed = true;
    } else if (cmd == PLUTOVG_PATH_COMMAND_CUBIC_TO && !k.points.empty()) {
      const auto p0 = k.points.back(), p1 = map(pts[0]), p2 = map(pts[1]), p3 = map(pts[2]);
      for (int i = 1; i <= kCurveSteps; ++i) {
        const double t = double(i) / kCurveSteps, u = 1 - t;
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        k.points.push_back(
            {a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0], a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1]});
      }
    } else {
      k.points.push_back(map(pts[cmd == PLUTOVG_PATH_COMMAND_CUBIC_TO ? 2 : 0]));
    }
  }
  return out;
}

// A closed polygon cut to the square |x|, |y| <= b (Sutherland-Hodgman):
// the area inside the square is the same for either fill rule.
std::vector<std::array<double, 2>> clipPolygon(std::vector<std::array<double, 2>> poly, double b) {
  for (int edge = 0; edge < 4 && !poly.empty(); ++edge) {
    const int axis = edge / 2;
    const double sign = edge % 2 ? -1.0 : 1.0;  // keep sign * v[axis] <= b
    auto inside = [&](const std::array<double, 2>& v) { return sign * v[axis] <= b; };
    std::vector<std::array<double, 2>> next;
    for (size_t i = 0; i < poly.size(); ++i) {
      const auto& p = poly[i];
      const auto& q = poly[(i + 1) % poly.size()];
      if (inside(p)) next.push_back(p);
      if (inside(p) != inside(q)) {
        const double t = (sign * b - p[axis]) / (q[axis] - p[axis]);
        next.push_back({p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t});
      }
    }
    poly.swap(next);
  }
  return poly;
}

// Segment p-q cut to the square |x|, |y| <= b (Liang-Barsky); false when
// nothing of it is inside.
bool clipSegment(std::array<double, 2>& p, std::array<double, 2>& q, double b) {
  double t0 = 0, t1 = 1;
  const double d[2] = {q[0] - p[0], q[1] - p[1]};
  for (int axis = 0; axis < 2; ++axis)
    for (double sign : {-1.0, 1.0}) {
      const double num = b - sign * p[axis], den = sign * d[axis];  // sign * (p + t d) <= b
      if (den == 0) {
        if (num < 0) return false;
      } else if (den > 0) {
        t1 = std::min(t1, num / den);
      } else {
        t0 = std::max(t0, num / den);
      }
    }
  if (t0 > t1) return false;
  const std::array<double, 2> a{p[0] + d[0] * t0, p[1] + d[1] * t0}, e{p[0] + d[0] * t1, p[1] + d[1] * t1};
  p = a;
  q = e;
  return true;
}

// Replaces the scratch path (user space) by its cut to the safe range in
// device space, taken back to user space: filled contours stay polygons,
// stroked ones become the runs of segments that remain. False when the
// transform cannot be inverted.
bool cutScratchPath(Canvas& c, bool stroke) {
  const plutovg_matrix_t m = matrixOf(c);
  plutovg_matrix_t inverse;
  if (!plutovg_matrix_invert(&m, &inverse)) return false;
  const double b = kMaxCoord / 2;  // room for the float round trip back
  std::vector<Contour> contours = flatten(plutovg_canvas_get_path(c.vg), m);
  plutovg_path_t* cut = plutovg_path_create();
  if (!cut) return false;
  for (Contour& k : contours) {
    if (!stroke) {
      std::vector<std::array<double, 2>> poly = clipPolygon(std::move(k.points), b);
      for (size_t i = 0; i < poly.size(); ++i) {
        if (i == 0)
          plutovg_path_move_to(cut, float(poly[i][0]), float(poly[i][1]));
        else
          plutovg_path_line_to(cut, float(poly[i][0]), float(poly[i][1]));
      }
      if (!poly.empty()) plutovg_path_close(cut);
      continue;
    }
    if (k.closed && !k.points.empty()) k.points.push_back(k.points.front());
    bool open = false;  // a run of segments is under way
    for (size_t i = 0; i + 1 < k.points.size(); ++i) {
      std::array<double, 2> p = k.points[i], q = k.points[i + 1];
      const bool whole = std::fabs(p[0]) <= b && std::fabs(p[1]) <= b;
      if (!clipSegment(p, q, b)) {
        open = false;
        continue;
      }
      if (!open || !whole) plutovg_path_move_to(cut, float(p[0]), float(p[1]));
      plutovg_path_line_to(cut, float(q[0]), float(q[1]));
      open = std::fabs(k.points[i + 1][0]) <= b && std::fabs(k.points[i + 1][1]) <= b;
    }
  }
  plutovg_path_transform(cut, &inverse);
  plutovg_canvas_new_path(c.vg);
  plutovg_canvas_add_path(c.vg, cut);
  plutovg_path_destroy(cut);
  return true;
}

// How the scratch path can be handed to plutovg.
enum class Fit {
  Skip,  // nothing to draw: not finite, or wholly outside the canvas and the clip
  Draw,  // as it is
  Cut,   // cut to the safe range first (a stroke then draws solid)
};

// Decides for the context's scratch path (user space), widened by `reach`
// user units, and cuts it when it reaches beyond the safe range. A dashed
// stroke is cut into dashes in user space, so there the user coordinates
// must be in range as well. `cull`: skip a path that cannot change a pixel
// (a clip must still be applied, whatever it covers).
Fit fitScratchPath(Canvas& c, double reach, bool stroke, bool dashed, bool cull) {
  plutovg_rect_t r = controlBounds(plutovg_canvas_get_path(c.vg));
  const Box b = deviceBox(matrixOf(c), r, reach);
  if (std::isnan(b.x0)) return Fit::Skip;
  if (cull && !b.meets(visibleArea(c))) return Fit::Skip;
  bool safe = b.safe();
  if (safe && dashed) {
    plutovg_matrix_t identity;
    plutovg_matrix_init_identity(&identity);
    safe = deviceBox(identity, r, reach).safe();
  }
  if (safe) return Fit::Draw;
  if (!cutScratchPath(c, stroke)) return Fit::Skip;
  // A stroke wider than the safe range is not drawn even once cut.
  r = controlBounds(plutovg_canvas_get_path(c.vg));
  return deviceBox(matrixOf(c), r, reach).safe() ? Fit::Cut : Fit::Skip;
}

void fillSetup(Core& core, Canvas& c, plutovg_fill_rule_t fillRule) {
  applyPaint(c, c.state.fill, &core);
  plutovg_canvas_set_opacity(c.vg, c.state.globalAlpha);
  plutovg_canvas_set_operator(c.vg, c.state.op);
  plutovg_canvas_set_fill_rule(c.vg, fillRule);
}

// The stroke set-up for the path about to be stroked.
void strokeSetup(Core& core, Canvas& c, const plutovg_path_t* path, bool solid) {
  const State& s = c.state;
  applyPaint(c, s.stroke, &core);
  plutovg_canvas_set_opacity(c.vg, s.globalAlpha);
  plutovg_canvas_set_operator(c.vg, s.op);
  plutovg_canvas_set_line_width(c.vg, s.lineWidth);
  plutovg_canvas_set_line_cap(c.vg, plutovg_line_cap_t(s.lineCap));
  plutovg_canvas_set_line_join(c.vg, plutovg_line_join_t(s.lineJoin));
  plutovg_canvas_set_miter_limit(c.vg, s.miterLimit);
  if (solid || s.dash.empty() || !dashesFit(path, s.dash) || s.dash.size() > size_t(INT32_MAX))
    plutovg_canvas_set_dash(c.vg, s.dashOffset, nullptr, 0);
  else
    plutovg_canvas_set_dash(c.vg, s.dashOffset, s.dash.data(), int(s.dash.size()));
}

// A texture paint holds a reference to its source surface; drop it once
// drawn, so a resized source's old bitmap is freed at once.
void releasePaint(Canvas& c) { plutovg_canvas_set_rgba(c.vg, 0, 0, 0, 1); }

// Fill, stroke or clip of the context's own (scratch) path, which they
// consume; it is in user space, so plutovg applies the current transform.
void fillOwn(Core& core, Canvas& c, plutovg_fill_rule_t fillRule) {
  if (fitScratchPath(c, 0, false, false, true) == Fit::Skip) {
    plutovg_canvas_new_path(c.vg);
    return;
  }
  fillSetup(core, c, fillRule);
  plutovg_canvas_fill(c.vg);
  if (c.state.fill.kind == PaintKind::Pattern) releasePaint(c);
}

void strokeOwn(Core& core, Canvas& c) {
  const Fit fit = fitScratchPath(c, strokeReach(c.state), true, !c.state.dash.empty(), true);
  if (fit == Fit::Skip) {
    plutovg_canvas_new_path(c.vg);
    return;
  }
  strokeSetup(core, c, plutovg_canvas_get_path(c.vg), fit == Fit::Cut);
  plutovg_canvas_stroke(c.vg);
  if (c.state.stroke.kind == PaintKind::Pattern) releasePaint(c);
}

// A clip path that is not finite leaves the clip as it was.
void clipOwn(Canvas& c, plutovg_fill_rule_t fillRule) {
  if (fitScratchPath(c, 0, false, false, false) == Fit::Skip) {
    plutovg_canvas_new_path(c.vg);
    return;
  }
  plutovg_canvas_set_fill_rule(c.vg, fillRule);
  plutovg_canvas_clip(c.vg);
}

// Loads the current path into the scratch path in the current user space.
// Strokes need it there (line widths and dashes are in user units), and
// fills too (paints follow the current transform). False, with nothing
// loaded, when the transform cannot be inverted: nothing can be drawn.
bool loadUserPath(Canvas& c) {
  plutovg_matrix_t m = matrixOf(c), inverse;
  if (!plutovg_matrix_invert(&m, &inverse)) return false;
  for (float v : {inverse.a, inverse.b, inverse.c, inverse.d, inverse.e, inverse.f})
    if (!std::isfinite(v)) return false;
  plutovg_canvas_new_path(c.vg);
  plutovg_canvas_add_path(c.vg, c.path);
  plutovg_path_transform(plutovg_canvas_get_path(c.vg), &inverse);
  return true;
}

plutovg_fill_rule_t rule(bool evenOdd) { return evenOdd ? PLUTOVG_FILL_RULE_EVEN_ODD : PLUTOVG_FILL_RULE_NON_ZERO; }

// The clip is kept by plutovg in device space, where the current path
// already is: clip under the identity, then put the transform back.
void clipCurrent(Canvas& c, bool evenOdd) {
  plutovg_matrix_t m = matrixOf(c);
  plutovg_canvas_reset_matrix(c.vg);
  plutovg_canvas_new_path(c.vg);
  plutovg_canvas_add_path(c.vg, c.path);
  clipOwn(c, rule(evenOdd));
  plutovg_canvas_set_matrix(c.vg, &m);
}

// Puts into the scratch path the glyphs of the text at pen position (x, y)
// that can show, each where plutovg_canvas_add_text would put it. A glyph
// whose box (its advance, widened by twice the size and the stroke's reach
// for overhangs) lies wholly outside the visible part of the canvas is
// passed over, so a long text mostly off the canvas costs only what shows.
void addVisibleText(Canvas& c, const std::string& s, int n, float x, float y, double reach) {
  plutovg_canvas_new_path(c.vg);
  plutovg_matrix_t m = matrixOf(c), inverse;
  if (!plutovg_matrix_invert(&m, &inverse)) return;
  const Box area = visibleArea(c);
  const plutovg_rect_t rect{float(area.x0), float(area.y0), float(area.x1 - area.x0), float(area.y1 - area.y0)};
  const Box user = deviceBox(inverse, rect, 0);  // the visible area's bounds in user space
  const State& st = c.state;
  const double pad = 2.0 * st.fontSize + reach;
  if (!(y + pad > user.y0 && y - pad < user.y1)) return;
  plutovg_text_iterator_t it;
  plutovg_text_iterator_init(&it, s.data(), n, PLUTOVG_TEXT_ENCODING_UTF8);
  float advance = 0;
  while (plutovg_text_iterator_has_next(&it)) {
    const plutovg_codepoint_t cp = plutovg_text_iterator_next(&it);
    const float pen = x + advance;
    float width = 0;
    plutovg_font_face_get_glyph_metrics(st.font, st.fontSize, cp, &width, nullptr, nullptr);
    if (pen + width + pad > user.x0 && pen - pad < user.x1) width = plutovg_canvas_add_glyph(c.vg, cp, pen, y);
    advance += width;
  }
}

void drawText(Core& core, Canvas& c, const std::string& s, float x, float y, bool stroke) {
  const State& st = c.state;
  if (!st.font) return;  // no face loaded: no text
  int n = int(std::min<size_t>(s.size(), INT32_MAX));
  plutovg_canvas_set_font(c.vg, st.font, st.fontSize);
  float width = plutovg_canvas_text_extents(c.vg, s.data(), n, PLUTOVG_TEXT_ENCODING_UTF8, nullptr);
  if (st.textAlign == 2) x -= width;
  if (st.textAlign == 1) x -= width / 2;
  float ascent = 0, descent = 0;
  plutovg_canvas_font_metrics(c.vg, &ascent, &descent, nullptr, nullptr);
  if (st.textBaseline == 1) y += ascent;
  if (st.textBaseline == 2) y += (ascent + descent) / 2;
  if (st.textBaseline == 3) y += descent;
  addVisibleText(c, s, n, x, y, stroke ? strokeReach(st) : 0);
  if (stroke)
    strokeOwn(core, c);
  else
    fillOwn(core, c, PLUTOVG_FILL_RULE_NON_ZERO);
}

// v: sx, sy, sw, sh, dx, dy, dw, dh.
void drawImage(Core& core, Canvas& c, int sourceId, const float* v) {
  double sx = v[0], sy = v[1], sw = v[2], sh = v[3], dx = v[4], dy = v[5], dw = v[6], dh = v[7];
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
  auto it = core.canvasState->canvases.find(sourceId);
  if (it == core.canvasState->canvases.end() || !it->second->surface) return;
  Canvas& source = *it->second;

  // Drawing a canvas onto itself reads the pixels as they were before.
  plutovg_surface_t* pixels = nullptr;
  if (&source == &c) {
    pixels = plutovg_surface_create(c.width, c.height);
    if (!pixels) return;
    std::memcpy(plutovg_surface_get_data(pixels), plutovg_surface_get_data(c.surface),
                size_t(plutovg_surface_get_stride(c.surface)) * size_t(c.height));
  } else {
    pixels = plutovg_surface_reference(source.surface);
  }
  // Maps the source rectangle onto the destination rectangle.
  plutovg_matrix_t m;
  plutovg_matrix_init(&m, toFloat(dw / sw), 0, 0, toFloat(dh / sh), toFloat(dx - dw * sx / sw),
                      toFloat(dy - dh * sy / sh));
  plutovg_canvas_new_path(c.vg);
  plutovg_canvas_rect(c.vg, float(dx), float(dy), float(dw), float(dh));
  if (fitScratchPath(c, 0, false, false, true) == Fit::Skip) {
    plutovg_canvas_new_path(c.vg);
    plutovg_surface_destroy(pixels);
    return;
  }
  plutovg_canvas_set_texture(c.vg, pixels, PLUTOVG_TEXTURE_TYPE_PLAIN, c.state.globalAlpha, &m);
  plutovg_canvas_set_operator(c.vg, c.state.op);
  plutovg_canvas_set_opacity(c.vg, 1);
  plutovg_canvas_set_fill_rule(c.vg, PLUTOVG_FILL_RULE_NON_ZERO);
  plutovg_canvas_fill(c.vg);
  releasePaint(c);
  plutovg_surface_destroy(pixels);
}

// A recorded path: groups [op, n, a1 .. an] with the path opcodes 11 to 20,
// built in its own coordinates (the transform applies when it is drawn).
// The walk never reads past the list's length, whatever a group claims.
void replay(Core& core, JSContext* ctx, JSValueConst list, plutovg_path_t* path) {
  bool closed = false;
  plutovg_matrix_t identity;
  plutovg_matrix_init_identity(&identity);
  PathBuilder b(path, closed, identity);
  const uint64_t length = len(ctx, list);
  uint64_t groups = 0;
  for (uint64_t i = 0; i + 1 < length;) {
    if ((++groups & 1023) == 0 && overdue(core)) break;
    CanvasOp op = CanvasOp(sat32(numAt(ctx, list, uint32_t(i), 0)));
    double n = std::trunc(numAt(ctx, list, uint32_t(i + 1), 0));
    uint64_t count = n <= 0 ? 0 : n >= double(length) ? length : uint64_t(n);
    float s[kGroupSlots] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint64_t take = std::min<uint64_t>(count, kGroupSlots);
    for (uint64_t k = 0; k < take && i + 2 + k < length; ++k) s[k] = toFloat(numAt(ctx, list, uint32_t(i + 2 + k), 0));
    switch (op) {
      case CanvasOp::ClosePath: b.close(); break;
      case CanvasOp::MoveTo: b.moveTo(s[0], s[1]); break;
      case CanvasOp::LineTo: b.lineTo(s[0], s[1]); break;
      case CanvasOp::BezierCurveTo: b.cubicTo(s[0], s[1], s[2], s[3], s[4], s[5]); break;
      case CanvasOp::QuadraticCurveTo: b.quadTo(s[0], s[1], s[2], s[3]); break;
      case CanvasOp::Arc: b.arc(s[0], s[1], std::max(s[2], 0.0f), s[3], s[4], s[5] != 0); break;
      case CanvasOp::ArcTo: b.arcTo(s[0], s[1], s[2], s[3], s[4]); break;
      case CanvasOp::Ellipse: b.unitArcEllipse(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7] != 0); break;
      case CanvasOp::Rect: b.rect(s[0], s[1], s[2], s[3]); break;
      case CanvasOp::RoundRect:
        b.roundRect(s[0], s[1], s[2], s[3], std::min({s[4], std::fabs(s[2]) / 2, std::fabs(s[3]) / 2}));
        break;
      default: break;
    }
    i += 2 + count;
  }
}
std::vector<float> dashList(Core& core, JSContext* ctx, const Args& a) {
  std::vector<float> dash;
  if (a.argc < 1 || !JS_IsArray(a.argv[0])) return dash;
  uint32_t n = len(ctx, a.argv[0]);
  // A list that could never be drawn dashed (every stroke would need more
  // dashes than the limit) is not read or kept: the line is solid, and
  // save() has nothing to copy.
  if (n > kMaxDashes) {
    core.log("canvas: a dash list of " + std::to_string(n) + " entries is too long to draw; lines stay solid");
    return dash;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if ((i & 1023) == 1023 && overdue(core)) break;
    dash.push_back(toFloat(numAt(ctx, a.argv[0], i, 0)));
  }
  return dash;
}

int pick(const std::string& s, std::initializer_list<std::pair<const char*, int>> names) {
  for (const auto& [name, value] : names)
    if (s == name) return value;
  return 0;
}

// A recorded path, already replayed into `path`: filled (mode 0), stroked
// (mode 1) or made the clip (any other mode).
void withPath(Core& core, Canvas& c, int mode, bool evenOdd, const plutovg_path_t* path) {
  plutovg_canvas_new_path(c.vg);
  plutovg_canvas_add_path(c.vg, path);
  if (mode == 0)
    fillOwn(core, c, rule(evenOdd));
  else if (mode == 1)
    strokeOwn(core, c);
  else
    clipOwn(c, rule(evenOdd));
}

// The arguments of one operation, read in full before it touches its
// canvas: reading them can run page code, and that code can resize the
// canvas or take its bitmap away (see CanvasApi.h).
struct Operands {
  bool skip = false;               // too few arguments, or not of the kind needed
  float v[9] = {};                 // the numbers, each with the operation's default
  bool flag = false;               // counter-clockwise, or the even-odd rule
  int value = 0;                   // drawImage's source id, withPath's mode, a named setting
  std::string text;                // fillText's text, the font
  std::vector<float> dash;         // setLineDash's list
  Paint paint;                     // fillStyle, strokeStyle
  plutovg_path_t* path = nullptr;  // withPath's list, replayed in its own coordinates

  Operands() = default;
  Operands(const Operands&) = delete;
  Operands& operator=(const Operands&) = delete;
  ~Operands() {
    if (path) plutovg_path_destroy(path);
  }
};

void readOperands(Core& core, const Canvas& c, CanvasOp op, const Args& a, Operands& o) {
  auto numbers = [&](int n) {
    for (int i = 0; i < n; ++i) o.v[i] = a.f(i);
  };
  switch (op) {
    case CanvasOp::Scale:
      o.v[0] = a.f(0, 1);
      o.v[1] = a.f(1, 1);
      return;
    case CanvasOp::Rotate: numbers(1); return;
    case CanvasOp::Translate:
    case CanvasOp::MoveTo:
    case CanvasOp::LineTo: numbers(2); return;
    case CanvasOp::Transform:
    case CanvasOp::SetTransform:
      for (int i = 0; i < 6; ++i) o.v[i] = a.f(i, i == 0 || i == 3 ? 1 : 0);
      return;
    case CanvasOp::BezierCurveTo: numbers(6); return;
    case CanvasOp::QuadraticCurveTo:
    case CanvasOp::FillRect:
    case CanvasOp::StrokeRect:
    case CanvasOp::ClearRect: numbers(4); return;
    case CanvasOp::Arc:
      numbers(5);
      o.flag = a.num(5) != 0;
      return;
    case CanvasOp::ArcTo:
    case CanvasOp::Rect:
    case CanvasOp::RoundRect: numbers(5); return;
    case CanvasOp::Ellipse:
      numbers(7);
      o.flag = a.num(7) != 0;
      return;
    case CanvasOp::Fill: o.flag = sat32(a.num(0)) != 0; return;
    case CanvasOp::Clip: o.flag = a.num(0) != 0; return;
    case CanvasOp::FillText:
    case CanvasOp::StrokeText:
      o.skip = a.argc < 3;
      if (o.skip) return;
      o.text = a.text(0);
      o.v[0] = a.f(1);
      o.v[1] = a.f(2);
      return;
    case CanvasOp::DrawImage:
      o.skip = a.argc < 9;
      if (o.skip) return;
      o.value = sat32(a.num(0));
      for (int i = 0; i < 8; ++i) o.v[i] = a.f(i + 1);
      return;
    case CanvasOp::WithPath:
      o.skip = a.argc < 3 || !JS_IsArray(a.argv[2]);
      if (o.skip) return;
      o.value = sat32(a.num(0));
      o.flag = sat32(a.num(1)) != 0;
      o.path = plutovg_path_create();
      o.skip = !o.path;
      if (o.path) replay(core, a.ctx, a.argv[2], o.path);
      return;
    case CanvasOp::FillStyle:
    case CanvasOp::StrokeStyle:
      // What the style does not name stays as it was.
      o.paint = op == CanvasOp::FillStyle ? c.state.fill : c.state.stroke;
      readStyle(core.ctx, o.paint, a.argc, a.argv);
      return;
    case CanvasOp::LineWidth: o.v[0] = a.f(0, 1); return;
    case CanvasOp::LineCap: o.value = pick(a.text(0), {{"round", 1}, {"square", 2}}); return;
    case CanvasOp::LineJoin: o.value = pick(a.text(0), {{"round", 1}, {"bevel", 2}}); return;
    case CanvasOp::MiterLimit: o.v[0] = a.f(0, 10); return;
    case CanvasOp::GlobalAlpha: {
      double v = a.num(0, 1);
      o.skip = !(v >= 0 && v <= 1);
      o.v[0] = float(v);
      return;
    }
    case CanvasOp::GlobalCompositeOperation: o.value = operatorFor(a.text(0)); return;
    case CanvasOp::Font: o.text = a.text(0); return;
    case CanvasOp::TextAlign: o.value = pick(a.text(0), {{"center", 1}, {"right", 2}, {"end", 2}}); return;
    case CanvasOp::TextBaseline:
      o.value = pick(a.text(0), {{"top", 1}, {"hanging", 1}, {"middle", 2}, {"bottom", 3}, {"ideographic", 3}});
      return;
    case CanvasOp::LineDashOffset: o.v[0] = a.f(0); return;
    case CanvasOp::SetLineDash: o.dash = dashList(core, a.ctx, a); return;
    default: return;  // no arguments, or an opcode outside the table
  }
}

// Runs an operation whose arguments are read on a canvas with a bitmap;
// no page code runs from here on.
void apply(Core& core, Canvas& c, CanvasOp op, Operands& o) {
  const float* v = o.v;
  switch (op) {
    case CanvasOp::Save:
      c.stack.push_back(c.state);
      plutovg_canvas_save(c.vg);
      return;
    case CanvasOp::Restore:
      if (c.stack.empty()) return;
      c.state = std::move(c.stack.back());
      c.stack.pop_back();
      plutovg_canvas_restore(c.vg);
      return;
    case CanvasOp::Scale: plutovg_canvas_scale(c.vg, v[0], v[1]); return;
    case CanvasOp::Rotate: plutovg_canvas_rotate(c.vg, v[0]); return;
    case CanvasOp::Translate: plutovg_canvas_translate(c.vg, v[0], v[1]); return;
    case CanvasOp::Transform:
    case CanvasOp::SetTransform: {
      plutovg_matrix_t m;
      plutovg_matrix_init(&m, v[0], v[1], v[2], v[3], v[4], v[5]);
      if (op == CanvasOp::Transform)
        plutovg_canvas_transform(c.vg, &m);
      else
        plutovg_canvas_set_matrix(c.vg, &m);
      return;
    }
    case CanvasOp::ResetTransform: plutovg_canvas_reset_matrix(c.vg); return;

    case CanvasOp::BeginPath:
      plutovg_path_reset(c.path);
      c.pathClosed = false;
      return;
    case CanvasOp::ClosePath: currentPath(c).close(); return;
    case CanvasOp::MoveTo: currentPath(c).moveTo(v[0], v[1]); return;
    case CanvasOp::LineTo: currentPath(c).lineTo(v[0], v[1]); return;
    case CanvasOp::BezierCurveTo: currentPath(c).cubicTo(v[0], v[1], v[2], v[3], v[4], v[5]); return;
    case CanvasOp::QuadraticCurveTo: currentPath(c).quadTo(v[0], v[1], v[2], v[3]); return;
    case CanvasOp::Arc: currentPath(c).arc(v[0], v[1], v[2], v[3], v[4], o.flag); return;
    case CanvasOp::ArcTo: currentPath(c).arcTo(v[0], v[1], v[2], v[3], v[4]); return;
    case CanvasOp::Ellipse:
      currentPath(c).ellipse(v[0], v[1], std::max(v[2], 0.0f), std::max(v[3], 0.0f), v[4], v[5], v[6], o.flag);
      return;
    case CanvasOp::Rect: currentPath(c).rect(v[0], v[1], v[2], v[3]); return;
    case CanvasOp::RoundRect:
      currentPath(c).roundRect(v[0], v[1], v[2], v[3], std::min({v[4], std::fabs(v[2]) / 2, std::fabs(v[3]) / 2}));
      return;

    case CanvasOp::Fill:
      if (loadUserPath(c)) fillOwn(core, c, rule(o.flag));
      return;
    case CanvasOp::Stroke:
      if (loadUserPath(c)) strokeOwn(core, c);
      return;
    case CanvasOp::Clip: clipCurrent(c, o.flag); return;
    case CanvasOp::FillRect:
    case CanvasOp::StrokeRect:
    case CanvasOp::ClearRect:
      plutovg_canvas_new_path(c.vg);
      plutovg_canvas_rect(c.vg, v[0], v[1], v[2], v[3]);
      if (op == CanvasOp::FillRect) {
        fillOwn(core, c, PLUTOVG_FILL_RULE_NON_ZERO);
      } else if (op == CanvasOp::StrokeRect) {
        strokeOwn(core, c);
      } else if (fitScratchPath(c, 0, false, false, true) != Fit::Skip) {
        plutovg_canvas_set_rgba(c.vg, 0, 0, 0, 1);
        plutovg_canvas_set_opacity(c.vg, 1);
        plutovg_canvas_set_operator(c.vg, PLUTOVG_OPERATOR_CLEAR);
        plutovg_canvas_set_fill_rule(c.vg, PLUTOVG_FILL_RULE_NON_ZERO);
        plutovg_canvas_fill(c.vg);
      }
      return;
    case CanvasOp::FillText:
    case CanvasOp::StrokeText: drawText(core, c, o.text, v[0], v[1], op == CanvasOp::StrokeText); return;
    case CanvasOp::DrawImage: drawImage(core, c, o.value, v); return;
    case CanvasOp::WithPath: withPath(core, c, o.value, o.flag, o.path); return;

    case CanvasOp::FillStyle: c.state.fill = std::move(o.paint); return;
    case CanvasOp::StrokeStyle: c.state.stroke = std::move(o.paint); return;
    case CanvasOp::LineWidth:
      if (v[0] > 0) c.state.lineWidth = v[0];
      return;
    case CanvasOp::LineCap: c.state.lineCap = o.value; return;
    case CanvasOp::LineJoin: c.state.lineJoin = o.value; return;
    case CanvasOp::MiterLimit: c.state.miterLimit = v[0]; return;
    case CanvasOp::GlobalAlpha: c.state.globalAlpha = v[0]; return;
    case CanvasOp::GlobalCompositeOperation: c.state.op = plutovg_operator_t(o.value); return;
    case CanvasOp::Font: setFont(core, c, o.text); return;
    case CanvasOp::TextAlign: c.state.textAlign = o.value; return;
    case CanvasOp::TextBaseline: c.state.textBaseline = o.value; return;
    case CanvasOp::LineDashOffset: c.state.dashOffset = v[0]; return;
    case CanvasOp::SetLineDash: c.state.dash = std::move(o.dash); return;
    default: return;  // ImageSmoothingEnabled and every opcode outside the table
  }
}

}  // namespace

void draw(Core& core, Canvas& c, CanvasOp op, int argc, JSValueConst* argv) {
  Operands o;
  readOperands(core, c, op, Args{core.ctx, argc, argv}, o);
  // The page code the reading ran may have resized this canvas past the
  // budget: a canvas without a bitmap takes no operation (js_c turns one
  // away before reading), so this one draws nothing and keeps the state
  // the resize gave it.
  if (o.skip || !c.vg) return;
  apply(core, c, op, o);
}

JSValue js_c(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_UNDEFINED;
  Core& core = *static_cast<Core*>(JS_GetContextOpaque(ctx));
  int id = sat32(argNum(ctx, argc, argv, 0, 0));
  int op = sat32(argNum(ctx, argc, argv, 1, 0));
  auto it = core.canvasState->canvases.find(id);
  if (it == core.canvasState->canvases.end() || !it->second->vg) return JS_UNDEFINED;
  // The canvas is held across the conversions of the other arguments, which
  // may run page code: nothing frees a canvas meanwhile (a resize may still
  // take its bitmap, which draw() checks once they are read).
  core.canvasState->drawing++;
  draw(core, *it->second, CanvasOp(op), argc - 2, argv + 2);
  core.canvasState->drawing--;
  return JS_UNDEFINED;
}

}  // namespace qvcore
