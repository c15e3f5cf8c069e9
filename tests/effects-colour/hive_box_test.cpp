// Hive Box: six strings at the chord's pitches, never above the highest
// pitch whose period fills one render quantum, the panic after a loud hit
// with its three aftershocks, and a held string that stops ringing.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "tests/effects-colour/Colour.h"

namespace qvtest {
namespace {

// The decay time to -60 dB of the component at freq, from a line fitted to
// its level in dB over windows of 0.1 s from t0 to t1.
double t60(const std::vector<float>& x, double sr, double freq, double t0, double t1) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 0;
  for (double t = t0; t + 0.1 <= t1 + 1e-9; t += 0.1, n++) {
    double y = dB(hannBand(x, sr, freq, t, t + 0.1));
    sx += t;
    sy += y;
    sxx += t * t;
    sxy += t * y;
  }
  double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return -60 / slope;
}

// The strings' tuning and feedback, heard with the bees still (Buzz 0): the
// sawtooth on the delay times at the default Buzz scrambles the 61.7 and
// 155.6 Hz strings' phase every pass, so their peaks sink into the rattle.
// The lowpass in each loop adds its own delay, so the upper strings sound
// up to a quarter semitone flat of their delay's pitch.
TEST(HiveBox, ImpulseRingsTheOpenChord) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kHiveBox, wetState(kHiveBox, ",\"k1:Buzz\":0"))) << rig.err;
    rig.play(impulse(rig.sr, 4, 1.0, 0.5f), 4);
    std::vector<float> s = both(rig);
    double decay = t60(s, rig.sr, 61.74, 1.2, 2.4);
    std::printf("[measured] Hive Box impulse, Buzz 0: T60 at 61.7 Hz %.2f s; peaks at", decay);
    for (double want : {61.7, 103.8, 155.6, 207.7, 277.2}) {
      NearPeak p = peakNear(s, rig.sr, want, 1.0, 3.0);
      std::printf(" %.1f (x%.0f)", p.freq, p.prominence);
      EXPECT_NEAR(p.freq / want, 1.0, 0.016) << want;
      EXPECT_GT(p.prominence, 4) << want;
    }
    std::printf(" Hz\n");
    EXPECT_NEAR(decay, 1.1, 0.2);
  });
}

// Every scale and chord, at both rates: every string's delay is at least
// one quantum (the pitch at most sampleRate / 128 * 0.96).
TEST(HiveBox, NoStringAboveTheQuantumBound) {
  onPageThread([] {
    for (double sr : {44100.0, 48000.0}) {
      Rig rig(sr);
      ASSERT_TRUE(rig.bootProbed(kHiveBox)) << rig.err;
      int scales = int(rig.num("__m.scaleNames.length"));
      double shortest = 1;
      std::set<double> seen;
      for (int s = 0; s < scales; s++) {
        rig.cc("s5:Scale", scales > 1 ? double(s) / (scales - 1) : 0);
        for (int c = 0; c < 4; c++) {
          rig.cc("s4:Chord", c / 3.0);
          for (const Glide& g : rig.glides("delayTime", 0.02)) {
            shortest = std::min(shortest, g.value);
            seen.insert(std::round(1 / g.value * 10) / 10);
          }
        }
      }
      double maxHz = sr / 128 * 0.96;
      std::printf(
          "[measured] Hive Box at %.0f Hz, %d scales x 4 chords: highest string %.1f Hz (bound %.1f), %zu "
          "distinct pitches\n",
          sr, scales, 1 / shortest, maxHz, seen.size());
      EXPECT_GE(shortest, 1 / maxHz - 1e-12);
      EXPECT_GT(seen.size(), 20u);
      for (const std::string& l : rig.lines) ADD_FAILURE() << l;
    }
  });
}

// Marks every run of the swarm's 80 ms timer in the glide record as a
// "tick" entry, so a test can count ticks between glides whatever the
// machine's load did to the timers.
const char* const kTickProbe = R"js((function () {
  const define = QV.define;
  QV.define = function tickedDefine(d) {
    const build = d.build;
    d.build = function tickedBuild(m) {
      const every = m.every;
      m.every = function tickedEvery(s, fn) {
        if (s !== 0.08) return every(s, fn);
        return every(s, function counted() {
          fn();
          (globalThis.__glides || []).push(['tick', 0, 0, m.ac.currentTime]);
        });
      };
      return build(m);
    };
    return define(d);
  };
})();
)js";

