/*
 * Runs short blocks through qv::Master and checks the samples and the limiter state it leaves
 * behind. prepare() has to accept a sample rate first; process() then adds the optional bus pair
 * to L and R in place and holds the peak at about 0.966. limiterGain carries over from call to
 * call, so the recovery tests send loud and then quiet blocks through one object, while the stage
 * test builds a new Master for each case.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QVMaster.h"

namespace {

struct Block {
  std::vector<float> L, R, busL, busR;
  explicit Block(int n, float l = 0.0f, float r = 0.0f, float bl = 0.0f, float br = 0.0f)
      : L(n, l), R(n, r), busL(n, bl), busR(n, br) {}
};

TEST(MasterLimiter, FullScaleHitsTheCeilingThenRecovers) {
  qv::Master m;
  ASSERT_TRUE(m.prepare(48000.0));
  Block loud(128, 0.0f, 0.0f, 1.0f, 1.0f);
  m.process(loud.L.data(), loud.R.data(), 128, loud.busL.data(), loud.busR.data());
  EXPECT_FLOAT_EQ(loud.L[0], 0.966f);
  EXPECT_FLOAT_EQ(loud.R[127], 0.966f);

  // Per-sample factor of a 0.12 s recovery. The loud block leaves the gain at 0.966, 0.034 short
  // of unity; 4800 samples are 0.1 s, so exp(-0.1 / 0.12) = 0.435 of that gap remains and the gain
  // is near 0.985.
  const double j = std::exp(-1.0 / (48000.0 * 0.12));
  Block quiet(4800, 0.0f, 0.0f, 0.0f, 0.0f);
  m.process(quiet.L.data(), quiet.R.data(), 4800, quiet.busL.data(), quiet.busR.data());
  EXPECT_NEAR(m.limiterGain, 1.0 - 0.034 * std::pow(j, 4800), 1e-4);
}

// Recovery reaches unity itself: afterwards a quiet signal passes untouched,
// bit for bit, as it did before the limiter ever engaged.
TEST(MasterLimiter, RecoveryComesHomeToExactlyOne) {
  qv::Master m;
  ASSERT_TRUE(m.prepare(48000.0));
  Block loud(128, 0.0f, 0.0f, 2.0f, 2.0f);
  m.process(loud.L.data(), loud.R.data(), 128, loud.busL.data(), loud.busR.data());
  // A peak of 2.0 needs a gain of 0.966 / 2 = 0.483, which proves the limiter engaged before
  // recovery is judged.
  ASSERT_LT(m.limiterGain, 0.5f);
  for (int second = 0; second < 4; ++second) {
    Block quiet(48000);
    m.process(quiet.L.data(), quiet.R.data(), 48000, quiet.busL.data(), quiet.busR.data());
  }
  EXPECT_EQ(m.limiterGain, 1.0f);
  Block b(512);
  for (int i = 0; i < 512; ++i) b.busL[i] = b.busR[i] = 0.5f * std::sin(i * 0.05f);
  Block want = b;
  m.process(b.L.data(), b.R.data(), 512, b.busL.data(), b.busR.data());
  EXPECT_EQ(b.L, want.busL);
  EXPECT_EQ(b.R, want.busR);
}

TEST(MasterLimiter, QuietSignalsPassUnchanged) {
  qv::Master m;
  ASSERT_TRUE(m.prepare(44100.0));
  Block b(512);
  for (int i = 0; i < 512; ++i) {
    // Peaks of 0.9 here and 0.96 on the right stay just under the ceiling, so the gain must not
    // move at all.
    b.busL[i] = 0.9f * std::sin(i * 0.05f);
    b.busR[i] = -0.96f * std::cos(i * 0.031f);
  }
  Block want = b;
  m.process(b.L.data(), b.R.data(), 512, b.busL.data(), b.busR.data());
  EXPECT_EQ(m.limiterGain, 1.0f);
  EXPECT_EQ(b.L, want.busL);
  EXPECT_EQ(b.R, want.busR);
}

// The louder channel sets the gain for both: 0.966 / 2.0 = 0.483, so the left falls from 0.5 to
// 0.2415. It holds from sample 0, without an attack ramp.
TEST(MasterLimiter, OneGainForBothChannels) {
  qv::Master m;
  ASSERT_TRUE(m.prepare(48000.0));
  Block b(2, 0.5f, 2.0f);
  m.process(b.L.data(), b.R.data(), 2, nullptr, nullptr);
  EXPECT_FLOAT_EQ(b.R[0], 0.966f);
  EXPECT_FLOAT_EQ(b.L[0], 0.5f * 0.966f / 2.0f);  // the right peak lowered the left
}

TEST(Master, UnpreparedLeavesTheOutputWithoutTheBus) {
  qv::Master m;
  Block b(64, 3.0f, -3.0f, 0.5f, 0.5f);
  m.process(b.L.data(), b.R.data(), 64, b.busL.data(), b.busR.data());
  EXPECT_EQ(b.L[10], 3.0f);
  EXPECT_EQ(b.R[10], -3.0f);
}

TEST(Master, RefusesRatesItCannotSize) {
  for (double rate : {0.0, -48000.0, std::nan(""), static_cast<double>(INFINITY), 1e12}) {
    qv::Master m;
    EXPECT_FALSE(m.prepare(rate)) << rate;
    // A second refusal on the same object must not leave it marked as prepared.
    EXPECT_FALSE(m.prepare(rate) || m.prepared);
  }
  qv::Master m;
  EXPECT_TRUE(m.prepare(96000.0));
  EXPECT_FALSE(m.prepare(std::nan("")));
  EXPECT_EQ(m.sampleRate, 96000.0);  // a refused rate leaves the bus as it was
}

// With neutral targets none of the five stages touches the signal; with a
// target set, each one does, and the limiter still holds the ceiling.
TEST(Master, StagesRunOnlyForNonNeutralTargets) {
  struct Case {
    const char* name;
    void (*set)(qv::Master&);
  };
  const Case cases[] = {
      {"neutral", [](qv::Master&) {}},
      {"filter low", [](qv::Master& m) { m.filter = -0.8f; }},
      {"filter high", [](qv::Master& m) { m.filter = 0.8f; }},
      {"drive", [](qv::Master& m) { m.drive = 0.7f; }},
      {"echo",
       [](qv::Master& m) {
         m.echo = 0.8f;
         m.echoTime = 0.05f;
       }},
      {"space", [](qv::Master& m) { m.space = 0.9f; }},
      {"comp", [](qv::Master& m) { m.comp = 0.9f; }},
  };
  for (const Case& c : cases) {
    qv::Master m;
    ASSERT_TRUE(m.prepare(48000.0));
    c.set(m);
    double diff = 0.0;
    float peak = 0.0f;
    bool finite = true;
    for (int call = 0; call < 100; ++call) {
      Block b(480);
      for (int i = 0; i < 480; ++i) {
        // The phase runs on across calls, so block edges add no jump of their own.
        b.L[i] = 0.4f * std::sin((call * 480 + i) * 0.07f);
        b.R[i] = 0.3f * std::sin((call * 480 + i) * 0.011f);
      }
      Block dry = b;
      m.process(b.L.data(), b.R.data(), 480, nullptr, nullptr);
      for (int i = 0; i < 480; ++i) {
        diff += std::fabs(b.L[i] - dry.L[i]) + std::fabs(b.R[i] - dry.R[i]);
        peak = std::max(peak, std::max(std::fabs(b.L[i]), std::fabs(b.R[i])));
        // Tracked apart from the peak because std::max(peak, NaN) returns peak, which would hide a
        // NaN.
        finite = finite && std::isfinite(b.L[i]) && std::isfinite(b.R[i]);
      }
    }
    EXPECT_TRUE(finite) << c.name;
    EXPECT_LE(peak, 0.9661f) << c.name;
    if (std::string(c.name) == "neutral")
      EXPECT_EQ(diff, 0.0) << c.name;
    else
      EXPECT_GT(diff, 1.0) << c.name;
  }
}

}  // namespace
