// The compressor, measured from rendered audio: its static curve at the
// settled values, its attack and release times, stereo detection, and
// non-finite parameters or samples that neither stick nor silence it.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QVComp.h"
#include "fx_rig.h"

namespace {

using fxtest::NodeKind;
using fxtest::Rig;

qv::CompNode* asComp(qv::Node* n) {
  EXPECT_EQ(n->kind, NodeKind::Comp);
  return static_cast<qv::CompNode*>(n);
}

// input -> compressor -> destination.
struct CompRig : Rig {
  CompRig() {
    in = make(NodeKind::Input);
    comp = asComp(make(NodeKind::Comp));
    auto* dest = make(NodeKind::Dest);
    connect(in, comp);
    connect(comp, dest);
  }
  // Holds the host input at `level` (right: `right`, or the same) for frames.
  void hold(float level, int frames, float right = NAN) {
    inL.resize(rendered + frames, level);
    if (!std::isnan(right) || !inR.empty()) {
      inR.resize(rendered, 0.0f);
      inR.resize(rendered + frames, std::isnan(right) ? level : right);
    }
    run(frames);
  }
  qv::Node* in;
  qv::CompNode* comp;
};

TEST(Compressor, Parameters) {
  auto node = qv::makeNode(NodeKind::Comp);
  auto* c = asComp(node.get());
  const struct {
    const char* name;
    float value;
    qv::Param* param;
  } want[] = {{"threshold", -24.0f, c->threshold},
              {"knee", 30.0f, c->knee},
              {"ratio", 12.0f, c->ratio},
              {"attack", 0.003f, c->attack},
              {"release", 0.25f, c->release}};
  ASSERT_EQ(c->params.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(c->params[i], want[i].param);
    EXPECT_EQ(c->params[i]->name, want[i].name);
    EXPECT_EQ(c->params[i]->value, want[i].value);
    EXPECT_FALSE(c->params[i]->bounded());
  }
  EXPECT_EQ(c->envelope, 0.0);
}

// A constant input settles at input * 10^((makeup - reduction) / 20), with
// makeup 60 % of the reduction at 0 dB.
TEST(Compressor, StaticCurveAtTheSettledValues) {
  struct Case {
    float in, threshold, knee, ratio;
    double out;
  } cases[] = {
      {1.0f, -24, 30, 12, 0.363078},   // the defaults: 22 dB down, 13.2 dB back
      {0.1f, -24, 30, 12, 0.242235},   // -20 dB: inside the knee
      {0.01f, -24, 30, 12, 0.045709},  // -40 dB: below the knee, makeup only
      {1.0f, -20, 0, 4, 0.501187},     // hard knee above the threshold
      {0.05f, -20, 0, 4, 0.140919},    // hard knee below it
      {1.0f, -20, -10, 4, 0.501187},   // a negative knee is a hard knee
      {0.5f, -24, 30, 1, 0.5},         // ratio 1: no reduction, no makeup
      {0.5f, -24, 30, 0.5f, 0.5},      // a ratio below 1 acts as 1
      {0.2f, -10, 6, 20, 0.385505},
  };
  for (const Case& c : cases) {
    CompRig rig;
    rig.setValue(rig.comp->threshold, c.threshold);
    rig.setValue(rig.comp->knee, c.knee);
    rig.setValue(rig.comp->ratio, c.ratio);
    rig.hold(c.in, 48000);
    EXPECT_NEAR(rig.outL.back(), c.out, c.out * 1e-5) << c.in << " " << c.threshold << " " << c.knee << " " << c.ratio;
    EXPECT_EQ(rig.outR.back(), rig.outL.back());
  }
}

// The reduction reaches 1 - 1/e of a step after the attack time, and falls
// that share of the way back after the release time.
TEST(Compressor, AttackAndReleaseTimes) {
  CompRig rig;
  rig.hold(1.0f, 24000);
  const double makeup = 13.2;
  auto reduction = [&](int frame) { return makeup - 20.0 * std::log10(rig.outL[frame] / rig.inL[frame]); };
  // 0.003 s at 48 kHz is 144 frames: 144 envelope steps end on frame 143.
  EXPECT_NEAR(reduction(143), 22.0 * (1.0 - std::exp(-1.0)), 1e-3);
  EXPECT_NEAR(reduction(23999), 22.0, 1e-4);
  // Down to -20 dB (5.515 dB of reduction there): 0.25 s is 12000 frames;
  // settled after 16 of them.
  rig.hold(0.1f, 16 * 12000);
  EXPECT_NEAR(reduction(24000 + 11999), 5.515278 + (22.0 - 5.515278) * std::exp(-1.0), 1e-3);
  EXPECT_NEAR(rig.outL.back(), 0.242235, 1e-5);
}

// Stereo: the louder channel drives one gain for both.
TEST(Compressor, StereoDetectsTheLouderChannel) {
  for (bool leftLouder : {true, false}) {
    CompRig rig;
    rig.hold(leftLouder ? 1.0f : 0.5f, 48000, leftLouder ? 0.5f : 1.0f);
    const float loud = leftLouder ? rig.outL.back() : rig.outR.back();
    const float soft = leftLouder ? rig.outR.back() : rig.outL.back();
    EXPECT_NEAR(loud, 0.363078, 1e-5);
    EXPECT_NEAR(soft, 0.363078 / 2, 1e-5);
  }
}

// A non-finite parameter value reads as the previous finite value (the
// settled output does not move), and the next finite value takes over, set
// at once or glided to from the NaN.
TEST(Compressor, NonFiniteParametersHoldThePreviousValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int param;  // threshold, knee, ratio, attack, release
    float bad;
    float next;
    double after;
  } cases[] = {
      {0, nan, -20, 0.429866}, {0, -inf, -20, 0.429866}, {1, nan, 60, 0.358509},    {1, inf, 60, 0.358509},
      {2, nan, 4, 0.436516},   {2, inf, 4, 0.436516},    {3, nan, 0.01f, 0.363078}, {4, -inf, 0.1f, 0.363078},
  };
  for (bool glide : {false, true}) {
    for (const Case& c : cases) {
      CompRig rig;
      qv::Param* p = rig.comp->params[c.param];
      rig.hold(1.0f, 24000);
      rig.setValue(p, c.bad);
      rig.hold(1.0f, 24000);
      EXPECT_NEAR(rig.outL.back(), 0.363078, 1e-5) << c.param << " " << c.bad;
      if (glide)
        rig.schedule(p, qv::EventKind::Target, rig.engine.time, c.next, 0.01);
      else
        rig.setValue(p, c.next);
      rig.hold(1.0f, 4 * 48000);  // the release (0.25 s) settles to 1e-5

      EXPECT_NEAR(rig.outL.back(), c.after, 1e-5) << c.param << " " << c.bad << (glide ? " glide" : "");
    }
  }
}

