// Far Karaoke: the distance measured on a 500 Hz sine from the start spot and
// on the bar, the Streets knob's walk (from the bar too), the door, and the
// kept spot.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-motion/Motion.h"

namespace qvtest {
namespace {

// Wind, Crowd and Night at 0: only the carried sound is heard.
const char* const kStill = ",\"k1:Wind\":0,\"k2:Crowd\":0,\"k3:Night\":0";

// The bar on the 500 x 140 screen.
constexpr float kBarX = 0.72f * 500, kBarY = 0.3f * 140;

Panned heard(const Rig& rig, double freq, double t0, double t1) {
  return unpan(band(rig.outL, rig.sr, freq, t0, t1), band(rig.outR, rig.sr, freq, t0, t1));
}

void walkTo(Rig& rig, float x, float y) {
  rig.pointer("pointerdown", x, y, 1);
  rig.step();
  rig.pointer("pointerup", x, y, 0);
  rig.step();
}

TEST(FarKaraoke, OnTheBarItIsLouderAndCentred) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kFarKaraoke, wetState(kFarKaraoke, kStill))) << rig.err;
    // Quiet, so the door stays open (a loud song would pull the first
    // lowpass down as well).
    Signal in = sine(rig.sr, 4, 500, 0.01f);
    rig.play(in, 2.5);
    double startL = band(rig.outL, rig.sr, 500, 1.5, 2.5), startR = band(rig.outR, rig.sr, 500, 1.5, 2.5);
    Panned start = heard(rig, 500, 1.5, 2.5);
    walkTo(rig, kBarX, kBarY);
    EXPECT_EQ(controlText(rig, "k0:Streets"), "0.0");
    rig.clearOutput();
    rig.play(in, 2.5);
    Panned bar = heard(rig, 500, 1.5, 2.5);
    double barL = band(rig.outL, rig.sr, 500, 1.5, 2.5), barR = band(rig.outR, rig.sr, 500, 1.5, 2.5);
    double ratio = start.a / bar.a;
    std::printf(
        "[measured] Far Karaoke 500 Hz: start L %.4f R %.4f (pan %.3f); bar L %.4f R %.4f (pan %.3f); "
        "start / bar %.3f (%.1f dB)\n",
        startL, startR, start.p, barL, barR, bar.p, ratio, 20 * std::log10(ratio));
    EXPECT_NEAR(ratio, 0.28, 0.015);
    EXPECT_GT(startR, 3 * startL);
    EXPECT_NEAR(start.p, 0.8, 0.03);
    EXPECT_NEAR(bar.p, 0.0, 0.01);
    EXPECT_NEAR(bar.a, 0.01, 0.0004);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

// The kept spot, once the keep timer has stored it.
std::string spot(Rig& rig) {
  rig.idle(4.5);
  std::string s = rig.state();
  size_t at = s.find("\"$keep\":\"");
  if (at == std::string::npos) return "";
  size_t end = s.find("\"", at + 9);
  return s.substr(at + 9, end - at - 9);
}

TEST(FarKaraoke, StreetsWalksOutFromTheBarAlongTheWayIn) {
  onPageThread([] {
    Signal in = sine(48000, 3, 500, 0.05f);
    // Streets 0, then 3.
    Rig viaBar;
    ASSERT_TRUE(viaBar.boot(kFarKaraoke, wetState(kFarKaraoke, kStill))) << viaBar.err;
    viaBar.cc("k0:Streets", 0.0);
    viaBar.idle(0.2);
    viaBar.cc("k0:Streets", 0.5);
    std::string a = spot(viaBar);
    viaBar.clearOutput();
    viaBar.play(in, 3);
    // Streets 3 at once.
    Rig direct;
    ASSERT_TRUE(direct.boot(kFarKaraoke, wetState(kFarKaraoke, kStill))) << direct.err;
    direct.cc("k0:Streets", 0.5);
    std::string b = spot(direct);
    direct.clearOutput();
    direct.play(in, 3);
    Panned pa = heard(viaBar, 500, 1, 3), pb = heard(direct, 500, 1, 3);
    std::printf(
        "[measured] Far Karaoke Streets 0 then 3: spot %s, level %.4f pan %.3f; Streets 3: spot %s, level "
        "%.4f pan %.3f\n",
        a.c_str(), pa.a, pa.p, b.c_str(), pb.a, pb.p);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, "[[0.72,0.3]]");
    EXPECT_EQ(a, "[[0.354,0.593]]");
    EXPECT_NEAR(pa.a / pb.a, 1.0, 0.01);
    EXPECT_NEAR(pa.p, pb.p, 0.01);
    // And the knob moves the sound from the bar: not the level on the bar.
    Rig onBar;
    ASSERT_TRUE(onBar.boot(kFarKaraoke, wetState(kFarKaraoke, kStill))) << onBar.err;
    onBar.cc("k0:Streets", 0.0);
    onBar.idle(0.2);
    onBar.clearOutput();
    onBar.play(in, 3);
    EXPECT_GT(heard(onBar, 500, 1, 3).a, 1.5 * pa.a);
    for (const std::string& l : viaBar.lines) ADD_FAILURE() << l;
  });
}

