// Box layers of our Max API: cached offscreen pictures a box draws once and
// paints on every paint until it invalidates them. jbox_start_layer hands
// out a graphics context only while the layer needs drawing (NULL while it
// is valid); jbox_paint_layer draws what it holds. The host has one view,
// so the view argument only has to be a view.
#include <plutovg.h>

#include <algorithm>
#include <cmath>

#include "runtime.h"

using namespace qvmax;

namespace qvmax {

BoxLayer::~BoxLayer() {
  if (g) graphicsDelete(g);
  if (canvas) plutovg_canvas_destroy(canvas);
  if (surface) plutovg_surface_destroy(surface);
}

}  // namespace qvmax

namespace {

// The layer of that name, made when missing; nullptr for what is not a box.
BoxLayer* layerOf(t_object* b, t_symbol* name, bool make) {
  ObjInfo* oi = rt().objInfo(b);
  if (!oi || !oi->box || !name) return nullptr;
  auto it = oi->layers.find(name);
  if (it != oi->layers.end()) return it->second.get();
  if (!make) return nullptr;
  return (oi->layers[name] = std::make_unique<BoxLayer>()).get();
}

// Pixels for a layer of width x height points, as a paint sizes the box.
int pixels(double points) { return std::max(1, static_cast<int>(std::ceil(points))); }

}  // namespace

extern "C" {

t_jgraphics* jbox_start_layer(t_object* b, t_object* view, t_symbol* name, double width, double height) {
  if (!view || !(width > 0) || !(height > 0) || width > 1e5 || height > 1e5) return nullptr;
  BoxLayer* l = layerOf(b, name, true);
  if (!l) return nullptr;
  if (l->g) {  // started before and never ended: start over
    graphicsDelete(l->g);
    plutovg_canvas_destroy(l->canvas);
    l->g = nullptr;
    l->canvas = nullptr;
  }
  if (l->valid && l->width == width && l->height == height) return nullptr;
  const int w = pixels(width), h = pixels(height);
  if (!l->surface || plutovg_surface_get_width(l->surface) != w || plutovg_surface_get_height(l->surface) != h) {
    if (l->surface) plutovg_surface_destroy(l->surface);
    l->surface = plutovg_surface_create(w, h);
    if (!l->surface) return nullptr;
  }
  plutovg_color_t clear = {0, 0, 0, 0};
  plutovg_surface_clear(l->surface, &clear);
  l->canvas = plutovg_canvas_create(l->surface);
  if (!l->canvas) return nullptr;
  l->g = graphicsNew(l->canvas);
  l->width = width;
  l->height = height;
  l->valid = false;
  return l->g;
}

t_max_err jbox_end_layer(t_object* b, t_object* view, t_symbol* name) {
  (void)view;
  BoxLayer* l = layerOf(b, name, false);
  if (!l || !l->g) return MAX_ERR_GENERIC;
  graphicsDelete(l->g);
  plutovg_canvas_destroy(l->canvas);
  l->g = nullptr;
  l->canvas = nullptr;
  l->valid = true;
  return MAX_ERR_NONE;
}

t_max_err jbox_paint_layer(t_object* b, t_object* view, t_symbol* name, double x, double y) {
  BoxLayer* l = layerOf(b, name, false);
  if (!l || !l->valid) return MAX_ERR_GENERIC;
  auto* g = reinterpret_cast<t_jgraphics*>(patcherview_get_jgraphics(view));
  if (!g) return MAX_ERR_GENERIC;
  graphicsPaintSurface(g, l->surface, x, y);
  return MAX_ERR_NONE;
}

t_max_err jbox_invalidate_layer(t_object* b, t_object* view, t_symbol* name) {
  (void)view;  // one view: NULL (every view) and the view are the same
  BoxLayer* l = layerOf(b, name, false);
  if (!l) return MAX_ERR_NONE;  // nothing drawn yet, nothing to forget
  l->valid = false;
  return MAX_ERR_NONE;
}

}  // extern "C"
