// Concrete Flight: five band-passes at the seeded landings' pitches (in key
// and not), a flutter delay as long as the path through them, a loop that
// cannot run away even with every landing on one pitch, no burst at boot,
// and the grit curve in place from the boot.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-colour/Colour.h"

namespace qvtest {
namespace {

// Within a quarter semitone: the measured spectrum of noise through the
// bands is read on an eighth-semitone grid.
void expectPeaks(const Rig& rig, const char* what, const std::vector<double>& want) {
  std::vector<float> s = both(rig);
  std::vector<double> got = peaks(s, rig.sr, 1.0, 6.0, 100, 3200, int(want.size()));
  std::string text;
  for (double f : got) text += std::to_string(f).substr(0, 7) + " ";
  std::printf("[measured] Concrete Flight %s: peaks at %s Hz\n", what, text.c_str());
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i] / want[i], 1.0, 0.015) << what << " peak " << i;
}

TEST(ConcreteFlight, SeededLandingsRingAtTheirPitches) {
  onPageThread([] {
    Signal in = noise(48000, 6, 0.1f);
    {
      Rig rig;
      ASSERT_TRUE(rig.bootProbed(kConcreteFlight, wetState(kConcreteFlight, ",\"k1:Flutter\":0"))) << rig.err;
      rig.play(in, 6);
      expectPeaks(rig, "In Key", {138.6, 277.2, 740.0, 1244.5, 2489.0});
    }
    {
      Rig rig;
      ASSERT_TRUE(rig.bootProbed(kConcreteFlight, wetState(kConcreteFlight, ",\"k1:Flutter\":0,\"t5:In Key\":false")))
          << rig.err;
      rig.play(in, 6);
      expectPeaks(rig, "In Key off", {148.4, 298.7, 710.1, 1320.9, 2588.9});
    }
  });
}

// The screen reports the flutter delay as metres at 343 m/s: round(343 *
// (0.012 + 0.09 * pathLen)) is 35 for the seeded landings.
TEST(ConcreteFlight, PathOfTheSeededLandingsIs35Metres) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kConcreteFlight)) << rig.err;
    rig.cc("k0:Concrete", 0.6);
    std::vector<Glide> wall = rig.glides("delayTime", 0.1);
    ASSERT_FALSE(wall.empty());
    double metres = 343 * wall.back().value;
    std::printf("[measured] Concrete Flight wall delay %.4f s: path %.1f m\n", wall.back().value, metres);
    EXPECT_EQ(std::lround(metres), 35);
  });
}

// The peak of the wet output in windows of win seconds.
std::vector<double> peakRun(const Rig& rig, double t0, double t1, double win) {
  std::vector<float> s = both(rig);
  std::vector<double> out;
  for (double t = t0; t + win <= t1 + 1e-9; t += win) out.push_back(level(s, rig.sr, t, t + win));
  return out;
}

// Five landings stacked on one pitch at the top, Flutter 1: once the loop
// gain was 0.45 * 0.9125 * 5 per pass and grew without bound. The return is
// now held to 0.5 over the summed gains, so the output stays at the level
// the input sets, from the boot on, and dies away when the input stops.
TEST(ConcreteFlight, StackedLandingsAtFullFlutterStayBounded) {
  const std::string stacked =
      ",\"k1:Flutter\":1,\"$keep\":\"[[[0.5,0.95],[0.5,0.95],[0.5,0.95],[0.5,0.95],[0.5,0.95]]]\"";
  onPageThread([&] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kConcreteFlight, wetState(kConcreteFlight, stacked))) << rig.err;
    Signal in = noise(rig.sr, 30, 0.1f);
    rig.play(in, 30);
    rig.idle(4);
    std::vector<double> run = peakRun(rig, 0, 30, 0.5);
    double steady = 0;
    for (size_t i = 20; i < run.size(); i++) steady = std::max(steady, run[i]);
    double first = *std::max_element(run.begin(), run.begin() + 4);
    double last = std::max(level(rig.outL, rig.sr, 32, 34), level(rig.outR, rig.sr, 32, 34));
    std::printf(
        "[measured] Concrete Flight stacked at Flutter 1: steady peak %.4f, first 2 s %.4f (%.2fx), "
        "2 s after the input stops %.2e\n",
        steady, first, first / steady, last);
    EXPECT_LT(steady, 1.0);
    EXPECT_LE(first, 4 * steady);
    EXPECT_LT(last, 1e-3 * steady);
  });
}

// The return gain (fb) of the last apply(): of the two gains that glide
// with a time constant of 0.05 s, fb goes first, then makeup.
double returnGain(Rig& rig) {
  std::vector<Glide> g = rig.glides("gain", 0.05);
  return g.size() >= 2 ? g[g.size() - 2].value : -1;
}

