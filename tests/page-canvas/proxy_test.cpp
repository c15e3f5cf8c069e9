// The page's canvas proxy over the real host.js: what each 2D-context call
// sends down the op stream, what it keeps in the page, and that drawing
// through a context gives exactly the pixels of the op stream itself.
#include <string>
#include <vector>

#include "native/core/canvas/CanvasApi.h"
#include "tests/canvas/CanvasTest.h"

namespace {

using qvcanvas::onPageThread;

// Records every op-stream call (as JSON, copied when made, without the
// canvas id), resize and text measure before forwarding it, so a test
// asserts exact call lists. Installed before host.js runs.
const char* kRecorder = R"JS(
globalThis.calls = [];
for (const name of ['c', 'resize', 'measure', 'getTransform']) {
  const native = __qv[name];
  __qv[name] = function (...a) {
    calls.push(JSON.stringify(name === 'c' ? a.slice(1) : [name].concat(a.slice(1))));
    return native.apply(this, a);
  };
}
globalThis.sent = () => '[' + calls.join(',') + ']';
)JS";

// The real host.js with the recorder under it, the fonts, and the log.
struct ProxyPage {
  std::vector<std::string> log;
  std::unique_ptr<qvcore::Core> core;

  ProxyPage() {
    qvcore::Reader reader = [](const std::string& path) -> std::string {
      const std::string fonts = "native/core/fonts/";
      if (path.compare(0, fonts.size(), fonts) == 0)
        return qvtest::slurp(std::string(QV_FONT_DIR) + "/" + path.substr(fonts.size()));
      if (path == "native/core/host.js") return qvtest::slurp(std::string(QV_SOURCE_DIR) + "/" + path);
      return {};
    };
    core = std::make_unique<qvcore::Core>("", 48000, reader, 2.0);
    core->logSink = [this](const std::string& line) { log.push_back(line); };
    std::string err;
    EXPECT_TRUE(core->evalSource(kRecorder, "recorder", err)) << err;
    EXPECT_TRUE(core->eval("native/core/host.js", err)) << err;
    EXPECT_TRUE(core->evalSource(qvcanvas::opTable() + qvcanvas::kPrelude, "prelude", err)) << err;
  }
  std::string run(const std::string& src) { return core->run(src); }
  int notes() const {
    int n = 0;
    for (const std::string& line : log) n += line.rfind("canvas: ", 0) == 0;
    return n;
  }
};

// Each script runs on a fresh canvas `x` (its context) whose making is
// forgotten; `sent()` is then every op-stream call it made.
struct Sends {
  const char* what;
  const char* script;
  const char* expected;
};

const char* kSetUp =
    "globalThis.el = document.createElement('canvas'); globalThis.x = el.getContext('2d');"
    "globalThis.id = el._cid; calls.length = 0;";

