// Ivy Creep: seven narrow bands on the key's notes, vines that grow louder
// while the page is on as the dry path darkens, pruning and grafting on the
// screen, and the kept heights.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-colour/Colour.h"

namespace qvtest {
namespace {

const double kVines[] = {246.9, 415.3, 622.3, 740.0, 1108.7, 1661.2, 2960.0};

TEST(IvyCreep, NoiseSoundsTheSevenVines) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kIvyCreep, wetState(kIvyCreep))) << rig.err;
    rig.play(noise(rig.sr, 5, 0.1f), 5);
    std::vector<float> s = both(rig);
    std::printf("[measured] Ivy Creep noise: peaks at");
    for (double want : kVines) {
      NearPeak p = peakNear(s, rig.sr, want, 1.0, 5.0);
      std::printf(" %.1f (x%.1f)", p.freq, p.prominence);
      EXPECT_NEAR(p.freq / want, 1.0, 0.008) << want;
      EXPECT_GT(p.prominence, 2) << want;
    }
    std::printf(" Hz\n");
  });
}

// The mean level of the seven vine bands, and of the dry path's top (8 to
// 12 kHz, where no vine sounds), over t0..t1.
struct Heard {
  double vines = 0, top = 0;
};
Heard heard(const Rig& rig, double t0, double t1) {
  std::vector<float> s = both(rig);
  Heard h;
  for (double f : kVines) h.vines += bandAvg(s, rig.sr, f, t0, t1, 0.5) / 7;
  for (double f = 8000; f <= 12000; f += 500) h.top += bandAvg(s, rig.sr, f, t0, t1, 0.05) / 9;
  return h;
}

// A minute powered: every vine climbs (0.006 * Grow * vigor a second), so
// the bands get louder while the shade closes the dry path's lowpass.
TEST(IvyCreep, AMinutePoweredGrowsLouderVinesAndADarkerDryPath) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kIvyCreep, wetState(kIvyCreep, ",\"k0:Grow\":1"))) << rig.err;
    rig.play(noise(rig.sr, 62, 0.1f), 62);
    Heard first = heard(rig, 1, 5);
    Heard last = heard(rig, 57, 61);
    std::vector<Glide> cut = rig.glides("frequency", 0.4);
    std::printf(
        "[measured] Ivy Creep a minute at Grow 1: vines %.5f -> %.5f (%+.1f dB), dry top %.5f -> %.5f "
        "(%+.1f dB); lowpass glided to %.0f Hz\n",
        first.vines, last.vines, dB(last.vines / first.vines), first.top, last.top, dB(last.top / first.top),
        cut.empty() ? 0.0 : cut.back().value);
    EXPECT_GT(dB(last.vines / first.vines), 2);
    EXPECT_LT(dB(last.top / first.top), -1);
    ASSERT_FALSE(cut.empty());
    EXPECT_LT(cut.back().value, cut.front().value);
  });
}

// Without power nothing grows: the vine gains stay where the boot put them
// but for the snail, which only eats while the page is on.
TEST(IvyCreep, NothingGrowsWhilePoweredOff) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kIvyCreep, wetState(kIvyCreep, ",\"k0:Grow\":1"))) << rig.err;
    rig.power(false);
    rig.idle(0.5);
    rig.glides();
    rig.idle(20);
    EXPECT_TRUE(rig.glides("gain", 0.4).empty());
  });
}

// A press low on a vine prunes it to that height, a press high above it
// grafts it up; the kept heights follow, and a malformed record is ignored.
TEST(IvyCreep, PruneAndGraftAndKeptHeights) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kIvyCreep, wetState(kIvyCreep, ",\"k0:Grow\":0"))) << rig.err;
    rig.idle(0.3);
    const float W = 500, H = 140;
    const float base = 0.8f * H, top = 0.18f * H;
    // Vine 1 pruned to 0.1 of the wall, vine 5 grafted to 0.9.
    auto at = [&](double h) { return float(base - h * (base - top)); };
    rig.glides();
    rig.pointer("pointerdown", W * 1.5f / 7, at(0.1), 1);
    rig.step();
    rig.pointer("pointerup", W * 1.5f / 7, at(0.1), 0);
    rig.pointer("pointerdown", W * 5.5f / 7, at(0.9), 1);
    rig.step();
    rig.pointer("pointerup", W * 5.5f / 7, at(0.9), 0);
    // Each touch sends its vine's gain, then the shaded dry gain.
    std::vector<Glide> g = rig.glides("gain", 0.03);
    ASSERT_EQ(g.size(), 4u);
    std::printf("[measured] Ivy Creep pruned vine gain %.3f, grafted %.3f; dry gain %.3f then %.3f\n", g[0].value,
                g[2].value, g[1].value, g[3].value);
    EXPECT_NEAR(g[0].value, 5 * 0.1, 0.05);
    EXPECT_NEAR(g[2].value, 5 * 0.9, 0.05);
    rig.run("__m._flush()");
    std::string kept = rig.run("__qvState['$keep']");
    std::printf("[measured] Ivy Creep kept: %s\n", kept.c_str());
    EXPECT_NE(kept.find("\"h\":["), std::string::npos);

    // The record back in a fresh boot sounds the same heights.
    std::string state = rig.state();
    Rig again;
    ASSERT_TRUE(again.bootProbed(kIvyCreep, state)) << again.err;
    again.run("__m._flush()");
    EXPECT_EQ(again.run("__qvState['$keep']"), kept);

    // Out-of-range and malformed entries.
    Rig odd;
    ASSERT_TRUE(
        odd.bootProbed(kIvyCreep, "{\"$keep\":\"[{\\\"h\\\":[2,-1,\\\"x\\\",0.5],\\\"a\\\":9,\\\"t\\\":-4}]\"}"))
        << odd.err;
    odd.run("__m._flush()");
    std::string o = odd.run("JSON.stringify(JSON.parse(__qvState['$keep'])[0])");
    std::printf("[measured] Ivy Creep clamped record: %s\n", o.c_str());
    EXPECT_EQ(o.rfind("{\"h\":[1,0,0,0.5,", 0), 0u) << o;
    EXPECT_NE(o.find("\"a\":6,\"t\":0"), std::string::npos) << o;
    Rig bad;
    ASSERT_TRUE(bad.bootProbed(kIvyCreep, "{\"$keep\":\"[[1,2,3]]\"}")) << bad.err;
    for (const std::string& l : bad.lines) ADD_FAILURE() << l;
  });
}

// The input waveform along the wall's foot is the input's newest 128
// samples. It was the oldest 128 of the analyser's 512, 8 ms old.
TEST(IvyCreep, TheWaveformShowsTheNewestSamples) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kIvyCreep)) << rig.err;
    EXPECT_EQ(drawnWaveStart(rig, kIvyCreep, "wave", 512, 128), 512 - 128);
  });
}

}  // namespace
}  // namespace qvtest
