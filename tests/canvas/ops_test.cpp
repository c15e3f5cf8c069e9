// The op stream: the 2D context's path rules, state and save stack, the
// drawing operations, the path constructions, recorded paths, text, and
// calls that must do nothing.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "native/core/canvas/CanvasPath.h"
#include "tests/canvas/CanvasTest.h"

using qvcanvas::Screen;

namespace {

// Elements of the canvas's current path by kind.
struct PathCount {
  int moves = 0, lines = 0, curves = 0, closes = 0;
};

PathCount countPath(const qvcore::Canvas& c) {
  PathCount n;
  const plutovg_path_element_t* e = nullptr;
  int size = plutovg_path_get_elements(c.path, &e);
  for (int i = 0; i < size; i += e[i].header.length) {
    switch (e[i].header.command) {
      case PLUTOVG_PATH_COMMAND_MOVE_TO: ++n.moves; break;
      case PLUTOVG_PATH_COMMAND_LINE_TO: ++n.lines; break;
      case PLUTOVG_PATH_COMMAND_CUBIC_TO: ++n.curves; break;
      case PLUTOVG_PATH_COMMAND_CLOSE: ++n.closes; break;
    }
  }
  return n;
}

plutovg_point_t currentPoint(const qvcore::Canvas& c) {
  plutovg_point_t p{0, 0};
  plutovg_path_get_current_point(c.path, &p.x, &p.y);
  return p;
}

}  // namespace

// The canvas decides whether a path can show, and whether it must be cut
// to the safe range, from the bounds of its points. Its own reading of them
// gives plutovg's answer bit for bit, for every mix of segments and for the
// non-finite coordinates a huge transform makes.
CANVAS_TEST(PathRules, ControlBoundsAreWhatPlutovgMeasures) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float odd[] = {nan, inf, -inf, -0.0f, 0.0f, 3.4e38f, -1e-45f};
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> coord(-500.f, 500.f);
  std::uniform_int_distribution<int> pick(0, 99);
  auto value = [&] { return pick(gen) < 6 ? odd[pick(gen) % 7] : coord(gen); };
  auto sameBits = [](float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
  };
  for (int round = 0; round < 400; ++round) {
    plutovg_path_t* path = plutovg_path_create();
    const int segments = round % 20;  // the first round is the empty path
    for (int k = 0; k < segments; ++k) {
      switch (pick(gen) % 5) {
        case 0: plutovg_path_move_to(path, value(), value()); break;
        case 1:
        case 2: plutovg_path_line_to(path, value(), value()); break;
        case 3: plutovg_path_cubic_to(path, value(), value(), value(), value(), value(), value()); break;
        default: plutovg_path_close(path); break;
      }
    }
    plutovg_rect_t want;
    plutovg_path_extents(path, &want, false);
    const plutovg_rect_t got = qvcore::controlBounds(path);
    EXPECT_TRUE(sameBits(got.x, want.x) && sameBits(got.y, want.y) && sameBits(got.w, want.w) &&
                sameBits(got.h, want.h))
        << "round " << round << ": " << got.x << " " << got.y << " " << got.w << " " << got.h << " against " << want.x
        << " " << want.y << " " << want.w << " " << want.h;
    plutovg_path_destroy(path);
  }
}

// The two rules of the 2D context that plutovg's own canvas does not have.
CANVAS_TEST(PathRules, TheTransformAppliesWhenPointsAreAdded) {
  Screen s;
  s.run(
      "globalThis.g = ctx(__qv.canvas(100, 40)); g.fillStyle('red');"
      "g.save(); g.translate(50, 0); g.rect(0, 0, 10, 10); g.restore(); g.rect(0, 0, 10, 10); g.fill();");
  EXPECT_EQ(s.run("px(1, 5, 5) + '|' + px(1, 55, 5)"), "255,0,0,255|255,0,0,255");
  // Added under a translation, filled after it was reset: where it was added.
  s.run("g.beginPath(); g.translate(30, 20); g.rect(0, 0, 10, 10); g.resetTransform(); g.fill()");
  EXPECT_EQ(s.run("px(1, 35, 25) + '|' + px(1, 5, 25)"), "255,0,0,255|0,0,0,0");
}

CANVAS_TEST(PathRules, StrokesUseTheTransformOfTheStrokeForLineWidth) {
  Screen s;
  // A line added under the identity, stroked 2 wide under scale(4, 4):
  // still at y = 10, and 8 device pixels thick, as in a browser.
  s.run(
      "globalThis.g = ctx(__qv.canvas(40, 40)); g.strokeStyle('#000');"
      "g.moveTo(0, 10); g.lineTo(40, 10); g.scale(4, 4); g.lineWidth(2); g.stroke()");
  EXPECT_EQ(s.run("[6, 10, 13].map(y => alpha(1, 20, y)).join(',')"), "255,255,255");
  EXPECT_EQ(s.run("[5, 14].map(y => alpha(1, 20, y)).join(',')"), "0,0");
  // Dashes are in user units too: 1 on, 1 off is 4 device pixels each.
  s.run("__qv.resize(1, 40, 40); g.moveTo(0, 10); g.lineTo(40, 10); g.scale(4, 4); g.setLineDash([1, 1]); g.stroke()");
  EXPECT_EQ(s.run("[1, 3, 5, 7, 9].map(x => alpha(1, x, 10)).join(',')"), "255,255,0,0,255");
  // Under a transform that cannot be inverted nothing is stroked or filled.
  s.run("__qv.resize(1, 40, 40); g.moveTo(0, 10); g.lineTo(40, 10); g.scale(0, 1); g.stroke(); g.fill()");
  EXPECT_EQ(s.run("alpha(1, 20, 10)"), "0");
}

