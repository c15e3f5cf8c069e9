// The qv.fx~ object through the headless host, with probe effects in a
// throw-away cache folder: registration, help texts, the log, audio, effect
// choice and boot, settings, the Live link and freeing.
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstring>
#include <thread>

#include "device/LiveGlue.h"
#include "library/pack.h"
#include "tests/device/DeviceTest.h"

using namespace qvtest;

namespace {

// --- text the worker reads from the page ------------------------------------------

TEST(Mirror, SplitKeepsEveryField) {
  const struct {
    const char* text;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {""}}, {"a", {"a"}}, {"a\nb\n", {"a", "b", ""}}, {"\n\n", {"", "", ""}}, {"x\ny", {"x", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text, '\n'), c.fields) << c.text;
}

TEST(Mirror, ControlLinesBecomeControls) {
  std::string text =
      "knob\tk0:Time\tTime\tMain\t0.2500\t25 %\t\n"  // 7 fields
      "toggle\tt1:On\tOn\tMain\t\t\t\n"              // empty v: 0
      "select\ts2:Mode\tMode\tMain\t1.0000\tC\tA\x1f"
      "B\x1f"
      "C\tx\ty\n"                                  // 9 fields: first 7
      "readout\tr0\tLevel\tMain\t0.5000\t-3 dB\n"  // 6 fields: skipped
      "steps\tg0\tGrid\tMain\t0\t\t\n"             // no step grid in the box
      "button\tb0\tTap\tMain\t\tTap\t";
  std::vector<Ctl> list = parseControls(text);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].kind, "knob");
  EXPECT_EQ(list[0].key, "k0:Time");
  EXPECT_EQ(list[0].label, "Time");
  EXPECT_EQ(list[0].sec, "Main");
  EXPECT_DOUBLE_EQ(list[0].v, 0.25);
  EXPECT_EQ(list[0].text, "25 %");
  EXPECT_TRUE(list[0].options.empty());
  EXPECT_EQ(list[1].v, 0.0);
  EXPECT_EQ(list[2].options, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_DOUBLE_EQ(list[2].v, 1.0);
  EXPECT_EQ(list[3].kind, "button");
  EXPECT_TRUE(parseControls("").empty());
  EXPECT_TRUE(parseControls("error: ReferenceError: __qvLiveCtl is not defined").empty());
}

TEST(Mirror, ThemeLinesBecomeAMap) {
  auto vars = parseTheme("dev\t#101010\nink\t#eee\nbad\tthree\tfields\nlonely\ndev\t#202020");
  EXPECT_EQ(vars, (std::map<std::string, std::string>{{"dev", "#202020"}, {"ink", "#eee"}}));
}

TEST(Mirror, NumbersKeepTheirPointUnderACommaLocale) {
  std::string old = setlocale(LC_ALL, nullptr);
  // The same locale by its POSIX and its Windows name.
  bool comma = setlocale(LC_ALL, "de_DE.UTF-8") || setlocale(LC_ALL, "German_Germany.1252");
  EXPECT_EQ(fixed(120, 4), "120.0000");
  EXPECT_EQ(fixed(-2.5, 6), "-2.500000");
  EXPECT_EQ(general(12.5), "12.5");
  EXPECT_EQ(general(3), "3");
  EXPECT_DOUBLE_EQ(parseControls("knob\tk\tl\ts\t0.2500\t\t")[0].v, 0.25);
  setlocale(LC_ALL, old.c_str());
  if (!comma) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
}

// --- registration, help, log ----------------------------------------------------------

struct DeviceBasics : DeviceTest {};

TEST_F(DeviceBasics, RegistersSixteenMessagesWithTheirTypes) {
  qvmax::ClassInfo* ci = qvmax::rt().info(s_class);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(ci->name, "qv.fx~");
  EXPECT_TRUE(s_class->c_flags & CLASS_FLAG_NEWDICTIONARY);
  EXPECT_TRUE(ci->box);
  EXPECT_TRUE(ci->dsp);
  EXPECT_EQ(ci->newType, A_GIMME);
  EXPECT_EQ(ci->nameSpace, gensym("box"));
  const std::pair<const char*, std::vector<short>> table[] = {
      {"dsp64", {A_CANT}},          {"paint", {A_CANT}},    {"mousedown", {A_CANT}},
      {"mousedrag", {A_CANT}},      {"mouseup", {A_CANT}},  {"mousemove", {A_CANT}},
      {"assist", {A_CANT}},         {"restore", {A_GIMME}}, {"start", {}},
      {"effect", {A_GIMME}},        {"next", {}},           {"prev", {}},
      {"macro", {A_LONG, A_FLOAT}}, {"tempo", {A_FLOAT}},   {"songtime", {A_FLOAT}},
      {"playing", {A_LONG}},
  };
  EXPECT_EQ(ci->methods.size(), 16u);
  for (const auto& [name, types] : table) {
    auto it = ci->methods.find(gensym(name));
    ASSERT_NE(it, ci->methods.end()) << name;
    EXPECT_EQ(it->second.types, types) << name;
  }

  make();
  t_rect r = host().rect();
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 640);
  EXPECT_EQ(r.height, 160);
  EXPECT_EQ(qvmax::rt().objInfo(x())->boxFlags, 0x147);
  EXPECT_EQ(x()->ob.z_box.b_firstin, static_cast<void*>(x()));
  EXPECT_TRUE(x()->ob.z_misc & Z_NO_INPLACE);
  EXPECT_EQ(host().signalInlets(), 2);
  EXPECT_EQ(host().signalOutlets(), 2);
  auto& outlets = qvmax::rt().objInfo(x())->outlets;
  ASSERT_EQ(outlets.size(), 3u);
  EXPECT_EQ(outlets[0]->type, gensym("signal"));
  EXPECT_EQ(outlets[1]->type, gensym("signal"));
  EXPECT_EQ(outlets[2]->type, nullptr);  // the message outlet is the rightmost
  EXPECT_EQ(x()->dragIndex, -1);
  EXPECT_EQ(x()->pressedIndex, -1);
  EXPECT_TRUE(impl().threadRunning);
  EXPECT_EQ(impl().sampleRate.load(), 48000);
}

