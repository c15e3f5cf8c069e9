// Late Ear: the delay of each side measured with impulses in one channel,
// the away hand, and the fatigue that ends at exhausted until a coffee.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-motion/Motion.h"

namespace qvtest {
namespace {

// Impulses of 1 in one channel only, every 0.25 s from 1 s.
Signal oneSide(double sr, double seconds, bool left) {
  Signal s = silence(sr, seconds);
  for (double t = 1; t < seconds - 0.25; t += 0.25) (left ? s.L : s.R)[size_t(t * sr)] = 1.f;
  return s;
}

struct Spread {
  double lo = 1e9, hi = 0;
  double mid() const { return 0.5 * (lo + hi); }
  double half() const { return 0.5 * (hi - lo); }
};

// The arrival of each impulse on its own side, in ms after it.
Spread arrivalsOf(const Rig& rig, bool left, double seconds) {
  const std::vector<float>& out = left ? rig.outL : rig.outR;
  Spread s;
  for (double t = 1; t < seconds - 0.25; t += 0.25) {
    double at = double(size_t(t * rig.sr)) / rig.sr;
    double a = arrival(out, rig.sr, at + 0.001, 0.25, at + 0.2);
    if (a < 0) continue;
    s.lo = std::min(s.lo, 1000 * (a - at));
    s.hi = std::max(s.hi, 1000 * (a - at));
  }
  return s;
}

TEST(LateEar, EachSideArrivesAtItsOwnDriftingDelay) {
  onPageThread([] {
    const double depth = 0.0004 + 0.0042 * 0.4;  // Beat 0.4, in s
    struct Case {
      const char* what;
      bool left;
      double hours01;  // Hours knob, normalised; < 0 leaves it
      double centre, half;
    } cases[] = {
        {"left", true, -1, 12, 1000 * depth},
        {"right", false, -1, 33.25, 920 * depth},
        {"right at 11.75 h", false, 1.0, 95.2, 920 * depth},
    };
    for (const Case& c : cases) {
      Rig rig;
      ASSERT_TRUE(rig.boot(kLateEar, wetState(kLateEar))) << rig.err;
      if (c.hours01 >= 0) rig.cc("k0:Hours", c.hours01);
      rig.idle(1);
      rig.clearOutput();
      Signal in = oneSide(rig.sr, 10, c.left);
      rig.play(in, 10);
      Spread s = arrivalsOf(rig, c.left, 10);
      // The other side stays quiet until the leak comes round.
      const std::vector<float>& other = c.left ? rig.outR : rig.outL;
      double cross = level(other, rig.sr, 1, 1 + 0.001 * (c.centre - c.half - 0.5));
      std::printf(
          "[measured] Late Ear %s: %.2f .. %.2f ms (centre %.2f, swing +-%.2f; expected %.2f +-%.2f); "
          "other side before it %.4f\n",
          c.what, s.lo, s.hi, s.mid(), s.half(), c.centre, c.half, cross);
      EXPECT_NEAR(s.mid(), c.centre, 0.15) << c.what;
      EXPECT_NEAR(s.half(), c.half, 0.2) << c.what;
      EXPECT_LT(cross, 1e-3) << c.what;
      for (const std::string& l : rig.lines) ADD_FAILURE() << l;
    }
  });
}

TEST(LateEar, TheAwayHandSetsHoursWithoutStoringThem) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kLateEar, wetState(kLateEar))) << rig.err;
    // Straight below the away clock's centre (360, 65.8): six o'clock.
    rig.pointer("pointerdown", 360, 110, 1);
    rig.step();
    rig.pointer("pointerup", 360, 110, 0);
    rig.idle(1);
    EXPECT_EQ(controlText(rig, "k0:Hours"), "+6.00 h");
    EXPECT_EQ(rig.state().find("k0:Hours"), std::string::npos) << rig.state();
    rig.clearOutput();
    rig.play(oneSide(rig.sr, 6, false), 6);
    Spread s = arrivalsOf(rig, false, 6);
    std::printf("[measured] Late Ear away hand at 6 h: right side centred at %.2f ms\n", s.mid());
    EXPECT_NEAR(s.mid(), 12 + 85.0 * 6 / 12, 0.15);
  });
}

TEST(LateEar, FatigueEndsAtExhaustedAndCoffeeWakesIt) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kLateEar)) << rig.err;
    rig.seen(false);  // tiredness goes on while nobody looks
    const double rested = 0.11 + 1.3 * 0.45;
    Signal in = sine(rig.sr, 10, 200, 0.3f);
    std::vector<double> left;  // lfoL's targets; each apply sends lfoL then lfoR
    auto collect = [&] {
      std::vector<Glide> g = rig.glides("frequency", 0.2);
      for (size_t i = 0; i < g.size(); i += 2) left.push_back(g[i].value);
    };
    // Powered off, sound does not tire it.
    rig.idle(0.5);
    rig.glides();
    rig.power(false);
    rig.play(in, 10);
    rig.play(in, 10);
    rig.clearOutput();
    collect();
    EXPECT_TRUE(left.empty()) << left.size() << " drift changes while powered off";
    left.clear();
    rig.power(true);
    // Six minutes of sound, far past the four it takes to tire out.
    for (int i = 0; i < 36; i++) {
      rig.play(in, 10);
      rig.clearOutput();
      collect();
    }
    ASSERT_FALSE(left.empty());
    double slowest = *std::min_element(left.begin(), left.end());
    std::printf(
        "[measured] Late Ear after 360 s of sound: drift %.5f Hz (rested %.5f, %.3f of it), slowest sent %.5f\n",
        left.back(), rested, left.back() / rested, slowest);
    EXPECT_NEAR(left.back() / rested, 0.35, 1e-6);
    EXPECT_NEAR(slowest / rested, 0.35, 1e-6);
    // A coffee on the home side: rested at once.
    rig.tap(100, 70);
    collect();
    EXPECT_NEAR(left.back(), rested, 1e-9);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

}  // namespace
}  // namespace qvtest
