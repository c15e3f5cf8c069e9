// A canvas can lose its bitmap in the middle of a call: converting an
// argument can run page code, and that code can resize the very canvas the
// call holds past the page's pixel budget. The call then draws nothing and
// leaves the canvas as the resize made it; once resized to fit, the canvas
// draws again. One case per operation and per native that holds a canvas.
#include <string>

#include "native/core/canvas/CanvasApi.h"
#include "tests/canvas/CanvasTest.h"

namespace qvcanvas {
namespace {

// Two canvases leave the budget just under 400,000 pixels: room for the
// 10 by 10 canvases t (red, drawn on through g) and u (blue), not for a
// third of the largest size. lose(v, who) reads as v, as a number or a
// text, and resizes canvas `who` (t unless named) past the budget while it
// is read.
const char* kSetUp = R"JS(
globalThis.big = [__qv.canvas(4096, 4096), __qv.canvas(4096, 4000)];
globalThis.t = __qv.canvas(10, 10);
globalThis.u = __qv.canvas(10, 10);
globalThis.g = ctx(t);
g.fillStyle('#f00'); g.fillRect(0, 0, 10, 10);
ctx(u).fillStyle('#00f'); ctx(u).fillRect(0, 0, 10, 10);
globalThis.lose = (v, who = t) => {
  const drop = () => __qv.resize(who, 4096, 4096);
  return { valueOf() { drop(); return v; }, toString() { drop(); return String(v); } };
};
)JS";

struct Lost {
  const char* name;
  const char* call;
  bool source = false;  // the canvas that loses its bitmap is u, drawn from t
};

void PrintTo(const Lost& l, std::ostream* os) { *os << l.name; }

class LosesItsBitmap : public ::testing::TestWithParam<Lost> {};

TEST_P(LosesItsBitmap, InTheMiddleOfACall) {
  const Lost l = GetParam();
  onPageThread([l] {
    Screen s;
    ASSERT_EQ(s.run(std::string(kSetUp) + "'set'"), "set");
    const int t = std::stoi(s.run("String(t)")), u = std::stoi(s.run("String(u)"));
    EXPECT_EQ(s.run(std::string(l.call) + "; 'survived'"), "survived");

    const qvcore::Canvas& lost = s.canvas(l.source ? u : t);
    EXPECT_EQ(lost.surface, nullptr);
    EXPECT_EQ(lost.vg, nullptr);
    EXPECT_EQ(lost.width, 4096);
    EXPECT_LE(s.core->canvasState->pixels, qvcore::kCanvasPixelBudget);
    if (l.source) {
      // Drawing from a canvas without a bitmap draws nothing.
      EXPECT_EQ(s.run("px(t, 2, 2)"), "255,0,0,255");
    } else {
      // Nothing of the call reached the canvas after the resize reset it.
      const qvcore::Canvas& c = s.canvas(t);
      EXPECT_TRUE(c.stack.empty());
      EXPECT_EQ(plutovg_path_get_elements(c.path, nullptr), 0);
      EXPECT_EQ(c.state.fill.kind, qvcore::PaintKind::Colour);
      EXPECT_EQ(c.state.fill.r + c.state.fill.g + c.state.fill.b, 0);
      EXPECT_EQ(c.state.stroke.kind, qvcore::PaintKind::Colour);
      EXPECT_EQ(c.state.lineWidth, 1);
      EXPECT_TRUE(c.state.dash.empty());
    }

    // Resized to fit, it draws again.
    s.run("__qv.resize(t, 10, 10); __qv.resize(u, 10, 10); g.fillStyle('#0f0'); g.fillRect(0, 0, 10, 10)");
    EXPECT_EQ(s.run("px(t, 5, 5)"), "0,255,0,255");
  });
}

INSTANTIATE_TEST_SUITE_P(
    Canvas, LosesItsBitmap,
    ::testing::Values(
        // The op stream: the canvas id and the opcode are read before the
        // canvas is looked up, every other argument after.
        Lost{"Id", "__qv.c(lose(t), OP.fillRect, 0, 0, 5, 5)"},
        Lost{"Opcode", "__qv.c(t, lose(OP.fillRect), 0, 0, 5, 5)"}, Lost{"Scale", "g.scale(lose(2), 2)"},
        Lost{"Rotate", "g.rotate(lose(1))"}, Lost{"Translate", "g.translate(1, lose(1))"},
        Lost{"Transform", "g.transform(1, 0, 0, 1, 0, lose(1))"},
        Lost{"SetTransform", "g.setTransform(lose(1), 0, 0, 1, 0, 0)"}, Lost{"MoveTo", "g.moveTo(lose(1), 1)"},
        Lost{"LineTo", "g.lineTo(1, lose(1))"}, Lost{"BezierCurveTo", "g.bezierCurveTo(0, 0, 5, 5, 9, lose(9))"},
        Lost{"QuadraticCurveTo", "g.quadraticCurveTo(5, 5, lose(9), 9)"}, Lost{"Arc", "g.arc(5, 5, 3, 0, 6, lose(1))"},
        Lost{"ArcTo", "g.arcTo(9, 0, 9, 9, lose(3))"}, Lost{"Ellipse", "g.ellipse(5, 5, 3, 2, 0, 0, 6, lose(0))"},
        Lost{"Rect", "g.rect(0, 0, lose(5), 5)"}, Lost{"RoundRect", "g.roundRect(0, 0, 5, 5, lose(2))"},
        Lost{"Fill", "g.rect(0, 0, 5, 5); g.fill(lose(1))"}, Lost{"Clip", "g.rect(0, 0, 5, 5); g.clip(lose(1))"},
        Lost{"FillRect", "g.fillRect(lose(0), 0, 5, 5)"}, Lost{"StrokeRect", "g.strokeRect(0, 0, 5, lose(5))"},
        Lost{"ClearRect", "g.clearRect(0, lose(0), 5, 5)"}, Lost{"FillText", "g.fillText(lose('Hi'), 2, 8)"},
        Lost{"StrokeText", "g.strokeText('Hi', 2, lose(8))"},
        Lost{"DrawImage", "g.drawImage(u, 0, 0, 5, 5, 0, 0, 5, lose(5))"},
        Lost{"DrawImageOfItself", "g.drawImage(lose(t), 0, 0, 5, 5, 0, 0, 5, 5)"},
        Lost{"WithPathFill", "g.withPath(0, 0, [19, 4, 0, 0, lose(5), 5])"},
        Lost{"WithPathStroke", "g.withPath(1, 0, [12, 2, 0, 0, 13, 2, lose(9), 9])"},
        Lost{"WithPathClip", "g.withPath(lose(2), 0, [19, 4, 0, 0, 5, 5])"},
        Lost{"FillStyle", "g.fillStyle(lose('#0f0'))"},
        Lost{"Gradient", "g.strokeStyle(0, [0, 0, lose(10), 0], [0, 'red', 1, 'blue'])"},
        Lost{"Pattern", "g.fillStyle(3, [lose(u), 1], [])"}, Lost{"LineWidth", "g.lineWidth(lose(3))"},
        Lost{"LineCap", "g.lineCap(lose('round'))"}, Lost{"LineJoin", "g.lineJoin(lose('bevel'))"},
        Lost{"MiterLimit", "g.miterLimit(lose(4))"}, Lost{"GlobalAlpha", "g.globalAlpha(lose(0.5))"},
        Lost{"CompositeOperation", "g.globalCompositeOperation(lose('xor'))"},
        Lost{"Font", "g.font(lose('12px mono'))"}, Lost{"TextAlign", "g.textAlign(lose('center'))"},
        Lost{"TextBaseline", "g.textBaseline(lose('top'))"}, Lost{"LineDashOffset", "g.lineDashOffset(lose(2))"},
        Lost{"SetLineDash", "g.setLineDash([lose(2)])"},
        // A source canvas that loses its bitmap while the call is read.
        Lost{"DrawImageSource", "g.drawImage(u, 0, 0, 5, 5, 0, 0, 5, lose(5, u))", true},
        Lost{"PatternSource", "g.fillStyle(3, [u, 1], []); g.fillRect(0, 0, lose(5, u), 5)", true},
        // The other natives that hold a canvas.
        Lost{"Measure", "__qv.measure(t, lose('abc'))"}, Lost{"GetTransform", "__qv.getTransform(lose(t))"},
        Lost{"GetImageData", "__qv.getImageData(t, 0, 0, 1, lose(1), new ArrayBuffer(4))"},
        Lost{"PutImageData", "__qv.putImageData(t, new ArrayBuffer(4), 1, lose(1), 0, 0)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvcanvas
