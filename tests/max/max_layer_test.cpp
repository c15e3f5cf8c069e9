// Our Max API and its host, exercised through qvtest.gain~, a small
// external of our own: registration and dispatch by type tag, outlets,
// clocks, DSP, painting, pop-up menus, the mouse and freeing.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <plutovg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jpatcher_api.h"
#include "qvmax_host.h"
#include "qvmax_run.h"
#include "qvmax_script.h"
#include "runtime.h"
#include "z_dsp.h"

namespace {

using qvmax::Host;
using qvmax::LineKind;

struct GainTest : ::testing::Test {
  Host host;
  std::string err;

  void SetUp() override {
    host.setEcho(false);
    ASSERT_TRUE(host.load(QV_GAIN_EXTERNAL, &err)) << err;
  }
  void make(const t_rect* rect = nullptr) { ASSERT_TRUE(host.create("", rect, &err)) << err; }

  std::vector<std::string> outletTexts() {
    std::vector<std::string> out;
    for (auto& e : host.outlets()) out.push_back(e.text);
    return out;
  }
  std::string lastOutlet() {
    auto o = host.outlets();
    return o.empty() ? "" : o.back().text;
  }
  std::vector<std::string> linesOf(LineKind kind) {
    std::vector<std::string> out;
    for (auto& l : host.lines())
      if (l.kind == kind) out.push_back(l.text);
    return out;
  }
  bool hasLine(LineKind kind, const std::string& part) {
    for (auto& t : linesOf(kind))
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
};

// --- registration and messages ---------------------------------------------------

TEST_F(GainTest, RegistersOnceAndMakesTheBoxFromItsDictionary) {
  EXPECT_EQ(host.loadedClass(), "qvtest.gain~");
  ASSERT_TRUE(host.load(QV_GAIN_EXTERNAL, &err));  // loading again does not run ext_main again
  make();
  int registered = 0;
  for (auto& l : linesOf(LineKind::Post)) registered += l == "qvtest.gain~ registered";
  EXPECT_LE(registered, 1);
  EXPECT_TRUE(hasLine(LineKind::Post, "gain new at 48000 Hz"));  // sys_getsr() in the constructor
  t_rect r = host.rect();                                        // the class's default patching_rect
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.width, 200);
  EXPECT_EQ(r.height, 60);
  EXPECT_EQ(host.signalInlets(), 2);
  EXPECT_EQ(host.signalOutlets(), 2);
  std::string again;
  EXPECT_FALSE(host.create("", nullptr, &again));  // one object at a time
  host.destroy();
  EXPECT_EQ(host.object(), nullptr);
  EXPECT_TRUE(hasLine(LineKind::Post, "gain free"));

