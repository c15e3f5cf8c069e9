// The box's chrome: background, header (brand, effect title, arrows, Update
// button), the screen area with the page's picture scaled into it, and the
// download banner shown after an Update press.
#include <algorithm>

#include "device/Box.h"
#include "device/Impl.h"
#include "device/qvfx.h"

namespace {

// Max takes the colour by a pointer that is not const (it only reads it).
void setColour(t_jgraphics* g, t_jrgba c) { jgraphics_set_source_jrgba(g, &c); }

void fill(t_jgraphics* g, const t_jrgba& c) {
  setColour(g, c);
  jgraphics_fill(g);
}

// Max's rounded rectangles take the corner's oval, twice the radius.
void roundRect(t_jgraphics* g, double x, double y, double w, double h, double radius) {
  jgraphics_rectangle_rounded(g, x, y, w, h, 2 * radius, 2 * radius);
}

t_jrgba faded(t_jrgba c, double k) {
  c.alpha *= k;
  return c;
}

void drawHeader(_qvfx* x, const BoxView& view, t_jgraphics* g, const BoxColours& c) {
  const t_rect& ch = x->chooserRect;
  setColour(g, c.accent);
  text(g, "QUIVERN EFFECTS", ch.x, 14, 96, 0, 8.5, true);
  setColour(g, c.ink);
  std::string title = view.title + (view.loading ? "  \u2026" : "  \u25BC");
  text(g, title, ch.x + 100, 14, ch.width - 100, 0, 11, true);

  setColour(g, c.dim);
  text(g, "\u25C4", x->prevRect.x, 14, x->prevRect.width, 1, 10, true);
  text(g, "\u25BA", x->nextRect.x, 14, x->nextRect.width, 1, 10, true);

  const t_rect& up = x->updateRect;
  if (up.width > 0) {
    roundRect(g, up.x, up.y, up.width, up.height, 4);
    fill(g, c.accent);
    setColour(g, c.accentInk);
    text(g, "Update \u2193", up.x, 14, up.width, 1, 9, true);
  }
}

// The page's picture, scaled whole into the screen and centred, drawn
// straight from the paint's copy.
void drawImage(_qvfx* x, const BoxView& view, t_jgraphics* g) {
  const t_rect& sr = x->screenRect;
  double s = std::min(sr.height / view.pixH, sr.width / view.pixW);
  double dw = view.pixW * s, dh = view.pixH * s;
  x->imageRect = t_rect{sr.x + (sr.width - dw) / 2, sr.y + (sr.height - dh) / 2, dw, dh};
  x->pageSize[0] = float(view.pixW * 0.5);  // the page draws at two pixels per point
  x->pageSize[1] = float(view.pixH * 0.5);
  // The surface only wraps the words; Max does not write through it.
  auto* data = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(view.pixels.data()));
  t_jsurface* surface = jgraphics_image_surface_create_for_data(data, JGRAPHICS_FORMAT_ARGB32, view.pixW, view.pixH,
                                                                4 * view.pixW, nullptr, nullptr);
  if (!surface) return;  // the screen shows its fill this time
  jgraphics_save(g);
  jgraphics_clip(g, sr.x, sr.y, sr.width, sr.height);
  jgraphics_image_surface_draw(g, surface, t_rect{0, 0, double(view.pixW), double(view.pixH)}, x->imageRect);
  jgraphics_restore(g);
  jgraphics_surface_destroy(surface);
}

void drawBanner(_qvfx* x, t_jgraphics* g, const BoxColours& c) {
  const t_rect& sr = x->screenRect;
  const double bottom = sr.y + sr.height;
  roundRect(g, sr.x + 6, bottom - 46, sr.width - 12, 40, 5);
  fill(g, faded(c.field, 0.92));
  setColour(g, c.fieldInk);
  text(g, "Downloading the new device\u2026 unzip it over your Quivern Effects folder,", sr.x + 6, bottom - 30,
       sr.width - 12, 1, 9, false);
  text(g, "then quit and reopen Live. Your sets keep their effects and settings.", sr.x + 6, bottom - 16, sr.width - 12,
       1, 9, false);
}

}  // namespace

void drawBack(_qvfx* x, const BoxView& view, t_jgraphics* g, double W, double H) {
  const BoxColours& c = view.colours;
  jgraphics_rectangle(g, 0, 0, W, H);
  fill(g, c.dev);
  drawHeader(x, view, g, c);

  const t_rect& sr = x->screenRect;
  roundRect(g, sr.x, sr.y, sr.width, sr.height, 6);
  fill(g, c.screen);
}

void drawScreen(_qvfx* x, const BoxView& view, t_jgraphics* g) {
  const BoxColours& c = view.colours;
  const t_rect& sr = x->screenRect;
  if (!view.pixels.empty() && view.pixW > 0) {
    drawImage(x, view, g);
  } else {
    // No picture yet; pageSize keeps the size of the last one drawn.
    x->imageRect = sr;
    t_jrgba ink = faded(c.screenInk, 0.6);
    setColour(g, ink);
    const char* placeholder = view.loading || view.idle ? "warming up\u2026" : "";
    text(g, placeholder, sr.x, sr.y + sr.height / 2 + 4, sr.width, 1, 10, false);
  }
  if (Impl::nowMs() < x->bannerUntil) drawBanner(x, g, c);
}

void drawChrome(_qvfx* x, const BoxView& view, t_jgraphics* g, double W, double H) {
  drawBack(x, view, g, W, H);
  drawScreen(x, view, g);
}
