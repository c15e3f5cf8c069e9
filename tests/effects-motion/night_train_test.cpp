// Night Train: the pass-by measured on a 1 kHz sine (cycle, level at the
// mouths, pitch bend, pan), and the hand that holds the train.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects-motion/Motion.h"

namespace qvtest {
namespace {

constexpr double kAmp = 0.5;

// Source level and pan behind the train's panner, in windows of 20 ms.
struct Track {
  std::vector<double> t, a, p;
};
Track track(const Rig& rig, double t0, double t1) {
  Track k;
  for (double t = t0; t + 0.02 <= t1; t += 0.02) {
    Panned s =
        unpan(std::sqrt(2.0) * rms(rig.outL, rig.sr, t, t + 0.02), std::sqrt(2.0) * rms(rig.outR, rig.sr, t, t + 0.02));
    k.t.push_back(t + 0.01);
    k.a.push_back(s.a / kAmp);
    k.p.push_back(s.p);
  }
  return k;
}

TEST(NightTrain, PassesBackAndForthOnASine) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kNightTrain, wetState(kNightTrain, ",\"k1:Tunnel\":0"))) << rig.err;
    rig.play(sine(rig.sr, 14, 1000, float(kAmp)), 14);
    Track k = track(rig, 1.5, 13.5);
    // The cycle: the pan crosses the middle rightward once per pass cycle.
    std::vector<double> rises;
    for (size_t i = 1; i < k.p.size(); i++)
      if (k.p[i - 1] < 0 && k.p[i] >= 0) rises.push_back(k.t[i]);
    ASSERT_GE(rises.size(), 2u);
    double cycle = (rises.back() - rises.front()) / double(rises.size() - 1);
    double lo = *std::min_element(k.a.begin(), k.a.end()), hi = *std::max_element(k.a.begin(), k.a.end());
    double left = *std::min_element(k.p.begin(), k.p.end()), right = *std::max_element(k.p.begin(), k.p.end());
    // The pitch in windows of 50 ms of both channels summed.
    std::vector<float> sum(rig.outL.size());
    for (size_t i = 0; i < sum.size(); i++) sum[i] = rig.outL[i] + rig.outR[i];
    double fLo = 1e9, fHi = 0;
    for (double t = 1.5; t + 0.05 <= 13.5; t += 0.05) {
      double f = pitch(sum, rig.sr, t, t + 0.05);
      fLo = std::min(fLo, f);
      fHi = std::max(fHi, f);
    }
    std::printf(
        "[measured] Night Train: cycle %.3f s; level %.3f .. %.3f; pan %.3f .. %.3f; pitch %.1f .. %.1f Hz "
        "(%+.1f %% / %+.1f %%)\n",
        cycle, lo, hi, left, right, fLo, fHi, 100 * (fLo / 1000 - 1), 100 * (fHi / 1000 - 1));
    EXPECT_NEAR(cycle, 4.0, 0.03);
    EXPECT_NEAR(lo, 0.28, 0.015);
    EXPECT_NEAR(hi, 1.0, 0.01);
    EXPECT_NEAR(left, -0.8, 0.03);
    EXPECT_NEAR(right, 0.8, 0.03);
    // 0.12 s of delay per unit of distance, the curve's slope 1.14 at the
    // mouths: up to 13.7 % either way.
    EXPECT_NEAR(fHi / 1000 - 1, 0.137, 0.015);
    EXPECT_NEAR(fLo / 1000 - 1, -0.137, 0.015);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