TEST_F(DeviceBasics, AssistTextsByteForByte) {
  make();
  const struct {
    long m, a;
    const char* text;
  } cases[] = {
      {1, 0, "(signal) left in; messages: restore, effect, next, prev, macro, tempo, songtime, playing"},
      {1, 1, "(signal) right in"},
      {1, 7, "(signal) right in"},
      {2, 0, "(signal) left out"},
      {2, 1, "(signal) right out"},
      {2, 2,
       "state <id|settings>, macroval <k> <0\xE2\x80\x93"
       "1>"},
      {0, 9,
       "state <id|settings>, macroval <k> <0\xE2\x80\x93"
       "1>"},
  };
  for (const auto& c : cases) {
    char text[256];
    memset(text, 'x', sizeof text);
    qvfx_assist(x(), x(), c.m, c.a, text);
    EXPECT_STREQ(text, c.text) << c.m << " " << c.a;
  }
}

TEST_F(DeviceBasics, LogsCreationAndDspSetUp) {
  host().setSampleRate(0);  // Max reports no rate yet: the object starts at 48000
  make();
  EXPECT_EQ(impl().sampleRate.load(), 48000);
  ASSERT_TRUE(host().dspStart(44100, 32, 1));
  ASSERT_TRUE(host().dspStart(96000, 512, 2));
  std::vector<std::string> lines = logLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "new qv.fx~ (" + std::to_string(kQVPackCount) + " files carried)");
  EXPECT_EQ(lines[1], "dsp: 44100 Hz, vector 32, 1 in connected");
  EXPECT_EQ(lines[2], "dsp: 96000 Hz, vector 512, 2 in connected");
  std::lock_guard<std::mutex> hold(impl().audioMu);
  EXPECT_EQ(impl().inL.size(), 1024u);
  EXPECT_EQ(impl().outR.size(), 1024u);
}

TEST_F(DeviceBasics, BuffersHoldTwiceTheVectorAndAtLeast128) {
  make();
  for (long vs : {1L, 32L, 64L, 65L, 512L}) {
    ASSERT_TRUE(host().dspStart(48000, vs, 2));
    std::lock_guard<std::mutex> hold(impl().audioMu);
    EXPECT_EQ(impl().inR.size(), size_t(2 * std::max(64L, vs))) << vs;
  }
}

// --- audio -------------------------------------------------------------------------

struct Audio : DeviceTest {
  // A stereo block that a running page's limiter would change: peaks of 1.5.
  std::vector<float> in, out;
  void block(long n) {
    in.resize(size_t(n) * 2);
    out.assign(size_t(n) * 2, 99.0f);
    for (long f = 0; f < n; f++) {
      in[size_t(2 * f)] = 1.5f * std::sin(0.01f * float(f + 1));
      in[size_t(2 * f + 1)] = -1.5f + 0.003f * float(f);
    }
  }
  bool dry() {
    for (size_t i = 0; i < in.size(); i++)
      if (std::memcmp(&in[i], &out[i], sizeof(float)) != 0) return false;
    return true;
  }
  void bootProbe() {
    seedPageScripts();
    installProbes();
    host().sendLine("restore probe-one");
    settle();
    ASSERT_EQ(currentId(), "probe-one");
  }
};

TEST_F(Audio, DryAndBitExactWithoutAPage) {
  make();
  ASSERT_TRUE(host().dspStart(48000, 64, 2));
  for (int i = 0; i < 3; i++) {
    block(64);
    host().perform(in.data(), 2, out.data());
    EXPECT_TRUE(dry());
  }
}

TEST_F(Audio, DryAndBitExactWhileTheLockIsBusy) {
  make();
  bootProbe();
  ASSERT_TRUE(host().dspStart(48000, 64, 2));
  block(64);
  host().perform(in.data(), 2, out.data());
  EXPECT_FALSE(dry()) << "the page's limiter holds the peaks";
  for (float v : out) EXPECT_LE(std::fabs(v), 1.0f);

  // Another thread holds the audio lock (a boot or a DSP set-up).
  std::atomic<int> phase{0};
  std::thread holder([&] {
    std::lock_guard<std::mutex> hold(impl().audioMu);
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
  });
  while (phase.load() != 1) std::this_thread::yield();
  block(64);
  host().perform(in.data(), 2, out.data());
  EXPECT_TRUE(dry());
  phase = 2;
  holder.join();
}

