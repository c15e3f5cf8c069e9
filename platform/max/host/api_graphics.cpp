// Box drawing of our Max API over plutovg. Paths, colours and clips map
// one to one; text is drawn as Max draws "Arial" on a desktop, with
// Liberation Sans (Arial's metrics) and DejaVu Sans for the characters
// Liberation Sans lacks (api_fonts.cpp).
#include <plutovg.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "api_fonts.h"
#include "runtime.h"

using namespace qvmax;

// The drawing context handed to box code. The canvas is borrowed: graphicsDelete frees this object
// and leaves the canvas alone.
struct t_jgraphics {
  // Kept here and not in the canvas, because boxText takes weight and size on each call.
  struct Font {
    bool bold = false;
    double size = 12;
  };
  plutovg_canvas_t* canvas = nullptr;
  Font font;
  // One entry per open jgraphics_save; jgraphics_restore relies on it to tell whether a save is
  // left to undo.
  std::vector<Font> saved;
};

// Owns the plutovg surface, but the pixels under it came from the caller and are given back
// through freefun, which may be null.
struct t_jsurface {
  plutovg_surface_t* surface;
  method freefun;
  void* freearg;
};

namespace qvmax {

t_jgraphics* graphicsNew(plutovg_canvas_t* canvas) {
  auto* g = new t_jgraphics();
  g->canvas = canvas;
  // Starts each context with opaque black and a line width of 1, whatever the canvas was set to
  // before.
  plutovg_canvas_set_rgba(canvas, 0, 0, 0, 1);
  plutovg_canvas_set_line_width(canvas, 1);
  return g;
}

void graphicsDelete(t_jgraphics* g) { delete g; }

void graphicsPaintSurface(t_jgraphics* g, plutovg_surface_t* surface, double x, double y) {
  if (!g || !surface) return;
  const float w = float(plutovg_surface_get_width(surface)), h = float(plutovg_surface_get_height(surface));
  // The texture and the translation are undone by the restore below, so the box's next drawing
  // call keeps its own colour and origin.
  plutovg_canvas_save(g->canvas);
  // At a whole-pixel offset plutovg copies the pixels over (source over)
  // without resampling them.
  plutovg_canvas_set_texture(g->canvas, surface, PLUTOVG_TEXTURE_TYPE_PLAIN, 1, nullptr);
  plutovg_canvas_translate(g->canvas, float(x), float(y));
  plutovg_canvas_fill_rect(g->canvas, 0, 0, w, h);
  plutovg_canvas_restore(g->canvas);
}

}  // namespace qvmax

