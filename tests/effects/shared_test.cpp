// What every carried effect shares, checked the same way for all sixteen:
// it boots without a fault and lists its controls, silence in gives
// silence out, powered off it passes its input through dry, its screen is
// drawn in its skin's colours and moves with the sound, and saved settings
// boot the same sound and controls again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/effects/EffectRig.h"

namespace qvtest {
namespace {

struct Row {
  const FxInfo* fx;
  const char* keys;    // the control keys in the device's list order
  const char* knob;    // moved to 0.8 for the round trip
  const char* fixed;   // further settings for both sides of the round trip
  double hiss = 0;     // the most it makes of silence (Grit Plate's salt)
  bool pages = false;  // its pages cover more of the screen than the ground
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.fx->title; }

const Row kRows[] = {
    {&kHillSignals, "k0:Time k1:Stubborn k2:Disagree k3:Heat s4:Sync k5:Mix k6:Level", "k2:Disagree", ""},
    {&kPaperBlades, "k0:Depth k1:Flutter k2:Edge k3:Sway k4:Blades k5:Free Rate s6:Speed k7:Mix k8:Level", "k0:Depth",
     ""},
    {&kWhiteStreet, "k0:Depth k1:Snowfall k2:Drift k3:Time s4:Sync b0 k5:Mix k6:Level", "k0:Depth", ""},
    {&kHiveBox, "k0:Sustain k1:Buzz k2:Swarm k3:Bright s4:Chord s5:Scale k6:Mix k7:Level", "k3:Bright", ""},
    {&kGritPlate, "k0:Drive k1:Salt k2:Cool k3:Bias k4:Tone k5:Mix k6:Level", "k4:Tone", "", 3.2e-5},
    {&kCopyTray, "k0:Toner k1:Contrast k2:Hold s3:Slice s4:Meter k5:Mix k6:Level", "k0:Toner", "", 0, true},
    {&kNightTrain, "k0:Doppler k1:Tunnel k2:Width k3:Free Rate s4:Passes t5:Auto k6:Mix k7:Level", "k2:Width", ""},
    {&kDialDrift, "k0:Tune k1:Patience k2:Retell k3:Whistle k4:Static k5:Memory s6:Sync k7:Mix k8:Level", "k0:Tune",
     ""},
    {&kCoilTumble, "k0:Boing k1:Return k2:Damp k3:Fall k4:Steps s5:Sync k6:Mix k7:Level", "k0:Boing", ""},
    {&kConcreteFlight, "k0:Concrete k1:Flutter k2:Grit k3:Height k4:Landings t5:In Key s6:Scale r0 k7:Mix k8:Level",
     "k0:Concrete", ""},
    {&kLateEar, "k0:Hours k1:Drift k2:Beat k3:Layover k4:Mix k5:Level", "k3:Layover", ""},
    {&kFarKaraoke, "k0:Streets k1:Wind k2:Crowd k3:Night k4:Door k5:Mix k6:Level", "k4:Door", ""},
    {&kHallLight, "k0:Floors k1:Timer k2:Frost k3:Time s4:Sync s5:Switch r0 k6:Mix k7:Level", "k0:Floors", ""},
    {&kSteamLid, "k0:Heat k1:Lid k2:Rattle k3:Moon k4:Whistle s5:Vent k6:Mix k7:Level", "k0:Heat", ",\"k3:Moon\":0.5"},
    {&kBinShaft, "k0:Gravity k1:Recycle k2:Grime k3:Floors k4:Free Time s5:Fall k6:Mix k7:Level", "k2:Grime", ""},
    {&kIvyCreep, "k0:Grow k1:Cling k2:Shade k3:Appetite s4:Scale k5:Mix k6:Level", "k2:Shade", ",\"k0:Grow\":0"},
};

class Carried : public ::testing::TestWithParam<Row> {};

std::string nameOf(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* c = info.param.fx->title; *c; c++)
    if (*c != ' ') name += *c;
  return name;
}

TEST_P(Carried, BootsWithoutFaultsAndListsItsControls) {
  const Row row = GetParam();
  onPageThread([&] {
    Rig rig;
    ASSERT_TRUE(rig.boot(*row.fx)) << rig.err;
    rig.play(sine(rig.sr, 2, 440, 0.3f), 2.0);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
    rig.controls();
    EXPECT_EQ(rig.run("(__qvControls || []).map((c) => c.key).join(' ')"), row.keys);
    EXPECT_GT(rms(rig.outL, rig.sr, 1, 2) + rms(rig.outR, rig.sr, 1, 2), 0.05);
  });
}

// With its saved defaults and fully wet.
TEST_P(Carried, SilenceInGivesSilenceOut) {
  const Row row = GetParam();
  onPageThread([&] {
    for (const std::string& state : {std::string("{}"), wetState(*row.fx)}) {
      Rig rig;
      ASSERT_TRUE(rig.boot(*row.fx, state)) << rig.err;
      rig.idle(3);
      EXPECT_LE(level(rig.outL, rig.sr, 0, 3), row.hiss) << state;
      EXPECT_LE(level(rig.outR, rig.sr, 0, 3), row.hiss) << state;
    }
  });
}

// From the saved defaults: fully wet, Hill Signals drives the engine's
// limiter, which is still recovering (120 ms time constant) when the dry
// sound is compared.
TEST_P(Carried, PoweredOffItPassesTheInputThroughDry) {
  const Row row = GetParam();
  onPageThread([&] {
    Rig rig;
    ASSERT_TRUE(rig.boot(*row.fx)) << rig.err;
    rig.play(noise(rig.sr, 1, 0.5f), 1);
    const double worst = poweredOffDifference(rig);
    std::printf("[measured] %s powered off: largest difference from the input %.2e\n", row.fx->title, worst);
    EXPECT_LT(worst, 1e-5);
  });
}

// Noise, then silence: every screen follows the levels it is shown, on the
// skin's screen colour.
TEST_P(Carried, TheScreenShowsTheSkinAndMovesWithTheSound) {
  const Row row = GetParam();
  onPageThread([&] {
    Rig rig;
    ASSERT_TRUE(rig.boot(*row.fx)) << rig.err;
    const ScreenPair p = screenPair(rig, *row.fx, true);
    ASSERT_EQ(p.a.w, 1000);
    ASSERT_EQ(p.a.h, 280);
    const uint32_t ground = argb(rig.colour("screen"));
    EXPECT_EQ(p.a.px[0], ground);
    if (row.pages) {
      // Copy Tray's empty pages outweigh the ground, which still frames
      // them and carries the texts.
      size_t n = 0;
      for (uint32_t px : p.a.px) n += px == ground;
      EXPECT_GT(double(n) / double(p.a.px.size()), 0.2);
    } else {
      EXPECT_EQ(p.dominant, ground);
    }
    EXPECT_GT(p.moved, 0.001);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

// A knob moved to 0.8 is saved and a fresh boot with the saved settings
// plays the same bursts as loud, with the same control values.
TEST_P(Carried, SavedSettingsBootTheSameSoundAndControls) {
  const Row row = GetParam();
  onPageThread([&] {
    Signal in = bursts(48000, 4, 0.4, 1.0, 0.3f);
    Rig rig;
    ASSERT_TRUE(rig.boot(*row.fx, wetState(*row.fx, row.fixed))) << rig.err;
    const RoundTrip t = stateRoundTrip(rig, *row.fx, row.knob, in, 4);
    EXPECT_NE(t.state.find(row.knob), std::string::npos) << t.state;
    ASSERT_TRUE(t.booted) << t.err;
    EXPECT_NEAR(t.after / t.before, 1.0, 0.03);
    EXPECT_EQ(t.controlsAfter, t.controlsBefore);
  });
}

INSTANTIATE_TEST_SUITE_P(Effects, Carried, ::testing::ValuesIn(kRows), nameOf);

}  // namespace
}  // namespace qvtest
