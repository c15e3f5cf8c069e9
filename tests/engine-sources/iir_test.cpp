// IIR filters against their difference equation, measured from rendered audio.
#include <limits>
#include <string>

#include "engine/QVIIR.h"
#include "engine/QVOsc.h"
#include "sources_harness.h"

namespace {

using namespace srctest;

// The product of polynomials in z^-1 given by their coefficients.
std::vector<double> multiply(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r(a.size() + b.size() - 1, 0.0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) r[i + j] += a[i] * b[j];
  return r;
}

// A polynomial with `pairs` conjugate root pairs of radius r (and one real
// root when `single` is set), at spread angles: stable as a denominator.
std::vector<double> roots(int pairs, double r, bool single, double turn = 0.3) {
  std::vector<double> p = {1.0};
  for (int k = 0; k < pairs; ++k) {
    const double theta = kPi * (k + turn) / (pairs + 0.5);
    p = multiply(p, {1.0, -2.0 * r * std::cos(theta), r * r});
  }
  if (single) p = multiply(p, {1.0, -r});
  return p;
}

qv::IIRCoefs* coefsOf(std::vector<double> ff, std::vector<double> fb) {
  auto* c = new qv::IIRCoefs;
  c->feedforward = std::move(ff);
  c->feedback = std::move(fb);
  return c;
}

// y[n] = Σ b[k]·x[n−k] − Σ_{k≥1} a[k]·y[n−k], a[0] being 1.
std::vector<double> differenceEquation(const std::vector<double>& b, const std::vector<double>& a,
                                       const std::vector<float>& x) {
  std::vector<double> y(x.size(), 0.0);
  for (size_t n = 0; n < x.size(); ++n) {
    double forward = 0.0, back = 0.0;
    for (size_t k = 0; k < b.size() && k <= n; ++k) forward += b[k] * x[n - k];
    for (size_t k = 1; k < a.size() && k <= n; ++k) back += a[k] * y[n - k];
    y[n] = forward - back;
  }
  return y;
}

struct Filtered {
  Rig rig;
  qv::IIRNode* iir = nullptr;
  Capture* cap = nullptr;
};

void filter(Filtered& f, qv::Node* input, qv::IIRCoefs* coefs) {
  f.iir = f.rig.make<qv::IIRNode>(qv::NodeKind::IIR);
  if (coefs) f.rig.setObject(qv::CmdKind::SetIIR, f.iir, coefs);
  f.rig.connect(input, f.iir);
  f.cap = f.rig.capture(f.iir);
}

TEST(IIRFilter, OutputFollowsTheDifferenceEquation) {
  struct Case {
    const char* what;
    std::vector<double> b, a;
  } cases[] = {
      {"20-tap FIR",
       [] {
         std::vector<double> b;
         for (int k = 0; k < 20; ++k) b.push_back((k % 2 ? -1.0 : 1.0) * (k + 1) / 20.0);
         return b;
       }(),
       {1.0}},
      {"order 10, poles at radius 0.9", multiply(roots(5, 0.95, false, 0.1), {0.02}), roots(5, 0.9, false)},
      {"order 19 feedback, 20 coefficients", roots(3, 0.7, true), roots(9, 0.85, true)},
      {"short feedforward, long feedback", {0.5, 0.25}, roots(4, 0.8, true)},
      {"one-pole smoother", {0.1}, {1.0, -0.9}},
  };
  // An impulse, then noise, then silence: the tail shows the feedback.
  std::vector<float> in = noise(1500);
  in.insert(in.begin(), {1.0f, 0.0f, 0.0f, 0.0f});
  in.resize(3000, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.b.size(), 20u);
    ASSERT_LE(c.a.size(), 20u);
    Filtered f;
    filter(f, f.rig.add<PlayNode>(in, 2, -0.5f), coefsOf(c.b, c.a));
    f.rig.render(3000);
    const std::vector<double> y = differenceEquation(c.b, c.a, in);
    for (size_t i = 0; i < y.size(); ++i) {
      ASSERT_NEAR(f.cap->left[i], y[i], 1e-6 * std::max(1.0, std::fabs(y[i]))) << "frame " << i;
      ASSERT_NEAR(f.cap->right[i], -0.5 * y[i], 1e-6 * std::max(1.0, std::fabs(y[i]))) << "frame " << i;
    }
  }
}