TEST_F(Audio, ABlockLongerThanTheBuffersPassesDryAndUnlocks) {
  make();
  bootProbe();
  ASSERT_TRUE(host().dspStart(48000, 64, 2));  // buffers of 128
  const long n = 200;
  std::vector<double> l(n), r(n), ol(n, 9), orr(n, 9);
  for (long i = 0; i < n; i++) {
    l[size_t(i)] = 1.25 + 1e-12 * double(i);  // doubles pass unrounded
    r[size_t(i)] = -1.25;
  }
  double* ins[2] = {l.data(), r.data()};
  double* outs[2] = {ol.data(), orr.data()};
  qvfx_perform64(x(), nullptr, ins, 2, outs, 2, n, 0, nullptr);
  EXPECT_EQ(ol, l);
  EXPECT_EQ(orr, r);
  // The lock was given back: the next block renders through the page.
  std::thread([&] {
    EXPECT_TRUE(impl().audioMu.try_lock());
    impl().audioMu.unlock();
  }).join();
  qvfx_perform64(x(), nullptr, ins, 2, outs, 2, 64, 0, nullptr);
  EXPECT_LE(ol[0], 1.0);
}

TEST_F(Audio, OneInputVectorFeedsBothSides) {
  make();
  ASSERT_TRUE(host().dspStart(48000, 64, 2));
  std::vector<double> mono(64), ol(64, 9), orr(64, 9);
  for (size_t i = 0; i < 64; i++) mono[i] = 0.01 * double(i) - 0.3;
  double* ins[1] = {mono.data()};
  double* outs[2] = {ol.data(), orr.data()};
  qvfx_perform64(x(), nullptr, ins, 1, outs, 2, 64, 0, nullptr);  // no page: dry
  EXPECT_EQ(ol, mono);
  EXPECT_EQ(orr, mono);

  seedPageScripts();
  installProbes();
  host().sendLine("restore probe-one");
  settle();
  std::fill(ol.begin(), ol.end(), 9);
  std::fill(orr.begin(), orr.end(), 9);
  qvfx_perform64(x(), nullptr, ins, 1, outs, 2, 64, 0, nullptr);  // through the page
  for (size_t i = 0; i < 64; i++) {
    EXPECT_EQ(ol[i], double(float(mono[i])));
    EXPECT_EQ(orr[i], double(float(mono[i])));
  }
}

// --- choosing and booting effects -------------------------------------------------------

struct Choice : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    seedPageScripts();
    installProbes();
    make();
  }
  std::string bootState() { return page("JSON.stringify(bootCfg.state)"); }
  // The worker polls the page's settings at the next frame.
  void pollSoon() {
    Impl* w = &impl();
    w->post([w] { w->lastThemePoll = 0; });
  }
};

TEST_F(Choice, StartBootsTheHighestNumberOnce) {
  host().sendLine("start");
  host().sendLine("start");
  settle();
  EXPECT_EQ(currentId(), "probe-bonus");
  EXPECT_EQ(logCount("boot fx-012h-probe-bonus.js at 48000 Hz in "), 1);
  EXPECT_EQ(page("bootCfg.no"), "12.5");
  EXPECT_EQ(page("__qvNo"), "12.5");
  EXPECT_EQ(header(), "Bonus  Probe Bonus");

  host().sendLine("restore probe-one");
  settle();
  host().sendLine("start");  // an effect was asked for: start does nothing
  EXPECT_TRUE(idle());
  EXPECT_EQ(currentId(), "probe-one");
  EXPECT_EQ(header(), "No. 001  Probe One");
  EXPECT_EQ(logCount("boot "), 2);
}

TEST_F(Choice, RestoreBootsThatEffectWithThoseSettingsAndStateFollows) {
  host().sendLine("restore probe-one|{\"k0:Time\":0.5}");
  settle();
  EXPECT_EQ(currentId(), "probe-one");
  EXPECT_EQ(bootState(), "{\"k0:Time\":0.5}");
  std::vector<std::string> lines = logLines();
  bool found = false;
  for (const std::string& l : lines)
    if (l.rfind("boot fx-001-probe-one.js at 48000 Hz in ", 0) == 0) {
      found = true;
      EXPECT_NE(l.find(" ms (state 15 bytes)"), std::string::npos) << l;
    }
  EXPECT_TRUE(found);
  // The first frame of the new page publishes its state; the clock sends it.
  ASSERT_TRUE(waitFor([&] { return !states().empty(); }));
  EXPECT_EQ(states()[0], "probe-one|{\"k0:Time\":0.5}");
  EXPECT_TRUE(host().redrawWanted());
}

TEST_F(Choice, SettingsThatAreNotAnObjectAreDropped) {
  // Dropped settings boot with those the effect had when it was left (here
  // the running page itself), else with {}.
  const struct {
    const char* line;
    const char* id;
    const char* state;
  } cases[] = {
      {"restore probe-one|{\"k0:Time\":0.75}", "probe-one", "{\"k0:Time\":0.75}"},
      {"restore probe-one|[1,2]", "probe-one", "{\"k0:Time\":0.75}"},
      {"restore probe-one|\"{}\"", "probe-one", "{\"k0:Time\":0.75}"},
      {"restore probe-one|", "probe-one", "{\"k0:Time\":0.75}"},
      {"restore probe-one", "probe-one", "{\"k0:Time\":0.75}"},
      {"restore probe-one|{not json", "probe-one", "{}"},            // begins with a brace: the boot itself falls back
      {"restore probe-one|{\"a\":1}|{\"b\":2}", "probe-one", "{}"},  // only the first bar splits
      {"restore probe-two|7", "probe-two", "{}"},                    // nothing kept for this one
      {"restore no-such|{\"x\":1}", "probe-bonus", "{\"x\":1}"},     // unknown: the highest, with the settings
  };
  for (const auto& c : cases) {
    host().sendLine(c.line);
    settle();
    EXPECT_EQ(currentId(), c.id) << c.line;
    EXPECT_EQ(bootState(), c.state) << c.line;
  }
  // A number, or nothing: ignored.
  host().sendLine("restore 5");
  host().sendLine("restore");
  EXPECT_TRUE(idle());
  EXPECT_EQ(currentId(), "probe-bonus");
}