  t_rect given{30, 40, 320, 90};
  make(&given);
  r = host.rect();
  EXPECT_EQ(r.x, 30);
  EXPECT_EQ(r.y, 40);
  EXPECT_EQ(r.width, 320);
  EXPECT_EQ(r.height, 90);
  EXPECT_FALSE(host.create("no.such~", nullptr, &again));
}

TEST_F(GainTest, DispatchesEachArgumentTypeAndRefusesWhatDoesNotFit) {
  make();
  struct Case {
    const char* line;
    const char* outlet;  // the outlet's text after the message, "" for none
    const char* error;   // part of an error line, "" for none
  };
  const Case cases[] = {
      {"ping", "pong", ""},                                                  // A_NOTHING
      {"gain 0.25", "gain 0.25", ""},                                        // A_FLOAT
      {"gain 1", "gain 1", ""},                                              // an int where a float goes
      {"mute 1", "mute 1", ""},                                              // A_LONG
      {"label hello", "label hello", ""},                                    // A_SYM
      {"pair 3 0.25", "pair 3 0.25", ""},                                    // A_LONG A_FLOAT in order
      {"pair 2.9 1", "pair 2 1", ""},                                        // float truncated, int widened
      {"pair 7", "pair 7 0", ""},                                            // missing arguments are 0
      {"pair 1 2 3", "pair 1 2", "extra arguments"},                         // extras dropped with a word
      {"echo 1 2.5 foo \"two words\"", "echo 1 2.5 foo \"two words\"", ""},  // A_GIMME
      {"opt 2 x", "opt 2 x", ""},                                            // A_DEFFLOAT A_DEFSYM
      {"opt", "opt 0 \"\"", ""},                                             // defaults: 0 and the empty symbol
      {"pair foo 1", "", "bad argument 1 for message \"pair\""},
      {"label 5", "", "bad argument 1 for message \"label\""},
      {"nosuch 1", "", "doesn't understand \"nosuch\""},
      {"dsp64", "", "called by the host only"},  // A_CANT is not a message
      {"5", "", "doesn't understand \"int\""},   // a bare number is int
  };
  for (const Case& c : cases) {
    host.clearLog();
    host.sendLine(c.line);
    auto outs = outletTexts();
    if (*c.outlet) {
      ASSERT_EQ(outs.size(), 1u) << c.line;
      EXPECT_EQ(outs[0], c.outlet) << c.line;
      EXPECT_EQ(host.outlets()[0].outlet, 2) << "the message outlet is the rightmost of three";
    } else {
      EXPECT_TRUE(outs.empty()) << c.line;
    }
    if (*c.error)
      EXPECT_TRUE(hasLine(LineKind::Error, c.error)) << c.line;
    else
      EXPECT_TRUE(linesOf(LineKind::Error).empty()) << c.line;
  }

  host.clearLog();
  host.sendLine("echo 1 2.5 foo");
  auto ev = host.outlets();
  ASSERT_EQ(ev.size(), 1u);
  ASSERT_EQ(ev[0].atoms.size(), 3u);
  EXPECT_EQ(ev[0].atoms[0].a_type, A_LONG);
  EXPECT_EQ(ev[0].atoms[1].a_type, A_FLOAT);
  EXPECT_EQ(ev[0].atoms[2].a_type, A_SYM);
  EXPECT_EQ(ev[0].atoms[2].a_w.w_sym, gensym("foo"));
}

TEST_F(GainTest, ConsoleLinesFromManyThreadsArriveWhole) {
  make();
  std::vector<std::string> printed;
  host.setSink([&](const std::string& l) { printed.push_back(l); });  // called under the console lock
  host.setEcho(true);
  host.sendLine("burst 4");
  host.setEcho(false);
  int bursts = 0;
  for (auto& l : linesOf(LineKind::Post)) {
    if (l.rfind("burst ", 0) != 0) continue;
    bursts++;
    int t = -1, i = -1;
    EXPECT_EQ(sscanf(l.c_str(), "burst %d %d", &t, &i), 2) << l;
  }
  EXPECT_EQ(bursts, 200);
  int shown = 0;
  for (auto& l : printed) shown += l.find("] post: burst ") != std::string::npos;
  EXPECT_EQ(shown, 200);
}

TEST_F(GainTest, AtomAccessorsConvertBetweenNumbers) {
  t_atom a;
  atom_setfloat(&a, 2.75);
  EXPECT_EQ(atom_getlong(&a), 2);
  EXPECT_EQ(atom_getsym(&a), gensym(""));
  atom_setlong(&a, -3);
  EXPECT_EQ(atom_getfloat(&a), -3.0);
  EXPECT_EQ(atom_gettype(&a), A_LONG);
  atom_setsym(&a, gensym("x"));
  EXPECT_EQ(atom_getfloat(&a), 0.0);
  EXPECT_EQ(gensym("same"), gensym("same"));
}

TEST(Script, ParsesTimesWordsAndQuotes) {
  std::vector<qvmax::ScriptLine> lines;
  std::string err;
  ASSERT_TRUE(
      qvmax::parseScript("# answers first\n"
                         "menu 2\n"
                         "\n"
                         "at 1.5 restore hill-signals|{\"k0:Time\":0.5}\r\n"
                         "  at 3.1   mousedrag 500 60 shift\n"
                         "echo \"a \\\"b\\\" c\" 2",
                         lines, &err))
      << err;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].time, 0);
  EXPECT_EQ(lines[0].words, (std::vector<std::string>{"menu", "2"}));
  EXPECT_EQ(lines[1].time, 1.5);
  EXPECT_EQ(lines[1].lineNo, 4);
  EXPECT_EQ(lines[1].words, (std::vector<std::string>{"restore", "hill-signals|{\"k0:Time\":0.5}"}));
  EXPECT_EQ(lines[2].text, "mousedrag 500 60 shift");
  EXPECT_EQ(lines[3].words, (std::vector<std::string>{"echo", "a \"b\" c", "2"}));
  EXPECT_EQ(lines[3].quoted, (std::vector<bool>{false, true, false}));

  for (const char* bad : {"at -1 ping", "at 2", "at soon ping", "echo \"open"}) {
    std::vector<qvmax::ScriptLine> none;
    EXPECT_FALSE(qvmax::parseScript(bad, none, &err)) << bad;
  }
}

TEST(Script, WhenAndEndAreReadButWhenTakesNoTime) {
  std::vector<qvmax::ScriptLine> lines;
  std::string err;
  ASSERT_TRUE(qvmax::parseScript("when state counter|{\"k9:Gone\":1\nend\nat 2 end\n\"when\" state", lines, &err))
      << err;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].words, (std::vector<std::string>{"when", "state", "counter|{\"k9:Gone\":1"}));
  EXPECT_EQ(lines[0].text, "when state counter|{\"k9:Gone\":1");
  EXPECT_EQ(lines[2].time, 2);
  EXPECT_EQ(lines[2].words, (std::vector<std::string>{"end"}));

  std::vector<qvmax::ScriptLine> none;
  EXPECT_FALSE(qvmax::parseScript("at 1 when state x", none, &err));
  EXPECT_NE(err.find("line 1"), std::string::npos) << err;
}

// --- clocks ---------------------------------------------------------------------------