// An unstable integrator fed a constant 1: when the output passes 1e6 the
// channel restarts from rest (outputs 0) and then climbs again.
TEST(IIRFilter, DivergingOutputRestartsFromRest) {
  Filtered f;
  filter(f, f.rig.add<SignalNode>(SignalNode::Constant, 0.0, 1.0), coefsOf({1.0}, {1.0, -1.001}));
  f.rig.render(48000);
  int resets = 0;
  for (size_t i = 1; i < f.cap->left.size(); ++i) {
    const float y = f.cap->left[i];
    ASSERT_LE(std::fabs(y), 1e6f) << "frame " << i;
    if (y == 0.0f) {
      ++resets;
      EXPECT_GT(f.cap->left[i - 1], 9.9e5f);
      ASSERT_LT(i + 1, f.cap->left.size());
      EXPECT_EQ(f.cap->left[i + 1], 1.0f);  // climbing again from rest
    }
  }
  EXPECT_GE(resets, 2);
  // A NaN input resets just the same and does not stick.
  Filtered n;
  std::vector<float> in = noise(2000);
  in[500] = std::numeric_limits<float>::quiet_NaN();
  filter(n, n.rig.add<PlayNode>(in), coefsOf({0.3, 0.2}, {1.0, -0.5}));
  n.rig.render(2000);
  EXPECT_EQ(n.cap->left[500], 0.0f);
  for (float y : n.cap->left) ASSERT_TRUE(std::isfinite(y));
  EXPECT_NE(n.cap->left[1500], 0.0f);
}

TEST(IIRFilter, PassesThroughUntilItHasCoefficients) {
  Filtered f;
  const std::vector<float> in = noise(256);
  filter(f, f.rig.add<PlayNode>(in), nullptr);
  f.rig.render(128);
  f.rig.setObject(qv::CmdKind::SetIIR, f.iir, coefsOf({0.5}, {1.0}));
  f.rig.render(128);
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(f.cap->left[i], i < 128 ? in[i] : 0.5f * in[i]) << "frame " << i;
}

// Replaced sets come back to the control side; an object of the wrong kind
// sent to a node that has no use for it comes straight back, untouched.
TEST(IIRFilter, CarriedObjectsAreOwnedOrHandedBack) {
  Filtered f;
  filter(f, f.rig.add<SignalNode>(SignalNode::Constant, 0.0, 1.0), coefsOf({2.0}, {1.0}));
  f.rig.render(128);
  f.rig.setObject(qv::CmdKind::SetIIR, f.iir, coefsOf({3.0}, {1.0}));
  f.rig.render(128);
  EXPECT_EQ(f.rig.ownedBack, 1);
  EXPECT_EQ(f.cap->left.back(), 3.0f);
  f.rig.setObject(qv::CmdKind::SetWave, f.iir, new qv::WaveTable);  // not for an IIR node
  auto* osc = f.rig.make<qv::OscNode>(qv::NodeKind::Osc);
  f.rig.setObject(qv::CmdKind::SetIIR, osc, coefsOf({1.0}, {1.0}));   // not for an oscillator
  f.rig.setObject(qv::CmdKind::SetWave, osc, coefsOf({1.0}, {1.0}));  // not a wave table
  f.rig.render(128);
  EXPECT_EQ(f.rig.ownedBack, 4);
  EXPECT_EQ(osc->waveTable, nullptr);
  EXPECT_EQ(osc->waveform, qv::OscNode::Sine);
  EXPECT_EQ(f.cap->left.back(), 3.0f);
}

}  // namespace
