// The box: its layout, colours, fitted text and painting, the mouse on the
// chrome, the screen and the native controls, and Live macros in and out.
// Layout and painting run on mirrors set by hand (no page runs, so the
// worker leaves them alone); the mouse and macros drive probe pages and
// check what the page received and what left the message outlet.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include <plutovg.h>

#include "device/Box.h"
#include "library/updater.h"
#include "qvmax_script.h"
#include "tests/device/DeviceTest.h"

using namespace qvtest;

namespace {

// --- probe pages -------------------------------------------------------------------

// Every kind of native control; a 600 x 200 screen, and the pointer events
// the page receives recorded beside the device messages.
const char* kProbeBox = R"js(QV.define({ controls: [
  { kind: 'knob', key: 'k0:Time', label: 'Time', sec: 'Main', v: 0.2, text: '20 %' },
  { kind: 'button', key: 'b0', label: 'Tap', sec: 'Main', text: 'Tap' },
  { kind: 'toggle', key: 't1:Half', label: 'Half', sec: 'Main', v: 0.5, text: '' },
  { kind: 'readout', key: 'r0', label: 'Level', sec: 'Main', text: '-3 dB' },
  { kind: 'select', key: 's2:Mode', label: 'Mode', sec: 'Main', v: 0.5, text: 'B', options: ['A', 'B', 'C'] },
  { kind: 'toggle', key: 't3:Low', label: 'Low', sec: 'Main', v: 0.3, text: '' },
  { kind: 'select', key: 's4:One', label: 'One', sec: 'Main', v: 0, text: 'X', options: ['X'] },
  { kind: 'knob', key: 'k5:Odd', label: 'Odd', sec: 'Main', v: NaN, text: '?' }
], build: function () {
  globalThis.screenCanvas = __qv.canvas(600, 200);
  globalThis.__qvPointer = function (type, x, y, buttons, screen) {
    received.push({ qv: 'pointer', type: type, x: Math.round(x * 100) / 100, y: Math.round(y * 100) / 100,
                    buttons: buttons, screen: screen });
  };
} });
)js";

// Knob, button, toggle, readout, select: the macro numbering skips two.
const char* kProbeOrder = R"js(QV.define({ controls: [
  { kind: 'knob', key: 'k0:Time', label: 'Time', sec: '', v: 0.2, text: '' },
  { kind: 'button', key: 'b0', label: 'Tap', sec: '', text: 'Tap' },
  { kind: 'toggle', key: 't1:On', label: 'On', sec: '', v: 0, text: '' },
  { kind: 'readout', key: 'r0', label: 'Level', sec: '', text: '0 dB' },
  { kind: 'select', key: 's2:Mode', label: 'Mode', sec: '', v: 0, text: 'A', options: ['A', 'B'] }
] });
)js";

// Nine knobs, a button, a knob without a key and a toggle whose key holds
// a carriage return.
const char* kProbeKnobs = R"js(QV.define({ controls: (function () {
  var list = [];
  for (var i = 0; i < 9; i++) list.push({ kind: 'knob', key: 'k' + i + ':K' + i, label: 'K' + i, sec: '', v: 0.5, text: '' });
  list.push({ kind: 'button', key: 'b0', label: 'Go', sec: '', text: 'Go' });
  list.push({ kind: 'knob', key: '', label: 'Blank', sec: '', v: 0.5, text: '' });
  list.push({ kind: 'toggle', key: 't9:Car\rriage', label: 'CR', sec: '', v: 0, text: '' });
  return list;
})() });
)js";

const std::vector<ProbeFx>& boxProbes() {
  static const std::vector<ProbeFx> list = {
      {"1", "probe-box", "Probe Box", kProbeBox},
      {"2", "probe-order", "Probe Order", kProbeOrder},
      {"3", "probe-knobs", "Probe Knobs", kProbeKnobs},
  };
  return list;
}

// --- pixels ------------------------------------------------------------------------------

struct Rgb {
  int r, g, b;
};

Rgb rgbOf(uint32_t argb) { return Rgb{int(argb >> 16 & 255), int(argb >> 8 & 255), int(argb & 255)}; }

bool near(Rgb c, int r, int g, int b, int tolerance = 40) {
  return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

std::string show(Rgb c) {
  char buf[40];
  snprintf(buf, sizeof buf, "(%d, %d, %d)", c.r, c.g, c.b);
  return buf;
}

Ctl control(const char* kind, const char* key, double v, const char* text = "", std::vector<std::string> options = {}) {
  Ctl c;
  c.kind = kind;
  c.key = key;
  c.label = key;
  c.v = v;
  c.text = text;
  c.options = std::move(options);
  return c;
}

// --- the box without a page -----------------------------------------------------------

struct Box : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    gLatestDevice.store(0);
  }
  void TearDown() override {
    gLatestDevice.store(0);
    DeviceTest::TearDown();
  }
  void make(double w, double h) {
    t_rect r{0, 0, w, h};
    DeviceTest::make(&r);
  }
  // The mirrors the worker would fill; no page runs, so they stay as set.
  void mirror(std::vector<Ctl> controls, std::map<std::string, std::string> theme = {}) {
    std::lock_guard<std::mutex> hold(impl().uiMu);
    impl().controls = std::move(controls);
    impl().theme = std::move(theme);
  }
  void picture(int w, int h, uint32_t argb) {
    std::lock_guard<std::mutex> hold(impl().uiMu);
    impl().pixels.assign(size_t(w) * size_t(h), argb);
    impl().pixW = w;
    impl().pixH = h;
  }
  Rgb at(int px, int py) {
    const qvmax::Picture& p = host().picture();
    return rgbOf(p.argb[size_t(py) * size_t(p.width) + size_t(px)]);
  }
  std::vector<Ctl> cells() {
    return ui<std::vector<Ctl>>([](Impl& i) { return i.controls; });
  }
};