// A loud onset: panic 1, decaying by 10 % every 80 ms, with aftershocks at
// 0.61, 0.43 and 0.25, seen in the bee's frequency (205 + 90 * panic Hz at
// the default Swarm), and no new panic while the onset holds.
TEST(HiveBox, LoudOnsetPanicsWithThreeAftershocks) {
  onPageThread([] {
    Rig rig;
    rig.cacheEffect(kHiveBox.file,
                    std::string(kTickProbe) + kGlideProbe + readAny(std::string("public/effects/fx/") + kHiveBox.file));
    ASSERT_TRUE(rig.boot(kHiveBox)) << rig.err;
    rig.idle(0.5);
    rig.glides();
    rig.play(onset(rig.sr, 6, 0.2, 5.5), 6);
    std::vector<double> panic;
    std::vector<int> ticks;  // swarm ticks before each glide
    int counted = 0;
    for (const Glide& g : rig.glides()) {
      if (g.param == "tick") {
        counted++;
      } else if (g.param == "frequency" && std::fabs(g.tau - 0.1) < 1e-9) {
        panic.push_back((g.value - 205) / 90);
        ticks.push_back(counted);
      }
    }
    ASSERT_FALSE(panic.empty());
    EXPECT_NEAR(panic[0], 1.0, 1e-9);
    std::vector<double> jumps;
    size_t second = 0;
    for (size_t i = 1; i < panic.size(); i++) {
      if (panic[i] > panic[i - 1] + 0.05) {
        jumps.push_back(panic[i]);
        second = i;
      }
    }
    std::printf("[measured] Hive Box loud onset: panic 1 then %zu glides, aftershocks at", panic.size());
    for (double j : jumps) std::printf(" %.3f", j);
    std::printf("; last %.3f\n", panic.back());
    ASSERT_EQ(jumps.size(), 2u);
    EXPECT_NEAR(jumps[0], 0.61, 1e-9);
    EXPECT_NEAR(jumps[1], 0.43, 1e-9);
    EXPECT_EQ(panic.back(), 0);
    // The third aftershock lifts panic from 0.2285 to 0.25, a step too small
    // to send; it shows as the time to rest: 6 ticks down to 0.25, then 29
    // to 0.012, 35 ticks after the second (34 without it).
    int rest = ticks.back() - ticks[second];
    std::printf("[measured] Hive Box from the 0.43 aftershock to rest: %d ticks\n", rest);
    EXPECT_EQ(rest, 35);
  });
}

// While panic is above 0.2 the screen says so: the bottom right corner's
// picture changes from "IN TUNE: YES" to "BEES: UPSET" and back.
TEST(HiveBox, UpsetBeesAreShown) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kHiveBox)) << rig.err;
    rig.idle(0.5);
    auto corner = [&rig]() {
      Shot s = rig.screen();
      Shot c;
      c.w = s.w / 4;
      c.h = s.h / 8;
      for (int y = s.h - c.h; y < s.h; y++)
        for (int x = s.w - c.w; x < s.w; x++) c.px.push_back(s.px[size_t(y) * size_t(s.w) + size_t(x)]);
      return c;
    };
    Shot calm = corner();
    rig.play(onset(rig.sr, 0.3, 0.1, 0.2), 0.3);
    Shot upset = corner();
    rig.idle(6);
    Shot after = corner();
    std::printf("[measured] Hive Box corner text: calm vs upset differ %.3f, calm vs later %.3f\n",
                difference(calm, upset), difference(calm, after));
    EXPECT_GT(difference(calm, upset), 0.01);
    EXPECT_EQ(difference(calm, after), 0);
  });
}

// A press on the lowest string holds it (feedback 0.2): its ring falls by
// 60 dB within 0.15 s, while in the same run without the press it rings on.
TEST(HiveBox, HeldStringStopsWithinAFewPeriods) {
  onPageThread([] {
    double at[2], before[2];
    for (int press = 0; press < 2; press++) {
      Rig rig;
      ASSERT_TRUE(rig.boot(kHiveBox, wetState(kHiveBox, ",\"k1:Buzz\":0"))) << rig.err;
      Signal in = impulse(rig.sr, 3, 0.5, 0.5f);
      rig.play(in, 1.0);
      double pressAt = rig.seconds();
      if (press) rig.pointer("pointerdown", 250, 0.2f * 140, 1);
      rig.play(in, 1.0);
      std::vector<float> s = both(rig);
      before[press] = hannBand(s, rig.sr, 61.74, pressAt - 0.3, pressAt);
      at[press] = hannBand(s, rig.sr, 61.74, pressAt + 0.15, pressAt + 0.45);
    }
    std::printf(
        "[measured] Hive Box 61.7 Hz string from 0.15 s after the press: held %.1f dB down, free %.1f dB "
        "down\n",
        dB(before[1] / at[1]), dB(before[0] / at[0]));
    EXPECT_GT(dB(before[1] / at[1]), 60);
    EXPECT_LT(dB(before[0] / at[0]), 30);
  });
}

}  // namespace
}  // namespace qvtest
