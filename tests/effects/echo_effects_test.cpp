// The five echo effects (Hill Signals, White Street, Coil Tumble, Hall Light,
// Bin Shaft) booted from their carried files and measured by their sound,
// their screen and, where nothing else shows it, the glides they send.
// Echo times are measured from an impulse at 1 s with Mix at 1, at the
// default tempo of 120 unless a case says otherwise.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects/EffectRig.h"

namespace qvtest {
namespace {

// Both channels summed, for times that do not depend on the side.
std::vector<float> both(const Rig& rig) {
  std::vector<float> s(rig.outL.size());
  for (size_t i = 0; i < s.size(); i++) s[i] = rig.outL[i] + rig.outR[i];
  return s;
}

struct Echo {
  double at;  // seconds after the impulse
  int side;   // -1 left-heavy, 0 either, +1 right-heavy
};

// Checks an echo near each expected time (the strongest sample within 15 ms
// of it) and the side it is heavier on; prints what was measured.
void expectEchoes(const Rig& rig, const char* what, const std::vector<Echo>& echoes, double tol) {
  std::vector<float> s = both(rig);
  for (const Echo& e : echoes) {
    double t = peakTime(s, rig.sr, 1 + e.at - 0.015, 1 + e.at + 0.015) - 1;
    double l = level(rig.outL, rig.sr, 1 + t - 0.003, 1 + t + 0.003);
    double r = level(rig.outR, rig.sr, 1 + t - 0.003, 1 + t + 0.003);
    std::printf("[measured] %s: echo at %.4f s (expected %.3f), L %.4f R %.4f\n", what, t, e.at, l, r);
    EXPECT_NEAR(t, e.at, tol) << what;
    if (e.side < 0) {
      EXPECT_GT(l, 1.3 * r) << what << " at " << e.at;
    } else if (e.side > 0) {
      EXPECT_GT(r, 1.3 * l) << what << " at " << e.at;
    }
  }
}

TEST(HillSignals, FirstEchoesOfTheThreeVoices) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kHillSignals, wetState(kHillSignals))) << rig.err;
    rig.play(impulse(rig.sr, 2.2, 1.0), 2.2);
    // Thin (right), Loud (middle), Dour (left) at 0.5 s times their factors.
    expectEchoes(rig, "Hill Signals 1/4", {{0.425, +1}, {0.5, 0}, {0.65, -1}}, 0.0015);

    ASSERT_TRUE(rig.boot(kHillSignals, wetState(kHillSignals, ",\"s4:Sync\":\"Free\""))) << rig.err;
    rig.play(impulse(rig.sr, 2.2, 1.0), 2.2);
    expectEchoes(rig, "Hill Signals Free 0.34", {{0.289, +1}, {0.34, 0}, {0.442, -1}}, 0.0015);
  });
}

// Loud's heat curve exists from the boot: at the default Heat its echo is as
// loud as after the knob set it (slope 2.975 at 0), not 9.5 dB weaker.
TEST(HillSignals, LoudIsDrivenAtTheDefaultHeat) {
  onPageThread([] {
    double loud[2];
    const std::string states[2] = {wetState(kHillSignals), wetState(kHillSignals, ",\"k3:Heat\":0.2501")};
    for (int k = 0; k < 2; k++) {
      Rig rig;
      ASSERT_TRUE(rig.boot(kHillSignals, states[k])) << rig.err;
      rig.play(impulse(rig.sr, 1.6, 1.0, 0.02f), 1.6);
      std::vector<float> s = both(rig);
      loud[k] = level(s, rig.sr, 1.49, 1.51);
    }
    std::printf("[measured] Hill Signals Loud echo: default heat %.5f, heat set %.5f\n", loud[0], loud[1]);
    EXPECT_NEAR(loud[0] / loud[1], 1.0, 0.05);
  });
}