TEST_F(Box, LaysItselfOutFromItsSizeAndControlCount) {
  const struct {
    const char* what;
    double w, h;
    int controls;
    int latest;
    t_rect screen;
    std::vector<std::pair<int, t_pt>> cells;  // control index, top left of its cell
    t_rect update;
  } cases[] = {
      {"default box, six controls",
       640,
       160,
       6,
       0,
       {6, 24, 466, 130},
       {{0, {484, 25}}, {1, {484, 89}}, {2, {534, 25}}, {5, {584, 89}}},
       {0, 0, 0, 0}},
      {"no controls", 640, 160, 0, 0, {6, 24, 628, 130}, {}, {0, 0, 0, 0}},
      {"94 high: one row", 640, 94, 3, 0, {6, 24, 466, 64}, {{0, {484, 24}}, {2, {584, 24}}}, {0, 0, 0, 0}},
      {"lower still: one row from the top", 640, 80, 2, 0, {6, 24, 516, 50}, {{1, {584, 24}}}, {0, 0, 0, 0}},
      {"seven controls, 300 high",
       640,
       300,
       7,
       0,
       {6, 24, 516, 270},
       {{0, {534, 31}}, {3, {534, 223}}, {4, {584, 31}}, {6, {584, 159}}},
       {0, 0, 0, 0}},
      {"narrow: the grid runs off the edge", 200, 160, 6, 0, {6, 24, 120, 130}, {{5, {238, 89}}}, {0, 0, 0, 0}},
      {"site at 3.0: no Update button", 640, 160, 0, 3000, {6, 24, 628, 130}, {}, {0, 0, 0, 0}},
      {"site at 3.1: the Update button", 640, 160, 0, 3001, {6, 24, 628, 130}, {}, {522, 4, 68, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make(c.w, c.h);
    gLatestDevice.store(c.latest);
    mirror(std::vector<Ctl>(size_t(c.controls), control("knob", "k", 0.5)));
    ASSERT_TRUE(host().paint());
    const t_rect& s = x()->screenRect;
    EXPECT_EQ(s.x, c.screen.x);
    EXPECT_EQ(s.y, c.screen.y);
    EXPECT_EQ(s.width, c.screen.width);
    EXPECT_EQ(s.height, c.screen.height);
    EXPECT_EQ(impl().screenW.load(), int(c.screen.width));
    EXPECT_EQ(impl().screenH.load(), int(c.screen.height));
    std::vector<Ctl> list = cells();
    for (const auto& [i, topLeft] : c.cells) {
      EXPECT_EQ(list[size_t(i)].x, topLeft.x) << "control " << i;
      EXPECT_EQ(list[size_t(i)].y, topLeft.y) << "control " << i;
      EXPECT_EQ(list[size_t(i)].w, 50);
      EXPECT_EQ(list[size_t(i)].h, 64);
    }
    EXPECT_EQ(x()->chooserRect.width, std::max(0.6 * c.w, 60.0));
    EXPECT_EQ(x()->prevRect.x, c.w - 44);
    EXPECT_EQ(x()->nextRect.x, c.w - 24);
    EXPECT_EQ(x()->updateRect.x, c.update.x);
    EXPECT_EQ(x()->updateRect.y, c.update.y);
    EXPECT_EQ(x()->updateRect.width, c.update.width);
    EXPECT_EQ(x()->updateRect.height, c.update.height);
    host().destroy();
  }
}

TEST(BoxColour, SkinValuesAndTheirDefaults) {
  const t_jrgba fallback{0.1, 0.2, 0.3, 1};
  const struct {
    const char* value;
    t_jrgba want;
  } cases[] = {
      {"#111", {17 / 255.0, 17 / 255.0, 17 / 255.0, 1}},
      {"#ffad1f", {1, 173 / 255.0, 31 / 255.0, 1}},
      {"#FFAD1F80", {1, 173 / 255.0, 31 / 255.0, 1}},  // the alpha pair is ignored
      {"#abcd", fallback},
      {"#12345g", {1 / 255.0, 35 / 255.0, 69 / 255.0, 1}},  // reading stops at the g: 0x012345
      {"rgba(255, 0, 0, 0.5)", {1, 0, 0, 0.5}},
      {"rgb(0,128 , 255)", {0, 128 / 255.0, 1, 1}},
      {"rgb(255 0 0)", fallback},
      {"rgb(255, 0)", fallback},
      {"rgb", fallback},
      {"red", fallback},
      {"hsl(0, 100%, 50%)", fallback},
      {"", fallback},
  };
  auto check = [&] {
    for (const auto& c : cases) {
      t_jrgba got = parseColour(c.value, fallback);
      EXPECT_NEAR(got.red, c.want.red, 1e-9) << c.value;
      EXPECT_NEAR(got.green, c.want.green, 1e-9) << c.value;
      EXPECT_NEAR(got.blue, c.want.blue, 1e-9) << c.value;
      EXPECT_NEAR(got.alpha, c.want.alpha, 1e-9) << c.value;
    }
  };
  check();
  // The same under a host that set a decimal-comma locale.
  std::string old = setlocale(LC_ALL, nullptr);
  if (setlocale(LC_ALL, "de_DE.UTF-8")) check();
  setlocale(LC_ALL, old.c_str());
}

TEST(BoxText, TheLongestPrefixThatFitsWithAnEllipsis) {
  // One unit per character, whatever its byte length.
  auto measure = [](const std::string& s) {
    double n = 0;
    for (unsigned char b : s) n += (b & 0xC0) != 0x80;
    return n;
  };
  const struct {
    const char* text;
    double width;
    const char* want;
    double drawn;
  } cases[] = {
      {"Feedback", 8, "Feedback", 8},            // fits as it is
      {"Feedback", 5, "Feed\u2026", 5},          // four characters and the ellipsis
      {"Größe der Zeit", 4, "Grö\u2026", 4},     // a two-byte character kept whole
      {"日本語のテキスト", 3, "日本\u2026", 3},  // three-byte characters never split
      {"AB", 0, "A", 2},                         // down to one byte: no ellipsis
      {"é", 0, "", 1},                           // a lone multi-byte character goes whole
      {"", 0, "", 0},
  };
  for (const auto& c : cases) {
    double drawn = -1;
    EXPECT_EQ(fitText(c.text, c.width, measure, &drawn), c.want) << c.text;
    EXPECT_EQ(drawn, c.drawn) << c.text;
  }
}

// A page may give a control a label of any length: fitting it takes a few
// measurements, not one per character.
TEST(BoxText, ALongTextIsFittedInAFewMeasurements) {
  int calls = 0;
  auto measure = [&calls](const std::string& s) {
    calls++;
    double n = 0;
    for (unsigned char b : s) n += (b & 0xC0) != 0x80;
    return n;
  };
  std::string ascii(20000, 'a');
  std::string wide;
  for (int i = 0; i < 20000; i++) wide += "\u00e9";
  const struct {
    const std::string* text;
    double width;
    std::string want;
    double drawn;
  } cases[] = {
      {&ascii, 48, std::string(47, 'a') + "\u2026", 48},
      {&ascii, 19999, std::string(19998, 'a') + "\u2026", 19999},
      {&ascii, 1, "a", 2},  // down to one byte: no ellipsis
      {&wide, 3, "\u00e9\u00e9\u2026", 3},
      {&wide, 1, "\u2026", 1},
  };
  for (const auto& c : cases) {
    calls = 0;
    double drawn = -1;
    EXPECT_EQ(fitText(*c.text, c.width, measure, &drawn), c.want) << c.width;
    EXPECT_EQ(drawn, c.drawn) << c.width;
    EXPECT_LE(calls, 2 + 16) << c.width;  // the whole text, the shortest prefix, then halving
  }
}

TEST_F(Box, ALongLabelIsCutToWhatFitsInArial) {
  make(640, 160);
  ASSERT_TRUE(host().paint());  // any paint: the fonts are found
  plutovg_surface_t* surface = plutovg_surface_create(10, 10);
  plutovg_canvas_t* canvas = plutovg_canvas_create(surface);
  t_jgraphics* g = qvmax::graphicsNew(canvas);
  jgraphics_select_font_face(g, "Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD);
  jgraphics_set_font_size(g, 8.5);
  auto measure = [g](const std::string& s) {
    double w = 0, hgt = 0;
    jgraphics_text_measure(g, s.c_str(), &w, &hgt);
    return w;
  };
  const std::string label = "Feedback Größe ▼ and more";
  ASSERT_GT(measure(label), 48);
  double drawn = 0;
  std::string fitted = fitText(label, 48, measure, &drawn);
  ASSERT_GE(fitted.size(), 3u);
  EXPECT_EQ(fitted.substr(fitted.size() - 3), "\u2026");
  EXPECT_LE(measure(fitted), 48);
  EXPECT_EQ(drawn, measure(fitted));
  // One more character would not have fitted.
  std::string prefix = fitted.substr(0, fitted.size() - 3);
  ASSERT_LT(prefix.size(), label.size());
  size_t next = prefix.size() + 1;
  while (next < label.size() && (static_cast<unsigned char>(label[next]) & 0xC0) == 0x80) next++;
  EXPECT_GT(measure(label.substr(0, next) + "\u2026"), 48);
  qvmax::graphicsDelete(g);
  plutovg_canvas_destroy(canvas);
  plutovg_surface_destroy(surface);
  for (const auto& l : host().lines()) EXPECT_NE(l.kind, qvmax::LineKind::Error) << l.text;
}

// --- painting ------------------------------------------------------------------------------

// A page may list any number of controls with labels of any length: a
// paint draws only the cells inside the box, and draws them without
// holding the mirrors' lock, so the worker never waits for it.
TEST_F(Box, APaintDrawsOnlyWhatShowsAndHoldsNoLockWhileItDraws) {
  make(640, 160);
  std::vector<Ctl> many;
  for (int i = 0; i < 20000; i++) {
    Ctl c = control("knob", "k", 0.5);
    c.label = "Lbl" + std::to_string(i) + std::string(200, 'x');
    many.push_back(c);
  }
  mirror(many);
  int labels = 0;
  int lockedWhileDrawing = 0;
  host().onText([&](const std::string& t) {
    if (t.rfind("Lbl", 0) != 0) return;
    if (labels++ > 0) return;
    // Asked from another thread, as the worker would.
    bool free = std::async(std::launch::async, [&] {
                  bool taken = impl().uiMu.try_lock();
                  if (taken) impl().uiMu.unlock();
                  return taken;
                }).get();
    lockedWhileDrawing += !free;
  });
  ASSERT_TRUE(host().paint());
  host().onText(nullptr);
  // Two rows of 50-point columns from x 138 to the box's right edge at 640.
  EXPECT_EQ(labels, 2 * 11);
  EXPECT_EQ(lockedWhileDrawing, 0);
  // Every cell is still laid out, the hidden ones too.
  std::vector<Ctl> laid = cells();
  ASSERT_EQ(laid.size(), 20000u);
  EXPECT_EQ(laid.back().x, 138 + 50 * 9999);
}

// One knob alone in a default box: its cell is at (584, 57), its centre at
// (609, 88), its arcs 13 points out.
TEST_F(Box, KnobsShowTheirValueAsArcAndPointer) {
  const std::map<std::string, std::string> skin = {
      {"dev", "#000000"}, {"dim", "#000000"}, {"track", "#0000ff"}, {"accent", "#ff0000"}, {"ink", "#00ff00"}};
  const struct {
    double v;
    bool leftLit, rightLit;  // value arc over the track at 9 and at 3 o'clock
    t_pt pointer;            // a point 10 out along the pointer
  } cases[] = {
      {0, false, false, {602, 94}},           // down-left
      {0.5, true, false, {609, 78}},          // straight up
      {1, true, true, {615, 94}},             // down-right
      {std::nan(""), true, true, {615, 94}},  // not a number: drawn full
  };
  make(640, 160);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    mirror({control("knob", "", c.v)}, skin);
    ASSERT_TRUE(host().paint());
    ASSERT_EQ(cells()[0].x, 584);
    ASSERT_EQ(cells()[0].y, 57);
    Rgb left = at(596, 88), right = at(622, 88);
    EXPECT_TRUE(c.leftLit ? near(left, 255, 0, 0) : near(left, 0, 0, 255)) << show(left);
    EXPECT_TRUE(c.rightLit ? near(right, 255, 0, 0) : near(right, 0, 0, 255)) << show(right);
    EXPECT_TRUE(near(at(609, 101), 0, 0, 0)) << "the gap at the bottom " << show(at(609, 101));
    Rgb tip = at(int(c.pointer.x), int(c.pointer.y));
    EXPECT_TRUE(near(tip, 0, 255, 0, 90)) << show(tip);
    // Nothing at the other pointer positions.
    for (t_pt p : {t_pt{602, 94}, t_pt{609, 78}, t_pt{615, 94}}) {
      if (p.x == c.pointer.x) continue;
      EXPECT_TRUE(near(at(int(p.x), int(p.y)), 0, 0, 0)) << p.x;
    }
  }
}

TEST_F(Box, TogglesReadOnFromOneHalf) {
  const std::map<std::string, std::string> skin = {{"accent", "#ff0000"}, {"field", "#0000ff"}};
  make(640, 160);
  // The picture of a toggle's cell (584, 57, 50, 64).
  auto cell = [&](double v, const char* text) {
    mirror({control("toggle", "t", v, text)}, skin);
    EXPECT_TRUE(host().paint());
    std::vector<uint32_t> out;
    const qvmax::Picture& p = host().picture();
    for (int y = 57; y < 121; y++)
      for (int x = 584; x < 634; x++) out.push_back(p.argb[size_t(y) * size_t(p.width) + size_t(x)]);
    return out;
  };
  EXPECT_EQ(cell(0.5, ""), cell(0.5, "On"));
  EXPECT_EQ(cell(0.49, ""), cell(0.49, "Off"));
  EXPECT_NE(cell(0.49, ""), cell(0.49, "On"));
  cell(0.5, "");
  EXPECT_TRUE(near(at(592, 79), 255, 0, 0)) << show(at(592, 79));
  cell(0.49, "");
  EXPECT_TRUE(near(at(592, 79), 0, 0, 255)) << show(at(592, 79));
}

TEST_F(Box, ThePageImageIsScaledWholeAndCentred) {
  make(640, 160);
  mirror(std::vector<Ctl>(6, control("readout", "r", 0)), {{"screen", "#000000"}});
  picture(600, 200, 0xFFFF00FFu);  // opaque magenta
  ASSERT_TRUE(host().paint());
  const t_rect& im = x()->imageRect;
  EXPECT_DOUBLE_EQ(im.x, 44);
  EXPECT_DOUBLE_EQ(im.y, 24);
  EXPECT_DOUBLE_EQ(im.width, 390);
  EXPECT_DOUBLE_EQ(im.height, 130);
  EXPECT_EQ(x()->pageSize[0], 300);
  EXPECT_EQ(x()->pageSize[1], 100);
  EXPECT_TRUE(near(at(45, 80), 255, 0, 255, 2)) << show(at(45, 80));
  EXPECT_TRUE(near(at(432, 30), 255, 0, 255, 2)) << show(at(432, 30));
  EXPECT_TRUE(near(at(42, 80), 0, 0, 0, 2)) << show(at(42, 80));
  EXPECT_TRUE(near(at(436, 80), 0, 0, 0, 2)) << show(at(436, 80));

  // Without a picture the screen shows its placeholder; pageSize keeps
  // the last picture's size.
  picture(0, 0, 0);
  ASSERT_TRUE(host().paint());
  EXPECT_EQ(x()->imageRect.width, 466);
  EXPECT_EQ(x()->pageSize[0], 300);
}

TEST_F(Box, ThePlaceholderShowsWhileNothingRunsOrLoads) {
  make(640, 160);
  const std::map<std::string, std::string> skin = {{"screen", "#000000"}, {"screen-ink", "#ffffff"}};
  // Pixels lit in the screen band around the placeholder's baseline.
  auto lit = [&] {
    EXPECT_TRUE(host().paint());
    int n = 0;
    for (int y = 80; y < 98; y++)
      for (int x = 200; x < 440; x++) n += at(x, y).r > 60;
    return n;
  };
  mirror({}, skin);
  EXPECT_GT(lit(), 30);  // no effect yet: "warming up…"
  {
    std::lock_guard<std::mutex> hold(impl().uiMu);
    impl().currentId = "probe";
  }
  EXPECT_EQ(lit(), 0);  // an effect runs without a picture: nothing
  {
    std::lock_guard<std::mutex> hold(impl().uiMu);
    impl().loading = true;
  }
  EXPECT_GT(lit(), 30);
}

TEST_F(Box, TheBannerShowsTwelveSecondsAfterAnUpdatePress) {
  make(640, 160);
  gLatestDevice.store(3001);
  mirror({}, {{"screen", "#000000"}, {"field", "#ffffff"}});
  ASSERT_TRUE(host().paint());
  // The button sits at (522, 4, 68, 16).
  EXPECT_TRUE(near(at(526, 6), 255, 173, 31)) << show(at(526, 6));
  EXPECT_TRUE(near(at(20, 140), 0, 0, 0, 2)) << show(at(20, 140));

  double before = Impl::nowMs();
  host().mouse(qvmax::Mouse::Down, 530, 10, 0);
  EXPECT_TRUE(host().redrawWanted());
  EXPECT_GE(x()->bannerUntil, before + 12000);
  EXPECT_LE(x()->bannerUntil, Impl::nowMs() + 12000);
  ASSERT_TRUE(host().paint());
  // The banner: 6 points in from the screen's sides and bottom, 40 high.
  EXPECT_TRUE(near(at(20, 140), 235, 235, 235, 4)) << show(at(20, 140));
  EXPECT_TRUE(near(at(20, 150), 0, 0, 0, 2)) << "below it " << show(at(20, 150));
  EXPECT_TRUE(near(at(20, 105), 0, 0, 0, 2)) << "above it " << show(at(20, 105));

  x()->bannerUntil = Impl::nowMs() - 1;  // twelve seconds later
  ASSERT_TRUE(host().paint());
  EXPECT_TRUE(near(at(20, 140), 0, 0, 0, 2)) << show(at(20, 140));
}

// --- fixtures --------------------------------------------------------------------------------

std::string fixture(const char* name) { return std::string(QV_SOURCE_DIR) + "/tests/device/fixtures/" + name; }

// Compares the last paint with a fixture: at most one pixel in 500 may
// differ by more than 2 in any channel (text rasterisation may shift).
// QV_UPDATE_FIXTURES=1 writes the fixture instead.
void matchesFixture(qvmax::Host& host, const char* name) {
  const qvmax::Picture& p = host.picture();
  if (getenv("QV_UPDATE_FIXTURES")) {
    ASSERT_TRUE(host.writePng(fixture(name)));
    return;
  }
  plutovg_surface_t* want = plutovg_surface_load_from_image_file(fixture(name).c_str());
  ASSERT_NE(want, nullptr) << fixture(name);
  ASSERT_EQ(plutovg_surface_get_width(want), p.width);
  ASSERT_EQ(plutovg_surface_get_height(want), p.height);
  const unsigned char* w = plutovg_surface_get_data(want);
  int stride = plutovg_surface_get_stride(want);
  int off = 0;
  for (int y = 0; y < p.height; y++)
    for (int x = 0; x < p.width; x++) {
      uint32_t a = p.argb[size_t(y) * size_t(p.width) + size_t(x)], b;
      memcpy(&b, w + y * stride + 4 * x, 4);
      for (int s = 0; s < 32; s += 8) {
        int d = int((a >> s) & 255) - int((b >> s) & 255);
        if (d > 2 || d < -2) {
          off++;
          break;
        }
      }
    }
  plutovg_surface_destroy(want);
  EXPECT_LE(off, p.width * p.height / 500) << name << ": pixels that differ";
}

// A running effect with every kind of control, its picture, the Update
// button, a pressed button and the header's title with its arrow.
TEST_F(Box, PaintsEveryControlKindLikeTheFixture) {
  make(640, 160);
  gLatestDevice.store(3001);
  mirror({control("knob", "Time", 0.25, "25 %"), control("button", "Tap", 0, "Tap"), control("toggle", "Hold", 1),
          control("readout", "Level", 0, "-3.0 dB"),
          control("select", "Mode", 0.5, "Ping-pong", {"Off", "Ping-pong", "Wide"}), control("toggle", "Sync", 0),
          control("knob", "Feedback and more", 0.8, "80 %"), control("button", "Clear", 0, "Clear")},
         {{"dev", "#151b3d"},
          {"ink", "#dfe4ff"},
          {"dim", "#7d87c4"},
          {"accent", "#ff3d9a"},
          {"accent-ink", "#fff"},
          {"track", "#2a3470"},
          {"field", "#0d1230"},
          {"field-ink", "#dfe4ff"},
          {"line", "#28326a"},
          {"screen", "#05071a"},
          {"screen-ink", "#3df5e0"}});
  {
    std::lock_guard<std::mutex> hold(impl().uiMu);
    impl().currentId = "hill-signals";
    impl().currentTitle = "Hill Signals";
    impl().currentNo = 1;
    // A picture of horizontal bands, 400 x 200 pixels.
    impl().pixW = 400;
    impl().pixH = 200;
    impl().pixels.resize(400 * 200);
    for (int y = 0; y < 200; y++)
      for (int x = 0; x < 400; x++)
        impl().pixels[size_t(y * 400 + x)] = 0xFF000000u | uint32_t((y * 255 / 199) << 16) | uint32_t(x * 255 / 399);
  }
  x()->pressedIndex = 7;
  ASSERT_TRUE(host().paint());
  matchesFixture(host(), "box_controls.png");
}

// No effect yet, the placeholder, the banner, the default colours.
TEST_F(Box, PaintsTheEmptyBoxWithItsBannerLikeTheFixture) {
  make(640, 160);
  mirror({});
  {
    std::lock_guard<std::mutex> hold(impl().uiMu);
    impl().loading = true;
  }
  x()->bannerUntil = Impl::nowMs() + 60000;
  ASSERT_TRUE(host().paint());
  matchesFixture(host(), "box_empty.png");
}

// --- the box's layer -------------------------------------------------------------------------

// The box drawn directly, with no layer, in the order a paint draws it
// (back, screen, controls), on a surface the size of the box.
std::vector<uint32_t> drawnDirectly(_qvfx* x, Impl& impl, double W, double H) {
  BoxView view;
  {
    std::lock_guard<std::mutex> hold(impl.uiMu);
    layoutBox(x, impl, W, H);
    view = takeView(x, impl, W, H);
  }
  const int w = int(std::ceil(W)), h = int(std::ceil(H));
  plutovg_surface_t* surface = plutovg_surface_create(w, h);
  plutovg_color_t clear = {0, 0, 0, 0};
  plutovg_surface_clear(surface, &clear);
  plutovg_canvas_t* canvas = plutovg_canvas_create(surface);
  t_jgraphics* g = qvmax::graphicsNew(canvas);
  drawChrome(x, view, g, W, H);
  for (size_t i = 0; i < view.controls.size(); i++) drawControl(x, g, view.colours, view.controls[i], view.indices[i]);
  qvmax::graphicsDelete(g);
  plutovg_canvas_destroy(canvas);
  std::vector<uint32_t> out(size_t(w) * size_t(h));
  const unsigned char* data = plutovg_surface_get_data(surface);
  const int stride = plutovg_surface_get_stride(surface);
  for (int y = 0; y < h; y++) memcpy(&out[size_t(y) * size_t(w)], data + y * stride, 4 * size_t(w));
  plutovg_surface_destroy(surface);
  return out;
}

// A running effect as in the controls fixture, for the layer's cases.
struct LayeredBox : Box {
  void SetUp() override {
    Box::SetUp();
    make(640, 160);
    mirror({control("knob", "Time", 0.25, "25 %"), control("button", "Tap", 0, "Tap"), control("toggle", "Hold", 1),
            control("readout", "Level", 0, "-3.0 dB"),
            control("select", "Mode", 0.5, "Ping-pong", {"Off", "Ping-pong", "Wide"}), control("toggle", "Sync", 0)},
           {{"dev", "#151b3d"}, {"ink", "#dfe4ff"}, {"accent", "#ff3d9a"}, {"screen", "#05071a"}});
    std::lock_guard<std::mutex> hold(impl().uiMu);
    impl().currentId = "hill-signals";
    impl().currentTitle = "Hill Signals";
    impl().currentNo = 1;
    impl().pixW = 40;
    impl().pixH = 20;
    impl().pixels.resize(40 * 20);
    for (size_t i = 0; i < impl().pixels.size(); i++) impl().pixels[i] = 0xFF000000u | uint32_t(i * 977 % 0xFFFFFF);
  }
  // Paints through the host and checks the picture against the box drawn
  // directly; the picture painted.
  std::vector<uint32_t> paintAndCompare() {
    EXPECT_TRUE(host().paint());
    const qvmax::Picture& p = host().picture();
    std::vector<uint32_t> direct = drawnDirectly(x(), impl(), host().rect().width, host().rect().height);
    EXPECT_EQ(p.argb.size(), direct.size());
    size_t differ = 0;
    for (size_t i = 0; i < std::min(p.argb.size(), direct.size()); i++) differ += p.argb[i] != direct[i];
    EXPECT_EQ(differ, 0u) << "pixels that differ from the box drawn directly";
    return p.argb;
  }
  template <typename F>
  void withImpl(F change) {
    std::lock_guard<std::mutex> hold(impl().uiMu);
    change(impl());
  }
};

// Once drawn, the layer is painted as it is: a paint with nothing changed
// draws no text, and its pixels are those of the box drawn directly.
TEST_F(LayeredBox, APaintWithNothingChangedDrawsNoTextAndTheSamePixels) {
  const std::vector<uint32_t> first = paintAndCompare();
  int texts = 0;
  host().onText([&](const std::string&) { texts++; });
  ASSERT_TRUE(host().paint());
  host().onText(nullptr);
  EXPECT_EQ(texts, 0);
  EXPECT_EQ(host().picture().argb, first);
}

// Each thing the layer shows, changed after the layer was drawn: the next
// paint shows it, pixel for pixel as the box drawn directly.
TEST_F(LayeredBox, EachChangeToWhatTheLayerShowsIsPaintedAtTheNextPaint) {
  // Each change is made under the mirrors' lock, as the worker makes them.
  const struct {
    const char* what;
    std::function<void(_qvfx*, Impl&)> change;
  } cases[] = {
      {"a skin colour", [](_qvfx*, Impl& i) { i.theme["accent"] = "#30ff30"; }},
      {"a knob's value", [](_qvfx*, Impl& i) { i.controls[0].v = 0.75; }},
      {"a knob's value that is not a number", [](_qvfx*, Impl& i) { i.controls[0].v = std::nan(""); }},
      {"a value text", [](_qvfx*, Impl& i) { i.controls[3].text = "-12.0 dB"; }},
      {"a label", [](_qvfx*, Impl& i) { i.controls[5].label = "Snap"; }},
      {"a toggle's value", [](_qvfx*, Impl& i) { i.controls[2].v = 0.2; }},
      {"a select's option", [](_qvfx*, Impl& i) { i.controls[4].text = "Wide"; }},
      {"a control's kind", [](_qvfx*, Impl& i) { i.controls[3].kind = "knob"; }},
      {"a button pressed", [](_qvfx* x, Impl&) { x->pressedIndex = 1; }},
      {"the button released", [](_qvfx* x, Impl&) { x->pressedIndex = -1; }},
      {"one control more", [](_qvfx*, Impl& i) { i.controls.push_back(control("knob", "Mix", 0.5, "50 %")); }},
      {"the title", [](_qvfx*, Impl& i) { i.currentTitle = "Paper Blades"; }},
      {"the number", [](_qvfx*, Impl& i) { i.currentNo = 12.5; }},
      {"loading", [](_qvfx*, Impl& i) { i.loading = true; }},
      {"loaded", [](_qvfx*, Impl& i) { i.loading = false; }},
      {"a message", [](_qvfx*, Impl& i) { i.message = "no effects found"; }},
      {"the Update button", [](_qvfx*, Impl&) { gLatestDevice.store(3001); }},
      {"the banner", [](_qvfx* x, Impl&) { x->bannerUntil = Impl::nowMs() + 60000; }},
      {"the banner gone", [](_qvfx* x, Impl&) { x->bannerUntil = 0; }},
      {"the page's picture", [](_qvfx*, Impl& i) { i.pixels.assign(40 * 20, 0xFF20A040u); }},
      {"no picture",
       [](_qvfx*, Impl& i) {
         i.pixels.clear();  // as a boot clears it
         i.pixW = i.pixH = 0;
       }},
      {"the box's size",
       [](_qvfx* x, Impl&) {
         qvmax::rt().objInfo(x)->rect = t_rect{0, 0, 700.5, 190};
       }},
  };
  std::vector<uint32_t> before = paintAndCompare();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    withImpl([&](Impl& i) { c.change(x(), i); });
    std::vector<uint32_t> after = paintAndCompare();
    EXPECT_NE(after, before) << "the change does not show";
    before = after;
  }
}

// A paint takes the worker's newest picture instead of copying it: it
// swaps it with the box's own buffer, leaving Impl::pixels empty (pixW and
// pixH standing) for the worker to fill again, and shows the picture it
// holds until a newer one comes or a boot clears it.
TEST_F(Box, APaintTakesTheNewestPictureAndShowsItUntilTheNext) {
  make(640, 160);
  mirror({}, {{"screen", "#000000"}});
  {
    std::lock_guard<std::mutex> hold(impl().uiMu);
    impl().currentId = "probe";
  }
  picture(600, 200, 0xFFFF00FFu);
  const uint32_t* handed = ui<const uint32_t*>([](Impl& i) { return i.pixels.data(); });
  ASSERT_TRUE(host().paint());
  EXPECT_TRUE(near(at(320, 80), 255, 0, 255, 2)) << show(at(320, 80));
  EXPECT_TRUE(ui<bool>([](Impl& i) { return i.pixels.empty() && i.pixW == 600 && i.pixH == 200; }));

  // No new picture: the one taken is shown again.
  ASSERT_TRUE(host().paint());
  EXPECT_TRUE(near(at(320, 80), 255, 0, 255, 2)) << show(at(320, 80));

  // The worker's next picture goes into the buffer the paint gave back,
  // and the buffer it was handed comes back to it after the next paint.
  {
    std::lock_guard<std::mutex> hold(impl().uiMu);
    impl().pixels.resize(600 * 200);
    std::fill(impl().pixels.begin(), impl().pixels.end(), 0xFF00FF00u);
  }
  ASSERT_TRUE(host().paint());
  EXPECT_TRUE(near(at(320, 80), 0, 255, 0, 2)) << show(at(320, 80));
  {
    std::lock_guard<std::mutex> hold(impl().uiMu);
    impl().pixels.resize(600 * 200);
    EXPECT_EQ(impl().pixels.data(), handed);
    std::fill(impl().pixels.begin(), impl().pixels.end(), 0xFF0000FFu);
  }
  ASSERT_TRUE(host().paint());
  EXPECT_TRUE(near(at(320, 80), 0, 0, 255, 2)) << show(at(320, 80));

  // A boot clears the picture: the screen shows its fill.
  picture(0, 0, 0);
  ASSERT_TRUE(host().paint());
  EXPECT_TRUE(near(at(320, 80), 0, 0, 0, 2)) << show(at(320, 80));
  EXPECT_EQ(x()->imageRect.width, 628);  // the whole screen: no controls
}

// --- the mouse without a page -----------------------------------------------------------

TEST_F(Box, ARectangleHoldsItsLeftAndTopEdgesOnly) {
  const t_rect r{6, 24, 466, 130};
  const struct {
    t_pt pt;
    bool in;
  } cases[] = {{{6, 24}, true},     {{471.9, 153.9}, true}, {{472, 80}, false},
               {{100, 154}, false}, {{5.99, 80}, false},    {{100, 23.99}, false}};
  for (const auto& c : cases) EXPECT_EQ(holds(r, c.pt), c.in) << c.pt.x << ", " << c.pt.y;

  // The box hit-tests the same way: the screen of a box with six controls.
  make(640, 160);
  mirror(std::vector<Ctl>(6, control("readout", "r", 0)));
  ASSERT_TRUE(host().paint());
  for (const auto& c : cases) {
    host().mouse(qvmax::Mouse::Down, c.pt.x, c.pt.y, 0);
    EXPECT_EQ(x()->dragIndex, c.in ? -2 : -1) << c.pt.x << ", " << c.pt.y;
    host().mouse(qvmax::Mouse::Up, c.pt.x, c.pt.y, 0);
  }
}

int popups(qvmax::Host& h) {
  int n = 0;
  for (const auto& l : h.lines()) n += l.kind == qvmax::LineKind::Popup;
  return n;
}

TEST_F(Box, TheBrandOpensTheMenuAndUpdateBeatsItInANarrowBox) {
  seedPageScripts();
  installEffects(boxProbes());
  make(150, 160);
  mirror({});
  ASSERT_TRUE(host().paint());
  EXPECT_EQ(x()->chooserRect.width, 90);
  host().mouse(qvmax::Mouse::Down, 10, 10, 0);  // on the brand
  EXPECT_EQ(popups(host()), 1);

  gLatestDevice.store(3001);  // the button at (32, 4, 68, 16), over the chooser
  ASSERT_TRUE(host().paint());
  host().mouse(qvmax::Mouse::Down, 40, 10, 0);
  EXPECT_EQ(popups(host()), 1);  // no menu
  EXPECT_GT(x()->bannerUntil, Impl::nowMs());
}

TEST_F(Box, ASelectWhoseValueIsNotANumberOpensAtItsFirstOption) {
  make(640, 160);
  const struct {
    double v;
    const char* preselected;
    const char* checked;
  } cases[] = {
      {std::nan(""), "preselected 1:", "1 \"A\" (checked)"},
      {1.5, "preselected 3:", "3 \"C\" (checked)"},
      {-2, "preselected 1:", "1 \"A\" (checked)"},
      {0.5, "preselected 2:", "2 \"B\" (checked)"},
  };
  for (const auto& c : cases) {
    mirror({control("select", "s0:Mode", c.v, "", {"A", "B", "C"})});
    ASSERT_TRUE(host().paint());
    host().clearLog();
    host().mouse(qvmax::Mouse::Down, 600, 80, 0);
    std::string shown;
    for (const auto& l : host().lines())
      if (l.kind == qvmax::LineKind::Popup) shown = l.text;
    EXPECT_NE(shown.find(c.preselected), std::string::npos) << c.v << ": " << shown;
    EXPECT_NE(shown.find(c.checked), std::string::npos) << c.v << ": " << shown;
  }
}

// --- texts for the page ------------------------------------------------------------------

// What a literal made by jsq evaluates to in a script engine.
std::string evaluated(const std::string& literal) {
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  JSValue v = JS_Eval(ctx, literal.c_str(), literal.size(), "<jsq>", JS_EVAL_TYPE_GLOBAL);
  std::string out = "<exception>";
  if (JS_IsString(v)) {
    size_t n = 0;
    const char* s = JS_ToCStringLen(ctx, &n, v);
    out.assign(s, n);
    JS_FreeCString(ctx, s);
  }
  JS_FreeValue(ctx, v);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
  return out;
}

TEST(BoxTexts, KeysBecomeScriptLiteralsThatReadBackTheSame) {
  const struct {
    std::string key;
    const char* literal;
  } cases[] = {
      {"k0:Time", "\"k0:Time\""},
      {"", "\"\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"two\nlines", "\"two\\nlines\""},
      {"cr\rhere", "\"cr\\rhere\""},
      {std::string("nul\0tab\tbell\x07"
                   "del\x7f",
                   17),
       "\"nul\\u0000tab\\u0009bell\\u0007del\\u007F\""},
      {"Größe ▼", "\"Größe ▼\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsq(c.key), c.literal);
    EXPECT_EQ(evaluated(jsq(c.key)), c.key) << c.literal;
  }
  EXPECT_EQ(ccText("k0:Time", 0.25), "__qvDeliver({ qv: 'cc', key: \"k0:Time\", v: 0.25000 })");
  EXPECT_EQ(pressText("b0"), "__qvDeliver({ qv: 'press', key: \"b0\" })");
  // The decimal mark stays a point under a host's decimal-comma locale.
  std::string old = setlocale(LC_ALL, nullptr);
  if (setlocale(LC_ALL, "de_DE.UTF-8")) {
    EXPECT_EQ(ccText("k", 1), "__qvDeliver({ qv: 'cc', key: \"k\", v: 1.00000 })");
  }
  setlocale(LC_ALL, old.c_str());
}

TEST(BoxTexts, APageValueThatIsNotANumberReadsAsOne) {
  std::vector<Ctl> list = parseControls("knob\tk0:Odd\tOdd\t\tNaN\t\t");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(std::isnan(list[0].v));
}

// --- the mouse and macros on a page ---------------------------------------------------------

struct BoxPage : Box {
  void SetUp() override {
    Box::SetUp();
    seedPageScripts();
    installEffects(boxProbes());
    make(640, 160);
  }
  // Boots a probe afresh and paints until its controls (and its picture,
  // when it has a screen) show.
  void boot(const char* id, size_t controls, bool screen = false) {
    host().sendLine(std::string("restore ") + id);
    settle();
    ASSERT_EQ(currentId(), id);
    ASSERT_TRUE(host().paint());
    impl().lastPaint.store(Impl::nowMs() + 1e9);  // seen however slowly the test runs
    ASSERT_TRUE(waitFor(
        [&] { return ui<bool>([&](Impl& i) { return i.controls.size() == controls && (i.pixW > 0 || !screen); }); }));
    ASSERT_TRUE(host().paint());
    impl().lastPaint.store(Impl::nowMs() + 1e9);
    host().clearLog();
  }
  // What the page received from the box, once everything posted so far ran
  // (pointer events go after the closures, so they are waited for first).
  std::string received() {
    EXPECT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> hold(impl().queueMu);
      return impl().pointers.empty();
    }));
    return page(
        "JSON.stringify(received.filter(function (m) { return m.qv === 'cc' || m.qv === 'press' || "
        "m.qv === 'pointer'; }))");
  }
  std::vector<std::string> macrovals() {
    std::vector<std::string> out;
    for (const auto& e : host().outlets())
      if (e.selector == "macroval") {
        EXPECT_EQ(e.outlet, 2);
        EXPECT_EQ(e.atoms.size(), 2u);
        EXPECT_EQ(e.atoms[0].a_type, A_LONG);
        EXPECT_EQ(e.atoms[1].a_type, A_FLOAT);
        char buf[64];
        snprintf(buf, sizeof buf, "%ld %g", long(atom_getlong(&e.atoms[0])), atom_getfloat(&e.atoms[1]));
        out.push_back(buf);
      }
    return out;
  }
};

