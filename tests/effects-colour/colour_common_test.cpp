// What the colour, resonance and dynamics effects share with every carried
// effect: their control keys, dry sound when powered off, silence from
// silence, the skin's screen that moves with the sound, and saved settings
// that bring the same sound back.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-colour/Colour.h"

namespace qvtest {
namespace {

TEST(ColourEffects, BootWithoutFaultsAndWithTheirControls) {
  const char* keys[] = {
      "k0:Sustain k1:Buzz k2:Swarm k3:Bright s4:Chord s5:Scale k6:Mix k7:Level",
      "k0:Drive k1:Salt k2:Cool k3:Bias k4:Tone k5:Mix k6:Level",
      "k0:Tune k1:Patience k2:Retell k3:Whistle k4:Static k5:Memory s6:Sync k7:Mix k8:Level",
      "k0:Concrete k1:Flutter k2:Grit k3:Height k4:Landings t5:In Key s6:Scale r0 k7:Mix k8:Level",
      "k0:Heat k1:Lid k2:Rattle k3:Moon k4:Whistle s5:Vent k6:Mix k7:Level",
      "k0:Grow k1:Cling k2:Shade k3:Appetite s4:Scale k5:Mix k6:Level",
  };
  onPageThread([&] {
    for (int i = 0; i < 6; i++) {
      const FxInfo& fx = *kColourEffects[i];
      Rig rig;
      ASSERT_TRUE(rig.boot(fx)) << fx.file << ": " << rig.err;
      rig.play(sine(rig.sr, 2, 440, 0.3f, 0, 1.5), 2.0);
      for (const std::string& l : rig.lines) ADD_FAILURE() << fx.file << ": " << l;
      rig.controls();
      EXPECT_EQ(rig.run("(__qvControls || []).map((c) => c.key).join(' ')"), keys[i]) << fx.file;
      EXPECT_GT(rms(rig.outL, rig.sr, 0.5, 2) + rms(rig.outR, rig.sr, 0.5, 2), 0.01) << fx.file;
    }
  });
}

TEST(ColourEffects, PowerOffIsDryAndSilenceStaysSilent) {
  onPageThread([] {
    for (const FxInfo* fx : kColourEffects) {
      Rig rig;
      ASSERT_TRUE(rig.boot(*fx, wetState(*fx))) << rig.err;
      rig.idle(3);
      double quiet = std::max(level(rig.outL, rig.sr, 0, 3), level(rig.outR, rig.sr, 0, 3));
      std::printf("[measured] %s silence in: peak out %.2e (%.1f dBFS)\n", fx->title, quiet, dB(quiet));
      EXPECT_LE(quiet, 3.2e-5) << fx->file;  // -90 dBFS
      rig.play(noise(rig.sr, 1, 0.5f), 1);
      const double worst = poweredOffDifference(rig);
      std::printf("[measured] %s powered off: largest difference from the input %.2e\n", fx->title, worst);
      EXPECT_LT(worst, 1e-5) << fx->file;
    }
  });
}

TEST(ColourEffects, ScreenIsTheSkinsAndMovesWithInput) {
  onPageThread([] {
    for (const FxInfo* fx : kColourEffects) {
      Rig rig;
      ASSERT_TRUE(rig.boot(*fx)) << rig.err;
      // Noise, then silence: every screen follows the levels it is shown.
      const ScreenPair p = screenPair(rig, *fx, true);
      ASSERT_FALSE(p.a.empty()) << fx->file;
      EXPECT_EQ(p.dominant, argb(rig.colour("screen"))) << fx->file;
      EXPECT_GT(p.moved, 0.001) << fx->file;
      for (const std::string& l : rig.lines) ADD_FAILURE() << fx->file << ": " << l;
    }
  });
}

// A changed knob is saved and brings the same sound back in a fresh boot;
// the control values match too.
TEST(ColourEffects, StateRoundTrip) {
  struct Case {
    const FxInfo* fx;
    const char* knob;
    const char* more;  // fixed settings for both runs
  };
  const Case cases[] = {
      {&kHiveBox, "k3:Bright", ""},
      {&kGritPlate, "k4:Tone", ""},
      {&kDialDrift, "k0:Tune", ""},
      {&kConcreteFlight, "k0:Concrete", ""},
      {&kSteamLid, "k0:Heat", ",\"k3:Moon\":0.5"},
      {&kIvyCreep, "k2:Shade", ",\"k0:Grow\":0"},
  };
  onPageThread([&] {
    for (const Case& c : cases) {
      Signal in = bursts(48000, 4, 0.4, 1.0, 0.3f);
      Rig rig;
      ASSERT_TRUE(rig.boot(*c.fx, wetState(*c.fx, c.more))) << rig.err;
      const RoundTrip t = stateRoundTrip(rig, *c.fx, c.knob, in, 4);
      EXPECT_NE(t.state.find(c.knob), std::string::npos) << t.state;
      ASSERT_TRUE(t.booted) << t.err;
      EXPECT_NEAR(t.after / t.before, 1.0, 0.08) << c.fx->file;
      EXPECT_EQ(t.controlsAfter, t.controlsBefore) << c.fx->file;
    }
  });
}

// A saved value equal to the default, or a select option the control does
// not have, runs no onChange: the boot sends exactly the glides of a boot
// without saved settings. A value that differs does run it.
TEST(ColourEffects, RestoreRunsOnlyForValidValuesThatDiffer) {
  struct Case {
    const FxInfo* fx;
    const char* same;     // default values and unknown options
    const char* differs;  // one valid change
  };
  const Case cases[] = {
      {&kHiveBox, R"({"k0:Sustain":0.6,"s4:Chord":"Ninths","s5:Scale":"nope"})", R"({"k3:Bright":0.2})"},
      {&kGritPlate, R"({"k0:Drive":0.45,"k4:Tone":0.7})", R"({"k4:Tone":0.2})"},
      {&kDialDrift, R"({"k5:Memory":0.75,"s6:Sync":"1/7"})", R"({"s6:Sync":"Free"})"},
      {&kConcreteFlight, R"({"k0:Concrete":0.55,"t5:In Key":true,"s6:Scale":"nope"})", R"({"k4:Landings":3})"},
      {&kSteamLid, R"({"k0:Heat":0.5,"s5:Vent":"3 Bars"})", R"({"k1:Lid":0.2})"},
      {&kIvyCreep, R"({"k1:Cling":90,"s4:Scale":"nope"})", R"({"k1:Cling":200})"},
  };
  onPageThread([&] {
    for (const Case& c : cases) {
      size_t counts[3];
      const std::string states[3] = {"{}", c.same, c.differs};
      for (int k = 0; k < 3; k++) {
        Rig rig;
        ASSERT_TRUE(rig.bootProbed(*c.fx, states[k])) << rig.err;
        counts[k] = rig.glides().size();
        for (const std::string& l : rig.lines) ADD_FAILURE() << c.fx->file << ": " << l;
      }
      EXPECT_EQ(counts[1], counts[0]) << c.fx->file;
      EXPECT_GT(counts[2], counts[0]) << c.fx->file;
    }
  });
}

}  // namespace
}  // namespace qvtest