// A tap on the ground raises the feedback to 0.45 + 0.4 for 2 s of drawn
// frames; unseen, the argument holds.
TEST(HillSignals, ArgumentHoldsTwoSecondsOfFrames) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kHillSignals)) << rig.err;
    rig.idle(0.5);
    rig.glides();
    rig.tap(10, 5);
    std::vector<Glide> up = rig.glides("gain", 0.05);
    ASSERT_FALSE(up.empty());
    EXPECT_NEAR(up.back().value, 0.85, 1e-9);
    double t0 = rig.seconds();
    double back = -1;
    while (rig.seconds() - t0 < 3 && back < 0) {
      rig.idle(1.0 / 60);
      for (const Glide& g : rig.glides("gain", 0.05))
        if (std::fabs(g.value - 0.45) < 1e-9) back = rig.seconds() - t0;
    }
    std::printf("[measured] Hill Signals argument: feedback 0.85 for %.3f s\n", back);
    // Frames that the kit skips on a loaded machine count at most 50 ms,
    // so the argument may last a little longer, never shorter.
    EXPECT_GE(back, 1.95);
    EXPECT_LE(back, 2.6);

    rig.tap(10, 5);
    rig.seen(false);
    rig.idle(3.0);
    for (const Glide& g : rig.glides("gain", 0.05)) EXPECT_NE(g.value, 0.45) << "argument ended while unseen";
    rig.seen(true);
    double ended = -1;
    for (int f = 0; f < 240 && ended < 0; f++) {
      rig.idle(1.0 / 60);
      for (const Glide& g : rig.glides("gain", 0.05))
        if (std::fabs(g.value - 0.45) < 1e-9) ended = f / 60.0;
    }
    EXPECT_GE(ended, 1.85);  // two frames of it were drawn before the box was unseen
    EXPECT_LE(ended, 2.6);
  });
}

TEST(WhiteStreet, EchoesDecayByTheFeedback) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kWhiteStreet, wetState(kWhiteStreet))) << rig.err;
    rig.play(impulse(rig.sr, 3.6, 1.0), 3.6);
    // 1/4. at 120 = 0.75 s; the walk moves it by up to 2.4 ms at Drift 0.4.
    expectEchoes(rig, "White Street", {{0.75, 0}, {1.5, 0}, {2.25, 0}}, 0.0035);
    // Repeats of a 500 Hz burst, where the filters are flat: each one the
    // feedback gain times the one before. RMS, since the walk bends the
    // pitch of each repeat a little.
    ASSERT_TRUE(rig.boot(kWhiteStreet, wetState(kWhiteStreet))) << rig.err;
    rig.play(sine(rig.sr, 3.6, 500, 0.5f, 1.0, 1.06), 3.6);
    double e[3];
    for (int k = 0; k < 3; k++) e[k] = rms(rig.outL, rig.sr, 1.01 + 0.75 * (k + 1), 1.05 + 0.75 * (k + 1));
    std::printf("[measured] White Street repeat ratios %.4f %.4f (feedback 0.625)\n", e[1] / e[0], e[2] / e[1]);
    EXPECT_NEAR(e[1] / e[0], 0.625, 0.03);
    EXPECT_NEAR(e[2] / e[1], 0.625, 0.03);
  });
}

// 10 s of noise at Snowfall 0.5 closes the lowpass from 4549 Hz (snow 0.25)
// to about 885 Hz (snow 0.85); the Plough opens it again.
TEST(WhiteStreet, SnowClosesTheToneAndThePloughClearsIt) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kWhiteStreet)) << rig.err;
    std::vector<Glide> first = rig.glides("frequency", 0.12);
    ASSERT_FALSE(first.empty());
    std::printf("[measured] White Street cutoff at boot %.1f Hz\n", first.front().value);
    EXPECT_NEAR(first.front().value, 4549, 5);
    rig.play(noise(rig.sr, 10, 0.3f), 10);
    std::vector<Glide> snowed = rig.glides("frequency", 0.12);
    ASSERT_FALSE(snowed.empty());
    std::printf("[measured] White Street cutoff after 10 s of noise %.1f Hz\n", snowed.back().value);
    // 100 ticks of snow give 885 Hz; a tick or two go by before the input
    // level rises, and on a loaded machine a late timer fires once for
    // several periods, so a few more may be lost.
    EXPECT_GT(snowed.back().value, 860);
    EXPECT_LT(snowed.back().value, 1010);
    // Only moves of more than 4 % are sent.
    for (size_t i = 1; i < snowed.size(); i++) EXPECT_GT(std::fabs(snowed[i].value / snowed[i - 1].value - 1), 0.04);
    rig.controls();
    rig.press("Plough");
    rig.idle(0.2);
    std::vector<Glide> cleared = rig.glides("frequency", 0.12);
    ASSERT_FALSE(cleared.empty());
    std::printf("[measured] White Street cutoff after Clear %.1f Hz\n", cleared.back().value);
    EXPECT_GT(cleared.back().value, 8500);
  });
}

