// Styles, gradients, patterns, compositing, global alpha and drawing one
// canvas into another.
#include <cstdlib>

#include "tests/canvas/CanvasTest.h"

using qvcanvas::Screen;

namespace {

// "r,g,b,a" as four numbers.
std::vector<int> rgba(const std::string& s) {
  std::vector<int> v(4, -1);
  std::sscanf(s.c_str(), "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]);
  return v;
}

void expectNear(const std::string& seen, std::vector<int> want, int tolerance, const std::string& what) {
  std::vector<int> v = rgba(seen);
  for (int i = 0; i < 4; ++i) EXPECT_LE(std::abs(v[i] - want[i]), tolerance) << what << ": " << seen;
}

}  // namespace

CANVAS_TEST(Styles, ColoursParseOrKeepThePreviousStyle) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(4, 4))");
  qvcore::Canvas& c = s.canvas(1);
  const struct {
    const char* ops;
    float r, g, b, a;
  } cases[] = {
      {"g.fillStyle('#ff0000')", 1, 0, 0, 1},
      {"g.fillStyle('#ff0000'); g.fillStyle('nonsense')", 1, 0, 0, 1},
      {"g.fillStyle('#ff0000'); g.fillStyle('red garbage')", 1, 0, 0, 1},
      {"g.fillStyle('#ff0000'); g.fillStyle('')", 1, 0, 0, 1},
      {"g.fillStyle('#ff0000'); g.fillStyle()", 1, 0, 0, 1},
      {"g.fillStyle('transparent')", 0, 0, 0, 0},
      {"g.fillStyle('rgba(0, 0, 255, 0.5)')", 0, 0, 1, 0.5f},
      {"g.fillStyle('hsl(120, 100%, 50%)')", 0, 1, 0, 1},
      {"g.fillStyle(' lime ')", 0, 1, 0, 1},
      {"g.fillStyle('#ff0000'); g.fillStyle(2, [0, 0, 0], [])", 0.5f, 0.5f, 0.5f, 1},  // conic: grey
      {"g.fillStyle('#ff0000'); g.fillStyle('blue', 'not an array', [])", 0, 0, 1, 1},
  };
  for (const auto& t : cases) {
    s.run(std::string("__qv.resize(1, 4, 4); ") + t.ops);
    EXPECT_EQ(c.state.fill.kind, qvcore::PaintKind::Colour) << t.ops;
    EXPECT_NEAR(c.state.fill.r, t.r, 1e-6) << t.ops;
    EXPECT_NEAR(c.state.fill.g, t.g, 1e-6) << t.ops;
    EXPECT_NEAR(c.state.fill.b, t.b, 1e-6) << t.ops;
    EXPECT_NEAR(c.state.fill.a, t.a, 1e-6) << t.ops;
  }
  // strokeStyle is its own style.
  s.run("__qv.resize(1, 4, 4); g.strokeStyle('red')");
  EXPECT_EQ(c.state.stroke.r, 1);
  EXPECT_EQ(c.state.fill.r, 0);
}

CANVAS_TEST(Styles, GradientStopsAreClampedAndSortedStably) {
  Screen s;
  s.run(
      "globalThis.g = ctx(__qv.canvas(100, 10));"
      "g.fillStyle(0, [0, 0, 100, 0, 77], [1, 'blue', 0, 'red', 0, 'green', 1.5, 'white', -0.2, 'black', 0.5, '#zz', "
      "9])");
  const qvcore::Paint& p = s.canvas(1).state.fill;
  EXPECT_EQ(p.kind, qvcore::PaintKind::Linear);
  EXPECT_EQ(p.coords[2], 100);
  EXPECT_EQ(p.coords[4], 77);  // as many as the page sent, up to six
  ASSERT_EQ(p.stops.size(), 6u);
  const struct {
    float offset, r, g, b, a;
  } want[] = {{0, 1, 0, 0, 1},    {0, 0, 128 / 255.f, 0, 1}, {0, 0, 0, 0, 1},
              {0.5f, 0, 0, 0, 0}, {1, 0, 0, 1, 1},           {1, 1, 1, 1, 1}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(p.stops[i].offset, want[i].offset) << i;
    EXPECT_NEAR(p.stops[i].color.r, want[i].r, 1e-6) << i;
    EXPECT_NEAR(p.stops[i].color.g, want[i].g, 1e-6) << i;
    EXPECT_NEAR(p.stops[i].color.b, want[i].b, 1e-6) << i;
    EXPECT_NEAR(p.stops[i].color.a, want[i].a, 1e-6) << i;
  }
  // A shorter coordinate list keeps the coordinates beyond it.
  s.run("g.fillStyle(1, [5, 6], [])");
  EXPECT_EQ(p.kind, qvcore::PaintKind::Radial);
  EXPECT_EQ(p.coords[0], 5);
  EXPECT_EQ(p.coords[2], 100);
  EXPECT_TRUE(p.stops.empty());
}