TEST_F(Choice, EffectByIdAndByExactNumber) {
  const struct {
    const char* line;
    const char* id;  // nullptr: nothing happens
  } cases[] = {
      {"effect probe-two", "probe-two"},
      {"effect 12.5", "probe-bonus"},
      {"effect 1", "probe-one"},
      {"effect 2.0", "probe-two"},
      {"effect 99", nullptr},
      {"effect 1.5", nullptr},
      {"effect", nullptr},
      {"effect no-such-effect", "probe-bonus"},  // an unknown id boots the highest number
  };
  for (const auto& c : cases) {
    std::string before = currentId();
    host().sendLine(c.line);
    if (!c.id) {
      EXPECT_TRUE(idle()) << c.line;  // nothing was queued
      EXPECT_EQ(currentId(), before) << c.line;
      continue;
    }
    settle();
    EXPECT_EQ(currentId(), c.id) << c.line;
  }
}

TEST_F(Choice, NextAndPrevWrapAround) {
  host().sendLine("next");  // nothing booted yet: the last entry
  settle();
  EXPECT_EQ(currentId(), "probe-bonus");
  host().sendLine("next");
  settle();
  EXPECT_EQ(currentId(), "probe-one");
  host().sendLine("prev");
  settle();
  EXPECT_EQ(currentId(), "probe-bonus");
  host().sendLine("prev");
  settle();
  EXPECT_EQ(currentId(), "probe-screen");
}

TEST_F(Choice, TheMenuListsEveryEffectAndLoadsTheChoice) {
  host().sendLine("restore probe-two");
  settle();
  host().answerMenu(6);  // the bonus
  chooseEffect(x(), 0);
  settle();
  EXPECT_EQ(currentId(), "probe-bonus");
  std::string shown;
  for (const auto& l : host().lines())
    if (l.kind == qvmax::LineKind::Popup) shown = l.text;
  EXPECT_NE(shown.find("preselected 2:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("1 \"No. 001   Probe One\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("2 \"No. 002   Probe Two\" (checked)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("6 \"Bonus   Probe Bonus\""), std::string::npos) << shown;

  host().answerMenu(6);  // the running effect: nothing
  chooseEffect(x(), 0);
  EXPECT_TRUE(idle());
  chooseEffect(x(), 0);  // dismissed
  EXPECT_TRUE(idle());
  EXPECT_EQ(logCount("boot "), 2);
}

TEST_F(Choice, SettingsOfEffectsSwitchedAwayFromComeBack) {
  host().sendLine("restore probe-one|{\"k0:Time\":0.5}");
  settle();
  // A change the page has not reported yet, then at once another effect:
  // the outgoing page is asked to flush before its settings are kept.
  impl().run("__qvDeliver({ qv: 'cc', key: 'k0:Time', v: 0.75 })");
  host().sendLine("effect probe-two");
  settle();
  EXPECT_EQ(currentId(), "probe-two");
  EXPECT_EQ(bootState(), "{}");
  impl().run("__qvDeliver({ qv: 'cc', key: 's1:Mode', v: 1 })");
  host().sendLine("next");  // to the probe after two: three is broken and fails
  settle();
  host().sendLine("effect probe-one");
  settle();
  EXPECT_EQ(bootState(), "{\"k0:Time\":0.75}");
  host().sendLine("effect probe-two");
  settle();
  EXPECT_EQ(bootState(), "{\"s1:Mode\":1}");
  // Explicit settings win over the kept ones.
  host().sendLine("restore probe-one|{\"k0:Time\":0.1}");
  settle();
  EXPECT_EQ(bootState(), "{\"k0:Time\":0.1}");
}

