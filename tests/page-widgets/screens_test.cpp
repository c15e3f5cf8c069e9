// Screens: the flex screen the device's focus message sizes, density while
// seen and unseen, the native canvas limit, and the header meter.
#include <plutovg.h>

#include <array>
#include <cstdint>

#include "tests/page-widgets/WidgetTest.h"

using qvtest::Wid;

namespace {

// One captured picture: w and h are its size in page units, while width() and height() count
// bitmap pixels, so their ratio is the density it was drawn at. Copies share the same surface
// pointer.
struct Shot {
  plutovg_surface_t* surface = nullptr;
  float w = 0, h = 0;
  int width() const { return plutovg_surface_get_width(surface); }
  int height() const { return plutovg_surface_get_height(surface); }
  // Un-premultiplied red, green and blue at a pixel.
  std::array<int, 3> rgb(int x, int y) const {
    // Rows are found through the stride, which counts bytes, so the cast to 32-bit pixels comes
    // after the row offset.
    const unsigned char* row = plutovg_surface_get_data(surface) + y * plutovg_surface_get_stride(surface);
    uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
    int a = int(p >> 24);
    // Adding half of the alpha rounds to nearest: a stored 64 under alpha 128 gives (16320 + 64) /
    // 128 = 128. A fully clear pixel reads as black instead of dividing by zero.
    auto ch = [a](int v) { return a ? std::min(255, (v * 255 + a / 2) / a) : 0; };
    return {ch(int((p >> 16) & 255)), ch(int((p >> 8) & 255)), ch(int(p & 255))};
  }
};

// The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
Shot shot(Wid& kit) {
  Shot s;
  EXPECT_TRUE(kit.page->core->screen(s.surface, s.w, s.h));
  return s;
}

// Asks the running page for the colour, so the tests follow the theme it booted with rather than
// fixed numbers. Channels that fail to parse stay 0.
std::array<int, 3> skin(Wid& kit, const std::string& name) {
  std::string t = kit.run("QV.rgb(QV._m.color('" + name + "')).join(' ')");
  std::array<int, 3> c{};
  std::sscanf(t.c_str(), "%d %d %d", &c[0], &c[1], &c[2]);
  return c;
}

// Each channel may be off by up to 3 inclusive, which leaves room for rounding in blending and
// un-premultiplying.
bool near(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 3) return false;
  return true;
}

std::string str(const std::array<int, 3>& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

}  // namespace