CANVAS_TEST(PathRules, AFirstSegmentOnAnEmptyPathStartsThere) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(100, 40)); g.lineWidth(2);");
  const struct {
    const char* segment;
    int x, y;  // a point the segment covers
  } cases[] = {
      {"g.lineTo(50, 20); g.lineTo(90, 20)", 70, 20},
      {"g.quadraticCurveTo(50, 20, 90, 20)", 70, 20},
      {"g.bezierCurveTo(50, 20, 60, 20, 90, 20)", 70, 20},
  };
  for (const auto& c : cases) {
    s.run(std::string("__qv.resize(1, 100, 40); g.lineWidth(2); g.beginPath(); ") + c.segment + "; g.stroke()");
    EXPECT_EQ(s.run("alpha(1, " + std::to_string(c.x) + ", " + std::to_string(c.y) + ")"), "255") << c.segment;
    // Nothing from the origin towards (50, 20).
    EXPECT_EQ(s.run("alpha(1, 25, 10) + alpha(1, 5, 2)"), "0") << c.segment;
  }
  s.run("g.beginPath(); g.lineTo(5, 6)");
  PathCount n = countPath(s.canvas(1));
  EXPECT_EQ(n.moves, 1);
  EXPECT_EQ(n.lines, 0);
}

CANVAS_TEST(PathRules, AfterCloseTheNextSegmentStartsAtTheSubpathStart) {
  Screen s;
  s.run(
      "globalThis.g = ctx(__qv.canvas(40, 40));"
      "g.moveTo(10, 10); g.lineTo(30, 10); g.lineTo(30, 30); g.closePath(); g.lineTo(10, 35)");
  PathCount n = countPath(s.canvas(1));
  EXPECT_EQ(n.moves, 2);
  EXPECT_EQ(n.closes, 1);
  EXPECT_EQ(n.lines, 3);
  // closePath on an empty path adds nothing.
  s.run("g.beginPath(); g.closePath()");
  EXPECT_EQ(countPath(s.canvas(1)).closes, 0);
}

CANVAS_TEST(State, SaveAndRestoreCarryStylesMatrixAndClipButNotThePath) {
  Screen s;
  s.run(
      "globalThis.g = ctx(__qv.canvas(40, 20)); g.rect(0, 0, 5, 5);"
      "g.save(); g.translate(10, 0); g.fillStyle('red'); g.lineWidth(7); g.setLineDash([1, 2]);"
      "g.rect(20, 0, 5, 5); g.restore(); g.fill()");
  // Black, at both places the rectangles were added.
  EXPECT_EQ(s.run("px(1, 2, 2) + '|' + px(1, 32, 2) + '|' + px(1, 22, 2)"), "0,0,0,255|0,0,0,255|0,0,0,0");
  qvcore::Canvas& c = s.canvas(1);
  EXPECT_EQ(c.state.lineWidth, 1);
  EXPECT_TRUE(c.state.dash.empty());
  EXPECT_EQ(s.run("__qv.getTransform(1).join(',')"), "1,0,0,1,0,0");

  // Restore with nothing saved changes nothing.
  s.run("g.fillStyle('red'); g.translate(3, 0); g.restore(); g.restore()");
  EXPECT_EQ(c.state.fill.r, 1);
  EXPECT_EQ(s.run("__qv.getTransform(1)[4]"), "3");

  // Saved states are copies: changing the current one leaves them alone.
  s.run(
      "g.resetTransform(); g.fillStyle('red'); g.save(); g.fillStyle('blue'); g.save(); g.fillStyle('lime');"
      "g.restore(); g.beginPath(); g.fillRect(0, 10, 2, 2); g.restore(); g.fillRect(2, 10, 2, 2)");
  EXPECT_EQ(s.run("px(1, 0, 10) + '|' + px(1, 2, 10)"), "0,0,255,255|255,0,0,255");
}