CANVAS_TEST(Styles, GradientsPaintWithPadSpreading) {
  Screen s;
  s.run(
      "globalThis.g = ctx(__qv.canvas(100, 100));"
      "g.fillStyle(0, [20, 0, 80, 0], [0, 'red', 1, 'blue']); g.fillRect(0, 0, 100, 10)");
  expectNear(s.run("px(1, 5, 5)"), {255, 0, 0, 255}, 2, "before the start");
  expectNear(s.run("px(1, 50, 5)"), {128, 0, 128, 255}, 6, "half way");
  expectNear(s.run("px(1, 95, 5)"), {0, 0, 255, 255}, 2, "after the end");

  // Radial: the page's start circle (10, 10, 0) and end circle (10, 10, 50).
  s.run(
      "__qv.resize(1, 100, 100); g.fillStyle(1, [10, 10, 0, 10, 10, 50], [0, 'white', 1, 'black']);"
      "g.fillRect(0, 0, 100, 100)");
  expectNear(s.run("px(1, 10, 10)"), {255, 255, 255, 255}, 6, "centre");
  expectNear(s.run("px(1, 35, 10)"), {128, 128, 128, 255}, 8, "half the radius");
  expectNear(s.run("px(1, 90, 90)"), {0, 0, 0, 255}, 2, "outside");
  // The gradient follows the transform of the draw.
  s.run(
      "__qv.resize(1, 100, 100); g.translate(50, 0); g.fillStyle(0, [0, 0, 10, 0], [0, 'red', 1, 'blue']);"
      "g.fillRect(-50, 0, 100, 10)");
  expectNear(s.run("px(1, 45, 5)"), {255, 0, 0, 255}, 2, "translated start");
  expectNear(s.run("px(1, 65, 5)"), {0, 0, 255, 255}, 2, "translated end");
  // No stops at all: drawn with none, nothing is left behind.
  EXPECT_EQ(s.run("__qv.resize(1, 10, 10); g.fillStyle(0, [0, 0, 10, 0], []); g.fillRect(0, 0, 10, 10); 'ok'"), "ok");
}

CANVAS_TEST(Styles, PatternsRepeatOrNotAndNeverPaintTheirOwnCanvas) {
  Screen s;
  // Canvas 2 is 4 by 4: left half red, right half blue.
  s.run(
      "globalThis.g = ctx(__qv.canvas(20, 4)); globalThis.src = ctx(__qv.canvas(4, 4));"
      "src.fillStyle('red'); src.fillRect(0, 0, 2, 4); src.fillStyle('blue'); src.fillRect(2, 0, 2, 4);"
      "g.fillStyle(3, [2, 1], []); g.fillRect(0, 0, 20, 4)");
  EXPECT_EQ(s.run("[1, 3, 5, 7, 17].map(x => px(1, x, 1)).join('|')"),
            "255,0,0,255|0,0,255,255|255,0,0,255|0,0,255,255|255,0,0,255");
  s.run("__qv.resize(1, 20, 4); g.fillStyle(3, [2, 0], []); g.fillRect(0, 0, 20, 4)");
  EXPECT_EQ(s.run("px(1, 1, 1) + '|' + px(1, 5, 1)"), "255,0,0,255|0,0,0,0");
  // The source is looked up at each draw: drawing into it later shows.
  s.run("src.fillStyle('lime'); src.fillRect(0, 0, 4, 4); g.fillRect(0, 0, 20, 4)");
  EXPECT_EQ(s.run("px(1, 1, 1)"), "0,255,0,255");
  // A pattern follows the transform and takes the global alpha.
  s.run(
      "__qv.resize(1, 20, 4); g.fillStyle(3, [2, 1], []); g.globalAlpha(0.5); g.translate(1, 0); g.fillRect(-1, 0, 21, "
      "4)");
  expectNear(s.run("px(1, 1, 1)"), {0, 255, 0, 128}, 1, "alpha");
  // Its own canvas, or one that does not exist: nothing visible.
  s.run(
      "__qv.resize(1, 20, 4); g.fillStyle(3, [1, 1], []); g.fillRect(0, 0, 20, 4); g.fillStyle(3, [9, 1], []);"
      "g.fillRect(0, 0, 20, 4); g.strokeStyle(3, [1, 1], []); g.strokeRect(2, 1, 10, 2)");
  EXPECT_EQ(s.run("px(1, 1, 1) + '|' + px(1, 2, 1)"), "0,0,0,0|0,0,0,0");
}

