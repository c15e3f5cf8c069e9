// The effect audio chain: dry and wet, power, the channel strip and the
// shared echo, heard through the engine.
#include "tests/page-kit/KitTest.h"

using qvtest::Audio;
using qvtest::Kit;

PAGE_TEST(KitAudio, TheWetAmountMixesAgainstTheDryInput) {
  // The test effect's wet side is the input upside down, so the output is
  // (dry - wet) times the input.
  const struct {
    const char* mix;
    double gain;
  } cases[] = {
      {"0.42", 0.58 - 0.42}, {"undefined", -1}, {"'loud'", -1}, {"'0.3'", -1}, {"7", -1}, {"-1", 1}, {"0.5", 0},
  };
  for (const auto& c : cases) {
    Kit kit;
    ASSERT_TRUE(kit.boot("invert", "", std::string("globalThis.__mix = ") + c.mix + ";")) << kit.err;
    Audio a;
    a.render(kit, 48000, 0.25f, -0.125f);
    EXPECT_NEAR(Audio::tail(a.L, 4800), 0.25 * c.gain, 1e-3) << c.mix;
    EXPECT_NEAR(Audio::tail(a.R, 4800), -0.125 * c.gain, 1e-3) << c.mix;
  }
}

PAGE_TEST(KitAudio, PowerOffIsBypassAndPowerOnComesBack) {
  Kit kit;
  ASSERT_TRUE(kit.boot("invert", "", "globalThis.__mix = 0.42;")) << kit.err;
  Audio a;
  a.render(kit, 24000, 0.25f, 0.25f);
  EXPECT_NEAR(Audio::tail(a.L, 2400), 0.04, 1e-3);
  kit.deliver("{ qv: 'power', on: false }");
  a.render(kit, 24000, 0.25f, 0.25f);
  EXPECT_NEAR(Audio::tail(a.L, 2400), 0.25, 1e-3);
  kit.deliver("{ qv: 'sleep' }");
  EXPECT_EQ(kit.run("QV._m.ac.state"), "running");
  kit.tickFor(200);
  EXPECT_EQ(kit.run("QV._m.ac.state"), "suspended");
  kit.deliver("{ qv: 'power', on: true }");
  EXPECT_EQ(kit.run("QV._m.ac.state"), "running");
  // Power-on glides from a page clock that follows real time, so on a busy
  // machine the glide starts late: a second of audio lets it settle.
  a.render(kit, 48000, 0.25f, 0.25f);
  EXPECT_NEAR(Audio::tail(a.L, 2400), 0.04, 1e-3);
}

PAGE_TEST(KitAudio, TheChannelStripClampsGainAndPan) {
  Kit kit;
  // All dry (mix 0): the strip alone shapes the output.
  ASSERT_TRUE(kit.bootWith("invert", "{ seed: 1, power: true, mix: { gain: 10, pan: -3 }, state: {} }",
                           "globalThis.__mix = 0;"))
      << kit.err;
  EXPECT_EQ(kit.run("String(QV._m._tail.gain.value)"), "4");
  Audio a;
  a.render(kit, 24000, 0.05f, 0.05f);
  // Hard left: both channels into the left, times 4.
  EXPECT_NEAR(Audio::tail(a.L, 2400), 0.4, 1e-3);
  EXPECT_NEAR(Audio::tail(a.R, 2400), 0.0, 1e-3);

  // The host's mix message: a gain that is no number is 1; pan clamps to 1.
  kit.deliver("{ qv: 'mix', gain: 'x', pan: 9 }");
  a.render(kit, 24000, 0.05f, 0.05f);
  EXPECT_NEAR(Audio::tail(a.L, 2400), 0.0, 1e-3);
  EXPECT_NEAR(Audio::tail(a.R, 2400), 0.1, 1e-3);
  kit.deliver("{ qv: 'mix', gain: 0.5, pan: 0 }");
  a.render(kit, 24000, 0.05f, 0.05f);
  EXPECT_NEAR(Audio::tail(a.L, 2400), 0.025, 1e-3);
  EXPECT_NEAR(Audio::tail(a.R, 2400), 0.025, 1e-3);
}

PAGE_TEST(KitAudio, TheDryAndWetGainsAreSentAgainAfterTheBoot) {
  Kit kit;
  ASSERT_TRUE(kit.boot("gain")) << kit.err;
  const std::string reapplied =
      "String(__ops.filter((op) => op[0] === 'a' && op[3] === 3 && op[6] === 0.02).map((op) => op[5]).join(' '))";
  EXPECT_EQ(kit.run(reapplied), "");
  kit.tickFor(2000);
  EXPECT_EQ(kit.run(reapplied), kit.run("[0.42, 1 - 0.42, 0.42, 1 - 0.42, 0.42, 1 - 0.42].join(' ')"));
}