TEST_F(GainTest, ClocksFireOnScheduleInTimeOrderWithHostActions) {
  make();
  host.sendLine("tick 30");
  host.schedule(0.045, [this] { host.sendLine("ping"); });
  host.advanceTo(0.1);
  auto ev = host.outlets();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].text, "tick 1");
  EXPECT_EQ(ev[1].text, "pong");
  EXPECT_EQ(ev[2].text, "tick 2");
  EXPECT_EQ(ev[3].text, "tick 3");
  EXPECT_NEAR(ev[0].time, 0.030, 1e-9);
  EXPECT_NEAR(ev[1].time, 0.045, 1e-9);
  EXPECT_NEAR(ev[3].time, 0.090, 1e-9);

  // A clock re-armed from its routine keeps its period without drift.
  host.advanceTo(3.0);
  ev = host.outlets();
  EXPECT_EQ(ev.back().text, "tick 100");
  EXPECT_NEAR(ev.back().time, 3.0, 1e-9);

  host.sendLine("stop");
  size_t n = host.outlets().size();
  host.advanceTo(5.0);
  EXPECT_EQ(host.outlets().size(), n);
  EXPECT_NEAR(host.now(), 5.0, 1e-12);
}

TEST_F(GainTest, FreeingWithAnArmedClockStopsIt) {
  make();
  host.sendLine("tick 30");
  host.advanceTo(0.05);
  host.destroy();  // the external unsets and frees its clock
  size_t n = host.outlets().size();
  host.advanceTo(1.0);
  EXPECT_EQ(host.outlets().size(), n);
  EXPECT_TRUE(linesOf(LineKind::Error).empty());
}

TEST_F(GainTest, AClockLeftArmedByAFreedObjectNeverFires) {
  make();
  host.sendLine("leakclock");  // free will leave the clock armed
  host.sendLine("tick 30");
  host.advanceTo(0.05);
  host.destroy();
  size_t n = host.outlets().size();
  host.advanceTo(1.0);  // would call into freed memory without the host's guard
  EXPECT_EQ(host.outlets().size(), n);
  EXPECT_TRUE(hasLine(LineKind::Error, "freed with its clock still armed"));
}

// --- audio -----------------------------------------------------------------------------

struct Block {
  std::vector<float> in, out;
};

Block rampBlock(long vs) {
  Block b;
  b.in.resize(static_cast<size_t>(vs) * 2);
  b.out.assign(static_cast<size_t>(vs) * 2, 99.0f);
  for (long f = 0; f < vs; f++) {
    b.in[2 * f] = 0.01f * float(f + 1);
    b.in[2 * f + 1] = -0.02f * float(f + 1);
  }
  return b;
}

TEST_F(GainTest, Dsp64ThenPerformWithTwoConnectedInputs) {
  make();
  host.sendLine("gain 0.5");
  ASSERT_TRUE(host.dspStart(44100, 64, 2));
  EXPECT_TRUE(hasLine(LineKind::Post, "dsp 44100 64 1 1"));  // rate, vector, counts per inlet
  EXPECT_EQ(sys_getsr(), 44100);
  Block b = rampBlock(64);
  host.perform(b.in.data(), 2, b.out.data());
  for (long f = 0; f < 64; f++) {
    EXPECT_FLOAT_EQ(b.out[2 * f], 0.5f * b.in[2 * f]);
    EXPECT_FLOAT_EQ(b.out[2 * f + 1], 0.5f * b.in[2 * f + 1]);
  }
  host.clearLog();
  host.sendLine("report");
  EXPECT_EQ(lastOutlet(), "report 2 0 1");  // two input vectors, not shared with the outputs, one block
}

TEST_F(GainTest, PerformWithOneConnectedInputGetsSilenceOnTheOther) {
  make();
  ASSERT_TRUE(host.dspStart(48000, 32, 1));
  EXPECT_TRUE(hasLine(LineKind::Post, "dsp 48000 32 1 0"));
  Block b = rampBlock(32);
  host.perform(b.in.data(), 2, b.out.data());
  for (long f = 0; f < 32; f++) {
    EXPECT_FLOAT_EQ(b.out[2 * f], b.in[2 * f]);
    EXPECT_EQ(b.out[2 * f + 1], 0.0f);
  }
  // A mono source feeds both connected inlets.
  ASSERT_TRUE(host.dspStart(48000, 32, 2));
  std::vector<float> mono(32, 0.25f), out(64, 0.0f);
  host.perform(mono.data(), 1, out.data());
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[1], 0.25f);
}

TEST_F(GainTest, InputsAndOutputsShareVectorsOnlyWithoutNoInplace) {
  make();
  ASSERT_TRUE(host.dspStart(48000, 64, 2));
  Block b = rampBlock(64);
  host.perform(b.in.data(), 2, b.out.data());
  host.sendLine("report");
  EXPECT_EQ(lastOutlet(), "report 2 0 1");

  host.sendLine("inplace 1");  // clears Z_NO_INPLACE; counts at the next dsp64
  ASSERT_TRUE(host.dspStart(48000, 64, 2));
  host.sendLine("gain 0.5");
  host.perform(b.in.data(), 2, b.out.data());
  host.sendLine("report");
  EXPECT_EQ(lastOutlet(), "report 2 1 2");
  EXPECT_FLOAT_EQ(b.out[10], 0.5f * b.in[10]);
  EXPECT_FLOAT_EQ(b.out[11], 0.5f * b.in[11]);
}