PAGE_TEST(Screens, TheFocusMessageSizesTheFlexScreen) {
  Wid kit;
  ASSERT_TRUE(kit.boot("screen")) << kit.err;
  // Before any focus message the screen has its design size, with two bitmap pixels per unit.
  EXPECT_EQ(kit.run("[__scr.w, __scr.h, __scr.canvas.width, __scr.canvas.height, __scr.flex].join(' ')"),
            "320 200 640 400 true");
  EXPECT_EQ(kit.run("__scr.el.className + '|' + __scr.el.children.map((c) => c.className).join('|')"),
            "sec screen-sec|sec-label|screen");
  EXPECT_EQ(kit.run("__scr.canvas.style.touchAction"), "none");
  // Virtual fingers always count as captured.
  EXPECT_EQ(kit.run("[__scr.canvas.hasPointerCapture(9000), __scr.canvas.hasPointerCapture(1)].join()"), "true,false");

  kit.deliver("{ qv: 'focus', mode: 'screen', fill: { w: 500, h: 140, solo: true } }");
  EXPECT_EQ(kit.run("[__scr.w, __scr.h, __scr.canvas.width, __scr.canvas.height].join(' ')"), "500 140 1000 280");
  // The callback log holds only the focus change; the size set at boot is not in it.
  EXPECT_EQ(kit.json("__resizes"), "[[500,140]]");
  EXPECT_EQ(kit.run("document.body.className"), "focus-screen");
  EXPECT_EQ(kit.run("document.getElementById('root').style.width"), "500px");
  // Gives the page time to redraw at the new size before the bitmap is read.
  kit.tickFor(60);
  Shot s = shot(kit);
  EXPECT_EQ(s.w, 500);
  EXPECT_EQ(s.h, 140);
  EXPECT_EQ(s.width(), 1000);
  EXPECT_EQ(s.height(), 280);
  // The picture fills the whole bitmap: background at the corner, the
  // frame two units in on every side, the bar in the middle.
  EXPECT_TRUE(near(s.rgb(1, 1), skin(kit, "screen"))) << str(s.rgb(1, 1));
  // Sample points are bitmap pixels at density 2: (998, 278) is unit (499, 139), outside the
  // frame, and x = 995 is unit 497.5, on its right edge.
  EXPECT_TRUE(near(s.rgb(998, 278), skin(kit, "screen"))) << str(s.rgb(998, 278));
  EXPECT_TRUE(near(s.rgb(500, 5), skin(kit, "screen-ink"))) << str(s.rgb(500, 5));
  EXPECT_TRUE(near(s.rgb(995, 140), skin(kit, "screen-ink"))) << str(s.rgb(995, 140));
  EXPECT_TRUE(near(s.rgb(500, 140), skin(kit, "screen-alt"))) << str(s.rgb(500, 140));
  // Unit (120, 70) lies between the frame and the middle bar, so the background must show there.
  EXPECT_TRUE(near(s.rgb(240, 140), skin(kit, "screen"))) << str(s.rgb(240, 140));
  plutovg_surface_write_to_png(s.surface, QV_PICTURE_DIR "/flex-screen-500x140.png");

  // Clamped to 60 by 40; the same size again calls nothing.
  kit.deliver("{ qv: 'focus', mode: 'screen', fill: { w: 30, h: 20, solo: true } }");
  // 60.2 by 39.6 comes out as 60 by 40, the size already held, so the log gains no second entry
  // for it.
  kit.deliver("{ qv: 'focus', mode: 'screen', fill: { w: 60.2, h: 39.6, solo: true } }");
  EXPECT_EQ(kit.run("[__scr.w, __scr.h, __scr.canvas.width, __scr.canvas.height].join(' ')"), "60 40 120 80");
  EXPECT_EQ(kit.json("__resizes"), "[[500,140],[60,40]]");

  // Another mode, or no box: back to the design size.
  kit.deliver("{ qv: 'focus', mode: 'controls' }");
  EXPECT_EQ(kit.run("[__scr.w, __scr.h].join(' ') + ' ' + document.body.className"), "320 200 focus-controls");
}

PAGE_TEST(Screens, UnseenScreensShrinkAndComeBackWithTheirCallbacks) {
  Wid kit;
  ASSERT_TRUE(kit.boot("screen")) << kit.err;
  kit.deliver("{ qv: 'focus', mode: 'screen', fill: { w: 500, h: 140, solo: true } }");
  kit.run("__resizes.length = 0");
  kit.deliver("{ qv: 'seen', on: false }");
  // Only the bitmap shrinks while unseen; the size in units, which the effect lays out by, stays.
  EXPECT_EQ(kit.run("[__scr.w, __scr.h, __scr.canvas.width, __scr.canvas.height].join(' ')"), "500 140 20 5");
  kit.deliver("{ qv: 'seen', on: false }");
  kit.deliver("{ qv: 'seen', on: true }");
  EXPECT_EQ(kit.run("[__scr.w, __scr.h, __scr.canvas.width, __scr.canvas.height].join(' ')"), "500 140 1000 280");
  // Three seen messages leave two entries, one for hiding and one for showing: repeating the
  // current state calls nothing. Both entries carry the size in units, not the bitmap's.
  EXPECT_EQ(kit.json("__resizes"), "[[500,140],[500,140]]");
  // The view scale redraws at the new density: 2 · 1.4 = 2.8, rounded to
  // a quarter, and at most 3.
  kit.deliver("{ qv: 'scale', k: 1.4 }");
  // 2.8 becomes 2.75, so 500 · 2.75 = 1375 and 140 · 2.75 = 385.
  EXPECT_EQ(kit.run("__scr.canvas.width + ' ' + __scr.canvas.height"), "1375 385");
  kit.deliver("{ qv: 'scale', k: 9 }");
  EXPECT_EQ(kit.run("__scr.canvas.width + ' ' + __scr.canvas.height"), "1500 420");
  kit.deliver("{ qv: 'scale', k: 'x' }");
  // A scale that is not a number counts as 1, which brings back density 2.
  EXPECT_EQ(kit.run("__scr.canvas.width + ' ' + __scr.canvas.height"), "1000 280");
}

