// Steam Lid: loud input closes the lid and the clock lets off steam every
// few bars; a knock rattles the weight; holding the lid vents by hand and
// the steam alone drives the whistle.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-colour/Colour.h"

namespace qvtest {
namespace {

// The mean level of the output between lo and hi Hz over t0..t1.
double bandLevel(const Rig& rig, double lo, double hi, double t0, double t1) {
  std::vector<float> s = both(rig);
  double sum = 0;
  int n = 0;
  for (double f = lo; f <= hi; f *= 1.1, n++) sum += bandAvg(s, rig.sr, f, t0, t1, 0.05);
  return n ? sum / n : 0;
}

// Moon 0.5, loud noise: the pressure closes the lid (the top of the sound
// falls against its middle, compared with the same noise played quietly),
// and at 4 Bars and 120 bpm the clock vents by 0.85 every 8 s and closes
// 0.25 s later.
TEST(SteamLid, LoudInputClosesTheLidAndTheClockVentsEveryFourBars) {
  onPageThread([] {
    double quietTilt;
    {
      Rig quiet;
      ASSERT_TRUE(quiet.boot(kSteamLid, wetState(kSteamLid, ",\"k3:Moon\":0.5"))) << quiet.err;
      quiet.play(noise(quiet.sr, 7, 0.02f), 7);
      quietTilt = bandLevel(quiet, 4000, 9000, 5, 7) / bandLevel(quiet, 200, 800, 5, 7);
    }
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kSteamLid, wetState(kSteamLid, ",\"k3:Moon\":0.5"))) << rig.err;
    rig.glides();
    rig.play(noise(rig.sr, 27, 0.8f), 27);
    double loudTilt = bandLevel(rig, 4000, 9000, 5, 7) / bandLevel(rig, 200, 800, 5, 7);
    std::vector<Glide> vents, closes;
    for (const Glide& g : rig.glides("gain")) {
      if (std::fabs(g.tau - 0.06) < 1e-9) vents.push_back(g);
      if (std::fabs(g.tau - 1.75) < 1e-9) closes.push_back(g);
    }
    std::printf(
        "[measured] Steam Lid 4-9 kHz against 200-800 Hz: quiet input %.4f, loud input %.4f (%+.1f dB); vents "
        "at",
        quietTilt, loudTilt, dB(loudTilt / quietTilt));
    for (const Glide& v : vents) std::printf(" %.3f (to %.4f)", v.at, v.value);
    std::printf(" s; closes at");
    for (const Glide& c : closes) std::printf(" %.3f", c.at);
    std::printf(" s\n");
    EXPECT_LT(dB(loudTilt / quietTilt), -6);
    ASSERT_GE(vents.size(), 3u);
    ASSERT_EQ(closes.size(), vents.size());
    for (size_t i = 0; i < vents.size(); i++) {
      EXPECT_NEAR(vents[i].value, 1 - 0.97 * 0.85, 1e-9);
      EXPECT_NEAR(closes[i].at - vents[i].at, 0.25, 1e-6);
      if (i) {
        EXPECT_NEAR(vents[i].at - vents[i - 1].at, 8.0, 1e-3);
      }
    }
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

// "1 Bar" at 120 bpm vents every 2 s, each for 0.25 s.
TEST(SteamLid, OneBarVentsEveryTwoSeconds) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kSteamLid, wetState(kSteamLid, ",\"k3:Moon\":0.5,\"s5:Vent\":\"1 Bar\""))) << rig.err;
    rig.glides();
    rig.play(noise(rig.sr, 9, 0.3f), 9);
    std::vector<double> at;
    for (const Glide& g : rig.glides("gain", 0.06)) at.push_back(g.at);
    std::printf("[measured] Steam Lid 1 Bar: vents at");
    for (double t : at) std::printf(" %.3f", t);
    std::printf(" s\n");
    ASSERT_GE(at.size(), 3u);
    for (size_t i = 1; i < at.size(); i++) EXPECT_NEAR(at[i] - at[i - 1], 2.0, 1e-3);
  });
}