CANVAS_TEST(State, SettingsFollowTheirRules) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(4, 4))");
  qvcore::Canvas& c = s.canvas(1);
  const struct {
    const char* ops;
    float lineWidth, alpha, miter;
  } cases[] = {
      {"g.lineWidth(3)", 3, 1, 10},
      {"g.lineWidth(3); g.lineWidth(0)", 3, 1, 10},
      {"g.lineWidth(3); g.lineWidth(-3)", 3, 1, 10},
      {"g.lineWidth(3); g.lineWidth()", 1, 1, 10},
      {"g.lineWidth(3); g.lineWidth(NaN)", 1, 1, 10},
      {"g.lineWidth(3); g.lineWidth('wide')", 1, 1, 10},
      {"g.lineWidth(3); g.lineWidth(1e-60)", 3, 1, 10},  // zero as a float: kept above 0
      {"g.globalAlpha(0.25)", 1, 0.25f, 10},
      {"g.globalAlpha(0.25); g.globalAlpha(1.5)", 1, 0.25f, 10},
      {"g.globalAlpha(0.25); g.globalAlpha(-0.1)", 1, 0.25f, 10},
      {"g.globalAlpha(0.25); g.globalAlpha()", 1, 1, 10},
      {"g.globalAlpha(0.25); g.globalAlpha(0)", 1, 0, 10},
      {"g.miterLimit(-5)", 1, 1, -5},
      {"g.miterLimit(-5); g.miterLimit(Infinity)", 1, 1, 10},
  };
  for (const auto& t : cases) {
    s.run(std::string("__qv.resize(1, 4, 4); ") + t.ops);
    EXPECT_EQ(c.state.lineWidth, t.lineWidth) << t.ops;
    EXPECT_EQ(c.state.globalAlpha, t.alpha) << t.ops;
    EXPECT_EQ(c.state.miterLimit, t.miter) << t.ops;
  }

  const struct {
    const char* op;
    const char* text;
    int value;
  } names[] = {
      {"lineCap", "round", 1},       {"lineCap", "square", 2},           {"lineCap", "Round", 0},
      {"lineCap", "butt", 0},        {"lineJoin", "round", 1},           {"lineJoin", "bevel", 2},
      {"lineJoin", "x", 0},          {"textAlign", "center", 1},         {"textAlign", "right", 2},
      {"textAlign", "end", 2},       {"textAlign", "left", 0},           {"textAlign", "start", 0},
      {"textBaseline", "top", 1},    {"textBaseline", "hanging", 1},     {"textBaseline", "middle", 2},
      {"textBaseline", "bottom", 3}, {"textBaseline", "ideographic", 3}, {"textBaseline", "alphabetic", 0},
  };
  for (const auto& t : names) {
    s.run(std::string("__qv.resize(1, 4, 4); g.") + t.op + "('" + t.text + "')");
    const std::string op = t.op;
    int seen = op == "lineCap"     ? c.state.lineCap
               : op == "lineJoin"  ? c.state.lineJoin
               : op == "textAlign" ? c.state.textAlign
                                   : c.state.textBaseline;
    EXPECT_EQ(seen, t.value) << t.op << " " << t.text;
  }

  s.run("g.setLineDash([4, 'x', 2.5]); g.lineDashOffset(3)");
  EXPECT_EQ(c.state.dash, (std::vector<float>{4, 0, 2.5f}));
  EXPECT_EQ(c.state.dashOffset, 3);
  s.run("g.setLineDash('4 2'); g.lineDashOffset()");
  EXPECT_TRUE(c.state.dash.empty());
  EXPECT_EQ(c.state.dashOffset, 0);
}

CANVAS_TEST(Drawing, FillRulesClipAndClearRect) {
  Screen s;
  // Two nested squares: even-odd leaves a hole, non-zero does not.
  s.run(
      "globalThis.g = ctx(__qv.canvas(60, 30)); g.fillStyle('#00f');"
      "g.rect(0, 0, 30, 30); g.rect(10, 10, 10, 10); g.fill(1)");
  EXPECT_EQ(s.run("alpha(1, 5, 5) + ',' + alpha(1, 15, 15)"), "255,0");
  s.run("g.fill(0)");
  EXPECT_EQ(s.run("alpha(1, 15, 15)"), "255");

  // A fillRect between path calls is not part of the stroked path.
  s.run(
      "__qv.resize(1, 60, 30); g.moveTo(0, 2.5); g.lineTo(10, 2.5); g.fillStyle('transparent');"
      "g.fillRect(30, 0, 20, 20); g.stroke()");
  EXPECT_EQ(s.run("alpha(1, 5, 2) + ',' + alpha(1, 30, 10) + ',' + alpha(1, 40, 0)"), "255,0,0");

  // clearRect under a clip and a transform clears only their intersection.
  s.run(
      "__qv.resize(1, 60, 30); g.fillStyle('red'); g.fillRect(0, 0, 60, 30);"
      "g.save(); g.rect(0, 0, 20, 20); g.clip(); g.translate(5, 5); g.clearRect(0, 0, 100, 100); g.restore()");
  EXPECT_EQ(s.run("[[10, 10], [2, 2], [30, 10], [10, 25]].map(p => alpha(1, p[0], p[1])).join(',')"), "0,255,255,255");
  // The clip went with restore; the path stays after clip.
  EXPECT_EQ(countPath(s.canvas(1)).closes, 1);
  s.run("g.fillStyle('#00f'); g.fillRect(0, 0, 60, 30)");
  EXPECT_EQ(s.run("px(1, 40, 25)"), "0,0,255,255");

  // An even-odd clip with a hole.
  s.run(
      "__qv.resize(1, 60, 30); g.rect(0, 0, 30, 30); g.rect(10, 10, 10, 10); g.clip(1);"
      "g.fillRect(0, 0, 60, 30)");
  EXPECT_EQ(s.run("[5, 15, 40].map(x => alpha(1, x, 15)).join(',')"), "255,0,0");
}

