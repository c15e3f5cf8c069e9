// What the five rhythm and movement effects share with every carried effect:
// their control keys, dry sound when powered off, silence from silence, the
// skin's screen that moves with the sound, saved settings that bring the
// same sound back, and synced times that follow the host's tempo.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-motion/Motion.h"

namespace qvtest {
namespace {

TEST(MotionEffects, BootWithoutFaultsAndWithTheirControls) {
  const char* keys[] = {
      "k0:Depth k1:Flutter k2:Edge k3:Sway k4:Blades k5:Free Rate s6:Speed k7:Mix k8:Level",
      "k0:Toner k1:Contrast k2:Hold s3:Slice s4:Meter k5:Mix k6:Level",
      "k0:Doppler k1:Tunnel k2:Width k3:Free Rate s4:Passes t5:Auto k6:Mix k7:Level",
      "k0:Hours k1:Drift k2:Beat k3:Layover k4:Mix k5:Level",
      "k0:Streets k1:Wind k2:Crowd k3:Night k4:Door k5:Mix k6:Level",
  };
  onPageThread([&] {
    for (int i = 0; i < 5; i++) {
      const FxInfo& fx = *kMotionEffects[i];
      Rig rig;
      ASSERT_TRUE(rig.boot(fx)) << fx.file << ": " << rig.err;
      rig.play(sine(rig.sr, 2, 440, 0.3f), 2.0);
      for (const std::string& l : rig.lines) ADD_FAILURE() << fx.file << ": " << l;
      rig.controls();
      EXPECT_EQ(rig.run("(__qvControls || []).map((c) => c.key).join(' ')"), keys[i]) << fx.file;
      EXPECT_GT(rms(rig.outL, rig.sr, 1, 2) + rms(rig.outR, rig.sr, 1, 2), 0.05) << fx.file;
    }
  });
}

TEST(MotionEffects, PowerOffIsDryAndSilenceStaysSilent) {
  onPageThread([] {
    for (const FxInfo* fx : kMotionEffects) {
      Rig rig;
      ASSERT_TRUE(rig.boot(*fx)) << rig.err;
      rig.idle(3);
      EXPECT_EQ(level(rig.outL, rig.sr, 0, 3), 0) << fx->file;
      EXPECT_EQ(level(rig.outR, rig.sr, 0, 3), 0) << fx->file;
      rig.play(noise(rig.sr, 1, 0.5f), 1);
      const double worst = poweredOffDifference(rig);
      std::printf("[measured] %s powered off: largest difference from the input %.2e\n", fx->title, worst);
      EXPECT_LT(worst, 1e-5) << fx->file;
    }
  });
}

TEST(MotionEffects, ScreenIsTheSkinsAndMovesWithInput) {
  onPageThread([] {
    for (const FxInfo* fx : kMotionEffects) {
      Rig rig;
      ASSERT_TRUE(rig.boot(*fx)) << rig.err;
      const ScreenPair p = screenPair(rig, *fx);
      const Shot& a = p.a;
      ASSERT_EQ(a.w, 1000) << fx->file;
      ASSERT_EQ(a.h, 280) << fx->file;
      const uint32_t bg = argb(rig.colour("screen"));
      if (fx == &kCopyTray) {
        // The tray's pages cover three quarters of its height, so the empty
        // pages' colour outweighs the background; the background still
        // frames them and carries the texts.
        size_t n = 0;
        for (uint32_t p : a.px) n += p == bg;
        std::printf("[measured] Copy Tray screen colour share %.1f %%\n", 100.0 * double(n) / double(a.px.size()));
        EXPECT_GT(double(n) / double(a.px.size()), 0.2);
        EXPECT_EQ(a.px[0], bg);
      } else {
        EXPECT_EQ(p.dominant, bg) << fx->file;
      }
      EXPECT_GT(p.moved, 0.001) << fx->file;
      for (const std::string& l : rig.lines) ADD_FAILURE() << fx->file << ": " << l;
    }
  });
}

// Also records setValueAtTime in the glide probe, under "@" + the name.
void watchSteps(Rig& rig) {
  rig.run(
      "(function () { const P = Object.getPrototypeOf(__m.ac.createGain().gain); const set = P.setValueAtTime;"
      " P.setValueAtTime = function spy(v, t) { __glides.push(['@' + this._name, +v, 0, +t]);"
      " return set.call(this, v, t); }; return 1; })()");
}

TEST(MotionEffects, StateRoundTripAndTempo) {
  struct Case {
    const FxInfo* fx;
    const char* knob;
    const char* param;  // a synced parameter, and its value at 90 bpm
    double tau;
    double at90;
  };
  const Case cases[] = {
      {&kPaperBlades, "k0:Depth", "frequency", 0.05, 3.0},           // 2 passes a beat
      {&kCopyTray, "k0:Toner", "@delayTime", 0, 2 * 60.0 / 90 / 4},  // one 1/8 slice
      {&kNightTrain, "k2:Width", "frequency", 0.1, 90.0 / 60 / 8},   // 2 bars a cycle
      {&kLateEar, "k3:Layover", "", 0, 0},
      {&kFarKaraoke, "k4:Door", "", 0, 0},
  };
  onPageThread([&] {
    for (const Case& c : cases) {
      Signal in = noise(48000, 3, 0.3f);
      Rig rig;
      ASSERT_TRUE(rig.bootProbed(*c.fx, wetState(*c.fx))) << rig.err;
      watchSteps(rig);
      const RoundTrip t = stateRoundTrip(rig, *c.fx, c.knob, in, 3);
      EXPECT_NE(t.state.find(c.knob), std::string::npos) << t.state;
      ASSERT_TRUE(t.booted) << t.err;
      EXPECT_NEAR(t.after / t.before, 1.0, 0.05) << c.fx->file;
      EXPECT_EQ(t.controlsAfter, t.controlsBefore) << c.fx->file;

      if (!*c.param) continue;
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
