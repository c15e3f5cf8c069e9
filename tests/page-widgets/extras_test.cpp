// Effect extras: the Output section's Mix and Level, the smoothed levels,
// the waveforms, and the demo sources of a page without host input.
#include <cmath>

#include "tests/page-widgets/WidgetTest.h"

using qvtest::Paced;
using qvtest::Wid;

PAGE_TEST(Extras, MixAndLevelShapeTheOutput) {
  // The wet side is silent, so the output is dry × level of the input.
  // The silent effect has one knob of its own: Mix is k1, Level k2.
  const struct {
    const char* state;
    const char* cc;
    double gain;
    const char* texts;
  } cases[] = {
      {"", "", 0.58, "42 % 0.0 dB"},
      {"{\"k2:Level\":-6}", "", 0.58 * std::pow(10, -6 / 20.0), "42 % -6.0 dB"},
      {"", "{ qv: 'cc', key: 'k2:Level', v: 0 }", 0.58 * 0.0630957, "42 % -24.0 dB"},
      {"", "{ qv: 'cc', key: 'k2:Level', v: 1 }", 0.58 * 3.98107, "42 % 12.0 dB"},
      {"{\"k1:Mix\":0.75}", "", 0.25, "75 % 0.0 dB"},
      {"", "{ qv: 'cc', key: 'k1:Mix', v: 0.1 }", 0.9, "10 % 0.0 dB"},
  };
  for (const auto& c : cases) {
    Wid kit;
    Paced a;
    ASSERT_TRUE(kit.boot("silent", c.state, "globalThis.__mix = 0.42;")) << kit.err;
    if (*c.cc) kit.deliver(c.cc);
    a.play(kit, 700, 0.1);
    EXPECT_NEAR(a.tail(2400), 0.1 * c.gain, 0.001 * c.gain) << c.state << c.cc;
    kit.deliver("{ qv: 'controls', native: true }");
    EXPECT_EQ(kit.run("__qvControls.slice(1).map((c) => c.text).join(' ')"), c.texts);
    EXPECT_EQ(kit.run("__qvControls.slice(1).map((c) => c.sec + ':' + c.key).join(' ')"),
              "Output:k1:Mix Output:k2:Level");
  }
}

PAGE_TEST(Extras, LevelsFollowTheInputAndOutput) {
  Wid kit;
  Paced s;
  ASSERT_TRUE(kit.boot("pass", "", "globalThis.__mix = 1;")) << kit.err;
  EXPECT_EQ(kit.run("QV._m.kind + ' ' + QV._m.inLevel + ' ' + QV._m.outLevel"), "effect 0 0");
  s.play(kit, 800, 0.2, 440);
  // 0.2 / √2 · 2.5
  EXPECT_NEAR(kit.num("QV._m.inLevel"), 0.354, 0.02);
  EXPECT_NEAR(kit.num("QV._m.outLevel"), 0.354, 0.02);
  // Louder than 1 after the factor is capped.
  s.play(kit, 500, 0.9, 440);
  EXPECT_NEAR(kit.num("QV._m.inLevel"), 1, 1e-3);

  // While unseen they change only every 4th read (132 ms apart); seen,
  // every 33 ms.
  kit.run(
      "globalThis.__changes = []; globalThis.__last = QV._m.inLevel;"
      "setInterval(() => { if (QV._m.inLevel !== __last) { __last = QV._m.inLevel;"
      " __changes.push(performance.now()); } }, 4)");
  kit.deliver("{ qv: 'seen', on: false }");
  for (int i = 0; i < 40; ++i) s.play(kit, 17, (i % 2) ? 0.05 : 0.3, 440);
  // Timers keep their phase, so one gap may shrink by a late tick; on
  // average they are 132 ms apart.
  std::string gaps = kit.run(
      "(() => { const g = __changes.slice(1).map((t, i) => t - __changes[i]);"
      " return g.length + ' ' + Math.min(...g).toFixed(0) + ' ' +"
      " ((__changes[__changes.length - 1] - __changes[0]) / g.length).toFixed(0); })()");
  int count = 0, smallest = 0, mean = 0;
  std::sscanf(gaps.c_str(), "%d %d %d", &count, &smallest, &mean);
  EXPECT_GE(count, 3) << gaps;
  EXPECT_GE(smallest, 80) << gaps;
  EXPECT_GE(mean, 115) << gaps;
  kit.run("__changes.length = 0");
  kit.deliver("{ qv: 'seen', on: true }");
  for (int i = 0; i < 30; ++i) s.play(kit, 17, (i % 2) ? 0.05 : 0.3, 440);
  EXPECT_GE(kit.num("__changes.length"), 10);
}

PAGE_TEST(Extras, WaveformsFillWhatTheAnalyserHolds) {
  Wid kit;
  Paced a;
  ASSERT_TRUE(kit.boot("pass", "", "globalThis.__mix = 1;")) << kit.err;
  a.play(kit, 800, 0.25);
  EXPECT_EQ(kit.run("QV._m.wave(__waves.input) === __waves.input"), "true");
  EXPECT_EQ(kit.run("[0, 511, 512, 1023].map((i) => __waves.input[i].toFixed(3)).join(' ')"),
            "0.250 0.250 7.000 7.000");
  EXPECT_EQ(kit.run("Array.from(QV._m.outWave(__waves.out)).map((v) => v.toFixed(3)).join(' ')"), "0.250 0.250 0.250");
  EXPECT_EQ(kit.run("String(QV._m.wave())"), "undefined");
  EXPECT_EQ(kit.run("QV._m.wave([]).length + ' ' + QV._m.outWave(null)"), "0 null");
}