CANVAS_TEST(Drawing, LineCapsJoinsAndDashes) {
  Screen s;
  s.run(
      "globalThis.g = ctx(__qv.canvas(60, 40)); globalThis.line = (cap) => {"
      "  __qv.resize(1, 60, 40); g.lineWidth(6); g.lineCap(cap); g.moveTo(10, 10); g.lineTo(30, 10); g.stroke(); }");
  // Past the end by two pixels: covered by a square cap only; a round cap
  // covers the end's axis but not its corner.
  s.run("line('butt')");
  EXPECT_EQ(s.run("alpha(1, 8, 10) + ',' + alpha(1, 31, 10)"), "0,0");
  s.run("line('square')");
  EXPECT_EQ(s.run("alpha(1, 8, 10) + ',' + alpha(1, 8, 8) + ',' + alpha(1, 31, 12)"), "255,255,255");
  s.run("line('round')");
  EXPECT_EQ(s.run("alpha(1, 8, 10) + ',' + alpha(1, 6, 6)"), "255,0");

  // A miter join reaches the corner; a bevel does not.
  const char* corner = "__qv.resize(1, 60, 40); g.lineWidth(8); g.moveTo(10, 30); g.lineTo(30, 30); g.lineTo(30, 10);";
  s.run(std::string(corner) + "g.lineJoin('miter'); g.stroke()");
  EXPECT_EQ(s.run("alpha(1, 33, 33)"), "255");
  s.run(std::string(corner) + "g.lineJoin('bevel'); g.stroke()");
  EXPECT_EQ(s.run("alpha(1, 33, 33)"), "0");
  s.run(std::string(corner) + "g.lineJoin('round'); g.stroke()");
  EXPECT_EQ(s.run("alpha(1, 33, 33)"), "0");
  EXPECT_EQ(s.run("alpha(1, 31, 31)"), "255");

  // Dashes of 4 on, 4 off, then shifted by an offset of 4.
  s.run("__qv.resize(1, 60, 40); g.lineWidth(2); g.setLineDash([4, 4]); g.moveTo(0, 10); g.lineTo(40, 10); g.stroke()");
  EXPECT_EQ(s.run("[2, 6, 10, 14].map(x => alpha(1, x, 10)).join(',')"), "255,0,255,0");
  s.run(
      "__qv.resize(1, 60, 40); g.lineWidth(2); g.setLineDash([4, 4]); g.lineDashOffset(4);"
      "g.moveTo(0, 10); g.lineTo(40, 10); g.stroke()");
  EXPECT_EQ(s.run("[2, 6, 10, 14].map(x => alpha(1, x, 10)).join(',')"), "0,255,0,255");
  // An odd list is passed as it is and repeats: 3 on, 1 off, 3 on, ...
  s.run(
      "__qv.resize(1, 60, 40); g.lineWidth(2); g.setLineDash([3, 1, 3]);"
      "g.moveTo(0, 10); g.lineTo(40, 10); g.stroke()");
  EXPECT_EQ(s.run("[1, 3.5, 5].map(x => alpha(1, Math.floor(x), 10)).join(',')"), "255,0,255");
}

// plutovg would loop for minutes, or for ever, on these: they are stroked
// solid instead.
CANVAS_TEST(Drawing, DashListsThatWouldNeverEndAreDrawnSolid) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(60, 20)); g.lineWidth(2)");
  for (const char* dash : {"[1e-3, 1e-3]", "[-1, 1.0001]", "[0, 1e-30]", "[1e-30, 0]", "[1, 1]"}) {
    s.run(std::string("__qv.resize(1, 60, 20); g.lineWidth(2); g.setLineDash(") + dash +
          "); g.moveTo(0, 10); g.lineTo(1e9, 10); g.stroke()");
    EXPECT_EQ(s.run("[1, 2, 3, 4, 50].map(x => alpha(1, x, 10)).join(',')"), "255,255,255,255,255") << dash;
  }
  // A short dashed line still gets its dashes.
  s.run("__qv.resize(1, 60, 20); g.lineWidth(2); g.setLineDash([1, 1]); g.moveTo(0, 10); g.lineTo(60, 10); g.stroke()");
  EXPECT_EQ(s.run("alpha(1, 0, 10) + ',' + alpha(1, 1, 10)"), "255,0");
}