// probe-box in the default box: the screen is 416 x 130 and the picture
// (600 x 200, a page of 300 x 100) is drawn 390 x 130 at (19, 24). The
// controls sit two to a column from x 434: knob (434, 25), button
// (434, 89), toggle at 0.5 (484, 25), readout (484, 89), select A/B/C at
// 0.5 (534, 25), toggle at 0.3 (534, 89), select of one option (584, 25),
// knob whose value is not a number (584, 89).
TEST_F(BoxPage, PressesDragsAndMovesReachThePage) {
  using qvmax::Mouse;
  struct Step {
    Mouse kind;
    double x, y;
    long modifiers;
  };
  const struct {
    const char* what;
    std::vector<int> menu;
    std::vector<Step> steps;
    const char* received;
    std::vector<std::string> macrovals;
  } cases[] = {
      {"knob 30 up",
       {},
       {{Mouse::Down, 459, 50, 0}, {Mouse::Drag, 459, 20, 0}, {Mouse::Up, 459, 20, 0}},
       R"([{"qv":"cc","key":"k0:Time","v":0.4}])",
       {"0 0.4"}},
      {"knob 30 up with Shift",
       {},
       {{Mouse::Down, 459, 50, 0}, {Mouse::Drag, 459, 20, eShiftKey}},
       R"([{"qv":"cc","key":"k0:Time","v":0.25}])",
       {"0 0.25"}},
      {"knob 200 up",
       {},
       {{Mouse::Down, 459, 50, 0}, {Mouse::Drag, 459, -150, 0}},
       R"([{"qv":"cc","key":"k0:Time","v":1}])",
       {"0 1"}},
      {"knob moved 0.01", {}, {{Mouse::Down, 459, 50, 0}, {Mouse::Drag, 459, 49.99, 0}}, "[]", {}},
      {"knob up and back",
       {},
       {{Mouse::Down, 459, 50, 0}, {Mouse::Drag, 459, 20, 0}, {Mouse::Drag, 459, 50, 0}},
       R"([{"qv":"cc","key":"k0:Time","v":0.4},{"qv":"cc","key":"k0:Time","v":0.2}])",
       {"0 0.4", "0 0.2"}},
      {"knob not a number, 15 down",
       {},
       {{Mouse::Down, 609, 110, 0}, {Mouse::Drag, 609, 125, 0}},
       R"([{"qv":"cc","key":"k5:Odd","v":0.9}])",
       {"5 0.9"}},
      {"toggle at 0.5", {}, {{Mouse::Down, 509, 50, 0}}, R"([{"qv":"cc","key":"t1:Half","v":0}])", {"1 0"}},
      {"toggle at 0.3", {}, {{Mouse::Down, 559, 110, 0}}, R"([{"qv":"cc","key":"t3:Low","v":1}])", {"3 1"}},
      {"select: C", {3}, {{Mouse::Down, 559, 50, 0}}, R"([{"qv":"cc","key":"s2:Mode","v":1}])", {"2 1"}},
      {"select: A", {1}, {{Mouse::Down, 559, 50, 0}}, R"([{"qv":"cc","key":"s2:Mode","v":0}])", {"2 0"}},
      {"select: B, the current one", {2}, {{Mouse::Down, 559, 50, 0}}, "[]", {}},
      {"select: dismissed", {0}, {{Mouse::Down, 559, 50, 0}}, "[]", {}},
      {"select of one option", {1}, {{Mouse::Down, 609, 50, 0}}, "[]", {}},
      {"button", {}, {{Mouse::Down, 459, 110, 0}, {Mouse::Up, 459, 110, 0}}, R"([{"qv":"press","key":"b0"}])", {}},
      {"readout", {}, {{Mouse::Down, 509, 110, 0}, {Mouse::Drag, 509, 80, 0}}, "[]", {}},
      {"screen drag leaving the screen",
       {},
       {{Mouse::Down, 58, 37, 0}, {Mouse::Drag, 600, 150, 0}, {Mouse::Up, 600, 150, 0}},
       R"([{"qv":"pointer","type":"pointerdown","x":30,"y":10,"buttons":1,"screen":0},)"
       R"({"qv":"pointer","type":"pointermove","x":446.92,"y":96.92,"buttons":1,"screen":0},)"
       R"({"qv":"pointer","type":"pointerup","x":446.92,"y":96.92,"buttons":0,"screen":0}])",
       {}},
      {"moves without a button",
       {},
       {{Mouse::Move, 58, 37, 0}, {Mouse::Move, 459, 50, 0}, {Mouse::Move, 10, 10, 0}},
       R"([{"qv":"pointer","type":"pointermove","x":30,"y":10,"buttons":0,"screen":0}])",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boot("probe-box", 8, true);
    for (int answer : c.menu) host().answerMenu(answer);
    {
      // No frame runs meanwhile, so the mirrors stay as the box changed them.
      std::lock_guard<std::recursive_mutex> frames(impl().engineMu);
      for (const Step& s : c.steps) host().mouse(s.kind, s.x, s.y, s.modifiers);
    }
    EXPECT_EQ(received(), c.received);
    EXPECT_EQ(macrovals(), c.macrovals);
  }
}

// While the page is busy, pointer traffic piles up behind it: moves are
// merged into the newest, the queue stays bounded, and control changes and
// presses posted after the pointer events still reach the page before them.
TEST_F(BoxPage, PointerTrafficIsMergedBoundedAndWaitsBehindControlChanges) {
  using qvmax::Mouse;
  boot("probe-box", 8, true);
  {
    std::lock_guard<std::recursive_mutex> frames(impl().engineMu);  // the worker is busy
    host().mouse(Mouse::Down, 58, 37, 0);
    for (int i = 1; i <= 40; i++) host().mouse(Mouse::Drag, 58 + 3 * i, 37, 0);
    host().mouse(Mouse::Up, 178, 37, 0);
    host().mouse(Mouse::Down, 509, 50, 0);  // the toggle at 0.5
    std::lock_guard<std::mutex> hold(impl().queueMu);
    EXPECT_EQ(impl().pointers.size(), 3u);
  }
  EXPECT_EQ(received(), R"([{"qv":"cc","key":"t1:Half","v":0},)"
                        R"({"qv":"pointer","type":"pointerdown","x":30,"y":10,"buttons":1,"screen":0},)"
                        R"({"qv":"pointer","type":"pointermove","x":122.31,"y":10,"buttons":1,"screen":0},)"
                        R"({"qv":"pointer","type":"pointerup","x":122.31,"y":10,"buttons":0,"screen":0}])");

  boot("probe-box", 8, true);
  {
    std::lock_guard<std::recursive_mutex> frames(impl().engineMu);
    for (int i = 0; i < 1000; i++) {
      host().mouse(Mouse::Down, 58, 37, 0);
      host().mouse(Mouse::Up, 58 + i % 7, 37, 0);
    }
    std::lock_guard<std::mutex> hold(impl().queueMu);
    EXPECT_EQ(impl().pointers.size(), Impl::kMaxPointerEvents);
  }
  std::string got = received();
  size_t events = 0;
  for (size_t at = got.find("pointer\""); at != std::string::npos; at = got.find("pointer\"", at + 1)) events++;
  EXPECT_EQ(events, Impl::kMaxPointerEvents);  // the newest ones
  EXPECT_NE(got.find(R"({"qv":"pointer","type":"pointerup","x":33.85,"y":10,"buttons":0,"screen":0}])"),
            std::string::npos)
      << got;
}

TEST_F(BoxPage, TheSelectMenuShowsItsOptionsWithTheCurrentOneChecked) {
  boot("probe-box", 8, true);
  host().answerMenu(3);
  host().mouse(qvmax::Mouse::Down, 559, 50, 0);
  std::string shown;
  for (const auto& l : host().lines())
    if (l.kind == qvmax::LineKind::Popup) shown = l.text;
  EXPECT_NE(shown.find("preselected 2: 1 \"A\" 2 \"B\" (checked) 3 \"C\" -> 3"), std::string::npos) << shown;
  // The box's value follows once the page lists its controls again.
  ASSERT_TRUE(waitFor([&] { return ui<double>([](Impl& i) { return i.controls[4].v; }) == 1.0; }));
}

// The worker copies the page's screen into the buffer a paint gave back
// when it took the last picture: each picture arrives whole, row by row,
// and shows in the box.
TEST_F(BoxPage, EachPictureOfThePageReachesTheBoxWhole) {
  boot("probe-box", 8, true);
  for (int green : {10, 200}) {
    SCOPED_TRACE(green);
    // Red is the row, green the round, blue the column.
    const std::string put =
        "var d = new Uint8ClampedArray(600 * 200 * 4);"
        "for (var i = 0; i < 600 * 200; i++) {"
        "  d[4 * i] = Math.floor(i / 600); d[4 * i + 1] = " +
        std::to_string(green) +
        "; d[4 * i + 2] = i % 600 & 255; d[4 * i + 3] = 255; }"
        "__qv.putImageData(screenCanvas, d.buffer, 600, 200, 0, 0); 'put'";
    ASSERT_EQ(page(put), "put");
    auto want = [green](size_t i) {
      return 0xFF000000u | uint32_t(i / 600) << 16 | uint32_t(green) << 8 | uint32_t(i % 600 & 255);
    };
    ASSERT_TRUE(waitFor([&] {
      impl().lastPaint.store(Impl::nowMs() + 1e9);  // seen
      return ui<bool>([&](Impl& i) { return i.pixels.size() == 600 * 200 && i.pixels[0] == want(0); });
    }));
    // No frame runs while the picture is checked and painted: the paint
    // takes the picture checked, and the buffer it leaves stays empty.
    std::lock_guard<std::recursive_mutex> frames(impl().engineMu);
    EXPECT_TRUE(ui<bool>([&](Impl& i) {
      for (size_t k = 0; k < i.pixels.size(); k++)
        if (i.pixels[k] != want(k)) return false;
      return true;
    }));
    ASSERT_TRUE(host().paint());
    EXPECT_TRUE(ui<bool>([](Impl& i) { return i.pixels.empty() && i.pixW == 600; })) << "taken by the paint";
    // Four columns of controls leave a screen 416 x 130 at (6, 24); the
    // picture is drawn 390 x 130 from x 19, so (239, 89) shows row 100,
    // column 338.
    Rgb mid = at(239, 89);
    EXPECT_TRUE(near(mid, 100, green, 338 & 255, 3)) << show(mid);
  }
}

TEST_F(BoxPage, AButtonShowsPressedUntilTheMouseIsReleased) {
  boot("probe-box", 8, true);
  host().mouse(qvmax::Mouse::Down, 459, 110, 0);
  EXPECT_EQ(x()->pressedIndex, 1);
  EXPECT_TRUE(host().redrawWanted());
  ASSERT_TRUE(host().paint());
  host().mouse(qvmax::Mouse::Up, 459, 110, 0);
  EXPECT_EQ(x()->pressedIndex, -1);
  EXPECT_TRUE(host().redrawWanted());
}

// probe-knobs: nine knobs, a button, a knob without a key and a toggle;
// twelve controls give a screen of 316 and columns from x 334, two to a
// column.
TEST_F(BoxPage, OnlyTheFirstEightMacroControlsEcho) {
  boot("probe-knobs", 12);
  std::unique_lock<std::recursive_mutex> frames(impl().engineMu);
  // The eighth knob (column 3, row 1) and the ninth (column 4, row 0).
  host().mouse(qvmax::Mouse::Down, 509, 110, 0);
  host().mouse(qvmax::Mouse::Drag, 509, 95, 0);
  host().mouse(qvmax::Mouse::Up, 509, 95, 0);
  host().mouse(qvmax::Mouse::Down, 559, 50, 0);
  host().mouse(qvmax::Mouse::Drag, 559, 35, 0);
  host().mouse(qvmax::Mouse::Up, 559, 35, 0);
  host().mouse(qvmax::Mouse::Down, 559, 110, 0);  // the button
  host().mouse(qvmax::Mouse::Up, 559, 110, 0);
  frames.unlock();
  EXPECT_EQ(received(),
            R"([{"qv":"cc","key":"k7:K7","v":0.6},{"qv":"cc","key":"k8:K8","v":0.6},{"qv":"press","key":"b0"}])");
  EXPECT_EQ(macrovals(), std::vector<std::string>{"7 0.6"});
}

TEST_F(BoxPage, MacrosDriveTheirControlsInListOrder) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    const char* received;
  } cases[] = {
      {"macro 0: the knob", {"macro 0 0.7"}, R"([{"qv":"cc","key":"k0:Time","v":0.7}])"},
      {"macro 1: the toggle, value as it is", {"macro 1 0.3"}, R"([{"qv":"cc","key":"t1:On","v":0.3}])"},
      {"macro 2: the select", {"macro 2 1."}, R"([{"qv":"cc","key":"s2:Mode","v":1}])"},
      {"macro 3: none", {"macro 3 0.5"}, "[]"},
      {"a negative macro: none", {"macro -1 0.5"}, "[]"},
      {"above 1", {"macro 0 1.7"}, R"([{"qv":"cc","key":"k0:Time","v":1}])"},
      {"below 0", {"macro 0 -3."}, R"([{"qv":"cc","key":"k0:Time","v":0}])"},
      {"twice the same", {"macro 0 0.5", "macro 0 0.5", "macro 0 0.50005"}, R"([{"qv":"cc","key":"k0:Time","v":0.5}])"},
      {"the value it has", {"macro 0 0.2"}, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boot("probe-order", 5);
    {
      std::lock_guard<std::recursive_mutex> frames(impl().engineMu);
      for (const std::string& l : c.lines) EXPECT_TRUE(host().sendLine(l));
    }
    EXPECT_EQ(received(), c.received);
    EXPECT_TRUE(macrovals().empty());  // a macro is never echoed back
  }
  // A value that is not a number drives the control to 1.
  boot("probe-order", 5);
  {
    std::lock_guard<std::recursive_mutex> frames(impl().engineMu);
    qvfx_macro(x(), 0, std::nan(""));
    EXPECT_EQ(ui<double>([](Impl& i) { return i.controls[0].v; }), 1.0);
  }
  EXPECT_EQ(received(), R"([{"qv":"cc","key":"k0:Time","v":1}])");
}