TEST(CoilTumble, TapsLandInProportionToTheSeededRises) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kCoilTumble, wetState(kCoilTumble))) << rig.err;
    rig.play(impulse(rig.sr, 3.2, 1.0), 3.2);
    expectEchoes(rig, "Coil Tumble", {{0.512, -1}, {0.942, +1}, {1.339, -1}, {1.697, +1}, {2.0, -1}}, 0.002);
    std::vector<float> s = both(rig);
    const double at[] = {0.512, 0.942, 1.339, 1.697, 2.0};
    double prev = 1e9;
    for (double t : at) {
      double l = level(s, rig.sr, 1 + t - 0.01, 1 + t + 0.01);
      EXPECT_LT(l, prev) << "tap at " << t;
      prev = l;
    }
  });
}

// Two loud hits 2 s apart startle it both times: the all-passes rise by 70 %
// (520 Hz to 884 Hz) and come back to exactly their base.
TEST(CoilTumble, StartlesAgainAfterTheFirstStartleEnds) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kCoilTumble)) << rig.err;
    rig.idle(0.5);
    rig.glides();
    Signal hits = onset(rig.sr, 5, 1.0, 0.15);
    Signal second = onset(rig.sr, 5, 3.0, 0.15);
    for (size_t i = 0; i < hits.frames(); i++) hits.L[i] = hits.R[i] = hits.L[i] + second.L[i];
    rig.play(hits, 5);
    std::vector<Glide> g = rig.glides("frequency", 0.03);
    int startles = 0;
    for (const Glide& x : g) startles += std::fabs(x.value - 884) < 1e-6;
    ASSERT_GE(g.size(), 4u);
    std::printf("[measured] Coil Tumble startles from two hits: %d; all-passes end at %.6f %.6f %.6f %.6f Hz\n",
                startles, g[g.size() - 4].value, g[g.size() - 3].value, g[g.size() - 2].value, g.back().value);
    EXPECT_EQ(startles, 2);
    // Back at exactly their base frequencies: the startle ended at 0.
    EXPECT_EQ(g[g.size() - 4].value, 520);
    EXPECT_EQ(g[g.size() - 3].value, 880);
    EXPECT_EQ(g[g.size() - 2].value, 1400);
    EXPECT_EQ(g.back().value, 2300);
  });
}

TEST(HallLight, PingPongDownTheStairs) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kHallLight, wetState(kHallLight))) << rig.err;
    std::vector<Glide> tone = rig.glides("frequency", 0.35);
    ASSERT_FALSE(tone.empty());
    std::printf("[measured] Hall Light dark lowpass at boot %.1f Hz\n", tone.front().value);
    EXPECT_NEAR(tone.front().value, 5000, 1e-6);
    rig.play(impulse(rig.sr, 2.6, 1.0), 2.6);
    // 1/8. at 120 = 0.375 s: left, then right one flight later.
    expectEchoes(rig, "Hall Light", {{0.375, -1}, {0.75, +1}, {1.125, -1}}, 0.0015);
    // A 500 Hz burst, where the filters are flat: the right echo is the left
    // one times the feedback per flight.
    ASSERT_TRUE(rig.boot(kHallLight, wetState(kHallLight))) << rig.err;
    rig.play(sine(rig.sr, 2.0, 500, 0.3f, 1.0, 1.06), 2.0);
    double a = band(rig.outL, rig.sr, 500, 1.385, 1.425);
    double b = band(rig.outR, rig.sr, 500, 1.76, 1.80);
    std::printf("[measured] Hall Light second echo / first %.4f (feedback 0.5575)\n", b / a);
    EXPECT_NEAR(b / a, 0.5575, 0.03);
  });
}

