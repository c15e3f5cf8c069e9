// The box: its layout on every paint (the mouse hit-tests what was laid out)
// and its drawing: background, header, screen area and the page's picture.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "device/Impl.h"
#include "device/qvfx.h"
#include "jgraphics.h"
#include "library/updater.h"

namespace {

constexpr int kBuiltInDevice = 3000;  // device version 3 on the site's scale (major x 1000 + minor)
constexpr double kHeader = 24, kMargin = 6, kCellW = 50, kCellH = 64;

// Lays the box out for a W x H box with the mirrored controls; the caller
// holds uiMu (the controls' cells are written).
void layout(_qvfx* x, Impl& impl, double W, double H) {
  const int n = int(impl.controls.size());
  const double U = H - kHeader - kMargin;
  int rows = int(U * 0.015625);
  rows = std::min(rows, n);
  if (rows < 2) rows = 1;
  const int cols = n > 0 ? (n + rows - 1) / rows : 0;
  const double gap = cols > 0 ? 12 : 0;
  const double SW = std::max(W - 12 - kCellW * cols - gap, 120.0);

  x->screenRect = t_rect{kMargin, kHeader, SW, U};
  for (int i = 0; i < n; i++) {
    Ctl& c = impl.controls[size_t(i)];
    c.x = kMargin + SW + 12 + kCellW * (i / rows);
    c.y = std::max((U - kCellH * rows) * 0.5, 0.0) + kHeader + kCellH * (i % rows);
    c.w = kCellW;
    c.h = kCellH;
  }
  x->chooserRect = t_rect{6, 3, std::max(0.6 * W, 60.0), 18};
  x->prevRect = t_rect{W - 44, 3, 18, 18};
  x->nextRect = t_rect{W - 24, 3, 18, 18};
  x->updateRect = gLatestDevice.load() > kBuiltInDevice ? t_rect{W - 118, 4, 68, 16} : t_rect{0, 0, 0, 0};
  impl.screenW.store(int(std::floor(SW)));
  impl.screenH.store(int(std::floor(U)));
}

void text(t_jgraphics* g, const std::string& s, double x, double baseline, double size, bool bold) {
  jgraphics_select_font_face(g, "Arial", JGRAPHICS_FONT_SLANT_NORMAL,
                             bold ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL);
  jgraphics_set_font_size(g, size);
  jgraphics_move_to(g, x, baseline);
  jgraphics_show_text(g, s.c_str());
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

void qvfx_paint(_qvfx* x, t_object* patcherview) {
  Impl& impl = *x->impl;
  impl.lastPaint.store(Impl::nowMs());
  t_rect box{0, 0, 0, 0};
  jbox_get_rect_for_view(&x->ob.z_box.b_ob, patcherview, &box);
  t_jgraphics* g = patcherview_get_jgraphics(patcherview);
  std::lock_guard<std::mutex> hold(impl.uiMu);
  layout(x, impl, box.width, box.height);
  if (!g) return;

  jgraphics_set_source_rgba(g, 0.16, 0.16, 0.17, 1);
  jgraphics_rectangle(g, 0, 0, box.width, box.height);
  jgraphics_fill(g);
  jgraphics_set_source_rgba(g, 1.0, 0.68, 0.12, 1);
  text(g, "QUIVERN EFFECTS", x->chooserRect.x, 14, 8.5, true);
  jgraphics_set_source_rgba(g, 0.92, 0.92, 0.90, 1);
  text(g, headerTitle(impl) + (impl.loading ? "  \u2026" : "  \u25BC"), x->chooserRect.x + 100, 14, 11, true);

  const t_rect& sr = x->screenRect;
  jgraphics_set_source_rgba(g, 0.07, 0.07, 0.07, 1);
  jgraphics_rectangle_rounded(g, sr.x, sr.y, sr.width, sr.height, 12, 12);
  jgraphics_fill(g);
  if (impl.pixels.empty() || impl.pixW <= 0 || impl.pixH <= 0) {
    x->imageRect = sr;
    return;
  }
  double s = std::min(sr.height / impl.pixH, sr.width / impl.pixW);
  double dw = impl.pixW * s, dh = impl.pixH * s;
  x->imageRect = t_rect{sr.x + (sr.width - dw) / 2, sr.y + (sr.height - dh) / 2, dw, dh};
  x->pageSize[0] = float(impl.pixW * 0.5);
  x->pageSize[1] = float(impl.pixH * 0.5);
  t_jsurface* surface =
      jgraphics_image_surface_create_for_data(reinterpret_cast<unsigned char*>(impl.pixels.data()),
                                              JGRAPHICS_FORMAT_ARGB32, impl.pixW, impl.pixH, 4 * impl.pixW,
                                              nullptr, nullptr);
  if (!surface) return;
  jgraphics_save(g);
  jgraphics_rectangle(g, sr.x, sr.y, sr.width, sr.height);
  jgraphics_clip(g);
  jgraphics_image_surface_draw(g, surface, t_rect{0, 0, double(impl.pixW), double(impl.pixH)}, x->imageRect);
  jgraphics_restore(g);
  jgraphics_surface_destroy(surface);
}