TEST_F(BoxPage, AMacroForAControlWithoutAKeyChangesItQuietly) {
  boot("probe-knobs", 12);
  ASSERT_TRUE(host().paint());
  EXPECT_FALSE(host().redrawWanted());
  {
    std::lock_guard<std::recursive_mutex> frames(impl().engineMu);
    EXPECT_TRUE(host().sendLine("macro 9 0.9"));  // the knob without a key
    EXPECT_EQ(ui<double>([](Impl& i) { return i.controls[10].v; }), 0.9);
    EXPECT_FALSE(host().redrawWanted());
  }
  EXPECT_EQ(received(), "[]");
  EXPECT_TRUE(host().sendLine("macro 8 0.9"));  // the ninth knob
  EXPECT_TRUE(host().redrawWanted());
  EXPECT_EQ(received(), R"([{"qv":"cc","key":"k8:K8","v":0.9}])");
}

TEST_F(BoxPage, AControlWhoseKeyHoldsACarriageReturnIsSetFromTheBox) {
  boot("probe-knobs", 12);
  host().mouse(qvmax::Mouse::Down, 609, 110, 0);  // the toggle, column 5, row 1
  EXPECT_EQ(received(), R"([{"qv":"cc","key":"t9:Car\rriage","v":1}])");
  EXPECT_EQ(page("JSON.stringify(__qvControls[11].v)"), "1");
  EXPECT_EQ(macrovals(), std::vector<std::string>{});  // macro 10: not echoed
}