// In Button mode only a tap lights it; at tempo 120 and Timer 8 it stays on
// for 4 s.
TEST(HallLight, ButtonModeLightsOnlyOnATap) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kHallLight, "{\"s5:Switch\":\"Button\"}")) << rig.err;
    rig.play(onset(rig.sr, 2, 0.5, 1.0), 2);
    for (const Glide& g : rig.glides("frequency", 0.03)) ADD_FAILURE() << "lit without a tap: " << g.value;
    rig.tap(120, 70);
    std::vector<Glide> on = rig.glides("frequency", 0.03);
    ASSERT_FALSE(on.empty());
    EXPECT_EQ(on.back().value, 9000);
    double t0 = rig.seconds();
    double off = -1;
    while (rig.seconds() - t0 < 6 && off < 0) {
      rig.idle(0.1);
      if (!rig.glides("frequency", 0.35).empty()) off = rig.seconds() - t0;
    }
    std::printf("[measured] Hall Light lit for %.3f s after a tap\n", off);
    EXPECT_NEAR(off, 4.0, 0.15);
  });
}

TEST(BinShaft, TapsFallFasterAndTheBinsThudAtTheFallTime) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kBinShaft, wetState(kBinShaft))) << rig.err;
    rig.play(impulse(rig.sr, 2.4, 1.0), 2.4);
    std::vector<Echo> taps;
    for (int k = 0; k < 9; k++) taps.push_back({std::sqrt((k + 1) / 9.0), k % 2 ? +1 : -1});
    expectEchoes(rig, "Bin Shaft gravity 1", taps, 0.002);
    std::vector<float> s = both(rig);
    double before = band(s, rig.sr, 120, 1.9, 1.99);
    double thud = band(s, rig.sr, 120, 2.0, 2.09);
    std::printf("[measured] Bin Shaft thud band before %.5f, from 1.0 s %.5f\n", before, thud);
    EXPECT_GT(thud, 5 * before);
  });
}

TEST(BinShaft, GravityShapesTheGaps) {
  onPageThread([] {
    Rig rig;
    // Gravity 0: even gaps of T/9.
    ASSERT_TRUE(rig.boot(kBinShaft, wetState(kBinShaft, ",\"k0:Gravity\":0"))) << rig.err;
    rig.play(impulse(rig.sr, 2.2, 1.0), 2.2);
    std::vector<Echo> even;
    for (int k = 0; k < 9; k++) even.push_back({(k + 1) / 9.0, 0});
    expectEchoes(rig, "Bin Shaft gravity 0", even, 0.002);
    // Gravity -1: p = 2, the first tap after T/81 = 12.3 ms.
    ASSERT_TRUE(rig.boot(kBinShaft, wetState(kBinShaft, ",\"k0:Gravity\":-1"))) << rig.err;
    rig.play(impulse(rig.sr, 2.2, 1.0), 2.2);
    double first = peakTime(both(rig), rig.sr, 1.005, 1.03) - 1;
    std::printf("[measured] Bin Shaft gravity -1 first tap %.4f s\n", first);
    EXPECT_NEAR(first, 1.0 / 81, 0.0015);
  });
}

// Tapping the bins mutes the recycling for six ticks of its 0.1 s timer:
// between 0.5 and 0.6 s whatever the phase of the tap, never a seventh.
TEST(BinShaft, EmptyingMutesTheRecyclingForSixTicks) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kBinShaft)) << rig.err;
    // Past the kit's re-application of the dry and wet gains (also 'gain'
    // glides of 0.02 s), up to 1.8 s after the boot.
    rig.idle(2.0);
    for (int k = 0; k < 6; k++) {
      rig.idle(0.029 * k);
      rig.glides();
      rig.tap(250, 0.52f * 140);
      std::vector<Glide> mute = rig.glides("gain", 0.02);
      ASSERT_EQ(mute.size(), 1u);
      EXPECT_EQ(mute[0].value, 0);
      double back = -1;
      for (int f = 0; f < 60 && back < 0; f++) {
        rig.idle(1.0 / 60);
        for (const Glide& g : rig.glides("gain", 0.1))
          if (std::fabs(g.value - 0.85 * 0.25) < 1e-9) back = g.at;
      }
      std::printf("[measured] Bin Shaft emptying %d: recycling muted for %.3f s\n", k, back - mute[0].at);
      EXPECT_GT(back - mute[0].at, 0.48);
      EXPECT_LE(back - mute[0].at, 0.62);
    }
  });
}

