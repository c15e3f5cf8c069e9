// Dial Drift: silent while the input plays, speaking of what it heard once
// the input stops, an echo every synced length, no static from an empty
// memory, and the needle on the screen.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-colour/Colour.h"

namespace qvtest {
namespace {

// A 2 s tone at 1 kHz from 0.5 s: nothing from 100 ms into it, then the
// radio speaks within 0.2 s of the stop, about its station (941 Hz at the
// default Tune, the second band at 1270 Hz).
TEST(DialDrift, QuietWhileYouPlaySpeaksWhenYouStop) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kDialDrift, wetState(kDialDrift))) << rig.err;
    rig.play(sine(rig.sr, 5, 1000, 0.5f, 0.5, 2.5), 5);
    std::vector<float> s = both(rig);
    double during = level(s, rig.sr, 0.6, 2.5);
    double spoke = arrival(s, rig.sr, 2.5, 0.01);
    std::vector<double> top = peaks(s, rig.sr, 2.8, 3.4, 200, 4000, 1);
    std::printf(
        "[measured] Dial Drift 2 s tone: wet peak %.2e (%.1f dB under the input) from 100 ms; speaks %.3f s "
        "after the stop, strongest at %.0f Hz\n",
        during, dB(0.5 / std::max(during, 1e-12)), spoke - 2.5, top.empty() ? 0.0 : top[0]);
    EXPECT_LT(during, 0.5e-3);
    ASSERT_GT(spoke, 0);
    EXPECT_LT(spoke - 2.5, 0.2);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_GE(top[0], 900);
    EXPECT_LE(top[0], 1300);
  });
}

// A short burst is retold every 1/2 bar (1 s at 120 bpm), fainter each
// time.
TEST(DialDrift, EchoesEverySyncedLength) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kDialDrift, wetState(kDialDrift))) << rig.err;
    rig.play(sine(rig.sr, 5, 1000, 0.5f, 0.5, 0.6), 5);
    std::vector<float> s = both(rig);
    std::vector<double> at = arrivals(s, rig.sr, 0.6, 5, 0.005, 0.3);
    std::printf("[measured] Dial Drift echoes of a burst at 0.5 s:");
    for (double t : at) std::printf(" %.3f", t);
    std::printf(" s\n");
    ASSERT_GE(at.size(), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_NEAR(at[i], 1.5 + double(i), 0.03) << i;
    EXPECT_GT(level(s, rig.sr, 1.5, 1.7), level(s, rig.sr, 2.5, 2.7));
  });
}

// With nothing in memory there is no static: the followers' rectifiers
// read exactly 0 for silence (a 256-point one read 1/255, a hiss at -69
// dBFS). A minute of silence at Retell 1 stays silent.
TEST(DialDrift, SilenceAtFullRetellHasNoStatic) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kDialDrift, wetState(kDialDrift, ",\"k2:Retell\":1,\"k4:Static\":1"))) << rig.err;
    rig.idle(60);
    double peak = std::max(level(rig.outL, rig.sr, 0, 60), level(rig.outR, rig.sr, 0, 60));
    std::printf("[measured] Dial Drift 60 s of silence at Retell 1, Static 1: peak %.2e (%.1f dBFS)\n", peak, dB(peak));
    EXPECT_LT(dB(peak), -90);
  });
}

// After sound, Retell 1 keeps the story going but bounded: the clip in the
// loop never gives more than 0.5.
TEST(DialDrift, FullRetellStaysBounded) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kDialDrift, wetState(kDialDrift, ",\"k2:Retell\":1"))) << rig.err;
    rig.play(noise(rig.sr, 30, 0.8f, 7, 0.5, 1.5), 30);
    std::vector<float> s = both(rig);
    double late = level(s, rig.sr, 20, 30);
    std::printf("[measured] Dial Drift Retell 1 after a loud second: peak 20-30 s later %.4f\n", late);
    EXPECT_LT(late, 2.5);
    for (size_t i = 0; i < s.size(); i++) ASSERT_TRUE(std::isfinite(s[i]));
  });
}

// Dragging the needle retunes the station (350 * 9^tune Hz), shows it on
// the Tune knob, and stores no changed setting.
TEST(DialDrift, NeedleDragRetunes) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kDialDrift)) << rig.err;
    rig.idle(0.3);
    rig.glides();
    const float W = 500;
    rig.pointer("pointerdown", W * (0.08f + 0.84f * 0.2f), 70, 1);
    rig.step();
    rig.pointer("pointermove", W * (0.08f + 0.84f * 0.8f), 70, 1);
    rig.step();
    rig.pointer("pointerup", W * (0.08f + 0.84f * 0.8f), 70, 0);
    rig.step();
    std::vector<Glide> g = rig.glides("frequency", 0.05);
    ASSERT_GE(g.size(), 4u);
    // The last apply glides band, band2, then the follower's smoothing.
    const Glide& band1 = g[g.size() - 3];
    const Glide& band2 = g[g.size() - 2];
    std::printf("[measured] Dial Drift needle at 0.8: bands at %.1f and %.1f Hz\n", band1.value, band2.value);
    EXPECT_NEAR(band1.value, 350 * std::pow(9.0, 0.8), 1.0);
    EXPECT_NEAR(band2.value, 1.35 * 350 * std::pow(9.0, 0.8), 1.0);
    rig.controls();
    std::string knob = rig.run("String(__qvControls.filter((c) => c.key === 'k0:Tune')[0].v)");
    EXPECT_NEAR(std::stod(knob), 0.8, 0.01);
    rig.idle(0.5);
    EXPECT_EQ(rig.state().find("k0:Tune"), std::string::npos) << rig.state();
  });
}

// More patience, a slower input follower (9 * 0.08^patience Hz), a longer
// wait before the radio speaks.
TEST(DialDrift, PatienceDelaysTheAnswer) {
  onPageThread([] {
    double wait[2];
    const char* states[2] = {",\"k1:Patience\":0", ",\"k1:Patience\":1"};
    for (int k = 0; k < 2; k++) {
      Rig rig;
      ASSERT_TRUE(rig.boot(kDialDrift, wetState(kDialDrift, states[k]))) << rig.err;
      rig.play(sine(rig.sr, 5, 1000, 0.5f, 0.5, 2.5), 5);
      std::vector<float> s = both(rig);
      wait[k] = arrival(s, rig.sr, 2.5, 0.01) - 2.5;
    }
    std::printf("[measured] Dial Drift speaks %.3f s after the stop at Patience 0, %.3f s at Patience 1\n", wait[0],
                wait[1]);
    EXPECT_GT(wait[0], 0);
    EXPECT_GT(wait[1], 3 * wait[0]);
  });
}

// A tempo change moves the synced memory within 0.5 s: 1/2 at 90 bpm is
// 1.333 s.
TEST(DialDrift, SyncedMemoryFollowsTheTempo) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kDialDrift)) << rig.err;
    rig.idle(0.5);
    rig.glides();
    rig.tempo(90);
    double seen = -1;
    for (int f = 0; f < 40 && seen < 0; f++) {
      rig.idle(1.0 / 60);
      for (const Glide& g : rig.glides("delayTime", 0.2))
        if (std::fabs(g.value - 2 * 60.0 / 90) < 1e-6) seen = f / 60.0;
    }
    std::printf("[measured] Dial Drift tempo 90: memory moved to 1.333 s after %.3f s\n", seen);
    EXPECT_GE(seen, 0);
    EXPECT_LE(seen, 0.5);
  });
}

}  // namespace
}  // namespace qvtest