PAGE_TEST(KitAudio, SetEchoClampsTimeAndFeedback) {
  Kit kit;
  ASSERT_TRUE(kit.boot("echo")) << kit.err;
  const std::string targets =
      "__ops.filter((op) => op[0] === 'a' && op[3] === 3 && op[6] === 0.05).map((op) => op[2] + '=' + op[5]).join(' ')";
  EXPECT_EQ(kit.run(targets), "delayTime=3.9 gain=0.95");
  kit.run("__ops.length = 0; __echoAgain()");
  kit.run("0");
  EXPECT_EQ(kit.run(targets), "delayTime=0.01 gain=0");
}

PAGE_TEST(KitAudio, TheSharedSendsAreMadeOnlyWhenAnEffectAsksForThem) {
  Kit kit;
  ASSERT_TRUE(kit.boot("gain")) << kit.err;
  EXPECT_EQ(kit.run("__ops.filter((op) => op[0] === 'c' && (op[2] === 'conv' || op[2] === 'delay')).length"), "0");
  EXPECT_EQ(kit.run("String(QV._m.noiseBuffer.length === QV._m.ac.sampleRate * 2)"), "true");
  kit.clearPosts();
  kit.run("QV._m.verb; QV._m.echo; QV._m.verb");
  EXPECT_EQ(kit.run("__ops.filter((op) => op[0] === 'c').map((op) => op[2]).join(' ')"),
            "gain conv gain gain delay biquad gain gain");
  EXPECT_EQ(kit.run("__ops.filter((op) => op[0] === 'imp').map((op) => op[2] + ' ' + op[4]).join()"),
            kit.run("String(Math.floor(QV._m.ac.sampleRate * 3.4)) + ' 2.4'"));
}

PAGE_TEST(KitAudio, WithoutTheEngineInputTheChainEndsInALimiterAndTheImpulseIsMadeHere) {
  // A browser's context: no input node, no engine-made impulse.
  Kit kit;
  ASSERT_TRUE(
      kit.boot("gain", "", "delete AudioContext.prototype.__qvInput; delete AudioContext.prototype.createImpulse;"))
      << kit.err;
  // The last Gain carries the demo source into the effect's input.
  EXPECT_EQ(kit.run("__ops.filter((op) => op[0] === 'c').map((op) => op[2]).join(' ')"),
            "dest gain gain an pan gain gain an gain gain gain gain comp gain gain");
  EXPECT_EQ(kit.run("__ops.filter((op) => op[0] === 'v' && op[2] === 'threshold').map((op) => op[3]).join()"), "-1.5");
  EXPECT_EQ(kit.run("__ops.filter((op) => op[0] === 'c' && op[2] === 'in').length"), "0");
  kit.clearPosts();
  EXPECT_EQ(kit.run("String(QV._m.verb !== undefined)"), "true");
  kit.run("0");
  EXPECT_EQ(kit.run("__ops.filter((op) => op[0] === 'imp').length"), "0");
  EXPECT_EQ(kit.run("__ops.filter((op) => op[0] === 'bf').map((op) => op[2] + ' ' + op[3]).join()"),
            kit.run("'2 ' + Math.floor(QV._m.ac.sampleRate * 3.4)"));
  EXPECT_TRUE(kit.page->lines.empty()) << kit.page->lines.front();
}

PAGE_TEST(KitAudio, AMachineRunsThroughItsOwnOutputStage) {
  Kit kit;
  ASSERT_TRUE(kit.boot("hum")) << kit.err;
  EXPECT_EQ(kit.run("QV._m.kind"), "machine");
  EXPECT_EQ(kit.run("String(QV._m.input)"), "undefined");
  EXPECT_EQ(kit.run("String(QV._m._tail === QV._m.analyser)"), "false");
  // The shared reverb and echo are made and connected from the start.
  EXPECT_EQ(kit.run("__ops.filter((op) => op[0] === 'imp').length"), "1");
  EXPECT_EQ(kit.kinds(), "pads caps power audible size");

  qvtest::Audio a;
  a.play(kit, 1500, 0, 0);
  double p = qvtest::Audio::peak(a.L, 4800);
  EXPECT_GT(p, 0.05);
  EXPECT_LE(p, 0.661);
  // The auto level heard the machine and moved its trim.
  std::string level = kit.run("QV._m._level().map((v) => v.toFixed(3)).join(' ')");
  EXPECT_NE(level, "0.000 1.000");
  EXPECT_GT(kit.num("QV._m._level()[0]"), 0.01) << level;
  EXPECT_TRUE(kit.page->lines.empty()) << kit.page->lines.front();
}