TEST_F(GainTest, LeavingTheChainMakesPerformSilent) {
  make();
  ASSERT_TRUE(host.dspStart(48000, 64, 2));
  host.destroy();  // z_jbox_dsp_free, then free
  Block b = rampBlock(64);
  host.perform(b.in.data(), 2, b.out.data());
  for (float v : b.out) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(linesOf(LineKind::Error).empty());
}

// --- painting ------------------------------------------------------------------------------

std::string fixturePath() { return std::string(QV_SOURCE_DIR) + "/tests/max/fixtures/gain_box.png"; }

TEST_F(GainTest, PaintsTheBoxLikeTheFixture) {
  make();
  host.setFontDir(QV_FONT_DIR);
  host.sendLine("gain 0.5");
  host.sendLine("label Gain");
  ASSERT_TRUE(host.paint());
  const qvmax::Picture& p = host.picture();
  ASSERT_EQ(p.width, 200);
  ASSERT_EQ(p.height, 60);
  EXPECT_TRUE(linesOf(LineKind::Error).empty()) << "fonts found";

  if (getenv("QV_UPDATE_FIXTURES")) {
    ASSERT_TRUE(host.writePng(fixturePath()));
    GTEST_SKIP() << "fixture written";
  }
  plutovg_surface_t* want = plutovg_surface_load_from_image_file(fixturePath().c_str());
  ASSERT_NE(want, nullptr) << fixturePath();
  ASSERT_EQ(plutovg_surface_get_width(want), p.width);
  ASSERT_EQ(plutovg_surface_get_height(want), p.height);
  const unsigned char* w = plutovg_surface_get_data(want);
  int stride = plutovg_surface_get_stride(want);
  int off = 0;
  for (int y = 0; y < p.height; y++) {
    for (int x = 0; x < p.width; x++) {
      uint32_t a = p.argb[size_t(y) * p.width + x];
      uint32_t b;
      memcpy(&b, w + y * stride + 4 * x, 4);
      for (int s = 0; s < 32; s += 8) {
        int d = int((a >> s) & 255) - int((b >> s) & 255);
        if (d > 2 || d < -2) {
          off++;
          break;
        }
      }
    }
  }
  plutovg_surface_destroy(want);
  EXPECT_LE(off, p.width * p.height / 500) << "pixels that differ from the fixture";

  // The picture reacts to the state it shows: another gain moves the arc.
  host.sendLine("gain 1");
  ASSERT_TRUE(host.paint());
  int changed = 0;
  plutovg_surface_t* again = plutovg_surface_load_from_image_file(fixturePath().c_str());
  const unsigned char* w2 = plutovg_surface_get_data(again);
  for (int y = 0; y < 60; y++)
    for (int x = 0; x < 60; x++) {
      uint32_t b;
      memcpy(&b, w2 + y * stride + 4 * x, 4);
      changed += host.picture().argb[size_t(y) * 200 + x] != b;
    }
  plutovg_surface_destroy(again);
  EXPECT_GT(changed, 20);
}