// The same through the host's script, as qvhost runs it.
TEST_F(BoxPage, AHostScriptDrivesTheBox) {
  boot("probe-box", 8, true);
  std::vector<qvmax::ScriptLine> script;
  std::string err;
  ASSERT_TRUE(
      qvmax::parseScript("mousedown 459 50\n"
                         "mousedrag 459 35 shift\n"
                         "mouseup 459 35\n"
                         "menu 1\n"
                         "mousedown 559 50\n"
                         "macro 3 0.75\n",
                         script, &err))
      << err;
  for (const auto& l : script) ASSERT_TRUE(qvmax::scheduleLine(host(), l, &err)) << err;
  {
    std::lock_guard<std::recursive_mutex> frames(impl().engineMu);
    host().advanceTo(host().now());
  }
  EXPECT_EQ(received(), R"([{"qv":"cc","key":"k0:Time","v":0.225},{"qv":"cc","key":"s2:Mode","v":0},)"
                        R"({"qv":"cc","key":"t3:Low","v":0.75}])");
  EXPECT_EQ(macrovals(), (std::vector<std::string>{"0 0.225", "2 0"}));
}

// --- the download page ------------------------------------------------------------------------

// The device test is built with QV_URL_OPENER naming a stand-in the test
// writes: a script that records its process id and its arguments.
TEST_F(Box, UpdateOpensTheDownloadPageAndTheOpenerIsReaped) {
  const std::string record = home_ + "/opened.txt";
  // Put in place whole, so no one ever runs a half-written stand-in.
  const std::string draft = std::string(QV_TEST_OPENER) + "." + std::to_string(getpid());
  std::filesystem::create_directories(std::filesystem::path(QV_TEST_OPENER).parent_path());
  spill(draft, "#!/bin/sh\necho \"$$ $# $1\" >> '" + record + "'\n");
  ASSERT_EQ(chmod(draft.c_str(), 0755), 0);
  ASSERT_EQ(rename(draft.c_str(), QV_TEST_OPENER), 0);
  make(640, 160);
  gLatestDevice.store(3001);
  mirror({});
  ASSERT_TRUE(host().paint());
  host().mouse(qvmax::Mouse::Down, 530, 10, 0);
  ASSERT_TRUE(waitFor([&] { return slurp(record).find('\n') != std::string::npos; }, 10)) << "the opener ran";
  std::string line = slurp(record);
  long pid = 0;
  int argc = 0;
  char url[256] = {0};
  ASSERT_EQ(sscanf(line.c_str(), "%ld %d %255s", &pid, &argc, url), 3) << line;
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(std::string(url), std::string(kSiteBase) + "live/Quivern-Effects-Live.zip?from=live-fx-update");
  // Reaped: no finished child stays behind as a zombie.
  std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(proc); }, 10)) << slurp(proc + "/stat");

  // Without an opener to start the banner shows all the same.
  std::filesystem::remove(QV_TEST_OPENER);
  x()->bannerUntil = 0;
  host().mouse(qvmax::Mouse::Down, 530, 10, 0);
  EXPECT_GT(x()->bannerUntil, Impl::nowMs());
}

}  // namespace