// A shake dies away to rest, not below it: a small shake right after a big
// one still rattles the floors (quick glides of their gaps).
TEST(BinShaft, ShakeComesToRestAtZero) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kBinShaft)) << rig.err;
    rig.idle(0.5);
    // A drag of 25.2 px on a 500 px screen: shake 0.63, then 0.38, 0.13, rest.
    rig.pointer("pointerdown", 100, 40, 1);
    rig.step();
    rig.pointer("pointermove", 125.2f, 40, 1);
    rig.step();
    rig.pointer("pointerup", 125.2f, 40, 0);
    rig.idle(1.0);
    rig.glides();
    // 14 px of movement is still a tap; 2 px more make a shake of 0.05.
    rig.pointer("pointerdown", 100, 40, 1);
    rig.step();
    rig.pointer("pointermove", 114, 40, 1);
    rig.step();
    rig.pointer("pointermove", 116, 40, 1);
    rig.step();
    rig.pointer("pointerup", 116, 40, 0);
    rig.step();
    EXPECT_EQ(rig.glides("delayTime", 0.015).size(), 9u);
  });
}

// Feedback gains and the walk's depth hold their values from creation, not
// the default gain of 1 until the first glide reaches the engine.
TEST(EchoEffects, FeedbackGainsStartAtTheirValues) {
  struct Case {
    const FxInfo* fx;
    std::vector<double> sets;
  };
  const Case cases[] = {{&kHillSignals, {0.45}},
                        {&kWhiteStreet, {0.35 + 0.5 * 0.55, 0.006 * 0.4}},
                        {&kCoilTumble, {0.7 * 0.25}},
                        {&kHallLight, {0.2 + 0.65 * 0.55, 0.2 + 0.65 * 0.55}},
                        {&kBinShaft, {0.85 * 0.25}}};
  onPageThread([&] {
    for (const Case& c : cases) {
      Rig rig;
      ASSERT_TRUE(rig.bootProbed(*c.fx)) << rig.err;
      std::vector<Glide> g = rig.glides("gain");
      for (double v : c.sets) {
        auto set = std::find_if(g.begin(), g.end(),
                                [&](const Glide& x) { return x.at == -1 && std::fabs(x.value - v) < 1e-9; });
        EXPECT_NE(set, g.end()) << c.fx->file << " sets no gain to " << v;
        if (set != g.end()) g.erase(set);
      }
    }
  });
}

// At Disagree 0 the three voices share the beat; Stubborn 0.9 with an
// argument is held at the ceiling of 0.92.
TEST(HillSignals, AgreementAndTheFeedbackCeiling) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kHillSignals, R"({"k2:Disagree":0,"k1:Stubborn":0.9})")) << rig.err;
    std::vector<Glide> d = rig.glides("delayTime", 0.08);
    ASSERT_GE(d.size(), 3u);
    for (size_t i = d.size() - 3; i < d.size(); i++) EXPECT_NEAR(d[i].value, 0.5, 1e-12);
    rig.tap(10, 5);
    std::vector<Glide> fb = rig.glides("gain", 0.05);
    ASSERT_FALSE(fb.empty());
    EXPECT_NEAR(fb.back().value, 0.92, 1e-12);
  });
}

// White Street: a footprint opens the tone (trodden + 0.16); a second step
// closer than 0.045 of the street to the last one adds nothing. At Depth 1
// the snow lies at 1.6 · 0.25 = 0.4 and each footprint takes 0.128 off.
double highest(const std::vector<Glide>& g) {
  double v = 0;
  for (const Glide& x : g) v = std::max(v, x.value);
  return v;
}

TEST(WhiteStreet, FootprintsTreadTheSnowDown) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kWhiteStreet, R"({"k0:Depth":1})")) << rig.err;
    rig.idle(0.2);
    rig.glides();
    rig.tap(100, 120);
    double one = highest(rig.glides("frequency", 0.12));
    rig.pointer("pointerdown", 200, 120, 1);
    rig.pointer("pointermove", 205, 121, 1);
    rig.step();
    rig.pointer("pointerup", 205, 121, 0);
    rig.step();
    double two = highest(rig.glides("frequency", 0.12));
    std::printf("[measured] White Street cutoff after one footprint %.0f Hz, after two %.0f Hz\n", one, two);
    EXPECT_NEAR(one, 9000 * std::pow(0.045, 0.4 - 0.128), 0.08 * 3880);
    EXPECT_NEAR(two, 9000 * std::pow(0.045, 0.4 - 0.256), 0.08 * 5870);
  });
}

// Coil Tumble with two steps: they land at rise0 / (rise0 + rise1) of the
// bar and at the bar, and the second feeds the return.
TEST(CoilTumble, TwoStepsAndTheReturnFromTheLast) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kCoilTumble, wetState(kCoilTumble, ",\"k4:Steps\":2"))) << rig.err;
    rig.play(impulse(rig.sr, 4.4, 1.0), 4.4);
    double first = 2.0 * 1.0102 / (1.0102 + 0.8502);
    expectEchoes(rig, "Coil Tumble two steps", {{first, -1}, {2.0, +1}}, 0.002);
    std::vector<float> s = both(rig);
    double quiet = level(s, rig.sr, 3.2, 3.9);
    double round2 = level(s, rig.sr, 3.0 + first - 0.01, 3.0 + first + 0.01);
    std::printf("[measured] Coil Tumble two steps: return lands at +%.3f s with %.5f (quiet %.5f)\n", 2.0 + first,
                round2, quiet);
    EXPECT_GT(round2, 4 * quiet);
    EXPECT_LT(level(s, rig.sr, 1.93, 1.95), 0.1 * level(s, rig.sr, 1 + first - 0.01, 1 + first + 0.01));
  });
}

// At a synced 2 bars and 60 bpm the fall is 8 s, but no landing goes beyond
// 4.4 s.
TEST(CoilTumble, LandingsStayWithinTheLongestDelay) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kCoilTumble, R"({"s5:Sync":"2 bars"})")) << rig.err;
    rig.tempo(60);
    rig.idle(0.7);
    std::vector<Glide> d = rig.glides("delayTime", 0.06);
    ASSERT_GE(d.size(), 5u);
    for (const Glide& g : d) EXPECT_LE(g.value, 4.4);
    EXPECT_EQ(d.back().value, 4.4);
    EXPECT_NEAR(d[d.size() - 5].value, 8.0 * 1.0102 / (1.0102 + 0.8502 + 0.7822 + 0.7085 + 0.5975), 1e-3);
  });
}

// Hall Light: the first switch-on says "again?"; a tap while lit restarts
// the timer without counting a switch-on; the frost grows while unseen.
TEST(HallLight, TimerRestartsAndFrostGrowsUnseen) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kHallLight, "{\"s5:Switch\":\"Button\"}")) << rig.err;
    rig.tap(120, 70);
    // The word shows within 0.9 s of the switch-on (the readout is renewed
    // every 0.25 s, on the page's clock).
    bool said = false;
    for (int f = 0; f < 45 && !said; f++) {
      rig.idle(1.0 / 60);
      said = rig.controls().find("\tagain?\t") != std::string::npos;
    }
    EXPECT_TRUE(said);
    rig.idle(0.3);
    rig.glides();
    rig.tap(120, 70);
    double again = rig.seconds();
    // Within the next readout renewals: 7 or 8 beats to go (at most 5 had
    // the first timer run on).
    std::string lines;
    bool restarted = false;
    for (int f = 0; f < 50 && !restarted; f++) {
      rig.idle(1.0 / 60);
      lines = rig.controls();
      restarted = lines.find("\t7 to go") != std::string::npos || lines.find("\t8 to go") != std::string::npos;
    }
    EXPECT_TRUE(restarted) << lines;
    double off = -1;
    for (int f = 0; f < 60 && off < 0; f++) {
      rig.idle(0.1);
      if (!rig.glides("frequency", 0.35).empty()) off = rig.seconds() - again;
    }
    std::printf("[measured] Hall Light lit for %.3f s after a tap while lit\n", off);
    EXPECT_NEAR(off, 4.0, 0.15);
    rig.seen(false);
    rig.idle(8);
    std::vector<Glide> frost = rig.glides("frequency", 0.35);
    ASSERT_FALSE(frost.empty());
    std::printf("[measured] Hall Light dark lowpass after 8 s unseen: %.1f Hz\n", frost.back().value);
    EXPECT_LT(frost.back().value, 5000 - 4300 * 0.3);
  });
}

// Bin Shaft with 3 floors: the three live gaps fall in T, the six floors
// below are passed through at 3 ms each.
TEST(BinShaft, ThreeFloorsPassTheRestThrough) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kBinShaft, R"({"k3:Floors":3})")) << rig.err;
    std::vector<Glide> d = rig.glides("delayTime", 0.08);
    ASSERT_GE(d.size(), 9u);
    double sum = 0;
    for (size_t i = d.size() - 9; i < d.size(); i++) sum += d[i].value;
    for (size_t i = d.size() - 6; i < d.size(); i++) EXPECT_EQ(d[i].value, 0.003);
    EXPECT_NEAR(sum, 1.0 + 0.018, 1e-9);
  });
}

// The same first echo times at 44.1 kHz.
TEST(EchoEffects, FirstEchoesAt44100) {
  const std::pair<const FxInfo*, double> cases[] = {{&kHillSignals, 0.425},
                                                    {&kWhiteStreet, 0.75},
                                                    {&kCoilTumble, 0.512},
                                                    {&kHallLight, 0.375},
                                                    {&kBinShaft, 1.0 / 3}};
  onPageThread([&] {
    for (const auto& [fx, first] : cases) {
      Rig rig(44100);
      ASSERT_TRUE(rig.boot(*fx, wetState(*fx))) << rig.err;
      rig.play(impulse(rig.sr, 1.9, 1.0), 1.9);
      double at = arrival(both(rig), rig.sr, 1.01, 0.01) - 1;
      std::printf("[measured] %s at 44.1 kHz: first echo %.4f s\n", fx->title, at);
      EXPECT_NEAR(at, first, 0.004) << fx->file;
    }
  });
}

// At tempo 90 each synced delay glides to its new length within 0.5 s.
TEST(EchoEffects, SyncedDelaysFollowTheTempo) {
  // One synced delay time per effect at 90 bpm (Coil Tumble: its last step
  // lands at one bar).
  struct Case {
    const FxInfo* fx;
    double at90;
  };
  const Case cases[] = {{&kHillSignals, 60.0 / 90},
                        {&kWhiteStreet, 1.5 * 60 / 90},
                        {&kCoilTumble, 4 * 60.0 / 90},
                        {&kHallLight, 0.75 * 60 / 90},
                        {&kBinShaft, (2 * 60.0 / 90) / 3}};
  onPageThread([&] {
    for (const Case& c : cases) {
      Rig rig;
      ASSERT_TRUE(rig.bootProbed(*c.fx, wetState(*c.fx))) << rig.err;
      rig.idle(1.2);
      rig.glides();
      rig.tempo(90);
      double seen = -1;
      for (int f = 0; f < 40 && seen < 0; f++) {
        rig.idle(1.0 / 60);
        for (const Glide& g : rig.glides("delayTime"))
          if (std::fabs(g.value - c.at90) < 1e-6) seen = f / 60.0;
      }
      std::printf("[measured] %s tempo 90: synced delay moved after %.3f s\n", c.fx->title, seen);
      EXPECT_GE(seen, 0) << c.fx->file;
      EXPECT_LE(seen, 0.5) << c.fx->file;
    }
  });
}

}  // namespace
}  // namespace qvtest
