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

void qvfx_paint(_qvfx* x, t_object* patcherview) {
  Impl& impl = *x->impl;
  impl.lastPaint.store(Impl::nowMs());
  t_rect box{0, 0, 0, 0};
  jbox_get_rect_for_view(&x->ob.z_box.b_ob, patcherview, &box);
  t_jgraphics* g = patcherview_get_jgraphics(patcherview);
  // Held for the whole paint: the worker can replace neither the picture
  // while it is wrapped nor the controls while their cells are written.
  std::lock_guard<std::mutex> hold(impl.uiMu);
  layoutBox(x, impl, box.width, box.height);
  if (!g) return;
  BoxColours colours = boxColours(x);
  drawChrome(x, impl, g, colours, box.width, box.height);
  for (size_t i = 0; i < impl.controls.size(); i++) drawControl(x, g, colours, impl.controls[i], i);
}