CANVAS_TEST(Constructions, ArcAndArcTo) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(100, 100)); g.arc(50, 50, 20, 0, Math.PI * 2, 0); g.fill()");
  EXPECT_EQ(s.run("alpha(1, 50, 50) + ',' + alpha(1, 50, 32) + ',' + alpha(1, 50, 25)"), "255,255,0");
  // A half disc counter-clockwise from 0 to pi lies above the centre.
  s.run("__qv.resize(1, 100, 100); g.arc(50, 50, 20, 0, Math.PI, 1); g.fill()");
  EXPECT_EQ(s.run("alpha(1, 50, 40) + ',' + alpha(1, 50, 60)"), "255,0");

  // A rounded corner: the tangent points are (30, 10) and (50, 30), the
  // centre (30, 30), so the corner itself stays empty.
  s.run(
      "__qv.resize(1, 100, 100); g.lineWidth(2); g.moveTo(10, 10); g.arcTo(50, 10, 50, 50, 20); g.lineTo(50, 50);"
      "g.stroke()");
  EXPECT_EQ(s.run("[[20, 10], [44, 16], [50, 40], [49, 11]].map(p => alpha(1, p[0], p[1])).join(',')"),
            "255,255,255,0");
  // The same under a transform: the arc is built in user space.
  s.run(
      "__qv.resize(1, 100, 100); g.lineWidth(4); g.scale(0.5, 0.5); g.moveTo(20, 20); g.arcTo(100, 20, 100, 100, 40);"
      "g.lineTo(100, 100); g.stroke()");
  EXPECT_EQ(s.run("[[20, 10], [44, 16], [50, 40], [49, 11]].map(p => alpha(1, p[0], p[1])).join(',')"),
            "255,255,255,0");

  // Collinear points and r = 0 draw a straight line to P1.
  for (const char* arcTo : {"g.arcTo(30, 10, 50, 10, 5)", "g.arcTo(30, 10, 30, 50, 0)", "g.arcTo(30, 10, 10, 10, 5)"}) {
    s.run(std::string("__qv.resize(1, 100, 100); g.lineWidth(2); g.moveTo(10, 10); ") + arcTo + "; g.stroke()");
    EXPECT_EQ(s.run("alpha(1, 20, 10) + ',' + alpha(1, 40, 10) + ',' + alpha(1, 30, 30)"), "255,0,0") << arcTo;
    plutovg_point_t p = currentPoint(s.canvas(1));
    EXPECT_EQ(p.x, 30) << arcTo;
    EXPECT_EQ(p.y, 10) << arcTo;
  }
  // On an empty path arcTo only starts the path at P1.
  s.run("__qv.resize(1, 100, 100); g.arcTo(30, 10, 30, 50, 10)");
  PathCount n = countPath(s.canvas(1));
  EXPECT_EQ(n.moves, 1);
  EXPECT_EQ(n.lines + n.curves, 0);
}

CANVAS_TEST(Constructions, EllipseSegmentCounts) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(100, 100))");
  const double pi = 3.141592653589793;
  // Segments: ceil(|sweep| / 2pi * 96), at least 4.
  const struct {
    const char *a0, *a1;
    int ccw;
    int segments;
    double end;  // angle of the last point
  } cases[] = {
      {"0", "2 * Math.PI", 0, 96, 0},
      {"0", "0.01", 0, 4, 0.01},
      {"0", "Math.PI / 2", 1, 72, -1.5 * pi},
      {"0", "100", 0, 96, 0},
      {"0", "-100", 1, 96, 0},
      {"1", "1", 0, 4, 1},
      {"0", "Math.PI", 0, 48, pi},
      {"0", "-Math.PI / 2", 0, 72, 1.5 * pi},
      {"0", "Math.PI / 2", 0, 24, pi / 2},
  };
  for (const auto& c : cases) {
    s.run(std::string("g.beginPath(); g.ellipse(50, 50, 20, 10, 0, ") + c.a0 + ", " + c.a1 + ", " +
          std::to_string(c.ccw) + ")");
    PathCount n = countPath(s.canvas(1));
    EXPECT_EQ(n.moves, 1);
    EXPECT_EQ(n.lines, c.segments) << c.a0 << " " << c.a1 << " " << c.ccw;
    plutovg_point_t p = currentPoint(s.canvas(1));
    EXPECT_NEAR(p.x, 50 + 20 * std::cos(c.end), 0.01) << c.a1;
    EXPECT_NEAR(p.y, 50 + 10 * std::sin(c.end), 0.01) << c.a1;
  }
  // Joined to a path that is already there by a line; rotated; radii below
  // 0 count as 0.
  s.run("g.beginPath(); g.moveTo(0, 0); g.ellipse(50, 50, 20, 10, Math.PI / 2, 0, Math.PI * 2, 0)");
  PathCount n = countPath(s.canvas(1));
  EXPECT_EQ(n.moves, 1);
  EXPECT_EQ(n.lines, 97);
  plutovg_point_t p = currentPoint(s.canvas(1));
  EXPECT_NEAR(p.x, 50, 0.01);  // rotated a quarter turn: (20, 0) went to (0, 20)
  EXPECT_NEAR(p.y, 70, 0.01);
  s.run("g.beginPath(); g.ellipse(50, 50, -20, -10, 0, 0, 1, 0)");
  p = currentPoint(s.canvas(1));
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(p.y, 50);
}