// Box layers: a layer hands out a context only while it needs drawing
// (new, invalidated or resized), and paints what was drawn into it, at the
// given offset, unchanged over a transparent view.
TEST_F(GainTest, BoxLayersAreDrawnOnceAndKeptUntilInvalidatedOrResized) {
  t_rect rect{0, 0, 60, 40};
  make(&rect);
  t_object* box = host.object();
  plutovg_surface_t* surface = plutovg_surface_create(60, 40);
  plutovg_color_t clear = {0, 0, 0, 0};
  plutovg_surface_clear(surface, &clear);
  plutovg_canvas_t* canvas = plutovg_canvas_create(surface);
  qvmax::ViewObj view{};
  qvmax::rt().internalObject(&view.ob, qvmax::rt().viewClass);
  view.g = qvmax::graphicsNew(canvas);
  t_symbol* name = gensym("back");
  auto at = [&](int x, int y) {
    uint32_t px;
    memcpy(&px, plutovg_surface_get_data(surface) + y * plutovg_surface_get_stride(surface) + 4 * x, 4);
    return px;
  };

  EXPECT_NE(jbox_paint_layer(box, &view.ob, name, 0, 0), MAX_ERR_NONE) << "never drawn";
  t_jgraphics* g = jbox_start_layer(box, &view.ob, name, 30, 20);
  ASSERT_NE(g, nullptr);
  jgraphics_set_source_rgba(g, 1, 0, 0, 0.5);
  jgraphics_rectangle(g, 2, 3, 4, 5);
  jgraphics_fill(g);
  EXPECT_EQ(jbox_end_layer(box, &view.ob, name), MAX_ERR_NONE);
  EXPECT_EQ(jbox_start_layer(box, &view.ob, name, 30, 20), nullptr) << "drawn and valid";

  ASSERT_EQ(jbox_paint_layer(box, &view.ob, name, 10, 7), MAX_ERR_NONE);
  EXPECT_EQ(at(12, 10), 0x80800000u) << "half red, premultiplied, at (2, 3) + (10, 7)";
  EXPECT_EQ(at(15, 14), 0x80800000u);
  EXPECT_EQ(at(11, 10), 0u);
  EXPECT_EQ(at(16, 10), 0u);

  jbox_invalidate_layer(box, nullptr, name);
  g = jbox_start_layer(box, &view.ob, name, 30, 20);
  ASSERT_NE(g, nullptr) << "invalidated";
  EXPECT_EQ(jbox_end_layer(box, &view.ob, name), MAX_ERR_NONE);
  EXPECT_EQ(jbox_start_layer(box, &view.ob, name, 30, 20), nullptr);
  g = jbox_start_layer(box, &view.ob, name, 31, 20);
  ASSERT_NE(g, nullptr) << "resized";
  EXPECT_EQ(jbox_end_layer(box, &view.ob, name), MAX_ERR_NONE);
  EXPECT_NE(jbox_start_layer(box, &view.ob, gensym("other"), 30, 20), nullptr) << "each name its own";
  EXPECT_EQ(jbox_end_layer(box, &view.ob, gensym("other")), MAX_ERR_NONE);

  qvmax::graphicsDelete(view.g);
  plutovg_canvas_destroy(canvas);
  plutovg_surface_destroy(surface);
}

TEST_F(GainTest, RedrawRequestsAreRecordedForTheNextPaint) {
  make();
  EXPECT_TRUE(host.redrawWanted());  // a new box wants its first paint
  ASSERT_TRUE(host.paint());
  EXPECT_FALSE(host.redrawWanted());
  host.sendLine("gain 0.3");  // the external calls jbox_redraw
  EXPECT_TRUE(host.redrawWanted());
}

// --- pop-up menus and the mouse ------------------------------------------------------------

TEST_F(GainTest, PopupsAreAnsweredFromTheScriptInOrder) {
  t_rect r{10, 20, 200, 60};
  make(&r);
  host.answerMenu(2);
  host.answerMenu(4);  // a disabled item: dismissed
  host.mouse(qvmax::Mouse::Down, 150, 30, 0);
  auto popups = linesOf(LineKind::Popup);
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_NE(popups[0].find("at 160 50"), std::string::npos) << popups[0];  // box origin + point
  EXPECT_NE(popups[0].find("1 \"0 dB\" (checked)"), std::string::npos) << popups[0];
  EXPECT_NE(popups[0].find("4 \"-inf dB\" (disabled)"), std::string::npos) << popups[0];
  EXPECT_NE(popups[0].find("-> 2"), std::string::npos) << popups[0];
  auto outs = outletTexts();
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_EQ(outs[0], "down 150 30 0");
  EXPECT_EQ(outs[1], "menu 2");
  EXPECT_EQ(outs[2], "gain 0.5");

  host.clearLog();
  host.mouse(qvmax::Mouse::Down, 150, 30, 0);
  EXPECT_EQ(lastOutlet(), "menu 0");
  EXPECT_TRUE(hasLine(LineKind::Error, "menu 4 names no item"));

  host.clearLog();
  host.mouse(qvmax::Mouse::Down, 150, 30, 0);  // nothing queued: dismissed
  EXPECT_EQ(lastOutlet(), "menu 0");
  EXPECT_TRUE(hasLine(LineKind::Popup, "preselected 2"));
  EXPECT_TRUE(hasLine(LineKind::Popup, "no answer queued"));
}

TEST_F(GainTest, MouseDragScalesWithShift) {
  make();
  struct Case {
    long mods;
    double y;
    const char* drag;
  };
  const Case cases[] = {
      {0, 20, "drag 0.7"},           // 20 points up over 100 points of travel
      {eShiftKey, 20, "drag 0.55"},  // Shift: 400 points of travel
      {0, -200, "drag 1"},           // clamped at the top
      {0, 240, "drag 0"},            // and at the bottom
  };
  for (const Case& c : cases) {
    host.sendLine("gain 0.5");
    host.clearLog();
    host.mouse(qvmax::Mouse::Down, 30, 40, c.mods);
    host.mouse(qvmax::Mouse::Drag, 30, c.y, c.mods);
    host.mouse(qvmax::Mouse::Up, 30, c.y, c.mods);
    auto outs = outletTexts();
    ASSERT_EQ(outs.size(), 3u);
    EXPECT_EQ(outs[0], "down 30 40 " + std::to_string(c.mods));
    EXPECT_EQ(outs[1], c.drag);
    EXPECT_EQ(outs[2], "up");
  }
  host.clearLog();
  host.mouse(qvmax::Mouse::Drag, 30, 0, 0);  // no press: the external ignores it
  EXPECT_TRUE(outletTexts().empty());
}