PAGE_TEST(Screens, ALargeScreenStaysWithinTheNativeCanvasLimit) {
  Wid kit;
  ASSERT_TRUE(kit.boot("screen")) << kit.err;
  // Sizes are first clamped to 2400 by 1200, then one density serves both axes so the picture
  // keeps its shape: 2400 units in 4096 pixels give about 1.707, and 1200 · 1.707 is 2048. A width
  // of 2048 just fits at the full density of 2.
  const struct {
    int w, h;
    const char* expect;
  } cases[] = {
      {2400, 1200, "2400 1200 4096 2048"},
      {3000, 5000, "2400 1200 4096 2048"},
      {2048, 1200, "2048 1200 4096 2400"},
      {1000, 1200, "1000 1200 2000 2400"},
  };
  for (const auto& c : cases) {
    kit.deliver("{ qv: 'focus', mode: 'screen', fill: { w: " + std::to_string(c.w) + ", h: " + std::to_string(c.h) +
                ", solo: true } }");
    EXPECT_EQ(kit.run("[__scr.w, __scr.h, __scr.canvas.width, __scr.canvas.height].join(' ')"), c.expect);
  }
  // The whole picture is drawn: the frame's right and bottom edges too.
  kit.deliver("{ qv: 'focus', mode: 'screen', fill: { w: 2400, h: 1200, solo: true } }");
  kit.tickFor(60);
  Shot s = shot(kit);
  EXPECT_EQ(s.w, 2400);
  EXPECT_EQ(s.h, 1200);
  // The density is fractional here, so the frame's right edge at unit 2398 falls on pixel 4092 and
  // its bottom edge at unit 1198 on pixel 2044.
  const double k = 4096.0 / 2400;
  EXPECT_TRUE(near(s.rgb(int((2400 - 2) * k), 1000), skin(kit, "screen-ink"))) << str(s.rgb(int(2398 * k), 1000));
  EXPECT_TRUE(near(s.rgb(2000, int((1200 - 2) * k)), skin(kit, "screen-ink"))) << str(s.rgb(2000, int(1198 * k)));
}

PAGE_TEST(Screens, TheMeterLightsItsSegmentsByLevel) {
  // With twenty segments, 0.49 · 20 = 9.8 lights ten and 0.93 · 20 = 18.6 lights nineteen, the
  // last of them in the accent colour.
  const struct {
    float level;
    int accent2, accent;
    const char* png;
  } cases[] = {{0.49f, 10, 0, "meter-0.49.png"}, {0.93f, 18, 1, "meter-0.93.png"}};
  for (const auto& c : cases) {
    // A new page and player for each level, so no smoothed level carries over from the case
    // before.
    Wid kit;
    qvtest::Paced a;
    ASSERT_TRUE(kit.boot("pass")) << kit.err;
    // The input is constant, so the meter has a steady level to settle on within the 700 ms.
    a.play(kit, 700, c.level);
    Shot s = shot(kit);
    // Without a screen the header meter is the page's first canvas.
    ASSERT_EQ(s.width(), 120);
    ASSERT_EQ(s.height(), 12);
    int lit2 = 0, lit = 0, unlit = 0;
    std::string seen;
    // Segments repeat every 6 pixels: offset 2 is inside a segment and offset 5 is in the gap
    // after it.
    for (int i = 0; i < 20; ++i) {
      std::array<int, 3> px = s.rgb(6 * i + 2, 6);
      seen += str(px) + " ";
      if (near(px, skin(kit, "accent2"))) {
        lit2++;
        // Segments 0 to 17 use accent2 when lit; only the last two may use accent.
        EXPECT_LE(i, 17);
      } else if (near(px, skin(kit, "accent"))) {
        lit++;
        EXPECT_GT(i, 17);
      } else if (near(px, skin(kit, "track"))) {
        unlit++;
      }
      // The gap between segments is clear.
      EXPECT_EQ(plutovg_surface_get_data(s.surface)[(6 * i + 5) * 4 + 3], 0);
    }
    EXPECT_EQ(lit2, c.accent2) << seen;
    EXPECT_EQ(lit, c.accent) << seen;
    // A pixel matching none of the three colours is not counted anywhere, so a wrong colour makes
    // one of these totals fall short.
    EXPECT_EQ(unlit, 20 - c.accent2 - c.accent) << seen;
    plutovg_surface_write_to_png(s.surface, (std::string(QV_PICTURE_DIR) + "/" + c.png).c_str());
  }
}