// The level of the output in windows of 20 ms from t0 to t1, and how far it
// swings (largest over smallest).
double swing(const Rig& rig, double t0, double t1) {
  std::vector<float> s = both(rig);
  double lo = 1e9, hi = 0;
  for (double t = t0; t + 0.02 <= t1; t += 0.02) {
    double r = rms(s, rig.sr, t, t + 0.02);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  return hi / std::max(lo, 1e-12);
}

// Vent Off: no venting at all. A knock beside the pot jumps the weight: a
// 5 Hz tremolo on a quiet tone for about 0.3 s, then steady again.
TEST(SteamLid, VentOffAndAKnock) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kSteamLid, wetState(kSteamLid, ",\"k3:Moon\":0.5,\"s5:Vent\":\"Off\""))) << rig.err;
    Signal tone = sine(rig.sr, 40, 500, 0.05f);
    rig.play(tone, 2);
    rig.glides();  // the boot's own, the kit's wet side among them
    rig.pointer("pointerdown", 10, 130, 1);
    rig.step(&tone);
    rig.pointer("pointerup", 10, 130, 0);
    double knock = rig.seconds() - 2.0 / 60;
    for (int i = 0; i < 60 * 18; i++) rig.step(&tone);
    double during = swing(rig, knock, knock + 0.3);
    double after = swing(rig, knock + 1.0, knock + 2.0);
    std::printf("[measured] Steam Lid knock: level swings x%.2f in the first 0.3 s, x%.3f a second later\n", during,
                after);
    EXPECT_GT(during, 1.3);
    EXPECT_LT(after, 1.05);
    for (const Glide& g : rig.glides("gain", 0.06)) ADD_FAILURE() << "vent to " << g.value << " at " << g.at;
  });
}

// Holding the lid at its centre vents by 1: the steam's constant source adds
// 3 * whistle to the whistle's gain, so the band-pass (2750 Hz at Moon 0.5)
// sounds through the pot even with the valve shut.
TEST(SteamLid, HoldingTheLidWhistlesWithSteam) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kSteamLid, wetState(kSteamLid, ",\"k3:Moon\":0.5,\"s5:Vent\":\"Off\""))) << rig.err;
    Signal in = noise(rig.sr, 10, 0.05f);
    rig.play(in, 2);
    double t0 = rig.seconds();
    const float cx = 0.42f * 500, cy = 0.54f * 140;
    rig.pointer("pointerdown", cx, cy, 1);
    for (int i = 0; i < 60; i++) rig.step(&in);
    double t1 = rig.seconds();
    rig.pointer("pointerup", cx, cy, 0);
    for (int i = 0; i < 120; i++) rig.step(&in);
    std::vector<float> s = both(rig);
    double shut = bandAvg(s, rig.sr, 2750, t0 - 1, t0, 0.1);
    double held = bandAvg(s, rig.sr, 2750, t0 + 0.3, t1, 0.1);
    double closed = bandAvg(s, rig.sr, 2750, t1 + 1.0, t1 + 2.0, 0.1);
    std::printf("[measured] Steam Lid 2750 Hz: valve shut %.2e, lid held %.2e (%+.1f dB), released %.2e\n", shut, held,
                dB(held / shut), closed);
    EXPECT_GT(dB(held / shut), 6);
    EXPECT_LT(dB(closed / shut), 2);
    rig.run("__m._flush()");
    std::string kept = rig.run("__qvState['$keep']");
    std::printf("[measured] Steam Lid kept scorch marks: %s\n", kept.c_str());
    EXPECT_NE(kept.find("[["), std::string::npos);
  });
}

// Scorch marks load from the last 24 entries, finite numbers only.
TEST(SteamLid, ScorchMarksLoadTheLast24Numbers) {
  onPageThread([] {
    std::string list;
    for (int i = 0; i < 30; i++) list += std::to_string(i) + ",";
    list += "\\\"x\\\",null";
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kSteamLid, "{\"$keep\":\"[[" + list + "]]\"}")) << rig.err;
    rig.run("__m._flush()");
    std::string kept = rig.run("JSON.parse(__qvState['$keep'])[0].join(',')");
    EXPECT_EQ(kept, "8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29");
    Rig bad;
    ASSERT_TRUE(bad.bootProbed(kSteamLid, "{\"$keep\":\"[{\\\"a\\\":1}]\"}")) << bad.err;
    for (const std::string& l : bad.lines) ADD_FAILURE() << l;
  });
}

}  // namespace
}  // namespace qvtest