TEST(FarKaraoke, ALoudSongShutsTheDoorToFifteenPercent) {
  onPageThread([] {
    // On the bar the first lowpass stands at 16 kHz; a loud input at 1 saturates
    // the follower, so with Door 1 it drops to 2.4 kHz, where a 2.4 kHz tone
    // loses 3 dB. With Door 0 nothing moves.
    double heardAt[2] = {0, 0};
    for (int door = 0; door < 2; door++) {
      Rig rig;
      ASSERT_TRUE(
          rig.boot(kFarKaraoke, wetState(kFarKaraoke, std::string(kStill) + ",\"k4:Door\":" + std::to_string(door))))
          << rig.err;
      walkTo(rig, kBarX, kBarY);
      rig.clearOutput();
      rig.play(sine(rig.sr, 4, 2400, 0.8f), 4);
      heardAt[door] = heard(rig, 2400, 2, 4).a;
      for (const std::string& l : rig.lines) ADD_FAILURE() << l;
    }
    double drop = heardAt[1] / heardAt[0];
    std::printf("[measured] Far Karaoke door at 2.4 kHz on the bar: %.4f open, %.4f shut: %.3f (%.2f dB)\n", heardAt[0],
                heardAt[1], drop, 20 * std::log10(drop));
    EXPECT_NEAR(heardAt[0], 0.8, 0.01);
    EXPECT_NEAR(drop, std::sqrt(0.5), 0.03);
  });
}

TEST(FarKaraoke, KeepsTheSpotAndClampsIt) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kFarKaraoke)) << rig.err;
    walkTo(rig, 100, 100);
    std::string kept = spot(rig);
    EXPECT_EQ(kept, "[[0.2,0.714]]");
    std::string state = rig.state();
    EXPECT_EQ(state.find("k0:Streets"), std::string::npos) << state;

    struct Case {
      const char* keep;
      const char* want;
    } cases[] = {
        {"[5,-3]", "[0.96,0.06]"},
        {"[0.5]", "[0.22,0.7]"},
        {"{\\\"x\\\":0.5}", "[0.22,0.7]"},
        {"[\\\"0.5\\\",0.5]", "[0.22,0.7]"},
    };
    for (const Case& c : cases) {
      Rig again;
      std::string saved = std::string("{\"$keep\":\"[") + c.keep + "]\"}";
      ASSERT_TRUE(again.boot(kFarKaraoke, saved)) << again.err;
      // What it stands on is stored again, since it differs from what it got.
      std::string after = spot(again);
      std::printf("[measured] Far Karaoke kept %s loads as %s\n", c.keep, after.c_str());
      EXPECT_EQ(after, std::string("[") + c.want + "]") << c.keep;
      for (const std::string& l : again.lines) ADD_FAILURE() << c.keep << ": " << l;
    }
  });
}

}  // namespace
}  // namespace qvtest

namespace qvtest {
namespace {

// The source level behind the panner in windows of 0.25 s.
std::vector<double> levels(const Rig& rig, double t0, double t1) {
  std::vector<double> out;
  for (double t = t0; t + 0.25 <= t1 + 1e-9; t += 0.25) out.push_back(heard(rig, 500, t, t + 0.25).a);
  return out;
}

TEST(FarKaraoke, TheWindGustsOnAThirteenSecondLoop) {
  onPageThread([] {
    Signal in = sine(48000, 30, 500, 0.01f);
    Rig calm;
    ASSERT_TRUE(calm.boot(kFarKaraoke, wetState(kFarKaraoke, ",\"k1:Wind\":0,\"k2:Crowd\":0,\"k3:Night\":0")))
        << calm.err;
    calm.play(in, 15);
    std::vector<double> still = levels(calm, 2, 15);
    double sLo = *std::min_element(still.begin(), still.end()), sHi = *std::max_element(still.begin(), still.end());

    Rig windy;
    ASSERT_TRUE(windy.boot(kFarKaraoke, wetState(kFarKaraoke, ",\"k1:Wind\":1,\"k2:Crowd\":0,\"k3:Night\":0")))
        << windy.err;
    windy.play(in, 28);
    std::vector<double> first = levels(windy, 2, 15), again = levels(windy, 15, 28);
    double lo = *std::min_element(first.begin(), first.end()), hi = *std::max_element(first.begin(), first.end());
    double worst = 0;
    for (size_t i = 0; i < first.size() && i < again.size(); i++)
      worst = std::max(worst, std::fabs(again[i] - first[i]) / hi);
    std::printf(
        "[measured] Far Karaoke level over 13 s: calm %.5f .. %.5f; Wind 1 %.5f .. %.5f, 13 s later within "
        "%.2f %% of the peak\n",
        sLo, sHi, lo, hi, 100 * worst);
    EXPECT_LT(sHi / sLo, 1.01);
    EXPECT_GT(hi / lo, 1.5);
    EXPECT_LT(worst, 0.03);
  });
}

}  // namespace
}  // namespace qvtest