// --- threads ---------------------------------------------------------------------------------

size_t performThread() {
  void* h = dlopen(QV_GAIN_EXTERNAL, RTLD_NOW | RTLD_NOLOAD);
  if (!h) return 0;
  auto fn = reinterpret_cast<size_t (*)()>(dlsym(h, "qvtest_gain_perform_thread"));
  size_t id = fn ? fn() : 0;
  dlclose(h);
  return id;
}

TEST(HostRun, AudioThreadRunsBesideMessagesClocksPaintAndMouse) {
  qvmax::RunOptions o;
  o.external = QV_GAIN_EXTERNAL;
  o.echo = false;
  o.seconds = 1.0;
  o.vectorSize = 32;
  o.lines = {"gain 0.5",
             "at 0.1 tick 10",
             "at 0.2 mousedown 30 40",
             "at 0.21 mousedrag 30 30",
             "at 0.22 mouseup 30 30",
             "menu 3",
             "at 0.3 mousedown 150 30",
             "at 0.505 stop",
             "at 0.6 label late"};
  qvmax::RunResult r;
  std::string err;
  ASSERT_TRUE(qvmax::run(o, &r, &err)) << err;
  ASSERT_EQ(r.output.channels, 2);
  ASSERT_EQ(r.output.frames(), 48000u);

  // The first message ran before the audio started: the first half
  // second is the built-in signal at half gain.
  qvmax::Signal in = qvmax::defaultSignal(48000);
  for (size_t i = 0; i < 4800; i += 97) EXPECT_FLOAT_EQ(r.output.samples[i], 0.5f * in.samples[i]);

  std::vector<std::string> texts;
  for (auto& e : r.outlets) texts.push_back(e.text);
  int ticks = 0;
  for (auto& t : texts) ticks += t.rfind("tick ", 0) == 0;
  EXPECT_EQ(ticks, 40);  // every 10 ms from 0.11 to 0.5
  EXPECT_NE(std::find(texts.begin(), texts.end(), "drag 0.6"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "menu 3"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "label late"), texts.end());
  for (auto& e : r.outlets) EXPECT_LE(e.time, 1.0);

  size_t perform = performThread();
  EXPECT_NE(perform, 0u);
  EXPECT_NE(perform, std::hash<std::thread::id>()(std::this_thread::get_id())) << "perform ran on the main thread";
  for (auto& l : r.lines) EXPECT_NE(l.kind, LineKind::Error) << l.text;
}

TEST(HostRun, RealTimePacingTakesAsLongAsTheAudio) {
  qvmax::RunOptions o;
  o.external = QV_GAIN_EXTERNAL;
  o.echo = false;
  o.seconds = 0.32;
  o.realtime = true;
  o.lines = {"tick 50"};
  qvmax::RunResult r;
  std::string err;
  ASSERT_TRUE(qvmax::run(o, &r, &err)) << err;
  EXPECT_GE(r.wallSeconds, 0.3);
  int ticks = 0;
  for (auto& e : r.outlets) ticks += e.text.rfind("tick ", 0) == 0;
  EXPECT_EQ(ticks, 6);
}

// --loop plays the input again from its start; without it silence follows.
// Each vector's cost is recorded, and the main thread reports the audio
// time it reached, never going back.
TEST(HostRun, LoopsTheInputRecordsEachVectorAndReportsTheTimeReached) {
  const qvmax::Signal in = qvmax::defaultSignal(48000);  // 4 s
  const size_t inFrames = in.frames();
  for (bool loop : {false, true}) {
    qvmax::RunOptions o;
    o.external = QV_GAIN_EXTERNAL;
    o.echo = false;
    o.seconds = 5.0;
    o.vectorSize = 128;
    o.loop = loop;
    o.lines = {"gain 0.5"};
    std::vector<double> reached;
    o.onAdvance = [&](double t) { reached.push_back(t); };
    qvmax::RunResult r;
    std::string err;
    ASSERT_TRUE(qvmax::run(o, &r, &err)) << err;
    ASSERT_EQ(r.output.frames(), 240000u);
    for (size_t f = inFrames; f < 240000; f += 89) {
      const float want = loop ? 0.5f * in.samples[2 * (f - inFrames)] : 0.0f;
      ASSERT_FLOAT_EQ(r.output.samples[2 * f], want) << "frame " << f << (loop ? " looped" : "");
    }
    EXPECT_EQ(r.quanta.size(), (240000u + 127) / 128);
    double wall = 0;
    for (const qvmax::QuantumCost& q : r.quanta) {
      EXPECT_GE(q.cpu, 0.0f);
      EXPECT_GE(q.wall, 0.0f);
      wall += q.wall;
    }
    EXPECT_GT(wall, 0.0);
    ASSERT_FALSE(reached.empty());
    EXPECT_TRUE(std::is_sorted(reached.begin(), reached.end()));
    EXPECT_DOUBLE_EQ(reached.back(), 5.0);
  }
}