extern "C" {

void jgraphics_set_source_jrgba(t_jgraphics* g, t_jrgba* c) {
  if (g && c) plutovg_canvas_set_rgba(g->canvas, float(c->red), float(c->green), float(c->blue), float(c->alpha));
}

void jgraphics_set_source_rgba(t_jgraphics* g, double red, double green, double blue, double alpha) {
  if (g) plutovg_canvas_set_rgba(g->canvas, float(red), float(green), float(blue), float(alpha));
}

void jgraphics_set_line_width(t_jgraphics* g, double width) {
  if (g) plutovg_canvas_set_line_width(g->canvas, float(width));
}

void jgraphics_new_path(t_jgraphics* g) {
  if (g) plutovg_canvas_new_path(g->canvas);
}

void jgraphics_move_to(t_jgraphics* g, double x, double y) {
  if (g) plutovg_canvas_move_to(g->canvas, float(x), float(y));
}

void jgraphics_line_to(t_jgraphics* g, double x, double y) {
  if (g) plutovg_canvas_line_to(g->canvas, float(x), float(y));
}

void jgraphics_close_path(t_jgraphics* g) {
  if (g) plutovg_canvas_close_path(g->canvas);
}

void jgraphics_rectangle(t_jgraphics* g, double x, double y, double width, double height) {
  if (g) plutovg_canvas_rect(g->canvas, float(x), float(y), float(width), float(height));
}

void jgraphics_rectangle_rounded(t_jgraphics* g, double x, double y, double width, double height, double ovalwidth,
                                 double ovalheight) {
  if (!g) return;
  // The arguments are the full width and height of the corner oval, while plutovg takes radii,
  // hence the halving. The radius is capped at half the side so that opposite corners cannot
  // overlap: an oval width of 30 on a rectangle 20 wide gives min(15, 10) = 10.
  double rx = std::fmin(std::fabs(ovalwidth) / 2, std::fabs(width) / 2);
  double ry = std::fmin(std::fabs(ovalheight) / 2, std::fabs(height) / 2);
  plutovg_canvas_round_rect(g->canvas, float(x), float(y), float(width), float(height), float(rx), float(ry));
}

void jgraphics_arc(t_jgraphics* g, double xc, double yc, double radius, double angle1, double angle2) {
  if (!g || !std::isfinite(angle1) || !std::isfinite(angle2)) return;
  const double turn = 2 * M_PI;
  // Raises angle2 by whole turns until it is no less than angle1, so the arc runs towards
  // increasing angles. From 1.5 pi to 0.5 pi the gap is half a turn, ceil makes it one, and the
  // arc ends at 2.5 pi.
  if (angle2 < angle1) angle2 += std::ceil((angle1 - angle2) / turn) * turn;
  plutovg_canvas_arc(g->canvas, float(xc), float(yc), float(radius), float(angle1), float(angle2), false);
}

void jgraphics_fill(t_jgraphics* g) {
  if (g) plutovg_canvas_fill(g->canvas);
}

// Keeps the path, so a following stroke can outline the same shape.
void jgraphics_fill_preserve(t_jgraphics* g) {
  if (g) plutovg_canvas_fill_preserve(g->canvas);
}

void jgraphics_stroke(t_jgraphics* g) {
  if (g) plutovg_canvas_stroke(g->canvas);
}

void jgraphics_stroke_preserve(t_jgraphics* g) {
  if (g) plutovg_canvas_stroke_preserve(g->canvas);
}

// The clip belongs to the canvas state, so jgraphics_restore brings back the one in force at the
// matching save.
void jgraphics_clip(t_jgraphics* g, double x, double y, double width, double height) {
  if (g) plutovg_canvas_clip_rect(g->canvas, float(x), float(y), float(width), float(height));
}

void jgraphics_save(t_jgraphics* g) {
  if (!g) return;
  plutovg_canvas_save(g->canvas);
  // The canvas knows nothing of this font, so it is saved alongside to make a restore bring back
  // both.
  g->saved.push_back(g->font);
}

void jgraphics_restore(t_jgraphics* g) {
  // Checked before the canvas is touched: both stacks move together, and box code cannot pop a
  // canvas state that it did not save itself.
  if (!g || g->saved.empty()) return;  // an unmatched restore is ignored
  plutovg_canvas_restore(g->canvas);
  g->font = g->saved.back();
  g->saved.pop_back();
}

void jgraphics_select_font_face(t_jgraphics* g, const char* family, t_jgraphics_font_slant slant,
                                t_jgraphics_font_weight weight) {
  (void)family;  // every family is drawn as Arial, with Liberation Sans
  (void)slant;
  if (g) g->font.bold = weight == JGRAPHICS_FONT_WEIGHT_BOLD;
}

void jgraphics_set_font_size(t_jgraphics* g, double size) {
  // Zero, a negative size or NaN fails the test and leaves the previous size in force.
  if (g && size > 0) g->font.size = size;
}

void jgraphics_text_measure(t_jgraphics* g, const char* utf8, double* width, double* height) {
  double w = 0, h = 0;
  // A null canvas makes boxText measure without drawing. The height depends on weight and size
  // alone, so an empty string has width 0 but a full line height, and fallback characters do not
  // change it. Null text or missing faces give 0 for both.
  if (g && utf8 && boxText(nullptr, utf8, g->font.bold, g->font.size, 0, 0, &w))
    h = boxLineHeight(g->font.bold, g->font.size);
  if (width) *width = w;
  if (height) *height = h;
}

void jgraphics_show_text(t_jgraphics* g, const char* utf8) {
  if (!g || !utf8) return;
  // Called before drawing, so the text is passed on even when the faces are missing.
  if (rt().textShown) rt().textShown(utf8);
  float x = 0, y = 0;
  // The current point is where the text's baseline starts.
  plutovg_canvas_get_current_point(g->canvas, &x, &y);
  double advance = 0;
  boxText(g->canvas, utf8, g->font.bold, g->font.size, x, y, &advance);
  // Replaces the current path with a single point at the end of the text, so a second call
  // continues the line: starting at x = 10 with an advance of 24.5, the next text begins at 34.5.
  // With missing faces the advance is 0 and the point stays put.
  plutovg_canvas_new_path(g->canvas);
  plutovg_canvas_move_to(g->canvas, float(x + advance), y);
}

t_jsurface* jgraphics_image_surface_create_for_data(unsigned char* data, t_jgraphics_format format, int width,
                                                    int height, int stride, method freefun, void* freearg) {
  // Pixels take four bytes, so a width of 10 needs a stride of at least 40. When null is returned,
  // freefun has not been called and the data is still the caller's to release.
  if (!data || format != JGRAPHICS_FORMAT_ARGB32 || width <= 0 || height <= 0 || stride < 4 * width) return nullptr;
  // The surface works on the caller's pixels in place, so they must stay valid until
  // jgraphics_surface_destroy.
  plutovg_surface_t* s = plutovg_surface_create_for_data(data, width, height, stride);
  if (!s) return nullptr;
  return new t_jsurface{s, freefun, freearg};
}

void jgraphics_image_surface_draw(t_jgraphics* g, t_jsurface* s, t_rect src, t_rect dst) {
  // Written as negated comparisons so that NaN is refused too; the source size is a divisor below.
  if (!g || !s || !(src.width > 0) || !(src.height > 0)) return;
  plutovg_matrix_t m;
  // Maps the source rectangle onto the destination; the steps apply to a point in reverse order,
  // last call first. With src.x = 10, src.width = 20, dst.x = 100 and dst.width = 40, source x =
  // 15 becomes 5, is doubled to 10 and lands at 110.
  plutovg_matrix_init_translate(&m, float(dst.x), float(dst.y));
  plutovg_matrix_scale(&m, float(dst.width / src.width), float(dst.height / src.height));
  plutovg_matrix_translate(&m, float(-src.x), float(-src.y));
  plutovg_canvas_save(g->canvas);
  plutovg_canvas_set_texture(g->canvas, s->surface, PLUTOVG_TEXTURE_TYPE_PLAIN, 1, &m);
  plutovg_canvas_fill_rect(g->canvas, float(dst.x), float(dst.y), float(dst.width), float(dst.height));
  plutovg_canvas_restore(g->canvas);
}

void jgraphics_surface_destroy(t_jsurface* s) {
  if (!s) return;
  // The surface goes first because it still points at the pixels that freefun may release.
  plutovg_surface_destroy(s->surface);
  if (s->freefun) fn_cast<void (*)(void*)>(s->freefun)(s->freearg);
  delete s;
}

}  // extern "C"