TEST_F(Choice, AFailedBootShowsInTheHeaderAndLeavesDryAudio) {
  ASSERT_TRUE(host().dspStart(48000, 64, 2));
  host().sendLine("restore probe-screen");
  settle();
  impl().lastPaint.store(Impl::nowMs() + 1e9);  // painted: the worker copies the screen
  ASSERT_TRUE(waitFor([&] { return ui<bool>([](Impl& i) { return i.pixW > 0; }); }));
  EXPECT_EQ(ui<int>([](Impl& i) { return i.pixW; }), 40);
  EXPECT_EQ(ui<int>([](Impl& i) { return i.pixH; }), 20);

  host().clearLog();
  host().sendLine("effect probe-broken");
  settle();
  EXPECT_EQ(header(), "Probe Broken did not start");
  EXPECT_EQ(currentId(), "probe-screen");  // a rate change re-boots it
  EXPECT_TRUE(ui<bool>([](Impl& i) { return i.pixels.empty() && i.pixW == 0 && i.controls.empty(); }));
  EXPECT_EQ(logCount("boot fx-003-probe-broken.js FAILED: "), 1);
  bool posted = false;
  for (const std::string& p : posts()) posted |= p.rfind("qv.fx~: Probe Broken did not start: ", 0) == 0;
  EXPECT_TRUE(posted);
  EXPECT_EQ(page("1"), "<no page>");
  {
    std::lock_guard<std::mutex> hold(impl().audioMu);
    EXPECT_EQ(impl().audioCore, nullptr);
  }
  std::vector<float> in(128), out(128);
  for (size_t i = 0; i < in.size(); i++) in[i] = 1.5f - 0.01f * float(i);
  host().perform(in.data(), 2, out.data());
  EXPECT_EQ(out, in);

  // The rate changes: the effect that ran before boots again, and clears
  // the message.
  ASSERT_TRUE(host().dspStart(44100, 64, 2));
  settle();
  EXPECT_EQ(logCount("boot fx-005-probe-screen.js at 44100 Hz"), 1);
  EXPECT_EQ(header(), "No. 005  Probe Screen");
}

TEST_F(Choice, NoEffectsFoundShowsEvenWhileAPageRuns) {
  host().sendLine("restore probe-one");
  settle();
  spill(effectDir() + "registry.json", "{\"effects\": []}");
  host().sendLine("restore probe-two");
  settle();
  EXPECT_EQ(header(), "no effects found");
  EXPECT_EQ(currentId(), "probe-one");
  EXPECT_EQ(page("bootCfg.name"), "Probe One");  // the running page keeps running
  host().sendLine("next");                       // nothing to step through
  EXPECT_TRUE(idle());
}

TEST_F(Choice, AStateThatFailsToSerialiseIsNeverPublishedSentOrKept) {
  host().sendLine("restore probe-one|{\"k0:Time\":0.5}");
  settle();
  ASSERT_TRUE(waitFor([&] { return states().size() == 1; }));
  page("__qvState = { toJSON: function () { throw new Error('no state'); } }");
  pollSoon();
  page("1");
  page("1");  // a frame after the poll
  host().advanceTo(host().now() + 0.1);
  EXPECT_EQ(states().size(), 1u);
  EXPECT_EQ(ui<std::string>([](Impl& i) { return i.publishedState; }), "probe-one|{\"k0:Time\":0.5}");
  host().sendLine("effect probe-two");
  settle();
  host().sendLine("effect probe-one");
  settle();
  EXPECT_EQ(bootState(), "{}");  // nothing was kept for it
}

// Max gets the state as one symbol each time it changes: a page whose
// settings grow without bound must not hand it ever larger ones.
TEST_F(Choice, SettingsTooLargeToPublishKeepTheLastStateAndAreLoggedOnce) {
  host().sendLine("restore probe-one|{\"k0:Time\":0.5}");
  settle();
  ASSERT_TRUE(waitFor([&] { return states().size() == 1; }));
  const std::string kept = "probe-one|{\"k0:Time\":0.5}";
  const size_t n = kMaxPublishedSettings;
  for (const char* fill : {"a", "b"}) {  // two different states, both too large
    page(std::string("__qvState = { big: '") + fill + "'.repeat(" + std::to_string(n) + ") }");
    pollSoon();
    page("1");
    page("1");  // a frame after the poll
    host().advanceTo(host().now() + 0.1);
    EXPECT_EQ(states().size(), 1u) << fill;
    EXPECT_EQ(ui<std::string>([](Impl& i) { return i.publishedState; }), kept) << fill;
  }
  EXPECT_EQ(logCount("settings: " + std::to_string(n + 10) + " bytes, more than " + std::to_string(n) +
                     "; the state published before stays"),
            1);

  // A state that fits again is published at once; one just at the limit fits.
  page("__qvState = { big: 'c'.repeat(" + std::to_string(n - 10) + ") }");
  pollSoon();
  ASSERT_TRUE(waitFor([&] { return states().size() == 2; }));
  EXPECT_EQ(states()[1].size(), std::string("probe-one|").size() + n);

  // Switched away and back, the effect boots with what was last published.
  page("__qvState = { big: 'd'.repeat(" + std::to_string(n) + ") }");
  host().sendLine("effect probe-two");
  settle();
  host().sendLine("effect probe-one");
  settle();
  EXPECT_EQ(bootState().size(), n);
}

// --- sample rate ----------------------------------------------------------------------------

TEST_F(Choice, ASampleRateChangeRebootsOnce) {
  ASSERT_TRUE(host().dspStart(44100, 64, 2));  // nothing booted yet: the rate only
  EXPECT_TRUE(idle());
  EXPECT_EQ(impl().sampleRate.load(), 44100);
  host().sendLine("restore probe-two|{\"s1:Mode\":1}");
  settle();
  EXPECT_EQ(logCount("boot fx-002-probe-two.js at 44100 Hz"), 1);

  ASSERT_TRUE(host().dspStart(44100.4, 64, 2));  // within half a hertz: nothing
  EXPECT_TRUE(idle());
  impl().run("__qvDeliver({ qv: 'cc', key: 's1:Mode', v: 0 })");
  ASSERT_TRUE(host().dspStart(48000, 64, 2));
  settle();
  page("1");
  EXPECT_EQ(logCount("boot "), 2);
  EXPECT_EQ(logCount("boot fx-002-probe-two.js at 48000 Hz"), 1);
  EXPECT_EQ(currentId(), "probe-two");
  EXPECT_EQ(bootState(), "{\"s1:Mode\":0}");  // the settings of the moment
}