// An audio-rate NaN on a parameter reads as its previous value too.
TEST(Compressor, NonFiniteModulationHoldsThePreviousValue) {
  CompRig rig;
  rig.hold(1.0f, 24000);
  auto* mod = rig.adopt(new fxtest::ConstNode(std::numeric_limits<float>::quiet_NaN()));
  rig.connectParam(mod, rig.comp, rig.comp->threshold);
  rig.hold(1.0f, 24000);
  EXPECT_NEAR(rig.outL.back(), 0.363078, 1e-5);
  rig.disconnect(mod);
  rig.hold(1.0f, 4800);
  EXPECT_NEAR(rig.outL.back(), 0.363078, 1e-5);
}

// A NaN or infinite sample has no level: the envelope keeps its course and
// the frames after it are compressed as before.
TEST(Compressor, NonFiniteSampleDoesNotStickInTheEnvelope) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    CompRig rig;
    auto* spike = rig.adopt(new fxtest::ConstNode(bad));
    rig.hold(1.0f, 24000);
    rig.connect(spike, rig.comp);
    rig.hold(1.0f, 128);
    rig.disconnect(spike);
    rig.hold(1.0f, 1);
    EXPECT_TRUE(std::isfinite(rig.comp->envelope));
    EXPECT_NEAR(rig.outL.back(), 0.363078, 1e-5) << bad;
  }
}

}  // namespace
