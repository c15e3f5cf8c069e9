// The wave shaper, measured from rendered audio: -1 maps to the first point
// and +1 to the last, linearly between points, the ends hold beyond; short
// or missing curves pass the input; replaced curves go back to the control
// thread.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QVShaper.h"
#include "fx_rig.h"

namespace {

using fxtest::NodeKind;
using fxtest::Rig;

// input -> shaper -> destination, the input one value per frame.
struct ShaperRig : Rig {
  ShaperRig() {
    in = make(NodeKind::Input);
    shaper = static_cast<qv::ShaperNode*>(make(NodeKind::Shaper));
    EXPECT_EQ(shaper->kind, NodeKind::Shaper);
    EXPECT_TRUE(shaper->params.empty());
    auto* dest = make(NodeKind::Dest);
    connect(in, shaper);
    connect(shaper, dest);
  }
  std::vector<float> through(const std::vector<float>& xs) {
    inL.insert(inL.end(), xs.begin(), xs.end());
    const size_t from = outL.size();
    run(static_cast<int>(xs.size()));
    return std::vector<float>(outL.begin() + from, outL.end());
  }
  qv::Node* in;
  qv::ShaperNode* shaper;
};

TEST(Shaper, CurveMapsMinusOneToPlusOne) {
  const std::vector<float> xs = {-3.0f, -1.0f, -0.75f, -0.5f, 0.0f, 0.3f, 0.5f, 1.0f, 1.5f, 1e30f};
  struct Case {
    std::vector<float> curve;
    std::vector<float> want;
  } cases[] = {
      // (-1, 0, 1) passes -1..1 and clips beyond.
      {{-1, 0, 1}, {-1, -1, -0.75f, -0.5f, 0, 0.3f, 0.5f, 1, 1, 1}},
      // Two points: (x + 1) / 2 between 0 and 1.
      {{0, 1}, {0, 0, 0.125f, 0.25f, 0.5f, 0.65f, 0.75f, 1, 1, 1}},
      // A rectifier on five points.
      {{1, 0.5f, 0, 0.5f, 1}, {1, 1, 0.75f, 0.5f, 0, 0.3f, 0.5f, 1, 1, 1}},
      // No curve, or a single point: the input passes unchanged.
      {{}, xs},
      {{0.25f}, xs},
  };
  for (const Case& c : cases) {
    ShaperRig rig;
    if (!c.curve.empty()) rig.setCurve(rig.shaper, c.curve);
    const std::vector<float> got = rig.through(xs);
    for (size_t i = 0; i < xs.size(); ++i)
      EXPECT_NEAR(got[i], c.want[i], 1e-6) << "curve of " << c.curve.size() << " at x = " << xs[i];
  }
}

// A 1024-point line y = 2x: linear interpolation of a line is the line, so
// any slip in the point index shows.
TEST(Shaper, LongCurveInterpolatesExactly) {
  const int n = 1024;
  std::vector<float> curve(n);
  for (int i = 0; i < n; ++i) curve[i] = 2.0f * (2.0f * i / (n - 1) - 1.0f);
  ShaperRig rig;
  rig.setCurve(rig.shaper, curve);
  std::vector<float> xs;
  for (int i = 0; i <= 4000; ++i) xs.push_back(-1.0f + i / 2000.0f);
  const std::vector<float> got = rig.through(xs);
  for (size_t i = 0; i < xs.size(); ++i) ASSERT_NEAR(got[i], 2.0f * xs[i], 2e-6) << xs[i];
}

// A NaN sample reads as silence: the middle of the curve, never outside it.
TEST(Shaper, NaNSampleReadsTheMiddleOfTheCurve) {
  Rig rig;
  auto* nan = rig.adopt(new fxtest::ConstNode(std::numeric_limits<float>::quiet_NaN()));
  auto* shaper = rig.make(NodeKind::Shaper);
  auto* dest = rig.make(NodeKind::Dest);
  rig.connect(nan, shaper);
  rig.connect(shaper, dest);
  rig.setCurve(shaper, {0.0f, 0.2f, 0.6f});
  rig.run(256);
  EXPECT_EQ(rig.outL.back(), 0.2f);
}

// Stereo stays stereo, each channel through the curve.
TEST(Shaper, StereoChannelsShapedApart) {
  ShaperRig rig;
  rig.setCurve(rig.shaper, {-1, 0, 1});
  rig.inL = {0.5f, 2.0f};
  rig.inR = {-2.0f, 0.25f};
  rig.run(128);
  EXPECT_EQ(rig.shaper->channels, 2);
  EXPECT_EQ(rig.outL[0], 0.5f);
  EXPECT_EQ(rig.outL[1], 1.0f);
  EXPECT_EQ(rig.outR[0], -1.0f);
  EXPECT_EQ(rig.outR[1], 0.25f);
}

// A new curve replaces the old one at the next quantum; the old one goes
// back through retiredCurves, and the node frees the one it holds.
TEST(Shaper, ReplacedCurveGoesBack) {
  ShaperRig rig;
  float* first = rig.setCurve(rig.shaper, {-1, 0, 1});
  EXPECT_EQ(rig.through({2.0f})[0], 1.0f);
  EXPECT_TRUE(rig.retiredCurves.empty());
  rig.setCurve(rig.shaper, {0.5f, 0.5f});
  EXPECT_EQ(rig.through({2.0f})[0], 0.5f);
  EXPECT_EQ(rig.retiredCurves, std::vector<float*>{first});
  EXPECT_EQ(rig.shaper->curveLength, 2);
}

}  // namespace