TEST_F(Choice, ARateChangeWithABootQueuedKeepsTheNewerChoice) {
  host().sendLine("restore probe-one");
  settle();
  {
    // Keep the worker out of its frames while both are queued.
    std::lock_guard<std::recursive_mutex> hold(impl().engineMu);
    host().sendLine("effect probe-two");
    ASSERT_TRUE(host().dspStart(44100, 64, 2));
  }
  settle();
  page("1");
  EXPECT_EQ(currentId(), "probe-two");
  EXPECT_EQ(logCount("boot fx-002-probe-two.js at 44100 Hz"), 1);
  EXPECT_EQ(logCount("boot "), 2);  // no second boot of either
}

// --- the Live link ------------------------------------------------------------------------------

TEST_F(Choice, TempoSongtimeAndPlayingSetTheClockFlag) {
  Impl& w = impl();  // no page: the worker never takes the flag
  const struct {
    const char* line;
    bool dirty;
  } cases[] = {
      {"tempo 120", true},    {"tempo 120.0005", false}, {"tempo 120.002", true}, {"tempo 0", false},
      {"tempo -5", false},    {"songtime 8", false},     {"playing 1", true},     {"playing 1", false},
      {"songtime 9.5", true}, {"playing 0", true},       {"songtime 10", false},
  };
  for (const auto& c : cases) {
    w.clockDirty.store(false);
    host().sendLine(c.line);
    EXPECT_EQ(w.clockDirty.load(), c.dirty) << c.line;
  }
  EXPECT_DOUBLE_EQ(w.user->tempo.load(), 120.002);
  EXPECT_DOUBLE_EQ(w.user->songTime.load(), 10);
  EXPECT_FALSE(w.user->playing.load());
}

TEST_F(Choice, TheHostClockReachesThePage) {
  host().sendLine("tempo 120");  // before the boot: the new page gets it at once
  host().sendLine("restore probe-one");
  settle();
  const char* tempos =
      "JSON.stringify(received.filter(function (m) { return m.qv === 'tempo'; }).map("
      "function (m) { return m.bpm; }))";
  ASSERT_TRUE(waitFor([&] { return page(tempos) == "[120]"; }));
  EXPECT_EQ(page("__qvLive.bpm"), "120");

  host().sendLine("songtime 4");  // stopped: no push
  host().sendLine("playing 1");   // pushes tempo, position and transport together
  ASSERT_TRUE(waitFor([&] { return page(tempos) == "[120,120]"; }));
  // Beat 4 at 120 BPM lies 2 s before the page's wall clock.
  std::string behind = page("(performance.timeOrigin + performance.now()) / 1000 - __qvLive.anchor");
  EXPECT_NEAR(std::stod(behind), 2.0, 0.5) << behind;
  host().sendLine("tempo 60");
  ASSERT_TRUE(waitFor([&] { return page(tempos) == "[120,120,60]"; }));
}

