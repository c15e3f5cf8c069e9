// Paper Blades: the chop's rate and shape measured on a 440 Hz sine, the
// fan's flicks and base taps through the screen, and the ribbon.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-motion/Motion.h"

namespace qvtest {
namespace {

// The screen area the rig gives (500 x 140): the fan's centre and radius.
constexpr float kCx = 250, kCy = 0.46f * 140, kR = 56;

struct Gate {
  double rate = 0;   // Hz
  double ratio = 0;  // min / max
  double open = 0;   // share of the time within 10 % of the maximum
};

// The gate on the left channel between t0 and t1, from the sine's peak in
// windows of 2.5 ms.
Gate measureGate(const Rig& rig, double t0, double t1) {
  const double win = 0.0025;
  std::vector<double> env;
  for (double t = t0; t + win <= t1; t += win) env.push_back(level(rig.outL, rig.sr, t, t + win));
  Gate g;
  if (env.empty()) return g;
  double hi = *std::max_element(env.begin(), env.end());
  double lo = *std::min_element(env.begin(), env.end());
  double mid = 0.5 * (hi + lo);
  double first = -1, last = -1;
  int rises = 0, open = 0;
  for (size_t i = 0; i < env.size(); i++) {
    open += env[i] >= 0.9 * hi;
    if (i > 0 && env[i - 1] < mid && env[i] >= mid) {
      double t = t0 + win * double(i);
      if (first < 0) first = t;
      last = t;
      rises++;
    }
  }
  g.rate = rises >= 2 ? (rises - 1) / (last - first) : 0;
  g.ratio = lo / hi;
  g.open = double(open) / double(env.size());
  return g;
}

TEST(PaperBlades, GateRunsAtTheBeatWithItsEdgeFromTheStart) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kPaperBlades, wetState(kPaperBlades, ",\"k1:Flutter\":0,\"k3:Sway\":0"))) << rig.err;
    Signal in = sine(rig.sr, 12, 440, 0.5f);
    rig.play(in, 4.0);
    Gate a = measureGate(rig, 1.5, 3.5);
    std::printf("[measured] Paper Blades gate: %.3f Hz, min/max %.3f, open %.1f %% of each period\n", a.rate, a.ratio,
                100 * a.open);
    EXPECT_NEAR(a.rate, 4.0, 0.02);
    EXPECT_NEAR(a.ratio, 0.2, 0.01);
    // A tanh edge of k 8 holds the gate within 10 % of full for 46 % of
    // each period; the plain sine (no curve) would hold it for 23 %.
    EXPECT_GE(a.open, 0.40);

    // Edge away and back: the same gate.
    rig.cc("k2:Edge", 1.0);
    rig.idle(0.3);
    rig.cc("k2:Edge", 0.5);
    rig.clearOutput();
    rig.play(in, 3.0);
    Gate b = measureGate(rig, 0.5, 2.5);
    std::printf("[measured] Paper Blades gate after Edge away and back: %.3f Hz, min/max %.3f, open %.1f %%\n", b.rate,
                b.ratio, 100 * b.open);
    EXPECT_NEAR(b.rate, a.rate, 0.02);
    EXPECT_NEAR(b.ratio, a.ratio, 0.01);
    EXPECT_NEAR(b.open, a.open, 0.02);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

// A grab on the blades at angle a0 and radius 40, then moves by step
// radians each, several moves per frame (as fast as the kit measures).
void flick(Rig& rig, double a0, double step, int moves) {
  auto at = [](double a) { return std::make_pair(float(kCx + 40 * std::cos(a)), float(kCy + 40 * std::sin(a))); };
  auto p = at(a0);
  rig.pointer("pointerdown", p.first, p.second, 1);
  double a = a0;
  for (int i = 0; i < moves; i++) {
    a += step;
    p = at(a);
    rig.pointer("pointermove", p.first, p.second, 1);
    if (i % 2 == 1) rig.step();
  }
  rig.pointer("pointerup", p.first, p.second, 0);
}

TEST(PaperBlades, FlicksNeitherReverseTheFanNorPassSixtyHertz) {
  onPageThread([] {
    Rig rig;
    // Seven blades at 1/32: 2.29 turns per second, a 16 Hz chop.
    ASSERT_TRUE(rig.bootProbed(kPaperBlades, "{\"k4:Blades\":7,\"s6:Speed\":\"1/32\"}")) << rig.err;
    rig.idle(0.5);
    std::vector<double> rates;
    for (const Glide& g : rig.glides("frequency", 0.05)) rates.push_back(g.value);
    ASSERT_FALSE(rates.empty());
    EXPECT_NEAR(rates.back(), 16.0, 1e-9);

    flick(rig, 0, M_PI / 3, 24);   // hard forward
    rig.idle(6);                   // dies away
    flick(rig, 0, -M_PI / 3, 24);  // hard backward
    rig.idle(8);
    for (const Glide& g : rig.glides("frequency", 0.05)) rates.push_back(g.value);
    double lo = *std::min_element(rates.begin(), rates.end());
    double hi = *std::max_element(rates.begin(), rates.end());
    std::printf("[measured] Paper Blades flicks: chop rate %.4f .. %.4f Hz (base 16 Hz), settles at %.4f Hz\n", lo, hi,
                rates.back());
    EXPECT_NEAR(hi, 60.0, 1e-9);
    EXPECT_GE(lo, 0.05 * 16.0 - 1e-9);
    EXPECT_LT(lo, 0.06 * 16.0);
    EXPECT_NEAR(rates.back(), 16.0, 1e-9);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

TEST(PaperBlades, BaseStepsTheSpeedWithoutStoringIt) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kPaperBlades)) << rig.err;
    rig.cc("s6:Speed", 1.0);  // "Free": 6 passes per second
    rig.idle(0.5);
    EXPECT_NE(rig.state().find("\"s6:Speed\":\"Free\""), std::string::npos) << rig.state();
    rig.glides();
    const float baseY = kCy + 1.12f * kR + 4;
    rig.tap(kCx, baseY);
    EXPECT_EQ(controlText(rig, "s6:Speed"), "1/8");
    std::vector<Glide> g = rig.glides("frequency", 0.05);
    ASSERT_FALSE(g.empty());
    EXPECT_NEAR(g.back().value, 4.0, 1e-9);
    // The five synced speeds in turn, never "Free".
    const char* next[] = {"1/8T", "1/16", "1/32", "1/4", "1/8", "1/8T"};
    for (const char* want : next) {
      rig.tap(kCx, baseY);
      EXPECT_EQ(controlText(rig, "s6:Speed"), want);
    }
    rig.idle(0.6);
    EXPECT_NE(rig.state().find("\"s6:Speed\":\"Free\""), std::string::npos) << rig.state();
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

// The exact screen-alt pixels in the box below and right of the hub, where
// the ribbon flutters.
size_t ribbonPixels(Rig& rig) {
  Shot s = rig.screen();
  uint32_t alt = argb(rig.colour("screen-alt"));
  size_t n = 0;
  int x0 = int(2 * (kCx + 0.25f * kR)), x1 = int(2 * (kCx + 1.3f * kR));
  int y0 = int(2 * (kCy + 0.3f * kR)), y1 = std::min(s.h, int(2 * (kCy + 0.8f * kR)));
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1 && x < s.w; x++) n += s.px[size_t(y) * size_t(s.w) + size_t(x)] == alt;
  return n;
}

TEST(PaperBlades, RibbonAfterAMinuteOfInput) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kPaperBlades)) << rig.err;
    Signal in = sine(rig.sr, 62, 440, 0.3f);
    rig.play(in, 58.0);
    size_t before = ribbonPixels(rig);
    rig.clearOutput();
    rig.play(in, 4.0);
    size_t after = ribbonPixels(rig);
    std::printf("[measured] Paper Blades ribbon pixels: %zu at 58 s, %zu at 62 s\n", before, after);
    EXPECT_EQ(before, 0u);
    EXPECT_GT(after, 20u);
  });
}

}  // namespace
}  // namespace qvtest