TEST(NightTrain, TheHandHoldsTheTrainWhileAutoIsOff) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kNightTrain, wetState(kNightTrain, ",\"k1:Tunnel\":0,\"t5:Auto\":false"))) << rig.err;
    Signal in = sine(rig.sr, 12, 1000, float(kAmp));
    rig.play(in, 1.0);
    // Auto off and never dragged: the train stands beside the listener.
    Track still = track(rig, 0.6, 1.0);
    EXPECT_NEAR(still.a.back(), 1.0, 0.01);
    EXPECT_NEAR(still.p.back(), 0.0, 0.01);
    // A drag to 90 % of the width: position 0.8.
    rig.pointer("pointerdown", 300, 70, 1);
    rig.step(&in);
    rig.pointer("pointermove", 400, 70, 1);
    rig.step(&in);
    rig.pointer("pointermove", 450, 70, 1);
    rig.step(&in);
    rig.pointer("pointerup", 450, 70, 0);
    rig.clearOutput();
    rig.play(in, 4.0);
    Track held = track(rig, 1.0, 4.0);
    const double d = (std::sqrt(0.64 + 0.02) - std::sqrt(0.02)) / (std::sqrt(1.02) - std::sqrt(0.02));
    double aLo = *std::min_element(held.a.begin(), held.a.end()), aHi = *std::max_element(held.a.begin(), held.a.end());
    double pLo = *std::min_element(held.p.begin(), held.p.end()), pHi = *std::max_element(held.p.begin(), held.p.end());
    std::printf("[measured] Night Train held at 0.8: level %.4f .. %.4f (expected %.4f), pan %.4f .. %.4f\n", aLo, aHi,
                1 - 0.72 * d, pLo, pHi);
    EXPECT_NEAR(aLo, 1 - 0.72 * d, 0.01);
    EXPECT_NEAR(aHi, 1 - 0.72 * d, 0.01);
    EXPECT_NEAR(pLo, 0.64, 0.02);
    EXPECT_NEAR(pHi, 0.64, 0.02);
    // Auto back on: the hand's share glides away and the passes resume.
    rig.cc("t5:Auto", 1.0);
    rig.clearOutput();
    rig.play(in, 5.0);
    Track moving = track(rig, 1.0, 5.0);
    double left = *std::min_element(moving.p.begin(), moving.p.end());
    double right = *std::max_element(moving.p.begin(), moving.p.end());
    EXPECT_LT(left, -0.7);
    EXPECT_GT(right, 0.7);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

// How far the finger moves is how far the pitch bends: moves of less than
// 0.01 of the track from the last value sent send nothing.
TEST(NightTrain, SmallHandMovesSendNothing) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kNightTrain)) << rig.err;
    rig.idle(0.3);
    rig.glides();
    struct Move {
      float x;
      bool sent;
    } moves[] = {{300, true}, {301, false}, {302, false}, {303, true}, {303.5f, false}, {250, true}};
    rig.pointer("pointerdown", moves[0].x, 70, 1);
    for (const Move& mv : moves) {
      if (&mv != &moves[0]) rig.pointer("pointermove", mv.x, 70, 1);
      std::vector<Glide> g = rig.glides("gain", 0.06);
      EXPECT_EQ(g.size(), mv.sent ? 1u : 0u) << mv.x;
      if (mv.sent && g.size() == 1) {
        EXPECT_NEAR(g[0].value, 2 * mv.x / 500 - 1, 1e-6) << mv.x;
      }
    }
    rig.pointer("pointerup", 250, 70, 0);
    // Auto is on: the hand lets go toward 0 and the oscillator takes over.
    std::vector<Glide> back = rig.glides("gain", 0.3);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].value, 0);
  });
}

// Beside the listener (Auto off, never dragged) an impulse comes through
// the 30 ms delay, then rings in the crossed tunnel: 31 ms later on the left,
// 47 ms later on the right, and both sides again once each echo has crossed
// over (31 + 47 ms).
TEST(NightTrain, TheTunnelRingsCrossedOnBothSides) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.boot(kNightTrain, wetState(kNightTrain, ",\"k1:Tunnel\":1,\"t5:Auto\":false"))) << rig.err;
    rig.idle(0.5);
    rig.clearOutput();
    rig.play(impulse(rig.sr, 2, 1.0), 2);
    std::vector<float> sum(rig.outL.size());
    for (size_t i = 0; i < sum.size(); i++) sum[i] = std::fabs(rig.outL[i]) + std::fabs(rig.outR[i]);
    struct Echo {
      double at;  // after the impulse
      int side;   // -1 left-heavy, +1 right-heavy, 0 even
    } echoes[] = {{0.030, 0}, {0.061, -1}, {0.077, 1}, {0.108, 0}};
    for (const Echo& e : echoes) {
      double t = peakTime(sum, rig.sr, 1 + e.at - 0.006, 1 + e.at + 0.006) - 1;
      double l = level(rig.outL, rig.sr, 1 + t - 0.002, 1 + t + 0.002);
      double r = level(rig.outR, rig.sr, 1 + t - 0.002, 1 + t + 0.002);
      std::printf("[measured] Night Train tunnel: echo at %.4f s (expected %.3f), L %.4f R %.4f\n", t, e.at, l, r);
      EXPECT_NEAR(t, e.at, 0.0015) << e.at;
      if (e.side < 0) {
        EXPECT_GT(l, 1.5 * r) << e.at;
      }
      if (e.side > 0) {
        EXPECT_GT(r, 1.5 * l) << e.at;
      }
      if (e.side == 0) {
        EXPECT_NEAR(l / r, 1.0, 0.1) << e.at;
      }
    }
    // Each crossing keeps 0.62 of the echo: the tunnel dies away.
    EXPECT_LT(level(rig.outL, rig.sr, 1.6, 2.0), 0.01);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

}  // namespace
}  // namespace qvtest