CANVAS_TEST(Constructions, RectAndRoundRect) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(100, 40)); g.roundRect(10, 10, 40, 20, 8); g.fill()");
  EXPECT_EQ(s.run("[[10, 10], [30, 20], [11, 20], [49, 29], [13, 13]].map(p => alpha(1, p[0], p[1])).join(',')"),
            "0,255,255,0,255");
  // Negative sizes flip the rectangle; the radius is clamped to half a side.
  s.run("__qv.resize(1, 100, 40); g.roundRect(50, 30, -40, -20, 100); g.fill()");
  EXPECT_EQ(s.run("[[10, 10], [30, 20], [12, 20], [30, 10], [11, 12]].map(p => alpha(1, p[0], p[1])).join(',')"),
            "0,255,255,255,0");
  // No radius, or a negative one: a plain rectangle.
  for (const char* r : {"0", "-5"}) {
    s.run(std::string("__qv.resize(1, 100, 40); g.roundRect(10, 10, 40, 20, ") + r + "); g.fill()");
    EXPECT_EQ(s.run("alpha(1, 10, 10)"), "255") << r;
  }
  // A rect is its own closed subpath; the next line starts at its corner.
  s.run("__qv.resize(1, 100, 40); g.rect(10, 10, 20, 20); g.lineTo(90, 10)");
  PathCount n = countPath(s.canvas(1));
  EXPECT_EQ(n.moves, 2);
  EXPECT_EQ(n.closes, 1);
}

CANVAS_TEST(RecordedPaths, ReplayDrawsWithoutTouchingTheCurrentPath) {
  Screen s;
  s.run(
      "globalThis.g = ctx(__qv.canvas(100, 100)); g.moveTo(1, 1); g.lineTo(2, 2); g.lineWidth(2);"
      "g.withPath(1, 0, [12, 2, 10, 10, 13, 2, 60, 10, 99, 1, 5, 13, 2, 60, 60])");
  EXPECT_EQ(s.run("[[35, 10], [60, 35], [35, 35]].map(p => alpha(1, p[0], p[1])).join(',')"), "255,255,0");
  PathCount n = countPath(s.canvas(1));
  EXPECT_EQ(n.moves, 1);
  EXPECT_EQ(n.lines, 1);

  // Filled with either rule, and as a clip; drawn under the current transform.
  s.run(
      "__qv.resize(1, 100, 100); g.translate(10, 0);"
      "g.withPath(0, 1, [19, 4, 0, 0, 30, 30, 19, 4, 10, 10, 10, 10])");
  EXPECT_EQ(s.run("alpha(1, 15, 5) + ',' + alpha(1, 25, 15) + ',' + alpha(1, 5, 5)"), "255,0,0");
  s.run("__qv.resize(1, 100, 100); g.withPath(2, 0, [19, 4, 0, 0, 10, 10]); g.fillRect(0, 0, 100, 100)");
  EXPECT_EQ(s.run("alpha(1, 5, 5) + ',' + alpha(1, 50, 50)"), "255,0");

  // Every path group: arc, arcTo, the recorded ellipse under its own
  // transform, round rect (radius clamped), quad, cubic, close.
  s.run(
      "__qv.resize(1, 100, 100);"
      "g.withPath(0, 0, [16, 6, 20, 20, 10, 0, 7, 0, 18, 8, 70, 20, 20, 5, 0, 0, 7, 0,"
      "  20, 5, 10, 60, 30, 30, 99, 12, 2, 60, 60, 15, 4, 80, 60, 90, 90, 14, 6, 70, 90, 60, 80, 60, 60, 11, 0])");
  EXPECT_EQ(s.run("[[20, 20], [70, 20], [88, 20], [70, 27], [11, 61], [25, 61], [25, 75], [75, 70]]"
                  ".map(p => alpha(1, p[0], p[1])).join(',')"),
            "255,255,255,0,0,255,255,255");
}

CANVAS_TEST(RecordedPaths, AbsurdCountsAreBoundedByTheList) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(100, 20)); g.lineWidth(2)");
  const char* lists[] = {
      "[12, 2, 10, 10, 13, 1e12, 60, 10]",            // claims far more arguments than are there
      "[12, 2, 10, 10, 13, 4294967295, 60, 10]",      // would wrap a 32-bit index
      "[12, 2, 10, 10, 13, 2, 60, 10, 13, 1e300]",    // a last group without arguments
      "[12, 2, 10, 10, 99, -5, 13, 2, 60, 10]",       // a negative count counts as 0
      "[12, 2, 10, 10, 99, NaN, 13, 2, 60, 10, 42]",  // so does one that is not a number
  };
  for (const char* list : lists) {
    s.run(std::string("__qv.resize(1, 100, 20); g.lineWidth(2); g.withPath(1, 0, ") + list + ")");
    EXPECT_EQ(s.run("alpha(1, 35, 10)"), "255") << list;
  }
  // Not an array, or too few arguments: nothing.
  s.run(
      "__qv.resize(1, 100, 20); g.withPath(1, 0, { length: 4294967295, 0: 12 }); g.withPath(1, 0);"
      "g.withPath(0, 0, 'M0 0 L 10 10')");
  EXPECT_EQ(s.run("alpha(1, 35, 10)"), "0");
}