TEST(CanvasProxy, SendsTheOpStream) {
  const std::vector<Sends> cases = {
      {"an unchanged property is not resent", "x.lineWidth = 2; x.lineWidth = 2; sent()", "[[42,2]]"},
      {"a number property stores the number", "x.lineWidth = '3'; typeof x.lineWidth + sent()", "number[[42,3]]"},
      {"a gradient goes as it is at assignment",
       "const g = x.createLinearGradient(0, 0, 10, 0); g.addColorStop(0, 'red');"
       "x.fillStyle = g; x.fillStyle = g; g.addColorStop(1, 'blue'); sent()",
       R"([[40,0,[0,0,10,0],[0,"red"]],[40,0,[0,0,10,0],[0,"red"]]])"},
      {"null and plain objects leave the style", "x.fillStyle = null; x.fillStyle = {}; x.fillStyle + sent()",
       "#000000[]"},
      {"dash entries are filtered, odd lists doubled",
       "x.setLineDash([5, -1, 10]); x.setLineDash([4]); JSON.stringify(x.getLineDash()) + sent()",
       "[4][[52,[5,10]],[52,[4,4]]]"},
      {"drawImage of two points expands to eight",
       "const c2 = document.createElement('canvas'); calls.length = 0; x.drawImage(c2, 10, 20);"
       "sent() === JSON.stringify([[29, c2._cid, 0, 0, 300, 150, 10, 20, 300, 150]])",
       "true"},
      {"drawImage of four values",
       "x.drawImage(el, 1, 2, 3, 4); sent() === JSON.stringify([[29, id, 0, 0, 300, 150, 1, 2, 3, 4]])", "true"},
      {"fill, clip and stroke with a path",
       "const p = new Path2D(); p.rect(0, 0, 2, 2); x.fill(p, 'evenodd'); x.fill('evenodd'); x.clip(p);"
       "x.stroke(p); x.stroke(); sent()",
       "[[30,0,1,[19,4,0,0,2,2]],[21,1],[30,2,0,[19,4,0,0,2,2]],[30,1,0,[19,4,0,0,2,2]],[22]]"},
      {"arc radius clamped, ccw as a flag", "x.arc(0, 0, -5, 0, 1); x.ellipse(1, 2, -3, 4, 0, 0, 1, 'yes'); sent()",
       "[[16,0,0,0,0,1,0],[18,1,2,0,4,0,0,1,1]]"},
      {"a recorded arc always has six arguments", "const p = new Path2D(); p.arc(1, 2, 3, 0, 1); JSON.stringify(p.ops)",
       "[16,6,1,2,3,0,1,0]"},
      {"roundRect takes one radius",
       "x.roundRect(0, 0, 9, 9, [3]); x.roundRect(0, 0, 9, 9, {x: 4}); x.roundRect(0, 0, 9, 9, 'a'); sent()",
       "[[20,0,0,9,9,3],[20,0,0,9,9,4],[20,0,0,9,9,0]]"},
      {"a recorded roundRect counts an object radius as 0",
       "const p = new Path2D(); p.roundRect(0, 0, 9, 9, {x: 4}); JSON.stringify(p.ops)", "[20,5,0,0,9,9,0]"},
      {"setTransform takes a matrix object",
       "x.setTransform({a: 2, b: 0, c: 0, d: 2, e: 5, f: 6}); x.setTransform(1, 0, 0, 1, 0, 0); sent()",
       "[[7,2,0,0,2,5,6],[7,1,0,0,1,0,0]]"},
      // A missing argument goes as undefined, which the native side reads
      // as absent; one past the opcode's count is not sent.
      {"forwarded calls keep their arguments",
       "x.translate(1, 2); x.moveTo(3); x.fillRect(0, 0, 4, 4, 5); x.beginPath(); sent()",
       "[[5,1,2],[12,3,null],[24,0,0,4,4],[10]]"},
      {"text goes as text; a maximum width is dropped", "x.fillText(12, 1, 2, 50); x.strokeText('a', 3, 4); sent()",
       R"([[27,"12",1,2],[28,"a",3,4]])"},
      {"each kind of property stores and sends its own type",
       "x.imageSmoothingEnabled = 0; x.textAlign = 5; x.fillStyle = 7; x.strokeStyle = new String('red');"
       "x.miterLimit = '4'; x.shadowOffsetX = '2';"
       "JSON.stringify([x.imageSmoothingEnabled, x.textAlign, x.fillStyle, x.strokeStyle, x.miterLimit,"
       " x.shadowOffsetX]) + sent()",
       R"([false,"5","7","#000000",4,2][[53,false],[49,"5"],[40,"7"],[45,4]])"},
      {"a value that is not itself is sent again", "x.lineWidth = NaN; x.lineWidth = NaN; x.font = x.font; sent()",
       "[[42,null],[42,null]]"},
      {"properties kept in the page send nothing",
       "x.shadowColor = 'red'; x.direction = 'rtl'; x.letterSpacing = '2px'; x.shadowOffsetX = 3; sent()", "[]"},
      {"adding a path to itself doubles it once",
       "const p = new Path2D(); p.moveTo(1, 2); p.addPath(p); JSON.stringify(p.ops)", "[12,2,1,2,12,2,1,2]"},
      {"restore with nothing saved sends nothing", "x.restore(); sent()", "[]"},
      {"save and restore move the page record with the native state",
       "x.lineWidth = 4; x.setLineDash([2, 3]); x.save(); x.lineWidth = 5; x.setLineDash([]); x.restore();"
       "x.lineWidth + JSON.stringify(x.getLineDash()) + sent()",
       "4[2,3][[42,4],[52,[2,3]],[1],[42,5],[52,[]],[2]]"},
      {"measureText of nothing", "JSON.stringify(x.measureText(''))",
       R"({"width":0,"actualBoundingBoxAscent":0,"actualBoundingBoxDescent":0,"actualBoundingBoxLeft":0,"actualBoundingBoxRight":0})"},
      {"getTransform is the native matrix", "x.scale(2, 3); JSON.stringify(x.getTransform())",
       R"({"a":2,"b":0,"c":0,"d":3,"e":0,"f":0})"},
      {"another kind of context is null", "String(el.getContext('webgl')) + (el.getContext('2d') === x)", "nulltrue"},
  };
  onPageThread([&] {
    ProxyPage page;
    for (const Sends& c : cases) {
      ASSERT_EQ(page.run(kSetUp), "0") << c.what;
      EXPECT_EQ(page.run(std::string("{") + c.script + "}"), c.expected) << c.what;
    }
  });
}

// Unsupported features are said once per kind and page, never thrown.
TEST(CanvasProxy, NotesWhatItCannotDraw) {
  onPageThread([] {
    ProxyPage page;
    ASSERT_EQ(page.run(kSetUp), "0");
    EXPECT_EQ(page.run("x.globalCompositeOperation = 'multiply'; x.globalCompositeOperation = 'source-over';"
                       "x.globalCompositeOperation = 'multiply'; x.globalCompositeOperation = 'screen';"
                       "x.globalCompositeOperation + sent()"),
              R"(screen[[47,"multiply"],[47,"source-over"],[47,"multiply"],[47,"screen"]])");
    EXPECT_EQ(page.notes(), 2);
    EXPECT_EQ(page.log.back(), "canvas: blend mode screen is not drawn in QV Core yet");

    page.log.clear();
    EXPECT_EQ(page.run("calls.length = 0; x.shadowBlur = 3; x.shadowBlur = 4; x.filter = 'blur(2px)'; sent()"), "[]");
    EXPECT_EQ(page.log, (std::vector<std::string>{"canvas: shadows is not drawn in QV Core yet",
                                                  "canvas: filter is not drawn in QV Core yet"}));

    page.log.clear();
    EXPECT_EQ(page.run("calls.length = 0; const pat = x.createPattern(new Image(), 'repeat'); x.fillStyle = pat;"
                       "x.drawImage(new Image(), 0, 0); x.createConicGradient(0, 1, 1);"
                       "String(pat) + sent()"),
              "null[]");
    EXPECT_EQ(page.notes(), 3);

    page.log.clear();
    EXPECT_EQ(page.run("calls.length = 0; x.fillStyle = '#fff'; x.fillRect(0, 0, 300, 150);"
                       "x.fillStyle = '#000'; x.fill(new Path2D('M0 0L10 10')); new Path2D('M1 1');"
                       "px(id, 5, 5)"),
              "255,255,255,255");
    EXPECT_EQ(page.log, (std::vector<std::string>{"canvas: Path2D from SVG data is not drawn in QV Core yet"}));
  });
}

// Sizes: the element keeps what it was given, the bitmap is capped, and a
// resize resets the page record with the font kept, as the native side does.
TEST(CanvasProxy, SizeAndResize) {
  onPageThread([] {
    ProxyPage page;
    ASSERT_EQ(page.run(kSetUp), "0");
    EXPECT_EQ(page.run("x.font = 'bold 12px monospace'; x.fillStyle = '#ff0000'; x.save(); calls.length = 0;"
                       "el.width = 200; JSON.stringify([x.font, x.fillStyle, el.width, el.height]) + sent()"),
              R"(["bold 12px monospace","#000000",200,150][["resize",200,150]])");
    EXPECT_EQ(page.run("calls.length = 0; x.restore(); el.width = 200; sent()"), R"([["resize",200,150]])");
    EXPECT_EQ(page.run("el.width = 0.7; el.height = -3; [el.width, el.height].join()"), "1,1");
    EXPECT_EQ(page.run("el.width = 5000; el.height = 20; String(el.width)"), "5000");
    int id = std::stoi(page.run("String(id)"));
    EXPECT_EQ(plutovg_surface_get_width(page.core->canvasState->canvases.at(id)->surface), 4096);

    // CSS size: the style's width, and a height kept in proportion.
    EXPECT_EQ(page.run("el.width = 500; el.height = 280; [el.offsetWidth, el.offsetHeight].join()"), "500,280");
    EXPECT_EQ(page.run("el.style.width = '250px'; const r = el.getBoundingClientRect();"
                       "[el.offsetWidth, el.offsetHeight, el.clientWidth, el.clientHeight, r.width, r.height].join()"),
              "250,140,250,140,250,140");
    EXPECT_EQ(page.run("el.style.height = '30px'; String(el.offsetHeight)"), "30");

    // Made for the tag in any case; a clone is a new, empty canvas.
    EXPECT_EQ(page.run("const u = document.createElement('CaNvAs'); const k = el.cloneNode(true);"
                       "[u instanceof HTMLCanvasElement, u.tagName, k instanceof HTMLCanvasElement,"
                       " k._cid !== el._cid, k.width].join()"),
              "true,CANVAS,true,true,300");
  });
}

// A canvas element the page drops takes its bitmap with it once the runtime
// collects it (at the latest when the bitmaps would not fit the page's
// budget), so a page that makes canvas after canvas never runs out; a
// pattern keeps its source canvas alive.
TEST(CanvasProxy, DroppedCanvasesAreFreed) {
  onPageThread([] {
    ProxyPage page;
    const int64_t big = 2048 * 2048;
    const int64_t budget = qvcore::kCanvasPixelBudget;
    const int dropped = int(budget / big) + 4;  // more than the budget holds at once
    EXPECT_EQ(page.run("(() => {"
                       "  const src = document.createElement('canvas'); src.width = 2; src.height = 2;"
                       "  const s = src.getContext('2d'); s.fillStyle = '#ff0000'; s.fillRect(0, 0, 2, 2);"
                       "  globalThis.keep = document.createElement('canvas').getContext('2d');"
                       "  keep.fillStyle = keep.createPattern(src, 'repeat');"
                       "})(); 'ok'"),
              "ok");
    EXPECT_EQ(page.run("let drew = 0;"
                       "for (let i = 0; i < " +
                       std::to_string(dropped) +
                       "; i++) {"
                       "  const c = document.createElement('canvas'); c.width = 2048; c.height = 2048;"
                       "  const g = c.getContext('2d'); g.fillRect(0, 0, 1, 1);"
                       "  drew += g.getImageData(0, 0, 1, 1).data[3] === 255 ? 1 : 0;"
                       "}"
                       "String(drew)"),
              std::to_string(dropped));
    EXPECT_LE(page.core->canvasState->pixels, budget);
    EXPECT_LE(int64_t(page.core->canvasState->canvases.size()), budget / big + 3);
    for (const std::string& line : page.log) EXPECT_NE(line.rfind("canvas: a ", 0), 0u) << line;

    // The pattern's source was dropped by the page but not by the pattern.
    EXPECT_EQ(page.run("keep.fillRect(0, 0, 4, 4); Array.from(keep.getImageData(3, 3, 1, 1).data).join()"),
              "255,0,0,255");
  });
}

// Page code run by an argument's conversion may drop the very canvas an
// op-stream call draws on and make room for more: the canvas is freed only
// once no call holds it (the sanitizer build would see a use after free).
TEST(CanvasProxy, ACanvasIsNeverFreedUnderTheCallThatDrawsOnIt) {
  onPageThread([] {
    ProxyPage page;
    EXPECT_EQ(
        page.run("(() => { globalThis.victim = document.createElement('canvas')._cid; })();"
                 "const room = { valueOf() {"
                 "  for (let i = 0; i < 12; i++) {"
                 "    const c = document.createElement('canvas'); c.width = 2048; c.height = 2048; c.getContext('2d');"
                 "  }"
                 "  return 0;"
                 "} };"
                 "__qv.c(victim, OP.fillStyle, '#00ff00'); __qv.c(victim, OP.fillRect, room, 0, 5, 5); 'ok'"),
        "ok");
    int victim = std::stoi(page.run("String(victim)"));
    page.run("document.createElement('canvas')");  // the next canvas made frees it
    EXPECT_EQ(page.core->canvasState->canvases.count(victim), 0u);
    EXPECT_LE(page.core->canvasState->pixels, qvcore::kCanvasPixelBudget);
  });
}

// A context call whose argument, read by the native side, resizes the
// same canvas past the page's pixel budget: the call draws nothing, the
// element and its context are as the resize left them, and the canvas draws
// again once sized to fit. Two large canvases leave room for el at 4096 by
// 10, not at 4096 by 4096.
struct Grown {
  const char* name;
  const char* call;
};

void PrintTo(const Grown& g, std::ostream* os) { *os << g.name; }

class GrownUnderItsCall : public ::testing::TestWithParam<Grown> {};

TEST_P(GrownUnderItsCall, DrawsNothing) {
  const Grown g = GetParam();
  onPageThread([g] {
    ProxyPage page;
    ASSERT_EQ(page.run("globalThis.keep = [[4096, 4096], [4096, 4000]].map(([w, h]) => {"
                       "  const c = document.createElement('canvas'); c.width = w; c.height = h; return c; });"
                       "globalThis.other = document.createElement('canvas');"
                       "globalThis.el = document.createElement('canvas'); el.width = 10; el.height = 10;"
                       "globalThis.x = el.getContext('2d'); x.fillStyle = '#ff0000'; x.fillRect(0, 0, 10, 10);"
                       "globalThis.grow = (v) => ({ valueOf() { el.width = el.height = 4096; return v; } });"
                       "'set'"),
              "set");
    EXPECT_EQ(page.run(std::string(g.call) + "; 'survived'"), "survived");
    const int id = std::stoi(page.run("String(el._cid)"));
    const qvcore::Canvas& c = *page.core->canvasState->canvases.at(id);
    EXPECT_EQ(c.surface, nullptr);
    EXPECT_EQ(page.run("[el.width, el.height, x.fillStyle].join()"), "4096,4096,#000000");
    EXPECT_EQ(page.run("Array.from(x.getImageData(2, 2, 1, 1).data).join()"), "0,0,0,0");

    EXPECT_EQ(page.run("el.width = el.height = 10; x.fillStyle = '#00ff00'; x.fillRect(0, 0, 10, 10);"
                       "Array.from(x.getImageData(5, 5, 1, 1).data).join()"),
              "0,255,0,255");
  });
}

INSTANTIATE_TEST_SUITE_P(
    CanvasProxy, GrownUnderItsCall,
    ::testing::Values(Grown{"FillRect", "x.fillRect(grow(0), 0, 5, 5)"},
                      Grown{"StrokeRect", "x.strokeRect(0, 0, grow(5), 5)"},
                      Grown{"ClearRect", "x.clearRect(0, 0, 5, grow(5))"}, Grown{"MoveTo", "x.moveTo(grow(1), 1)"},
                      Grown{"LineTo", "x.lineTo(grow(1), 1)"}, Grown{"Arc", "x.arc(grow(5), 5, 3, 0, 6)"},
                      Grown{"Rect", "x.rect(0, grow(0), 5, 5)"}, Grown{"RoundRect", "x.roundRect(grow(0), 0, 5, 5, 2)"},
                      Grown{"Ellipse", "x.ellipse(5, 5, 3, 2, grow(0), 0, 6)"},
                      Grown{"Translate", "x.translate(grow(1), 0)"},
                      Grown{"SetTransform", "x.setTransform(grow(1), 0, 0, 1, 0, 0)"},
                      Grown{"DrawImage", "x.drawImage(other, grow(0), 0)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A canvas element made while the page's canvases hold their whole pixel
// budget gets no native canvas; like a canvas resized past the budget, it
// gets one when it is next sized and that fits, with the font its context
// was given, and it is freed once the page drops it.
TEST(CanvasProxy, ACanvasMadeOverTheBudgetGetsOneOnceItFits) {
  onPageThread([] {
    ProxyPage page;
    EXPECT_EQ(page.run("globalThis.keep = [0, 1].map(() => {"
                       "  const c = document.createElement('canvas'); c.width = 4096; c.height = 4096; return c; });"
                       "globalThis.el = document.createElement('canvas'); globalThis.x = el.getContext('2d');"
                       "x.font = 'bold 12px monospace'; el.width = 20; el.height = 20; x.fillRect(0, 0, 20, 20);"
                       "[el._cid, x.getImageData(5, 5, 1, 1).data[3]].join()"),
              "0,0");
    EXPECT_EQ(page.core->canvasState->pixels, qvcore::kCanvasPixelBudget);

    // Room made: the next sizing gives the element its canvas.
    EXPECT_EQ(page.run("keep[1].width = 1; el.height = 20; x.fillStyle = '#ff0000'; x.fillRect(0, 0, 20, 20);"
                       "[el._cid > 0, x.font, Array.from(x.getImageData(19, 19, 1, 1).data)].join()"),
              "true,bold 12px monospace,255,0,0,255");
    const int id = std::stoi(page.run("String(el._cid)"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(page.core->canvasState->canvases.at(id)->width, 20);
    EXPECT_EQ(page.run("const y = document.createElement('canvas').getContext('2d'); y.font = 'bold 12px monospace';"
                       "String(x.measureText('Qv').width === y.measureText('Qv').width)"),
              "true");

    page.run("delete globalThis.el; delete globalThis.x;");
    JS_RunGC(page.core->rt);
    qvcore::freeUnreachable(*page.core);
    EXPECT_EQ(page.core->canvasState->canvases.count(id), 0u);
  });
}

// Pixels through the context: read back through image data, and exactly
// the bitmap the same drawing gives through the op stream.
TEST(CanvasProxy, PixelsMatchTheOpStream) {
  onPageThread([] {
    ProxyPage page;
    ASSERT_EQ(page.run(kSetUp), "0");
    EXPECT_EQ(page.run("x.fillStyle = 'red'; x.fillRect(0, 0, 10, 10);"
                       "Array.from(x.getImageData(5, 5, 1, 1).data).join()"),
              "255,0,0,255");
    EXPECT_EQ(page.run("const d = x.createImageData(2, 1); d.data.set([10, 20, 30, 255, 0, 0, 255, 128]);"
                       "x.putImageData(d, 20, 20); const back = x.getImageData(20, 20, 2, 1);"
                       "[back.width, back.height, back.colorSpace, Array.from(back.data)].join()"),
              "2,1,srgb,10,20,30,255,0,0,255,128");
    EXPECT_EQ(page.run("const e = x.createImageData({width: 3, height: 2}); [e.width, e.height, e.data.length].join()"),
              "3,2,24");

    // One scene drawn both ways on two canvases of the same size.
    const char* scene = R"JS(
      (function (g, both) {
        g.fillStyle('#102030'); g.fillRect(0, 0, 120, 80);
        g.save(); g.translate(10, 10); g.rotate(0.2); g.fillStyle('#e0a030'); g.fillRect(0, 0, 30, 20); g.restore();
        g.strokeStyle('#ffffff'); g.lineWidth(3); g.setLineDash([4, 2]); g.beginPath(); g.moveTo(50, 10);
        g.bezierCurveTo(60, 40, 80, 0, 110, 30); g.stroke(); g.setLineDash([]);
        g.fillStyle(0, [0, 0, 120, 0], [0, '#ff0000', 1, '#0000ff']); g.beginPath(); g.arc(30, 55, 15, 0, 6.3, 0);
        g.fill(); g.globalAlpha(0.5); g.fillStyle('#00ff00'); g.beginPath(); g.ellipse(80, 55, 20, 10, 0.3, 0, 6.3, 0);
        g.fill(); g.globalAlpha(1); g.font('bold 12px monospace'); g.fillStyle('#ffffff'); g.fillText('Qv', 60, 75);
        both(g);
      })
    )JS";
    const std::string viaCtx = std::string(R"JS(
      const a = document.createElement('canvas'); a.width = 120; a.height = 80; const ca = a.getContext('2d');
      const named = new Proxy({}, { get: (_, k) => (...v) => {
        if (k === 'fillStyle' && v.length === 3) { const gr = ca.createLinearGradient(...v[1]);
          for (let i = 0; i < v[2].length; i += 2) gr.addColorStop(v[2][i], v[2][i + 1]); ca.fillStyle = gr; }
        else if (typeof ca[k] === 'function') ca[k](...v); else ca[k] = v[0]; } });
      )JS") + scene +
                               "(named, () => {});\n"
                               "const b = __qv.canvas(120, 80);" +
                               scene +
                               "(ctx(b), () => {});\n"
                               "[a._cid, b].join()";
    std::string ids = page.run(viaCtx);
    ASSERT_EQ(ids.find("error"), std::string::npos) << ids;
    int a = std::stoi(ids.substr(0, ids.find(','))), b = std::stoi(ids.substr(ids.find(',') + 1));
    plutovg_surface_t* sa = page.core->canvasState->canvases.at(a)->surface;
    plutovg_surface_t* sb = page.core->canvasState->canvases.at(b)->surface;
    int bytes = plutovg_surface_get_stride(sa) * plutovg_surface_get_height(sa);
    ASSERT_EQ(bytes, plutovg_surface_get_stride(sb) * plutovg_surface_get_height(sb));
    EXPECT_EQ(std::string((const char*)plutovg_surface_get_data(sa), bytes),
              std::string((const char*)plutovg_surface_get_data(sb), bytes));
  });
}

// One scene through every drawing method of the context, against a picture.
TEST(CanvasProxy, EveryMethodScene) {
  onPageThread([] {
    ProxyPage page;
    std::string r = page.run(R"JS(
      const el = document.createElement('canvas'); el.width = 240; el.height = 120;
      const x = el.getContext('2d');
      x.fillStyle = '#f4f0e8'; x.fillRect(0, 0, 240, 120); x.clearRect(230, 0, 10, 10);
      const lg = x.createLinearGradient(0, 0, 120, 0); lg.addColorStop(0, '#203060'); lg.addColorStop(1, '#60a0ff');
      x.fillStyle = lg; x.fillRect(0, 0, 120, 40);
      const rg = x.createRadialGradient(180, 20, 0, 180, 20, 20); rg.addColorStop(0, '#ffff80');
      rg.addColorStop(1, 'rgba(255,80,0,0)'); x.fillStyle = rg; x.fillRect(160, 0, 40, 40);
      x.save(); x.translate(10, 50); x.scale(1.5, 1); x.rotate(0.1); x.transform(1, 0, 0.2, 1, 0, 0);
      x.strokeStyle = '#c02020'; x.lineWidth = 2; x.lineCap = 'round'; x.lineJoin = 'bevel'; x.miterLimit = 4;
      x.strokeRect(0, 0, 30, 20); x.restore(); x.resetTransform();
      x.beginPath(); x.moveTo(70, 50); x.lineTo(90, 80); x.quadraticCurveTo(100, 50, 110, 80);
      x.bezierCurveTo(115, 60, 125, 60, 130, 80); x.arcTo(140, 50, 150, 80, 8); x.closePath();
      x.lineDashOffset = 2; x.setLineDash([3, 2]); x.strokeStyle = '#2060d0'; x.stroke(); x.setLineDash([]);
      x.beginPath(); x.rect(160, 50, 20, 20); x.roundRect(190, 50, 30, 20, [6]); x.fillStyle = '#30a040'; x.fill();
      x.beginPath(); x.arc(20, 100, 12, 0, Math.PI * 1.5); x.ellipse(60, 100, 15, 8, 0.4, 0, Math.PI * 2);
      x.fillStyle = '#a040c0'; x.fill('evenodd');
      const p = new Path2D(); p.moveTo(90, 90); p.lineTo(110, 110); p.lineTo(90, 110); p.closePath();
      const q = new Path2D(p); q.rect(115, 90, 10, 10); x.fillStyle = '#e0a030'; x.fill(q); x.stroke(q);
      x.save(); x.beginPath(); x.rect(130, 85, 40, 30); x.clip(); x.globalAlpha = 0.6;
      x.globalCompositeOperation = 'source-atop'; x.fillStyle = '#10b0b0'; x.fillRect(120, 80, 60, 40); x.restore();
      x.font = 'bold 14px sans-serif'; x.textAlign = 'center'; x.textBaseline = 'middle'; x.fillStyle = '#202020';
      x.fillText('Qv ' + Math.round(x.measureText('Qv').width), 200, 100); x.strokeText('fx', 225, 112);
      const t = document.createElement('canvas'); t.width = 8; t.height = 8; const tx = t.getContext('2d');
      tx.fillStyle = '#ff3080'; tx.fillRect(0, 0, 4, 4); tx.fillRect(4, 4, 4, 4);
      x.fillStyle = x.createPattern(t, 'repeat'); x.fillRect(180, 75, 20, 10);
      x.imageSmoothingEnabled = false; x.drawImage(t, 228, 2); x.drawImage(el, 0, 0, 120, 40, 0, 44, 60, 20);
      x.putImageData(x.getImageData(0, 0, 4, 4), 236, 116);
      String(el._cid);
    )JS");
    ASSERT_EQ(r.find("error"), std::string::npos) << r;
    qvcanvas::expectFixture(page.core->canvasState->canvases.at(std::stoi(r))->surface, "proxy-scene");
  });
}

}  // namespace