TEST(LiveGlue, ClockHookFollowsTheHost) {
  // The glue alone, in a bare script runtime with a clock the test moves.
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  auto run = [&](const std::string& js) {
    JSValue v = JS_Eval(ctx, js.c_str(), js.size(), "test", JS_EVAL_TYPE_GLOBAL);
    std::string out;
    if (JS_IsException(v)) {
      JSValue e = JS_GetException(ctx);
      const char* s = JS_ToCString(ctx, e);
      out = std::string("error: ") + (s ? s : "");
      JS_FreeCString(ctx, s);
      JS_FreeValue(ctx, e);
    } else if (const char* s = JS_ToCString(ctx, v)) {
      out = s;
      JS_FreeCString(ctx, s);
    }
    JS_FreeValue(ctx, v);
    return out;
  };
  run("var wall = 1000; var sent = [];"
      "var performance = { timeOrigin: 0, now: function () { return wall * 1000; } };"
      "function __qvDeliver(m) { if (m.qv === 'tempo') sent.push(m.bpm + '@' + m.anchor.toFixed(3)); }");
  run(kLiveGlue);
  run("__qvLiveClock(0, 0, true)");  // no tempo: nothing
  EXPECT_EQ(run("sent.length"), "0");
  run("__qvLiveClock(120, 8, true)");  // beat 8 at 120: 4 s ago
  EXPECT_EQ(run("sent.join()"), "120@996.000");
  run("wall = 1000.01; __qvLiveClock(120, 8, true)");  // 10 ms late: glides 5%, same key
  EXPECT_EQ(run("__qvLive.anchor.toFixed(4)"), "996.0005");
  EXPECT_EQ(run("sent.length"), "1");
  run("wall = 1000.11; __qvLiveClock(120, 8, true)");  // 110 ms off: jumps
  EXPECT_EQ(run("sent.join(' ')"), "120@996.000 120@996.110");
  run("wall = 1002.11; __qvLiveClock(60, 8, false)");       // stopped, tempo halves: the beat reached stays
  EXPECT_EQ(run("__qvLive.anchor.toFixed(3)"), "990.110");  // 12 beats in 6 s at 120 take 12 s at 60
  EXPECT_EQ(run("sent.length"), "3");
  // The control and theme lines never throw on missing data.
  EXPECT_EQ(run("__qvLiveCtl()"), "");
  EXPECT_EQ(run("__qvLiveTheme()"), "");
  run("var __qvControls = [{ kind: 'knob', key: 'k0:A', label: 'a\\tb', sec: null, v: 0.25, text: 'x\\ny' },"
      " { kind: 'select', key: 's1:B', options: ['p', 'q\\u001fr'], v: null }];"
      "var __qvTheme = { vars: { dev: '#000', ink: 'rgb(1, 2, 3)' } };");
  EXPECT_EQ(run("__qvLiveCtl()"), "knob\tk0:A\ta b\t\t0.2500\tx y\t\nselect\ts1:B\t\t\t\t\tp\x1fq r");
  // Every separator in a field, of each kind, and numbers made text.
  run("__qvControls = [{ kind: 7, key: '\\t\\tk\\n\\u001f', label: 'a\\tb\\nc\\u001fd\\te', text: 0 }]");
  EXPECT_EQ(run("__qvLiveCtl()"), "7\t  k  \ta b c d e\t\t\t0\t");
  EXPECT_EQ(run("__qvLiveTheme()"), "dev\t#000\nink\trgb(1, 2, 3)");
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

TEST_F(Choice, ControlsAndColoursAreMirroredForTheBox) {
  host().sendLine("restore probe-two");
  settle();
  ASSERT_TRUE(waitFor([&] { return ui<size_t>([](Impl& i) { return i.controls.size(); }) == 3; }));
  std::vector<Ctl> list = ui<std::vector<Ctl>>([](Impl& i) { return i.controls; });
  EXPECT_EQ(list[0].key, "k0:Size");
  EXPECT_EQ(list[0].v, 0);  // null
  EXPECT_EQ(list[1].kind, "select");
  EXPECT_EQ(list[1].label, "Tab here");
  EXPECT_DOUBLE_EQ(list[1].v, 0.5);
  EXPECT_EQ(list[1].options, (std::vector<std::string>{"A", "B C", "D"}));
  EXPECT_EQ(list[2].kind, "button");  // the step grid is not mirrored
  ASSERT_TRUE(waitFor([&] { return ui<size_t>([](Impl& i) { return i.theme.size(); }) == 3; }));
  EXPECT_EQ(ui<std::string>([](Impl& i) { return i.theme["accent"]; }), "rgb(255, 0, 0)");
  // A control change shows up in the mirror at the next read.
  impl().run("__qvDeliver({ qv: 'cc', key: 's1:Mode', v: 1 })");
  ASSERT_TRUE(waitFor([&] { return ui<double>([](Impl& i) { return i.controls[1].v; }) == 1.0; }));
}

TEST_F(Choice, FocusAndSeenReachThePage) {
  host().sendLine("restore probe-one");
  settle();
  const char* shown = "JSON.stringify(received.filter(function (m) { return m.qv === 'focus' || m.qv === 'seen'; }))";
  // Never painted: the first frame says unseen.
  ASSERT_TRUE(waitFor([&] { return page(shown) == "[{\"qv\":\"seen\",\"on\":false}]"; })) << page(shown);

  // A paint lays the box out: 640 x 160 with two controls leaves a screen
  // of 566 x 130, and the box is seen again.
  ASSERT_TRUE(waitFor([&] { return ui<size_t>([](Impl& i) { return i.controls.size(); }) == 2; }));
  {
    // A paint marks the box seen before it lays it out: no frame runs in
    // between, so the next one finds the screen's size with the paint.
    std::lock_guard<std::recursive_mutex> frames(impl().engineMu);
    ASSERT_TRUE(host().paint());
    impl().lastPaint.store(Impl::nowMs() + 1e9);  // seen from now on, however slow the test runs
  }
  EXPECT_EQ(impl().screenW.load(), 566);
  EXPECT_EQ(impl().screenH.load(), 130);
  std::string want =
      "[{\"qv\":\"seen\",\"on\":false},{\"qv\":\"focus\",\"mode\":\"screen\",\"fill\":{\"w\":566,\"h\":130,"
      "\"solo\":true}},{\"qv\":\"seen\",\"on\":true}]";
  ASSERT_TRUE(waitFor([&] { return page(shown) == want; })) << page(shown);

  impl().screenW.store(40);  // too small: nothing, the last size stays
  impl().screenH.store(200);
  page("1");
  page("1");
  EXPECT_EQ(page(shown), want);
  {
    std::lock_guard<std::recursive_mutex> frames(impl().engineMu);  // both at once
    impl().screenW.store(41);
    impl().screenH.store(31);
  }
  ASSERT_TRUE(waitFor([&] { return page(shown).find("\"w\":41,\"h\":31") != std::string::npos; }));
}

TEST_F(Choice, APageThatThrowsEveryFrameIsLoggedOnceAndCounted) {
  host().sendLine("restore probe-noisy");
  settle();
  ASSERT_TRUE(waitFor([&] { return std::stoi(page("ticks")) >= 20; }));
  EXPECT_EQ(logCount("page: tick: Error: noisy page"), 1);
  host().sendLine("effect probe-one");
  settle();
  std::vector<std::string> lines = logLines();
  int summaries = 0;
  for (const std::string& l : lines) {
    int n = 0;
    if (sscanf(l.c_str(), "page: last message repeated %d more times", &n) == 1) {
      summaries++;
      EXPECT_GE(n, 19);
    }
  }
  EXPECT_EQ(summaries, 1);
  int console = 0;
  for (const std::string& p : posts()) console += p.rfind("qv.fx~: tick: Error: noisy page", 0) == 0;
  EXPECT_EQ(console, 1);
}

TEST_F(Choice, RepeatsAreSummarisedEveryTenSecondsWhileTheyLast) {
  PageLog log;
  log.line("a", 0);
  for (int i = 1; i <= 5; i++) log.line("a", 1000.0 * i);
  log.line("a", 10999);  // the count began at 1000: not yet
  log.line("a", 11000);
  log.line("a", 11500);
  log.line("b", 12000);
  log.line("b", 12100);
  log.flush();
  log.flush();
  std::vector<std::string> want = {"page: a", "page: last message repeated 7 more times",
                                   "page: last message repeated 1 more time", "page: b",
                                   "page: last message repeated 1 more time"};
  std::vector<std::string> got;
  for (const std::string& l : logLines())
    if (l.rfind("page: ", 0) == 0) got.push_back(l);
  EXPECT_EQ(got, want);
}

// A page that logs a different line every time (96,480 lines in 6 s once)
// is held to a burst and then a steady rate; what is dropped is counted in
// a line of its own, at most once a second and when the page is gone.
TEST_F(Choice, APageThatFloodsTheLogIsHeldToARate) {
  struct Case {
    const char* what;
    int lines;
    double stepMs;    // time between two lines
    int atMostShown;  // lines of the page written, at most
  };
  const int burst = int(PageLog::kBurstLines);
  const double rate = PageLog::kLinesPerSecond;
  const Case cases[] = {
      {"a flood for 6 s", 10000, 0.6, burst + int(6 * rate) + 1},
      {"a burst at one instant", burst + 50, 0, burst},
      {"a steady debugging rate for a minute", int(60 * rate), 1000 / rate, int(60 * rate)},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(cacheDir() + "log.txt");
    PageLog log;
    for (int i = 0; i < c.lines; i++) log.line("line " + std::to_string(i), 5000 + i * c.stepMs);
    log.flush();
    int shown = 0, notes = 0;
    long dropped = 0;
    for (const std::string& l : logLines()) {
      long n = 0;
      if (l.rfind("page: line ", 0) == 0)
        shown++;
      else if (sscanf(l.c_str(), "page: %ld lines dropped: more than 50 a second", &n) == 1 ||
               sscanf(l.c_str(), "page: %ld line dropped: more than 50 a second", &n) == 1) {
        notes++;
        dropped += n;
      } else if (!l.empty()) {
        ADD_FAILURE() << c.what << ": " << l;
      }
    }
    EXPECT_LE(shown, c.atMostShown) << c.what;
    EXPECT_GE(shown, std::min(c.lines, c.atMostShown - 2)) << c.what;
    EXPECT_EQ(shown + dropped, c.lines) << c.what << ": every line is written or counted";
    double seconds = c.lines * c.stepMs / 1000;
    EXPECT_LE(notes, 1 + int(seconds)) << c.what;
  }
  // The Max console gets the same lines as the file.
  int console = 0;
  for (const std::string& p : posts()) console += p.rfind("qv.fx~: line ", 0) == 0;
  EXPECT_LE(console, 2 * burst + int(66 * rate) + 1);
}

// --- freeing ----------------------------------------------------------------------------------

// Nor does the frame in progress go on into the page once the object is
// being freed.
TEST_F(Choice, FreeingWithABootQueuedDropsItUnrun) {
  host().sendLine("restore probe-one");
  settle();
  page("addEventListener('message', function (e) { if (e.data.qv === 'focus') console.log('heard focus'); })");
  // The worker is busy until the object is being freed, with a focus message
  // due later in the same frame; a boot waits behind it.
  std::atomic<bool> busy{false};
  impl().post([w = &impl(), &busy] {
    w->screenW.store(100);
    w->screenH.store(100);
    busy.store(true);
    while (!w->stopping.load()) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(waitFor([&] { return busy.load(); }));
  host().sendLine("effect probe-two");
  host().destroy();
  EXPECT_EQ(host().object(), nullptr);
  EXPECT_EQ(logCount("boot fx-002-probe-two.js"), 0);
  EXPECT_EQ(logCount("boot fx-001-probe-one.js"), 1);
  EXPECT_EQ(logCount("page: heard focus"), 0);
}

TEST_F(Choice, FreeingWhileAudioRunsAndPagesSwitch) {
  ASSERT_TRUE(host().dspStart(48000, 64, 2));
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> in(128, 0.25f), out(128);
    while (!done.load()) host().perform(in.data(), 2, out.data());
  });
  host().sendLine("restore probe-one");
  host().sendLine("effect probe-two");
  host().sendLine("tempo 128");
  host().sendLine("playing 1");
  waitFor([&] { return currentId() == "probe-two"; });
  host().sendLine("next");
  host().sendLine("prev");
  host().destroy();  // boots may still be queued or running
  done = true;
  audio.join();
  EXPECT_EQ(host().object(), nullptr);
}

TEST_F(Choice, FreeingAnObjectThatNeverBooted) {
  host().destroy();
  make();
  host().sendLine("tempo 100");
  host().destroy();
  EXPECT_EQ(logCount("boot "), 0);
}

}  // namespace