CANVAS_TEST(Text, EachAliasDrawsAndAlignmentMovesTheRun) {
  Screen s;
  s.run(
      "globalThis.g = ctx(__qv.canvas(200, 60));"
      "globalThis.ink = () => { let l = 1e9, r = -1, t = 1e9, b = -1;"
      "  const d = new Uint8Array(200 * 60 * 4); __qv.getImageData(1, 0, 0, 200, 60, d.buffer);"
      "  for (let y = 0; y < 60; y++) for (let x = 0; x < 200; x++) if (d[(y * 200 + x) * 4 + 3] > 128) {"
      "    l = Math.min(l, x); r = Math.max(r, x); t = Math.min(t, y); b = Math.max(b, y); }"
      "  return [l, r, t, b]; };"
      "globalThis.text = (font, align, base, stroke) => { __qv.resize(1, 200, 60); g.font(font);"
      "  g.textAlign(align); g.textBaseline(base); stroke ? g.strokeText('Hill', 100, 30) : g.fillText('Hill', 100, "
      "30);"
      "  return ink(); };");
  for (const char* font : {"20px sans", "bold 20px sans", "20px mono", "bold 20px mono", "20px serif"}) {
    std::string box = s.run(std::string("text('") + font + "', 'left', 'alphabetic').join(',')");
    int l, r, t, b;
    ASSERT_EQ(std::sscanf(box.c_str(), "%d,%d,%d,%d", &l, &r, &t, &b), 4) << font << " " << box;
    EXPECT_GE(l, 100) << font;
    EXPECT_LT(l, 105) << font;
    EXPECT_GT(r, 120) << font;
    EXPECT_LE(b, 30) << font;  // 'Hill' has no descender: ink ends at the baseline
    EXPECT_GT(b, 26) << font;
  }
  auto box = [&](const char* args) {
    std::string out = s.run(std::string("text(") + args + ").join(',')");
    std::vector<int> v(4);
    EXPECT_EQ(std::sscanf(out.c_str(), "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]), 4) << out;
    return v;
  };
  std::vector<int> left = box("'20px sans', 'start', 'alphabetic'");
  std::vector<int> right = box("'20px sans', 'end', 'alphabetic'");
  std::vector<int> center = box("'20px sans', 'center', 'alphabetic'");
  EXPECT_LE(right[1], 100);
  EXPECT_GT(right[1], 94);
  EXPECT_LT(center[0], 100);
  EXPECT_GT(center[1], 100);
  EXPECT_NEAR(center[0] - 100, (left[0] - 100 + right[0] - 100) / 2.0, 2);
  std::vector<int> top = box("'20px sans', 'left', 'top'");
  std::vector<int> bottom = box("'20px sans', 'left', 'bottom'");
  std::vector<int> middle = box("'20px sans', 'left', 'middle'");
  EXPECT_GE(top[2], 30);  // the run hangs below y
  EXPECT_LT(bottom[3], 30);
  EXPECT_LT(middle[2], 30);
  EXPECT_GT(middle[3], 30);
  // Stroked text is drawn too, and the path is left alone.
  std::vector<int> stroked = box("'20px sans', 'left', 'alphabetic', true");
  EXPECT_GE(stroked[1], left[1]);
  EXPECT_EQ(countPath(s.canvas(1)).moves, 0);
  // Too few arguments: nothing.
  EXPECT_EQ(s.run("__qv.resize(1, 200, 60); g.fillText('Hill', 100); ink()[1]"), "-1");
}

CANVAS_TEST(Text, FontTextsPickAFaceAndASize) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(10, 10))");
  qvcore::Canvas& c = s.canvas(1);
  const struct {
    const char* css;
    const char* alias;
    float size;
  } cases[] = {
      {"10px sans-serif", "sans", 10},
      {"bold 12px monospace", "mono-bold", 12},
      {"italic 14px Helvetica", "serif", 14},
      {"600 9pt Menlo", "mono-bold", 9 * 1.3333334f},
      {"bold italic 20px serif", "serif", 20},
      {"0.75em sans", "sans", 12},
      {"x", "sans", 10},
      {"bold 16px serif", "serif", 16},
      {"500 12px sans", "sans", 12},
      {"700 12px sans", "sans-bold", 12},
      {"Bold 12px sans", "sans", 12},
      {"bolder 12px/1.5 'Courier New'", "mono-bold", 12},
      {"italic 14px sans-serif", "serif", 14},
      {"oblique small-caps 11px \"Space Mono\"", "mono", 11},
      {".5em x", "sans", 8},
      {"0px sans", "sans", 1},
      {"1e999px sans", "sans", 1},
      {"12px", "sans", 12},
      {"", "sans", 10},
  };
  for (const auto& t : cases) {
    s.run(std::string("g.font(") + "`" + t.css + "`)");
    EXPECT_EQ(c.state.font, s.core->canvasState->fonts.at(t.alias)) << t.css;
    EXPECT_FLOAT_EQ(c.state.fontSize, t.size) << t.css;
  }
}

CANVAS_TEST(Text, AMissingFaceFallsBackToSans) {
  Screen s(true, "space-mono-latin-700-normal.ttf");
  EXPECT_EQ(s.core->canvasState->fonts.count("mono-bold"), 0u);
  s.run("globalThis.g = ctx(__qv.canvas(10, 10)); g.font('bold 12px mono')");
  EXPECT_EQ(s.canvas(1).state.font, s.core->canvasState->fonts.at("sans"));
}