// Each paint a redraw asked for is recorded with what it held the main
// thread, one entry per paint, in order.
TEST(HostRun, RecordsWhatEachPaintCost) {
  qvmax::RunOptions o;
  o.external = QV_GAIN_EXTERNAL;
  o.echo = false;
  o.realtime = true;
  o.seconds = 0.5;
  o.lines = {"gain 0.5", "at 0.2 gain 0.25", "at 0.4 gain 0.125"};  // each asks for a redraw
  qvmax::RunResult r;
  std::string err;
  ASSERT_TRUE(qvmax::run(o, &r, &err)) << err;
  ASSERT_GE(r.paintTimes.size(), 3u);
  ASSERT_EQ(r.paints.size(), r.paintTimes.size());
  double wall = 0;
  for (size_t i = 0; i < r.paints.size(); i++) {
    EXPECT_EQ(r.paints[i].at, r.paintTimes[i]) << i;
    EXPECT_GE(r.paints[i].cpu, 0.0f) << i;
    EXPECT_GE(r.paints[i].wall, 0.0f) << i;
    wall += r.paints[i].wall;
  }
  EXPECT_GT(wall, 0.0);
}

// --paint-until: no redraw is painted once the audio has reached that time;
// without it the same late redraw is painted.
TEST(HostRun, PaintingStopsAtTheGivenTime) {
  for (bool stop : {true, false}) {
    qvmax::RunOptions o;
    o.external = QV_GAIN_EXTERNAL;
    o.echo = false;
    o.realtime = true;
    o.seconds = 1.0;
    o.paintUntil = stop ? 0.3 : -1;
    o.lines = {"gain 0.5", "at 0.6 gain 0.25"};  // each asks for a redraw
    qvmax::RunResult r;
    std::string err;
    ASSERT_TRUE(qvmax::run(o, &r, &err)) << err;
    const bool late = !r.paintTimes.empty() && r.paintTimes.back() >= 0.6;
    if (stop) {
      for (double t : r.paintTimes) EXPECT_LT(t, 0.3);
    } else {
      EXPECT_TRUE(late) << "the redraw asked for at 0.6 s was not painted";
    }
  }
}

// --- waiting for the object ("when") and ending early ("end") -----------------------

qvmax::RunResult runScript(const std::vector<std::string>& lines, double seconds, bool realtime, std::string* err) {
  qvmax::RunOptions o;
  o.external = QV_GAIN_EXTERNAL;
  o.echo = false;
  o.seconds = seconds;
  o.realtime = realtime;
  o.lines = lines;
  qvmax::RunResult r;
  EXPECT_TRUE(qvmax::run(o, &r, err)) << *err;
  return r;
}

const qvmax::OutletEvent* findOutlet(const qvmax::RunResult& r, const std::string& text) {
  for (const auto& e : r.outlets)
    if (e.text == text) return &e;
  return nullptr;
}

std::string outletList(const qvmax::RunResult& r) {
  std::string all;
  for (const auto& e : r.outlets) all += std::to_string(e.time) + " " + e.text + "\n";
  return all;
}

// Each "when" waits for a message: a label its own line sends at 0.2 s (a
// prefix of it), then a tick of the clock the next part arms. What runs,
// and in which order, does not depend on how the main thread's steps
// fall; "end" then cuts the run, its output with it, long before the five
// seconds that only bound a run whose message never comes.
TEST(HostRun, WhenWaitsForAMessageAndEndEndsTheRun) {
  std::string err;
  qvmax::RunResult r = runScript({"at 0.2 label go", "when label g", "at 0.1 label past", "at 0.3 label timed",
                                  "tick 50", "when tick", "label ticking", "end"},
                                 5.0, true, &err);
  const std::string all = outletList(r);
  EXPECT_EQ(r.waitingFor, "") << all;
  const qvmax::OutletEvent* go = findOutlet(r, "label go");
  const qvmax::OutletEvent* past = findOutlet(r, "label past");
  const qvmax::OutletEvent* timed = findOutlet(r, "label timed");
  const qvmax::OutletEvent* tick = findOutlet(r, "tick 1");
  const qvmax::OutletEvent* ticking = findOutlet(r, "label ticking");
  ASSERT_TRUE(go && past && timed && tick && ticking) << all;
  EXPECT_DOUBLE_EQ(go->time, 0.2);
  // A line whose time has passed runs once the message has come, one
  // whose time is later at that time; the clock armed with them ticks
  // 50 ms on, and only a tick after all of them ends the wait.
  EXPECT_GE(past->time, go->time) << all;
  EXPECT_GE(timed->time, 0.3) << all;
  EXPECT_GE(tick->time, past->time + 0.05 - 1e-9) << all;
  EXPECT_GE(ticking->time, timed->time) << all;
  EXPECT_GE(ticking->time, tick->time) << all;
  const auto at = [&](const qvmax::OutletEvent* e) { return e - r.outlets.data(); };
  EXPECT_LT(at(go), at(past)) << all;
  EXPECT_LT(at(timed), at(ticking)) << all;
  EXPECT_TRUE(r.outlets[at(ticking) - 1].text.rfind("tick ", 0) == 0) << all;
  EXPECT_GE(r.outlets[at(ticking) - 1].time, timed->time) << all;

  // The run ended with the line after "label ticking": the output stops there.
  EXPECT_EQ(r.output.frames(), static_cast<size_t>(std::llround(ticking->time * 48000))) << all;
  EXPECT_LT(r.output.frames(), 5u * 48000u);
  EXPECT_EQ(r.quanta.size(), (r.output.frames() + 63) / 64);
  for (auto& l : r.lines) EXPECT_NE(l.kind, LineKind::Error) << l.text;
}

