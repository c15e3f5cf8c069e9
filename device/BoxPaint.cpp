// The box's paint method: the layout on every paint (the mouse hit-tests
// what was laid out), then the chrome and the native controls.
//
// Only the page's picture changes from frame to frame, so everything else
// (background, header, screen fill, every control) goes into a Max box
// layer, drawn when something it shows changed and otherwise painted as it
// is. The layer is opaque where the box is and its drawings come before
// the screen's inside in the same order as a direct paint, and no control
// reaches into the screen, so the layered paint is pixel for pixel the
// paint drawn directly: back, screen, controls.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/Box.h"
#include "device/Impl.h"
#include "device/qvfx.h"
#include "jgraphics.h"

// Everything the layer is drawn from, as compared from paint to paint:
// the box size, the colours, the header, the screen's place and, per
// control drawn, what drawControl reads. Numbers are compared as their
// bytes, so a colour or value that is not a number compares equal to itself.
struct CtlLook {
  std::string kind, label, text;
  double v, x, y, w, h;
  bool pressed;
};

struct BoxLook {
  double W = 0, H = 0;
  BoxColours colours{};
  std::string title;
  bool loading = false;
  t_rect screen{0, 0, 0, 0}, chooser{0, 0, 0, 0}, prev{0, 0, 0, 0}, next{0, 0, 0, 0}, update{0, 0, 0, 0};
  std::vector<CtlLook> controls;
};

// What the box keeps between paints, on the main thread.
struct BoxKept {
  bool drawn = false;  // the layer was drawn from look
  BoxLook look;
  std::vector<uint32_t> picture;  // the page's picture last taken from the worker
};

namespace {

BoxKept& keptOf(_qvfx* x) {
  if (!x->kept) x->kept = new BoxKept();
  return *x->kept;
}

}  // namespace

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
  BoxKept& kept = keptOf(x);
  BoxView view;
  view.colours = boxColours(x);
  view.title = headerTitle(impl);
  view.loading = impl.loading;
  view.idle = impl.currentId.empty();
  if (impl.pixW <= 0 || impl.pixH <= 0) {
    kept.picture.clear();  // no picture (a boot cleared it); the buffer stays for the next
  } else if (!impl.pixels.empty()) {
    kept.picture.swap(impl.pixels);
    impl.pixels.clear();  // taken: the worker writes the next one into the old buffer
  }
  // Otherwise the picture this box took last is still the newest.
  if (!kept.picture.empty() && kept.picture.size() == size_t(impl.pixW) * size_t(impl.pixH)) {
    view.pixels = kept.picture;
    view.pixW = impl.pixW;
    view.pixH = impl.pixH;
  }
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

namespace {

template <typename T>
bool sameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool sameControl(const CtlLook& a, const CtlLook& b) {
  return a.kind == b.kind && a.label == b.label && a.text == b.text && sameBytes(a.v, b.v) && sameBytes(a.x, b.x) &&
         sameBytes(a.y, b.y) && sameBytes(a.w, b.w) && sameBytes(a.h, b.h) && a.pressed == b.pressed;
}

bool sameLook(const BoxLook& a, const BoxLook& b) {
  if (!sameBytes(a.W, b.W) || !sameBytes(a.H, b.H) || !sameBytes(a.colours, b.colours) || a.title != b.title ||
      a.loading != b.loading || !sameBytes(a.screen, b.screen) || !sameBytes(a.chooser, b.chooser) ||
      !sameBytes(a.prev, b.prev) || !sameBytes(a.next, b.next) || !sameBytes(a.update, b.update) ||
      a.controls.size() != b.controls.size())
    return false;
  for (size_t i = 0; i < a.controls.size(); i++)
    if (!sameControl(a.controls[i], b.controls[i])) return false;
  return true;
}

BoxLook lookOf(const _qvfx* x, const BoxView& view, double W, double H) {
  BoxLook look;
  look.W = W;
  look.H = H;
  look.colours = view.colours;
  look.title = view.title;
  look.loading = view.loading;
  look.screen = x->screenRect;
  look.chooser = x->chooserRect;
  look.prev = x->prevRect;
  look.next = x->nextRect;
  look.update = x->updateRect;
  look.controls.reserve(view.controls.size());
  for (size_t i = 0; i < view.controls.size(); i++) {
    const Ctl& c = view.controls[i];
    const bool pressed = c.kind == "button" && x->pressedIndex >= 0 && size_t(x->pressedIndex) == view.indices[i];
    look.controls.push_back(CtlLook{c.kind, c.label, c.text, c.v, c.x, c.y, c.w, c.h, pressed});
  }
  return look;
}

void drawControls(_qvfx* x, const BoxView& view, t_jgraphics* g) {
  for (size_t i = 0; i < view.controls.size(); i++) drawControl(x, g, view.colours, view.controls[i], view.indices[i]);
}

// The back and the controls into the box's layer, drawn again only when
// what they show changed since it was last drawn; false when there is no
// layer to paint.
bool paintLayer(_qvfx* x, t_object* patcherview, const BoxView& view, double W, double H) {
  t_object* box = &x->ob.z_box.b_ob;
  t_symbol* name = gensym(kBoxLayer);
  BoxKept& kept = keptOf(x);
  BoxLook look = lookOf(x, view, W, H);
  if (!kept.drawn || !sameLook(kept.look, look)) {
    jbox_invalidate_layer(box, nullptr, name);  // in every view
    kept.look = std::move(look);
    kept.drawn = true;
  }
  if (t_jgraphics* layer = jbox_start_layer(box, patcherview, name, W, H)) {
    drawBack(x, view, layer, W, H);
    drawControls(x, view, layer);
    jbox_end_layer(box, patcherview, name);
  }
  return jbox_paint_layer(box, patcherview, name, 0, 0) == MAX_ERR_NONE;
}

}  // namespace

void forgetKept(_qvfx* x) {
  delete x->kept;
  x->kept = nullptr;
}

void qvfx_paint(_qvfx* x, t_object* patcherview) {
  Impl& impl = *x->impl;
  impl.lastPaint.store(Impl::nowMs());
  t_rect box{0, 0, 0, 0};
  jbox_get_rect_for_view(&x->ob.z_box.b_ob, patcherview, &box);
  auto* g = reinterpret_cast<t_jgraphics*>(patcherview_get_jgraphics(patcherview));
  BoxView view;
  {
    // Held only to lay out (the controls' cells are written) and to copy
    // what is drawn; the drawing runs on the copy.
    std::lock_guard<std::mutex> hold(impl.uiMu);
    layoutBox(x, impl, box.width, box.height);
    if (!g) return;
    view = takeView(x, impl, box.width, box.height);
  }
  if (paintLayer(x, patcherview, view, box.width, box.height)) {
    drawScreen(x, view, g);
  } else {
    // No layer (a box of no size, or none could be made): drawn directly.
    drawChrome(x, view, g, box.width, box.height);
    drawControls(x, view, g);
  }
}
