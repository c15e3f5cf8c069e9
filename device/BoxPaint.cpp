// The box's paint method: the layout on every paint (the mouse hit-tests
// what was laid out), then the chrome and the native controls.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "device/Box.h"
#include "device/Impl.h"
#include "device/qvfx.h"
#include "jgraphics.h"

std::string headerTitle(const Impl& impl) {
  // A message outranks the title: after a failed boot the title would name
  // a page that no longer runs.
  if (!impl.message.empty()) return impl.message;
  if (impl.currentId.empty()) return "Quivern Effects";
  char head[32];
  // A number beyond int is printed as the whole number it is, never converted.
  if (impl.currentNo == std::floor(impl.currentNo) && std::fabs(impl.currentNo) <= INT_MAX)
    snprintf(head, sizeof head, "No. %03d", int(impl.currentNo));
  else if (impl.currentNo == std::floor(impl.currentNo) && std::isfinite(impl.currentNo))
    snprintf(head, sizeof head, "No. %03.0f", impl.currentNo);
  else
    snprintf(head, sizeof head, "Bonus");
  return std::string(head) + "  " + impl.currentTitle;
}

BoxView takeView(_qvfx* x, Impl& impl, double W, double H) {
  BoxView view;
  view.colours = boxColours(x);
  view.title = headerTitle(impl);
  view.loading = impl.loading;
  view.idle = impl.currentId.empty();
  view.pixels = impl.pixels;
  view.pixW = impl.pixW;
  view.pixH = impl.pixH;
  // A cell wholly outside the box draws nothing: a page with thousands of
  // controls costs the paint only those that show.
  for (size_t i = 0; i < impl.controls.size(); i++) {
    const Ctl& c = impl.controls[i];
    if (c.x < W && c.x + c.w > 0 && c.y < H && c.y + c.h > 0) {
      view.controls.push_back(c);
      view.indices.push_back(i);
    }
  }
  return view;
}

void qvfx_paint(_qvfx* x, t_object* patcherview) {
  Impl& impl = *x->impl;
  impl.lastPaint.store(Impl::nowMs());
  t_rect box{0, 0, 0, 0};
  jbox_get_rect_for_view(&x->ob.z_box.b_ob, patcherview, &box);
  t_jgraphics* g = patcherview_get_jgraphics(patcherview);
  BoxView view;
  {
    // Held only to lay out (the controls' cells are written) and to copy
    // what is drawn; the drawing runs on the copy.
    std::lock_guard<std::mutex> hold(impl.uiMu);
    layoutBox(x, impl, box.width, box.height);
    if (!g) return;
    view = takeView(x, impl, box.width, box.height);
  }
  drawChrome(x, view, g, box.width, box.height);
  for (size_t i = 0; i < view.controls.size(); i++) drawControl(x, g, view.colours, view.controls[i], view.indices[i]);
}
