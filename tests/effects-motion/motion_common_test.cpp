// What the rhythm and movement effects share among themselves: synced times
// that follow the host's tempo, and times that hold at 44.1 kHz.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-motion/Motion.h"

namespace qvtest {
namespace {

// Also records setValueAtTime in the glide probe, under "@" + the name.
void watchSteps(Rig& rig) {
  rig.run(
      "(function () { const P = Object.getPrototypeOf(__m.ac.createGain().gain); const set = P.setValueAtTime;"
      " P.setValueAtTime = function spy(v, t) { __glides.push(['@' + this._name, +v, 0, +t]);"
      " return set.call(this, v, t); }; return 1; })()");
}

TEST(MotionEffects, SyncedTimesFollowTheTempo) {
  struct Case {
    const FxInfo* fx;
    const char* param;  // a synced parameter, and its value at 90 bpm
    double tau;
    double at90;
  };
  const Case cases[] = {
      {&kPaperBlades, "frequency", 0.05, 3.0},           // 2 passes a beat
      {&kCopyTray, "@delayTime", 0, 2 * 60.0 / 90 / 4},  // one 1/8 slice
      {&kNightTrain, "frequency", 0.1, 90.0 / 60 / 8},   // 2 bars a cycle
  };
  onPageThread([&] {
    for (const Case& c : cases) {
      Rig rig;
      ASSERT_TRUE(rig.bootProbed(*c.fx, wetState(*c.fx))) << rig.err;
      watchSteps(rig);
      rig.idle(1.2);
      rig.glides();
      rig.tempo(90);
      double seen = -1;
      for (int f = 0; f < 40 && seen < 0; f++) {
        rig.idle(1.0 / 60);
        for (const Glide& g : rig.glides(c.param))
          if ((c.tau == 0 || std::fabs(g.tau - c.tau) < 1e-9) && std::fabs(g.value - c.at90) < 1e-6) seen = f / 60.0;
      }
      std::printf("[measured] %s tempo 90: synced %s moved after %.3f s\n", c.fx->title, c.param, seen);
      EXPECT_GE(seen, 0) << c.fx->file;
      EXPECT_LE(seen, 0.5) << c.fx->file;
    }
  });
}

// At 44.1 kHz the times hold: the chop at 4 Hz, the left side of Late Ear
// centred on 12 ms, and Far Karaoke's 13 s gust made at that rate.
TEST(MotionEffects, TimesHoldAtFortyFourPointOneKilohertz) {
  onPageThread([] {
    const double sr = 44100;
    {
      Rig rig(sr);
      ASSERT_TRUE(rig.boot(kPaperBlades, wetState(kPaperBlades, ",\"k1:Flutter\":0,\"k3:Sway\":0"))) << rig.err;
      rig.play(sine(sr, 4, 440, 0.5f), 4);
      // Rising crossings of the gate's middle, from the peak in 2.5 ms windows.
      std::vector<double> env;
      for (double t = 1.5; t + 0.0025 <= 3.5; t += 0.0025) env.push_back(level(rig.outL, sr, t, t + 0.0025));
      double mid = 0.5 * (*std::max_element(env.begin(), env.end()) + *std::min_element(env.begin(), env.end()));
      double first = -1, last = -1;
      int rises = 0;
      for (size_t i = 1; i < env.size(); i++)
        if (env[i - 1] < mid && env[i] >= mid) {
          if (first < 0) first = 0.0025 * double(i);
          last = 0.0025 * double(i);
          rises++;
        }
      double rate = (rises - 1) / (last - first);
      std::printf("[measured] Paper Blades at 44.1 kHz: gate %.3f Hz\n", rate);
      EXPECT_NEAR(rate, 4.0, 0.02);
    }
    {
      Rig rig(sr);
      ASSERT_TRUE(rig.boot(kLateEar, wetState(kLateEar, ",\"k2:Beat\":0"))) << rig.err;
      rig.idle(1);
      rig.clearOutput();
      Signal in = silence(sr, 2);
      in.L[size_t(sr)] = 1.f;
      rig.play(in, 2);
      double at = arrival(rig.outL, sr, 1.001, 0.25, 1.2) - double(size_t(sr)) / sr;
      std::printf("[measured] Late Ear at 44.1 kHz, Beat 0: left after %.3f ms\n", 1000 * at);
      // Beat 0 still wobbles the delay by 0.4 ms either way.
      EXPECT_NEAR(at, 0.012, 0.0005);
    }
    {
      Rig rig(sr);
      ASSERT_TRUE(rig.boot(kFarKaraoke)) << rig.err;
      rig.play(sine(sr, 1, 500, 0.1f), 1);
      EXPECT_GT(rms(rig.outR, sr, 0.5, 1), 0.005);
      for (const std::string& l : rig.lines) ADD_FAILURE() << l;
    }
  });
}

}  // namespace
}  // namespace qvtest