// Flutter keeps its whole range with the seeded landings, whose bands lie
// apart: the return is 0.45 * Flutter. It was capped at 0.5 over the sum of
// all five landing gains (0.1507 from Flutter 0.335 up), although only
// landings that share a band can make the loop run away. Stacked on one
// pitch, the five still hold it to 0.5 / (5 * 0.9125).
TEST(ConcreteFlight, FlutterKeepsItsRangeWhereTheLandingsLieApart) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kConcreteFlight)) << rig.err;
    const struct { double flutter, want; } cases[] = {{0.5, 0.225}, {0.75, 0.3375}, {1.0, 0.45}};
    for (const auto& c : cases) {
      rig.cc("k1:Flutter", c.flutter);
      double got = returnGain(rig);
      std::printf("[measured] Concrete Flight seeded landings, Flutter %.2f: return %.4f\n", c.flutter, got);
      EXPECT_NEAR(got, c.want, 1e-6) << c.flutter;
    }
    Rig stacked;
    ASSERT_TRUE(stacked.bootProbed(
        kConcreteFlight, "{\"k1:Flutter\":1,\"$keep\":\"[[[0.5,0.95],[0.5,0.95],[0.5,0.95],[0.5,0.95],[0.5,0.95]]]\"}"))
        << stacked.err;
    stacked.cc("k0:Concrete", 0.55);
    double got = returnGain(stacked);
    std::printf("[measured] Concrete Flight stacked landings, Flutter 1: return %.4f\n", got);
    EXPECT_NEAR(got, 0.5 / (5 * 0.9125), 1e-6);
  });
}

// With the seeded landings at full Flutter and the sharpest bands, the loop
// holds a steady level while noise comes in and dies away when it stops.
TEST(ConcreteFlight, SeededLandingsAtFullFlutterStayBounded) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kConcreteFlight, wetState(kConcreteFlight, ",\"k1:Flutter\":1,\"k0:Concrete\":1"))) << rig.err;
    rig.play(noise(rig.sr, 12, 0.1f), 12);
    rig.idle(3);
    std::vector<double> run = peakRun(rig, 0, 12, 0.5);
    double early = *std::max_element(run.begin() + 4, run.begin() + 12);
    double late = *std::max_element(run.begin() + 16, run.end());
    double after = std::max(level(rig.outL, rig.sr, 14, 15), level(rig.outR, rig.sr, 14, 15));
    std::printf(
        "[measured] Concrete Flight seeded at Flutter 1, Concrete 1: peak %.4f (2..6 s), %.4f (8..12 s), "
        "%.2e 2 s after the input stops\n",
        early, late, after);
    EXPECT_LT(late, 1.0);
    EXPECT_LT(late, 1.5 * early);
    EXPECT_LT(after, 1e-3 * late);
  });
}

// At boot the loop gain was about 4.5 a quantum until the first glides
// arrived; with the return starting closed and the landing gains at their
// targets the first two seconds stay near the steady level, for every
// Flutter setting.
TEST(ConcreteFlight, NoBurstAtBoot) {
  onPageThread([] {
    // The default, and two landings at full Flutter (the return at 0.45).
    for (const char* more : {"", ",\"k1:Flutter\":1,\"k4:Landings\":2"}) {
      Rig rig;
      ASSERT_TRUE(rig.boot(kConcreteFlight, wetState(kConcreteFlight, more))) << rig.err;
      rig.play(noise(rig.sr, 6, 0.1f), 6);
      std::vector<double> run = peakRun(rig, 0, 6, 0.25);
      double steady = *std::max_element(run.begin() + 12, run.end());
      double first = *std::max_element(run.begin(), run.begin() + 8);
      std::printf("[measured] Concrete Flight boot {%s}: first 2 s peak %.4f, steady %.4f (%.2fx)\n", more, first,
                  steady, first / steady);
      EXPECT_LE(first, 4 * steady) << more;
    }
  });
}

// The grit curve is built at boot: at the default Grit the wet level equals
// the level after the knob is set to (almost) the same value; without the
// curve the pre-drive was 8.2 dB low.
TEST(ConcreteFlight, GritCurveInPlaceFromTheBoot) {
  onPageThread([] {
    double r[2];
    const std::string states[2] = {wetState(kConcreteFlight), wetState(kConcreteFlight, ",\"k2:Grit\":0.2501")};
    for (int k = 0; k < 2; k++) {
      Rig rig;
      ASSERT_TRUE(rig.boot(kConcreteFlight, states[k])) << rig.err;
      rig.play(noise(rig.sr, 3, 0.05f), 3);
      std::vector<float> s = both(rig);
      r[k] = rms(s, rig.sr, 1, 3);
    }
    std::printf("[measured] Concrete Flight wet rms: default Grit %.5f, Grit set %.5f\n", r[0], r[1]);
    EXPECT_NEAR(r[0] / r[1], 1.0, 0.03);
  });
}

}  // namespace
}  // namespace qvtest