CANVAS_TEST(Compositing, EachSupportedOperator) {
  Screen s;
  s.run(
      "globalThis.g = ctx(__qv.canvas(20, 4)); globalThis.comp = (op) => {"
      "  __qv.resize(1, 20, 4); g.fillStyle('blue'); g.fillRect(0, 0, 10, 4);"
      "  g.globalCompositeOperation(op); g.fillStyle('red'); g.fillRect(5, 0, 10, 4);"
      "  return [2, 7, 12, 17].map(x => px(1, x, 1)).join('|'); }");
  const std::string blue = "0,0,255,255", red = "255,0,0,255", none = "0,0,0,0";
  const struct {
    const char* op;
    std::string destOnly, both, sourceOnly;
  } cases[] = {
      {"source-over", blue, red, red},
      {"copy", blue, red, red},
      {"destination-over", blue, blue, red},
      {"source-in", blue, red, none},
      {"destination-in", blue, blue, none},
      {"destination-out", blue, none, none},
      {"source-atop", blue, red, none},
      {"xor", blue, none, red},
      {"multiply", blue, red, red},
      {"lighter", blue, red, red},
      {"Copy", blue, red, red},
  };
  for (const auto& t : cases)
    EXPECT_EQ(s.run(std::string("comp('") + t.op + "')"), t.destOnly + "|" + t.both + "|" + t.sourceOnly + "|" + none)
        << t.op;
  // The operator is part of the saved state.
  s.run("__qv.resize(1, 20, 4); g.save(); g.globalCompositeOperation('xor'); g.restore()");
  EXPECT_EQ(s.canvas(1).state.op, PLUTOVG_OPERATOR_SRC_OVER);
}

CANVAS_TEST(Compositing, GlobalAlphaAppliesToEveryDraw) {
  Screen s;
  s.run(
      "globalThis.g = ctx(__qv.canvas(40, 10)); g.globalAlpha(0.5); g.fillStyle('red'); g.fillRect(0, 0, 10, 10);"
      "g.strokeStyle('red'); g.lineWidth(4); g.moveTo(10, 5); g.lineTo(20, 5); g.stroke()");
  expectNear(s.run("px(1, 5, 5)"), {255, 0, 0, 128}, 1, "fill");
  expectNear(s.run("px(1, 15, 5)"), {255, 0, 0, 128}, 1, "stroke");
  // clearRect ignores it.
  s.run("g.clearRect(0, 0, 5, 5)");
  EXPECT_EQ(s.run("px(1, 2, 2)"), "0,0,0,0");
}

CANVAS_TEST(DrawImage, CopiesScalesAndDrawsACanvasOntoItself) {
  Screen s;
  // Canvas 1: 30 by 2, red, blue and green thirds.
  s.run(
      "globalThis.g = ctx(__qv.canvas(30, 2));"
      "g.fillStyle('red'); g.fillRect(0, 0, 10, 2); g.fillStyle('blue'); g.fillRect(10, 0, 10, 2);"
      "g.fillStyle('lime'); g.fillRect(20, 0, 10, 2);"
      "g.drawImage(1, 0, 0, 30, 2, 10, 0, 30, 2)");
  // Shifted by 10 from the old pixels, not from the ones being drawn.
  EXPECT_EQ(s.run("[5, 15, 25].map(x => px(1, x, 1)).join('|')"), "255,0,0,255|255,0,0,255|0,0,255,255");

  // Canvas 2 scaled four times into canvas 3, at an offset.
  s.run(
      "globalThis.small = ctx(__qv.canvas(2, 2)); small.fillStyle('red'); small.fillRect(0, 0, 1, 2);"
      "small.fillStyle('blue'); small.fillRect(1, 0, 1, 2);"
      "globalThis.big = ctx(__qv.canvas(20, 10)); big.drawImage(2, 0, 0, 2, 2, 4, 1, 8, 8)");
  EXPECT_EQ(s.run("[1, 5, 10, 15].map(x => px(3, x, 5)).join('|')"), "0,0,0,0|255,0,0,255|0,0,255,255|0,0,0,0");
  // A source rectangle picks part of the source; global alpha applies once.
  s.run("__qv.resize(3, 20, 10); big.globalAlpha(0.5); big.drawImage(2, 1, 0, 1, 2, 0, 0, 20, 10)");
  expectNear(s.run("px(3, 10, 5)"), {0, 0, 255, 128}, 1, "alpha");
  // Negative sizes mirror: the right column of the source lands on the left.
  s.run("__qv.resize(3, 20, 10); big.drawImage(2, 0, 0, 2, 2, 20, 0, -20, 10)");
  EXPECT_EQ(s.run("px(3, 2, 5) + '|' + px(3, 18, 5)"), "0,0,255,255|255,0,0,255");
  // The destination is transformed and clipped like any fill.
  s.run(
      "__qv.resize(3, 20, 10); big.rect(0, 0, 10, 10); big.clip(); big.translate(2, 0);"
      "big.drawImage(2, 0, 0, 2, 2, 0, 0, 20, 10)");
  EXPECT_EQ(s.run("[1, 5, 15].map(x => px(3, x, 5)).join('|')"), "0,0,0,0|255,0,0,255|0,0,0,0");
}