// "at T end" ends the run at T whatever the main thread's steps: nothing
// due after it runs, and the output holds T seconds.
TEST(HostRun, EndAtATimeCutsTheRunThere) {
  std::string err;
  qvmax::RunResult r = runScript({"gain 0.5", "tick 100", "at 0.5 end", "at 0.7 label late"}, 2.0, false, &err);
  const std::string all = outletList(r);
  EXPECT_EQ(r.waitingFor, "");
  EXPECT_EQ(r.output.frames(), 24000u);
  EXPECT_EQ(r.quanta.size(), (24000u + 63) / 64);
  EXPECT_NE(findOutlet(r, "tick 4"), nullptr) << all;
  EXPECT_EQ(findOutlet(r, "label late"), nullptr) << all;
  for (const auto& e : r.outlets) EXPECT_LE(e.time, 0.5) << all;
  qvmax::Signal in = qvmax::defaultSignal(48000);
  for (size_t i = 0; i < 2 * 24000; i += 97) ASSERT_FLOAT_EQ(r.output.samples[i], 0.5f * in.samples[i]) << i;
}

// A "when" watches from the time of the last line above it: a label that
// came out before does not count. A message that never comes holds the
// rest back, and the run still ends at its length.
TEST(HostRun, AMessageThatNeverComesHoldsTheRestBackUntilTheEnd) {
  std::string err;
  qvmax::RunResult r =
      runScript({"label old", "at 0.1 label new", "when label old", "label held", "end"}, 0.5, false, &err);
  const std::string all = outletList(r);
  EXPECT_EQ(r.waitingFor, "when label old");
  EXPECT_NE(findOutlet(r, "label new"), nullptr) << all;
  EXPECT_EQ(findOutlet(r, "label held"), nullptr) << all;
  EXPECT_EQ(r.output.frames(), 24000u);

  // From a file, the line is named by its number.
  char dir[] = "/tmp/qvhost-when-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/wait.txt";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("# waits for a pong that nothing asks for\nlabel one\n\nwhen pong\nlabel two\n", f);
  fclose(f);
  qvmax::RunOptions o;
  o.external = QV_GAIN_EXTERNAL;
  o.echo = false;
  o.seconds = 0.2;
  o.scriptFile = file;
  qvmax::RunResult fromFile;
  ASSERT_TRUE(qvmax::run(o, &fromFile, &err)) << err;
  EXPECT_EQ(fromFile.waitingFor, "line 4: when pong");
  EXPECT_NE(findOutlet(fromFile, "label one"), nullptr);
  EXPECT_EQ(findOutlet(fromFile, "label two"), nullptr);
  std::filesystem::remove_all(dir);
}

TEST(HostRun, WhenAndEndLinesAreCheckedBeforeTheRun) {
  for (const char* bad : {"when", "when label a b", "end now"}) {
    qvmax::RunOptions o;
    o.external = QV_GAIN_EXTERNAL;
    o.echo = false;
    o.seconds = 0.1;
    o.lines = {"label ok", "when label ok", bad};
    std::string err;
    EXPECT_FALSE(qvmax::run(o, nullptr, &err)) << bad;
    EXPECT_NE(err.find(std::string(bad).substr(0, 4)), std::string::npos) << err;
  }
  // One line at a time there is no run to wait in or to end.
  Host host;
  host.setEcho(false);
  std::string err;
  ASSERT_TRUE(host.load(QV_GAIN_EXTERNAL, &err)) << err;
  ASSERT_TRUE(host.create("", nullptr, &err)) << err;
  for (const char* line : {"when label x", "end"}) {
    std::vector<qvmax::ScriptLine> one;
    ASSERT_TRUE(qvmax::parseScript(line, one, &err)) << err;
    EXPECT_FALSE(qvmax::scheduleLine(host, one[0], &err)) << line;
  }
  // A quoted word is a message, as for the other host commands.
  std::vector<qvmax::ScriptLine> quoted;
  ASSERT_TRUE(qvmax::parseScript("\"end\"", quoted, &err)) << err;
  EXPECT_TRUE(qvmax::scheduleLine(host, quoted[0], &err)) << err;
  host.destroy();
}

}  // namespace
