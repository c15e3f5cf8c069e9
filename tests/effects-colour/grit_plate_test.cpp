// Grit Plate: the heat curve shapes a tone into harmonics that grow where
// the plate is heated, and silence stays silent (the noise follower's
// rectifier reads exactly 0 for an input of 0).
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-colour/Colour.h"

namespace qvtest {
namespace {

// The summed amplitude of harmonics 2..9 of f0 relative to the fundamental.
double harmonicShare(const Rig& rig, double f0, double t0, double t1) {
  double h = 0;
  for (int k = 2; k <= 9; k++) h += band(rig.outL, rig.sr, k * f0, t0, t1);
  return h / band(rig.outL, rig.sr, f0, t0, t1);
}

// Strips 8..13 are where a tone at -6 dBFS reaches through the pre gain
// (0.5 * 1.42 = 0.71 of full scale, strip 14); heating them steepens that
// part of the curve and the harmonics rise.
TEST(GritPlate, HeatingTheStripsTheToneReachesRaisesItsHarmonics) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kGritPlate, wetState(kGritPlate, ",\"k2:Cool\":0"))) << rig.err;
    Signal tone = sine(rig.sr, 6, 100, 0.5f);
    rig.play(tone, 1.5);
    double before = harmonicShare(rig, 100, 1.0, 1.5);
    double h2 = band(rig.outL, rig.sr, 200, 1.0, 1.5), h3 = band(rig.outL, rig.sr, 300, 1.0, 1.5);
    for (int i = 8; i <= 13; i++) {
      float x = float((i + 0.5) / 20 * 500);
      rig.pointer("pointerdown", x, 10, 1);
      rig.step(&tone);
      rig.pointer("pointerup", x, 10, 0);
      rig.step(&tone);
    }
    rig.clearOutput();
    rig.play(tone, 1.0);
    double after = harmonicShare(rig, 100, 0.5, 1.0);
    std::printf(
        "[measured] Grit Plate 100 Hz at -6 dBFS: H2 %.4f H3 %.4f; harmonics/fundamental %.4f, after heating "
        "strips 8-13 %.4f\n",
        h2, h3, before, after);
    EXPECT_GT(before, 0.01);
    EXPECT_GT(after, 1.5 * before);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

// With a 256-point rectifier silence read 1/255 and opened the grit gate
// to about -73 dBFS of hiss; now ten seconds of silence stay below -90.
TEST(GritPlate, TenSecondsOfSilenceStayBelowMinus90) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kGritPlate, wetState(kGritPlate, ",\"k1:Salt\":1"))) << rig.err;
    rig.idle(10);
    double peak = std::max(level(rig.outL, rig.sr, 0.5, 10), level(rig.outR, rig.sr, 0.5, 10));
    std::printf("[measured] Grit Plate 10 s of silence at Salt 1: peak %.2e (%.1f dBFS)\n", peak, dB(peak));
    EXPECT_LT(dB(peak), -90);
  });
}

// The heats are kept as whole numbers 0..99; loading takes the first
// twenty entries, clamped, non-numbers as 0, and the plate sounds of them:
// heat on the quiet strips makes the curve steep near 0 and flat after, a
// hard clip, while a cold plate is a soft one.
TEST(GritPlate, KeptHeatsLoadClampedAndSound) {
  const std::string hotQuiet = ",\"$keep\":\"[[500,500,500,500,\\\"x\\\",-3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,77]]\"";
  const std::string cold = ",\"$keep\":\"[[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]]\"";
  const std::string bad = ",\"$keep\":\"[{\\\"a\\\":1}]\"";
  onPageThread([&] {
    double share[3];
    const std::string states[3] = {cold, hotQuiet, bad};
    for (int k = 0; k < 3; k++) {
      Rig r;
      ASSERT_TRUE(r.bootProbed(kGritPlate, wetState(kGritPlate, states[k]))) << r.err;
      r.run("__m._flush()");
      std::string kept = r.run("JSON.parse(__qvState['$keep'])[0].join(',')");
      std::printf("[measured] Grit Plate kept heats after loading state %d: %s\n", k, kept.c_str());
      if (k == 1) {
        EXPECT_EQ(kept, "99,99,99,99,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
      } else if (k == 2) {
        EXPECT_EQ(kept, "0,0,0,0,0,0,0,0,0,9,21,33,45,42,30,19,7,0,0,0");
      }
      r.play(sine(r.sr, 2, 100, 0.5f), 2);
      share[k] = harmonicShare(r, 100, 1.4, 2);
      for (const std::string& l : r.lines) ADD_FAILURE() << l;
    }
    std::printf(
        "[measured] Grit Plate harmonics/fundamental: cold plate %.4f, quiet strips at 99 %.4f, malformed "
        "keep (default plate) %.4f\n",
        share[0], share[1], share[2]);
    EXPECT_GT(share[1], 1.5 * share[0]);
    EXPECT_LT(share[2], share[0]);  // the warm default patch softens the loud end
  });
}

// The screen's waveform is the output's newest 64 samples, the sound now
// playing. It was the oldest 64 of the analyser's 2048, about 42 ms old.
TEST(GritPlate, TheWaveformShowsTheNewestSamples) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kGritPlate)) << rig.err;
    EXPECT_EQ(drawnWaveStart(rig, kGritPlate, "outWave", 2048, 64), 2048 - 64);
  });
}

}  // namespace
}  // namespace qvtest