namespace {

// A 16-bit mono WAV at 48000 Hz (no resampling) made in the page, its samples from f(i).
const char* kMakeWav =
    "globalThis.__wav = function (n, f) {"
    "  const b = new ArrayBuffer(44 + 2 * n); const v = new DataView(b);"
    "  const text = (o, s) => { for (let i = 0; i < 4; i++) v.setUint8(o + i, s.charCodeAt(i)); };"
    "  text(0, 'RIFF'); v.setUint32(4, 36 + 2 * n, true); text(8, 'WAVE'); text(12, 'fmt ');"
    "  v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 1, true);"
    "  v.setUint32(24, 48000, true); v.setUint32(28, 96000, true); v.setUint16(32, 2, true);"
    "  v.setUint16(34, 16, true); text(36, 'data'); v.setUint32(40, 2 * n, true);"
    "  for (let i = 0; i < n; i++) v.setInt16(44 + 2 * i, Math.round(f(i) * 32767), true);"
    "  return b; };";

}  // namespace

PAGE_TEST(Extras, ADemoClipIsBroughtUpToItsPeakUnlessItIsSilent) {
  const struct {
    const char* clip;
    double peak;
  } cases[] = {
      // A quiet clip is scaled to a peak of 0.7; through the demo gain 0.9.
      {"(i) => 0.35", 0.63},
      // Nothing to measure on every 4th sample: played as it is, never NaN.
      {"(i) => (i % 4 ? 0.3 : 0)", 0.27},
      {"(i) => 0", 0},
  };
  for (const auto& c : cases) {
    Wid kit;
    Paced a;
    ASSERT_TRUE(kit.bootWith("pass", "{ seed: 1, power: true, demo: false, state: {} }",
                             std::string("delete AudioContext.prototype.__qvInput; globalThis.__mix = 1;") + kMakeWav))
        << kit.err;
    kit.clearPosts();
    kit.deliver(std::string("{ qv: 'fxsrc', kind: 'clip', data: __wav(48000, ") + c.clip + ") }");
    a.play(kit, 500, 0);
    EXPECT_EQ(
        kit.run(
            "__posts.filter((p) => p && String(p.qv).startsWith('fxsrc')).map((p) => p.qv + ' ' + p.seconds).join()"),
        "fxsrc-ok 1")
        << c.clip;
    // Heard at the effect's input (the browser page's output limiter
    // follows the mix and would shape the level).
    double peak = kit.num("Math.max(...QV._m.wave(new Float32Array(512)).map(Math.abs))");
    bool finite = true;
    for (size_t i = a.L.size() - 4800; i < a.L.size(); ++i) finite = finite && std::isfinite(a.L[i]);
    EXPECT_TRUE(finite) << c.clip;
    EXPECT_NEAR(peak, c.peak, 0.01) << c.clip;
  }
  // Something that does not decode is told to the host.
  Wid kit;
  ASSERT_TRUE(kit.bootWith("pass", "{ seed: 1, power: true, demo: false, state: {} }",
                           "delete AudioContext.prototype.__qvInput;"))
      << kit.err;
  kit.deliver("{ qv: 'fxsrc', kind: 'clip', data: new ArrayBuffer(16) }");
  kit.tickFor(200);
  EXPECT_EQ(kit.run("__posts.filter((p) => p && String(p.qv).startsWith('fxsrc')).map((p) => p.qv).join()"),
            "fxsrc-err");
}

PAGE_TEST(Extras, TheDemoBeatPlaysOnlyWithoutHostInput) {
  Wid kit;
  Paced a;
  ASSERT_TRUE(kit.bootWith("pass", "{ seed: 1, power: true, state: {} }",
                           "delete AudioContext.prototype.__qvInput; globalThis.__mix = 1;"))
      << kit.err;
  // Two bars' halves at least of each pattern.
  a.play(kit, 1200, 0);
  EXPECT_GT(a.peak(48000), 0.05);
  for (const char* kind : {"bass", "chords"}) {
    kit.deliver(std::string("{ qv: 'fxsrc', kind: '") + kind + "' }");
    a.play(kit, 1200, 0);
    EXPECT_GT(a.peak(48000), 0.02) << kind;
  }
  EXPECT_EQ(kit.run("QV._m._errors.length"), "0");
  // Off: nothing new is booked; notes already playing ring out (chords for
  // up to 1.9 s) and end in silence.
  kit.deliver("{ qv: 'fxsrc', kind: 'nonsense' }");
  a.play(kit, 2600, 0);
  EXPECT_LT(a.peak(9600), 1e-3);

  // With the engine's input the demo never starts.
  Wid dev;
  ASSERT_TRUE(dev.boot("pass", "", "globalThis.__mix = 1;")) << dev.err;
  dev.deliver("{ qv: 'fxsrc', kind: 'beat' }");
  Paced b;
  b.play(dev, 500, 0);
  EXPECT_LT(b.peak(24000), 1e-6);
}