CANVAS_TEST(Calls, WhatMustDoNothing) {
  Screen s;
  s.run(
      "globalThis.g = ctx(__qv.canvas(20, 20)); g.fillStyle('red'); g.fillRect(0, 0, 10, 10); g.moveTo(1, 1);"
      "g.lineTo(5, 5); g.save()");
  qvcore::Canvas& c = s.canvas(1);
  std::string before(reinterpret_cast<const char*>(plutovg_surface_get_data(c.surface)), 20 * 20 * 4);
  const char* calls[] = {
      "__qv.c()",
      "__qv.c(1)",
      "__qv.c(2, 24, 0, 0, 20, 20)",
      "__qv.c(1, 9, 0, 0, 20, 20)",
      "__qv.c(1, 31, 0, 0, 20, 20)",
      "__qv.c(1, 0, 0, 0, 20, 20)",
      "__qv.c(1, 54, 0, 0, 20, 20)",
      "__qv.c(1, -24, 0, 0, 20, 20)",
      "__qv.c(1, 53, false)",
      "__qv.c(1, 1e300, 0)",
      "__qv.c('x', 24, 0, 0, 9, 9)",
      "__qv.c(1, 29, 7, 0, 0, 5, 5, 0, 0, 5, 5)",  // no such source
      "__qv.c(1, 29, 1, 0, 0, 0, 5, 0, 0, 5, 5)",  // zero source width
      "__qv.c(1, 29, 1, 0, 0, 5, 5, 0, 0, 5)",     // too few arguments
      "__qv.c(1, 40)",
      "__qv.c(1, 40, 'nonsense')",
  };
  for (const char* call : calls) EXPECT_EQ(s.run(call), "undefined") << call;
  std::string after(reinterpret_cast<const char*>(plutovg_surface_get_data(c.surface)), 20 * 20 * 4);
  EXPECT_TRUE(before == after);
  EXPECT_EQ(c.stack.size(), 1u);
  EXPECT_EQ(countPath(c).lines, 1);
  EXPECT_EQ(c.state.fill.r, 1);
  EXPECT_TRUE(s.log.empty());
}

// Page code run by the conversions may draw on, save, restore or resize the
// canvas in the middle of an operation; the operation then uses what is
// there afterwards.
CANVAS_TEST(Calls, ConversionsThatRunPageCodeAreSafe) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(64, 64))");
  EXPECT_EQ(s.run("g.fillStyle('red');"
                  "g.fillRect(0, 0, { valueOf() { __qv.resize(1, 8, 8); return 100; } }, 100); px(1, 4, 4)"),
            "0,0,0,255");  // the resize reset the style to black
  EXPECT_EQ(s.canvas(1).width, 8);
  EXPECT_EQ(s.run("g.moveTo(0, 4); g.lineTo({ valueOf() { __qv.resize(1, 16, 16); g.moveTo(0, 0); return 8; } }, 4);"
                  "'ok'"),
            "ok");
  EXPECT_EQ(
      s.run("for (let i = 0; i < 3; i++) g.save();"
            "g.font({ toString() { for (let i = 0; i < 1000; i++) g.save(); return '12px mono'; } });"
            "g.fillText({ toString() { __qv.resize(1, 32, 32); for (let i = 0; i < 100; i++) g.restore(); return 'Hi'; "
            "} }, 2, 20);"
            "g.withPath(0, 0, [19, 4, 0, 0, { valueOf() { __qv.resize(1, 20, 20); return 10; } }, 10]);"
            "g.drawImage(1, 0, 0, 5, 5, 0, 0, 5, { valueOf() { __qv.resize(1, 2, 3); return 5; } });"
            "g.fillStyle(0, [0, 0, 10, 0], [0, 'red', 1, { toString() { __qv.resize(1, 4, 4); g.fillStyle('blue'); "
            "return 'lime'; } }]);"
            "g.setLineDash([{ valueOf() { for (let i = 0; i < 100; i++) g.save(); g.setLineDash([7]); return 2; } }]);"
            "'survived'"),
      "survived");
  qvcore::Canvas& c = s.canvas(1);
  EXPECT_EQ(c.width, 4);
  EXPECT_EQ(c.height, 4);
  EXPECT_EQ(c.stack.size(), 100u);
  EXPECT_EQ(c.state.dash, (std::vector<float>{2}));
  EXPECT_EQ(c.state.fill.kind, qvcore::PaintKind::Linear);  // the gradient came last
  // Conversions that throw: the defaults, and nothing reaches the page.
  s.log.clear();
  EXPECT_EQ(s.run("g.lineCap({ toString() { throw new Error('cap') } });"
                  "g.lineWidth({ valueOf() { throw new Error('width') } }); 'on'"),
            "on");
  EXPECT_EQ(c.state.lineCap, 0);
  EXPECT_EQ(c.state.lineWidth, 1);
  EXPECT_EQ(s.log.size(), 2u);
}
